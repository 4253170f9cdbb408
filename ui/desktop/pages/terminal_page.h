// TerminalPage: one tab of a terminal window. It takes the peer's shared
// session from TerminalConnectionManager, makes the tab's TerminalModel and
// shows its terminal in a TerminalView. The first tab of a peer waits for
// the session ("Connecting...", whose cancel closes the window); further
// tabs open their terminal at once. When the tab goes, its remote terminal
// is closed unless the session keeps terminals ("terminal-persistent") and
// this is the peer's last tab or the whole window is closing.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include "common/widgets/session_dialogs.h"

namespace ui {

class FFI;
class SessionTabWindow;
class TerminalModel;
class TerminalView;
class WindowShell;

// A tab key "peer_terminal": split at its last "_"; nothing (and a log
// line) when the peer part is empty or the terminal part is no number.
std::optional<std::pair<QString, int64_t>> parseTerminalTabKey(const QString& key,
                                                               const std::function<void(const QString&)>& log = {});

class TerminalPage : public QWidget, public common::SessionPage {
  Q_OBJECT
 public:
  TerminalPage(WindowShell& shell, const QVariantMap& params, QWidget* parent);
  ~TerminalPage() override;

  // The peer's shared session (the end-of-connection note asks through it).
  std::shared_ptr<FFI> ffi() const override { return _ffi; }

  const QString& peerId() const { return _peerId; }
  int64_t terminalId() const { return _terminalId; }
  const QString& tabKey() const { return _tabKey; }
  std::shared_ptr<TerminalModel> model() const { return _model; }
  TerminalView* view() const { return _view; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void afterFirstFrame();
  bool handleShortcut(int key, Qt::KeyboardModifiers modifiers);
  SessionTabWindow* tabWindow() const;

  WindowShell& _shell;
  QString _peerId;
  int64_t _terminalId;
  QString _tabKey;
  std::shared_ptr<FFI> _ffi;
  std::shared_ptr<TerminalModel> _model;
  TerminalView* _view = nullptr;
  QPointer<SessionTabWindow> _window;
  QString _loadingTag;
};

}  // namespace ui
