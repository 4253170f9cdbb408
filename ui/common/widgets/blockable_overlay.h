// The overlay of a session page with its input-blocking middle layer.
#pragma once

#include <functional>

#include <QWidget>

#include "base/state_model.h"
#include "common/widgets/dialog.h"

namespace ui::common {

// A session page's overlay: the page content, above it the middle layer
// that catches every pointer while blocked, and above that whatever is
// inserted later (the session's dialogs, the chat window).
class BlockableOverlay : public QWidget {
 public:
  explicit BlockableOverlay(QWidget* underlying, QWidget* parent = nullptr);
  QWidget* underlying() const { return _underlying; }
  bool middleBlocked() const { return _middleBlocked.get(); }
  void setMiddleBlocked(bool blocked);
  size_t addMiddleBlockedListener(std::function<void(const bool&)> fn) { return _middleBlocked.listen(std::move(fn)); }
  std::function<void()> onMiddleBlockedClick;
  // The session's dialogs go into this overlay from now on; a click on
  // the blocked layer unblocks it.
  void applyDialogManager(OverlayDialogManager& dm);

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  QWidget* _underlying;
  QWidget* _middle;
  Observable<bool> _middleBlocked{false};
};

}  // namespace ui::common
