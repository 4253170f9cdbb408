// DesktopKeyboardShortcutsPage: the settings window's page of keyboard
// shortcuts (a title bar with "Reset to defaults" over the page body), and
// the General tab's "Keyboard shortcuts" card whose configure row opens it
// over the settings page.
#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "common/widgets/keyboard_shortcuts/keyboard_shortcuts.h"
#include "common/widgets/setting_widgets.h"

namespace ui {

class DesktopKeyboardShortcutsPage : public QWidget {
 public:
  DesktopKeyboardShortcutsPage(common::SettingsContextPtr ctx, std::function<void()> onBack, QWidget* parent = nullptr);
  common::KeyboardShortcutsPageBody* body() const { return _body; }
  // The title bar's action; nothing without a body.
  void resetToDefaults();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The window's light or dark background under the page.
  void applyLook();
  QPointer<common::KeyboardShortcutsPageBody> _body;
  std::optional<bool> _dark;
  QPointer<QWidget> _themed;
};

// Shows the page over the settings page that holds from (or its window),
// sized with it, until its back button is pressed.
DesktopKeyboardShortcutsPage* pushKeyboardShortcutsPage(common::SettingsContextPtr ctx, QWidget* from);

// The tappable "Configure shortcuts..." row with its forward arrow.
QWidget* shortcutsConfigureRow(common::SettingsContextPtr ctx);

// The General tab's card: the enable switch and, while enabled, the
// pass-through switch and the configure row; again rebuilds the tab.
QWidget* keyboardShortcutsCard(common::SettingsContextPtr ctx, std::function<void()> again);

}  // namespace ui
