// ViewCameraPage: the page of one camera-view session in a tab of a camera
// window. It is the shared session page without key capture, keyboard
// grab, remote cursor or relative mouse mode: the input model enters on
// every pointer entry and leaves on every exit, and only focus, blur,
// minimise, maximise, restore and full-screen events of its window count.
// Destroying the page disposes it; the session is closed unless the tab
// window set "closeSessionOnDispose" to false.
#pragma once

#include "base/state_model.h"
#include "desktop/pages/session_view_page.h"

namespace ui {

class ViewCameraPage : public SessionViewPage {
  Q_OBJECT
 public:
  ViewCameraPage(Engine& engine, const QVariantMap& params, QWidget* parent);
  ~ViewCameraPage() override;

  bool cursorOverImage() const { return _cursorOverImage.get(); }

  void onWindowFocus() override;
  void onWindowBlur() override;
  void onWindowMinimize() override;
  void onWindowMaximize() override;
  void onWindowRestore() override;
  void onWindowEnterFullScreen() override;
  void onWindowLeaveFullScreen() override;

 protected:
  FfiStartArgs startArgs() const override;
  void initState() override;
  void enterView(QPointF at) override;
  void leaveView(QPointF at) override;
  void onPointerDown(bool inQualityMonitor) override;

 private:
  void requestFocus();
  Observable<bool> _cursorOverImage{false};
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace ui
