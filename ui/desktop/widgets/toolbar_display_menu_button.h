// DisplayMenu: the toolbar's "Display Settings" button. A press builds the
// Display menu's sections in menu order (some only for remote-desktop
// sessions) and opens the toolbar menu under the button; a section that
// asks for it builds the open menu's entries anew in place.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QPointer>
#include <QString>

#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/toolbar_display_menu.h"

namespace ui {

// One section of the menu and whether only remote-desktop sessions show it.
struct DisplayMenuSectionRow {
  std::function<DisplayMenuSection(std::shared_ptr<DisplayMenuContext>)> build;
  bool remoteDesktopOnly = false;
};
// The menu's sections in their order, the divider before the display
// toggles among them.
std::vector<DisplayMenuSectionRow> displayMenuSections();
// Awaits the sections one after another and puts their entries together;
// a section that fails is logged and shows nothing.
QCoro::Task<std::vector<MenuEntry>> composeDisplayMenu(std::shared_ptr<DisplayMenuContext> ctx,
                                                       std::vector<DisplayMenuSectionRow> sections);

class DisplayMenu : public IconMenuButton {
 public:
  // One opened menu: its popup while open, and the last rebuild asked for.
  struct Open {
    QPointer<PopupMenu> menu;
    bool closed = false;
    int generation = 0;
  };
  DisplayMenu(Engine& engine, QString peerId, std::shared_ptr<FFI> ffi, std::function<void(bool)> setFullscreen,
              QWidget* parent = nullptr);
  // The open menu; null while none is open.
  PopupMenu* openMenu() const;
  // Builds the sections and opens the menu (nothing while one is open or opening).
  void showMenu();

 protected:
  bool highlighted() const override;

 private:
  QCoro::Task<> open();
  std::shared_ptr<DisplayMenuContext> makeContext();

  QString _peerId;
  std::weak_ptr<FFI> _ffi;
  std::function<void(bool)> _setFullscreen;
  std::shared_ptr<ScreenAdjustor> _screenAdjustor;
  std::shared_ptr<Open> _open;
  bool _opening = false;
};

// The button of a toolbar: the toolbar's session, its full-screen setter.
DisplayMenu* makeDisplayMenu(Engine& engine, RemoteToolbar& toolbar, QWidget* parent);

}  // namespace ui
