#include "common/theme.h"

#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

#include "common/option_helpers.h"

namespace ui {

ThemeMode themeModeFromOption(const QString& s) {
  if (s == "light") return ThemeMode::light;
  if (s == "dark") return ThemeMode::dark;
  return ThemeMode::system;
}

QString themeModeText(ThemeMode m) {
  switch (m) {
    case ThemeMode::light: return "light";
    case ThemeMode::dark: return "dark";
    case ThemeMode::system: return "system";
  }
  return "system";
}

QString themeOptionValue(ThemeMode m, bool customClient) {
  return m == ThemeMode::system ? common::defaultOptionTheme(customClient) : themeModeText(m);
}

bool isDarkMode(ThemeMode p, bool platformDark) {
  return p == ThemeMode::dark || (p == ThemeMode::system && platformDark);
}

bool platformIsDark() { return QGuiApplication::palette().color(QPalette::Window).lightness() < 128; }

ColorThemeExtension ColorThemeExtension::light() {
  return {QColor(0xFFCCCCCC), QColor(0xFFE5E5E5), QColor(0xFF424242), QColor(Qt::black), QColor(0xFFFDEEEB),
          QColor(0xFF4CAF50), QColor(0, 0, 0, 153), QColor(Qt::white), QColor(0, 0, 0, 97)};
}

ColorThemeExtension ColorThemeExtension::dark() {
  return {QColor(0xFF555555), QColor(0xFF3F3F3F), QColor(0xFF9E9E9E), QColor(0xFF9E9E9E), QColor(0xFF470F2D),
          QColor(0xFF69F0AE), QColor(255, 255, 255, 153), QColor(Qt::black), QColor(255, 255, 255, 97)};
}

namespace {
QColor mix(const QColor& a, const QColor& b, double t) {
  auto m = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
  return QColor(m(a.red(), b.red()), m(a.green(), b.green()), m(a.blue(), b.blue()), m(a.alpha(), b.alpha()));
}
}  // namespace

ColorThemeExtension ColorThemeExtension::lerp(const ColorThemeExtension& o, double t) const {
  return {mix(border, o.border, t),           mix(highlight, o.highlight, t), mix(drag_indicator, o.drag_indicator, t),
          mix(shadow, o.shadow, t),           mix(errorBannerBg, o.errorBannerBg, t), mix(me, o.me, t),
          mix(toastBg, o.toastBg, t),         mix(toastText, o.toastText, t), mix(divider, o.divider, t)};
}

TabbarTheme TabbarTheme::light() {
  return {QColor(0xFF0071FF), QColor(0xFFA2CBF1), QColor(Qt::black),  QColor(0xFF707070),         QColor(0xFF1A1A1A),
          QColor(0xFF606060), QColor(0xFFEEEEEE), QColor(255, 255, 255, 138), QColor(Qt::white), QColor(255, 255, 255, 138)};
}

TabbarTheme TabbarTheme::dark() {
  return {QColor(0xFF0071FF), QColor(0xFF1E4162), QColor(Qt::white), QColor(0xFFC0C0C0),   QColor(0xFFC0C0C0),
          QColor(Qt::white),  QColor(0xFF404040), QColor(0, 0, 0, 66), QColor(Qt::black), QColor(0, 0, 0, 66)};
}

QPalette themePalette(bool dark) {
  QPalette p;
  const QColor window = dark ? QColor(0xFF18191E) : QColor(Qt::white);
  const QColor text = dark ? QColor(Qt::white) : QColor(0, 0, 0, 222);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::Base, window);
  p.setColor(QPalette::AlternateBase, dark ? QColor(0xFF24252B) : QColor(0xFFEFEFF2));
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Button, dark ? QColor(0xFF24252B) : QColor(0xFFEFEFF2));
  p.setColor(QPalette::Highlight, QColor(kAccent));
  p.setColor(QPalette::PlaceholderText, dark ? QColor(0xFF8D8D8D) : QColor(0xFFAAAAAA));
  return p;
}

QString themeStyleSheet(bool dark) {
  const QString card = dark ? "#24252B" : "#EFEFF2";
  return QString(
             "QPushButton#filledButton { background: #0071FF; color: white; border-radius: 8px; padding: 6px 14px; }"
             " QPushButton#filledButton:disabled { color: rgba(255,255,255,179); background: rgba(0,113,255,120); }"
             " QPushButton#outlinedButton { background: %1; color: %2; border-radius: 8px; padding: 6px 14px; }"
             " QFrame#tabBar { background: %3; }")
      .arg(card, dark ? "rgba(255,255,255,179)" : "rgba(0,0,0,222)", dark ? "#24252B" : "#EFEFF2");
}

void applyTheme(QWidget* window, bool dark) {
  if (window == nullptr) return;
  window->setPalette(themePalette(dark));
  window->setStyleSheet(themeStyleSheet(dark));
  window->setProperty("darkTheme", dark);
}

ThemeMode MyTheme::getThemeModePreference() const {
  return themeModeFromOption(_calls.mainGetLocalOption ? _calls.mainGetLocalOption("theme") : QString());
}

ThemeMode MyTheme::currentThemeMode() const {
  const ThemeMode p = getThemeModePreference();
  if (p != ThemeMode::system) return p;
  return _calls.platformDark && _calls.platformDark() ? ThemeMode::dark : ThemeMode::light;
}

QCoro::Task<> MyTheme::changeDarkMode(ThemeMode mode) {
  const bool platformDark = _calls.platformDark && _calls.platformDark();
  _dark = isDarkMode(mode, platformDark);
  applyTheme(_window, _dark);
  if (!_isMain) co_return;
  if (_calls.mainSetLocalOption) co_await _calls.mainSetLocalOption("theme", themeOptionValue(mode, _custom));
  if (_calls.mainChangeTheme) co_await _calls.mainChangeTheme(themeModeText(mode));
  if (mode != ThemeMode::system && _calls.updateSystemWindowTheme)
    _calls.updateSystemWindowTheme(mode == ThemeMode::dark ? SystemWindowTheme::dark : SystemWindowTheme::light);
}

}  // namespace ui
