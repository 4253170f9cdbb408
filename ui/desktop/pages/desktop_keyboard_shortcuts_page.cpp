#include "desktop/pages/desktop_keyboard_shortcuts_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/engine.h"
#include "common/theme.h"
#include "common/widgets/pushed_page.h"
#include "models/shortcut_model.h"

namespace ui {

namespace {

// A row that runs its action on a click anywhere on it, and on Enter or
// Space once Tab reached it (its focus drawn as a ring around it).
class TappableRow : public QWidget {
 public:
  TappableRow() {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }
  std::function<void()> onTap;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap) onTap();
  }
  void keyPressEvent(QKeyEvent* e) override {
    const int k = e->key();
    if ((k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space) && !e->isAutoRepeat() && onTap) {
      onTap();
      return;
    }
    QWidget::keyPressEvent(e);
  }
  void focusInEvent(QFocusEvent* e) override {
    QWidget::focusInEvent(e);
    update();
  }
  void focusOutEvent(QFocusEvent* e) override {
    QWidget::focusOutEvent(e);
    update();
  }
  void paintEvent(QPaintEvent*) override {
    if (!hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(kAccent), 2));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
  }
};

}  // namespace

DesktopKeyboardShortcutsPage::DesktopKeyboardShortcutsPage(common::SettingsContextPtr ctx, std::function<void()> onBack,
                                                           QWidget* parent)
    : QWidget(parent) {
  setObjectName("keyboard-shortcuts-page");
  setAttribute(Qt::WA_StyledBackground);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto* bar = new QWidget(this);
  bar->setObjectName("keyboard-shortcuts-title-bar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 8, 16, 8);
  auto* back = new QPushButton(QString::fromUtf8("\u2190"), bar);
  back->setObjectName("keyboard-shortcuts-back");
  back->setFlat(true);
  back->setFixedWidth(36);
  QObject::connect(back, &QPushButton::clicked, this, [onBack] {
    if (onBack) onBack();
  });
  row->addWidget(back);
  auto* title = common::plainLabel(ctx->tr("Keyboard shortcuts"), bar);
  title->setObjectName("keyboard-shortcuts-title");
  QFont f = title->font();
  f.setBold(true);
  f.setPointSizeF(f.pointSizeF() * 1.25);
  title->setFont(f);
  row->addWidget(title, 1);
  auto* reset = new QPushButton(QString::fromUtf8("\u27F2 ") + ctx->tr("Reset to defaults"), bar);
  reset->setObjectName("keyboard-shortcuts-reset");
  reset->setFlat(true);
  QObject::connect(reset, &QPushButton::clicked, this, [this] { resetToDefaults(); });
  row->addWidget(reset);
  col->addWidget(bar);
  _body = new common::KeyboardShortcutsPageBody(std::move(ctx), this);
  col->addWidget(_body, 1);
}

void DesktopKeyboardShortcutsPage::resetToDefaults() {
  if (_body) _body->resetToDefaultsWithConfirm();
}

void DesktopKeyboardShortcutsPage::applyLook() {
  const bool dark = common::showsDark(this);
  if (_dark == dark) return;
  _dark = dark;
  const QPalette look = themePalette(dark);
  setStyleSheet(QString("QWidget#keyboard-shortcuts-page, QWidget#keyboard-shortcuts-list,"
                        " QScrollArea#keyboard-shortcuts-scroll { background: %1; border: none; }"
                        " QLabel, QPushButton[flat=\"true\"] { color: %2; }")
                    .arg(look.color(QPalette::Window).name(), look.color(QPalette::WindowText).name()));
  if (_body) _body->rebuild();  // its hint colours follow the look
}

void DesktopKeyboardShortcutsPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) applyLook();
}

void DesktopKeyboardShortcutsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The theme lives on the nearest ancestor that carries it: follow its changes.
  QWidget* themed = window();
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (w->property("darkTheme").isValid()) {
      themed = w;
      break;
    }
  if (_themed != themed) {
    if (_themed) _themed->removeEventFilter(this);
    _themed = themed;
    _themed->installEventFilter(this);
  }
  applyLook();
}

bool DesktopKeyboardShortcutsPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _themed && event->type() == QEvent::DynamicPropertyChange) applyLook();
  return false;
}

DesktopKeyboardShortcutsPage* pushKeyboardShortcutsPage(common::SettingsContextPtr ctx, QWidget* from) {
  QWidget* host = from;
  while (host && host->objectName() != "desktop-setting-page" && !host->isWindow()) host = host->parentWidget();
  if (!host) return nullptr;
  auto* page = new DesktopKeyboardShortcutsPage(std::move(ctx), {}, host);
  QPointer<DesktopKeyboardShortcutsPage> guard = page;
  // The back button pops the page: it goes once its own click has ended.
  auto* back = page->findChild<QPushButton*>("keyboard-shortcuts-back");
  QObject::disconnect(back, &QPushButton::clicked, nullptr, nullptr);
  QObject::connect(back, &QPushButton::clicked, page, [guard] {
    if (guard) guard->deleteLater();
  });
  common::pushPage(host, page);
  return page;
}

QWidget* shortcutsConfigureRow(common::SettingsContextPtr ctx) {
  auto* row = new TappableRow;
  row->setObjectName("shortcuts-configure-row");
  QPointer<QWidget> guard = row;
  row->onTap = [ctx, guard] {
    if (guard) pushKeyboardShortcutsPage(ctx, guard);
  };
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 6, 0, 6);
  line->addWidget(common::plainLabel(ctx->tr("Configure shortcuts..."), row), 1);
  line->addWidget(common::plainLabel(QString::fromUtf8("\u203A"), row));
  return row;
}

QWidget* keyboardShortcutsCard(common::SettingsContextPtr ctx, std::function<void()> again) {
  auto* card = new common::SettingCard(*ctx, "Keyboard shortcuts");
  card->setObjectName("keyboard-shortcuts-card");
  common::OptionCheckBoxArgs enable;
  enable.isServer = false;
  enable.optGetter = [ctx] { return ShortcutModel::isEnabled(ctx->engine()); };
  enable.optSetter = [ctx](QString, bool v) -> QCoro::Task<> { co_await ShortcutModel::setEnabled(ctx->engine(), v); };
  enable.update = [again](bool) {
    if (again) again();
  };
  card->add(new common::OptionCheckBox(ctx, "Enable keyboard shortcuts in remote session", "keyboard-shortcuts", enable));
  if (!ShortcutModel::isEnabled(ctx->engine())) return card;
  common::OptionCheckBoxArgs pass;
  pass.isServer = false;
  pass.optGetter = [ctx] { return ShortcutModel::isPassThrough(ctx->engine()); };
  pass.optSetter = [ctx](QString, bool v) -> QCoro::Task<> { co_await ShortcutModel::setPassThrough(ctx->engine(), v); };
  pass.update = enable.update;
  auto* info = common::plainLabel(QString::fromUtf8("\u2139"));
  info->setToolTip(common::plainToolTip(ctx->tr("shortcut-passthrough-tip")));
  pass.trailing = info;
  auto* passBox = new common::OptionCheckBox(ctx, "Pass-through to remote", "keyboard-shortcuts", pass);
  passBox->setObjectName("option-keyboard-shortcuts-pass-through");
  card->add(passBox);
  card->add(shortcutsConfigureRow(ctx));
  return card;
}

}  // namespace ui
