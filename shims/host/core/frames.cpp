#include "frames.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core_areas.h"
#include "live.h"
#include "option_stores.h"
#include "prompts.h"
#include "sessions.h"
#include "texture_sink.h"

namespace stand_in::core {

namespace {

// One frame's pixels; a block is written only while it is not lent.
struct Block {
  std::vector<uint8_t> bytes;
  bool filling = false;  // written outside the lock
  int64_t postedNs = 0;  // when the peer said it was ready
};

// A few blocks per target: the one lent and those being filled.
constexpr size_t kBlocksPerTarget = 4;

struct Buffer {
  std::vector<std::shared_ptr<Block>> blocks;
  std::shared_ptr<Block> lent;  // lent to the UI until "session_next_rgba"

  // A block that may be written, made while there are fewer than the limit.
  std::shared_ptr<Block> writable() {
    for (const auto& b : blocks)
      if (b != lent && !b->filling) return b;
    if (blocks.size() >= kBlocksPerTarget) return nullptr;
    return blocks.emplace_back(std::make_shared<Block>());
  }
};

struct Shape {
  int64_t hotx = 0, hoty = 0, width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// What a session of the auto pattern shows, and whether its peer let it in.
struct Watched {
  std::vector<int32_t> displays;
  bool admitted = true;
};

struct Frames {
  std::mutex mutex;
  std::condition_variable stop;
  std::map<std::pair<std::string, int32_t>, Buffer> buffers;
  std::map<std::pair<std::string, int32_t>, uintptr_t> pixelBuffers;  // registered sinks
  std::map<std::string, Shape> shapes;
  std::thread pacer;
  bool stopping = false;
  PacedCounters counters;
  int32_t lastTextureKey = 0;
  int64_t lastTakenPostedNs = 0;  // when the frame last asked for was posted
  std::function<int64_t()> clock;  // the pacer's, when a test sets one
  double autoFps = 0;
  bool autoHeld = false;  // the auto pattern's peer sends nothing meanwhile
  bool cursorMoves = false;
  std::map<std::string, Watched> watched;  // the sessions the auto pattern serves
};

Frames& frames() {
  static auto* f = new Frames();  // never destroyed: exports may run after main
  return *f;
}

int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Frames go into registered pixel buffers only while texture rendering is on.
bool textureRender() { return storedOption(Store::Local, "use-texture-render").value_or("") == "Y"; }

void fill(std::vector<uint8_t>& buffer, int32_t display, int32_t width, int32_t height, int64_t n) {
  const uint8_t b = patternByte(n);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* p = &buffer[static_cast<size_t>(y) * width * 4];
    const uint8_t red = patternRed(display, y);
    for (int32_t x = 0; x < width; ++x, p += 4) {
      p[0] = b;
      p[1] = static_cast<uint8_t>(x);
      p[2] = red;
      p[3] = 0xff;
    }
  }
}

// One frame of a target: into its pixel buffer while one is registered,
// else lent as an rgba item.
void tick(const PatternTarget& t, int64_t n) {
  auto& f = frames();
  const auto key = std::make_pair(t.sessionId, t.display);
  std::shared_ptr<Block> block;
  uintptr_t sink = 0;
  {
    std::lock_guard lock(f.mutex);
    auto& buffer = f.buffers[key];
    // A session that shows several displays at once paints them from their
    // textures whatever the setting, so they are written there too.
    if (auto it = f.pixelBuffers.find(key); it != f.pixelBuffers.end() && (t.together || textureRender()))
      sink = it->second;
    if (sink == 0 && buffer.lent) {
      ++f.counters.late;
      return;
    }
    block = buffer.writable();
    if (!block) {  // every block is lent or being filled
      ++f.counters.late;
      return;
    }
    block->filling = true;
  }
  block->bytes.resize(static_cast<size_t>(t.width) * t.height * 4);
  fill(block->bytes, t.display, t.width, t.height, n);
  if (sink != 0) {
    const bool first = qexa_texture_sink_write(reinterpret_cast<QexaTextureSink*>(sink), block->bytes.data(), t.width,
                                               t.height, static_cast<int32_t>(t.width) * 4) == 1;
    {
      std::lock_guard lock(f.mutex);
      block->filling = false;
      ++f.counters.made;
      ++f.counters.written;
    }
    if (first) postSessionItem(t.sessionId, arr({i32(2), i32(t.display), boolean(false)}));
    return;
  }
  // A stream not open yet (its session starts as the pacer does) gets no
  // frame: one lent to nobody would stay lent, and every later frame late.
  const auto port = sessionPort(t.sessionId);
  {
    std::lock_guard lock(f.mutex);
    block->filling = false;
    if (!port) {
      ++f.counters.unsent;
      return;
    }
    block->postedNs = steadyNs();
    f.buffers[key].lent = std::move(block);
    ++f.counters.made;
  }
  countUp(&Counters::framesLent);
  postNow(*port, replyOk(arr({i32(1), i32(t.display)})));
}

std::optional<Msg> answer(const std::string& call, const Args& args) {
  auto& f = frames();
  if (call == "session_get_rgba_size" || call == "session_next_rgba") {
    const auto key = std::make_pair(args["sessionId"].get<std::string>(), static_cast<int32_t>(args["display"].get<uint64_t>()));
    std::lock_guard lock(f.mutex);
    auto it = f.buffers.find(key);
    if (it == f.buffers.end()) return std::nullopt;  // the single-display pattern's
    if (call == "session_get_rgba_size") {
      if (it->second.lent) f.lastTakenPostedNs = it->second.lent->postedNs;
      return i64(it->second.lent ? static_cast<int64_t>(it->second.lent->bytes.size()) : 0);
    }
    if (it->second.lent) {
      it->second.lent.reset();
      countUp(&Counters::framesReleased);
    }
    return null();
  }
  if (call == "get_next_texture_key") {
    std::lock_guard lock(f.mutex);
    return i32(++f.lastTextureKey);
  }
  if (call == "main_get_use_texture_render")
    return boolean(storedOption(Store::Local, "use-texture-render").value_or("") == "Y");
  if (call == "session_register_pixelbuffer_texture") {
    const auto key = std::make_pair(args["sessionId"].get<std::string>(), static_cast<int32_t>(args["display"].get<uint64_t>()));
    const auto ptr = static_cast<uintptr_t>(args["ptr"].get<uint64_t>());
    std::lock_guard lock(f.mutex);
    if (ptr == 0) {
      f.pixelBuffers.erase(key);
    } else {
      f.pixelBuffers[key] = ptr;
    }
    return null();
  }
  if (call == "session_get_cursor_shape") {
    std::lock_guard lock(f.mutex);
    auto it = f.shapes.find(args["id"].get<std::string>());
    if (it == f.shapes.end()) return null();
    const Shape& s = it->second;
    return arr({i64(s.hotx), i64(s.hoty), i64(s.width), i64(s.height), bytes(s.rgba)});
  }
  return std::nullopt;
}

std::vector<uint8_t> arrowCursor(int side) {
  std::vector<uint8_t> rgba(static_cast<size_t>(side) * side * 4, 0);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x <= y / 2 + y / 4 && x < side; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * side + x) * 4];
      const bool edge = x == 0 || x == y / 2 + y / 4 || y == side - 1;
      p[0] = p[1] = p[2] = edge ? 0 : 255;
      p[3] = 255;
    }
  return rgba;
}

