/*
 * Turns a tab controller's state into a bar of tabs with a stack of pages below it, and sends the
 * user's clicks back to that controller. The widget listens to the controller, and each change
 * runs rebuild, which replaces the tab widgets, brings the page stack in line, scrolls the
 * selected tab into view and measures which tabs are out of sight. Keys of hidden tabs collect in
 * one list, which decides whether the drop-down shows and what its menu offers. An event filter
 * turns mouse, wheel and resize events into window drags, maximize taps, strip scrolling and saved
 * frames. The controller may be destroyed first, so a shared alive flag is checked before late
 * events touch it.
 */
#include "desktop/widgets/tabbar_widget.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QEasingCurve>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <nlohmann/json.hpp>

#include "base/option_helpers.h"
#include "base/scheduler.h"
#include "common/widgets/dialog.h"
#include "common/widgets/shared_widgets.h"
#include "generated_bridge/option_keys.h"

namespace ui {

namespace keys = ::ui::option_keys;

using common::ActionIcon;

int tabBarHeight(DesktopTabType) { return 28; }

namespace {
// One answer for several places: the tab height, the bar's bottom margin and the painted border
// depend on it, so they must agree on the type.
bool hasBarDivider(DesktopTabType t) { return t == DesktopTabType::main || t == DesktopTabType::install; }
}  // namespace

// Together with the divider this fills the bar: 27 + 1 = 28 pixels, or 28 with no divider.
int tabHeight(DesktopTabType t) { return hasBarDivider(t) ? 27 : 28; }

// The alias wins over the id, and the hostname is added only when the label does not already
// contain it in any case. Alias "Office" with hostname "pc1" gives "Office@pc1", while "My PC1"
// stays as it is. A failure in reading the record falls back to the plain label.
QString getDesktopTabLabel(const QString& peerId, const QString& alias, const QString& peerRecordJson,
                           const std::function<void(const QString&)>& log) {
  const QString label = alias.isEmpty() ? peerId : alias;
  try {
    // Throws on malformed or empty text, and at() below throws on a missing key; both end in the
    // catch, where they are logged if a log is given.
    const auto j = nlohmann::json::parse(peerRecordJson.toStdString());
    const auto& host = j.at("info").at("hostname");
    // A hostname of another type, such as null, is no error: the label is returned without a log
    // entry.
    if (!host.is_string()) return label;
    const QString hostname = QString::fromStdString(host.get<std::string>());
    if (!hostname.isEmpty() && !label.contains(hostname, Qt::CaseInsensitive)) return label + "@" + hostname;
  } catch (const std::exception& e) {
    if (log) log(QString("Failed to get hostname:") + e.what());
  }
  return label;
}

QString oneLineLabel(const QString& text, const QFontMetrics& metrics, int width) {
  // Far more characters than the width shows, so a text of any length is
  // measured in the same short time.
  const qsizetype room = 4 * qsizetype(std::max(width, 1));
  // For a width of 200 this keeps at most 800 UTF-16 units, and at least 4 even when the width is
  // zero or negative.
  QString line = text.left(room);
  // The cut can fall inside a surrogate pair, and the half left behind is no valid character. As
  // room is at least 4, the line has a last character here.
  if (text.size() > room && line.back().isHighSurrogate()) line.chop(1);
  // Line breaks, tabs and other control characters become spaces, so a label cannot spread over
  // several lines.
  for (QChar& c : line)
    if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
        c.category() == QChar::Separator_Paragraph)
      c = QChar(' ');
  // Added before eliding, so a shortened text still shows that it was cut even if its first part
  // fits the width.
  if (text.size() > room) line += QChar(0x2026);
  return metrics.elidedText(line, Qt::ElideRight, width);
}

// Keeps the keys unique and in the order the tabs became hidden. A 200-pixel tab showing 150
// pixels is at 0.75 and counts as visible; with 149 pixels it is at 0.745 and its key is added.
void updateInvisibleTabKeys(std::vector<QString>& keys, const QString& key, double visibleFraction,
                            const DesktopTabController& controller) {
  auto has = [&](const QString& k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); };
  if (visibleFraction < 0.75) {
    if (!has(key)) keys.push_back(key);
    // Drops keys whose tab no longer exists. This runs only in the hidden case, so
    // updateVisibility does the same once after its loop.
    std::erase_if(keys, [&](const QString& k) { return !controller.indexOf(k); });
  } else {
    std::erase(keys, key);
  }
}

// Needs one of the listed window types, at least two tabs and a hidden key that still names a tab;
// a stale key alone does not show the button.
bool showTabDropDown(const DesktopTabController& c, const std::vector<QString>& invisibleKeys) {
  const auto t = c.tabType();
  const bool kind = t == DesktopTabType::remoteScreen || t == DesktopTabType::fileTransfer ||
                    t == DesktopTabType::viewCamera || t == DesktopTabType::portForward || t == DesktopTabType::cm;
  if (!kind || c.length() < 2) return false;
  return std::any_of(invisibleKeys.begin(), invisibleKeys.end(), [&](const QString& k) { return c.indexOf(k).has_value(); });
}

// Entries follow the order of the strip, not the order in which tabs became hidden, and carry the
// tab's place in the whole strip: if the third tab alone is hidden, its entry starts with "3." The
// entries point to the controller, which must outlive them.
std::vector<MenuEntry> hiddenTabMenuEntries(DesktopTabController& c, const std::vector<QString>& invisibleKeys,
                                            const std::function<QString(const QString&)>& labelGetter) {
  std::vector<MenuEntry> out;
  const auto& tabs = c.state().tabs;
  for (size_t i = 0; i < tabs.size(); ++i) {
    const QString key = tabs[i].key;
    if (std::find(invisibleKeys.begin(), invisibleKeys.end(), key) == invisibleKeys.end()) continue;
    const QString label = labelGetter ? labelGetter(key) : tabs[i].label;
    auto* ctl = &c;
    // The action holds the key rather than the index, so it still finds its tab if others were
    // closed or moved while the menu was open. The number is filled in before the label, so a "%1"
    // inside a label stays as text.
    out.push_back(MenuEntry::button(QString("%1. %2").arg(i + 1).arg(label), [ctl, key] { ctl->jumpToByKey(key); }));
  }
  return out;
}

namespace {
// Polls every 30 ms until the window left full screen or 30 ticks passed,
// then runs the closing step 700 ms later.
void waitLeftFullscreen(Scheduler& s, SubWindowClose how, std::function<void()> closing, int count) {
  // Each tick schedules the next with a higher count, so a window that stays in full screen delays
  // closing by at most 30 × 30 + 700 ms, or 1.6 seconds. The scheduler is held by reference and
  // must outlive the wait, and isFullscreen must be set because it is called unchecked.
  s.after(30, [&s, how, closing, count] {
    const int n = count + 1;
    if (!how.isFullscreen() || n >= 30) {
      s.after(700, closing);
      return;
    }
    waitLeftFullscreen(s, how, closing, n);
  });
}
}  // namespace

