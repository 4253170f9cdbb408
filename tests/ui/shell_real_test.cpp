// The window shell as the window system drives it, under an Xvfb of its
// own, with the stand-in host's input probe: what each window shows and
// keeps as a person moves, presses and reopens it.
#include <algorithm>
#include <map>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include "real_input_fixture.h"

namespace {

class ShellReal : public RealInput {
 protected:
  QString preferences() const { return _home.filePath("Library/Preferences/com.quendal.Qexa-Remote-Support"); }
  static QJsonObject readJson(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
  }
  // A stored frame as x, y, width and height; none while nothing is stored.
  static std::optional<QRect> frameOf(const QJsonObject& options, const char* key) {
    const QJsonObject f = QJsonDocument::fromJson(options.value(key).toString().toUtf8()).object();
    if (f.isEmpty()) return std::nullopt;
    return QRect(f["offsetWidth"].toInt(), f["offsetHeight"].toInt(), f["width"].toInt(), f["height"].toInt());
  }
  std::optional<QRect> storedFrame(const char* key) {
    return frameOf(readJson(preferences() + "/stand_in_settings.json")["local_ui_options"].toObject(), key);
  }
  std::optional<QRect> storedPeerFrame(const char* peer, const char* key) {
    return frameOf(readJson(QString("%1/stand_in_peers/%2.json").arg(preferences(), peer))["ui_options"].toObject(), key);
  }
  void stopHost() {
    _host.write("quit\n");
    _host.closeWriteChannel();
    ASSERT_TRUE(_host.waitForFinished(30000));
  }
  // The screen's pixels in r as painted, at r's own coordinates.
  QImage shot(const QRect& r) {
    const QString file = _files.filePath("part.png");
    EXPECT_EQ(ask(QString("shot %1 %2 %3 %4 %5").arg(file).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())),
              "shot ok");
    return QImage(file);
  }
  int keysHandled() { return ask("keys").section(' ', 1).toInt(); }
};

// The tab's menu: its corner at the pointer (the bar is at the window's
// top, so it opens downwards), and after Up with the pointer still on a
// row only the row Up moved to is lit.
TEST_F(ShellReal, ATabsMenuOpensAtTheRightPressAndLightsOneRow) {
  ASSERT_NO_FATAL_FAILURE(startSession());
  const auto label = where("tabLabel");
  ASSERT_TRUE(label) << stderrText();
  const QPoint press = label->center();
  moveTo(press);
  xdo({"click", "3"});
  std::optional<QRect> menu;
  ASSERT_TRUE(waitFor([&] { return (menu = where("sessionTabMenu")).has_value(); })) << stderrText();
  EXPECT_EQ(menu->topLeft(), press) << "menu at " << menu->x() << "," << menu->y();

  QStringList rows = ask("texts sessionTabMenu").section(' ', 1).split(" | ", Qt::SkipEmptyParts);
  ASSERT_GE(rows.size(), 3) << rows.join(", ").toStdString();
  std::vector<QRect> rects;
  for (const QString& row : rows) {
    const auto r = where(row, "where-text");
    ASSERT_TRUE(r && menu->contains(*r)) << row.toStdString();
    rects.push_back(*r);
  }
  // The rows lit: their colour beside the text against the menu's own.
  auto lit = [&] {
    const QImage image = shot(*menu);
    // The menu's own colour: that of most rows.
    std::map<QRgb, int> seen;
    for (const QRect& r : rects) ++seen[image.pixel(4, r.center().y() - menu->top())];
    const QRgb plain = std::max_element(seen.begin(), seen.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    QStringList out;
    for (size_t i = 0; i < rects.size(); ++i) {
      const QRgb c = image.pixel(4, rects[i].center().y() - menu->top());
      if (std::abs(qRed(c) - qRed(plain)) + std::abs(qGreen(c) - qGreen(plain)) + std::abs(qBlue(c) - qBlue(plain)) > 12)
        out << rows[int(i)];
    }
    return out;
  };
  moveTo(rects[1].center());
  ASSERT_TRUE(waitFor([&] { return lit() == QStringList{rows[1]}; })) << "lit: " << lit().join(", ").toStdString();
  const int keys = keysHandled();
  xdo({"key", "Up"});
  ASSERT_TRUE(waitFor([&] { return keysHandled() > keys; }));
  EXPECT_EQ(lit(), QStringList{rows[0]}) << "lit: " << lit().join(", ").toStdString();
}

// Frames are stored a second after the window system last moved or
// resized a window, the main window's and a session window's (also for
// its peer), while both stay open.
TEST_F(ShellReal, FramesAreStoredAsWindowsMoveAndResize) {
  ASSERT_NO_FATAL_FAILURE(startSession(true));
  const QString main = window("remote-id"), session = window("remote-image-view");
  ASSERT_FALSE(main.isEmpty());
  ASSERT_FALSE(session.isEmpty());
  struct Case {
    QString window;
    QRect frame;
    const char* key;
  } cases[] = {{main, QRect(200, 150, 900, 640), "wm_Main"}, {session, QRect(120, 90, 1000, 650), "wm_RemoteDesktop"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    xdo({"windowmove", "--sync", c.window, QString::number(c.frame.x()), QString::number(c.frame.y())});
    xdo({"windowsize", "--sync", c.window, QString::number(c.frame.width()), QString::number(c.frame.height())});
    EXPECT_TRUE(waitFor([&] { return storedFrame(c.key) == c.frame; }))
        << (storedFrame(c.key) ? "stored another frame" : "nothing stored");
  }
  EXPECT_TRUE(waitFor([&] { return storedPeerFrame("123", "wm_RemoteDesktop") == cases[1].frame; }));
}

// The tab shows the peer's host name from the second session on, once
// the core has met the peer.
TEST_F(ShellReal, ATabNamesThePeersHost) {
  ASSERT_NO_FATAL_FAILURE(startSession(true));
  ASSERT_NO_FATAL_FAILURE(stopHost());
  ASSERT_NO_FATAL_FAILURE(startSession(true));
  EXPECT_TRUE(waitFor([&] { return where("123@stand-in-peer-123", "where-text").has_value(); }))
      << ask("texts tabStripContent").toStdString();
}

// A screen smaller than the one a session window's frame was stored on.
class ShellRealSmallScreen : public ShellReal {
 protected:
  QString screenSize() const override { return "1280x800x24"; }
};

// The stored frame overlaps the screen, so it is restored, but no wider
// than the screen and moved so that every piece of its tab bar shows.
TEST_F(ShellRealSmallScreen, ARestoredSessionWindowKeepsItsTabBarOnTheScreen) {
  ASSERT_TRUE(QDir().mkpath(preferences()));
  QFile settings(preferences() + "/stand_in_settings.json");
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  const QString frame = R"({"width":1600.0,"height":900.0,"offsetWidth":400.0,"offsetHeight":100.0,)"
                        R"("isMaximized":false,"isFullscreen":false})";
  settings.write(QJsonDocument(QJsonObject{{"local_ui_options", QJsonObject{{"wm_RemoteDesktop", frame}}}}).toJson());
  settings.close();
  ASSERT_NO_FATAL_FAILURE(startSession(true));
  const QRect onScreen(0, 0, 1280, 800);
  for (const char* piece : {"tabLabel", "addButton"}) {
    std::optional<QRect> r;
    EXPECT_TRUE(waitFor([&] { return (r = where(piece)) && onScreen.contains(*r); }))
        << piece << (r ? QString(" at %1,%2 %3x%4").arg(r->x()).arg(r->y()).arg(r->width()).arg(r->height()).toStdString()
                       : std::string(" not shown"));
  }
}

}  // namespace
