// MyTheme: the light and dark looks of a window. A window's palette and
// style sheet are set on its own top-level widget, never application-wide,
// so each engine keeps its own mode. The stored preference is the local
// option "theme".
#pragma once

#include <functional>

#include <QColor>
#include <QPalette>
#include <QString>
#include <qcoro/qcorotask.h>

#include "base/state_model.h"

class QLabel;
class QWidget;

namespace ui {

enum class ThemeMode { light, dark, system };

// "light" and "dark" as stored; anything else (also "" and "system") is system.
ThemeMode themeModeFromOption(const QString& stored);
QString themeModeText(ThemeMode m);  // "light", "dark", "system"
// What to store for a mode: "system" is defaultOptionTheme (empty unless custom).
QString themeOptionValue(ThemeMode m, bool customClient);

// The app's own colour roles.
struct ColorThemeExtension {
  QColor windowBorder, comboBorder, toolbarBorder, selectedBackground, dragHandle, toolbarShadow,
      errorBannerBackground, selfTag, toastBackground, toastForeground, toolbarDivider;
  static ColorThemeExtension light();
  static ColorThemeExtension dark();
  static ColorThemeExtension of(bool dark) { return dark ? ColorThemeExtension::dark() : ColorThemeExtension::light(); }
  ColorThemeExtension lerp(const ColorThemeExtension& other, double t) const;
  bool operator==(const ColorThemeExtension&) const = default;
};

// The tab bar's colours.
struct TabbarTheme {
  QColor selectedTabIcon, unselectedTabIcon, selectedText, unselectedText, selectedIcon, unselectedIcon, tabDivider,
      actionHover, closeHover, selectedTabBackgroundColor;
  static TabbarTheme light();
  static TabbarTheme dark();
  static TabbarTheme of(bool dark) { return dark ? TabbarTheme::dark() : TabbarTheme::light(); }
  bool operator==(const TabbarTheme&) const = default;
};

inline constexpr QRgb kAccent = 0xFF0071FF;

QPalette themePalette(bool dark);
// A popup menu's background: white, or the card colour in the dark theme.
QColor menuBackground(bool dark);
// The text of errors (a field's error line): readable on the window and
// the dialog card of either theme, and apart from the helper text.
QColor errorColor(bool dark);
// Keeps label's text in the error colour of owner's window: set now, and
// again whenever owner shows or its palette changes (a theme switch at run
// time, a move into a window of the other theme). style is the label's
// other rules ("font-size: 12px;").
void keepErrorColour(QWidget* owner, QLabel* label, const QString& style);
QString themeStyleSheet(bool dark);
// Applies the look to one window (its top-level widget) only; its widgets
// follow through the palette change (the tab bar takes its colours then).
void applyTheme(QWidget* window, bool dark);
// Rich-text links in the theme's link colour (the palette's Link and
// LinkVisited), also for the window's labels that show links already.
void applyLinkColour(QWidget* window, bool dark);
// The dialog card's own look: the dialog background, a 1-pixel border of the
// card colour and corners of radius 18.
QString dialogCardStyleSheet(bool dark);
// Whether a widget's window shows the dark theme.
bool windowIsDark(const QWidget* widget);

// The mode a window starts in: light/dark as preferred, system by the
// platform's brightness.
bool isDarkMode(ThemeMode preference, bool platformDark);
// The platform's appearance: dark when its palette's window colour is.
bool platformIsDark();

// One window's theme: the mode it shows, and in the main window the stored
// preference and the core's broadcast to the other windows.
class MyTheme {
 public:
  struct Calls {
    std::function<QString(const QString&)> mainGetLocalOption;
    std::function<QCoro::Task<>(QString, QString)> mainSetLocalOption;
    std::function<QCoro::Task<>(QString)> mainChangeTheme;
    std::function<void(SystemWindowTheme)> updateSystemWindowTheme;
    std::function<bool()> platformDark;
    // Shows the look; unset, the window's palette and style sheet are set.
    std::function<void(bool dark)> apply{};
  };
  MyTheme(QWidget* window, bool isMainWindow, bool customClient, Calls calls)
      : _window(window), _isMain(isMainWindow), _custom(customClient), _calls(std::move(calls)) {}

  ThemeMode getThemeModePreference() const;
  // The preference, with system resolved by the platform's brightness.
  ThemeMode currentThemeMode() const;
  QCoro::Task<> changeDarkMode(ThemeMode mode);
  bool dark() const { return _dark; }

 private:
  QWidget* _window;
  bool _isMain;
  bool _custom;
  Calls _calls;
  bool _dark = false;
};

}  // namespace ui