// Asks first, then leaves full screen if needed, then clears the tabs and hides the window. The
// wait may run after this function returns, so the controller and scheduler must live until it
// ends, while the callbacks in how are copied.
void closeSubWindow(DesktopTabController& controller, Scheduler& scheduler, const SubWindowClose& how) {
  // The caller's question takes precedence over the controller's. With neither set the window
  // closes unasked; an answer of false stops before anything has changed.
  const auto& ask = how.onWindowCloseButton ? how.onWindowCloseButton : controller.onWindowCloseButton;
  if (ask && !ask()) return;
  auto* ctl = &controller;
  auto closing = [ctl, how] {
    if (ctl->length() > 0) {
      if (how.log) how.log("close not empty multiwindow from taskbar");
      // Tabs go before the window is hidden, so it does not keep its old tabs while out of sight.
      ctl->clear();
    }
    if (how.hideWindow) how.hideWindow();
  };
  // A missing isFullscreen counts as not full screen and closes at once, which also guarantees
  // that the wait below has a function to call.
  if (!(how.isFullscreen && how.isFullscreen())) {
    closing();
    return;
  }
  if (how.leaveFullscreen) how.leaveFullscreen();
  waitLeftFullscreen(scheduler, how, closing, 0);
}

void onAddSetting(DesktopTabController& controller, const std::function<QWidget*()>& makePage) {
  // The fixed key keeps this to one settings tab: if one is there it is selected, and makePage is
  // not called.
  if (controller.jumpToByKey("Settings")) return;
  TabInfo t;
  t.key = "Settings";
  t.label = "Settings";
  t.selectedIcon = textGlyphIcon(QString::fromUtf8("\u2692"));
  // Both icons must be set, because rebuild shows no icon at all when either one is null.
  t.unselectedIcon = t.selectedIcon;
  t.closable = true;
  t.page = makePage ? makePage() : nullptr;
  controller.add(std::move(t));
}

// Reports true through done for OK alone. Cancel, a dialog that ends without a value and a dialog
// that could not be shown all report false, so the caller closes nothing by accident.
void closeConfirmDialog(common::OverlayDialogManager& dialogs, const CloseConfirmCalls& calls,
                        std::function<void(bool)> done) {
  std::function<QString(const QString&)> tr = calls.translate;
  // Without a translator the keys serve as the texts, so the code below can call tr unchecked.
  if (!tr) tr = [](const QString& k) { return k; };
  auto setOption = calls.mainSetLocalOption;
  const bool custom = calls.customClient;
  auto shown = dialogs.show(
      [tr, setOption, custom](common::DialogClose close) -> QWidget* {
        auto* title = new QWidget;
        auto* titleRow = new QHBoxLayout(title);
        titleRow->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel(QString::fromUtf8("\u26A0"), title);
        icon->setObjectName("warningIcon");
        icon->setStyleSheet("color: #FF0000; font-size: 28px;");
        auto* titleText = new QLabel(tr("Warning"), title);
        titleText->setTextFormat(Qt::PlainText);
        titleRow->addWidget(icon);
        titleRow->addWidget(titleText, 1);

        auto* content = new QWidget;
        auto* col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        auto* text = new QLabel(tr("Disconnect all devices?"), content);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        auto* box = new QCheckBox(tr("Confirm before closing multiple tabs"), content);
        box->setObjectName("confirmClosingTabs");
        box->setChecked(true);
        col->addWidget(text);
        col->addWidget(box);

        auto cancel = [close] { close(QVariant(false)); };
        // The checkbox belongs to the dialog, while the action can be held longer. A box that is
        // already gone reads as unticked.
        QPointer<QCheckBox> boxGuard = box;
        auto submit = [close, setOption, boxGuard, custom] {
          const bool keepAsking = boxGuard && boxGuard->isChecked();
          // The option is written on OK alone, so Cancel leaves the stored choice as it was even
          // if the box was unticked.
          if (setOption)
            {
            const QString key = common::key(keys::local::kEnableConfirmClosingTabs);
            setOption(key, common::bool2option(key, keepAsking, custom));
          }
          close(QVariant(true));
        };
        auto* cancelButton = common::dialogButton(tr, "Cancel", cancel, true);
        cancelButton->setObjectName("cancelButton");
        auto* okButton = common::dialogButton(tr, "OK", submit);
        okButton->setObjectName("okButton");
        auto* dialog = new common::CustomAlertDialog(title, content, {cancelButton, okButton}, submit, cancel);
        dialog->setObjectName("closeConfirmDialog");
        dialog->setMaximumWidth(500);
        return dialog;
      },
      std::nullopt, [done](std::optional<QVariant> r) { done(r && r->toBool()); });
  // A dialog that was not shown never reaches the callback above, so the answer is given here;
  // otherwise the caller would wait forever.
  if (!shown) done(false);
}

namespace {
// A glyph drawn white on transparent: the action icon tints it by its alpha.
QIcon glyphIcon(const QString& text, const QFont& font) {
  constexpr int kSide = 64;
  QPixmap pm(kSide, kSide);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont f = font;
  // The glyph is drawn large, 60 pixels in a 64-pixel square, because the icon is scaled down to
  // sizes such as 12 or 18 where it is used.
  f.setPixelSize(kSide - 4);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(pm.rect(), Qt::AlignCenter, text);
  // Painting ends before the pixmap is copied into the icon.
  p.end();
  return QIcon(pm);
}
}  // namespace

QPixmap tintedPixmap(const QIcon& icon, int side, const QColor& color) {
  QPixmap pm = icon.pixmap(side, side);
  QPainter p(&pm);
  // SourceIn keeps the alpha of what is already there and takes the new colour, so soft edges
  // survive: a half transparent white pixel becomes half transparent in the given colour. The
  // icon's own colours are lost.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(pm.rect(), color);
  return pm;
}

QIcon tabbarGlyphIcon(char16_t glyph, const QString& fallback) {
  // The family is looked up first because Qt silently substitutes another font for a missing one,
  // and that font may have no such glyph. Without it the fallback text is drawn in the default
  // font.
  if (QFontDatabase::families().contains("Tabbar")) return glyphIcon(QString(QChar(glyph)), QFont("Tabbar"));
  return glyphIcon(fallback, QFont());
}

