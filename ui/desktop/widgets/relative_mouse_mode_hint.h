// RelativeMouseModeHint: the badge at the right end of a remote-desktop
// window's tab bar, before the add-tab button, that shows the exit shortcut
// of relative mouse mode while the selected tab's session is in that mode.
// It follows the window's tab controller and the window-wide per-peer map
// of relative mouse modes, and takes no space otherwise. UI thread only.
#pragma once

#include <functional>
#include <memory>

#include <QLabel>
#include <QWidget>

#include "base/desktop_tab_controller.h"
#include "base/state_model.h"

namespace ui {

class RelativeMouseModeHint : public QWidget {
  Q_OBJECT
 public:
  // isRemoteDesktopPage tells whether a tab's page is a remote-desktop
  // page; unset, every page of the window is.
  RelativeMouseModeHint(DesktopTabController& controller, StateGlobal& state,
                        std::function<QString(const QString&)> translate, QWidget* parent = nullptr,
                        std::function<bool(const QWidget* page)> isRemoteDesktopPage = {});
  ~RelativeMouseModeHint() override;
  // The text shown, empty while hidden.
  QString text() const { return isHidden() ? QString() : _text->text(); }

 private:
  void refresh();
  DesktopTabController& _controller;
  std::shared_ptr<const bool> _controllerAlive;
  StateGlobal& _state;
  std::function<bool(const QWidget*)> _isRemoteDesktopPage;
  QLabel* _text;
  size_t _tabsListener = 0;
};

}  // namespace ui
