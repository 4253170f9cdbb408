// The JSON texts of pointer input, as the core reads them.
#include <gtest/gtest.h>

#include "generated_bridge/input_messages.h"

using namespace ui::bridge;

namespace {

// Compares the exact JSON text built for mouse, wheel, trackpad and touch input, and checks when a
// pinch reports a change. The comparisons are on whole strings, so key order, quoting and the
// blanks after colons all count. Mouse messages come from a factory, take the held modifiers
// through modify and become text in toJson, while wheel and trackpad give finished text at once.
// PinchScale is the one piece with memory: what an update returns depends on the calls before it,
// until end starts it afresh.
TEST(MouseMessage, VariantsKeepTheirKeysInOrderAndEveryValueIsAText) {
  const InputModifiers none;
  const InputModifiers ctrlCommand{.ctrl = true, .command = true};
  const InputModifiers all{true, true, true, true};
  struct Case {
    const char* name;
    MouseMessage message;
    InputModifiers modifiers;
    const char* text;
  } cases[] = {
      {"move, truncated", MouseMessage::pointer("", 0, 812.9, -3.7), none, R"({"buttons":"","type":"","x":"812","y":"-3"})"},
      {"down has no position", MouseMessage::pointer("down", 1, 812, 440), ctrlCommand,
       R"({"buttons":"left","type":"down","x":"0","y":"0","ctrl":"true","command":"true"})"},
      {"up of the middle button", MouseMessage::pointer("up", 4, 1, 1), none,
       R"({"buttons":"wheel","type":"up","x":"0","y":"0"})"},
      {"two buttons have no name", MouseMessage::button("down", 3), none, R"({"type":"down","buttons":""})"},
      {"forward", MouseMessage::button("up", 16), none, R"({"type":"up","buttons":"forward"})"},
      {"touch move", MouseMessage::move(10.5, 20.99), all,
       R"({"x":"10","y":"20","ctrl":"true","shift":"true","alt":"true","command":"true"})"},
      {"touch scroll", MouseMessage::touchScroll("123456789", -1), none, R"({"id":"123456789","type":"wheel","y":"-1"})"},
      {"relative move", MouseMessage::relativeMove(-4, 7), none, R"({"type":"move_relative","x":"-4","y":"7"})"},
      {"relative mode on", MouseMessage::relativeModeOn(), none,
       R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})"},
      {"relative mode off keeps held flags", MouseMessage::relativeModeOff(), InputModifiers{.shift = true},
       R"({"relative_mouse_mode":"0","shift":"true"})"},
  };
  // A modifier that is not held leaves its key out instead of writing "false"; the held ones
  // follow the message's own keys in the order ctrl, shift, alt, command.
  for (auto& c : cases) EXPECT_EQ(c.message.modify(c.modifiers).toJson(), c.text) << c.name;
  // A name belongs to a single button bit (1, 2, 4, 8, 16). No bit, an unknown bit such as 32, or
  // two bits as in 3 = 1 + 2 give the empty text.
  EXPECT_EQ(mouseButtonName(2), "right");
  EXPECT_EQ(mouseButtonName(8), "back");
  EXPECT_EQ(mouseButtonName(0), "");
  EXPECT_EQ(mouseButtonName(32), "");
}

TEST(MouseMessage, WheelMovesOnlyTheDominantAxisOneStepAgainstTheDelta) {
  struct Case {
    double dx, dy;
    const char* text;
  } cases[] = {
      {0, 0.5, R"({"type": "wheel", "x": "0", "y": "0"})"},   // integer part 0
      {0, 3, R"({"type": "wheel", "x": "0", "y": "-1"})"},
      {0, -120, R"({"type": "wheel", "x": "0", "y": "1"})"},
      {2, 2, R"({"type": "wheel", "x": "0", "y": "-1"})"},    // equal: vertical
      {-5, 1, R"({"type": "wheel", "x": "1", "y": "0"})"},
      {-0.9, 0.1, R"({"type": "wheel", "x": "0", "y": "0"})"},
  };
  // The step is 1 whatever the size of the delta: -120 gives y 1, and (-5, 1) gives x 1 with y
  // left at 0.
  for (const auto& c : cases) EXPECT_EQ(MouseMessage::wheel(c.dx, c.dy), c.text) << c.dx << "," << c.dy;

  // Unlike the wheel, the trackpad keeps sign and size, and no movement gives no message instead
  // of one with zeros.
  EXPECT_EQ(MouseMessage::trackpad(3, -2), R"({"type": "trackpad", "x": "3", "y": "-2"})");
  EXPECT_EQ(MouseMessage::trackpad(0, 0), std::nullopt);
}

TEST(PointerEventToCore, TouchMessagesNestTypeAndValue) {
  const InputModifiers alt{.alt = true};
  // Alt is held here, yet scale leaves it out; the pan update below appends it after "v".
  EXPECT_EQ(PointerEventToCore::scale(120).toText(alt), R"({"k":"touch","v":{"t":"scale","v":120}})");
  EXPECT_EQ(PointerEventToCore::panStart(812, 440).toText(), R"({"k":"touch","v":{"t":"pan_start","v":{"x":812,"y":440}}})");
  EXPECT_EQ(PointerEventToCore::panUpdate(3, -2).toText(alt),
            R"({"k":"touch","v":{"t":"pan_update","v":{"x":3,"y":-2}},"alt":"true"})");
  EXPECT_EQ(PointerEventToCore::panEnd(812, 460).toText(InputModifiers{.ctrl = true, .shift = true}),
            R"({"k":"touch","v":{"t":"pan_end","v":{"x":812,"y":460}},"ctrl":"true","shift":"true"})");
}

TEST(PinchScale, SmallChangesSendNothingAndAreNotCarriedOver) {
  PinchScale pinch;
  // The result is the change in thousandths: (1.125 - 1) * 1000 = 125.
  EXPECT_EQ(pinch.update(1.125), 125);
  EXPECT_EQ(pinch.update(1.1255), std::nullopt);  // under 0.001
  EXPECT_EQ(pinch.update(1.126), std::nullopt);   // 0.0005 since the last event, not 0.001 since the last send
  // Ending also puts the reference back to 1, so the next 0.5 gives (0.5 - 1) * 1000 = -500;
  // measured from 1.126 it would be -626.
  EXPECT_EQ(pinch.end(), 0);
  EXPECT_EQ(pinch.update(0.5), -500);  // a new pinch starts from 1
}

}  // namespace
