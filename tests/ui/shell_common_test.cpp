// Pure rules of the shell: translation splitting, formats, colours, the
// type-ahead buffer, switch option conversion, scale parsing and theme modes.
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "base/option_helpers.h"
#include "base/scheduler.h"
#include "base/state_model.h"
#include "common/common.h"
#include "common/theme.h"
#include "common/widgets/overlay.h"
#include "common/widgets/resizable_side_panel.h"
#include "models/pending_result.h"

using namespace ui;
using namespace ui::common;

namespace {

// Stands in for the core's translation call: it logs every key it is asked for and returns it in
// angle brackets, so an expected string shows exactly where a text was cut and which pieces were
// looked up.
struct RecordingCore {
  QStringList asked;
  // The returned function holds a pointer to this object and appends to its list, so the object
  // must outlive it.
  CoreTranslate fn() {
    return [this](const QString& k) {
      asked << k;
      return "<" + k + ">";
    };
  }
};

// Checks both the joined text and the lookups behind it. "Failed to a: b: c" needs three lookups
// in reading order, while "Hello: world" has the same separator but goes to the core whole. An
// empty key is still looked up once.
TEST(Translate, SplitsCoreErrorsAtEachSeparator) {
  struct Case {
    QString key;
    QString shown;
    QStringList asked;
  } cases[] = {
      {"Failed to connect: timeout", "<Failed to connect>: <timeout>", {"Failed to connect", "timeout"}},
      {"Failed to connect", "<Failed to connect>", {"Failed to connect"}},
      {"Failed to a: b: c", "<Failed to a>: <b>: <c>", {"Failed to a", "b", "c"}},
      {"Hello: world", "<Hello: world>", {"Hello: world"}},
      {"", "<>", {""}},
  };
  for (const auto& c : cases) {
    // A fresh recorder per row keeps the keys of earlier rows out of the comparison.
    RecordingCore core;
    EXPECT_EQ(translate(core.fn(), c.key), c.shown) << c.key.toStdString();
    EXPECT_EQ(core.asked, c.asked) << c.key.toStdString();
  }
}

// Message boxes split more texts than plain errors do. A leading offline_tip is looked up by
// itself and the words after it stay together as a second key, whereas "plain words here" is not
// cut at its spaces.
TEST(Translate, MessageBoxBodyRules) {
  struct Case {
    QString text;
    QString shown;
  } cases[] = {
      {"Failed: x: y", "<Failed>: <x>: <y>"},
      {"Failed to open: disk", "<Failed to open>: <disk>"},
      {"Failed", "<Failed>"},
      {"offline_tip please retry now", "<offline_tip> <please retry now>"},
      {"offline_tip", "<offline_tip>"},
      {"plain words here", "<plain words here>"},
  };
  for (const auto& c : cases) {
    RecordingCore core;
    EXPECT_EQ(translateText(core.fn(), c.text), c.shown) << c.text.toStdString();
  }
}

// The edge values sit on both sides of a rule: 1023 stays in bytes and 1024 moves to KB. GB is the
// last unit, so 5 * 1024^4 bytes read as 5120 GB instead of moving to a larger one.
TEST(Formats, SizesDurationsAndConnectionText) {
  struct Size {
    double bytes;
    const char* text;
  } sizes[] = {{0, "0.00 B"}, {1023, "1023.00 B"}, {1024, "1.00 KB"}, {1536, "1.50 KB"},
               {1048576, "1.00 MB"}, {1073741824, "1.00 GB"}, {5.0 * 1099511627776.0, "5120.00 GB"}};
  for (const auto& s : sizes) EXPECT_EQ(readableFileSize(s.bytes), s.text) << s.bytes;
  // 3723 s is 1 * 3600 + 2 * 60 + 3.
  EXPECT_EQ(formatDurationToTime(3723), "01:02:03");
  EXPECT_EQ(formatDurationToTime(0), "00:00:00");
  // Hours neither wrap at 24 nor stop at two digits.
  EXPECT_EQ(formatDurationToTime(100 * 3600), "100:00:00");
  RecordingCore core;
  // The arguments are encrypted, direct and stream type. A "Relay" stream type is shown as TCP,
  // UDP is shown as it is, and an empty type leaves out the brackets altogether.
  EXPECT_EQ(getConnectionText(core.fn(), true, false, "Relay"), "<Relayed and encrypted connection> (TCP)");
  EXPECT_EQ(getConnectionText(core.fn(), true, true, ""), "<Direct and encrypted connection>");
  EXPECT_EQ(getConnectionText(core.fn(), false, true, "UDP"), "<Direct and unencrypted connection> (UDP)");
  EXPECT_EQ(getConnectionText(core.fn(), false, false, ""), "<Relayed and unencrypted connection>");
  EXPECT_EQ(toCapitalized("abc"), "Abc");
  EXPECT_EQ(toCapitalized(""), "");
  // 0xA0 is the no-break space, which keeps the two words on one line.
  EXPECT_EQ(nonBreaking("a b"), QString("a") + QChar(0xA0) + "b");
  // The right and bottom edges count as inside; half a unit past the right edge does not.
  EXPECT_TRUE(isPointInRect({10, 10}, QRectF(QPointF(0, 0), QPointF(10, 10))));
  EXPECT_FALSE(isPointInRect({10.5, 10}, QRectF(QPointF(0, 0), QPointF(10, 10))));
}

// The colour comes from the text alone, so the same text gives the same colour on every run. The
// last byte string is not valid UTF-8 and must still produce a colour.
TEST(Colours, Str2ColorAndTagColours) {
  EXPECT_EQ(str2color("abc"), 0xFF017862u);
  EXPECT_EQ(str2color(""), 0xFF000000u);
  // The alpha argument becomes the top byte, 127 being 0x7F; the colour bits below it do not
  // change.
  EXPECT_EQ(str2color("abc", 127), 0x7F017862u);
  EXPECT_EQ(str2color("abc", 0x1FF), 0xFF017862u);  // alpha masked to a byte
  // Green's top bit is always clear.
  for (const char* s : {"peer1Mac OS", "zzzzzzzz", "\xff\xfe"}) EXPECT_EQ(str2color(s) & 0x8000u, 0u) << s;

  // Known tag names give fixed colours whatever their letter case. Other tags take a colour chosen
  // from their code units.
  EXPECT_EQ(str2color2("Red"), 0xFFF44336u);
  EXPECT_EQ(str2color2("YELLOW"), 0xFFFFEB3Bu);
  EXPECT_EQ(str2color2("pink"), 0xFFF48FB1u);
  // "0" is code unit 48, a multiple of 12: red, or green once red is used.
  EXPECT_EQ(str2color2("0"), 0xFFF44336u);
  // The second argument lists the colours already taken by other tags.
  EXPECT_EQ(str2color2("0", {0xFFF44336u}), 0xFF4CAF50u);
}

// The second argument of input() is the time of the key in milliseconds. Only a gap of more than
// 1500 ms since the key before starts a new word, and letters are kept in lower case.
TEST(TypeAhead, BufferAndTimeouts) {
  TimeoutStringBuffer b(0);
  EXPECT_EQ(b.input("A", 2000), ListSearchAction::search);  // first key after > 1500 ms
  EXPECT_EQ(b.buffer(), "a");
  // Repeating the one letter in the buffer asks for the next match and leaves the buffer at "a",
  // so a held letter can walk through the entries instead of searching for "aa".
  EXPECT_EQ(b.input("a", 2500), ListSearchAction::next);
  EXPECT_EQ(b.buffer(), "a");
  EXPECT_EQ(b.input("b", 3000), ListSearchAction::search);
  EXPECT_EQ(b.buffer(), "ab");
  EXPECT_EQ(b.input("c", 4501), ListSearchAction::search);  // pause of 1501 ms
  EXPECT_EQ(b.buffer(), "c");
  EXPECT_EQ(b.input("d", 6001), ListSearchAction::search);  // exactly 1500 ms keeps the buffer
  EXPECT_EQ(b.buffer(), "cd");
}

// Two RGBA pixels take 2 * 1 * 4 = 8 bytes, exactly what the buffer holds. A 2 x 2 image would
// need 16 and is refused before anything is read past the end.
TEST(Pixels, DecodeChecksTheBufferCoversTheImage) {
  std::vector<uint8_t> px{1, 2, 3, 255, 4, 5, 6, 255};
  auto img = decodeImageFromPixels(px, 2, 1, QImage::Format_RGBA8888);
  ASSERT_TRUE(img);
  // The second pixel starts at byte 4, which also pins the channel order as red, green, blue,
  // alpha.
  EXPECT_EQ(img->pixelColor(1, 0), QColor(4, 5, 6, 255));
  EXPECT_FALSE(decodeImageFromPixels(px, 2, 2, QImage::Format_RGBA8888));
  EXPECT_FALSE(decodeImageFromPixels(px, 0, 1, QImage::Format_RGBA8888));
  // Two negative sides multiply to a positive area, yet the result must still be empty.
  EXPECT_FALSE(decodeImageFromPixels(px, -1, -8, QImage::Format_RGBA8888));
}

// Covers both directions of the conversion. Reading depends on the default of the key: switches
// that start on are off just for "N", and switches that start off are on just for "Y".
TEST(Options, SwitchConversionTable) {
  struct Read {
    const char* key;
    const char* stored;
    bool on;
  } reads[] = {
      {"enable-udp-punch", "", true},         {"enable-lan-discovery", "N", false},
      {"enable-lan-discovery", "y", true},    {"allow-auto-update", "", false},
      {"allow-auto-update", "Y", true},       {"stop-service", "y", false},
      {"stop-service", "Y", true},            {"direct-server", "", false},
      {"force-always-relay", "", false},      {"some-other-key", "", true},
      {"some-other-key", "N", false},         {"access_token", "x", true},
  };
  // The lower-case rows show the asymmetry: "y" leaves enable-lan-discovery on because it is not
  // "N", but leaves stop-service off because it is not "Y".
  for (const auto& r : reads) EXPECT_EQ(option2bool(r.key, r.stored), r.on) << r.key << "=" << r.stored;

  // An ordinary client stores an empty string when the switch is at its default, as with
  // enable-lan-discovery on or stop-service off. A custom client stores "Y" or "N" outright. The
  // punch and webrtc keys, and keys without a known prefix, are written outright in both.
  struct Write {
    const char* key;
    bool on;
    const char* ordinary;
    const char* custom;
  } writes[] = {
      {"enable-udp-punch", true, "Y", "Y"},       {"enable-udp-punch", false, "N", "N"},
      {"enable-ipv6-punch", true, "Y", "Y"},      {"enable-webrtc", true, "Y", "Y"},
      {"enable-lan-discovery", true, "", "Y"},    {"enable-lan-discovery", false, "N", "N"},
      {"allow-auto-update", false, "", "N"},      {"allow-auto-update", true, "Y", "Y"},
      {"stop-service", false, "", "N"},           {"some-other-key", true, "Y", "Y"},
      {"some-other-key", false, "N", "N"},
  };
  for (const auto& w : writes) {
    EXPECT_EQ(bool2option(w.key, w.on, false), w.ordinary) << w.key << " " << w.on;
    EXPECT_EQ(bool2option(w.key, w.on, true), w.custom) << w.key << " " << w.on << " custom";
    // What is written reads back as the switch that was set.
    EXPECT_EQ(option2bool(w.key, bool2option(w.key, w.on, false)), w.on) << w.key;
  }
  // Defaults of a custom client are explicit values where an ordinary one keeps an empty string.
  EXPECT_EQ(defaultOptionTheme(false), "");
  EXPECT_EQ(defaultOptionTheme(true), "system");
  // The lone comma is a set value that still counts as an empty whitelist, as the checks below
  // confirm.
  EXPECT_EQ(defaultOptionWhitelist(true), ",");
  EXPECT_EQ(defaultOptionApproveMode(true), "password-click");
  EXPECT_FALSE(whitelistValueNotEmpty(""));
  EXPECT_FALSE(whitelistValueNotEmpty(","));
  EXPECT_TRUE(whitelistValueNotEmpty("1,2"));
}

// Runs the accessors on fake core calls, so what is stored and how often the client type is asked
// can be counted.
TEST(Options, AccessorsReadCustomClientOnceAndStoreConvertedValues) {
  int customReads = 0;
  std::vector<std::pair<QString, QString>> stored;
  // mainSetOption is left empty because nothing here stores a non-local option. The designated
  // initialisers must stay in the order in which the struct declares its members.
  OptionHelpers h({.mainGetLocalOption = [](const QString& k) { return k == "enable-x" ? QString("N") : QString(); },
                   .mainSetLocalOption = [&](QString k, QString v) -> QCoro::Task<> {
                     stored.emplace_back(k, v);
                     co_return;
                   },
                   .mainGetOptionSync = [](const QString&) { return QString(); },
                   .mainSetOption = {},
                   .mainGetBuildinOption = [](const QString& k) { return k == "disable-change-id" ? QString("Y") : QString(); },
                   .isCustomClient = [&] {
                     ++customReads;
                     return false;
                   }});
  EXPECT_FALSE(h.mainGetLocalBoolOptionSync("enable-x"));
  EXPECT_TRUE(h.mainGetLocalBoolOptionSync("enable-y"));
  // QCoro tasks start at once and the fake setter does not suspend, so both writes are finished
  // when the calls return.
  auto t1 = h.mainSetLocalBoolOption("enable-y", true);
  auto t2 = h.mainSetLocalBoolOption("allow-z", true);
  ASSERT_TRUE(t1.isReady() && t2.isReady());
  // Turning on enable-y is its default and is stored as an empty string; turning on allow-z
  // differs from its default and is stored as "Y".
  EXPECT_EQ(stored, (std::vector<std::pair<QString, QString>>{{"enable-y", ""}, {"allow-z", "Y"}}));
  // Two writes needed the client type, but the answer of the first is kept.
  EXPECT_EQ(customReads, 1);
  EXPECT_TRUE(h.buildinIsYes("disable-change-id"));
  EXPECT_FALSE(h.buildinIsYes("disable-unlock-pin"));
}

// Percentages are held between 5 and 1000, and a missing or unreadable value means 100. A number
// too large for an int counts as unreadable, so 99999999999 gives 100 and not the upper limit.
TEST(Scale, ParseAndClamp) {
  struct Case {
    std::optional<QString> stored;
    int percent;
  } cases[] = {{QString("3"), 5}, {QString("5000"), 1000}, {QString("abc"), 100}, {std::nullopt, 100},
               {QString(""), 100}, {QString("250"), 250}, {QString("-7"), 5}, {QString("99999999999"), 100}};
  for (const auto& c : cases) EXPECT_EQ(parseCustomScalePercent(c.stored), c.percent) << c.stored.value_or("none").toStdString();
  EXPECT_DOUBLE_EQ(percentToScale(250), 2.5);
  // The limit applies here again: 2000 percent becomes 1000, a factor of 10.
  EXPECT_DOUBLE_EQ(percentToScale(2000), 10.0);
}

TEST(Theme, ModesStoredValuesAndInterpolation) {
  struct Case {
    const char* stored;
    ThemeMode mode;
  } cases[] = {{"light", ThemeMode::light}, {"dark", ThemeMode::dark}, {"system", ThemeMode::system},
               {"", ThemeMode::system},     {"Dark", ThemeMode::system}, {"blue", ThemeMode::system}};
  // Names match by exact case, so "Dark" falls back to the system mode just like an unknown word.
  for (const auto& c : cases) EXPECT_EQ(themeModeFromOption(c.stored), c.mode) << c.stored;
  EXPECT_EQ(themeOptionValue(ThemeMode::system, false), "");
  // An ordinary client stores the system mode as an empty string, which must lead back to the same
  // mode.
  EXPECT_EQ(themeModeFromOption(themeOptionValue(ThemeMode::system, false)), ThemeMode::system);
  EXPECT_EQ(themeOptionValue(ThemeMode::system, true), "system");
  EXPECT_EQ(themeOptionValue(ThemeMode::dark, false), "dark");
  // The second argument says whether the platform is dark; it counts under the system mode and is
  // ignored when light is chosen.
  EXPECT_TRUE(isDarkMode(ThemeMode::system, true));
  EXPECT_FALSE(isDarkMode(ThemeMode::light, true));

  const auto l = ColorThemeExtension::light();
  const auto d = ColorThemeExtension::dark();
  // The ends must equal the two themes exactly, so that a finished transition leaves no rounding
  // error behind.
  EXPECT_EQ(l.lerp(d, 0), l);
  EXPECT_EQ(l.lerp(d, 1), d);
  EXPECT_EQ(l.lerp(d, 0.5).toastBackground, QColor(128, 128, 128, 153));
}

TEST(Scheduler, VirtualTimeRunsDueCallbacksInOrderAndCancels) {
  VirtualScheduler s;
  std::vector<int> ran;
  // The three callbacks are added latest first, so the order in which they run must come from
  // their due times.
  s.after(300, [&] { ran.push_back(3); });
  auto id = s.after(200, [&] { ran.push_back(2); });
  s.after(100, [&] {
    ran.push_back(1);
    // Due at 100 + 50 = 150, because the clock stands at the due time of the running callback.
    // Counted from the end of the advance it would be 349 and miss this step.
    s.after(50, [&] { ran.push_back(15); });  // scheduled from a callback, still in this advance
  });
  s.cancel(id);
  // Stops one millisecond short of the callback due at 300.
  s.advance(299);
  EXPECT_EQ(ran, (std::vector<int>{1, 15}));
  s.advance(1);
  EXPECT_EQ(ran, (std::vector<int>{1, 15, 3}));
  EXPECT_EQ(s.nowMs(), 300);
  // The cancelled callback is not counted as pending either.
  EXPECT_EQ(s.pending(), 0u);
}

// The Qt clock keeps its timers: one that fired or was cancelled runs the
// next callback, so a steady poll makes no timer objects. Each callback runs
// once or, cancelled, never; an id stays its own callback's, also once its
// timer runs another (cancelling a fired id cancels nothing new); a
// callback may start and cancel others; a scheduler that goes drops what
// is pending, unrun.
TEST(Scheduler, TheQtClockUsesItsTimersAgainAndRunsEachCallbackOnceOrNever) {
  // The use count tells whether a pending callback still exists: each stored copy of the closure
  // would hold one reference.
  auto dropped = std::make_shared<int>(0);
  std::vector<int> ran;
  {
    QtScheduler s;
    int polls = 0;
    std::vector<TimerId> ids;
    // Every run but the last schedules the next from inside the callback, so a single timer is
    // enough only if it is free again before its callback runs.
    std::function<void()> poll = [&] {
      ran.push_back(0);
      if (++polls < 20) ids.push_back(s.after(1, poll));
    };
    ids.push_back(s.after(1, poll));
    ASSERT_TRUE(QTest::qWaitFor([&] { return polls == 20; }, 10000));
    EXPECT_EQ(s.timersMade(), 1u);
    // Sorting brings equal ids together, so one pass over neighbours finds a duplicate among the
    // 20.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    // Zero is not handed out as an id.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), TimerId{0}), 0);

    // A fired id, cancelled while its timer waits for a new callback.
    const TimerId fired = ids.back();
    // This callback may be given the timer that the fired id used, so cancelling the old id next
    // must leave it alone; the 2 counted further down proves that it ran.
    const TimerId later = s.after(5, [&] { ran.push_back(2); });
    s.cancel(fired);
    const TimerId cancelled = s.after(1, [&] { ran.push_back(-1); });
    s.cancel(cancelled);
    // A minute is far beyond the test's waits, and the callback below cancels it long before.
    TimerId victim = s.after(60000, [&] { ran.push_back(-2); });
    s.after(1, [&] {
      ran.push_back(1);
      s.cancel(victim);
      s.after(1, [&] { ran.push_back(3); });
    });
    // 23 entries are the 20 polls plus one each of 1, 2 and 3.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.size() == 23; }, 10000));
    // Extra time in which a cancelled or repeated callback would show itself.
    QTest::qWait(20);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), 0), 20);
    for (int want : {1, 2, 3}) EXPECT_EQ(std::count(ran.begin(), ran.end(), want), 1) << want;
    EXPECT_EQ(std::count_if(ran.begin(), ran.end(), [](int v) { return v < 0; }), 0);
    // An upper bound, since how many timers are busy at one moment depends on when they fire.
    EXPECT_LE(s.timersMade(), 4u);
    (void)later;
    s.after(60000, [dropped] { ++*dropped; });
    EXPECT_EQ(dropped.use_count(), 2);
  }
  EXPECT_EQ(dropped.use_count(), 1);
  EXPECT_EQ(*dropped, 0);
}

