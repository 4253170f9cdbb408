#include "common/widgets/address_book.h"

#include <memory>

#include <QColorDialog>
#include <QComboBox>
#include <QCompleter>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/theme.h"
#include "common/widgets/dialog.h"
#include "common/widgets/eye_button.h"
#include "common/widgets/small_dialogs.h"
#include "models/peer_tab_model.h"

namespace ui::common {

namespace {

// The amber warning sign; a deeper amber in the light theme, where the
// bright one hardly shows on white. Its window's theme is known once shown.
class WarningGlyph : public QLabel {
 public:
  explicit WarningGlyph(QWidget* parent) : QLabel(QStringLiteral("\u26A0"), parent) { setTextFormat(Qt::PlainText); }

 protected:
  void showEvent(QShowEvent* e) override {
    setStyleSheet(windowIsDark(this) ? "color: #FFC107;" : "color: #8A5A00;");
    QLabel::showEvent(e);
  }
};

constexpr int kDialogMaxWidth = 500;
constexpr int kNoteMaxLength = 300;
constexpr int kLabelMinWidth = 100;
constexpr int kFieldMinWidth = 200;
constexpr int kAddressBookGlyph = 58882;

QLabel* plainLabel(const QString& text, QWidget* parent = nullptr) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  return l;
}

QProgressBar* busyBar(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName("ab-busy");
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setMaximumHeight(4);
  bar->hide();
  return bar;
}

QWidget* dialogContent(QWidget* inner) {
  inner->setMaximumWidth(kDialogMaxWidth);
  return inner;
}

QLabel* titleLabel(const CoreTranslate& tr, const QString& key) { return plainLabel(translate(tr, key)); }

void toggleIn(QStringList& list, const QString& name) {
  if (list.contains(name)) list.removeAll(name);
  else list << name;
}

// A wrapping row of widgets: as many per line as the width allows.
class WrapRow : public QWidget {
 public:
  explicit WrapRow(QWidget* parent = nullptr) : QWidget(parent) {}
  void add(QWidget* w) {
    w->setParent(this);
    _items.push_back(w);
    updateGeometry();
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return layoutAt(width, false); }
  QSize sizeHint() const override { return {kDialogMaxWidth - 40, layoutAt(kDialogMaxWidth - 40, false)}; }
  QSize minimumSizeHint() const override { return {kFieldMinWidth, heightForWidth(kFieldMinWidth)}; }

 protected:
  void resizeEvent(QResizeEvent*) override { layoutAt(width(), true); }

 private:
  int layoutAt(int width, bool apply) const {
    int x = 0, y = 0, line = 0;
    for (QWidget* w : _items) {
      const QSize s = w->sizeHint();
      if (x > 0 && x + s.width() > width) {
        x = 0;
        y += line;
        line = 0;
      }
      if (apply) w->setGeometry(x, y, std::min(s.width(), std::max(width, 1)), s.height());
      x += s.width();
      line = std::max(line, s.height());
    }
    return y + line;
  }
  std::vector<QWidget*> _items;
};

// Whether the window around w shows the dark theme.
bool darkAround(const QWidget* w) {
  for (; w != nullptr; w = w->parentWidget())
    if (const QVariant v = w->property("darkTheme"); v.isValid()) return v.toBool();
  return false;
}

QRgb tagColor(const AbViewContext& c, const QString& name) {
  return c.model ? c.model->getCurrentAbTagColor(name) : str2color2(name);
}

}  // namespace

// ---- TagPainter ------------------------------------------------------------------

TagPainter::TagPainter(std::vector<QColor> colors, double radius) : _colors(colors.rbegin(), colors.rend()), _radius(radius) {}

void TagPainter::paint(QPainter& painter, QPointF origin) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const double r = _radius;
  double x = 0;
  for (size_t i = 0; i < _colors.size(); ++i) {
    x -= r + 1;
    painter.setBrush(_colors[i]);
    const QPointF centre = origin + QPointF(x, r);
    if (i + 1 == _colors.size()) {
      painter.drawEllipse(centre, r, r);
      break;
    }
    // The disc without its overlap with the disc one radius further left:
    // two arcs, even-odd filled (Qt counts angles counter-clockwise).
    const QRectF own(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    const QRectF left = own.translated(-r, 0);
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.arcMoveTo(own, -240);
    path.arcTo(own, -240, -240);
    path.arcTo(left, -300, -120);
    path.closeSubpath();
    painter.drawPath(path);
  }
  painter.restore();
}

