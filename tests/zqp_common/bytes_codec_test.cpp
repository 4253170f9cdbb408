#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bytes_codec.h"

namespace zqp_common {
namespace {

Bytes payload_of(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return Bytes(std::move(v));
}

BytesMut encoded(const Bytes& payload) {
  BytesMut out;
  EXPECT_TRUE(BytesCodec().encode(payload, out).has_value());
  return out;
}

std::vector<uint8_t> head(const BytesMut& b, size_t n) { return {b.data(), b.data() + std::min(n, b.size())}; }

TEST(BytesCodec, HeaderTable) {
  struct Case {
    size_t length;
    std::vector<uint8_t> header;
  };
  const Case cases[] = {
      {0, {0x00}},
      {1, {0x04}},
      {63, {0xFC}},
      {64, {0x01, 0x01}},
      {16383, {0xFD, 0xFF}},
      {16384, {0x02, 0x00, 0x01}},
      {4194303, {0xFE, 0xFF, 0xFF}},
      {4194304, {0x03, 0x00, 0x00, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const Bytes p = payload_of(c.length);
    BytesMut wire = encoded(p);
    ASSERT_EQ(wire.size(), c.header.size() + c.length);
    EXPECT_EQ(head(wire, c.header.size()), c.header);
    EXPECT_EQ(BytesCodec::header_size(c.length), c.header.size());

    BytesCodec codec;
    auto frame = codec.decode(wire);
    ASSERT_TRUE(frame.has_value());
    ASSERT_TRUE(frame->has_value());
    EXPECT_EQ((*frame)->span().size(), c.length);
    EXPECT_TRUE(std::equal(p.begin(), p.end(), (*frame)->data()));
    EXPECT_TRUE(wire.empty());
  }
  EXPECT_EQ(BytesCodec::header_size(BytesCodec::MAX_FRAME_LENGTH), 4u);
  EXPECT_EQ(BytesCodec::header_size(BytesCodec::MAX_FRAME_LENGTH + 1), 0u);
}

TEST(BytesCodec, RefusesPayloadsOfTwoToTheThirty) {
  // Uninitialised storage: the encoder must refuse before reading a byte.
  BytesMut big(size_t{1} << 30);
  big.commit(size_t{1} << 30);
  BytesMut out;
  out.extend(std::string_view("keep"));
  auto r = BytesCodec().encode(std::move(big).freeze(), out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (IoError{IoErrorKind::InvalidInput, "Overflow"}));
  EXPECT_EQ(out.view(), "keep");
}

TEST(BytesCodec, AnySplitOfTheInputYieldsEachFrameOnce) {
  std::mt19937 rng(7);
  std::vector<Bytes> frames;
  BytesMut wire;
  for (size_t len : {0, 5, 63, 64, 300, 16384, 70000, 1, 0}) {
    frames.push_back(payload_of(len, static_cast<uint8_t>(len)));
    ASSERT_TRUE(BytesCodec().encode(frames.back(), wire).has_value());
  }
  // Byte by byte, then random chunk sizes.
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    BytesCodec codec;
    BytesMut rx(8192);
    std::vector<BytesMut> out;
    size_t pos = 0;
    while (pos < wire.size()) {
      const size_t chunk = round == 0 ? 1 : 1 + rng() % (round * 3000);
      const size_t n = std::min(chunk, wire.size() - pos);
      rx.extend(std::span(wire.data() + pos, n));
      pos += n;
      for (;;) {
        // Odd rounds take the whole-frame entry first, as the streams do.
        BytesMut whole;
        if (round % 2 == 1 && codec.decode_whole(rx, whole)) {
          out.push_back(std::move(whole));
          continue;
        }
        auto r = codec.decode(rx);
        ASSERT_TRUE(r.has_value());
        if (!*r) break;
        out.push_back(std::move(**r));
      }
    }
    ASSERT_EQ(out.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(out[i].view(), frames[i].view()) << i;
    EXPECT_TRUE(rx.empty());
  }
}

TEST(BytesCodec, PartialHeaderAndPayload) {
  BytesCodec codec;
  BytesMut rx;
  // First byte of a 3-byte header: pending, nothing consumed.
  const BytesMut wire = encoded(payload_of(20000));
  rx.extend(std::span(wire.data(), 1));
  auto r = codec.decode(rx);
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(rx.size(), 1u);
  EXPECT_FALSE(codec.awaited_length());

  // A header announcing 10 bytes with 4 buffered: the header is consumed.
  BytesCodec c2;
  BytesMut rx2;
  rx2.extend(std::string_view("\x28" "abcd", 5));
  r = c2.decode(rx2);
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(rx2.view(), "abcd");
  EXPECT_EQ(c2.awaited_length(), 10u);
  // The rest arrives: the frame comes out without a header being read.
  rx2.extend(std::string_view("efghij" "\x04" "Z", 8));
  r = c2.decode(rx2);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->view(), "abcdefghij");
  r = c2.decode(rx2);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->view(), "Z");
  r = c2.decode(rx2);
  ASSERT_TRUE(r && !*r);
}

TEST(BytesCodec, AcceptsEveryHeaderSizeForAnyLength) {
  struct Case {
    std::string wire;
    std::string frame;
  };
  const Case cases[] = {
      {std::string("\x17\x00\x00\x00" "hello", 9), "hello"},  // 4-byte header, 5 bytes
      {std::string("\x01\x00", 2), ""},                        // 2-byte header, empty
      {std::string("\x16\x00\x00" "hello", 8), "hello"},      // 3-byte header
      {std::string("\x00", 1), ""},
  };
  for (const auto& c : cases) {
    BytesCodec codec;
    BytesMut rx;
    rx.extend(c.wire);
    auto r = codec.decode(rx);
    ASSERT_TRUE(r && *r) << c.frame;
    EXPECT_EQ((*r)->view(), c.frame);
    EXPECT_TRUE(rx.empty());
  }
}

TEST(BytesCodec, MaximumPacketLength) {
  struct Case {
    size_t announced;
    bool ok;
  };
  for (const auto& c : {Case{100, true}, Case{101, false}, Case{0, true}}) {
    BytesCodec codec;
    codec.set_max_packet_length(100);
    BytesMut rx = encoded(payload_of(c.announced));
    const size_t before = rx.size();
    auto r = codec.decode(rx);
    if (c.ok) {
      ASSERT_TRUE(r && *r);
      EXPECT_EQ((*r)->size(), c.announced);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), (IoError{IoErrorKind::InvalidData, "Too big packet"}));
      EXPECT_EQ(rx.size(), before);
      EXPECT_FALSE(codec.awaited_length());
    }
  }
}

