#include "common/theme.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>
#include <QWidget>

#include "base/option_helpers.h"
#include "generated_bridge/option_keys.h"

namespace ui {

namespace keys = ::ui::option_keys;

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
  return {QColor(0xFFCCCCCC), QColor(0xFFBBBBBB), QColor(0, 0, 0, 66),       QColor(0xFFE5E5E5),
          QColor(0xFF424242), QColor(Qt::black),  QColor(0xFFFDEEEB),         QColor(0xFF4CAF50),
          QColor(0, 0, 0, 153), QColor(Qt::white), QColor(0, 0, 0, 97)};
}

ColorThemeExtension ColorThemeExtension::dark() {
  return {QColor(0xFF555555), QColor(0xFFE5E5E5), QColor(255, 255, 255, 61),  QColor(0xFF3F3F3F),
          QColor(0xFF9E9E9E), QColor(0xFF9E9E9E), QColor(0xFF470F2D),         QColor(0xFF69F0AE),
          QColor(255, 255, 255, 153), QColor(Qt::black), QColor(255, 255, 255, 97)};
}

namespace {
QColor mix(const QColor& a, const QColor& b, double t) {
  auto m = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
  return QColor(m(a.red(), b.red()), m(a.green(), b.green()), m(a.blue(), b.blue()), m(a.alpha(), b.alpha()));
}

// A translucent colour drawn over an opaque one.
QColor over(const QColor& top, const QColor& bottom) {
  const double a = top.alphaF();
  auto m = [a](int t, int b) { return static_cast<int>(std::lround(t * a + b * (1 - a))); };
  return QColor(m(top.red(), bottom.red()), m(top.green(), bottom.green()), m(top.blue(), bottom.blue()));
}

// rgba() text of a colour for style sheets.
QString css(const QColor& c) { return QString("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha()); }
}  // namespace

ColorThemeExtension ColorThemeExtension::lerp(const ColorThemeExtension& o, double t) const {
  return {mix(windowBorder, o.windowBorder, t),
          mix(comboBorder, o.comboBorder, t),
          mix(toolbarBorder, o.toolbarBorder, t),
          mix(selectedBackground, o.selectedBackground, t),
          mix(dragHandle, o.dragHandle, t),
          mix(toolbarShadow, o.toolbarShadow, t),
          mix(errorBannerBackground, o.errorBannerBackground, t),
          mix(selfTag, o.selfTag, t),
          mix(toastBackground, o.toastBackground, t),
          mix(toastForeground, o.toastForeground, t),
          mix(toolbarDivider, o.toolbarDivider, t)};
}

// The other tabs' icons: a muted blue of the selected one's hue, so that
// they read at least 3:1 on the bar (the pale 0xFFA2CBF1 and the navy
// 0xFF1E4162 read about 1.5:1) and the vivid selected icon stands apart.
TabbarTheme TabbarTheme::light() {
  return {QColor(0xFF0071FF), QColor(0xFF5F84A8), QColor(Qt::black),  QColor(0xFF707070),         QColor(0xFF1A1A1A),
          QColor(0xFF606060), QColor(0xFFEEEEEE), QColor(255, 255, 255, 138), QColor(Qt::white), QColor(255, 255, 255, 138)};
}

TabbarTheme TabbarTheme::dark() {
  return {QColor(0xFF0071FF), QColor(0xFF5A7FA3), QColor(Qt::white), QColor(0xFFC0C0C0),   QColor(0xFFC0C0C0),
          QColor(Qt::white),  QColor(0xFF404040), QColor(0, 0, 0, 66), QColor(Qt::black), QColor(0, 0, 0, 66)};
}

namespace {
struct Look {
  QColor window, card, hover, text, hint, border;
};
Look lookOf(bool dark) {
  if (dark) return {QColor(0xFF18191E), QColor(0xFF24252B), QColor(0xFF2D2E35), QColor(Qt::white), QColor(0xFF8D8D8D),
                    QColor(0xFF24252B)};
  return {QColor(Qt::white), QColor(0xFFEFEFF2), QColor(0xFFE0E0E0), QColor(0, 0, 0, 222), QColor(0xFFAAAAAA),
          QColor(0xFFEFEFF2)};
}
}  // namespace

QPalette themePalette(bool dark) {
  const Look l = lookOf(dark);
  // Every role the platform style draws with, so check boxes, radio
  // buttons, combo boxes, scroll bars and item views follow the theme.
  const QColor text = over(l.text, l.window);
  QPalette p(text, l.card, dark ? QColor(0xFF3A3B42) : QColor(Qt::white), dark ? QColor(0xFF0E0F12) : QColor(0xFFA0A0A0),
             l.hover, text, dark ? QColor(Qt::white) : QColor(Qt::black), l.window, l.window);
  p.setColor(QPalette::Midlight, dark ? QColor(0xFF2D2E35) : QColor(0xFFF5F5F5));
  p.setColor(QPalette::Shadow, dark ? QColor(Qt::black) : QColor(0xFF707070));
  p.setColor(QPalette::AlternateBase, l.card);
  p.setColor(QPalette::ToolTipBase, l.card);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Highlight, QColor(kAccent));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, dark ? QColor(0xFF4D9BFF) : QColor(kAccent));
  p.setColor(QPalette::LinkVisited, dark ? QColor(0xFF4D9BFF) : QColor(kAccent));
  p.setColor(QPalette::PlaceholderText, l.hint);
  const QColor disabled = over(dark ? QColor(255, 255, 255, 97) : QColor(0, 0, 0, 97), l.window);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  return p;
}

