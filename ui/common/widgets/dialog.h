// Dialogs as overlays: OverlayDialogManager stacks tagged dialogs over a
// window (a mask and the dialog's widget), each completing its result once;
// CustomAlertDialog is the standard frame (Enter submits, Escape cancels);
// msgBox builds a session's message box from its type words. Nothing here
// runs a nested event loop.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QVariant>
#include <QWidget>

#include "base/desktop_tab_controller.h"
#include "base/model_ui.h"
#include "common/common.h"
#include "generated_bridge/wait_gone.h"

namespace ui {
class Scheduler;
class DesktopTabController;
}

namespace ui::common {

using DialogClose = std::function<void(std::optional<QVariant>)>;
// Builds the dialog's widget; close completes the dialog with a result.
using DialogBuilder = std::function<QWidget*(DialogClose close)>;
// Called once with the result, or nullopt when dismissed.
using DialogDone = std::function<void(std::optional<QVariant>)>;

// A coroutine's wait for one dialog: its result, nullopt when dismissed. It
// ends in WaitGone when the manager goes with the dialog still open (the
// manager drops its done callbacks unrun).
using DialogWait = OnceWait<std::optional<QVariant>>;
// The done callback that settles wait.
inline DialogDone dialogDone(const DialogWait& wait) {
  return [settle = wait.settler()](std::optional<QVariant> r) { settle(std::move(r)); };
}

class OverlayDialogManager : public SessionDialogs {
 public:
  explicit OverlayDialogManager(QWidget* overlay = nullptr) : _overlay(overlay) {}
  ~OverlayDialogManager() override;
  OverlayDialogManager& manager() override { return *this; }
  void setOverlay(QWidget* overlay) { _overlay = overlay; }
  QWidget* overlay() const { return _overlay; }
  void setDark(bool dark) { _dark = dark; }

  // The tag of the shown dialog, or the error text when there is no overlay.
  std::expected<QString, QString> show(const DialogBuilder& builder, std::optional<QString> tag = std::nullopt,
                                       DialogDone done = {}, bool clickMaskDismiss = false);
  void dismissAll() override;
  void dismissByTag(const QString& tag) override;
  bool isOpen(const QString& tag) const { return _dialogs.count(tag) != 0; }
  bool existing(const QString& tag) const { return isOpen(tag); }
  bool anyOpen() const { return !_dialogs.empty(); }
  std::vector<QString> tags() const;
  QWidget* dialogWidget(const QString& tag) const;
  int tagCount() const { return _tagCount; }

  QString showLoading(const CoreTranslate& tr, const QString& text, std::function<void()> onCancel = {}) override;

  // The mobile-actions bar of a session: "showMobileActions" in the local
  // UI options ("N" hides it).
  bool mobileActionsOverlayVisible() const { return _mobileActionsVisible; }
  void setMobileActionsOverlayVisible(bool visible, bool store,
                                      const std::function<void(const QString&, const QString&)>& setLocalUiOption);
  void loadMobileActionsOverlayVisible(const std::function<QString(const QString&)>& getLocalUiOption);

 private:
  struct Dialog {
    QPointer<QWidget> mask;
    DialogDone done;
    // Where the focus was as it showed: it goes back there as it closes.
    QPointer<QWidget> focusBefore;
  };
  void complete(const QString& tag, std::optional<QVariant> result);
  QPointer<QWidget> _overlay;
  std::map<QString, Dialog> _dialogs;
  int _tagCount = 0;
  bool _dark = false;
  bool _mobileActionsVisible = true;
};

// A widget property: the control handles Enter and Escape itself.
inline constexpr const char* kOwnsEnterEscape = "ownsEnterEscape";
// A widget property: the control takes Tab as a key (a shortcut recorder).
inline constexpr const char* kOwnsTab = "ownsTab";

// Moves the focus to the next (or previous) widget of within that Tab
// stops at, from the one at or around from, going round at the ends.
void cycleFocus(QWidget* within, QWidget* from, bool forward);

// The standard dialog frame. Keys: Escape runs onCancel (always consumed);
// Enter presses the focused button, and anywhere else runs onSubmit; Tab
// and Shift+Tab go round the dialog's own fields. A shown dialog keeps
// the focus and the keys of what it covers until it closes.
class CustomAlertDialog : public QFrame {
 public:
  CustomAlertDialog(QWidget* title, QWidget* content, std::vector<QWidget*> actions,
                    std::function<void()> onSubmit = {}, std::function<void()> onCancel = {},
                    QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* e) override;

 public:

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  bool handleKey(QWidget* target, QKeyEvent* e);
  void followTheme();
  std::function<void()> _onSubmit;
  std::function<void()> _onCancel;
  QPointer<QWidget> _themed;  // the window whose theme the card takes
};

// A translated button; disabled without an action. Text shown plainly.
QPushButton* dialogButton(const CoreTranslate& tr, const QString& labelKey, std::function<void()> action,
                          bool isOutline = false);

// "OK (5s)" counting down each second; presses itself on the tick after 0
// when submitOnTimeout is set.
class CountDownButton : public QPushButton {
 public:
  CountDownButton(Scheduler& scheduler, const CoreTranslate& tr, const QString& textKey, int seconds,
                  bool submitOnTimeout, std::function<void()> onPressed, QWidget* parent = nullptr);
  ~CountDownButton() override;
  int remaining() const { return _seconds; }

 private:
  void tick();
  void redraw();
  Scheduler& _scheduler;
  QString _text;
  int _seconds;
  bool _submitOnTimeout;
  std::function<void()> _onPressed;
  uint64_t _timer = 0;
};

// The buttons of a message box, left to right.
enum class MsgBoxButton { JumpLink, Reconnect, Close, Cancel, OK, Continue, Disconnect };
std::vector<MsgBoxButton> msgBoxButtons(const QString& type, const QString& title, bool hasLink, bool hasReconnect,
                                        bool hasReconnectTimeout);
enum class MsgBoxIcon { none, cancel, hourglass, check, shield, info };
MsgBoxIcon msgboxIcon(const QString& type);
QRgb msgboxColor(const QString& type);
// Plain text with every http(s) link found; a link's trailing punctuation
// is kept in the text but not opened.
struct TextSpan {
  QString text;
  QString url;  // empty for plain text
};
std::vector<TextSpan> dialogContentSpans(const QString& text);
// Only "http://" and "https://" links are opened.
bool isOpenableLink(const QString& link);

// The body of a message box: the type's icon, the translated title and the
// text (plain, its http(s) links clickable).
QWidget* msgboxContent(const CoreTranslate& tr, const QString& type, const QString& title, const QString& text,
                       const std::function<void(const QString&)>& openUrl = {});

// A dialog under an automatic tag: the translated title, the content and
// the buttons; Escape closes it, Enter does nothing.
std::expected<QString, QString> msgBoxCommon(OverlayDialogManager& dm, const CoreTranslate& tr, const QString& title,
                                             QWidget* content, std::vector<QWidget*> buttons, DialogDone done = {});

// Returns the box's tag.
QString msgBox(MsgBoxContext& ctx, const QString& sessionId, const QString& type, const QString& title,
               const QString& text, const QString& link, OverlayDialogManager& dialogManager,
               MsgBoxOptions options = {});

}  // namespace ui::common