// Raw mode and the length limit changed on a codec between frames, and a
// payload awaited across calls, apply to the very next frame: each step
// decodes whole frames already buffered, so every step meets the fast cut.
TEST(BytesCodec, SettingsChangedBetweenFramesApplyToTheNext) {
  enum class Set { Nothing, RawOn, RawOff, Limit8, NoLimit };
  struct Step {
    Set set;
    size_t payload;
    bool ok;
  };
  const Step steps[] = {
      {Set::Nothing, 9, true}, {Set::Limit8, 8, true},  {Set::Nothing, 9, false}, {Set::NoLimit, 9, true},
      {Set::RawOn, 9, true},   {Set::RawOff, 9, true},  {Set::Limit8, 0, true},   {Set::Nothing, 70, false},
  };
  BytesCodec codec;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    if (s.set == Set::RawOn) codec.set_raw(true);
    if (s.set == Set::RawOff) codec.set_raw(false);
    if (s.set == Set::Limit8) codec.set_max_packet_length(8);
    if (s.set == Set::NoLimit) codec.set_max_packet_length(std::numeric_limits<size_t>::max());
    const Bytes payload = payload_of(s.payload, static_cast<uint8_t>(i));
    BytesMut rx = encoded(payload);
    const BytesMut wire = BytesMut::copy_from(rx.span());
    auto r = codec.decode(rx);
    if (!s.ok) {
      ASSERT_FALSE(r) << i;
      EXPECT_EQ(r.error(), (IoError{IoErrorKind::InvalidData, "Too big packet"})) << i;
      continue;
    }
    ASSERT_TRUE(r && *r) << i;
    // Raw: the header is part of the frame.
    EXPECT_EQ((*r)->view(), codec.raw() ? wire.view() : payload.view()) << i;
    EXPECT_TRUE(rx.empty()) << i;
  }

  // A payload awaited: no frame is cut from the bytes behind the header
  // until the payload is whole, even when they look like a whole frame.
  BytesCodec waiting;
  BytesMut rx;
  rx.extend(std::string_view("\x20" "\x04" "Zyx", 5));  // 8 bytes announced, 4 here
  auto r = waiting.decode(rx);
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(waiting.awaited_length(), 8u);
  r = waiting.decode(rx);
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(rx.size(), 4u);
  rx.extend(std::string_view("wvut" "\x04" "Q", 6));
  r = waiting.decode(rx);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->view(), std::string_view("\x04" "Zyxwvut", 8));
  EXPECT_FALSE(waiting.awaited_length());
  r = waiting.decode(rx);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->view(), "Q");
}

