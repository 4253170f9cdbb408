#include "sessions.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core_areas.h"

namespace stand_in::core {

namespace {

struct Frame {
  std::vector<uint8_t> buffer;
  bool lent = false;
};

struct Sessions {
  std::mutex mutex;
  std::condition_variable frameReleased;
  std::map<std::string, int64_t> ports;
  std::map<std::pair<std::string, int32_t>, Frame> frames;
  std::thread pattern;
  std::atomic<bool> stopPattern{false};
};

Sessions& sessions() {
  static auto* s = new Sessions();  // never destroyed: exports may run after main
  return *s;
}

std::optional<Msg> answer(const std::string& call, const Args& args) {
  if (call != "session_get_rgba_size" && call != "session_next_rgba") return std::nullopt;
  auto& s = sessions();
  std::lock_guard lock(s.mutex);
  auto& frame = s.frames[{args["sessionId"].get<std::string>(), static_cast<int32_t>(args["display"].get<uint64_t>())}];
  if (call == "session_get_rgba_size") return i64(frame.lent ? static_cast<int64_t>(frame.buffer.size()) : 0);
  if (frame.lent) {
    frame.lent = false;
    countUp(&Counters::framesReleased);
    s.frameReleased.notify_all();
  }
  return null();
}

bool openStream(const std::string& call, const Args& args, int64_t port) {
  if (call != "session_start" && call != "session_start_with_displays") return false;
  std::lock_guard lock(sessions().mutex);
  sessions().ports[args["sessionId"].get<std::string>()] = port;
  return true;
}

void forget() {
  stopTestPattern();
  std::lock_guard lock(sessions().mutex);
  sessions().ports.clear();
  sessions().frames.clear();
}

}  // namespace

const Area kSessionsArea{.answer = answer, .openStream = openStream, .reset = forget};

void postSessionItem(const std::string& sessionId, Msg item) {
  if (auto port = sessionPort(sessionId)) post(*port, replyOk(std::move(item)));
}

std::optional<int64_t> sessionPort(const std::string& sessionId) {
  std::lock_guard lock(sessions().mutex);
  auto it = sessions().ports.find(sessionId);
  if (it == sessions().ports.end()) return std::nullopt;
  return it->second;
}

void startTestPattern(const std::string& sessionId, int32_t display, int32_t width, int32_t height, int32_t count) {
  stopTestPattern();
  auto& s = sessions();
  s.stopPattern = false;
  {
    std::lock_guard lock(s.mutex);
    s.frames[{sessionId, display}] = Frame{std::vector<uint8_t>(static_cast<size_t>(width) * height * 4), false};
  }
  s.pattern = std::thread([&s, sessionId, display, width, height, count] {
    for (int32_t n = 0; n < count; ++n) {
      std::unique_lock lock(s.mutex);
      s.frameReleased.wait(lock, [&] { return s.stopPattern || !s.frames[{sessionId, display}].lent; });
      if (s.stopPattern) return;
      auto& frame = s.frames[{sessionId, display}];
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
          uint8_t* p = &frame.buffer[(static_cast<size_t>(y) * width + x) * 4];
          p[0] = patternByte(n);
          p[1] = static_cast<uint8_t>(x);
          p[2] = static_cast<uint8_t>(y);
          p[3] = 0xff;
        }
      frame.lent = true;
      countUp(&Counters::framesLent);
      auto port = s.ports.find(sessionId);
      if (port == s.ports.end()) return;
      const int64_t p = port->second;
      lock.unlock();
      postNow(p, replyOk(arr({i32(1), i32(display)})));
    }
  });
}

void stopTestPattern() {
  auto& s = sessions();
  if (!s.pattern.joinable()) return;
  {
    std::lock_guard lock(s.mutex);
    s.stopPattern = true;
  }
  s.frameReleased.notify_all();
  s.pattern.join();
}

}  // namespace stand_in::core

using namespace stand_in::core;

extern "C" {

QEXA_CORE_EXPORT uint8_t* session_get_rgba(const char* sessionId, int32_t display) {
  std::lock_guard lock(sessions().mutex);
  auto it = sessions().frames.find({sessionId, display});
  if (it == sessions().frames.end() || !it->second.lent) return nullptr;
  return it->second.buffer.data();
}

}  // extern "C"