// Only remote-desktop and camera sessions show the peer's screen.
bool showsScreen(SessionKind kind) { return kind == SessionKind::defaultConn || kind == SessionKind::viewCamera; }

// The pacer serves what the watched sessions show now, at the peer's
// display sizes; nothing changes while the auto pattern is off (a test's
// own pacer keeps running).
void restartAutoPattern() {
  const auto displays = peerDisplays();  // before the frames' lock: the sessions' lock comes first
  std::vector<PatternTarget> targets;
  double fps = 0;
  {
    std::lock_guard lock(frames().mutex);
    fps = frames().autoFps;
    if (fps <= 0 || frames().autoHeld) return;
    for (const auto& [session, w] : frames().watched) {
      if (!w.admitted) continue;
      for (int32_t d : w.displays)
        if (d >= 0 && d < static_cast<int32_t>(displays.size()))
          targets.push_back({session, d, displays[static_cast<size_t>(d)].width, displays[static_cast<size_t>(d)].height,
                             w.displays.size() > 1});
    }
  }
  stopPacedPattern();
  if (!targets.empty()) startPacedPattern(std::move(targets), fps);
}

std::vector<int32_t> displayList(const Args& list) {
  std::vector<int32_t> out;
  if (list.is_array())
    for (const auto& d : list)
      if (d.is_number_integer()) out.push_back(d.get<int32_t>());
  return out;
}

