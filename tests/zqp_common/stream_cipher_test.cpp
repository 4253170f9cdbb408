#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "tcp/stream_cipher.h"

namespace zqp_common::tcp {
namespace {

Key key_of(uint8_t seed) {
  Key k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + i);
  return k;
}

Bytes bytes_of(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed ^ (i * 13));
  return Bytes(std::move(v));
}

KeyExchangeTranscript transcript() { return {bytes_of(32, 0xA0), bytes_of(32, 0x5B), 7, 1}; }

std::span<const uint8_t> as_span(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(StreamCipher, NoncesCountFramesFromOne) {
  const Key k = key_of(1);
  StreamCipher c(k);
  for (uint64_t counter : {1u, 2u, 3u}) {
    const std::string text = "frame " + std::to_string(counter);
    BytesMut sealed = c.seal(as_span(text));
    ASSERT_EQ(sealed.size(), text.size() + SEAL_OVERHEAD);
    // The raw secretbox with the nonce [counter, 0 x 23] opens it.
    Nonce n{};
    n[0] = static_cast<uint8_t>(counter);
    EXPECT_EQ(StreamCipher::nonce(counter), n);
    std::vector<uint8_t> plain(text.size());
    ASSERT_EQ(crypto_secretbox_open_easy(plain.data(), sealed.data(), sealed.size(), n.data(), k.data()), 0);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), text);
  }
  EXPECT_EQ(c.send_counter(), 3u);
  EXPECT_EQ(c.receive_counter(), 0u);
  const Nonce big = StreamCipher::nonce(0x0102030405060708ull);
  EXPECT_EQ(big[0], 0x08);
  EXPECT_EQ(big[7], 0x01);
  EXPECT_EQ(big[8], 0x00);
}

TEST(StreamCipher, EmptyAndShortFrames) {
  StreamCipher tx(key_of(2));
  StreamCipher rx(key_of(2));
  BytesMut empty = tx.seal({});
  EXPECT_EQ(empty.size(), 16u);
  ASSERT_TRUE(rx.open(empty));
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(rx.receive_counter(), 1u);

  // Frames of 0 and 1 byte pass unopened and leave the counter alone, so the
  // next sealed frame still opens.
  for (std::string_view tiny : {std::string_view(""), std::string_view("x")}) {
    BytesMut f = BytesMut::copy_from(as_span(tiny));
    ASSERT_TRUE(rx.open(f));
    EXPECT_EQ(f.view(), tiny);
  }
  EXPECT_EQ(rx.receive_counter(), 1u);
  BytesMut next = tx.seal(as_span("after"));
  ASSERT_TRUE(rx.open(next));
  EXPECT_EQ(next.view(), "after");

  // 2 to 15 bytes cannot hold an authenticator: an error, and the counter moves.
  for (size_t n : {2u, 15u}) {
    BytesMut f = BytesMut::copy_from(bytes_of(n, 9).span());
    const std::string before(f.view());
    auto r = rx.open(f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (IoError{IoErrorKind::Other, "decryption error"}));
    EXPECT_EQ(f.view(), before);
  }
  EXPECT_EQ(rx.receive_counter(), 4u);
}

