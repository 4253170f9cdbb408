// The terminal typed into with real key events from the window system: on
// this host Control acts as Command and Super as the Mac's Control key, so
// Super+C interrupts the shell and Ctrl+C (copy) sends nothing.
#include <QImage>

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
  // A terminal tab of peer 123, opened from the main window's kinds menu,
  // with the keys in it.
  void openTerminal() {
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
  }
  // The screen as the window system shows it.
  QImage shot() {
    const QString file = _files.filePath("shot.png");
    EXPECT_EQ(ask("shot " + file), "shot ok");
    return QImage(file);
  }
  // The pixels of an area of the screen that differ from the terminal's
  // background (the colour of the area's top-left corner unless given),
  // outside a part left out.
  static int inked(const QImage& screen, const QRect& area, const QRect& leftOut = {}, QColor back = {}) {
    if (!back.isValid()) back = screen.pixelColor(area.topLeft());
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) {
        if (leftOut.contains(x, y)) continue;
        const QColor c = screen.pixelColor(x, y);
        n += std::abs(c.red() - back.red()) + std::abs(c.green() - back.green()) + std::abs(c.blue() - back.blue()) > 60;
      }
    return n;
  }
};

TEST_F(TerminalKeys, SuperCInterruptsTheShellAndCtrlCSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(openTerminal());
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

// The tab's menu (a right click on the tab) shows over the terminal, whose
// text stays on the screen around it the while: as the menu first shows,
// when every widget paints again, when the window loses the keys to another
// and when another window covers it and goes (the window system asks for
// what it uncovers); and after Escape.
TEST_F(TerminalKeys, TheTerminalsTextStaysWhileTheTabsMenuShows) {
  ASSERT_NO_FATAL_FAILURE(openTerminal());
  ASSERT_TRUE(_files.isValid());
  xdo({"type", "for i in $(seq 1 12); do echo line-$i-of-some-text-to-see; done"});
  xdo({"key", "Return"});
  const QRect view = *where("terminalView");
  ASSERT_TRUE(waitFor([&] { return inked(shot(), view) > 3000; }));
  QThread::msleep(300);  // the last lines painted
  const QImage plain = shot();
  moveTo(where("selectedTab")->center());
  xdo({"click", "3"});
  std::optional<QRect> menu;
  ASSERT_TRUE(waitFor([&] { return (menu = where("terminalTabMenu")).has_value(); })) << stderrText();
  // The menu's own pixels are left out, with a margin for its shadow.
  const QRect covered = menu->adjusted(-12, -12, 12, 12);
  const QColor background = plain.pixelColor(view.topLeft());
  const int text = inked(plain, view, covered);
  ASSERT_GT(text, 3000);
  // What shows beside the menu: the text as it was (the caret may go).
  const auto beside = [&] { return inked(shot(), view, covered, background); };
  const auto asBefore = [&](int shown) { return shown > text * 9 / 10 && shown < text * 11 / 10; };
  const auto textStays = [&](const char* when) {
    for (int i = 0; i < 10; ++i) {
      QThread::msleep(50);
      const int shown = beside();
      ASSERT_TRUE(asBefore(shown)) << when << ": of " << text << " pixels of text beside the menu, " << shown << " show";
    }
  };
  ASSERT_NO_FATAL_FAILURE(textStays("as the menu shows"));
  ASSERT_EQ(ask("repaint"), "repainted");
  ASSERT_NO_FATAL_FAILURE(textStays("painted again"));
  // The keys to the main window, which then lies over the terminal's window
  // until that is raised again; the keys come back for Escape.
  const QString terminalWindow = window("terminalView"), mainWindow = window("remote-id");
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-id"));
  ASSERT_NO_FATAL_FAILURE(textStays("its window without the keys"));
  xdo({"windowraise", mainWindow});
  ASSERT_TRUE(waitFor([&] { return beside() > text * 2; })) << "the main window over the text";
  xdo({"windowraise", terminalWindow});
  // The uncovered part shows what the window had once it has been told.
  ASSERT_TRUE(waitFor([&] { return asBefore(beside()); }));
  ASSERT_NO_FATAL_FAILURE(textStays("uncovered"));
  ASSERT_TRUE(where("terminalTabMenu").has_value());
  ASSERT_NO_FATAL_FAILURE(focusWindowOf("terminalView"));
  xdo({"key", "Escape"});
  ASSERT_TRUE(waitFor([&] { return !where("terminalTabMenu").has_value(); }));
  EXPECT_TRUE(waitFor([&] { return inked(shot(), view) > inked(plain, view) * 9 / 10; }));
}

}  // namespace
