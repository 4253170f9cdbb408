// DesktopTabPage: the main window's content as tabs on the engine's tab
// controller. "Home" (the home page, never closed) is always there; the
// bar's "Settings" icon adds the closable "Settings" tab, or selects it
// when it is already open. In the incoming-only build the window takes the
// size of the tab it shows.
#pragma once

#include <memory>

#include <QLabel>
#include <QSize>
#include <QString>
#include <QWidget>

#include "desktop/widgets/tabbar_widget.h"

namespace ui::common {
class ActionIcon;
}

namespace ui {

class WindowShell;
class Engine;

// The tabs of the settings page, in their order.
enum class SettingsTabKey { general, safety, network, display, account, about };
QString settingsTabKeyText(SettingsTabKey key);  // "SettingsTabKey.general"

// The incoming-only main window on a tab: its size, and whether the user
// may resize it ("Home" is fixed at the home size, others resizable at the
// settings size).
struct IncomingOnlyWindowSize {
  QSize size;
  bool resizable = false;
};
IncomingOnlyWindowSize incomingOnlyWindowSize(const QString& tabKey, QSize homeLeftPane = {280, 300});
// The incoming-only home window around its measured left pane (2 x 38 more).
inline QSize incomingOnlyHomeWindowSize(QSize leftPane) { return leftPane + QSize(2, 38); }
// The home page's last measured left pane in the window's registry (first 280 x 300).
inline constexpr const char* kIncomingOnlyHomeSizeTag = "incomingOnlyHomeSize";

class DesktopTabPage : public QWidget {
 public:
  explicit DesktopTabPage(WindowShell& shell, QWidget* parent = nullptr);
  ~DesktopTabPage() override;

  DesktopTabController& controller();
  DesktopTab* tabView() const { return _view; }
  // The bar's "Settings" icon; nullptr when the build hides it.
  common::ActionIcon* settingsIcon() const { return _settings; }

  // Adds the "Settings" tab to the window's controller, or selects it (it
  // keeps its page). Does nothing in a window without that controller.
  static void onAddSetting(Engine& engine, SettingsTabKey initialPage = SettingsTabKey::general);

 private:
  void applyIncomingOnlySize(const QString& key);

  WindowShell& _shell;
  std::shared_ptr<const bool> _controllerAlive;
  DesktopTab* _view;
  common::ActionIcon* _settings = nullptr;
};

}  // namespace ui
