#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rendezvous/rendezvous_message.h"

namespace zqp_common::rendezvous {
namespace {

using Member = RendezvousMessage::Member;

std::vector<uint8_t> hex(std::string_view text) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

std::string to_hex(std::span<const uint8_t> b) {
  std::string s;
  for (uint8_t x : b) s += fmt::format("{:02X} ", x);
  if (!s.empty()) s.pop_back();
  return s;
}

std::vector<uint8_t> encode(const RendezvousMessage& m) {
  auto r = m.encode();
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::vector<uint8_t>{};
}

Bytes filled(size_t n, uint8_t v) { return Bytes(std::vector<uint8_t>(n, v)); }

NatTestRequest serial(int32_t v) {
  NatTestRequest r;
  r.serial = v;
  return r;
}

template <class T>
RendezvousMessage with(T member) {
  return RendezvousMessage(std::move(member));
}

TEST(RendezvousMessage, GoldenEncodings) {
  struct Case {
    const char* name;
    RendezvousMessage message;
    std::string bytes;
  };
  KeyExchange kx1;
  kx1.keys = {filled(32, 0x11), filled(48, 0x22)};
  kx1.version = 1;
  KeyExchange kx0 = kx1;
  kx0.version = 0;
  const std::string keys_hex = "0A 20 " + to_hex(filled(32, 0x11).span()) + " 0A 30 " + to_hex(filled(48, 0x22).span());

  TcpProxyRequest post;
  post.method = "POST";
  TcpProxyRequest with_headers = post;
  with_headers.headers.resize(2);
  with_headers.headers[0].name = "A";
  NatTestResponse port_and_empty;
  port_and_empty.port = 5;
  port_and_empty.field_2.emplace();
  NatTestResponse empty_only;
  empty_only.field_2.emplace();
  RendezvousField11 f11;
  f11.field_12 = "z";
  f11.field_5_or_6.emplace<1>(0);
  RendezvousField11 f11_false;
  f11_false.field_5_or_6.emplace<2>(false);
  RendezvousField19 f19;
  f19.field_12 = "z";
  f19.field_4_or_5.emplace<1>("");
  RendezvousField9 f9;
  f9.field_8.emplace();
  RendezvousField14 f14;
  f14.field_2 = {"", "a"};

  const Case cases[] = {
      {"no member", RendezvousMessage(), ""},
      {"serial 0", with(NatTestRequest{}), "A2 01 00"},
      {"serial 3", with(serial(3)), "A2 01 02 08 03"},
      {"serial -1", with(serial(-1)), "A2 01 0B 08 FF FF FF FF FF FF FF FF FF 01"},
      {"key exchange v1", with(kx1), "CA 01 56 " + keys_hex + " 10 01"},
      {"key exchange v0", with(kx0), "CA 01 54 " + keys_hex},
      {"proxy request", with(post), "DA 01 06 0A 04 50 4F 53 54"},
      {"headers", with(with_headers), "DA 01 0D 0A 04 50 4F 53 54 1A 03 0A 01 41 1A 00"},
      {"present empty nested", with(port_and_empty), "AA 01 04 08 05 12 00"},
      {"only nested", with(empty_only), "AA 01 02 12 00"},
      {"absent nested", with(NatTestResponse{}), "AA 01 00"},
      {"oneof int32 0 last", with(f11), "5A 05 62 01 7A 28 00"},
      {"oneof false", with(f11_false), "5A 02 30 00"},
      {"oneof empty string last", with(f19), "9A 01 05 62 01 7A 22 00"},
      {"nested all default", with(f9), "4A 02 42 00"},
      {"repeated empty entries", with(f14), "72 05 12 00 12 01 61"},
      {"empty member 7", with(RendezvousField7{}), "3A 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = encode(c.message);
    EXPECT_EQ(to_hex(bytes), to_hex(hex(c.bytes)));
    auto back = RendezvousMessage::parse(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, c.message);
  }
}

TEST(RendezvousMessage, Decoding) {
  using Check = std::function<void(const RendezvousMessage&)>;
  struct Case {
    const char* name;
    std::string input;
    bool ok;
    Check check;
  };
  const Case cases[] = {
      {"empty input", "", true, [](auto& m) { EXPECT_EQ(m.member(), Member::none); }},
      {"later member wins", "42 00 DA 01 02 12 00", true,
       [](auto& m) {
         ASSERT_EQ(m.member(), Member::tcp_proxy_request);
         EXPECT_EQ(m.template get<TcpProxyRequest>()->path, "");
       }},
      {"member twice is replaced, not merged", "DA 01 06 0A 04 50 4F 53 54 DA 01 03 12 01 2F", true,
       [](auto& m) {
         const auto* r = m.template get<TcpProxyRequest>();
         ASSERT_TRUE(r);
         EXPECT_EQ(r->method, "");
         EXPECT_EQ(r->path, "/");
       }},
      {"nested message twice is replaced", "AA 01 08 12 02 08 01 12 02 12 00", true,
       [](auto& m) {
         const auto& f2 = m.template get<NatTestResponse>()->field_2;
         ASSERT_TRUE(f2);
         EXPECT_EQ(f2->field_1, 0);
         EXPECT_EQ(f2->field_2, std::vector<std::string>{""});
       }},
      {"member number as varint is unknown", "30 00", true,
       [](auto& m) {
         EXPECT_EQ(m.member(), Member::none);
         EXPECT_EQ(m.unknown_fields.fields.at(6).varints, std::vector<uint64_t>{0});
       }},
      {"fields 1 to 5 and 30 up are unknown", "0A 01 41 F2 01 00", true,
       [](auto& m) {
         EXPECT_EQ(m.member(), Member::none);
         EXPECT_EQ(m.unknown_fields.fields.size(), 2u);
       }},
      {"int32 above range", "A2 01 06 08 80 80 80 80 08", false, nullptr},
      {"int32 -1 as five bytes", "A2 01 06 08 FF FF FF FF 0F", false, nullptr},
      {"int32 lowest", "A2 01 0B 08 80 80 80 80 F8 FF FF FF FF 01", true,
       [](auto& m) { EXPECT_EQ(m.template get<NatTestRequest>()->serial, INT32_MIN); }},
      {"uint32 at 2^32", "CA 01 06 10 80 80 80 80 10", false, nullptr},
      {"uint32 max", "CA 01 06 10 FF FF FF FF 0F", true,
       [](auto& m) { EXPECT_EQ(m.template get<KeyExchange>()->version, UINT32_MAX); }},
      {"bool any non-zero", "3A 03 10 80 01", true,
       [](auto& m) { EXPECT_TRUE(m.template get<RendezvousField7>()->field_2); }},
      {"int64 full pattern", "4A 0D 42 0B 08 FF FF FF FF FF FF FF FF FF 01", true,
       [](auto& m) { EXPECT_EQ(m.template get<RendezvousField9>()->field_8->field_1, -1); }},
      {"invalid UTF-8 in a string", "DA 01 03 0A 01 FF", false, nullptr},
      {"the same bytes in a bytes field", "DA 01 03 22 01 FF", true,
       [](auto& m) { EXPECT_EQ(m.template get<TcpProxyRequest>()->body[0], 0xFF); }},
      {"field 1 of member 7 is unknown", "3A 02 08 01", true,
       [](auto& m) { EXPECT_EQ(m.template get<RendezvousField7>()->unknown_fields.fields.at(1).varints.size(), 1u); }},
      {"oneof: later of 5 and 6 wins", "5A 04 28 07 30 01", true,
       [](auto& m) { EXPECT_EQ(m.template get<RendezvousField11>()->field_5_or_6.index(), 2u); }},
      {"oneof: later of 4 and 5 wins", "9A 01 06 22 01 61 2A 01 62", true,
       [](auto& m) {
         const auto& o = m.template get<RendezvousField19>()->field_4_or_5;
         ASSERT_EQ(o.index(), 2u);
         EXPECT_EQ(std::get<2>(o).view(), "b");
       }},
      {"known number with another wire type is unknown", "A2 01 02 0D 01 00 00 00", false, nullptr},
      {"fixed32 on a known number is unknown", "A2 01 05 0D 01 00 00 00", true,
       [](auto& m) {
         const auto* r = m.template get<NatTestRequest>();
         EXPECT_EQ(r->serial, 0);
         EXPECT_EQ(r->unknown_fields.fields.at(1).fixed32, std::vector<uint32_t>{1});
       }},
      {"field number 0", "02 00", false, nullptr},
      {"wire type 6", "0E", false, nullptr},
      {"wire type 7", "0F 00", false, nullptr},
      {"varint of 11 bytes", "08 FF FF FF FF FF FF FF FF FF FF 01", false, nullptr},
      {"varint of 10 bytes", "08 FF FF FF FF FF FF FF FF FF 01", true, nullptr},
      {"nested length past its message", "AA 01 02 12 05", false, nullptr},
      {"length past the input", "A2 01 05 08", false, nullptr},
      {"huge length", "0A FF FF FF FF FF FF FF FF FF 01", false, nullptr},
      {"unmatched end group", "0C", false, nullptr},
      {"unmatched end group inside a member", "A2 01 01 0C", false, nullptr},
      {"group is skipped", "0B 08 01 12 01 00 1B 1C 0C A2 01 00", true,
       [](auto& m) {
         EXPECT_TRUE(m.template has<NatTestRequest>());
         EXPECT_TRUE(m.unknown_fields.empty());
       }},
      {"group closed by another number", "0B 14", false, nullptr},
      {"group not closed in its member", "A2 01 01 0B 0C", false, nullptr},
      {"cut inside a tag", "A2", false, nullptr},
      {"cut inside a fixed64", "09 00 00 00", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RendezvousMessage::parse(hex(c.input));
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message);
    if (r && c.check) c.check(*r);
  }
}

TEST(RendezvousMessage, GroupNestingIsBounded) {
  // Groups are skipped without recursion; their nesting counts against the
  // limit of 100 nested messages.
  for (size_t depth : {1u, 100u, 101u, 100000u}) {
    std::vector<uint8_t> in(depth, 0x0B);
    in.insert(in.end(), depth, 0x0C);
    auto r = RendezvousMessage::parse(in);
    EXPECT_EQ(r.has_value(), depth <= 100) << depth;
  }
}

TEST(RendezvousMessage, UnknownFieldsAreWrittenBackAfterKnownOnes) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"top-level varint before the member", "08 05 A2 01 00", "A2 01 00 08 05"},
      {"in a member, after the oneof", "9A 01 07 40 01 62 01 7A 22 00", "9A 01 07 62 01 7A 22 00 40 01"},
      {"by kind within one number", "0A 01 41 08 07 0D 01 02 03 04 09 01 02 03 04 05 06 07 08 08 09",
       "0D 01 02 03 04 09 01 02 03 04 05 06 07 08 08 07 08 09 0A 01 41"},
      {"groups are dropped", "13 08 01 14 A2 01 00", "A2 01 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = RendezvousMessage::parse(hex(c.input));
    ASSERT_TRUE(m.has_value()) << m.error().message;
    EXPECT_EQ(to_hex(encode(*m)), to_hex(hex(c.output)));
  }
}

TEST(RendezvousMessage, CutInputFailsInsideFieldsOnly) {
  // Member, then two unknown fields: the cuts between them decode.
  const auto full = hex("DA 01 06 0A 04 50 4F 53 54 08 2A 12 02 68 69");
  const std::vector<size_t> boundaries = {0, 9, 11, full.size()};
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    auto r = RendezvousMessage::parse(std::span(full.data(), cut));
    const bool at_boundary = std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end();
    EXPECT_EQ(r.has_value(), at_boundary) << cut;
    if (r && cut >= 9) {
      EXPECT_EQ(r->get<TcpProxyRequest>()->method, "POST");
    }
  }
}