// ---- AddressBookTag ----------------------------------------------------------------

AddressBookTag::AddressBookTag(AbViewContext context, QString name, std::function<QStringList()> selected,
                               std::function<void()> onTap, bool showActionMenu, QWidget* parent)
    : QWidget(parent),
      _c(std::move(context)),
      _name(std::move(name)),
      _selected(std::move(selected)),
      _onTap(std::move(onTap)),
      _menu(showActionMenu && _name != kUntagged) {
  setObjectName("ab-tag-" + _name);
  setToolTip(_name.toHtmlEscaped());
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  setFocusPolicy(Qt::StrongFocus);
  if (_c.model) connect(_c.model, &AbModel::changed, this, qOverload<>(&QWidget::update));
}

bool AddressBookTag::isSelected() const { return _selected && _selected().contains(_name); }

QString AddressBookTag::label() const { return _name == kUntagged ? translate(_c.tr, kUntagged) : _name; }

QColor AddressBookTag::background() const {
  if (isSelected()) return QColor::fromRgba(tagColor(_c, _name));
  return darkAround(this) ? QColor(0xFF24252B) : QColor(0xFFEFEFF2);  // the theme's field colour
}

QSize AddressBookTag::sizeHint() const {
  const QFontMetrics fm(font());
  const int dot = _name == kUntagged ? 0 : 8 + 4;
  // A little slack: the text is elided only when it is really too long.
  return {4 + 6 + dot + std::min(fm.horizontalAdvance(label()) + 4, 240) + 6 + 4, 4 + 2 + std::max(fm.height(), 8) + 2 + 4};
}

void AddressBookTag::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
  const bool selected = isSelected();
  const QColor own = QColor::fromRgba(tagColor(_c, _name));
  p.setPen(Qt::NoPen);
  p.setBrush(background());
  p.drawRoundedRect(box, 4, 4);
  double x = box.left() + 6;
  if (_name != kUntagged) {
    p.setBrush(selected ? QColor(Qt::white) : own);
    p.drawEllipse(QPointF(x + 4, box.center().y()), 4, 4);
    x += 8 + 4;
  }
  const QRectF textBox(x, box.top() + 2, box.right() - 6 - x, box.height() - 4);
  p.setPen(selected ? QColor(Qt::white) : darkAround(this) ? QColor(Qt::white) : QColor(0, 0, 0, 222));
  p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             fontMetrics().elidedText(label(), Qt::ElideRight, static_cast<int>(textBox.width())));
  if (hasFocus()) {
    // In the margin around the chip, in the text colour of the panel: it
    // shows whatever the tag's own colour.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(darkAround(this) ? QColor(Qt::white) : QColor(0, 0, 0, 222), 2));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  }
}

void AddressBookTag::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space && !e->isAutoRepeat() && e->modifiers() == Qt::NoModifier) {
    if (_onTap) _onTap();
    update();
    return;
  }
  QWidget::keyPressEvent(e);
}

void AddressBookTag::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  update();
}

void AddressBookTag::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  update();
}

void AddressBookTag::mousePressEvent(QMouseEvent* e) {
  if (_menu) _anchor = e->globalPosition().toPoint();
  e->accept();
}

void AddressBookTag::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onTap) _onTap();
  update();
}

void AddressBookTag::contextMenuEvent(QContextMenuEvent* e) {
  if (!_menu) return;
  // From the Menu key: below the chip.
  _anchor = e->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(rect().bottomLeft()) : e->globalPos();
  openMenu(_anchor);
}