// A task sleeping on a scheduler that goes ends there, on either clock: the
// sleeper's frame and that of the task awaiting it are freed, and nothing
// after the sleep runs.
TEST(Scheduler, ASleepOnAGoneSchedulerEndsItsTasksWithoutRunningOn) {
  // Both clocks must behave alike, so the same steps run on each.
  for (const bool virtualClock : {true, false}) {
    auto frames = std::make_shared<int>(0);
    bool ranOn = false;
    {
      std::unique_ptr<Scheduler> s;
      if (virtualClock) {
        s = std::make_unique<VirtualScheduler>();
      } else {
        s = std::make_unique<QtScheduler>();
      }
      // The unnamed shared pointer is copied into the coroutine's frame, so its use count is a
      // count of living frames. The lambda captures nothing, since its closure does not have to
      // live as long as the suspended task.
      auto sleeper = [](Scheduler& s, std::shared_ptr<int>, bool& ranOn) -> QCoro::Task<> {
        co_await sleepFor(s, 1000);
        ranOn = true;
      };
      auto awaiter = [](QCoro::Task<> inner, std::shared_ptr<int>, bool& ranOn) -> QCoro::Task<> {
        co_await std::move(inner);
        ranOn = true;
      };
      // The task is dropped at once and goes on by itself. Three references remain: the local one
      // and one in each of the two frames.
      awaiter(sleeper(*s, frames, ranOn), frames, ranOn);  // detached
      EXPECT_EQ(frames.use_count(), 3) << virtualClock;
    }
    EXPECT_EQ(frames.use_count(), 1) << virtualClock;
    EXPECT_FALSE(ranOn) << virtualClock;
  }
}