TEST(RendezvousMessage, MemberAccessAndSharedBytes) {
  RendezvousMessage m;
  EXPECT_EQ(m.member(), Member::none);
  m.set(serial(9));
  EXPECT_EQ(m.member(), Member::nat_test_request);
  KeyExchange kx;
  kx.keys.push_back(filled(32, 7));
  m.set(kx);
  EXPECT_EQ(m.member(), Member::key_exchange);
  EXPECT_FALSE(m.has<NatTestRequest>());
  // Copies share the key bytes.
  RendezvousMessage copy = m;
  EXPECT_EQ(copy.get<KeyExchange>()->keys[0].storage_id(), m.get<KeyExchange>()->keys[0].storage_id());
  auto taken = m.take<KeyExchange>();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->keys[0].size(), 32u);
  EXPECT_EQ(m.member(), Member::none);
  EXPECT_FALSE(m.take<KeyExchange>());
  for (int f = 6; f <= 29; ++f) {
    // Every member number decodes to its own member.
    const unsigned tag = static_cast<unsigned>(f) << 3 | 2;
    std::vector<uint8_t> bytes;
    if (tag < 0x80) {
      bytes = {static_cast<uint8_t>(tag), 0};
    } else {
      bytes = {static_cast<uint8_t>((tag & 0x7F) | 0x80), static_cast<uint8_t>(tag >> 7), 0};
    }
    auto r = RendezvousMessage::parse(bytes);
    ASSERT_TRUE(r) << f;
    EXPECT_EQ(static_cast<int>(r->member()), f);
    EXPECT_EQ(encode(*r), bytes);
  }
}

}  // namespace
}  // namespace zqp_common::rendezvous