// The whole-frame entry cuts exactly what `decode` would cut at once, and
// leaves everything else, buffer and codec alike, to `decode`.
TEST(BytesCodec, TheWholeFrameEntryCutsOnlyWhatDecodeCutsAtOnce) {
  enum class Setup { Plain, Raw, Limit4, Awaiting };
  struct Case {
    const char* name;
    Setup setup;
    std::string wire;
    bool whole;
  };
  const std::string big = std::string(encoded(payload_of(5000, 4)).view());
  const Case cases[] = {
      {"one-byte header", Setup::Plain, std::string("\x0C" "abc" "\x00", 5), true},
      {"two-byte header", Setup::Plain, std::string("\x0D\x00" "abc", 5), true},
      {"four-byte header", Setup::Plain, std::string("\x0F\x00\x00\x00" "abc", 7), true},
      {"empty frame with more behind", Setup::Plain, std::string("\x00" "\x04" "Z" "\x00", 4), true},
      {"large frame", Setup::Plain, big, true},
      {"fewer than four bytes", Setup::Plain, std::string("\x04" "Z", 2), false},
      {"payload not yet whole", Setup::Plain, big.substr(0, 4000), false},
      {"header not yet whole", Setup::Plain, std::string("\x03\x00\x01", 3), false},
      {"raw codec", Setup::Raw, std::string("\x0C" "abc" "\x00", 5), false},
      {"frame too long", Setup::Limit4, std::string("\x14" "abcde", 6), false},
      {"payload awaited", Setup::Awaiting, std::string("\x0C" "abc" "\x00", 5), false},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [&](BytesCodec& codec, BytesMut& rx) {
      if (c.setup == Setup::Raw) codec.set_raw(true);
      if (c.setup == Setup::Limit4) codec.set_max_packet_length(4);
      if (c.setup == Setup::Awaiting) {
        rx.extend(std::string_view("\x18" "ab", 3));  // 6 bytes announced, 2 here
        ASSERT_TRUE(codec.decode(rx).has_value());
        ASSERT_EQ(codec.awaited_length(), 6u);
      }
      rx.extend(c.wire);
    };
    BytesCodec fast, slow;
    BytesMut fast_rx, slow_rx;
    make(fast, fast_rx);
    make(slow, slow_rx);
    const std::string before(fast_rx.view());
    BytesMut frame;
    ASSERT_EQ(fast.decode_whole(fast_rx, frame), c.whole);
    auto r = slow.decode(slow_rx);
    if (c.whole) {
      ASSERT_TRUE(r && *r);
      EXPECT_EQ(frame.view(), (*r)->view());
      if (!frame.empty()) {
        EXPECT_EQ(frame.storage_id(), fast_rx.storage_id());
      }
      EXPECT_EQ(fast_rx.view(), slow_rx.view());
      continue;
    }
    // Nothing changed: `decode` then meets the same bytes and state.
    EXPECT_TRUE(frame.empty());
    EXPECT_EQ(fast_rx.view(), before);
    EXPECT_EQ(fast.awaited_length(), c.setup == Setup::Awaiting ? std::optional<size_t>(6) : std::nullopt);
    auto again = fast.decode(fast_rx);
    ASSERT_EQ(again.has_value(), r.has_value());
    if (!r) continue;
    ASSERT_EQ(again->has_value(), r->has_value());
    if (*r) {
      EXPECT_EQ((*again)->view(), (*r)->view());
    }
    EXPECT_EQ(fast_rx.view(), slow_rx.view());
  }
}

