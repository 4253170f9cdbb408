// Differential test: random valid messages built and serialised by
// libprotobuf decode with our codec, and our encoding reads back in
// libprotobuf as the same message. Where libprotobuf's write order is ours
// (no oneof set inside a member), the bytes are identical.
#include <random>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "rendezvous/rendezvous_message.h"
#include "rendezvous_oracle.pb.h"

namespace zqp_common::rendezvous {
namespace {

namespace pb = google::protobuf;

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  void fill(pb::Message& m, int depth) {
    const pb::Descriptor* d = m.GetDescriptor();
    const pb::Reflection* r = m.GetReflection();
    for (int i = 0; i < d->oneof_decl_count(); ++i) {
      const pb::OneofDescriptor* o = d->oneof_decl(i);
      const int pick = static_cast<int>(rng_() % (o->field_count() + 1));
      if (pick < o->field_count()) set_one(m, r, o->field(pick), depth);
    }
    for (int i = 0; i < d->field_count(); ++i) {
      const pb::FieldDescriptor* f = d->field(i);
      if (f->containing_oneof()) continue;
      if (f->is_repeated()) {
        for (int n = static_cast<int>(rng_() % 4); n > 0; --n) add_one(m, r, f, depth);
      } else if (rng_() % 3 != 0) {
        set_one(m, r, f, depth);
      }
    }
  }

 private:
  int32_t int32() {
    static const int32_t edge[] = {0, 1, -1, 63, 64, INT32_MIN, INT32_MAX};
    return rng_() % 2 ? edge[rng_() % 7] : static_cast<int32_t>(rng_());
  }
  int64_t int64() {
    static const int64_t edge[] = {0, 1, -1, INT64_MIN, INT64_MAX};
    return rng_() % 2 ? edge[rng_() % 5] : static_cast<int64_t>((uint64_t{rng_()} << 32) | rng_());
  }
  uint32_t uint32() { return rng_() % 2 ? (rng_() % 2 ? 0u : UINT32_MAX) : static_cast<uint32_t>(rng_()); }
  std::string text() {
    static const char* pieces[] = {"", "a", "POST", "/api", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E", " "};
    std::string s;
    for (int n = static_cast<int>(rng_() % 5); n > 0; --n) s += pieces[rng_() % 8];
    if (rng_() % 8 == 0) s.append(200, 'x');
    return s;
  }
  std::string bytes() {
    std::string s(rng_() % 50, '\0');
    for (char& c : s) c = static_cast<char>(rng_());
    return s;
  }

  void set_one(pb::Message& m, const pb::Reflection* r, const pb::FieldDescriptor* f, int depth) {
    using T = pb::FieldDescriptor;
    switch (f->cpp_type()) {
      case T::CPPTYPE_INT32: r->SetInt32(&m, f, int32()); break;
      case T::CPPTYPE_INT64: r->SetInt64(&m, f, int64()); break;
      case T::CPPTYPE_UINT32: r->SetUInt32(&m, f, uint32()); break;
      case T::CPPTYPE_BOOL: r->SetBool(&m, f, rng_() % 2); break;
      case T::CPPTYPE_STRING:
        r->SetString(&m, f, f->type() == T::TYPE_BYTES ? bytes() : text());
        break;
      case T::CPPTYPE_MESSAGE: fill(*r->MutableMessage(&m, f), depth + 1); break;
      default: FAIL() << "unexpected field type in " << f->full_name();
    }
  }
  void add_one(pb::Message& m, const pb::Reflection* r, const pb::FieldDescriptor* f, int depth) {
    using T = pb::FieldDescriptor;
    switch (f->cpp_type()) {
      case T::CPPTYPE_STRING: r->AddString(&m, f, f->type() == T::TYPE_BYTES ? bytes() : text()); break;
      case T::CPPTYPE_MESSAGE: fill(*r->AddMessage(&m, f), depth + 1); break;
      default: FAIL() << "unexpected repeated field type in " << f->full_name();
    }
  }

  std::mt19937 rng_;
};

bool has_inner_oneof(const qexa_oracle::RendezvousMessage& m) {
  return (m.has_field_11() && m.field_11().choice_case() != 0) ||
         (m.has_field_19() && m.field_19().choice_case() != 0);
}

TEST(RendezvousOracle, RandomValidMessagesAgreeWithLibprotobuf) {
  const pb::OneofDescriptor* members = qexa_oracle::RendezvousMessage::descriptor()->oneof_decl(0);
  Generator gen(20261226);
  int identical = 0;
  for (int i = 0; i < 3000; ++i) {
    qexa_oracle::RendezvousMessage want;
    // Every member in turn, then a message with none.
    const int k = i % (members->field_count() + 1);
    if (k < members->field_count()) {
      const pb::FieldDescriptor* f = members->field(k);
      gen.fill(*want.GetReflection()->MutableMessage(&want, f), 1);
    }
    const std::string wire = want.SerializeAsString();

    auto ours = RendezvousMessage::parse(std::span(reinterpret_cast<const uint8_t*>(wire.data()), wire.size()));
    ASSERT_TRUE(ours.has_value()) << i << ": " << ours.error().message;
    EXPECT_EQ(static_cast<int>(ours->member()), k < members->field_count() ? members->field(k)->number() : 0);
    auto encoded = ours->encode();
    ASSERT_TRUE(encoded.has_value());
    const std::string back(encoded->begin(), encoded->end());

    qexa_oracle::RendezvousMessage got;
    ASSERT_TRUE(got.ParseFromString(back)) << i;
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(want, got))
        << i << "\nwant: " << want.ShortDebugString() << "\ngot:  " << got.ShortDebugString();
    if (!has_inner_oneof(want)) {
      EXPECT_EQ(back, wire) << i << ": " << want.ShortDebugString();
      ++identical;
    }
  }
  EXPECT_GT(identical, 2000);
}

}  // namespace
}  // namespace zqp_common::rendezvous