void AddressBookTag::openMenu(QPoint global) {
  if (!_menu) return;
  auto* menu = new QMenu(this);
  menu->setObjectName("ab-tag-menu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(translate(_c.tr, "Rename"), this, [this] { rename(); });
  menu->addAction(translate(_c.tr, "Change Color"), this, [this] { changeColor(); });
  menu->addAction(translate(_c.tr, "Delete"), this, [this] {
    if (_c.model) _c.model->detach(_c.model->deleteTag(_name));
  });
  menu->popup(global);
}

void AddressBookTag::rename() {
  if (!_c.dialogs || !_c.model) return;
  AbModel* model = _c.model;
  const QString old = _name;
  const CoreTranslate tr = _c.tr;
  renameDialog(
      *_c.dialogs, _c.tr, old,
      [model, old](const QString& name) {
        if (name != old) model->detach(model->renameTag(old, name));
      },
      {},
      [model, old, tr](const QString& text) -> std::optional<QString> {
        if (text.isEmpty()) return translate(tr, "Can not be empty");
        if (text != old && model->currentAbTags().contains(text)) return translate(tr, "Already exists");
        return std::nullopt;
      });
}

void AddressBookTag::changeColor() {
  if (!_c.model) return;
  const QColor start = QColor::fromRgba(tagColor(_c, _name));
  auto* dialog = new QColorDialog(start, window());
  dialog->setObjectName("ab-tag-color");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  AbModel* model = _c.model;
  const QString name = _name;
  connect(dialog, &QColorDialog::colorSelected, model, [model, name, start](const QColor& chosen) {
    if (chosen.rgba() != start.rgba()) model->detach(model->setTagColor(name, chosen.rgba()));
  });
  dialog->open();  // window-modal, no nested event loop
}

QWidget* tagChips(const AbViewContext& c, const QStringList& names, std::function<QStringList()> selected,
                  std::function<void(const QString&)> onTap, bool showActionMenu, QWidget* parent) {
  auto* row = new WrapRow(parent);
  row->setObjectName("ab-tag-chips");
  for (const auto& name : names) {
    std::function<void()> tap;
    if (onTap) tap = [onTap, name] { onTap(name); };
    row->add(new AddressBookTag(c, name, selected, std::move(tap), showActionMenu));
  }
  return row;
}

// ---- Dialogs ------------------------------------------------------------------------

QStringList splitTagInput(const QString& text) {
  const QRegularExpression separators(QStringLiteral("[\\s,;\\n]+"));
  return text.trimmed().split(separators, Qt::SkipEmptyParts);
}

QString abAddTag(const AbViewContext& c) {
  if (!c.dialogs || !c.model) return {};
  auto r = c.dialogs->show([c](DialogClose close) -> QWidget* {
    auto* content = dialogContent(new QWidget);
    auto* col = new QVBoxLayout(content);
    col->addWidget(plainLabel(translate(c.tr, "whitelist_sep"), content));
    auto* field = new QLineEdit(content);
    field->setObjectName("ab-add-tag-field");
    field->setMinimumWidth(320);
    col->addWidget(field);
    auto* busy = busyBar(content);
    col->addWidget(busy);
    auto ok = [c, close, field, busy] {
      busy->show();
      const QString text = field->text().trimmed();
      if (text.isEmpty()) return close(std::nullopt);
      const QStringList pieces = splitTagInput(text);
      for (const QString& refused : {QString(kUntagged), translate(c.tr, kUntagged)})
        if (pieces.contains(refused)) {
          if (c.toastError) c.toastError("Tag name cannot be \"" + refused + "\"");
          busy->hide();
          return;
        }
      c.model->detach(c.model->addTags(pieces));
      close(QVariant(pieces));
    };
    auto cancel = [close] { close(std::nullopt); };
    auto* dialog = new CustomAlertDialog(titleLabel(c.tr, "Add Tag"), content,
                                         {dialogButton(c.tr, "Cancel", cancel, true), dialogButton(c.tr, "OK", ok)}, ok,
                                         cancel);
    field->setFocus();
    return dialog;
  });
  return r.value_or(QString());
}

namespace {

QWidget* fieldRow(const QString& labelText, QWidget* field, QWidget* parent, bool requiredMark = false) {
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 8);
  h->setSpacing(10);
  auto* label = new QLabel(row);
  label->setTextFormat(requiredMark ? Qt::RichText : Qt::PlainText);
  label->setText(requiredMark ? "<span style='color:#ff0000'>*</span>" + labelText.toHtmlEscaped() : labelText);
  QFont f = label->font();
  f.setPixelSize(14);
  label->setFont(f);
  label->setMinimumWidth(kLabelMinWidth);
  h->addWidget(label, 0, Qt::AlignTop);
  field->setMinimumWidth(kFieldMinWidth);
  h->addWidget(field, 1);
  return row;
}

struct AddIdState {
  QStringList chosen;
  bool busy = false;
};

QCoro::Task<> submitAddId(AbViewContext c, DialogClose close, QPointer<QWidget> content, QString id, QString alias,
                          QString password, QStringList tags, QString note) {
  AbModel* model = c.model;
  const std::optional<QString> error = co_await model->addIdToCurrent(id, alias, password, tags, note);
  if (!content) co_return;
  if (!error) {
    close(QVariant(id));
    co_return;
  }
  auto* label = content->findChild<QLabel*>("ab-add-id-error");
  auto* busy = content->findChild<QProgressBar*>("ab-busy");
  if (busy) busy->hide();
  if (label) {
    label->setText(*error);
    label->show();
  }
}

}  // namespace