TEST(BytesCodec, AnnouncedLengthDoesNotReserveUpFront) {
  // The largest header value passes the default maximum, but only one step
  // of room is made; the buffer grows with the bytes that actually arrive.
  BytesCodec codec;
  BytesMut rx(8192);
  const uint32_t v = (static_cast<uint32_t>(BytesCodec::MAX_FRAME_LENGTH) << 2) | 3;
  const uint8_t header[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  rx.extend(std::span<const uint8_t>(header, 4));
  auto r = codec.decode(rx);
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(codec.awaited_length(), BytesCodec::MAX_FRAME_LENGTH);
  EXPECT_GE(rx.free_capacity(), BytesCodec::RESERVE_STEP);
  EXPECT_LE(rx.capacity(), BytesCodec::RESERVE_STEP + 8192);

  // As the payload arrives the buffer grows with it, never far beyond it.
  std::vector<uint8_t> chunk(BytesCodec::RESERVE_STEP, 0xAB);
  for (int i = 0; i < 3; ++i) {
    rx.extend(chunk);
    r = codec.decode(rx);
    ASSERT_TRUE(r && !*r);
    EXPECT_LE(rx.capacity(), 2 * rx.size() + BytesCodec::RESERVE_STEP);
  }
}

TEST(BytesCodec, FramesShareTheReceiveBufferAndSurviveItsGrowth) {
  BytesCodec codec;
  BytesMut rx(8192);
  BytesMut a = encoded(payload_of(1000, 3));
  BytesMut b = encoded(payload_of(1000, 9));
  rx.extend(a.span());
  rx.extend(b.span());
  const uint8_t* base = rx.data();
  auto f1 = codec.decode(rx);
  ASSERT_TRUE(f1 && *f1);
  // No copy: the frame lies inside the receive buffer's storage.
  EXPECT_EQ((*f1)->storage_id(), rx.storage_id());
  EXPECT_EQ((*f1)->data(), base + 2);
  // Further bytes and a reallocation leave the handed-out frame intact.
  std::vector<uint8_t> junk(100000, 0xEE);
  rx.extend(junk);
  EXPECT_EQ((*f1)->view(), payload_of(1000, 3).view());
  auto f2 = codec.decode(rx);
  ASSERT_TRUE(f2 && *f2);
  EXPECT_EQ((*f2)->view(), payload_of(1000, 9).view());
  EXPECT_EQ(rx.size(), junk.size());
}

TEST(BytesCodec, RawMode) {
  BytesCodec codec;
  codec.set_raw(true);
  BytesMut rx;
  auto r = codec.decode(rx);
  ASSERT_TRUE(r && !*r);
  rx.extend(std::string_view("\x05whatever"));
  r = codec.decode(rx);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->view(), "\x05whatever");
  EXPECT_TRUE(rx.empty());

  BytesMut tx;
  ASSERT_TRUE(codec.encode(Bytes::copy_from(std::string_view("abc")), tx));
  EXPECT_EQ(tx.view(), "abc");
}

TEST(BytesMut, SplitFreezeAndReuse) {
  BytesMut buf(16);
  buf.extend(std::string_view("0123456789"));
  BytesMut front = buf.split_to(4);
  EXPECT_EQ(front.view(), "0123");
  EXPECT_EQ(buf.view(), "456789");
  EXPECT_EQ(front.free_capacity(), 0u);  // cannot write into buf's bytes
  front.extend(std::string_view("!"));    // so it moves to storage of its own
  EXPECT_EQ(front.view(), "0123!");
  EXPECT_EQ(buf.view(), "456789");

  Bytes frozen = buf.split_to(3).freeze();
  buf.extend(std::string_view("abcdefghijklmnopqrstuvwxyz"));
  EXPECT_EQ(frozen.view(), "456");
  EXPECT_EQ(buf.view(), "789abcdefghijklmnopqrstuvwxyz");
  Bytes part = frozen.slice(1, 2);
  EXPECT_EQ(part.view(), "56");
  EXPECT_EQ(part.storage_id(), frozen.storage_id());
  EXPECT_THROW((void)frozen.slice(2, 2), std::out_of_range);

  // A header dropped and the frame behind it cut in one step, as two would.
  BytesMut two(16);
  two.extend(std::string_view("hhframe-rest"));
  BytesMut cut = two.split_after(2, 5);
  EXPECT_EQ(cut.view(), "frame");
  EXPECT_EQ(cut.storage_id(), two.storage_id());
  EXPECT_EQ(cut.free_capacity(), 0u);
  EXPECT_EQ(two.view(), "-rest");
  EXPECT_TRUE(two.split_after(1, 0).empty());
  EXPECT_EQ(two.view(), "rest");
  EXPECT_THROW((void)two.split_after(1, 4), std::out_of_range);
  EXPECT_THROW((void)two.split_after(5, 0), std::out_of_range);
  EXPECT_EQ(two.view(), "rest");

  // Alone again, the buffer reuses its storage instead of allocating.
  BytesMut solo(64);
  const void* id = solo.storage_id();
  solo.extend(std::string_view("x"));
  solo.clear();
  solo.reserve(64);
  EXPECT_EQ(solo.storage_id(), id);
}