QIcon textGlyphIcon(const QString& text) { return glyphIcon(text, QFont()); }

QIcon dropDownArrowIcon() { return glyphIcon(QString::fromUtf8("\u25BE"), QFont()); }

// The returned button belongs to parent, and the scheduler must outlive it. Both onClick and
// translate may be empty: then a tap does nothing and the message is shown as its key.
ActionIcon* makeAddButton(QWidget* parent, Scheduler& scheduler, std::function<void()> onClick,
                          const std::function<QString(const QString&)>& translate, const TabbarTheme& theme) {
  ActionIcon::Options o;
  o.message = "New Connection";
  o.icon = tabbarGlyphIcon(tabbar_glyph::kAdd, "+");
  o.iconSize = 12;
  o.boxSize = 27;
  o.onTap = [cb = std::move(onClick)] {
    if (cb) cb();
  };
  common::CoreTranslate tr = translate;
  if (!tr) tr = [](const QString& k) { return k; };
  auto* b = new ActionIcon(std::move(o), tr, scheduler, theme, parent);
  b->setObjectName("addButton");
  return b;
}

// Prefers a menu above and to the right of the pointer, and flips an axis only if the other side
// has room. With an 800 × 600 overlay, a 200 × 300 menu and the pointer at (700, 100), the first
// place is (700, -200); x flips to 500 and y to 100. The shared popup placement then has the last
// word, also when neither side fits.
QPoint rightMenuPosition(QSize overlay, QSize menu, QPoint pointer) {
  QPoint at(pointer.x(), pointer.y() - menu.height());
  if (at.x() + menu.width() > overlay.width() && pointer.x() - menu.width() >= 0) at.rx() = pointer.x() - menu.width();
  if (at.y() < 0 && pointer.y() + menu.height() <= overlay.height()) at.ry() = pointer.y();
  return popupMenuPosition(overlay, menu, at);
}

// Shows one menu at a time. The builder receives a callback that closes the menu and may return
// null for no menu. The overlay becomes the menu's parent, and this object must outlive the
// callback, which holds a plain pointer to it.
void RightMenu::show(QWidget* overlay, QPoint pos, const std::function<QWidget*(std::function<void()>)>& builder) {
  // Also cancels the old menu's timer, which would otherwise close the new menu too early.
  close();
  QWidget* menu = builder([this] { close(); });
  if (menu == nullptr) return;
  menu->setParent(overlay);
  // The app's popup menu knows its whole size and keeps the place it is
  // given when it lays itself out again as it shows.
  auto* popup = dynamic_cast<PopupMenu*>(menu);
  // A plain widget has to take its size from its contents before a place can be worked out for it.
  if (popup == nullptr) menu->adjustSize();
  const QPoint at = rightMenuPosition(overlay->size(), popup ? popup->wholeSize() : menu->size(), pos);
  if (popup) {
    popup->placeAt(at);
  } else {
    menu->move(at);
  }
  // Needed even for a menu the builder had already shown, because changing a widget's parent hides
  // it.
  menu->show();
  menu->raise();
  _menu = menu;
  // An untouched menu closes itself after this time; closing it earlier cancels the timer.
  _timer.start(kAutoCloseMs, [this] { close(); });
}

// May be called repeatedly, and without a menu it just cancels the timer. A click inside the menu
// can lead here, so the menu is hidden at once but deleted only when control is back in the event
// loop.
void RightMenu::close() {
  _timer.cancel();
  if (_menu) {
    _menu->hide();
    _menu->deleteLater();
  }
  _menu = nullptr;
}

namespace {

// The close button of a tab: an 18-pixel cross in the tab's icon colour on
// a round closeHover background while the pointer is on it.
class TabCloseButton : public QAbstractButton {
 public:
  TabCloseButton(QColor icon, QColor hover, QWidget* parent) : QAbstractButton(parent), _icon(icon), _hover(hover) {
    setObjectName("tabClose");
    setFixedSize(18, 18);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }
  QColor iconColor() const { return _icon; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(_hover);
      p.drawEllipse(rect());
    }
    p.setPen(QPen(_icon, 1.5));
    // Five pixels off each side of the 18 leave an 8-pixel square for the cross.
    const QRectF r = QRectF(rect()).adjusted(5, 5, -5, -5);
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
  }
  // Entering and leaving must repaint, because the round background is chosen from underMouse
  // while painting.
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  QColor _icon, _hover;
};

// What one tab shows and does.
struct TabLook {
  QString text;
  // When null, the tab leaves out both the icon and the gap after it.
  QIcon icon;
  bool showTooltip = true;
  bool closable = true;
  bool selected = false;
  bool divider = false;  // a divider follows the tab
  // In pixels; a longer text is elided to this width.
  int maxLabelWidth = 200;
  // Colour of a 2-pixel line along the bottom of the selected tab; unset draws none.
  std::optional<QColor> selectedBorder;
  TabbarTheme theme;
};

