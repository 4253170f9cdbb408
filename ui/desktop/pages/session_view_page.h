// SessionViewPage: what the remote-desktop page (RemotePage) and the
// camera page (ViewCameraPage) share. It owns the session's FFI
// (registered in the window's object registry under the peer ID) and the
// page's screen: a black body holding the remote image with the peer's
// cursor and the quality monitor 10 pixels from the top and right edges,
// the toolbar slot above it, and the page overlay where the session's
// dialogs and chat window appear. The session starts once the window has
// given the page its session id; the steps that follow layout run after
// the page's first paint. The window reads the page properties below;
// destroying the page disposes it (each kind in its own order).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointF>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include "base/consts.h"
#include "base/desktop_multi_window.h"
#include "common/widgets/session_dialogs.h"
#include "models/toolbar_state.h"

namespace ui {

class Engine;
class FFI;
class ImagePaint;
class CursorPaint;
struct FfiStartArgs;
class DesktopTabController;
namespace common {
class BlockableOverlay;
class BlockableOverlayState;
class QualityMonitor;
class MobileActionsOverlayEntry;
}  // namespace common

class SessionViewPage : public QWidget,
                        public common::SessionPage,
                        public MultiWindowListener,
                        public ToolbarStateOwner {
  Q_OBJECT
  // What the session window reads, kept in step with the session:
  // "peerInfo" and "cachedSessionData" once the peer information arrived,
  // "viewOnly", "fingerprint", "display", "remoteRect", and "canvas" and
  // "cursorCoords" after refreshCursor().
 public:
  ~SessionViewPage() override;

  const QString& peerId() const { return _peerId; }
  std::shared_ptr<FFI> ffi() const override { return _ffi; }

  QVariant peerInfo() const;
  bool viewOnly() const;
  QString fingerprint() const;
  QString cachedSessionData() const;
  QVariant display() const;
  QVariant remoteRect() const;

  // The toolbar slot: the toolbar floats over the page's body (above the
  // image, below the dialogs) and lays itself out inside toolbarSlot(),
  // which always has the page's size. The page hides it while relative
  // mouse mode is on (remote desktop only). A second call replaces the first.
  void setToolbar(QWidget* toolbar);
  QWidget* toolbar() const { return _toolbar; }
  QWidget* toolbarSlot() const { return _body; }
  // The toolbar's registration pair: one callback run with true when the
  // pointer enters the image and false when it leaves; clearing with
  // another key than the stored one does nothing.
  void setOnEnterOrLeaveImage(quintptr key, std::function<void(bool)> callback);
  void clearOnEnterOrLeaveImage(quintptr key);
  // The tab's toolbar state (none without a bound core).
  ToolbarState* toolbarState() override { return _toolbarState.get(); }

  // The back-navigation guard: asks the close question (the end-of-
  // connection note or a confirmation) and never leaves the page itself;
  // false means the page stays.
  bool maybePop();

  // The parts of the screen, for tests and screenshots.
  ImagePaint* imageView() const { return _imageView; }
  CursorPaint* cursorView() const { return _cursorView; }
  common::QualityMonitor* qualityMonitor() const { return _quality; }
  common::BlockableOverlay* overlay() const { return _overlay; }
  common::BlockableOverlayState& blockableOverlayState() const { return *_blockableOverlayState; }
  bool middleBlocked() const;
  QWidget* mobileActions() const;
  // The session's dialogs were dismissed once peer info and the first image
  // were there (a fresh overlay state then).
  bool dialogsResetAfterFirstImage() const { return _dialogsReset; }

 public slots:
  // Moves the cursor model by (0, 0) and refreshes "canvas" and "cursorCoords".
  void refreshCursor();

 protected:
  SessionViewPage(Engine& engine, WindowType kind, const QVariantMap& params, QWidget* parent);
  // The kind's start arguments and init steps (run once the session id is known).
  virtual FfiStartArgs startArgs() const = 0;
  virtual void initState() = 0;
  // The kind's pointer handling over the image and the quality monitor.
  virtual void enterView(QPointF at) = 0;
  virtual void leaveView(QPointF at) = 0;
  virtual void onPointerDown(bool inQualityMonitor) = 0;
  // The key focus of the remote view changed.
  virtual void onViewFocusChange(bool focused) { (void)focused; }
  // Whether the toolbar is shown (remote desktop: not in relative mouse mode).
  virtual bool toolbarWanted() const { return true; }

  // Shared init steps.
  void createSession();
  void startSession();
  void showConnecting();
  void addEventListeners();
  // Runs fn after the page's first paint (a zero-delay timer after show).
  void afterFirstFrame(std::function<void()> fn);
  void notifyTabSelected();
  // Calls the toolbar's callback; an exception from it is swallowed.
  void callOnEnterOrLeaveImage(bool entered);
  void updateToolbarVisibility();
  // Shared dispose steps: the page's own objects, then the session (closed
  // in the core only with closeSession) and the peer's states.
  // First step of a kind's dispose: no event of the going widgets reaches the page any more.
  void beginDispose();
  bool takeCloseSessionOnDispose();
  void disposeViews();
  void disposeSession(bool closeSession);
  void log(const QString& line) const;
  DesktopTabController* tabController() const;
  bool isSelectedTab() const;

  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void showEvent(QShowEvent* e) override;

  Engine& _engine;
  WindowType _kind;
  QVariantMap _params;
  QString _peerId;
  std::shared_ptr<FFI> _ffi;
  QString _wakelockKey;
  std::shared_ptr<common::BlockableOverlayState> _blockableOverlayState;
  std::optional<quintptr> _onEnterOrLeaveImageKey;
  std::function<void(bool)> onEnterOrLeaveImage;

 private:
  void buildScreen();
  void layoutBody();
  void refresh();
  void onPeerInfoOrFirstImage();
  void updateViews();
  void followTextureDisplay();
  void runPostFrame();
  void initRemoteCount();

  common::BlockableOverlay* _overlay = nullptr;
  QWidget* _body = nullptr;     // black; the toolbar's parent
  QWidget* _desktop = nullptr;  // the image and its cursor
  ImagePaint* _imageView = nullptr;
  CursorPaint* _cursorView = nullptr;
  common::QualityMonitor* _quality = nullptr;
  QWidget* _qualityRegion = nullptr;
  QWidget* _toolbar = nullptr;
  std::unique_ptr<ToolbarState> _toolbarState;
  common::MobileActionsOverlayEntry* _mobileActions = nullptr;
  std::vector<std::function<void()>> _postFrame;
  std::vector<std::function<void()>> _unlisten;
  bool _initRan = false;
  bool _shown = false;
  bool _postFrameQueued = false;
  bool _dialogsReset = false;
  bool _firstImageSeen = false;
  bool _disposed = false;
  std::optional<int> _textureDisplay;  // the display last told to the texture model
};

// The session's start arguments from the tab's parameters (the camera
// kind sets isViewCamera).
FfiStartArgs sessionStartArgs(const QVariantMap& params, WindowType kind);

}  // namespace ui