QString addIdToCurrentAb(const AbViewContext& c) {
  if (!c.dialogs || !c.model) return {};
  auto r = c.dialogs->show([c](DialogClose close) -> QWidget* {
    AbModel* model = c.model;
    const bool shared = !model->current()->isPersonal();
    const QStringList bookTags = model->currentAbTags();
    auto state = std::make_shared<AddIdState>();
    auto* content = dialogContent(new QWidget);
    content->setObjectName("ab-add-id");
    auto* col = new QVBoxLayout(content);

    auto* idBox = new QWidget(content);
    auto* idCol = new QVBoxLayout(idBox);
    idCol->setContentsMargins(0, 0, 0, 0);
    auto* id = new QLineEdit(idBox);
    id->setObjectName("ab-add-id-field");
    id->setMinimumHeight(id->sizeHint().height());
    IDTextInputFormatter::attach(id);
    auto* error = plainLabel({}, idBox);
    error->setObjectName("ab-add-id-error");
    error->setWordWrap(true);
    keepErrorColour(error, error, "font-size: 12px;");
    error->setMaximumHeight(5 * error->fontMetrics().lineSpacing());
    error->hide();
    idCol->addWidget(id);
    idCol->addWidget(error);
    col->addWidget(fieldRow("ID", idBox, content, true));

    auto* alias = new QLineEdit(content);
    alias->setObjectName("ab-add-id-alias");
    col->addWidget(fieldRow(translate(c.tr, "Alias"), alias, content));

    QLineEdit* password = nullptr;
    if (shared) {
      auto* box = new QWidget(content);
      auto* h = new QHBoxLayout(box);
      h->setContentsMargins(0, 0, 0, 0);
      password = new QLineEdit(box);
      password->setObjectName("ab-add-id-password");
      password->setEchoMode(QLineEdit::Password);
      auto* eye = new EyeButton(box);
      eye->setObjectName("ab-add-id-eye");
      eye->setToolTip(translate(c.tr, "Show"));
      QObject::connect(eye, &QToolButton::toggled, password, [password](bool visible) {
        password->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
      });
      h->addWidget(password, 1);
      h->addWidget(eye);
      col->addWidget(fieldRow(translate(c.tr, "Password"), box, content));
    }

    auto* note = new QPlainTextEdit(content);
    note->setObjectName("ab-add-id-note");
    note->setProperty(kOwnsEnterEscape, true);
    note->setMaximumHeight(3 * note->fontMetrics().lineSpacing() + 12);
    const bool dark = darkAround(c.dialogs->overlay());
    note->setStyleSheet(QString("QPlainTextEdit { background: %1; color: %2; border: none; border-radius: 8px;"
                                " padding: 2px 4px; }")
                            .arg(dark ? "#24252B" : "#EFEFF2", dark ? "white" : "rgba(0,0,0,222)"));
    QObject::connect(note, &QPlainTextEdit::textChanged, note, [note] {
      const QString t = note->toPlainText();
      if (t.size() > kNoteMaxLength) note->setPlainText(t.left(kNoteMaxLength));
    });
    col->addWidget(fieldRow(translate(c.tr, "Note"), note, content));

    if (!bookTags.isEmpty()) {
      auto* tagsLabel = plainLabel(translate(c.tr, "Tags"), content);
      tagsLabel->setContentsMargins(0, 8, 0, 4);
      col->addWidget(tagsLabel);
      QWidget* chips = nullptr;
      chips = tagChips(
          c, bookTags, [state] { return state->chosen; },
          [state, content](const QString& name) {
            toggleIn(state->chosen, name);
            for (auto* chip : content->findChildren<AddressBookTag*>()) chip->update();
          },
          false, content);
      col->addWidget(chips);
    }
    if (shared) {
      auto* warn = new QWidget(content);
      auto* h = new QHBoxLayout(warn);
      h->setContentsMargins(0, 0, 0, 0);
      auto* icon = new WarningGlyph(warn);
      auto* text = plainLabel(translate(c.tr, "share_warning_tip"), warn);
      text->setObjectName("ab-add-id-share-warning");
      text->setWordWrap(true);
      text->setStyleSheet("font-size: 12px;");
      h->addWidget(icon, 0, Qt::AlignTop);
      h->addWidget(text, 1);
      col->addWidget(warn);
    }
    auto* busy = busyBar(content);
    col->addWidget(busy);

    QPointer<QWidget> guard(content);
    auto ok = [c, close, guard, id, alias, password, note, error, busy, state, shared] {
      if (!guard || state->busy) return;
      busy->show();
      error->hide();
      const QString peer = trimID(id->text());
      if (peer.isEmpty()) return close(std::nullopt);
      if (c.model->idContainByCurrent(peer)) {
        busy->hide();
        error->setText(translate(c.tr, "Already exists"));
        error->show();
        return;
      }
      const QString pw = shared && password ? password->text() : QString();
      c.model->detach(submitAddId(c, close, guard, peer, alias->text().trimmed(), pw, state->chosen, note->toPlainText()));
    };
    auto cancel = [close] { close(std::nullopt); };
    auto* dialog = new CustomAlertDialog(titleLabel(c.tr, "Add ID"), content,
                                         {dialogButton(c.tr, "Cancel", cancel, true), dialogButton(c.tr, "OK", ok)}, ok,
                                         cancel);
    id->setFocus();
    return dialog;
  });
  return r.value_or(QString());
}

