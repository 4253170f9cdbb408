// Native message objects into wire values, the result decoders, session
// stream items, cursor shapes and the reply transformation.
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "generated_bridge/bridge_exception.h"
#include "generated_bridge/event_to_ui.h"
#include "generated_bridge/kelvoran_platform.h"
#include "generated_bridge/wire_decode.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using namespace ui::bridge;

namespace {

// Converts what the core would post; the core's object is freed at once.
WireValue convert(const core::Msg& m) {
  WireMessage* w = core::buildMessage(m);
  // A destructor covers both ways out: a normal return and the exception fromWire throws for a
  // kind it rejects. The result is built before the guard runs, so a converted value must stand on
  // its own once the message is gone.
  struct Free {
    WireMessage* w;
    ~Free() { core::destroyMessage(w); }
  } guard{w};
  return fromWire(w);
}

// Turns the outcome of fn into text, so accepted and rejected inputs can share one table. Anything
// thrown that is not a std::exception passes through and fails the test.
std::string errorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(WireValue, ConvertsEveryKindOfTheConvention) {
  struct Case {
    const char* name;
    core::Msg in;
    WireValue want;
  } cases[] = {
      {"null", core::null(), WireValue()},
      {"bool", core::boolean(true), WireValue(true)},
      {"int32", core::i32(-7), WireValue::int32(-7)},
      {"int64", core::i64(1LL << 40), WireValue::int64(1LL << 40)},
      {"double", core::f64(2.5), WireValue(2.5)},
      {"string", core::str("h\xc3\xa9"), WireValue("h\xc3\xa9")},
      {"nested array", core::arr({core::i32(1), core::arr({core::str("x")})}),
       WireValue(WireList{WireValue::int32(1), WireValue(WireList{WireValue("x")})})},
      {"uint8 typed data", core::bytes({1, 2, 3}), WireValue(TypedList(WireTypedData_Uint8, {1, 2, 3}))},
      {"int32 typed data", core::int32List({-1, 5}),
       WireValue(TypedList(WireTypedData_Int32, core::int32List({-1, 5}).bytes))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert(c.in), c.want) << c.name;
    // The kind is checked against the input's own, so a conversion that kept the number but lost
    // its width, such as int32 -7 arriving as int64, is caught.
    EXPECT_EQ(convert(c.in).kind(), c.in.kind) << c.name;
  }
  // The table compares this list as raw bytes made by the same helper; reading it back as numbers
  // checks width and sign as well.
  EXPECT_EQ(convert(core::int32List({-1, 5})).asTypedData().int32s(), (std::vector<int32_t>{-1, 5}));
  WireMessage notOne{};  // any non-zero byte is true
  notOne.type = WireKind_Bool;
  notOne.value.as_bool = 2;
  EXPECT_EQ(fromWire(&notOne), WireValue(true));
}

TEST(WireValue, RejectsKindsOutsideTheConventionAndHandsBackExternalData) {
  struct Case {
    core::Msg in;
    const char* error;
  } cases[] = {
      {core::rawKind(9), "unsupported native message kind 9"},
      {core::arr({core::externalBytes({1}), core::rawKind(11)}), "unsupported native message kind 11"},
  };
  // A valid two-byte buffer with only its element kind changed, so nothing but that kind can cause
  // the rejection.
  core::Msg badElement = core::bytes({1, 2});
  badElement.elementKind = 3;
  for (const auto& c : cases) EXPECT_EQ(errorOf([&] { convert(c.in); }), c.error);
  EXPECT_EQ(errorOf([&] { convert(badElement); }), "unsupported typed data element kind 3");
  // The external buffer of the rejected array was released, once.
  EXPECT_EQ(core::counters().externalMade, 1);
  // Both counts are absolute rather than differences, so they hold only if the counters stand at
  // zero when the test starts.
  EXPECT_EQ(core::counters().externalReleased, 1);
}

// The length has to be checked before it is multiplied by the element size. For 2^62 + 1 elements
// of four bytes the product is 2^64 + 4, and the wrapped 4 would fit the eight bytes of storage,
// so a check made after the multiplication would accept it. INT64_MAX wraps to -4 instead.
TEST(WireValue, RejectsTypedDataWhoseByteSizeWouldWrap) {
  uint8_t storage[8] = {};
  struct Case {
    int32_t kind;
    int32_t element;
    int64_t length;
  } cases[] = {
      {WireKind_TypedData, WireTypedData_Int32, (int64_t{1} << 62) + 1},  // 4 * length wraps to 4
      {WireKind_TypedData, WireTypedData_Int32, INT64_MAX},
      {WireKind_ExternalTypedData, WireTypedData_Int32, (int64_t{1} << 62) + 1},
  };
  for (const auto& c : cases) {
    WireMessage m{};
    m.type = c.kind;
    if (c.kind == WireKind_TypedData) {
      m.value.as_typed_data = {c.element, c.length, storage};
    } else {
      m.value.as_external_typed_data.type = c.element;
      m.value.as_external_typed_data.length = c.length;
      m.value.as_external_typed_data.data = storage;
    }
    EXPECT_EQ(errorOf([&] { fromWire(&m); }), fmt::format("typed data of length {} is too long", c.length))
        << c.kind << " " << c.element;
  }
}

TEST(WireValue, ExternalTypedDataIsReleasedOnceWhenTheLastCopyGoes) {
  // Other tests make external data too, so only the change in the counter is checked.
  const auto before = core::counters();
  {
    WireValue v = convert(core::externalBytes({9, 8, 7}));
    ASSERT_TRUE(v.isTypedData());
    WireValue copy = v;
    EXPECT_EQ(copy.asTypedData().bytes(), (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_TRUE(copy.asTypedData().external());
    // Two values share the buffer here and the message that brought it is already destroyed, yet
    // no release may have happened.
    EXPECT_EQ(core::counters().externalReleased, before.externalReleased);
  }
  EXPECT_EQ(core::counters().externalReleased, before.externalReleased + 1);
}

TEST(Decoders, AcceptTheirTypesAndRejectOthers) {
  struct Case {
    const char* name;
    // An accepting row checks its result inside the lambda. A failed EXPECT there is recorded
    // without throwing, so errorOf still reports no error and the two kinds of failure stay apart.
    std::function<void()> decode;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"i32 from int64", [] { EXPECT_EQ(wire2api_i32(WireValue::int64(5)), 5); }, nullptr},
      {"usize from int32", [] { EXPECT_EQ(wire2api_usize(WireValue::int32(3)), 3); }, nullptr},
      {"f64 from double", [] { EXPECT_EQ(wire2api_f64(WireValue(1.5)), 1.5); }, nullptr},
      {"f64 from an int", [] { wire2api_f64(WireValue::int32(1)); }, "expected double, got 1"},
      {"String from an int", [] { wire2api_String(WireValue::int32(1)); }, "expected String, got 1"},
      {"opt String null", [] { EXPECT_EQ(wire2api_opt_String(WireValue()), std::nullopt); }, nullptr},
      {"StringList", [] { EXPECT_EQ(wire2api_StringList(WireValue(WireList{"a", "b"})).size(), 2u); }, nullptr},
      {"StringList with an int", [] { wire2api_StringList(WireValue(WireList{"a", WireValue::int32(2)})); },
       "expected String, got 2"},
      {"opt bool", [] { EXPECT_EQ(wire2api_opt_box_autoadd_bool(WireValue(true)), true); }, nullptr},
      {"opt i32 from a string", [] { wire2api_opt_box_autoadd_i32(WireValue("1")); }, "expected int, got \"1\""},
      {"opt Int32List", [] {
         EXPECT_EQ(wire2api_opt_int_32_list(convert(core::int32List({4}))), std::vector<int32_t>{4});
       }, nullptr},
      {"opt Int32List of bytes", [] { wire2api_opt_int_32_list(convert(core::bytes({4}))); },
       "expected Int32List, got typed data of element kind 2"},
      {"bool from null", [] { wire2api_bool(WireValue()); }, "expected bool, got null"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.decode), c.error ? c.error : "<no error>") << c.name;
}

// The first element picks the variant: 0 event, 1 rgba, 2 texture, 3 cursor, and it may be an
// int32 or an int64. Elements beyond those the cursor needs are ignored, while a missing one, a
// wrong type or an unknown tag throws.
TEST(EventToUI, DecodesTheFourVariants) {
  std::vector<uint8_t> colors(32 * 32 * 4, 0x7f);
  struct Case {
    core::Msg in;
    std::optional<EventToUI> want;
    const char* error;
  } cases[] = {
      {core::arr({core::i32(0), core::str("close")}), EventToUI::event("close"), nullptr},
      {core::arr({core::i64(1), core::i32(0)}), EventToUI::rgba(0), nullptr},
      {core::arr({core::i32(2), core::i32(1), core::boolean(true)}), EventToUI::texture(1, true), nullptr},
      {core::arr({core::i32(3), core::str("c1"), core::i32(1), core::i32(2), core::i32(32), core::i32(32),
                  core::bytes(colors), core::str("ignored")}),
       EventToUI(EventToUI::Cursor{"c1", 1, 2, 32, 32, colors}), nullptr},
      {core::arr({core::i32(4), core::str("x")}), std::nullopt, "unreachable"},
      {core::arr({core::i32(2), core::i32(1)}), std::nullopt, "missing element 2 of a list of length 2"},
      {core::arr({core::i32(1), core::str("0")}), std::nullopt, "expected int, got \"0\""},
      {core::arr({core::i32(3), core::str("c"), core::i32(0), core::i32(0), core::i32(1), core::i32(1),
                  core::int32List({1})}),
       std::nullopt, "expected Uint8List, got typed data of element kind 6"},
  };
  for (const auto& c : cases) {
    if (c.want) {
      EXPECT_EQ(wire2api_event_to_ui(convert(c.in)), *c.want) << c.want->toString();
    } else {
      EXPECT_EQ(errorOf([&] { wire2api_event_to_ui(convert(c.in)); }), c.error);
    }
  }
}

TEST(EventToUI, ValuesCompareByFieldsAndPrintTheirVariant) {
  // Separate vectors with the same bytes, so x and y are equal only if contents are compared, not
  // addresses.
  std::vector<uint8_t> a{1, 2, 3, 4}, b{1, 2, 3, 4};
  const EventToUI x(EventToUI::Cursor{"id", 0, 0, 1, 1, a});
  const EventToUI y(EventToUI::Cursor{"id", 0, 0, 1, 1, b});
  EXPECT_EQ(x, y);
  // Equal values must hash alike, or an unordered container could hold the same event twice.
  EXPECT_EQ(std::hash<EventToUI>{}(x), std::hash<EventToUI>{}(y));
  EXPECT_NE(x, EventToUI(EventToUI::Cursor{"id", 0, 0, 1, 1, {1, 2, 3, 5}}));
  // Both carry 1 as their first field, so only the variant tells them apart.
  EXPECT_NE(EventToUI::rgba(1), EventToUI::texture(1, false));
  EXPECT_EQ(EventToUI::event("close").toString(), "EventToUI.event(field0: close)");
  EXPECT_EQ(EventToUI::rgba(2).toString(), "EventToUI.rgba(field0: 2)");
  EXPECT_EQ(EventToUI::texture(0, true).toString(), "EventToUI.texture(field0: 0, field1: true)");
  EXPECT_EQ(x.toString(), "EventToUI.cursor(id: id, hotx: 0, hoty: 0, width: 1, height: 1, colors: [1, 2, 3, 4])");
}

TEST(CursorShape, NeedsExactlyFiveElements) {
  const auto shape = wire2api_opt_box_autoadd_cursor_shape(
      convert(core::arr({core::i32(1), core::i32(2), core::i32(1), core::i32(1), core::bytes({1, 2, 3, 4})})));
  ASSERT_TRUE(shape);
  EXPECT_EQ(*shape, (CursorShape{1, 2, 1, 1, {1, 2, 3, 4}}));
  EXPECT_EQ(wire2api_opt_box_autoadd_cursor_shape(WireValue()), std::nullopt);
  // Four elements fail on the count itself: unlike the cursor event above, a shape must match its
  // length exactly, so the message names both lengths instead of a missing element.
  EXPECT_EQ(errorOf([] {
              wire2api_cursor_shape(convert(core::arr({core::i32(1), core::i32(2), core::i32(1), core::i32(1)})));
            }),
            "unexpected arr length: expect 5 but see 4");
}

// The second argument of transformReply says whether the reply belongs to a stream: an end reply
// sets ended there, but is an error for a single call.
TEST(ReplyTransformation, ReadsTheActionOfEveryReply) {
  bool ended = false;
  EXPECT_EQ(transformReply(convert(core::replyOk(core::str("v"))), false, ended), WireValue("v"));
  try {
    transformReply(convert(core::replyError("E_CODE", "it failed")), false, ended);
    FAIL();
  } catch (const BridgeException& e) {
    EXPECT_EQ(e.code(), "E_CODE");
    EXPECT_EQ(e.message(), "it failed");
    EXPECT_TRUE(e.details().isNull());
    EXPECT_STREQ(e.what(), "BridgeException(E_CODE, it failed, null)");
  }
  EXPECT_EQ(errorOf([&] { transformReply(convert(core::arr({core::i32(7), core::str("x")})), false, ended); }),
            "unexpected reply action 7: [7, \"x\"]");
  EXPECT_EQ(errorOf([&] { transformReply(convert(core::replyEnd()), false, ended); }),
            "unexpected end of stream for a single reply: [2]");
  transformReply(convert(core::replyEnd()), true, ended);
  EXPECT_TRUE(ended);
  // A reply that could not be converted arrives as its error text, and throws in stream mode too.
  EXPECT_EQ(errorOf([&] { transformReply(std::unexpected(std::string("bad kind")), true, ended); }),
            "malformed reply: bad kind");
}

}  // namespace