// One tab: label as plain text, tooltip escaped, the selected background
// and border, the divider after it, and a close button while hovered.
// A right press on it asks for the tab's menu at the pointer.
class TabWidget : public QFrame {
 public:
  // Builds the tab for one fixed look; a change of selection, text or theme is shown by replacing
  // the widget in rebuild. onClick and, for a closable tab, onCloseClick must be set because they
  // are called unchecked, while onSecondaryPress may be empty.
  TabWidget(const TabLook& look, std::function<void()> onClick, std::function<void()> onCloseClick,
            std::function<void(QPoint)> onSecondaryPress, QWidget* parent)
      : QFrame(parent), _look(look), _onClick(std::move(onClick)), _onSecondaryPress(std::move(onSecondaryPress)) {
    setObjectName(look.selected ? "selectedTab" : "tab");
    setProperty("selected", look.selected);
    setAttribute(Qt::WA_Hover);
    const TabbarTheme& t = look.theme;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 5, 0);
    row->setSpacing(0);
    if (!look.icon.isNull()) {
      auto* image = new QLabel(this);
      image->setObjectName("tabIcon");
      image->setFixedSize(18, 18);
      image->setPixmap(tintedPixmap(look.icon, 18, look.selected ? t.selectedTabIcon : t.unselectedTabIcon));
      row->addWidget(image);
      row->addSpacing(5);
    }
    auto* label = new QLabel(this);
    label->setObjectName("tabLabel");
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setMaximumWidth(look.maxLabelWidth);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, look.selected ? t.selectedText : t.unselectedText);
    label->setPalette(pal);
    // The colour is set here as well as in the palette, since a style sheet further up can
    // override a palette colour.
    label->setStyleSheet(QString("color: %1;").arg((look.selected ? t.selectedText : t.unselectedText).name(QColor::HexArgb)));
    // Elided to the same width as the label's maximum, so the text ends in an ellipsis instead of
    // being clipped.
    label->setText(oneLineLabel(look.text, label->fontMetrics(), look.maxLabelWidth));
    row->addWidget(label);
    // Tooltips format text that looks like HTML, so a label holding a tag is escaped to show the
    // tag itself. The tooltip has the full text, not the elided one.
    if (look.showTooltip) setToolTip(look.text.toHtmlEscaped());
    if (look.closable) {
      // The slot keeps its width so that the tab does not jump on hover.
      row->addSpacing(10);
      auto* slot = new QWidget(this);
      slot->setFixedSize(18, 18);
      auto* slotRow = new QHBoxLayout(slot);
      slotRow->setContentsMargins(0, 0, 0, 0);
      _close = new TabCloseButton(look.selected ? t.selectedIcon : t.unselectedIcon, t.closeHover, slot);
      slotRow->addWidget(_close);
      _close->hide();
      // The close action can end in a rebuild that disposes of this tab; the deletion is deferred,
      // so the button still exists while its click is handled.
      QObject::connect(_close, &QAbstractButton::clicked, _close, [cb = std::move(onCloseClick)] { cb(); });
      row->addWidget(slot);
    }
    // The strip scrolls instead of squeezing its tabs.
    setMinimumWidth(sizeHint().width());
  }
  QWidget* closeButton() const { return _close; }

 protected:
  bool event(QEvent* e) override {
    // Hover and plain enter events can both arrive for one movement; showing or hiding twice
    // changes nothing.
    if (_close && (e->type() == QEvent::HoverEnter || e->type() == QEvent::Enter)) _close->show();
    if (_close && (e->type() == QEvent::HoverLeave || e->type() == QEvent::Leave)) _close->hide();
    return QFrame::event(e);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (_look.selected) {
      p.fillRect(rect(), _look.theme.selectedTabBackgroundColor);
      // Painted after the background, which would cover it otherwise.
      if (_look.selectedBorder) p.fillRect(QRect(0, height() - 2, width(), 2), *_look.selectedBorder);
    }
    if (_look.divider && height() > 20) p.fillRect(QRect(width() - 1, 10, 1, height() - 20), _look.theme.tabDivider);
  }
  // A press on a tab never starts a window drag.
  void mousePressEvent(QMouseEvent* e) override {
    // Accepting keeps the press from travelling up to the bar, and makes the matching release come
    // back to this tab.
    e->accept();
    if (e->button() == Qt::RightButton && _onSecondaryPress) _onSecondaryPress(e->globalPosition().toPoint());
  }
  // Without this a double click on a tab would travel up to the bar, which treats it as a press of
  // its own.
  void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // A click counts on release, and only while the pointer is still over the tab, so sliding off
    // cancels it. The callback comes last because it can replace this very widget.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) _onClick();
  }

 private:
  TabLook _look;
  std::function<void()> _onClick;
  std::function<void(QPoint)> _onSecondaryPress;
  TabCloseButton* _close = nullptr;
};

}  // namespace

// Builds the fixed frame of bar, scrolling strip, action panel and page stack; the tabs and pages
// themselves come from rebuild. The alive flag is taken here because it can still be read after
// the controller is gone.
DesktopTab::DesktopTab(DesktopTabController& controller, QWidget* parent,
                       std::function<QString(const QString&)> translate)
    : QWidget(parent), _controller(controller), _controllerAlive(controller.aliveFlag()), _translate(std::move(translate)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  _bar = new QFrame(this);
  _bar->setObjectName("tabBar");
  _bar->setFixedHeight(tabBarHeight(controller.tabType()));
  auto* barRow = new QHBoxLayout(_bar);
  // Room for the system's window buttons; main-like bars keep a 1-pixel
  // divider (the frame's bottom border) below their 27 pixels.
  barRow->setContentsMargins(78, 0, 0, hasBarDivider(controller.tabType()) ? 1 : 0);
  barRow->setSpacing(0);
  // The strip fills the free width and scrolls sideways; presses on its
  // empty part reach the bar, which is the drag area.
  _stripScroll = new QScrollArea(_bar);
  _stripScroll->setObjectName("tabStrip");
  _stripScroll->setFrameShape(QFrame::NoFrame);
  _stripScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content grows to the strip's width when the tabs are few, and the stretch below then keeps
  // them together at the left.
  _stripScroll->setWidgetResizable(true);
  _stripScroll->setFocusPolicy(Qt::NoFocus);
  _stripScroll->setStyleSheet("QScrollArea#tabStrip, QScrollArea#tabStrip > QWidget > QWidget { background: transparent; }");
  auto* stripHost = new QWidget;
  stripHost->setObjectName("tabStripContent");
  _strip = new QHBoxLayout(stripHost);
  _strip->setContentsMargins(0, 0, 0, 0);
  _strip->setSpacing(0);
  // Must stay the last item: rebuild inserts each tab at its own index, in front of it.
  _strip->addStretch(1);
  _stripScroll->setWidget(stripHost);
  barRow->addWidget(_stripScroll, 1);
  barRow->addSpacing(10);
  // The window action panel: the drop-down of hidden tabs, then the tail.
  _panel = new QWidget(_bar);
  _panel->setObjectName("windowActionPanel");
  auto* panelRow = new QHBoxLayout(_panel);
  panelRow->setContentsMargins(0, 0, 0, 0);
  panelRow->setSpacing(0);
  ActionIcon::Options dropDown;
  dropDown.icon = dropDownArrowIcon();
  dropDown.iconSize = 12;
  dropDown.boxSize = 27;
  dropDown.onTap = [this] { openHiddenTabsMenu(); };
  // Asking for the scheduler here creates the bar's own one, so the icon depends on that one for
  // its whole life.
  _dropDown = new ActionIcon(std::move(dropDown), {}, scheduler(), _theme, _panel);
  _dropDown->setObjectName("tabDropDown");
  _dropDown->hide();
  // The filter notes where the icon was pressed, so that the menu can open at that point.
  _dropDown->installEventFilter(this);
  panelRow->addWidget(_dropDown);
  barRow->addWidget(_panel);
  column->addWidget(_bar);
  _pages = new QStackedWidget(this);
  _pages->setObjectName("tabPages");
  // Only the page area itself: its pages keep their own backgrounds.
  if (controller.tabType() == DesktopTabType::remoteScreen)
    _pages->setStyleSheet("QStackedWidget#tabPages { background: black; }");
  column->addWidget(_pages, 1);
  paintBarDivider();
  // Three objects are watched for different reasons: the bar for drags and taps, the viewport for
  // the wheel and its size, and the strip's content for its size.
  _bar->installEventFilter(this);
  _stripScroll->viewport()->installEventFilter(this);
  stripHost->installEventFilter(this);
  // Scrolling and a change of range both alter which tabs are in view, so both lead to a new
  // measurement.
  QObject::connect(_stripScroll->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateVisibility(); });
  QObject::connect(_stripScroll->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { updateVisibility(); });
  // The callback holds a plain pointer to this widget, so the destructor must unlisten.
  _listener = _controller.listen([this] { rebuild(); });
  rebuild();
}