bool openStream(const std::string& call, const Args& args, int64_t) {
  if (call != "session_start" && call != "session_start_with_displays") return false;
  {
    std::lock_guard lock(frames().mutex);
    if (frames().autoFps <= 0) return false;
  }
  const std::string session = args["sessionId"].get<std::string>();
  if (const auto kind = sessionKind(session); kind && !showsScreen(*kind)) return false;
  std::vector<int32_t> shown = displayList(args.value("displays", Args::array()));
  if (shown.empty()) shown.push_back(0);
  const bool admitted = !peerAsksForLogin();
  {
    std::lock_guard lock(frames().mutex);
    frames().watched[session] = Watched{std::move(shown), admitted};
  }
  restartAutoPattern();
  return false;  // the sessions area still opens the stream
}

void afterReply(const std::string& call, const Args& args) {
  if (call != "session_close" && call != "session_switch_display") return;
  const std::string session = args["sessionId"].get<std::string>();
  {
    std::lock_guard lock(frames().mutex);
    auto it = frames().watched.find(session);
    if (it == frames().watched.end()) return;
    if (call == "session_close") frames().watched.erase(it);
    else it->second.displays = displayList(args["value"]);
  }
  restartAutoPattern();
}

void forget() {
  stopPacedPattern();
  std::lock_guard lock(frames().mutex);
  frames().buffers.clear();
  frames().pixelBuffers.clear();
  frames().shapes.clear();
  frames().counters = {};
  frames().lastTextureKey = 0;
  frames().autoFps = 0;
  frames().autoHeld = false;
  frames().cursorMoves = false;
  frames().watched.clear();
  frames().clock = nullptr;
  frames().lastTakenPostedNs = 0;
}

}  // namespace

const Area kFramesArea{.answer = answer, .afterReply = afterReply, .openStream = openStream, .reset = forget};

void setAutoPattern(double fps) {
  std::lock_guard lock(frames().mutex);
  frames().autoFps = fps;
}

void holdAutoPattern(bool held) {
  {
    std::lock_guard lock(frames().mutex);
    if (frames().autoHeld == held) return;
    frames().autoHeld = held;
  }
  if (held) stopPacedPattern();
  else restartAutoPattern();
}

bool anyFrameLent() {
  std::lock_guard lock(frames().mutex);
  for (const auto& [key, buffer] : frames().buffers)
    if (buffer.lent) return true;
  return false;
}

void resizeAutoPattern(const std::string& sessionId, int32_t, int32_t, int32_t) {
  {
    std::lock_guard lock(frames().mutex);
    if (!frames().watched.contains(sessionId)) return;
  }
  restartAutoPattern();  // its next frame has the display's new size
}