// A result its owner abandons (its queue went unrun with the window) ends
// its waiters: their frames are freed and nothing after the wait runs; one
// settled first is delivered.
TEST(PendingResult, AnAbandonedResultEndsItsWaitersAndASettledOneIsDelivered) {
  // The same two waiters are run once without and once with a value given before the abandonment.
  for (const bool settled : {false, true}) {
    SCOPED_TRACE(settled);
    auto frames = std::make_shared<int>(0);
    std::vector<int> got;
    PendingResult<int> result;
    auto waiter = [](const PendingResult<int>& of, std::shared_ptr<int>, std::vector<int>& got) -> QCoro::Task<> {
      // The copy lives in the waiter's frame and shares the state of the original, so the wait
      // does not depend on the caller's reference.
      const PendingResult<int> r = of;
      const auto value = co_await r;
      got.push_back(value.value_or(-1));
    };
    waiter(result, frames, got);  // detached
    waiter(result, frames, got);
    EXPECT_EQ(frames.use_count(), 3);
    if (settled) result.complete(7);
    // After complete(7) this must change nothing; without it, this is what destroys the two
    // suspended frames. The use count falls to 1 either way.
    result.abandon();
    EXPECT_EQ(frames.use_count(), 1);
    EXPECT_EQ(got, settled ? std::vector<int>({7, 7}) : std::vector<int>{});
    // A wait that begins afterwards ends at once: with the value 7 if there is one, otherwise by
    // freeing its own frame.
    waiter(result, frames, got);  // a late wait
    EXPECT_EQ(frames.use_count(), 1);
    EXPECT_EQ(got.size(), settled ? 3u : 0u);
  }
}

