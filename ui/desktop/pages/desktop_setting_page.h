// DesktopSettingPage: the settings page on the main window's closable
// "Settings" tab - a list of tabs on the left and one page per tab on the
// right. Which tabs exist is decided once per window engine from the
// build's modes and built-in options. While a remote side may lock the
// settings, the page swallows local input on recent remote mouse movement
// and is dimmed while video connections are active.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QFrame>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "base/state_model.h"
#include "common/periodic.h"
#include "common/widgets/setting_widgets.h"
#include "desktop/pages/desktop_tab_page.h"

class QAbstractButton;

namespace ui {

class Engine;
namespace common {
class RemoteBlock;
}  // namespace common

// The build's answers that decide the tab list.
struct SettingsBuildModes {
  bool hideGeneral = false, hideSecurity = false, hideNetwork = false;
  bool outgoingOnly = false, incomingOnly = false, disableSettings = false, disableAccount = false;
};
std::vector<SettingsTabKey> settingsTabKeys(const SettingsBuildModes& modes);
QString settingsTabLabel(SettingsTabKey key);  // the translation key

// The page view's controller as other parts of the window reach it.
class SettingPageController {
 public:
  int page() const { return _page; }
  void jumpToPage(int index) {
    if (_jump) _jump(index);
  }

 private:
  friend class DesktopSettingPage;
  int _page = 0;
  std::function<void(int)> _jump;
};

// One tab's scrolling column; rebuild() builds its content anew (safe from
// inside a handler of the old content).
class SettingsTab : public QWidget {
 public:
  explicit SettingsTab(common::SettingsContextPtr ctx, QWidget* parent = nullptr);
  void rebuild();
  QWidget* content() const { return _content; }
  QScrollArea* scrollArea() const { return _scroll; }

 protected:
  virtual void build(QVBoxLayout* column) = 0;
  common::SettingsContextPtr _ctx;

 private:
  QScrollArea* _scroll;
  QWidget* _content = nullptr;
};

class DesktopSettingPage : public QWidget {
 public:
  DesktopSettingPage(Engine& engine, SettingsTabKey initialPage = SettingsTabKey::general, QWidget* parent = nullptr);
  ~DesktopSettingPage() override;

  // The engine's tab list, worked out at the first use.
  static const std::vector<SettingsTabKey>& tabKeys(Engine& engine);
  // Shows the page on that tab (opens the settings tab when needed); an
  // unlisted key changes nothing. Never throws.
  static void switch2page(Engine& engine, SettingsTabKey key);

  SettingsTabKey selectedTab() const { return _selectedTab->get(); }
  QWidget* page(SettingsTabKey key) const;
  QAbstractButton* tabItem(SettingsTabKey key) const;
  bool videoBlocked() const;
  bool remoteBlocked() const { return _remoteBlock->get(); }
  QWidget* dimLayer() const { return _dim; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void jumpTo(int index);
  // The window's light or dark look on the page (the tab view between them
  // keeps a palette of its own).
  void applyLook();
  QWidget* makeTab(SettingsTabKey key);
  void refreshItems();
  void refreshBlock();
  // Whether the remote side moved the mouse just now (pointer entry, resume).
  void checkRemoteBlock();

  Engine& _engine;
  common::SettingsContextPtr _ctx;
  std::vector<SettingsTabKey> _keys;
  std::shared_ptr<SettingPageController> _controller = std::make_shared<SettingPageController>();
  std::shared_ptr<Observable<SettingsTabKey>> _selectedTab;
  std::shared_ptr<Observable<bool>> _remoteBlock = std::make_shared<Observable<bool>>(false);
  std::shared_ptr<Observable<bool>> _blockable = std::make_shared<Observable<bool>>(false);
  std::vector<QAbstractButton*> _items;
  QStackedWidget* _stack;
  QWidget* _row;
  QWidget* _dim;
  common::RemoteBlock* _remoteBlockView = nullptr;
  QPointer<QWidget> _watchedWindow;
  PeriodicTimer _poll;
  size_t _videoListener = 0;
  size_t _blockableListener = 0;
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

// The tabs' pages (one file each).
QWidget* makeGeneralTab(common::SettingsContextPtr ctx);
QWidget* makeSecurityTab(common::SettingsContextPtr ctx);
QWidget* makeNetworkTab(common::SettingsContextPtr ctx);
QWidget* makeDisplayTab(common::SettingsContextPtr ctx);
QWidget* makeAccountTab(common::SettingsContextPtr ctx);
QWidget* makeAboutTab(common::SettingsContextPtr ctx);

}  // namespace ui