// Keeps the two flags from being true together: minimizing clears maximized, and maximizing or
// restoring clears minimized. Focus changes touch neither.
void applyWindowEvent(StateGlobal& state, TabBarWindowEvent event) {
  switch (event) {
    case TabBarWindowEvent::focus: state.isFocused.set(true); break;
    case TabBarWindowEvent::blur: state.isFocused.set(false); break;
    case TabBarWindowEvent::minimize:
      state.isMinimized = true;
      state.setMaximized(false);
      break;
    case TabBarWindowEvent::maximize:
    case TabBarWindowEvent::unmaximize:
      state.isMinimized = false;
      state.setMaximized(event == TabBarWindowEvent::maximize);
      break;
  }
}

// Creates the bar's own scheduler on first use, and otherwise returns the one last set.
Scheduler& DesktopTab::scheduler() {
  if (_scheduler == nullptr) {
    _ownScheduler = std::make_unique<QtScheduler>();
    _scheduler = _ownScheduler.get();
  }
  return *_scheduler;
}

// The bar's own scheduler stays: the drop-down icon was made on it.
void DesktopTab::setScheduler(Scheduler& s) {
  // The wheel timer and the right menu hold the old scheduler, so they are dropped here and made
  // again on the new one at their next use. The given scheduler must outlive them.
  _wheelDebounce.reset();
  _rightMenu.reset();
  _scheduler = &s;
}

void DesktopTab::paintBarDivider() {
  if (!hasBarDivider(_controller.tabType())) return;
  _bar->setStyleSheet(QString("QFrame#tabBar { border-bottom: 1px solid %1; }").arg(_theme.tabDivider.name()));
}

void DesktopTab::setTabbarTheme(const TabbarTheme& theme) {
  // Palette and style events arrive often, and an equal theme ends here without rebuilding the
  // strip.
  if (theme == _theme) return;
  _theme = theme;
  paintBarDivider();
  // Searches the whole panel, so icons inside the tail change along with the drop-down.
  for (auto* w : _panel->findChildren<QWidget*>())
    if (auto* icon = dynamic_cast<ActionIcon*>(w)) icon->setTheme(theme);
  rebuild();
}

void DesktopTab::setSelectedBorderColor(std::optional<QColor> color) {
  _selectedBorderColor = color;
  rebuild();
}

// The bar takes the colours of its window's theme whenever the window's
// palette or style sheet changes (the theme was applied; a style sheet
// stops the palette change from reaching us) and when it is first shown.
void DesktopTab::changeEvent(QEvent* e) {
  // Setting a theme rebuilds from the controller, so the event is left to the base class once the
  // controller is gone.
  if ((e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) && *_controllerAlive)
    setTabbarTheme(TabbarTheme::of(windowIsDark(this)));
  QWidget::changeEvent(e);
}

void DesktopTab::showEvent(QShowEvent* e) {
  if (*_controllerAlive) setTabbarTheme(TabbarTheme::of(windowIsDark(this)));
  // The bar follows its window's moves and resizes from here on.
  if (window() != _frameWindow) {
    // The bar can have moved to another window since it was last shown; the old window's moves
    // must no longer save a frame.
    if (_frameWindow) _frameWindow->removeEventFilter(this);
    _frameWindow = window();
    // When the bar is itself the top window, it does not watch itself.
    if (_frameWindow != this) _frameWindow->installEventFilter(this);
  }
  QWidget::showEvent(e);
}

void DesktopTab::setLabelGetter(LabelGetter getter) {
  _labelGetter = std::move(getter);
  rebuild();
}

int DesktopTab::stripOffset() const { return _stripScroll->horizontalScrollBar()->value(); }
int DesktopTab::stripMaxOffset() const { return _stripScroll->horizontalScrollBar()->maximum(); }

// One wheel step (120) is 20 pixels of scroll; a step away from the user
// scrolls left. Events within 50 ms of each other count once, the last one.
void DesktopTab::wheelOnStrip(double dy) {
  _wheelDelta = dy;
  if (!_wheelDebounce) _wheelDebounce = std::make_unique<ScopedTimer>(scheduler());
  _wheelDebounce->start(kWheelDebounceMs, [this] {
    // The offset is read when the timer fires, not when the wheel turned. With a delta of -20 the
    // strip moves 2.5 × 20 = 50 pixels to the left, for example from 120 to 70.
    scrollStripTo(static_cast<int>(std::lround(stripOffset() + 2.5 * _wheelDelta)));
  });
}

void DesktopTab::scrollStripTo(int offset) {
  // Wheel steps past an end stop at that end: from 20, a move of -50 goes to 0.
  _scrollTarget = std::clamp(offset, 0, stripMaxOffset());
  animateStrip(*_scrollTarget, kWheelAnimationMs);
}

// Brings a tab fully into the strip's view, on a 300 ms ease.
void DesktopTab::scrollTabIntoView(int index) {
  // Also covers a selection of -1 and a bar without visible tabs, where the list is empty.
  if (index < 0 || index >= static_cast<int>(_tabs.size())) return;
  const QWidget* t = _tabs[index];
  const int view = _stripScroll->viewport()->width();
  const int current = stripOffset();
  int target = current;
  // Moves no further than needed. With a 300-pixel view at offset 0, a tab at 250 that is 100 wide
  // ends at 350, so the target is 50; a tab that is already fully in view leaves the target at the
  // current offset.
  if (t->x() < current) {
    target = t->x();
  } else if (t->x() + t->width() > current + view) {
    target = t->x() + t->width() - view;
  }
  target = std::clamp(target, 0, stripMaxOffset());
  const bool running = _scrollAnimation && _scrollAnimation->state() == QAbstractAnimation::Running;
  // A running animation to the same target is left alone, because rebuild asks twice and a restart
  // would stretch the movement. One that runs elsewhere is replaced even if the strip is at the
  // target right now, or it would carry the strip away.
  if (running ? _scrollAnimation->endValue().toInt() == target : target == current) return;
  animateStrip(target, kScrollIntoViewMs);
}

