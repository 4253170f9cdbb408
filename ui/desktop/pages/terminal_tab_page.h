// The terminal window's clipboard-write notice: when a remote program's
// clipboard write needs the user's word (the option is still unset, or the
// system clipboard refused the text), one notice for the whole window asks,
// acting on the newest request. TerminalClipboardNoticeCoordinator holds
// its state; TerminalClipboardNotice is the banner at the top of the window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace ui {

class Engine;
class SessionTabWindow;

// The tab a request came from.
struct TerminalTabSource {
  QString peerId;
  QString tabKey;
  int64_t terminalId = 0;
  bool operator==(const TerminalTabSource&) const = default;
};

struct TerminalClipboardNoticeRequest {
  TerminalTabSource source;
  QString text;
  bool canConfigure = false;  // the option was unset: Enable and Decline decide for good
};

class TerminalClipboardNoticeCoordinator {
 public:
  std::optional<TerminalClipboardNoticeRequest> current;
  bool showing = false;
  bool busy = false;
  std::function<void()> onChanged;

  // A request to show, or nothing: when the window may not write for the
  // source, the option is neither "Y" nor unset, or a busy notice drops it.
  // A notice on screen takes the new request.
  std::optional<TerminalClipboardNoticeRequest> recordBlocked(const std::function<bool(const TerminalTabSource&)>& canWrite,
                                                              const QString& option, const TerminalTabSource& source,
                                                              const QString& text);
  std::optional<TerminalClipboardNoticeRequest> currentForSource(const TerminalTabSource& source) const;
  bool beginClose();
  std::optional<TerminalClipboardNoticeRequest> claimCurrentAction();
  void releaseAction();
  void clear();

 private:
  void notify() {
    if (onChanged) onChanged();
  }
};

// The banner: the tip and the two buttons, their labels from the request
// it was opened with, enabled while the coordinator can take an action.
// It does not take the keys from the shell as it shows: Ctrl+F6 (or the
// Mac's Control+F6, "the focus to the floating window") brings them to its
// buttons, Tab and Shift+Tab go between them, Enter or Space presses one,
// Escape gives the keys back to where they were.
class TerminalClipboardNotice : public QWidget {
  Q_OBJECT
 public:
  TerminalClipboardNotice(Engine& engine, TerminalClipboardNoticeCoordinator& coordinator, bool canConfigure,
                          QWidget* parent);
  ~TerminalClipboardNotice() override;
  std::function<void()> onPositive;
  std::function<void()> onNegative;
  QPushButton* positiveButton() const { return _positive; }
  QPushButton* negativeButton() const { return _negative; }
  void refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TerminalClipboardNoticeCoordinator& _coordinator;
  QPointer<QWidget> _keysFrom;  // where the keys go back on Escape
  QPushButton* _positive;
  QPushButton* _negative;
};

// The window's side of the notice: one per terminal window, kept in the
// window's registry. Pages hand it their blocked and succeeded writes.
class TerminalClipboardNoticeHost {
 public:
  explicit TerminalClipboardNoticeHost(Engine& engine, SessionTabWindow& window);
  ~TerminalClipboardNoticeHost();
  static TerminalClipboardNoticeHost* of(Engine& engine, SessionTabWindow* window);

  void writeBlocked(const TerminalTabSource& source, const QString& text);
  void writeSucceeded(const TerminalTabSource& source);
  void tabRemoved(const QString& tabKey);
  // All tabs went: the state is cleared and a shown notice dismissed.
  void clearAll();
  bool canConfigure() const;
  bool canHandleRequest() const;
  TerminalClipboardNoticeCoordinator& coordinator() { return _coordinator; }
  TerminalClipboardNotice* notice() const { return _notice; }

 private:
  bool canWrite(const TerminalTabSource& source) const;
  void show(const TerminalClipboardNoticeRequest& request);
  void close();
  void closed();
  void positive();
  void negative();
  QString option() const;

  Engine& _engine;
  QPointer<SessionTabWindow> _window;
  TerminalClipboardNoticeCoordinator _coordinator;
  QPointer<TerminalClipboardNotice> _notice;
};

}  // namespace ui