TEST(Positions, StoredFormParsingAndDebouncedStore) {
  struct Case {
    const char* text;
    std::optional<QPointF> at;
  } cases[] = {{"20.0,80.0", QPointF(20, 80)}, {"1.5,-3", QPointF(1.5, -3)}, {"", std::nullopt},
               {"1,2,3", std::nullopt},        {"x,2", std::nullopt},         {"1", std::nullopt},
               {"nan,1", std::nullopt},        {",", std::nullopt},           {"1,inf", std::nullopt},
               {"0x10,1", std::nullopt},       {" 2 , 3e1 ", QPointF(2, 30)}, {"1e400,0", std::nullopt}};
  // A position is exactly two finite decimal numbers with one comma. Spaces around a number are
  // accepted, while hexadecimal, nan, inf and a value beyond double range such as 1e400 make the
  // whole text invalid.
  for (const auto& c : cases) EXPECT_EQ(parseStoredPosition(c.text), c.at) << c.text;
  struct Number {
    const char* text;
    std::optional<double> value;
  } numbers[] = {{"0.5", 0.5},          {"-.25", -0.25},       {"7.", 7.0},          {"+1E-2", 0.01},
                 {"nan", std::nullopt}, {"inf", std::nullopt}, {"1e", std::nullopt}, {".", std::nullopt},
                 {"1,5", std::nullopt}, {"", std::nullopt},    {"1 2", std::nullopt}, {"--1", std::nullopt}};
  // Digits may be missing on one side of the point but not on both, and an exponent mark needs
  // digits after it.
  for (const auto& n : numbers) EXPECT_EQ(parseDecimal(n.text), n.value) << n.text;
  // Whole numbers keep one decimal.
  EXPECT_EQ(storedPositionText({20, 80}), "20.0,80.0");
  EXPECT_EQ(storedPositionText({0.1, -2.5}), "0.1,-2.5");

  VirtualScheduler s;
  std::map<QString, QString> stored{{"draggablePositionChat", "10.0,20.0"}, {"draggablePositionMobile", "bad"}};
  std::vector<std::pair<QString, QString>> writes;
  LocalUiOptions o{[&](const QString& k) { return stored.count(k) ? stored[k] : QString(); },
                   [&](const QString& k, const QString& v) { writes.emplace_back(k, v); }};
  DraggablePositions positions(s);
  // Both the unreadable text "bad" and the missing keyboard entry leave their positions invalid
  // instead of at 0,0.
  positions.load(o);
  EXPECT_EQ(positions.chat.position(), QPointF(10, 20));
  EXPECT_TRUE(positions.mobileActions.isInvalid());
  EXPECT_TRUE(positions.iosKeyboard.isInvalid());
  positions.chat.update({30, 40});
  s.advance(300);
  // The second move restarts the 500 ms wait, so the write is due at 300 + 500 = 800 and not at
  // 500. Only the later position is written.
  positions.chat.update({35, 45});
  s.advance(499);
  EXPECT_TRUE(writes.empty());
  s.advance(1);
  EXPECT_EQ(writes, (std::vector<std::pair<QString, QString>>{{"draggablePositionChat", "35.0,45.0"}}));
}