// Replaces a running animation and starts from where the strip is at that moment, so a change of
// direction does not jump.
void DesktopTab::animateStrip(int target, int durationMs) {
  auto* bar = _stripScroll->horizontalScrollBar();
  if (_scrollAnimation) _scrollAnimation->stop();
  delete _scrollAnimation;
  _scrollAnimation = new QVariantAnimation(this);
  // The ease curve: cubic (0.25, 0.1) (0.25, 1).
  QEasingCurve ease(QEasingCurve::BezierSpline);
  ease.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1.0, 1.0));
  _scrollAnimation->setEasingCurve(ease);
  _scrollAnimation->setDuration(durationMs);
  _scrollAnimation->setStartValue(bar->value());
  _scrollAnimation->setEndValue(target);
  // Each step moves the scroll bar, whose valueChanged runs updateVisibility, so the drop-down
  // keeps up during the scroll.
  QObject::connect(_scrollAnimation, &QVariantAnimation::valueChanged, bar,
                   [bar](const QVariant& v) { bar->setValue(v.toInt()); });
  _scrollAnimation->start();
}

// A tab below three quarters visible in the strip joins invisibleTabKeys;
// the drop-down shows while one of those keys still names a tab.
void DesktopTab::updateVisibility() {
  if (!*_controllerAlive) return;
  QWidget* viewport = _stripScroll->viewport();
  const QRect view = viewport->rect();
  // Widgets and controller tabs are paired by index, which holds because rebuild creates them in
  // the same order. While a rebuild is under way the widget list is shorter, and the loop's bounds
  // cover that.
  const auto& tabs = _controller.state().tabs;
  // Tabs not laid out yet (or a bar not shown) are measured later.
  for (size_t i = 0; i < _tabs.size() && i < tabs.size() && viewport->isVisible(); ++i) {
    if (!_tabs[i]->isVisible()) continue;
    const QRect r(_tabs[i]->mapTo(viewport, QPoint(0, 0)), _tabs[i]->size());
    // The share of the tab's width inside the view: 60 of 80 pixels give 0.75. A tab of zero width
    // counts as hidden, which also avoids dividing by zero.
    const double visible = r.width() > 0 ? double(r.intersected(view).width()) / r.width() : 0.0;
    updateInvisibleTabKeys(_invisibleTabKeys, tabs[i].key, visible, _controller);
  }
  // The loop may have measured nothing, or found every remaining tab visible, so keys of closed
  // tabs are cleared here in each case.
  std::erase_if(_invisibleTabKeys, [this](const QString& k) { return !_controller.indexOf(k); });
  _dropDown->setVisible(showTabDropDown(_controller, _invisibleTabKeys));
}

namespace {
// Shows a row's close mark while the pointer is on the row.
class HoverShows : public QObject {
 public:
  // Parented to the row, so it goes when the row goes and needs no owner elsewhere.
  HoverShows(QWidget* row, QWidget* mark) : QObject(row), _mark(mark) { row->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Enter) _mark->show();
    if (e->type() == QEvent::Leave) _mark->hide();
    // The row still gets its events, including those for its own highlight.
    return false;
  }

 private:
  QWidget* _mark;
};
}  // namespace

// Opens the menu at the point of the last press on the icon. When no hidden key names a tab any
// more, no menu opens.
void DesktopTab::openHiddenTabsMenu() {
  QWidget* overlay = window();
  auto entries = hiddenTabMenuEntries(_controller, _invisibleTabKeys, _labelGetter);
  if (entries.empty()) return;
  MenuConfig config;
  config.height = 32;
  const QPoint at = _dropDown->mapTo(overlay, _dropDownPressAt);
  PopupMenu* menu = showMenu(overlay, scheduler(), std::move(entries), at, config);
  // A hidden tab with its own close action gets a close mark on hover.
  std::vector<QString> keys;
  // Gathered in the same order and by the same test as the menu entries, so keys[i] belongs to row
  // i of the menu.
  for (const auto& t : _controller.state().tabs)
    if (std::find(_invisibleTabKeys.begin(), _invisibleTabKeys.end(), t.key) != _invisibleTabKeys.end())
      keys.push_back(t.key);
  QPointer<PopupMenu> guard = menu;
  for (size_t i = 0; i < keys.size() && i < menu->items().size(); ++i) {
    const auto idx = _controller.indexOf(keys[i]);
    // A tab without its own close action gets no mark.
    if (!idx || !_controller.state().tabs[*idx].onClose) continue;
    QWidget* row = menu->items()[i];
    auto* mark = new QToolButton(row);
    mark->setObjectName("tabMenuClose");
    mark->setText(QString::fromUtf8("\u2715"));
    mark->setAutoRaise(true);
    mark->setStyleSheet("QToolButton#tabMenuClose:hover { color: red; }");
    mark->hide();
    if (auto* rowLayout = qobject_cast<QHBoxLayout*>(row->layout())) rowLayout->addWidget(mark);
    new HoverShows(row, mark);
    const QString key = keys[i];
    // Holds the key and a weak pointer, because by the time of the click the tab may have moved or
    // gone and the menu may have been deleted.
    QObject::connect(mark, &QToolButton::clicked, this, [this, guard, key] {
      if (auto j = _controller.indexOf(key); j && _controller.state().tabs[*j].onClose) {
        // Copied first: closing can remove the tab, and with it the stored function while it is
        // still running.
        auto close = _controller.state().tabs[*j].onClose;
        close();
      }
      if (guard) guard->dismissAll();
    });
  }
}

void DesktopTab::showRightMenu(const std::function<QWidget*(std::function<void()>)>& builder, QPoint globalPos) {
  QWidget* overlay = window();
  // Made on first use, and again after setScheduler has dropped it, so it runs on the scheduler
  // that is set at the time.
  if (!_rightMenu) _rightMenu = std::make_unique<RightMenu>(scheduler());
  _rightMenu->show(overlay, overlay->mapFromGlobal(globalPos), builder);
}

