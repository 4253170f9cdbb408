// The file-transfer window driven with the window system's own pointer
// events: a double click (press, release, the double-click press, release,
// as X delivers it) on a folder opens it, in either pane, at the speed of a
// person's double click.
#include <map>
#include <set>

#include <QDir>
#include <QFileInfo>

#include "real_input_fixture.h"

namespace {

class FileWindowRealInput : public RealInput {
 protected:
  // A file-transfer window for peer 123: this test's home on the local side,
  // a folder of its own on the peer's.
  void startFileWindow() {
    ASSERT_TRUE(_remote.isValid());
    ASSERT_TRUE(QDir(_home.path()).mkpath("a-local-folder/inside"));
    ASSERT_TRUE(QDir(_remote.path()).mkpath("a-remote-folder/inside"));
    ASSERT_NO_FATAL_FAILURE(
        startHost({"--deep-link", "qexa://file-transfer/123", "--remote-root", _remote.path()}, true));
    // Both folders listed: the breadcrumbs end in their names.
    const auto shows = [&](const char* pane, const QTemporaryDir& dir) {
      return ask(QString("texts ") + pane).mid(6).split(" | ").contains(QDir(dir.path()).dirName());
    };
    ASSERT_TRUE(waitFor([&] { return shows("local-pane", _home) && shows("remote-pane", _remote); })) << stderrText();
    ASSERT_NO_FATAL_FAILURE(focusWindowOf("local-file-list"));
  }
  // Whether a listing call of the side reached the core for path.
  bool listed(const std::string& call, const QString& path) {
    for (const auto& c : journal())
      if (c.name == call && QDir::cleanPath(QString::fromStdString(c.args.value("path", ""))) == path) return true;
    return false;
  }

  // One key, then the wait until the focus moved (or a while).
  void keyMovingFocus(const QString& key) {
    const QString before = focus();
    xdo({"key", key});
    waitFor([&] { return focus() != before; });
  }
  // Where the focus is: "pane|widget address|object name|button text".
  QString focus() {
    QString pane = "none|-";
    for (const char* p : {"local-pane", "remote-pane"})
      if (const QString in = ask(QString("focus-in ") + p); in.startsWith("focus-in yes ")) pane = p + ("|" + in.mid(13));
    return pane + "|" + ask("focus").mid(6).section(' ', 1) + "|" + ask("focus-text").mid(11);
  }
  static QString part(const QString& focus, int i) { return focus.section('|', i, i); }

  QTemporaryDir _remote;
};

TEST_F(FileWindowRealInput, ADoubleClickOnAFolderOpensItInEitherPane) {
  ASSERT_NO_FATAL_FAILURE(startFileWindow());
  const struct {
    const char* list;
    QString folder;
    const char* call;
  } panes[] = {
      {"local-file-list", _home.filePath("a-local-folder"), "session_read_local_dir_sync"},
      {"remote-file-list", _remote.filePath("a-remote-folder"), "session_read_remote_dir"},
  };
  for (const auto& pane : panes) {
    SCOPED_TRACE(pane.list);
    // The folder is the first row: the rows start below the list's header.
    const QRect list = *where(pane.list);
    moveTo({list.x() + 60, list.y() + 25 + 15});
    xdo({"click", "--repeat", "2", "--delay", "120", "1"});
    EXPECT_TRUE(waitFor([&] { return listed(pane.call, pane.folder); })) << seen();
  }
}

// The breadcrumb bar of each pane is one Tab stop, however deep the folder
// (this test's folders lie a few levels down): Tab walks the window and
// meets one crumb per pane; Left, Right, Home and End move along the bar,
// Tab leaves it from there and Shift+Tab comes back to the crumb moved to,
// whose Space opens its folder.
TEST_F(FileWindowRealInput, EachBreadcrumbBarIsOneTabStopWithArrowsInside) {
  ASSERT_NO_FATAL_FAILURE(startFileWindow());
  ASSERT_GE(ask("texts local-pane").count("›"), 2) << "the folder lies too high up to show the bar's walk";
  // Twice round the window's stops at most: each crumb reached, per pane.
  std::map<QString, std::set<QString>> crumbs;
  std::set<QString> stops;
  QString first;
  for (int i = 0; i < 120; ++i) {
    ASSERT_NO_FATAL_FAILURE(keyMovingFocus("Tab"));
    const QString now = focus();
    if (now == first) break;  // round once
    if (first.isEmpty() && part(now, 2) == "crumb") first = now;
    stops.insert(now);
    if (part(now, 2) == "crumb") crumbs[part(now, 0)].insert(now);
  }
  ASSERT_FALSE(first.isEmpty()) << "Tab never reached a crumb";
  for (const char* pane : {"local-pane", "remote-pane"})
    EXPECT_EQ(crumbs[pane].size(), 1u) << pane << " has these Tab stops in its bar: " << [&] {
      std::string out;
      for (const auto& c : crumbs[pane]) out += "\n  " + c.toStdString();
      return out;
    }();
  // On the local pane's crumb (the folder shown, the bar's last): Left goes
  // to its parent, Home to the first, End back to the last.
  const auto onLocalCrumb = [&] { return focus().startsWith("local-pane|") && part(focus(), 2) == "crumb"; };
  for (int i = 0; i < 60 && !onLocalCrumb(); ++i) ASSERT_NO_FATAL_FAILURE(keyMovingFocus("Tab"));
  ASSERT_TRUE(onLocalCrumb()) << focus().toStdString();
  const QString lastCrumb = focus();
  EXPECT_TRUE(lastCrumb.endsWith("|" + QDir(_home.path()).dirName())) << lastCrumb.toStdString();
  ASSERT_NO_FATAL_FAILURE(keyMovingFocus("Left"));
  const QString parent = focus();
  EXPECT_TRUE(parent.startsWith("local-pane|") && part(parent, 2) == "crumb") << parent.toStdString();
  EXPECT_TRUE(parent.endsWith("|" + QFileInfo(_home.path()).dir().dirName())) << parent.toStdString();
  ASSERT_NO_FATAL_FAILURE(keyMovingFocus("Home"));
  EXPECT_NE(focus(), parent);
  EXPECT_EQ(part(focus(), 2), "crumb") << focus().toStdString();
  ASSERT_NO_FATAL_FAILURE(keyMovingFocus("End"));
  EXPECT_EQ(focus(), lastCrumb);
  ASSERT_NO_FATAL_FAILURE(keyMovingFocus("Left"));
  ASSERT_EQ(focus(), parent);
  // Tab leaves the bar, Shift+Tab comes back where the arrows left it.
  ASSERT_NO_FATAL_FAILURE(keyMovingFocus("Tab"));
  EXPECT_FALSE(onLocalCrumb()) << focus().toStdString();
  ASSERT_NO_FATAL_FAILURE(keyMovingFocus("shift+Tab"));
  EXPECT_EQ(focus(), parent);
  journal();
  xdo({"key", "space"});
  EXPECT_TRUE(waitFor([&] { return listed("session_read_local_dir_sync", QFileInfo(_home.path()).absolutePath()); }))
      << seen();
}

}  // namespace