// The largest x is 800 - 200 * scale and the largest y is 600 - 28 - 45 * scale, where 28 is the
// height of the tab bar. A limit below zero becomes zero.
TEST(Positions, AdjustKeepsItemsInsideTheWindow) {
  struct Case {
    QPointF at;
    double scale;
    QPointF expect;
    bool stores;
  } cases[] = {
      {{10, 10}, 1, {10, 10}, false},
      {{900, 10}, 1, {600, 10}, true},    // 800 - 200
      {{10, 900}, 1, {10, 527}, true},    // 600 - 28 - 45
      {{10, 900}, 2, {10, 482}, true},    // 600 - 28 - 90
      {{-5, -5}, 1, {0, 0}, true},
      {{900, 900}, 10, {0, 122}, true},   // wider than the window: pinned at 0
  };
  for (const auto& c : cases) {
    VirtualScheduler s;
    int writes = 0;
    DraggableKeyPosition p("k", s);
    // The start position goes through its stored text, and writes are counted to show that an item
    // already inside is not stored again.
    p.load({[&](const QString&) { return storedPositionText(c.at); }, [&](const QString&, const QString&) { ++writes; }});
    p.tryAdjust({800, 600}, 200, 45, c.scale);
    s.advance(500);
    EXPECT_EQ(p.position(), c.expect) << c.at.x() << "," << c.at.y() << " x" << c.scale;
    EXPECT_EQ(writes, c.stores ? 1 : 0);
  }
  // A drag is limited by the window alone, without the tab bar reserve: 790 + 20 is cut to 800 -
  // 100, and 10 - 30 to 0.
  EXPECT_EQ(dragStep({790, 10}, {20, -30}, {800, 600}, 100, 50), QPointF(700, 0));
  EXPECT_EQ(dragStep({10, 10}, {-20, 600}, {800, 600}, 100, 50), QPointF(0, 550));
}