QColor menuBackground(bool dark) { return dark ? lookOf(true).card : QColor(Qt::white); }

QColor errorColor(bool dark) { return dark ? QColor(0xFFFF8A80) : QColor(0xFFC62828); }

namespace {

class ErrorColour : public QObject {
 public:
  ErrorColour(QWidget* owner, QLabel* label, QString style)
      : QObject(label), _owner(owner), _label(label), _style(std::move(style)) {
    owner->installEventFilter(this);
    recolour();
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == _owner && (e->type() == QEvent::Show || e->type() == QEvent::PaletteChange)) recolour();
    return false;
  }

 private:
  void recolour() {
    if (!_owner) return;
    const QString sheet = QString("%1 color: %2;").arg(_style, errorColor(windowIsDark(_owner)).name());
    if (_label->styleSheet() != sheet) _label->setStyleSheet(sheet);
  }
  QPointer<QWidget> _owner;
  QLabel* _label;
  QString _style;
};

}  // namespace

void keepErrorColour(QWidget* owner, QLabel* label, const QString& style) { new ErrorColour(owner, label, style); }

namespace {

// The ring a focused push or tool button shows: inside its edge, in its
// text colour (which stands out from its face by design, filled or flat,
// in either theme). Clicks go through it to the button.
class FocusRing : public QWidget {
 public:
  explicit FocusRing(QAbstractButton* button) : QWidget(button), _button(button) {
    setObjectName("focusRing");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ink = _button->palette().color(QPalette::ButtonText);
    if (ink.alpha() < 255) ink.setAlpha(255);
    p.setPen(QPen(ink, 2));
    p.setBrush(Qt::NoBrush);
    const double r = std::min(6.0, std::min(width(), height()) / 4.0);
    p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), r, r);
  }

 private:
  QAbstractButton* _button;
};

