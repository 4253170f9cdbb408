// The file-transfer window driven with the window system's own pointer
// events: a double click (press, release, the double-click press, release,
// as X delivers it) on a folder opens it, in either pane, at the speed of a
// person's double click.
#include <QDir>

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

}  // namespace
