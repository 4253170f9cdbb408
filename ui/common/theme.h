// MyTheme: the light and dark looks of a window. A window's palette and
// style sheet are set on its own top-level widget, never application-wide,
// so each engine keeps its own mode. The stored preference is the local
// option "theme".
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

#include "models/state_model.h"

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
  QColor border, highlight, drag_indicator, shadow, errorBannerBg, me, toastBg, toastText, divider;
  static ColorThemeExtension light();
  static ColorThemeExtension dark();
  ColorThemeExtension lerp(const ColorThemeExtension& other, double t) const;
  bool operator==(const ColorThemeExtension&) const = default;
};

struct TabbarTheme {
  QColor selectedTabIconColor, unSelectedTabIconColor, selectedTextColor, unSelectedTextColor,
      selectedIconColor, unSelectedIconColor, dividerColor, hoverColor, closeHoverColor, selectedTabBackgroundColor;
  static TabbarTheme light();
  static TabbarTheme dark();
};

inline constexpr QRgb kAccent = 0xFF0071FF;

QPalette themePalette(bool dark);
QString themeStyleSheet(bool dark);
// Applies the look to one window (its top-level widget) only.
void applyTheme(QWidget* window, bool dark);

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