// Every push and tool button of the app: Enter presses it once it has the
// focus, as Space does, and it shows its ring while it has the focus from
// the keyboard or the app (a click gives none).
class ButtonKeys : public QObject {
 public:
  ButtonKeys() : QObject(qApp) { setObjectName("buttonKeys"); }
  static void watch(QWidget* w) {
    if (!qobject_cast<QPushButton*>(w) && !qobject_cast<QToolButton*>(w)) return;
    auto* keys = qApp->findChild<ButtonKeys*>("buttonKeys", Qt::FindDirectChildrenOnly);
    if (!keys) keys = new ButtonKeys;
    w->installEventFilter(keys);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* b = qobject_cast<QAbstractButton*>(watched);
    if (!b) return false;
    switch (event->type()) {
      case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(event);
        const bool enter = k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter;
        if (!enter || (k->modifiers() & ~Qt::KeypadModifier) || !b->hasFocus()) return false;
        if (!k->isAutoRepeat() && b->isEnabled()) b->click();
        return true;
      }
      case QEvent::FocusIn:
        if (static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason) ring(b, true);
        return false;
      case QEvent::FocusOut: ring(b, false); return false;
      case QEvent::Resize:
        if (auto* r = b->findChild<FocusRing*>("focusRing", Qt::FindDirectChildrenOnly)) r->setGeometry(b->rect());
        return false;
      default: return false;
    }
  }

 private:
  static void ring(QAbstractButton* b, bool on) {
    auto* r = b->findChild<FocusRing*>("focusRing", Qt::FindDirectChildrenOnly);
    if (!on) {
      if (r) r->hide();
      return;
    }
    if (!r) r = new FocusRing(b);
    r->setGeometry(b->rect());
    r->show();
    r->raise();
  }
};

// The platform style, with check box and radio button indicators drawn from
// the palette: an outline in a muted text colour, and when on the accent
// fill with a tick or dot in the highlighted text colour.
class ThemeStyle : public QProxyStyle {
 public:
  ThemeStyle() : QProxyStyle(QStyleFactory::create("Fusion")) { setObjectName("qexaThemeStyle"); }

  // Each widget of a themed window takes its theme's palette as it is
  // polished (a style sheet's colours then go on top): also widgets made
  // apart and added later, and those with style sheets of their own.
  void polish(QWidget* w) override {
    QProxyStyle::polish(w);
    ButtonKeys::watch(w);
    QWidget* top = w->window();
    // A popup of its own (a menu) follows the window it opens from.
    if (top == w && w->parentWidget()) top = w->parentWidget()->window();
    if (top == w || w->property("ownPalette").toBool() || !top->property("darkTheme").isValid()) return;
    w->setPalette(themePalette(top->property("darkTheme").toBool()));
  }
  using QProxyStyle::polish;

