// The terminal emulator without a session: the stream filter fed sample
// streams split at every byte position, OSC 52 writes under each
// permission, CSI 3 J, the mouse-report tables and drag reporting, pastes.
#include <string>
#include <vector>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "desktop/pages/terminal_tab_page.h"
#include "models/kelvoran_terminal.h"
#include "models/terminal_model.h"
#include "models/terminal_mouse_handler.h"
#include "models/terminal_stream_filter.h"

using ui::KelvoranTerminal;
using ui::MouseEncoding;
using ui::MouseTracking;
using ui::TerminalCell;
using ui::TerminalClipboardWritePermission;
using ui::TerminalModes;
using ui::TerminalMouseButton;
using ui::TerminalStreamFilter;

namespace {

// What a filter made of a stream: the bytes passed on, the OSC 52 bodies,
// the scrollback erasures and the modes at the end.
struct Filtered {
  std::string passed;
  std::vector<std::string> osc52;
  int erased = 0;
  int oversized = 0;
  TerminalModes modes;
  bool operator==(const Filtered&) const = default;
};

Filtered run(const std::vector<std::string_view>& chunks) {
  TerminalStreamFilter f;
  Filtered out;
  f.onPass = [&](std::string_view b) { out.passed += b; };
  f.onOsc52 = [&](std::string_view b) { out.osc52.emplace_back(b); };
  f.onEraseScrollback = [&] { ++out.erased; };
  f.onOsc52Oversized = [&] { ++out.oversized; };
  for (auto c : chunks) f.feed(c);
  out.modes = f.modes();
  return out;
}

TEST(TerminalStreamFilter, SampleStreamsComeOutTheSameWhereverTheyAreSplit) {
  struct Case {
    std::string stream;
    std::string passed;
    std::vector<std::string> osc52;
    int erased;
    TerminalModes modes;
  };
  const TerminalModes none;
  const std::vector<Case> cases = {
      {"ab\x1b]52;c;aGk=\x07" "cd", "abcd", {"c;aGk="}, 0, none},
      {"x\x1b]52;;aGk=\x1b\\y", "xy", {";aGk="}, 0, none},
      {"top\x1b[3Jbottom", "topbottom", {}, 1, none},
      {"\x1b[2J\x1b[3;1H", "\x1b[2J\x1b[3;1H", {}, 0, none},  // other erasures pass
      {"\x1b]0;title\x07\x1b]2;t\x1b\\z", "\x1b]0;title\x07\x1b]2;t\x1b\\z", {}, 0, none},
      {"\x1b[?1002;1006h", "\x1b[?1002;1006h", {}, 0, {MouseTracking::buttonEvent, MouseEncoding::sgr, false}},
      {"\x1b[?9h\x1b[?1015h\x1b[?2004h", "\x1b[?9h\x1b[?1015h\x1b[?2004h", {}, 0, {MouseTracking::click, MouseEncoding::urxvt, true}},
      {"\x1b[?1003h\x1b[?1005h\x1b[?1003l", "\x1b[?1003h\x1b[?1005h\x1b[?1003l", {}, 0, {MouseTracking::off, MouseEncoding::utf8, false}},
      {"\x1b[?1000h\x1b[?2004h\x1b" "c", "\x1b[?1000h\x1b[?2004h\x1b" "c", {}, 0, none},  // RIS resets the modes
      {"\x1b[31mr\xc3\xa9" "d\x1b[0m", "\x1b[31mr\xc3\xa9" "d\x1b[0m", {}, 0, none},
      // ESC without "\" ends an OSC 52 unfinished: it is dropped, the new sequence passes.
      {"\x1b]52;c;QUJD\x1b[1mB", "\x1b[1mB", {}, 0, none},
      {"\x1b]52;p;?\x07", "", {"p;?"}, 0, none},
  };
  for (const auto& c : cases) {
    const Filtered whole{c.passed, c.osc52, c.erased, 0, c.modes};
    const std::string_view s = c.stream;
    EXPECT_EQ(run({s}), whole) << c.stream;
    for (size_t cut = 1; cut < s.size(); ++cut)
      EXPECT_EQ(run({s.substr(0, cut), s.substr(cut)}), whole) << c.stream << " cut at " << cut;
    std::vector<std::string_view> bytes;
    for (size_t i = 0; i < s.size(); ++i) bytes.push_back(s.substr(i, 1));
    EXPECT_EQ(run(bytes), whole) << c.stream << " byte by byte";
  }
}

TEST(TerminalStreamFilter, AnOversizedOsc52IsDroppedAsItGrowsAndSwallowedToItsEnd) {
  TerminalStreamFilter f;
  Filtered out;
  f.onPass = [&](std::string_view b) { out.passed += b; };
  f.onOsc52 = [&](std::string_view b) { out.osc52.emplace_back(b); };
  f.onOsc52Oversized = [&] { ++out.oversized; };
  f.feed("a\x1b]52;c;");
  const std::string mib(1 << 20, 'A');
  for (size_t sent = 0; sent <= TerminalStreamFilter::kMaxOsc52Chars; sent += mib.size()) f.feed(mib);
  f.feed(mib);  // still inside the sequence: swallowed, not kept
  f.feed("\x07" "b");
  EXPECT_EQ(out.passed, "ab");
  EXPECT_TRUE(out.osc52.empty());
  EXPECT_EQ(out.oversized, 1);
}

TEST(TerminalClipboard, PermissionFollowsTheOptionTheWindowAndTheSession) {
  struct Row {
    const char* option;
    bool canAsk;
    bool sessionAllows;
    TerminalClipboardWritePermission expected;
  };
  using P = TerminalClipboardWritePermission;
  const Row rows[] = {
      {"Y", false, true, P::allowed},     {"Y", true, true, P::allowed},    {"Y", true, false, P::denied},
      {"", true, true, P::unconfigured},  {"", false, true, P::denied},     {"", true, false, P::denied},
      {"N", true, true, P::denied},       {"yes", true, true, P::denied},
  };
  for (const auto& r : rows)
    EXPECT_EQ(ui::terminalClipboardWritePermission(r.option, r.canAsk, r.sessionAllows), r.expected)
        << r.option << " " << r.canAsk << " " << r.sessionAllows;
  EXPECT_TRUE(ui::canHandleTerminalClipboardWriteRequest(true, ""));
  EXPECT_TRUE(ui::canHandleTerminalClipboardWriteRequest(false, "Y"));
  EXPECT_FALSE(ui::canHandleTerminalClipboardWriteRequest(false, "N"));
}

TEST(TerminalClipboard, Osc52WritesTheClipboardOnlyAsItsSelectionAndPermissionSay) {
  struct Row {
    std::string sequence;
    TerminalClipboardWritePermission permission;
    const char* log;  // nullptr: none
    const char* written;
    const char* blocked;
  };
  using P = TerminalClipboardWritePermission;
  const Row rows[] = {
      {"\x1b]52;;aGk=\x07", P::allowed, nullptr, "hi", nullptr},
      {"\x1b]52;c;aGk=\x07", P::allowed, nullptr, "hi", nullptr},
      {"\x1b]52;pc;aGk=\x07", P::allowed, "[KelvoranTerminal] Ignored unsupported OSC 52 selections", "hi", nullptr},
      {"\x1b]52;p;aGk=\x07", P::allowed, "[KelvoranTerminal] Ignored unsupported OSC 52 selection", nullptr, nullptr},
      {"\x1b]52;s0;aGk=\x07", P::allowed, "[KelvoranTerminal] Ignored unsupported OSC 52 selection", nullptr, nullptr},
      {"\x1b]52;c;?\x07", P::allowed, "[KelvoranTerminal] Rejected OSC 52 clipboard query", nullptr, nullptr},
      {"\x1b]52;c;aGk=;x\x07", P::allowed, "[KelvoranTerminal] Rejected malformed OSC 52 command", nullptr, nullptr},
      {"\x1b]52;C;aGk=\x07", P::allowed, "[KelvoranTerminal] Rejected malformed OSC 52 command", nullptr, nullptr},
      {"\x1b]52;c;@@@\x07", P::allowed, "[KelvoranTerminal] Rejected malformed OSC 52 payload", nullptr, nullptr},
      {"\x1b]52;c;/w==\x07", P::allowed, "[KelvoranTerminal] Rejected malformed OSC 52 payload", nullptr, nullptr},  // 0xFF
      {"\x1b]52;c;aGk=\x07", P::denied, "[KelvoranTerminal] Rejected unauthorized OSC 52 write", nullptr, nullptr},
      {"\x1b]52;c;aGk=\x07", P::unconfigured, "[KelvoranTerminal] Blocked OSC 52 write pending consent", nullptr, "hi"},
  };
  for (const auto& r : rows) {
    std::vector<QString> logs, written, blocked, succeeded;
    KelvoranTerminal t([&] { return r.permission; }, [&](const QString& s) { blocked.push_back(s); },
                       [&](const QString& s) { succeeded.push_back(s); });
    t.log = [&](const QString& l) { logs.push_back(l); };
    t.clipboardWriter = [&](const QString& s) {
      written.push_back(s);
      return true;
    };
    t.write(QString::fromStdString("a" + r.sequence + "b"));
    EXPECT_EQ(t.lineText(0), "ab") << r.sequence;
    EXPECT_EQ(logs, r.log ? std::vector<QString>{r.log} : std::vector<QString>{}) << r.sequence;
    EXPECT_EQ(written, r.written ? std::vector<QString>{r.written} : std::vector<QString>{}) << r.sequence;
    EXPECT_EQ(succeeded, written) << r.sequence;
    EXPECT_EQ(blocked, r.blocked ? std::vector<QString>{r.blocked} : std::vector<QString>{}) << r.sequence;
  }
}

TEST(TerminalClipboard, AFailedWriteAsksTheUserInstead) {
  std::vector<QString> logs, blocked;
  KelvoranTerminal t([] { return TerminalClipboardWritePermission::allowed; }, [&](const QString& s) { blocked.push_back(s); });
  t.log = [&](const QString& l) { logs.push_back(l); };
  t.clipboardWriter = [](const QString&) { return false; };
  t.write("\x1b]52;c;aGk=\x07");
  EXPECT_EQ(logs, std::vector<QString>{"[KelvoranTerminal] OSC 52 clipboard write requires interaction"});
  EXPECT_EQ(blocked, std::vector<QString>{"hi"});
}

TEST(KelvoranTerminal, EraseScrollbackKeepsTheScreenAndMovesLineNumbers) {
  KelvoranTerminal t;
  t.write("\x1b[3J");  // nothing to erase
  EXPECT_EQ(t.firstLineNumber(), 0);
  for (int i = 1; i <= 30; ++i) t.write(QString("line %1\r\n").arg(i));
  EXPECT_EQ(t.scrollbackLines(), 7);
  EXPECT_EQ(t.lineText(0), "line 1");
  t.write("\x1b[3J");
  EXPECT_EQ(t.scrollbackLines(), 0);
  EXPECT_EQ(t.lineCount(), 24);
  EXPECT_EQ(t.firstLineNumber(), 7);
  EXPECT_EQ(t.lineText(0), "line 8");  // the screen is untouched
  EXPECT_EQ(t.lineText(22), "line 30");
}

TEST(KelvoranTerminal, OutputSplitAnywhereRendersAsIfItCameWhole) {
  const QString stream = QString::fromUtf8("h\xc3\xa9llo \x1b[1;31mw\xe2\x82\xac" "rld\x1b[0m \xf0\x9f\x98\x80!");
  KelvoranTerminal whole;
  whole.write(stream);
  for (qsizetype cut = 1; cut < stream.size(); ++cut) {
    if (stream.at(cut).isLowSurrogate()) continue;  // the model writes whole characters
    KelvoranTerminal t;
    t.write(stream.left(cut));
    t.write(stream.mid(cut));
    EXPECT_EQ(t.lineText(0), whole.lineText(0)) << cut;
    EXPECT_EQ(t.cellAt(0, 6).attrs, whole.cellAt(0, 6).attrs) << cut;
    EXPECT_EQ(t.cellAt(0, 6).fg, whole.cellAt(0, 6).fg) << cut;
  }
  EXPECT_EQ(whole.lineText(0), QString::fromUtf8("h\xc3\xa9llo w\xe2\x82\xacrld \xf0\x9f\x98\x80!"));
  EXPECT_TRUE(whole.cellAt(0, 6).attrs & ui::TerminalCellData::kBold);
  EXPECT_EQ(whole.cellAt(0, 6).fg, 0x01000001u);  // palette red
}

TEST(KelvoranTerminal, RepliesToQueriesLeaveThroughTheOutput) {
  KelvoranTerminal t;
  QString out;
  t.onOutput = [&](const QString& s) { out += s; };
  t.write("ab\x1b[6n");  // where is the cursor?
  EXPECT_EQ(out, "\x1b[1;3R");
}

TEST(KelvoranTerminal, KeysAndPastesReachTheRemoteProgram) {
  KelvoranTerminal t;
  QString out;
  t.onOutput = [&](const QString& s) { out += s; };
  struct Key {
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
    QString expected;
  };
  const Key keys[] = {
      {Qt::Key_A, Qt::NoModifier, "a", "a"},
      {Qt::Key_A, Qt::ShiftModifier, "A", "A"},
      {Qt::Key_C, Qt::MetaModifier, "", "\x03"},  // the Control key
      {Qt::Key_Return, Qt::NoModifier, "\r", "\r"},
      {Qt::Key_Up, Qt::NoModifier, "", "\x1b[A"},
      {Qt::Key_Backspace, Qt::NoModifier, "", "\x7f"},
      {Qt::Key_B, Qt::AltModifier, "b", "\x1b" "b"},
  };
  for (const auto& k : keys) {
    out.clear();
    EXPECT_TRUE(t.typeKey(k.key, k.mods, k.text));
    EXPECT_EQ(out, k.expected) << k.key;
  }
  out.clear();
  t.paste(QString::fromUtf8("ls\x1b[201~ \xc2\x9b\xc3\xa9"));
  EXPECT_EQ(out, QString::fromUtf8("ls\x1b[201~ \xc2\x9b\xc3\xa9"));  // no bracketed paste: as it is
  t.write("\x1b[?2004h");
  out.clear();
  t.paste(QString::fromUtf8("ls\x1b[201~ \xc2\x9b\xc3\xa9"));
  EXPECT_EQ(out, QString::fromUtf8("\x1b[200~ls[201~ \xc3\xa9\x1b[201~"));  // cannot break out; text intact
}

TEST(TerminalMouse, ReportsAreEncodedAsTheirEncodingSays) {
  struct Row {
    MouseEncoding encoding;
    int code;
    TerminalCell cell;
    bool release;
    std::u16string expected;
  };
  const Row rows[] = {
      {MouseEncoding::standard, 0, {0, 0}, false, u"\x1b[M\x20\x21\x21"},
      {MouseEncoding::standard, 4, {0, 0}, false, u"\x1b[M\x24\x21\x21"},
      {MouseEncoding::standard, 36, {2, 0}, true, u"\x1b[M\x27\x23\x21"},   // release keeps the modifiers
      {MouseEncoding::standard, 0, {222, 223}, false, std::u16string(u"\x1b[M\x20\xff") + u'\0'},  // 224 is past the limit
      {MouseEncoding::utf8, 0, {300, 2014}, false, u"\x1b[M\x20\u014d\u07ff"},
      {MouseEncoding::utf8, 0, {0, 2015}, false, std::u16string(u"\x1b[M\x20\x21") + u'\0'},
      {MouseEncoding::sgr, 4, {0, 0}, false, u"\x1b[<4;1;1M"},
      {MouseEncoding::sgr, 36, {2, 0}, false, u"\x1b[<36;3;1M"},
      {MouseEncoding::sgr, 4, {2, 0}, true, u"\x1b[<4;3;1m"},
      {MouseEncoding::sgr, 0, {999, 4999}, false, u"\x1b[<0;1000;5000M"},
      {MouseEncoding::urxvt, 0, {9, 4}, false, u"\x1b[32;10;5M"},
      {MouseEncoding::urxvt, 2, {9, 4}, true, u"\x1b[35;10;5M"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(ui::encodeTerminalMouseReport(r.encoding, r.code, r.cell, r.release), QString::fromStdU16String(r.expected))
        << int(r.encoding) << " " << r.code;
  // Columns of 96 and above are characters of 128 and above: they go out
  // UTF-8 encoded, two bytes each, as the bridge carries text.
  const QString far = ui::encodeTerminalMouseReport(MouseEncoding::standard, 0, {100, 0});
  EXPECT_EQ(far.toStdString(), std::string("\x1b[M \xc2\x85!"));
}

TEST(TerminalMouse, ModifiersAndTheDefaultChainAndTheWheel) {
  EXPECT_EQ(ui::terminalModifierCode(Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier), 28);
  EXPECT_EQ(ui::terminalModifierCode(Qt::ControlModifier), 0);  // Command is not reported
  struct Row {
    TerminalModes modes;
    TerminalMouseButton button;
    bool down;
    const char* expected;  // nullptr: no report
  };
  const TerminalModes off, click{MouseTracking::click, MouseEncoding::sgr, false},
      press{MouseTracking::pressRelease, MouseEncoding::sgr, false}, drag{MouseTracking::buttonEvent, MouseEncoding::urxvt, false};
  const Row rows[] = {
      {off, TerminalMouseButton::left, true, nullptr},
      {off, TerminalMouseButton::wheelUp, true, nullptr},
      {click, TerminalMouseButton::left, true, "\x1b[<0;2;3M"},
      {click, TerminalMouseButton::left, false, nullptr},
      {click, TerminalMouseButton::wheelUp, true, nullptr},
      {press, TerminalMouseButton::right, true, "\x1b[<6;2;3M"},  // with Shift
      {press, TerminalMouseButton::right, false, "\x1b[<6;2;3m"},
      {press, TerminalMouseButton::wheelUp, true, "\x1b[<64;11;6M"},  // at the pointer's cell
      {press, TerminalMouseButton::wheelDown, true, "\x1b[<65;11;6M"},
      {press, TerminalMouseButton::wheelDown, false, nullptr},
      {drag, TerminalMouseButton::wheelUp, true, "\x1b[96;11;6M"},
  };
  for (const auto& r : rows) {
    const auto report = ui::terminalMouseReport(r.modes, r.button, r.down, {1, 2},
                                                r.button == TerminalMouseButton::right ? Qt::ShiftModifier : Qt::NoModifier,
                                                TerminalCell{10, 5});
    if (r.expected == nullptr)
      EXPECT_FALSE(report) << int(r.button) << " " << int(r.modes.tracking);
    else
      EXPECT_EQ(report.value_or("none"), QString(r.expected)) << int(r.button) << " " << int(r.modes.tracking);
  }
}

TEST(TerminalMouse, DragReporterReportsPressDragAndRelease) {
  ui::TerminalMouseDragReporter r;
  std::vector<QString> sent;
  auto send = [&](const QString& s) { sent.push_back(s); };
  const TerminalModes sgr{MouseTracking::buttonEvent, MouseEncoding::sgr, false};
  EXPECT_FALSE(r.handleDown(TerminalModes{MouseTracking::pressRelease, MouseEncoding::sgr, false}, {0, 0}, {}, send));
  EXPECT_TRUE(r.handleDown(sgr, {0, 0}, Qt::ShiftModifier, send));
  EXPECT_TRUE(r.handleMove(sgr, true, {2, 0}, Qt::NoModifier, send));
  EXPECT_TRUE(r.handleMove(sgr, true, {2, 0}, Qt::NoModifier, send));  // every move, also in the same cell
  EXPECT_TRUE(r.handleEnd(sgr, {2, 0}, Qt::ShiftModifier, send));
  EXPECT_EQ(sent, (std::vector<QString>{"\x1b[<4;1;1M", "\x1b[<32;3;1M", "\x1b[<32;3;1M", "\x1b[<4;3;1m"}));
  EXPECT_FALSE(r.active());
  EXPECT_FALSE(r.handleEnd(sgr, {2, 0}, {}, send));

  // The standard encoding of the same press.
  sent.clear();
  const TerminalModes standard{MouseTracking::anyEvent, MouseEncoding::standard, false};
  r.handleDown(standard, {0, 0}, Qt::ShiftModifier, send);
  EXPECT_EQ(sent.back(), QString::fromStdU16String(u"\x1b[M\x24\x21\x21"));
  // A move without the button: the missed release goes at once.
  r.handleMove(standard, false, {4, 1}, {}, send);
  EXPECT_EQ(sent.back(), QString::fromStdU16String(u"\x1b[M\x23\x25\x22"));
  EXPECT_FALSE(r.active());

  // Mode 1003 turned off while held: the release is no longer owed.
  sent.clear();
  r.handleDown(standard, {0, 0}, {}, send);
  EXPECT_TRUE(r.handleMove(TerminalModes{}, true, {1, 0}, {}, send));
  EXPECT_TRUE(r.handleEnd(TerminalModes{}, {1, 0}, {}, send));
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace

namespace {

TEST(TerminalClipboardNotice, OneNoticeActsOnTheNewestRequestAndDropsWritesWhileBusy) {
  using ui::TerminalTabSource;
  ui::TerminalClipboardNoticeCoordinator c;
  int changes = 0;
  c.onChanged = [&] { ++changes; };
  const TerminalTabSource a{"123", "123_1", 1}, b{"123", "123_2", 2};
  auto yes = [](const TerminalTabSource&) { return true; };
  auto no = [](const TerminalTabSource&) { return false; };

  EXPECT_FALSE(c.recordBlocked(no, "", a, "x"));   // the tab may not write
  EXPECT_FALSE(c.recordBlocked(yes, "N", a, "x"));  // declined for good
  auto first = c.recordBlocked(yes, "", a, "one");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->canConfigure);
  EXPECT_TRUE(c.showing);
  // A second write while shown: no new notice, but it acts on the newest text.
  EXPECT_FALSE(c.recordBlocked(yes, "Y", b, "two"));
  ASSERT_TRUE(c.current);
  EXPECT_EQ(c.current->text, "two");
  EXPECT_TRUE(c.current->canConfigure);  // the labels stay those it opened with
  EXPECT_FALSE(c.currentForSource(a));
  EXPECT_TRUE(c.currentForSource(b));

  auto claimed = c.claimCurrentAction();
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->text, "two");
  EXPECT_FALSE(c.claimCurrentAction());  // one action at a time
  EXPECT_FALSE(c.recordBlocked(yes, "", a, "three"));
  EXPECT_EQ(c.current->text, "two");  // dropped while busy
  c.releaseAction();
  EXPECT_FALSE(c.busy);
  EXPECT_TRUE(c.beginClose());
  c.clear();
  EXPECT_FALSE(c.showing);
  EXPECT_FALSE(c.beginClose());
  EXPECT_GT(changes, 0);

  auto copy = c.recordBlocked(yes, "Y", a, "four");  // a refused system write
  ASSERT_TRUE(copy);
  EXPECT_FALSE(copy->canConfigure);
}

}  // namespace