namespace {

uint32_t crc32(const std::vector<uint8_t>& bytes, size_t from) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xffffffffu;
  for (size_t i = from; i < bytes.size(); ++i) c = table[(c ^ bytes[i]) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

void bigEndian(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void pngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  bigEndian(out, static_cast<uint32_t>(data.size()));
  const size_t typed = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  bigEndian(out, crc32(out, typed));
}

}  // namespace

std::string writePatternPng(const std::string& path, int32_t display) {
  const auto displays = peerDisplays();
  if (display < 0 || display >= static_cast<int32_t>(displays.size())) return "The peer has no display " + std::to_string(display);
  const auto& d = displays[static_cast<size_t>(display)];
  const auto width = static_cast<uint32_t>(d.width), height = static_cast<uint32_t>(d.height);
  // The rows as RGB with filter 0, in stored (uncompressed) deflate blocks.
  std::vector<uint8_t> raw;
  raw.reserve((width * 3 + 1) * height);
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    const uint8_t red = patternRed(display, static_cast<int32_t>(y));
    for (uint32_t x = 0; x < width; ++x) raw.insert(raw.end(), {red, static_cast<uint8_t>(x), patternByte(0)});
  }
  std::vector<uint8_t> zlib{0x78, 0x01};
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  for (size_t at = 0; at < raw.size(); at += 65535) {  // a display has at least one row
    const auto len = static_cast<uint16_t>(std::min<size_t>(65535, raw.size() - at));
    zlib.push_back(at + len >= raw.size() ? 1 : 0);
    zlib.insert(zlib.end(), {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(~len),
                             static_cast<uint8_t>(~len >> 8)});
    zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                raw.begin() + static_cast<std::ptrdiff_t>(at + len));
  }
  bigEndian(zlib, (b << 16) | a);
  std::vector<uint8_t> header;
  bigEndian(header, width);
  bigEndian(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB
  std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  pngChunk(png, "IHDR", header);
  pngChunk(png, "IDAT", zlib);
  pngChunk(png, "IEND", {});
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return "Cannot write " + path;
  file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  file.close();
  if (!file) return "Cannot write " + path;
  return "";
}

void admitSession(const std::string& sessionId) {
  {
    std::lock_guard lock(frames().mutex);
    auto it = frames().watched.find(sessionId);
    if (it == frames().watched.end() || it->second.admitted) return;
    it->second.admitted = true;
  }
  restartAutoPattern();
}

void reconnectSession(const std::string& sessionId) {
  {
    std::lock_guard lock(frames().mutex);
    auto it = frames().watched.find(sessionId);
    if (it == frames().watched.end()) return;
    it->second.displays = {0};
  }
  restartAutoPattern();
}

void setPeerCursorMoves(bool on) {
  std::lock_guard lock(frames().mutex);
  frames().cursorMoves = on;
}

void startPacedPattern(std::vector<PatternTarget> targets, double fps, int64_t count) {
  stopPacedPattern();
  auto& f = frames();
  {
    std::lock_guard lock(f.mutex);
    f.stopping = false;
    for (const auto& t : targets) f.buffers[{t.sessionId, t.display}];
  }
  bool cursorMoves = false;
  std::function<int64_t()> clock;
  {
    std::lock_guard lock(f.mutex);
    cursorMoves = f.cursorMoves;
    clock = f.clock ? f.clock : steadyNs;
  }
  f.pacer = std::thread([&f, targets = std::move(targets), fps, count, cursorMoves, clock] {
    const auto period = static_cast<int64_t>(std::llround(1e9 / fps));
    int64_t next = clock();
    bool cursorShown = false;
    for (int64_t n = 0; count == 0 || n < count; ++n) {
      // Held up a whole frame or more (the process stopped, the machine
      // busy), the peer's stream goes on with the screen as it is now: the
      // frames it missed are skipped, not sent in a burst. A counted run
      // makes every frame it was asked for.
      if (const int64_t behind = clock() - next; count == 0 && behind >= period) {
        const int64_t missed = behind / period;
        n += missed;
        next += missed * period;
        std::lock_guard lock(f.mutex);
        f.counters.skipped += missed;
      }
      for (const auto& t : targets) tick(t, n);
      if (count == 0 && !targets.empty()) {
        const PatternTarget& t = targets.front();
        if (!cursorShown) postCursorImage(t.sessionId, "2", 0, 0, 16, 16, arrowCursor(16));
        cursorShown = true;
        // The peer's user, when asked for, moves its cursor around the
        // middle of its first display in bursts: a second of moves, then two
        // seconds still.
        const double perSecond = fps > 0 ? fps : 30.0;
        const auto cycle = static_cast<int64_t>(3 * perSecond);
        const bool moving = cycle == 0 || n % cycle < static_cast<int64_t>(perSecond);
        if (cursorMoves && moving && n % 3 == 0) {
          const double a = static_cast<double>(n) / 30.0;
          postCursorPosition(t.sessionId, static_cast<int32_t>(t.width / 2 + t.height / 4 * std::cos(a)),
                             static_cast<int32_t>(t.height / 2 + t.height / 4 * std::sin(a)));
        }
      }
      if (count == 0 && !targets.empty() && n % static_cast<int64_t>(std::max(fps, 1.0)) == 0 && liveSettings().on)
        postQualityStatus(targets.front().sessionId, fps);
      next += period;
      std::unique_lock lock(f.mutex);
      for (int64_t now = clock(); !f.stopping && now < next; now = clock())
        f.stop.wait_for(lock, std::chrono::nanoseconds(std::min<int64_t>(next - now, 20'000'000)));
      if (f.stopping) return;
    }
  });
}