TEST(StateGlobal, FullscreenMaximisedAndTheTabBar) {
  std::vector<std::pair<int64_t, bool>> hostRequests;
  StateGlobal st({.setHostFullscreen = [&](int64_t id, bool v) { hostRequests.emplace_back(id, v); },
                  .mainGetInputSource = {}, .mainSetInputSource = {}, .log = {}});
  // The id is passed to the host with each full-screen request, so it must be set first.
  st.windowId = 3;
  EXPECT_EQ(st.tabBarHeight(), 28);
  st.setFullscreen(true);
  // Setting the state it already has makes no second request to the host.
  st.setFullscreen(true);
  EXPECT_EQ(hostRequests, (std::vector<std::pair<int64_t, bool>>{{3, true}}));
  EXPECT_EQ(st.tabBarHeight(), 0);
  EXPECT_FALSE(st.showTabBar.get());
  EXPECT_EQ(st.windowBorderWidth.get(), 0.0);
  EXPECT_EQ(st.resizeEdgeSize.get(), 0.0);
  st.setMaximized(true);  // ignored in full screen
  EXPECT_FALSE(st.isMaximized.get());
  st.setFullscreen(false, false);  // recorded without asking the host
  EXPECT_EQ(hostRequests.size(), 1u);
  EXPECT_EQ(st.resizeEdgeSize.get(), 5.0);
  st.setMaximized(true);
  EXPECT_TRUE(st.isMaximized.get());
  // A maximised window loses its resize edge but keeps its border; full screen took both away.
  EXPECT_EQ(st.resizeEdgeSize.get(), 0.0);
  EXPECT_EQ(st.windowBorderWidth.get(), kWindowBorderWidth);

  // Values are held by peer and group index: group 0 stays unset when group 1 is set, and a reset
  // by peer clears its groups.
  st.setLastResolutionGroupValue("p", 1, QString("1920x1080"));
  EXPECT_EQ(st.getLastResolutionGroupValue("p", 1), QString("1920x1080"));
  EXPECT_EQ(st.getLastResolutionGroupValue("p", 0), std::nullopt);
  st.resetLastResolutionGroupValues("p");
  EXPECT_EQ(st.getLastResolutionGroupValue("p", 1), std::nullopt);

  EXPECT_EQ(windowTypeFromIndex(5), WindowType::Terminal);
  EXPECT_EQ(windowTypeFromIndex(6), WindowType::Unknown);
  EXPECT_EQ(windowTypeFromIndex(-1), WindowType::Unknown);
  EXPECT_EQ(windowTypeText(WindowType::RemoteDesktop), "WindowType.RemoteDesktop");

  // Each queue() hands out a new number. Only the latest is accepted, and only once, so an
  // outdated or repeated recovery does nothing.
  MacOSFullScreenFocusRecovery r;
  EXPECT_EQ(r.queue(), 1);
  EXPECT_EQ(r.queue(), 2);
  EXPECT_FALSE(r.consume(1));
  EXPECT_TRUE(r.consume(2));
  EXPECT_FALSE(r.consume(2));
}

