// SessionStatusPage: the page of a remote-desktop or camera tab until the
// remote view exists. It owns the session's FFI (registered in the window's
// object registry under the peer ID), creates the peer's shared states,
// starts the session once the window has given it its session id, and
// shows the peer ID, the connection state, the peer's platform and its
// displays. The window reads the page properties below; they follow the
// session's models. Destroying the page closes the session (unless the
// tab moved to another window) and removes the peer's states.
#pragma once

#include <QLabel>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include <memory>
#include <optional>

#include "common/widgets/session_dialogs.h"
#include "consts.h"
#include "utils/multi_window/desktop_multi_window.h"

class QStackedLayout;

namespace ui {

class Engine;
class ImagePaint;
class FFI;
namespace common {
class BlockableOverlay;
class BlockableOverlayState;
}  // namespace common

class SessionStatusPage : public QWidget, public common::SessionPage, public MultiWindowListener {
  Q_OBJECT
  // What the session window reads of its page, as properties the page sets
  // whenever its session changes: "peerInfo" and "cachedSessionData" once
  // the peer information arrived, "viewOnly", "fingerprint", "display" and
  // "remoteRect" once known.
 public:
  SessionStatusPage(Engine& engine, WindowType kind, const QVariantMap& params, QWidget* parent);
  ~SessionStatusPage() override;

  std::shared_ptr<FFI> ffi() const override { return _ffi; }

  QVariant peerInfo() const;
  bool viewOnly() const;
  QString fingerprint() const;
  QString cachedSessionData() const;
  QVariant display() const;
  QVariant remoteRect() const;
  // The window's events: a minimised window lets the display sleep.
  void onWindowMinimize() override;
  void onWindowRestore() override;
  void onWindowMaximize() override;
  void onWindowFocus() override;
  void onWindowBlur() override;

  // The texts shown, for tests and screenshots.
  QString statusText() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void startSession();
  void refresh();
  void showImage();

  Engine& _engine;
  WindowType _kind;
  QVariantMap _params;
  QString _peerId;
  std::shared_ptr<FFI> _ffi;
  std::shared_ptr<common::BlockableOverlayState> _overlayState;
  common::BlockableOverlay* _overlay = nullptr;
  QStackedLayout* _body = nullptr;
  ImagePaint* _imageView = nullptr;
  QLabel* _title = nullptr;
  QLabel* _connection = nullptr;
  QLabel* _peer = nullptr;
  QLabel* _displays = nullptr;
  QString _wakelockKey;
  bool _started = false;
};

}  // namespace ui