// A copy shares the bytes but not the room behind them, and a buffer or
// frame moved from is empty: neither writes into, nor shows, bytes that
// another now owns.
TEST(BytesMut, CopiesAndMovesLeaveEachBufferItsOwnRoom) {
  BytesMut a(16);
  a.extend(std::string_view("ab"));
  BytesMut b = a;
  EXPECT_EQ(b.storage_id(), a.storage_id());
  b.extend(std::string_view("cd"));
  a.extend(std::string_view("xy"));
  EXPECT_EQ(a.view(), "abxy");
  EXPECT_EQ(b.view(), "abcd");

  BytesMut c = std::move(a);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.capacity(), 0u);
  EXPECT_EQ(a.storage_id(), nullptr);
  a.extend(std::string_view("new"));
  EXPECT_EQ(a.view(), "new");
  EXPECT_EQ(c.view(), "abxy");
  b = std::move(c);
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(b.view(), "abxy");

  Bytes frozen = std::move(b).freeze();
  Bytes copy = frozen;
  Bytes moved = std::move(frozen);
  EXPECT_TRUE(frozen.empty());
  EXPECT_EQ(frozen.data(), nullptr);
  EXPECT_EQ(frozen.storage_id(), nullptr);
  EXPECT_EQ(moved.view(), "abxy");
  EXPECT_EQ(copy.storage_id(), moved.storage_id());
  copy = moved.slice(1, 2);
  EXPECT_EQ(copy.view(), "bx");
  EXPECT_EQ(Bytes(std::vector<uint8_t>{1, 2, 3}).slice(1, 2).view(), std::string_view("\x02\x03", 2));
}

// Any number of frames cut from one buffer, held while the buffer itself is
// frozen, moved, grown or dropped: each keeps its bytes, the storage comes
// back only once all are released, and it is freed exactly once (the
// sanitizers watch for a leak or a second free).
TEST(BytesMut, ManyFramesHeldWhileTheBufferGoesOnOrGoesAway) {
  enum class Then { ReleaseFrames, Freeze, Move, Grow, Drop };
  for (const size_t held : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{200}}) {
    for (const Then then : {Then::ReleaseFrames, Then::Freeze, Then::Move, Then::Grow, Then::Drop}) {
      SCOPED_TRACE(testing::Message() << held << " frames, case " << static_cast<int>(then));
      BytesMut buf(held * 3 + 8);
      std::string all;
      for (size_t i = 0; i < held; ++i) all += std::string{'f', static_cast<char>('0' + i % 10), ';'};
      buf.extend(all);
      buf.extend(std::string_view("tail"));
      const void* id = buf.storage_id();
      std::vector<BytesMut> frames;
      for (size_t i = 0; i < held; ++i) frames.push_back(buf.split_to(3));
      Bytes frozen;
      BytesMut moved;
      if (then == Then::Freeze) frozen = std::move(buf).freeze();
      if (then == Then::Move) moved = std::move(buf);
      if (then == Then::Grow) buf.reserve(held * 3 + 64);  // shared: new storage
      if (then == Then::Drop) buf = BytesMut();
      if (then == Then::Grow) {
        EXPECT_NE(buf.storage_id(), id);
      }
      if (then == Then::Freeze || then == Then::Move) {
        EXPECT_EQ(then == Then::Freeze ? frozen.view() : moved.view(), "tail");
      }
      for (size_t i = 0; i < held; ++i) ASSERT_EQ(frames[i].view(), all.substr(3 * i, 3)) << i;
      // Released from the last to the first; the storage is ours again only
      // after the very last.
      while (!frames.empty()) {
        if (then == Then::ReleaseFrames) {
          buf.clear();
          EXPECT_LT(buf.free_capacity(), held * 3 + 8) << frames.size();
        }
        frames.pop_back();
      }
      if (then == Then::ReleaseFrames) {
        buf.clear();
        EXPECT_EQ(buf.free_capacity(), held * 3 + 8);
        buf.reserve(held * 3 + 8);
        EXPECT_EQ(buf.storage_id(), id);
      }
    }
  }
}