void stopPacedPattern() {
  auto& f = frames();
  if (!f.pacer.joinable()) return;
  {
    std::lock_guard lock(f.mutex);
    f.stopping = true;
  }
  f.stop.notify_all();
  f.pacer.join();
}

PacedCounters pacedCounters() {
  std::lock_guard lock(frames().mutex);
  return frames().counters;
}

int64_t lastFramePostedNs() {
  std::lock_guard lock(frames().mutex);
  return frames().lastTakenPostedNs;
}

void setPacerClock(std::function<int64_t()> nowNs) {
  std::lock_guard lock(frames().mutex);
  frames().clock = std::move(nowNs);
}

void pacerClockMoved() { frames().stop.notify_all(); }

namespace {
// The buffer of a pair, found without making a key (under the frames' lock).
Buffer* pacedBuffer(std::string_view sessionId, int32_t display) {
  for (auto& [key, buffer] : frames().buffers)
    if (key.second == display && key.first == sessionId) return &buffer;
  return nullptr;
}
}  // namespace

uint8_t* pacedFrame(std::string_view sessionId, int32_t display) {
  std::lock_guard lock(frames().mutex);
  Buffer* buffer = pacedBuffer(sessionId, display);
  return buffer && buffer->lent ? buffer->lent->bytes.data() : nullptr;
}

std::optional<int64_t> pacedFrameCall(bool release, std::string_view sessionId, int32_t display) {
  auto& f = frames();
  std::lock_guard lock(f.mutex);
  Buffer* buffer = pacedBuffer(sessionId, display);
  if (buffer == nullptr) return std::nullopt;
  if (!release) {
    if (buffer->lent) f.lastTakenPostedNs = buffer->lent->postedNs;
    return buffer->lent ? static_cast<int64_t>(buffer->lent->bytes.size()) : 0;
  }
  if (buffer->lent) {
    buffer->lent.reset();
    countUp(&Counters::framesReleased);
  }
  return 0;
}

void postCursorImage(const std::string& sessionId, const std::string& id, int64_t hotx, int64_t hoty, int64_t width,
                     int64_t height, std::vector<uint8_t> rgba) {
  {
    std::lock_guard lock(frames().mutex);
    frames().shapes[id] = Shape{hotx, hoty, width, height, rgba};
  }
  postSessionItem(sessionId, arr({i32(3), str(id), i64(hotx), i64(hoty), i64(width), i64(height), bytes(std::move(rgba))}));
}

void postQualityStatus(const std::string& sessionId, double fps) {
  const nlohmann::ordered_json fpsOf{{"0", static_cast<int>(fps)}};
  const nlohmann::ordered_json e{{"name", "update_quality_status"}, {"speed", "1.2 MB/s"},   {"fps", fpsOf.dump()},
                                 {"delay", "12"},                   {"target_bitrate", "2000"}, {"codec_format", "VP9"},
                                 {"chroma", "4:2:0"}};
  postSessionItem(sessionId, eventItem(e.dump()));
}

void postCursorPosition(const std::string& sessionId, int32_t x, int32_t y) {
  const nlohmann::ordered_json e{{"name", "cursor_position"}, {"x", std::to_string(x)}, {"y", std::to_string(y)}};
  postSessionItem(sessionId, eventItem(e.dump()));
}

void forgetCursorShape(const std::string& id) {
  std::lock_guard lock(frames().mutex);
  frames().shapes.erase(id);
}

}  // namespace stand_in::core