TEST(StreamCipher, OrderAlterationAndKeys) {
  struct Case {
    const char* name;
    bool skip_second;
    bool flip_byte;
    uint8_t rx_seed;
    std::vector<bool> opens;
  };
  const Case cases[] = {
      {"in order", false, false, 3, {true, true, true}},
      {"one skipped", true, false, 3, {true, false}},
      {"altered first frame", false, true, 3, {false, true, true}},
      {"wrong key", false, false, 4, {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamCipher tx(key_of(3));
    StreamCipher rx(key_of(c.rx_seed));
    std::vector<BytesMut> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(tx.seal(bytes_of(100 + i, uint8_t(i)).span()));
    if (c.skip_second) frames.erase(frames.begin() + 1);
    if (c.flip_byte) frames[0][20] ^= 1;
    for (size_t i = 0; i < frames.size(); ++i) {
      const std::string sealed(frames[i].view());
      auto r = rx.open(frames[i]);
      EXPECT_EQ(r.has_value(), c.opens[i]) << i;
      if (!r) { EXPECT_EQ(frames[i].view(), sealed) << "a failed open keeps the sealed bytes"; }
    }
    EXPECT_EQ(rx.receive_counter(), frames.size());
  }
}

TEST(SessionKeys, RolesCrossAndBothDirectionsOpen) {
  Key s1 = key_of(9), s2 = key_of(9);
  auto client = derive_session_keys(s1, true, transcript());
  auto server = derive_session_keys(s2, false, transcript());
  ASSERT_TRUE(client && server);
  ASSERT_TRUE(client->receive_key() && server->receive_key());
  EXPECT_EQ(client->key(), *server->receive_key());
  EXPECT_EQ(server->key(), *client->receive_key());
  EXPECT_NE(client->key(), server->key());
  EXPECT_EQ(s1, Key{});
  EXPECT_EQ(s2, Key{});

  for (int i = 0; i < 3; ++i) {
    BytesMut up = client->seal(as_span("up"));
    ASSERT_TRUE(server->open(up));
    EXPECT_EQ(up.view(), "up");
    BytesMut down = server->seal(as_span("down"));
    ASSERT_TRUE(client->open(down));
    EXPECT_EQ(down.view(), "down");
  }
  // A side cannot open its own frames in the two-key form.
  BytesMut own = client->seal(as_span("echo"));
  EXPECT_FALSE(client->open(own));
}

TEST(SessionKeys, DirectionKeyIsKeyedHashOfTheTranscript) {
  const Key secret = key_of(0x11);
  const auto t = transcript();
  for (uint8_t dir : {1, 2}) {
    std::vector<uint8_t> msg(SESSION_KEY_CONTEXT.begin(), SESSION_KEY_CONTEXT.end());
    msg.push_back(dir);
    for (uint32_t v : {t.first_number, t.second_number})
      for (int i = 0; i < 4; ++i) msg.push_back(static_cast<uint8_t>(v >> (8 * i)));
    msg.insert(msg.end(), t.first_public_key.begin(), t.first_public_key.end());
    msg.insert(msg.end(), t.second_public_key.begin(), t.second_public_key.end());
    ASSERT_EQ(msg.size(), 81u);
    Key want;
    crypto_generichash(want.data(), want.size(), msg.data(), msg.size(), secret.data(), secret.size());
    auto got = derive_direction_key(secret, dir, t);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want);
  }
}

TEST(SessionKeys, TranscriptChangesBothKeys) {
  const Key secret = key_of(0x22);
  auto keys = [&](const KeyExchangeTranscript& t) {
    return std::pair{*derive_direction_key(secret, 1, t), *derive_direction_key(secret, 2, t)};
  };
  const auto base = keys(transcript());
  auto swapped_keys = transcript();
  std::swap(swapped_keys.first_public_key, swapped_keys.second_public_key);
  auto swapped_numbers = transcript();
  std::swap(swapped_numbers.first_number, swapped_numbers.second_number);
  auto other_version = transcript();
  other_version.second_number = 0;
  for (const auto& t : {swapped_keys, swapped_numbers, other_version}) {
    const auto k = keys(t);
    EXPECT_NE(k.first, base.first);
    EXPECT_NE(k.second, base.second);
  }
  EXPECT_NE(base.first, base.second);
}

TEST(SessionKeys, WrongKeyLengthFailsAndWipesTheSecret) {
  struct Case {
    size_t first, second;
  };
  for (const auto& c : {Case{31, 32}, Case{32, 33}, Case{0, 32}}) {
    Key secret = key_of(0x33);
    KeyExchangeTranscript t{bytes_of(c.first, 1), bytes_of(c.second, 2), 1, 1};
    auto r = derive_session_keys(secret, true, t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "key exchange transcript has a public key of the wrong length");
    EXPECT_EQ(secret, Key{});
  }
}

TEST(StreamCipher, MoveLeavesNoKeyBehind) {
  StreamCipher a(key_of(5), key_of(6));
  (void)a.seal(as_span("x"));
  StreamCipher b(std::move(a));
  EXPECT_EQ(b.key(), key_of(5));
  EXPECT_EQ(b.send_counter(), 1u);
  EXPECT_EQ(a.key(), Key{});  // NOLINT(bugprone-use-after-move)
  StreamCipher c(key_of(7));
  c = std::move(b);
  EXPECT_EQ(*c.receive_key(), key_of(6));
  EXPECT_EQ(*b.receive_key(), Key{});  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace zqp_common::tcp