// Frames handed to other threads, copied and released there while the
// receive buffer goes on cutting new ones: every frame keeps its bytes until
// its last holder lets go, and the buffer then gets its storage back.
TEST(BytesMut, FramesReleasedOnOtherThreadsKeepTheirBytesUntilReleased) {
  constexpr size_t kThreads = 4, kFrames = 3000, kSize = 4096;
  struct Handed {
    uint8_t seed;
    Bytes frame;
  };
  std::mutex lock;
  std::condition_variable ready;
  std::deque<Handed> queue;
  bool done = false;
  std::atomic<size_t> wrong{0}, seen{0};
  auto work = [&] {
    for (;;) {
      std::unique_lock hold(lock);
      ready.wait(hold, [&] { return done || !queue.empty(); });
      if (queue.empty()) return;
      Handed h = std::move(queue.front());
      queue.pop_front();
      hold.unlock();
      const Bytes part = h.frame.slice(1, kSize - 1);  // one more holder, here
      h.frame = Bytes();
      for (size_t i = 0; i < part.size(); ++i) {
        if (part[i] != static_cast<uint8_t>(h.seed + (i + 1) * 7)) {
          wrong.fetch_add(1);
          break;
        }
      }
      seen.fetch_add(1);
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) threads.emplace_back(work);
  BytesCodec codec;
  BytesMut rx(kSize + 256);
  for (size_t i = 0; i < kFrames; ++i) {
    const auto seed = static_cast<uint8_t>(i * 13);
    const BytesMut wire = encoded(payload_of(kSize, seed));
    rx.extend(wire.span());
    auto frame = codec.decode(rx);
    ASSERT_TRUE(frame && *frame);
    Bytes frozen = std::move(**frame).freeze();
    {
      std::lock_guard hold(lock);
      queue.push_back({seed, frozen});  // two holders on two threads
      queue.push_back({seed, std::move(frozen)});
    }
    ready.notify_all();
  }
  {
    std::lock_guard hold(lock);
    done = true;
  }
  ready.notify_all();
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.load(), 2 * kFrames);
  EXPECT_EQ(wrong.load(), 0u);
  // All released: the next large copy starts over in the same storage.
  const void* id = rx.storage_id();
  ASSERT_TRUE(rx.empty());
  rx.extend(encoded(payload_of(kSize, 5)).span());
  EXPECT_EQ(rx.storage_id(), id);
}