TEST(SidePanel, WidthRules) {
  struct Start {
    const char* stored;
    double width;
  } starts[] = {{"", 200}, {"120", 150}, {"280", 280}, {"900", 300}, {"abc", 200}, {"inf", 200}};
  // A readable width is held between 150 and 300; text that is no finite number gives the default
  // of 200.
  for (const auto& s : starts) EXPECT_DOUBLE_EQ(sidePanelStartWidth(s.stored, 200), s.width) << s.stored;
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(sidePanelMaxWidth(inf), inf);
  EXPECT_DOUBLE_EQ(sidePanelMaxWidth(1000), 756);  // 988 - 232
  EXPECT_DOUBLE_EQ(sidePanelMaxWidth(300), 150);   // min(150, 168)
  // On a narrow row the limit may fall below the usual minimum of 150, and it ends at zero instead
  // of going negative.
  EXPECT_DOUBLE_EQ(sidePanelMaxWidth(200), 68);    // 188 - 120
  EXPECT_DOUBLE_EQ(sidePanelMaxWidth(50), 0);
  EXPECT_DOUBLE_EQ(sidePanelDrag(280, inf, 50), 300);
  // The width is first cut to the limit of 200 and then moved by -20. Adding first would give 260
  // and leave it at 200, so the handle would seem stuck.
  EXPECT_DOUBLE_EQ(sidePanelDrag(280, 200, -20), 180);
  EXPECT_DOUBLE_EQ(sidePanelDrag(160, inf, -40), 150);
  EXPECT_EQ(sidePanelStoredWidth(212.6), "213");
  EXPECT_EQ(clampTrackpadSpeed(4), 10);
  EXPECT_EQ(clampTrackpadSpeed(999.6), 1000);
  EXPECT_EQ(clampTrackpadSpeed(1e9), 1000);
}