// Presses that reach the bar started on its drag area: tabs and the action
// panel's buttons take their own. The strip's empty part passes them on.
bool DesktopTab::eventFilter(QObject* watched, QEvent* event) {
  if (!*_controllerAlive) return QWidget::eventFilter(watched, event);
  if (watched == _frameWindow) {
    // Moves and resizes the window system reports (the user's, a restored
    // frame's); not the size and place a window is first shown with.
    const auto type = event->type();
    if ((type == QEvent::Move || type == QEvent::Resize) && event->spontaneous() && _frameWindow->isVisible())
      saveFrame(false);
    return QWidget::eventFilter(watched, event);
  }
  if (watched == _dropDown) {
    if (event->type() == QEvent::MouseButtonPress)
      _dropDownPressAt = static_cast<QMouseEvent*>(event)->position().toPoint();
    return QWidget::eventFilter(watched, event);
  }
  if (watched == _stripScroll->viewport()) {
    if (event->type() == QEvent::Wheel) {
      auto* e = static_cast<QWheelEvent*>(event);
      // When all tabs fit there is nothing to scroll, so the wheel is passed on.
      if (stripMaxOffset() <= 0) return false;
      // Pixel deltas, as touchpads report them, are preferred over angle steps. The sign is
      // turned, so an angle of 120 gives -20.
      const double dy = !e->pixelDelta().isNull() ? -e->pixelDelta().y() : -e->angleDelta().y() * 20.0 / 120.0;
      if (dy != 0) wheelOnStrip(dy);
      // Taken here, otherwise the scroll area would add its own jump to the animated scroll.
      return true;
    }
    if (event->type() == QEvent::Resize) updateVisibility();
    return QWidget::eventFilter(watched, event);
  }
  // What remains is chiefly the strip's content, whose size changes as tabs come and go.
  if (watched != _bar) {
    if (event->type() == QEvent::Resize) updateVisibility();
    return QWidget::eventFilter(watched, event);
  }
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends a double click in place of the second press. Handling it as a press lets the second
    // release count as a tap, which barTapped needs to see both.
    case QEvent::MouseButtonDblClick: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) break;
      _pressOnBar = true;
      _dragging = false;
      _pressAt = e->position().toPoint();
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (!_pressOnBar || _dragging || !(e->buttons() & Qt::LeftButton)) break;
      // A press that wanders less than the system's drag distance is still a tap. Beyond it the
      // drag starts once, and later moves are ignored until the next press.
      if ((e->position().toPoint() - _pressAt).manhattanLength() < QApplication::startDragDistance()) break;
      _dragging = true;
      if (_window.startDragging) _window.startDragging();
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton || !_pressOnBar) break;
      _pressOnBar = false;
      if (_dragging) {
        // Only the bar moves the window.
        _dragging = false;
        if (_window.setMovable) _window.setMovable(false);
      } else {
        barTapped();
      }
      return true;
    }
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

QCoro::Task<> DesktopTab::saveFrame(bool flush) {
  // The bar may go while the frame is saved.
  const auto save = _window.saveFrame;
  const auto log = _window.log;
  if (!save) co_return;
  try {
    co_await save(flush);
  } catch (const std::exception& e) {
    // A failed save is logged and goes no further, since the event filter that starts it does not
    // wait for its outcome.
    if (log) log(QString("Error saving window position: %1").arg(QString::fromUtf8(e.what())));
  }
}

// Can be called again: the callbacks are replaced and a pending maximize check is dropped, while
// the flag below keeps a second listener from being added to the state.
void DesktopTab::setWindow(TabBarWindow window) {
  _window = std::move(window);
  _maximizeCheck.reset();
  // The bar shows only while the window is not in full screen. The state
  // may go before the bar: the listener holds the bar weakly.
  if (_window.state != nullptr && !_listensToState) {
    _listensToState = true;
    QPointer<QFrame> bar = _bar;
    _bar->setVisible(_window.state->showTabBar.get());
    _window.state->showTabBar.listen([bar](const bool& show) {
      if (bar) bar->setVisible(show);
    });
  }
  if (_window.scheduler == nullptr || !_window.isMaximized || _window.state == nullptr) return;
  _maximizeCheck = std::make_unique<ScopedTimer>(*_window.scheduler);
  // Half a second after the window is set, the state is compared once with what the window
  // reports.
  _maximizeCheck->start(500, [this] {
    const bool maximized = _window.isMaximized();
    if (!isMainLike(_controller.tabType()) && _window.log)
      _window.log(QString("isMaximized %1").arg(maximized ? "true" : "false"));
    // Written only on a difference, so an already correct state is left untouched.
    if (maximized != _window.state->isMaximized.get()) _window.state->setMaximized(maximized);
  });
}

// Toggles the maximized window on a double tap, for bars that offer maximizing. A blocked tap
// returns before it is recorded, so it cannot become the first half of a later pair.
void DesktopTab::barTapped() {
  if (!_window.showMaximize) return;
  if (_window.tapsBlocked && _window.tapsBlocked()) return;
  // The clock and the interval can be supplied by the caller; otherwise the system's time and
  // double-click setting are used.
  const int64_t now = _window.nowMs ? _window.nowMs() : QDateTime::currentMSecsSinceEpoch();
  const int64_t interval = _window.doubleClickTime ? _window.doubleClickTime() : QApplication::doubleClickInterval();
  if (!_taps.tap(now, interval)) return;
  // Without a way to ask, the window counts as not maximized, so the double tap maximizes it.
  const bool maximize = !(_window.isMaximized && _window.isMaximized());
  if (_window.setWindowMaximized) _window.setWindowMaximized(maximize);
  // The shared state is updated at once, without waiting for the window's own event.
  if (_window.state) _window.state->setMaximized(maximize);
}

DesktopTab::~DesktopTab() {
  if (_frameWindow) _frameWindow->removeEventFilter(this);
  // After the controller is gone there is nothing left to unlisten from, and calling it would use
  // freed memory.
  if (*_controllerAlive) _controller.unlisten(_listener);
  _rightMenu.reset();  // before the scheduler it runs on
  _wheelDebounce.reset();
  delete _dropDown;  // its tooltip runs on the bar's own scheduler
}

std::vector<QWidget*> DesktopTab::tabWidgets() const { return _tabs; }

// Replaces the 78 pixels set at construction and keeps the other three margins, including the
// divider's bottom pixel.
void DesktopTab::setWindowButtonsRoom(int width) {
  QMargins m = _bar->layout()->contentsMargins();
  m.setLeft(width);
  _bar->layout()->setContentsMargins(m);
}

// The panel's layout takes the widget over as its child, to the right of the drop-down. An icon
// gets the current theme at once, since setTabbarTheme reaches it only on later changes.
void DesktopTab::setTail(QWidget* tail) {
  static_cast<QHBoxLayout*>(_panel->layout())->addWidget(tail);
  if (auto* icon = dynamic_cast<ActionIcon*>(tail)) icon->setTheme(_theme);
}