  void drawPrimitive(PrimitiveElement pe, const QStyleOption* o, QPainter* p, const QWidget* w) const override {
    // A check box or radio button focused from the keyboard: a ring in the
    // accent colour around its text (the platform's own is faint).
    if (pe == PE_FrameFocusRect && (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w))) {
      p->save();
      p->setRenderHint(QPainter::Antialiasing);
      p->setPen(QPen(o->palette.color(QPalette::Highlight), 1.5));
      p->setBrush(Qt::NoBrush);
      p->drawRoundedRect(QRectF(o->rect).adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
      p->restore();
      return;
    }
    if (pe != PE_IndicatorCheckBox && pe != PE_IndicatorRadioButton && pe != PE_IndicatorItemViewItemCheck)
      return QProxyStyle::drawPrimitive(pe, o, p, w);
    const bool on = o->state & (State_On | State_NoChange);
    const bool enabled = o->state & State_Enabled;
    const QPalette& pal = o->palette;
    QColor accent = pal.color(QPalette::Highlight);
    QColor outline = mix(pal.color(QPalette::Base), pal.color(QPalette::Active, QPalette::Text), 0.6);
    if (!enabled) {
      accent.setAlphaF(0.45);
      outline.setAlphaF(0.45);
    }
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(o->rect).adjusted(1.5, 1.5, -1.5, -1.5);
    const qreal side = std::min(r.width(), r.height());
    const QRectF box(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
    // Focused from the keyboard: a thicker outline, in the accent colour
    // (in the text colour around an accent fill), rings the indicator (a
    // box without a text of its own has nothing else to show it).
    const bool ringed = (o->state & State_HasFocus) && (o->state & State_KeyboardFocusChange) && enabled;
    if (ringed)
      p->setPen(QPen(on ? pal.color(QPalette::Active, QPalette::Text) : accent, 2));
    else
      p->setPen(QPen(on ? accent : outline, 1.5));
    p->setBrush(on ? QBrush(accent) : pal.brush(QPalette::Base));
    QColor mark = pal.color(QPalette::HighlightedText);
    if (!enabled) mark.setAlphaF(0.7);
    if (pe == PE_IndicatorRadioButton) {
      p->drawEllipse(box);
      if (on) {
        p->setPen(Qt::NoPen);
        p->setBrush(mark);
        const qreal d = side * 0.4;
        p->drawEllipse(QRectF(box.center().x() - d / 2, box.center().y() - d / 2, d, d));
      }
    } else {
      p->drawRoundedRect(box, 3, 3);
      if (o->state & State_NoChange) {
        p->setPen(QPen(mark, 2, Qt::SolidLine, Qt::RoundCap));
        p->drawLine(QPointF(box.left() + side * 0.25, box.center().y()), QPointF(box.right() - side * 0.25, box.center().y()));
      } else if (on) {
        p->setPen(QPen(mark, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF a(box.left() + side * 0.22, box.top() + side * 0.52);
        const QPointF b(box.left() + side * 0.42, box.top() + side * 0.72);
        const QPointF c(box.left() + side * 0.78, box.top() + side * 0.3);
        p->drawPolyline(QPolygonF({a, b, c}));
      }
    }
    p->restore();
  }
};
}  // namespace

QString themeStyleSheet(bool dark) {
  const Look l = lookOf(dark);
  // Filled buttons in the accent colour, outlined ones on the card colour,
  // dialogs as rounded cards, dense filled text fields, and the tab bar.
  QString filled = "QPushButton[buttonStyle=\"filled\"] { background: #0071FF; color: white; border: none; border-radius: 8px;"
                   " padding: 6px 14px; }"
                   " QPushButton[buttonStyle=\"filled\"]:disabled { color: rgba(255,255,255,179); %1 }";
  filled = filled.arg(dark ? "background: rgba(255,255,255,26);" : "background: rgba(0,113,255,120);");
  const QString outlined =
      QString(" QPushButton[buttonStyle=\"outlined\"] { background: %1; color: %2; border: %3; border-radius: 8px;"
              " padding: 6px 14px; }")
          .arg(css(l.card), dark ? "rgba(255,255,255,179)" : "rgba(0,0,0,222)",
               dark ? "0.5px solid rgba(255,255,255,31)" : "none");
  const QString hover = QString(" QPushButton[buttonStyle=\"filled\"]:hover { background: #1A80FF; }"
                                " QPushButton[buttonStyle=\"outlined\"]:hover { background: %1; }")
                            .arg(css(l.hover));
  // Style sheets replace the palette below them: text takes its colour here,
  // and a disabled one (a locked settings row) the palette's disabled colour.
  const QString text = QString(" QLabel, QCheckBox, QRadioButton { color: %1; }"
                               " QLabel:disabled, QCheckBox:disabled, QRadioButton:disabled, QComboBox:disabled { color: %2; }")
                           .arg(css(l.text), css(themePalette(dark).color(QPalette::Disabled, QPalette::WindowText)));
  const QString fields = QString(" QLineEdit { background: %1; color: %2; border: 1px solid %1; border-radius: 8px;"
                                 " padding: 4px 8px; } QLineEdit:focus { border-color: #0071FF; }")
                             .arg(css(l.card), css(l.text));
  const QString bar = QString(" QFrame#tabBar { background: %1; }").arg(css(l.card));
  // Combo boxes and their lists (drawn by the sheet when a box has a border of its own).
  const QString combos = QString(" QComboBox { background: %1; color: %2; } QComboBox QAbstractItemView { background: %1;"
                                 " color: %2; selection-background-color: #0071FF; selection-color: white; }")
                             .arg(css(l.card), css(l.text));
  const QString placeholder =
      QString(" QLabel#session-page-placeholder, QLabel#settings-page-placeholder { background: %1; color: %2; }")
          .arg(css(l.window), css(l.text));
  return text + filled + outlined + hover + fields + bar + combos + placeholder;
}

void applyTheme(QWidget* window, bool dark) {
  if (window == nullptr) return;
  // Set first: widgets read it when the palette change reaches them.
  window->setProperty("darkTheme", dark);
  // The platform style, drawing from each window's palette: set for the
  // whole application (it keeps no state of its own), so that widgets with
  // style sheets of their own, which draw with the application's style
  // below their sheet, follow it too.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
      app && QApplication::style()->objectName() != "qexaThemeStyle")
    QApplication::setStyle(new ThemeStyle);
  // Palettes pass from a window to its widgets also under style sheets (by
  // default a style sheet cuts every widget below it off its parent's
  // palette, and the platform-drawn parts stay in the application's colours).
  QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles, true);
  // The sheet is dropped first so that every widget is polished anew under
  // the new palette.
  window->setStyleSheet(QString());
  window->setPalette(themePalette(dark));
  window->setStyleSheet(themeStyleSheet(dark));
  applyLinkColour(window, dark);
}

