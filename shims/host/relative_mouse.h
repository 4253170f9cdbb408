// The host's native relative mouse mode (channel "kelvoran/relative_mouse"):
// while one window holds it, the pointer is grabbed and hidden (by the
// widget under the window's centre, which takes the buttons), each move
// becomes an integer delta from where the pointer was, posted to that
// window as "onMouseDelta", and a pointer that strays far from the centre
// is put back there. The host's own moves of the pointer (to the centre,
// or where the app puts it) are no deltas. One window at a time holds it;
// a window that goes releases it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include "engine_host.h"

namespace stand_in {

class RelativeMouse : public QObject {
 public:
  using Post = std::function<void(int64_t windowId, int dx, int dy)>;
  explicit RelativeMouse(Post post) : _post(std::move(post)) {}
  ~RelativeMouse() override { release(); }

  ui::MethodResult handle(int64_t windowId, QWidget* window, const QString& method);
  void windowGone(int64_t windowId);
  std::optional<int64_t> holder() const { return _holder; }
  QPoint centre() const { return _centre; }
  // The pointer moved while held: the delta from where it was.
  void moved();
  // Puts the pointer at a global position (the app's "main_set_cursor_position");
  // while held, that is the centre it is kept around from now on.
  void placePointer(QPoint global);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void release();
  void warpTo(QPoint global, QPoint from);

  Post _post;
  std::optional<int64_t> _holder;
  QPointer<QWidget> _window;
  QPointer<QWidget> _grabber;
  QPoint _centre;
  QPoint _last;  // where the pointer was when last asked, or put
  std::set<const QEvent*> _passing;  // buttons posted again, behind the deltas before them
};

}  // namespace stand_in