namespace {
QCoro::Task<> submitEditTags(std::function<QCoro::Task<>(QStringList)> onSubmit, QStringList chosen, DialogClose close,
                             QPointer<QWidget> content) {
  co_await onSubmit(std::move(chosen));
  if (content) close(QVariant(true));
}
}  // namespace

QString editAbTagDialog(const AbViewContext& c, QStringList initial, std::function<QCoro::Task<>(QStringList)> onSubmit) {
  if (!c.dialogs || !c.model) return {};
  auto r = c.dialogs->show([c, initial, onSubmit](DialogClose close) -> QWidget* {
    auto chosen = std::make_shared<QStringList>(initial);
    auto* content = dialogContent(new QWidget);
    content->setObjectName("ab-edit-tags");
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 8, 0, 8);
    col->addWidget(tagChips(
        c, c.model->currentAbTags(), [chosen] { return *chosen; },
        [chosen, content](const QString& name) {
          toggleIn(*chosen, name);
          for (auto* chip : content->findChildren<AddressBookTag*>()) chip->update();
        },
        false, content));
    auto* busy = busyBar(content);
    col->addWidget(busy);
    QPointer<QWidget> guard(content);
    auto busyFlag = std::make_shared<bool>(false);
    auto ok = [c, onSubmit, chosen, close, guard, busy, busyFlag] {
      if (*busyFlag) return;
      *busyFlag = true;
      busy->show();
      if (onSubmit) c.model->detach(submitEditTags(onSubmit, *chosen, close, guard));
      else close(QVariant(true));
    };
    auto cancel = [close] { close(std::nullopt); };
    return new CustomAlertDialog(titleLabel(c.tr, "Edit Tag"), content,
                                 {dialogButton(c.tr, "Cancel", cancel, true), dialogButton(c.tr, "OK", ok)}, ok, cancel);
  });
  return r.value_or(QString());
}

namespace {

std::vector<nlohmann::ordered_json> peerMaps(const PeerList& peers) {
  std::vector<nlohmann::ordered_json> out;
  for (const auto& p : peers) {
    auto j = p->toJson();
    j.erase("password");
    j.erase("hash");
    out.push_back(std::move(j));
  }
  return out;
}

// Adds the peers to the named book and reports the outcome in a toast.
QCoro::Task<bool> addStep(AbViewContext c, PeerList peers, QString book) {
  AbModel* model = c.model;
  const std::optional<QString> error = co_await model->addPeersTo(peerMaps(peers), book);
  if (!error) {
    if (c.toast) c.toast(translate(c.tr, "Successful"));
    co_return true;
  }
  if (c.toastError) c.toastError(*error);
  co_return false;
}

QCoro::Task<> submitAddPeers(AbViewContext c, PeerList peers, QString book, DialogClose close, QPointer<QWidget> content,
                             std::shared_ptr<bool> busyFlag) {
  const bool ok = co_await addStep(c, std::move(peers), std::move(book));
  if (!content) co_return;
  if (ok) close(QVariant(true));
  *busyFlag = false;
  if (auto* busy = content->findChild<QProgressBar*>("ab-busy")) busy->hide();
}

}  // namespace