void applyLinkColour(QWidget* window, bool dark) {
  // Rich text takes its links' colour from the application's palette as
  // the text is read: that palette gets the theme's link colour, and the
  // window's labels that show links read their text again.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  const QPalette theme = themePalette(dark);
  QPalette app = QApplication::palette();
  if (app.color(QPalette::Link) != theme.color(QPalette::Link) ||
      app.color(QPalette::LinkVisited) != theme.color(QPalette::LinkVisited)) {
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      app.setColor(group, QPalette::Link, theme.color(QPalette::Link));
      app.setColor(group, QPalette::LinkVisited, theme.color(QPalette::LinkVisited));
    }
    // Not a change of the platform's appearance: the application's own
    // notice of it is held back (its widgets are told as usual).
    struct Quiet : QObject {
      bool eventFilter(QObject* o, QEvent* e) override {
        return o == qApp && e->type() == QEvent::ApplicationPaletteChange;
      }
    } quiet;
    qApp->installEventFilter(&quiet);
    QApplication::setPalette(app);
    qApp->removeEventFilter(&quiet);
  }
  if (window == nullptr) return;
  for (auto* label : window->findChildren<QLabel*>()) {
    const QString text = label->text();
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich || !text.contains("<a", Qt::CaseInsensitive)) continue;
    label->setText(QString());
    label->setText(text);
  }
}

QString dialogCardStyleSheet(bool dark) {
  const Look l = lookOf(dark);
  return QString("QFrame[dialogCard=\"true\"] { background: %1; border: 1px solid %2; border-radius: 18px; }")
      .arg(css(l.window), css(l.border));
}

bool windowIsDark(const QWidget* widget) {
  const QWidget* w = widget ? widget->window() : nullptr;
  return w && w->property("darkTheme").toBool();
}

ThemeMode MyTheme::getThemeModePreference() const {
  return themeModeFromOption(_calls.mainGetLocalOption ? _calls.mainGetLocalOption(common::key(keys::local::kTheme)) : QString());
}

ThemeMode MyTheme::currentThemeMode() const {
  const ThemeMode p = getThemeModePreference();
  if (p != ThemeMode::system) return p;
  return _calls.platformDark && _calls.platformDark() ? ThemeMode::dark : ThemeMode::light;
}

QCoro::Task<> MyTheme::changeDarkMode(ThemeMode mode) {
  const bool platformDark = _calls.platformDark && _calls.platformDark();
  _dark = isDarkMode(mode, platformDark);
  if (_calls.apply) {
    _calls.apply(_dark);
  } else {
    applyTheme(_window, _dark);
  }
  if (!_isMain) co_return;
  if (_calls.mainSetLocalOption) co_await _calls.mainSetLocalOption(common::key(keys::local::kTheme), themeOptionValue(mode, _custom));
  if (_calls.mainChangeTheme) co_await _calls.mainChangeTheme(themeModeText(mode));
  if (mode != ThemeMode::system && _calls.updateSystemWindowTheme)
    _calls.updateSystemWindowTheme(mode == ThemeMode::dark ? SystemWindowTheme::dark : SystemWindowTheme::light);
}

}  // namespace ui