// The permission answer decides first: "true" forbids blocking and "false" allows it. If it is
// empty, the view mode allows and the full mode forbids; in other modes blocking is allowed unless
// the option is "Y".
TEST(Options, RemoteModificationGuard) {
  struct Case {
    QString byPermissions, accessMode, allow;
    bool can;
  } cases[] = {{"true", "view", "", false}, {"false", "full", "Y", true}, {"", "view", "Y", true},
               {"", "full", "", false},     {"", "", "Y", false},          {"", "custom", "", true}};
  for (const auto& c : cases) {
    BlockCalls calls{.mainGetCommon = [&](QString) -> QCoro::Task<QString> { co_return c.byPermissions; },
                     .mainGetOption = [&](QString k) -> QCoro::Task<QString> {
                       co_return k == "access-mode" ? c.accessMode : c.allow;
                     },
                     .mainCheckMouseTime = {}, .mainGetMouseTime = {}};
    // Starts at the wrong answer, so a result that was not written fails the check.
    bool can = !c.can;
    // The closure is gone after this statement, so the coroutine must finish without suspending;
    // the fakes do not suspend and the next line checks it.
    auto t = [&]() -> QCoro::Task<> { can = co_await canBeBlocked(calls); }();
    ASSERT_TRUE(t.isReady());
    EXPECT_EQ(can, c.can) << c.byPermissions.toStdString() << "/" << c.accessMode.toStdString();
  }

  // Full access: the block clears without asking for the mouse time.
  VirtualScheduler s;
  // Moves the clock well away from zero, so a last mouse time of 0 is long past and the times
  // computed below stay positive.
  s.advance(1000000);
  int mouseAsks = 0;
  double lastMouse = 0;
  BlockCalls calls{.mainGetCommon = [](QString) -> QCoro::Task<QString> { co_return QString(); },
                   .mainGetOption = [](QString k) -> QCoro::Task<QString> {
                     co_return k == "access-mode" ? QString("full") : QString();
                   },
                   .mainCheckMouseTime = [&]() -> QCoro::Task<> {
                     ++mouseAsks;
                     co_return;
                   },
                   .mainGetMouseTime = [&]() -> QCoro::Task<double> { co_return lastMouse; }};
  auto block = std::make_shared<ui::Observable<bool>>(true);
  auto check = [&]() -> QCoro::Task<bool> { co_return co_await canBeBlocked(calls); };
  auto t1 = shouldBeBlocked(s, calls, block, check);
  ASSERT_TRUE(t1.isReady());
  EXPECT_FALSE(block->get());
  EXPECT_EQ(mouseAsks, 0);

  // Without a check: remote mouse input within 120 ms before the check blocks.
  struct Mouse {
    double ago;
    bool blocked;
  } mice[] = {{119, true}, {120, false}, {-50, true}, {5000, false}};
  for (const auto& m : mice) {
    // Taken from the current clock in every round, because each round moves it on by 120 ms. The
    // age is measured from the start of the call and not from the end of the wait: 119 blocks, 120
    // does not, and input during the wait (-50) does.
    lastMouse = static_cast<double>(s.nowMs()) - m.ago;
    // Begins with the opposite of the expected answer, so the listener must hear exactly one
    // change.
    auto flag = std::make_shared<ui::Observable<bool>>(!m.blocked);
    std::vector<bool> seen;
    flag->listen([&](const bool& v) { seen.push_back(v); });
    auto t = shouldBeBlocked(s, calls, flag);
    EXPECT_FALSE(t.isReady());
    s.advance(120);
    ASSERT_TRUE(t.isReady());
    EXPECT_EQ(flag->get(), m.blocked) << m.ago;
    EXPECT_EQ(seen, std::vector<bool>{m.blocked}) << m.ago;  // its listeners learn the answer
  }

  // The caller lets go of the flag during the 120 ms: the answer lands in
  // the flag the guard still holds, never in freed memory.
  {
    lastMouse = static_cast<double>(s.nowMs());
    std::weak_ptr<ui::Observable<bool>> watch;
    // The local flag goes out of scope when this lambda returns, and the weak pointer keeps
    // nothing alive. What remains is the reference in the frame of the task, which lasts while t
    // does.
    QCoro::Task<> t = [&]() {
      auto flag = std::make_shared<ui::Observable<bool>>(false);
      watch = flag;
      return shouldBeBlocked(s, calls, flag);
    }();
    s.advance(120);
    ASSERT_TRUE(t.isReady());
    auto flag = watch.lock();  // held by the guard alone
    ASSERT_TRUE(flag);
    EXPECT_TRUE(flag->get());
  }
}

// The entry made of the given name and "Printer" is left out and the order of the others is kept.
// Empty input gives an empty list without a log line; a list of numbers and broken JSON each log
// one.
TEST(Options, PrinterNames) {
  QStringList logged;
  auto log = [&](const QString& l) { logged << l; };
  EXPECT_EQ(printerNames(R"(["HP", "Qexa Printer", "Canon"])", "Qexa", log), (std::vector<QString>{"HP", "Canon"}));
  EXPECT_TRUE(printerNames("", "Qexa", log).empty());
  EXPECT_TRUE(logged.isEmpty());
  EXPECT_TRUE(printerNames("[1, 2]", "Qexa", log).empty());
  EXPECT_TRUE(printerNames("{", "Qexa", log).empty());
  ASSERT_EQ(logged.size(), 2);
  EXPECT_TRUE(logged[0].startsWith("failed to parse printer names, err: "));
}

}  // namespace
