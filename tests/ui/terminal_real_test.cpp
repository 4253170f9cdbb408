// The terminal typed into with real key events from the window system: on
// this host Control acts as Command and Super as the Mac's Control key, so
// Super+C interrupts the shell and Ctrl+C (copy) sends nothing.
#include "real_input_fixture.h"

namespace {

class TerminalKeys : public RealInput {
 protected:
  // The data of every terminal input that reached the core so far.
  std::vector<std::string> inputs() {
    std::vector<std::string> out;
    for (const auto& c : journal())
      if (c.name == "session_send_terminal_input") out.push_back(c.args.value("data", std::string()));
    return out;
  }
  bool sent(const std::string& data) {
    const auto all = inputs();
    return std::find(all.begin(), all.end(), data) != all.end();
  }
};

TEST_F(TerminalKeys, SuperCInterruptsTheShellAndCtrlCSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(startHost({}));
  ASSERT_TRUE(waitFor([&] { return where("remote-id").has_value() && where("connect-kinds-button").has_value(); }))
      << stderrText();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-id"));
  clickOn(*where("remote-id"));
  xdo({"type", "123456789"});
  // The kinds menu: transfer file, view camera, then the terminal.
  clickOn(*where("connect-kinds-button"));
  ASSERT_TRUE(waitFor([&] { return where("popupMenu").has_value(); })) << stderrText();
  xdo({"key", "Down", "Down", "Down", "Return"});
  ASSERT_TRUE(waitFor([&] { return where("terminalView").has_value(); })) << seen();
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("terminalView"));
  clickOn(*where("terminalView"));
  xdo({"type", "sleep 600"});
  xdo({"key", "Return"});
  ASSERT_TRUE(waitFor([&] { return sent("\r"); })) << seen();

  // Ctrl+C with nothing selected copies nothing and sends nothing.
  const size_t before = inputs().size();
  xdo({"key", "ctrl+c"});
  xdo({"key", "super+c"});
  ASSERT_TRUE(waitFor([&] { return sent("\x03"); })) << seen();
  const auto after = inputs();
  ASSERT_GT(after.size(), before);
  EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before), after.end()),
            std::vector<std::string>{"\x03"});
}

}  // namespace