// The page list: rebuilt from the tabs on every change for cm; otherwise
// reused while the tabs are the same, appended to when one tab came at the
// end, else rebuilt. Pages of tabs that are gone are deleted.
void DesktopTab::syncPages() {
  const auto& tabs = _controller.state().tabs;
  const int s = _controller.selected();
  std::vector<QPointer<QWidget>> want;
  want.reserve(tabs.size());
  // A tab may have no page, and a page deleted elsewhere turns null in both this list and the
  // cache.
  for (const auto& t : tabs) want.push_back(t.page);
  const bool cm = _controller.tabType() == DesktopTabType::cm;
  const bool same = want == _pageCache;
  // With A, B cached, the list A, B, C counts as one more and just appends C, whereas C, A, B has
  // the right length but another order and leads to a rebuild.
  const bool oneMore = want.size() == _pageCache.size() + 1 && std::equal(_pageCache.begin(), _pageCache.end(), want.begin());
  if (!cm && same) {
    // reused as it is
  } else if (!cm && oneMore) {
    if (QWidget* p = want.back(); p && _pages->indexOf(p) < 0) _pages->addWidget(p);
    _pageCache = want;
  } else {
    // Rebuilt around the selected tab's page, which stays the current one
    // throughout: taking out the shown page would show another one for a
    // moment, and a page reacts to being shown (a card selects its client).
    ++_pageListBuilds;
    QWidget* current = s >= 0 && s < static_cast<int>(tabs.size()) ? tabs[s].page.data() : nullptr;
    if (current) {
      if (_pages->indexOf(current) < 0) _pages->addWidget(current);
      _pages->setCurrentWidget(current);
    }
    // Runs backwards, because each removal shifts the pages after it.
    for (int i = _pages->count() - 1; i >= 0; --i) {
      QWidget* p = _pages->widget(i);
      if (p == current) continue;
      // Only takes the page out of the stack. Pages that are still wanted go back in below, in
      // their new order.
      _pages->removeWidget(p);
      if (std::find(want.begin(), want.end(), p) == want.end()) p->deleteLater();
    }
    int at = 0;
    for (QWidget* p : want) {
      if (!p) continue;
      // The current page is already in place and is pushed right by what goes before it. For A, B,
      // C with B current, A at 0 gives A, B; B is passed over, and C goes in at 2. Missing pages
      // use up no position.
      if (p != current) _pages->insertWidget(at, p);
      ++at;
    }
    _pageCache = want;
  }
  // Runs in every case, so a change of selection alone also switches the page.
  if (s >= 0 && s < static_cast<int>(tabs.size()) && tabs[s].page) _pages->setCurrentWidget(tabs[s].page);
}

// Starts the strip from scratch on each change, so no tab widget has to follow a change in its
// data. Pointers to tab widgets must not be kept across this call.
void DesktopTab::rebuild() {
  for (auto* w : _tabs) {
    _strip->removeWidget(w);
    // Deferred, because the change may come from a click that one of these widgets is still
    // handling.
    w->deleteLater();
  }
  _tabs.clear();
  syncPages();
  const auto& st = _controller.state();
  const auto type = _controller.tabType();
  // An install window never shows tabs, and a main window hides its strip while it has a single
  // tab.
  const bool hideStrip = type == DesktopTabType::install || (type == DesktopTabType::main && st.tabs.size() == 1);
  if (!hideStrip) {
    QWidget* stripHost = _stripScroll->widget();
    for (size_t i = 0; i < st.tabs.size(); ++i) {
      const auto& t = st.tabs[i];
      const bool isMain = type == DesktopTabType::main;
      QString text = t.label;
      if (isMain && _translate) {
        text = _translate(t.label);
      } else if (_labelGetter) {
        text = _labelGetter(t.label);
      }
      const QString key = t.key;
      // Stays empty without a menu builder, and then a right press on the tab does nothing
      // further.
      std::function<void(QPoint)> secondary;
      if (_tabMenuBuilder) {
        secondary = [this, key](QPoint at) {
          auto builder = _tabMenuBuilder;
          QWidget* overlay = window();
          showRightMenu([builder, key, overlay](std::function<void()> close) { return builder(key, overlay, close); },
                        at);
        };
      }
      const bool selected = static_cast<int>(i) == st.selected;
      // An icon is shown only if both versions exist, so the tab's width does not change with its
      // selection.
      const bool hasIcons = !t.selectedIcon.isNull() && !t.unselectedIcon.isNull();
      TabLook look;
      look.text = text;
      look.icon = hasIcons ? (selected ? t.selectedIcon : t.unselectedIcon) : QIcon();
      look.showTooltip = !isMain;
      look.closable = t.closable;
      look.selected = selected;
      const int next = static_cast<int>(i) + 1;
      // The selected tab and the one before it get no divider, so no line touches the selected
      // background. With four tabs and index 2 selected, lines follow tabs 0 and 3.
      look.divider = !selected && next != st.selected;
      look.maxLabelWidth = _maxLabelWidth;
      look.selectedBorder = _selectedBorderColor;
      look.theme = _theme;
      auto* w = new TabWidget(
          look,
          [this, key] {
            // The key is looked up at the time of the click, because indexes shift as tabs come
            // and go. It is looked up again after the jump, whose listeners may have changed the
            // tabs.
            if (auto idx = _controller.indexOf(key)) {
              _controller.jumpTo(*idx);
              if (auto j = _controller.indexOf(key); j && _controller.state().tabs[*j].onTap)
                _controller.state().tabs[*j].onTap();
            }
          },
          [this, key] {
            auto idx = _controller.indexOf(key);
            if (!idx) return;
            const auto& tab = _controller.state().tabs[*idx];
            // A tab with its own close action decides itself what happens, and is not removed
            // here; others are removed directly. The action is copied so that it survives its tab.
            if (tab.onClose) {
              auto cb = tab.onClose;
              cb();
            } else {
              _controller.remove(*idx);
            }
          },
          std::move(secondary), stripHost);
      w->setFixedHeight(tabHeight(type));
      if (_tabDecorator) {
        // The decorator may add to the tab, so its minimum width is taken again from the new size
        // hint.
        _tabDecorator(key, w);
        w->setMinimumWidth(w->sizeHint().width());
      }
      _strip->insertWidget(static_cast<int>(i), w);
      _tabs.push_back(w);
    }
  }
  // The selected tab is scrolled into view and visibility measured once
  // the strip has laid the tabs out: now, and again after the scroll area
  // has caught up with the strip's new size.
  QPointer<DesktopTab> self = this;
  auto settle = [self] {
    if (!self) return;
    // Forces the layout now; without it the new tabs would have no valid positions to scroll to or
    // measure.
    self->_strip->activate();
    self->scrollTabIntoView(self->_controller.selected());
    self->updateVisibility();
  };
  // Shown here rather than left to the layout, because measuring skips tabs that are not visible.
  for (auto* w : _tabs) w->show();
  settle();
  QMetaObject::invokeMethod(this, settle, Qt::QueuedConnection);
}

}  // namespace ui