QCoro::Task<> addPeersToAbDialog(AbViewContext c, PeerList peers) {
  if (!c.model) co_return;
  AbModel* model = c.model;
  if (model->addressbooks.size() == 1 && model->current()->isPersonal()) {
    co_await addStep(c, std::move(peers), model->currentName);
    co_return;
  }
  QStringList candidates = model->addressBooksCanWrite();
  if (c.currentTab && c.currentTab() == static_cast<int>(PeerTabIndex::ab)) candidates.removeAll(model->currentName);
  if (candidates.isEmpty()) {
    model->log("no address book to add peers to, should not happen");
    co_return;
  }
  if (!c.dialogs) co_return;
  const QString start = candidates.contains(model->currentName) ? model->currentName : candidates.front();
  c.dialogs->show([c, peers, candidates, start](DialogClose close) -> QWidget* {
    AbModel* model = c.model;
    auto selection = std::make_shared<QString>(start);
    auto busyFlag = std::make_shared<bool>(false);
    auto* content = dialogContent(new QWidget);
    content->setObjectName("ab-add-peers");
    auto* col = new QVBoxLayout(content);
    auto* combo = new QComboBox(content);
    combo->setObjectName("ab-add-peers-books");
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    for (const auto& name : candidates) combo->addItem(model->translatedName(name), name);
    combo->completer()->setFilterMode(Qt::MatchContains);
    combo->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    combo->setCurrentIndex(static_cast<int>(candidates.indexOf(start)));
    QObject::connect(combo, &QComboBox::activated, combo, [combo, selection](int index) {
      if (index >= 0) *selection = combo->itemData(index).toString();
    });
    col->addWidget(combo);
    auto* busy = busyBar(content);
    col->addWidget(busy);

    auto* title = new QWidget;
    auto* h = new QHBoxLayout(title);
    h->setContentsMargins(0, 0, 0, 0);
    // The address-book icon in the accent colour (the app's icon font has
    // it as glyph 58882; this build draws it).
    auto* icon = new QLabel(title);
    icon->setObjectName("ab-add-peers-icon");
    icon->setProperty("glyph", kAddressBookGlyph);
    QPixmap book(16, 16);
    book.fill(Qt::transparent);
    {
      QPainter p(&book);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(kAccent));
      p.drawRoundedRect(QRectF(2, 1, 12, 14), 2, 2);
      p.setBrush(Qt::white);
      p.drawEllipse(QPointF(8, 6), 2, 2);
      p.drawRoundedRect(QRectF(5, 9, 6, 3), 1.5, 1.5);
    }
    icon->setPixmap(book);
    h->addWidget(icon);
    h->addWidget(plainLabel(translate(c.tr, "Add to address book"), title), 1);

    QPointer<QWidget> guard(content);
    auto ok = [c, peers, combo, selection, close, guard, busy, busyFlag] {
      if (*busyFlag) return;
      const QString typed = combo->currentText();
      if (typed != c.model->translatedName(*selection)) {
        if (c.toastError) c.toastError("illegal address book name: " + typed);
        return;
      }
      *busyFlag = true;
      busy->show();
      c.model->detach(submitAddPeers(c, peers, *selection, close, guard, busyFlag));
    };
    auto cancel = [close] { close(std::nullopt); };
    auto* cancelButton = dialogButton(c.tr, "Cancel", cancel, true);
    cancelButton->setObjectName("ab-add-peers-cancel");
    cancelButton->setText(QStringLiteral("\u2715 ") + cancelButton->text());
    auto* okButton = dialogButton(c.tr, "OK", ok);
    okButton->setObjectName("ab-add-peers-ok");
    okButton->setText(QStringLiteral("\u2713 ") + okButton->text());
    return new CustomAlertDialog(title, content, {cancelButton, okButton}, ok, cancel);
  });
}

}  // namespace ui::common