// A drained buffer starts its next large copy over at the front of its
// storage only while no frame, split or frozen, still holds those bytes;
// once they are all released the storage is reused.
TEST(BytesMut, LargeCopiesReuseTheStorageOnlyWhenNothingElseHoldsIt) {
  enum class Holder { SplitFrame, FrozenFrame, EncodedPart };
  for (const size_t n : {size_t{2048}, size_t{4096}, size_t{65536 + 3}}) {
    for (const Holder holder : {Holder::SplitFrame, Holder::FrozenFrame, Holder::EncodedPart}) {
      const Bytes first = payload_of(n, 3), second = payload_of(n, 11);
      BytesMut buf(n + 256);
      BytesCodec codec;
      ASSERT_TRUE(codec.encode(first, buf));
      BytesMut split;
      Bytes frozen;
      if (holder == Holder::EncodedPart) {
        split = buf.split_to(buf.size());  // a send buffer's frame handed to a writer
      } else {
        auto frame = codec.decode(buf);
        ASSERT_TRUE(frame && *frame && buf.empty());
        if (holder == Holder::SplitFrame) split = std::move(**frame);
        else frozen = std::move(**frame).freeze();
      }
      const void* id = buf.storage_id();
      const std::string held(holder == Holder::FrozenFrame ? frozen.view() : split.view());

      // Held: the next copies, through the codec or straight in, go elsewhere.
      ASSERT_TRUE(codec.encode(second, buf));
      EXPECT_NE(buf.storage_id(), id) << n;
      buf.clear();
      buf.extend(second.span());
      EXPECT_EQ(holder == Holder::FrozenFrame ? frozen.view() : split.view(), held) << n;
      EXPECT_EQ(buf.view(), second.view());

      // Released: the storage comes back and is written at its front.
      BytesMut again(n + 256);
      const void* again_id = again.storage_id();
      ASSERT_TRUE(codec.encode(first, again));
      BytesMut cut = again.split_to(again.size());
      cut = BytesMut();
      again.extend(second.span());
      EXPECT_EQ(again.storage_id(), again_id) << n;
      EXPECT_EQ(again.view(), second.view());
      again.clear();
      ASSERT_TRUE(codec.encode(second, again));
      EXPECT_EQ(again.storage_id(), again_id) << n;
      auto frame = codec.decode(again);
      ASSERT_TRUE(frame && *frame);
      EXPECT_EQ((*frame)->view(), second.view());
    }
  }
}

size_t page_distance(const uint8_t* to, const uint8_t* from) {
  return (reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from)) % 4096;
}

// A source placed so that a copy into `at` starts `distance` bytes past it,
// modulo a page; `pool` holds the bytes.
const uint8_t* source_at_distance(std::vector<uint8_t>& pool, const uint8_t* at, size_t distance, size_t n) {
  pool.resize(n + 8192);
  for (size_t i = 0; i < pool.size(); ++i) pool[i] = static_cast<uint8_t>(i * 13 + 5);
  const uint8_t* from = pool.data() + 4096;
  while (page_distance(at, from) != distance) ++from;
  return from;
}

// Copies that would land just past their source modulo a page take another
// road; every byte still arrives, whatever the size or the distance.
TEST(BytesMut, CopiesNearTheirSourceModuloAPageKeepEveryByte) {
  for (size_t distance : {0u, 1u, 19u, 63u, 64u, 100u}) {
    for (size_t n : {2047u, 2048u, 4097u, 65536u + 5u}) {
      BytesMut buf(n + 8);
      buf.extend(std::string_view("ab"));
      std::vector<uint8_t> pool;
      const uint8_t* from = source_at_distance(pool, buf.data() + buf.size(), distance, n);
      buf.extend(std::span<const uint8_t>(from, n));
      ASSERT_EQ(buf.size(), n + 2);
      EXPECT_EQ(buf.view().substr(0, 2), "ab");
      EXPECT_TRUE(std::equal(from, from + n, buf.data() + 2)) << "distance " << distance << " size " << n;
    }
  }
}

// A frame encoded into an empty buffer places its payload off the cliff, so
// the payload's copy runs at the C library's full speed.
TEST(BytesCodec, AFreshFramesPayloadIsPlacedOffTheCopyCliff) {
  for (size_t distance : {1u, 16u, 19u, 31u, 63u}) {
    const size_t n = 64u << 10;
    BytesMut buf(n + 128);
    const size_t header = BytesCodec::header_size(n);
    std::vector<uint8_t> pool;
    const uint8_t* from = source_at_distance(pool, buf.data() + header, distance, n);
    ASSERT_TRUE(BytesCodec().encode(std::span<const uint8_t>(from, n), buf).has_value());
    ASSERT_EQ(buf.size(), header + n);
    const size_t placed = page_distance(buf.data() + header, from);
    EXPECT_TRUE(placed == 0 || placed >= COPY_CLIFF_DISTANCE) << "distance " << distance << " placed " << placed;
    EXPECT_TRUE(std::equal(from, from + n, buf.data() + header));
    BytesCodec codec;
    auto frame = codec.decode(buf);
    ASSERT_TRUE(frame.has_value() && frame->has_value());
    EXPECT_TRUE(std::equal(from, from + n, (*frame)->data()));
  }
}

}  // namespace
}  // namespace zqp_common
