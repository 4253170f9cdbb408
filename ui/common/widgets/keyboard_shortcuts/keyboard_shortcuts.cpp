#include "common/widgets/keyboard_shortcuts/keyboard_shortcuts.h"

#include <algorithm>
#include <memory>

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QScrollArea>
#include <QTimer>

#include "base/engine.h"
#include "common/theme.h"
#include "common/widgets/dialog.h"
#include "common/widgets/remote_input.h"
#include "generated_bridge/kelvoran_impl.h"

namespace ui::common {

namespace {

constexpr const char* kRed = "#E53935";
constexpr const char* kOrange = "#F57C00";
constexpr const char* kGreen = "#2E7D32";

// Quieter than the text and still readable as a text of its own (the
// palette's placeholder grey is too faint on white for that).
QString hintColor(const QWidget* w) { return showsDark(w) ? "#9E9E9E" : "#6B6B6B"; }
QString textColor(const QWidget* w) { return themePalette(showsDark(w)).color(QPalette::WindowText).name(); }

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The modifier a physical modifier key stands for.
const char* modifierOfKey(uint32_t usage) {
  switch (usage) {
    case 0x700E0:
    case 0x700E4: return "ctrl";
    case 0x700E1:
    case 0x700E5: return "shift";
    case 0x700E2:
    case 0x700E6: return "alt";
    case 0x700E3:
    case 0x700E7: return "primary";
    default: return nullptr;
  }
}

QLabel* label(const QString& text, QWidget* parent = nullptr) {
  auto* l = plainLabel(text, parent);
  l->setWordWrap(true);
  return l;
}

// A heading: the title, then a rule to the end of the line.
QWidget* heading(const QString& title, bool sub, int indent) {
  auto* w = new QWidget;
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(indent * 16, sub ? 6 : 14, 0, 2);
  auto* text = plainLabel(title, w);
  QFont f = text->font();
  f.setBold(!sub);
  f.setWeight(sub ? QFont::Medium : QFont::Bold);
  text->setFont(f);
  if (sub) text->setStyleSheet("opacity: 0.8;");
  row->addWidget(text);
  auto* rule = new QFrame(w);
  rule->setFrameShape(QFrame::HLine);
  rule->setFixedHeight(1);
  rule->setStyleSheet(QString("background: %1; border: none;").arg(sub ? "rgba(128,128,128,0.25)" : "rgba(128,128,128,0.45)"));
  row->addWidget(rule, 1);
  return w;
}

}  // namespace

bool showsDark(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget())
    if (w->property("darkTheme").isValid()) return w->property("darkTheme").toBool();
  return windowIsDark(widget);
}

bool isRecordingModifierKey(uint64_t logicalKey) {
  static constexpr uint64_t kKeys[] = {0x2000001F2, 0x200000102, 0x200000103, 0x2000001F0, 0x200000100, 0x200000101,
                                       0x2000001F4, 0x200000104, 0x200000105, 0x2000001F6, 0x200000106, 0x200000107,
                                       0x100000104, 0x10000010A, 0x10000010C, 0x100000106, 0x100000107};
  return std::find(std::begin(kKeys), std::end(kKeys), logicalKey) != std::end(kKeys);
}

// ---- recording dialog -------------------------------------------------------

RecordingDialog::RecordingDialog(const CoreTranslate& tr, std::string actionId, std::vector<ShortcutJson> existing,
                                 LabelFor labelFor, std::function<void(std::optional<RecordingResult>)> close)
    : _tr(tr),
      _actionId(std::move(actionId)),
      _existing(std::move(existing)),
      _labelFor(std::move(labelFor)),
      _close(std::move(close)) {
  setObjectName("shortcut-recording");
  setProperty(kOwnsEnterEscape, true);
  setProperty(kOwnsTab, true);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumWidth(420);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(14);
  auto* instruction = label(translate(_tr, "shortcut-recording-instruction"), this);
  instruction->setObjectName("shortcut-recording-instruction");
  col->addWidget(instruction);
  auto* box = new QFrame(this);
  box->setObjectName("shortcut-recording-box");
  box->setStyleSheet("#shortcut-recording-box { border: 1px solid rgba(128,128,128,0.5); border-radius: 8px; }");
  auto* boxRow = new QVBoxLayout(box);
  boxRow->setContentsMargins(12, 16, 12, 16);
  _combo = plainLabel(QString(), box);
  _combo->setObjectName("shortcut-recording-combo");
  _combo->setAlignment(Qt::AlignCenter);
  QFont big = _combo->font();
  big.setPointSizeF(big.pointSizeF() * 1.6);
  big.setWeight(QFont::DemiBold);
  _combo->setFont(big);
  boxRow->addWidget(_combo);
  col->addWidget(box);
  auto* status = new QWidget(this);
  auto* statusRow = new QHBoxLayout(status);
  statusRow->setContentsMargins(0, 0, 0, 0);
  _statusIcon = plainLabel(QString(), status);
  _statusIcon->setObjectName("shortcut-recording-status-icon");
  _status = label(QString(), status);
  _status->setObjectName("shortcut-recording-status");
  statusRow->addWidget(_statusIcon);
  statusRow->addWidget(_status, 1);
  col->addWidget(status);
  redraw();
}

void RecordingDialog::setSaveButton(QPushButton* button) {
  _saveButton = button;
  redraw();
}

bool RecordingDialog::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::ShortcutOverride:
      e->accept();  // every key is the record's, window shortcuts included
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      handleKey(static_cast<QKeyEvent&>(*e));  // Tab too: no focus traversal here
      return true;
    default: return QWidget::event(e);
  }
}

void RecordingDialog::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  setFocus(Qt::OtherFocusReason);
  QPointer<RecordingDialog> self = this;
  QTimer::singleShot(0, this, [self] {
    if (self) self->setFocus(Qt::OtherFocusReason);
  });
  redraw();
}

void RecordingDialog::handleKey(QKeyEvent& e) {
  if (e.type() != QEvent::KeyPress || e.isAutoRepeat()) return;
  if (e.key() == Qt::Key_Escape) {
    cancel();
    return;
  }
  const auto record = keyRecordOf(e);
  const PhysicalModifiers m = physicalModifiersOf(e.modifiers());
  std::set<std::string> mods;
  if (m.alt) mods.insert("alt");
  if (m.shift) mods.insert("shift");
  if (m.command) mods.insert("primary");
  if (m.control) mods.insert("ctrl");
  // A modifier key counts as held at its own press.
  if (record)
    if (const char* own = modifierOfKey(record->physicalKey)) mods.insert(own);
  _mods = std::move(mods);
  _key = record ? physicalKeyName(record->physicalKey) : std::nullopt;
  _unsupportedKeyLabel.reset();
  if (!_key && !(record && isRecordingModifierKey(record->logicalKey))) {
    QString name;
    if (e.key() != 0 && e.key() != Qt::Key_unknown) name = QKeySequence(e.key()).toString(QKeySequence::NativeText);
    if (name.trimmed().isEmpty()) name = e.text().trimmed();
    _unsupportedKeyLabel = name.isEmpty() ? QStringLiteral("this key") : name;
  }
  redraw();
}

std::optional<std::string> RecordingDialog::conflictActionId() const {
  if (!_key || _mods.empty()) return std::nullopt;
  for (const auto& b : _existing) {
    const auto& action = b["action"];
    if (!action.is_string() || action == _actionId || b["key"] != *_key) continue;
    const auto mods = shortcutBindingMods(b);
    if (mods == _mods) return action.get<std::string>();
  }
  return std::nullopt;
}

QString RecordingDialog::comboText() const {
  const auto text = ShortcutDisplay::combo(_mods, _key);
  return text.empty() ? translate(_tr, "shortcut-recording-press-keys-tip") : QString::fromStdString(text);
}

QString RecordingDialog::statusText() const {
  if (_unsupportedKeyLabel)
    return translate(_tr, "shortcut-key-not-supported").replace("{}", *_unsupportedKeyLabel);
  if (_key && !_mods.empty()) {
    if (auto conflict = conflictActionId())
      return translate(_tr, "shortcut-already-bound-to") + " \"" + _labelFor(*conflict) + "\"";
    return translate(_tr, "Valid");
  }
  if (_key) return translate(_tr, "shortcut-must-include-modifiers").replace("{}", "Cmd / Control / Option / Shift");
  return translate(_tr, "shortcut-recording-press-keys-tip");
}

void RecordingDialog::redraw() {
  _combo->setText(comboText());
  _combo->setStyleSheet(QString("color: %1;").arg(_key ? textColor(this) : hintColor(this)));
  const bool recorded = _key && !_mods.empty();
  const auto conflict = conflictActionId();
  QString icon, colour = hintColor(this);
  if (_unsupportedKeyLabel || (_key && _mods.empty())) {
    icon = QString::fromUtf8("\u2715");
    colour = kRed;
  } else if (recorded && conflict) {
    icon = QString::fromUtf8("\u26A0");
    colour = kOrange;
  } else if (recorded) {
    icon = QString::fromUtf8("\u2713");
    colour = kGreen;
  }
  _statusIcon->setText(icon);
  _statusIcon->setVisible(!icon.isEmpty());
  _statusIcon->setStyleSheet(QString("color: %1;").arg(colour));
  _status->setText(statusText());
  _status->setStyleSheet(QString("color: %1;").arg(colour));
  if (_saveButton) {
    _saveButton->setText(translate(_tr, conflict ? "Replace" : "Save"));
    _saveButton->setEnabled(recorded);
  }
}

void RecordingDialog::save() {
  if (!_key || _mods.empty()) return;
  const auto mods = canonicalShortcutModsForSave(_mods);
  ShortcutJson binding = ShortcutJson::object();
  binding["action"] = _actionId;
  binding["mods"] = mods;
  binding["key"] = *_key;
  finish(RecordingResult{std::move(binding), conflictActionId()});
}

void RecordingDialog::finish(std::optional<RecordingResult> result) {
  if (_done) return;
  _done = true;
  auto close = _close;  // closing may take this widget away
  close(std::move(result));
}

void showRecordingDialog(SettingsContextPtr ctx, const std::string& actionId, const QString& actionLabel,
                         RecordingDialog::LabelFor labelFor, std::vector<ShortcutJson> existing,
                         std::function<void(std::optional<RecordingResult>)> done) {
  auto delivered = std::make_shared<bool>(false);
  auto builder = [ctx, actionId, actionLabel, labelFor, existing, done, delivered](DialogClose close) -> QWidget* {
    auto finished = [close, done, delivered](std::optional<RecordingResult> result) {
      *delivered = true;
      close(result ? std::optional<QVariant>(QVariant(true)) : std::nullopt);
      if (done) done(std::move(result));
    };
    auto* content = new RecordingDialog(ctx->translator(), actionId, existing, labelFor, finished);
    QPointer<RecordingDialog> guard = content;
    auto* title = plainLabel(ctx->tr("Set shortcut") + ": " + actionLabel);
    title->setObjectName("shortcut-recording-title");
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    title->setFont(f);
    auto* cancel = dialogButton(ctx->translator(), "Cancel", [guard] {
      if (guard) guard->cancel();
    }, true);
    auto* save = dialogButton(ctx->translator(), "Save", [guard] {
      if (guard) guard->save();
    });
    save->setObjectName("shortcut-recording-save");
    content->setSaveButton(save);
    return new CustomAlertDialog(title, content, {cancel, save}, {}, [guard] {
      if (guard) guard->cancel();
    });
  };
  auto dismissed = [done, delivered](std::optional<QVariant>) {
    if (*delivered) return;
    *delivered = true;
    if (done) done(std::nullopt);
  };
  auto shown = ctx->dialogs().show(builder, std::nullopt, dismissed, false);
  if (!shown) {
    ctx->log("keyboard shortcuts: the recording dialog cannot show: " + shown.error());
    dismissed(std::nullopt);
  }
}

// ---- page body --------------------------------------------------------------

KeyboardShortcutsPageBody::KeyboardShortcutsPageBody(SettingsContextPtr ctx, QWidget* parent)
    : QWidget(parent), _ctx(std::move(ctx)) {
  setObjectName("keyboard-shortcuts-body");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("keyboard-shortcuts-scroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);  // its buttons are the stops; Tab scrolls them into view
  auto* inner = new QWidget;
  inner->setObjectName("keyboard-shortcuts-list");
  _column = new QVBoxLayout(inner);
  _column->setContentsMargins(20, 12, 20, 20);
  _column->addStretch(1);
  scroll->setWidget(inner);
  outer->addWidget(scroll);
  rebuild();
}

QString KeyboardShortcutsPageBody::labelFor(const std::string& actionId) const {
  for (const auto& e : allActionEntries(keyboardShortcutActionGroups()))
    if (e.id == actionId) return _ctx->tr(qs(e.label));
  return QString::fromStdString(actionId);
}

void KeyboardShortcutsPageBody::rebuild() {
  if (_content) {
    _content->hide();
    _content->setParent(nullptr);
    _content->deleteLater();  // may be running one of its own buttons' handlers
  }
  _content = new QWidget;
  auto* col = new QVBoxLayout(_content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);
  auto* description = label(_ctx->tr("shortcut-page-description"), _content);
  description->setObjectName("shortcut-page-description");
  description->setStyleSheet(QString("color: %1;").arg(hintColor(this)));
  col->addWidget(description);
  if (ShortcutModel::isEnabled(_ctx->engine())) {
    for (const auto& group : filterKeyboardShortcutActionGroupsForPlatform(ShortcutModel::currentPlatformCapabilities())) {
      col->addWidget(heading(_ctx->tr(qs(group.title)), false, 0));
      for (const auto& child : group.children) {
        if (const auto* entry = std::get_if<KeyboardShortcutActionEntry>(&child)) {
          col->addWidget(row(*entry, 1));
          continue;
        }
        const auto& sub = std::get<KeyboardShortcutActionSubgroup>(child);
        col->addWidget(heading(_ctx->tr(qs(sub.title)), true, 1));
        for (const auto& e : sub.entries) col->addWidget(row(e, 2));
      }
    }
  }
  _column->insertWidget(0, _content);
}

QWidget* KeyboardShortcutsPageBody::row(const KeyboardShortcutActionEntry& entry, int indent) {
  const std::string id(entry.id);
  const QString qid = QString::fromStdString(id);
  auto* w = new QWidget;
  w->setObjectName("shortcut-row-" + qid);
  auto* r = new QHBoxLayout(w);
  r->setContentsMargins(0, 0, 0, 0);
  r->setSpacing(8);
  auto* name = label(_ctx->tr(qs(entry.label)), w);
  name->setContentsMargins(indent * 16, 0, 0, 0);  // the binding column stays aligned
  r->addWidget(name, 3);
  const auto shown = ShortcutDisplay::formatFor(_ctx->engine(), id, false);
  auto* binding = plainLabel(shown ? QString::fromStdString(*shown) : QString::fromUtf8("\u2014"), w);
  binding->setObjectName("shortcut-binding-" + qid);
  binding->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  if (!shown) binding->setStyleSheet(QString("color: %1;").arg(hintColor(this)));
  r->addWidget(binding, 2);
  QPointer<KeyboardShortcutsPageBody> self = this;
  auto* editButton = new QPushButton(QString::fromUtf8("\u270E"), w);
  editButton->setObjectName("shortcut-edit-" + qid);
  editButton->setToolTip(_ctx->tr("Edit"));
  editButton->setFlat(true);
  editButton->setFixedWidth(32);
  QObject::connect(editButton, &QPushButton::clicked, w, [self, id] {
    if (self) self->edit(id);
  });
  r->addWidget(editButton);
  auto* clearSlot = new QWidget(w);
  clearSlot->setFixedWidth(32);  // the rows align with or without a binding
  auto* slotRow = new QHBoxLayout(clearSlot);
  slotRow->setContentsMargins(0, 0, 0, 0);
  if (shown) {
    auto* clear = new QPushButton(QString::fromUtf8("\u2715"), clearSlot);
    clear->setObjectName("shortcut-clear-" + qid);
    clear->setToolTip(_ctx->tr("Clear"));
    clear->setFlat(true);
    QObject::connect(clear, &QPushButton::clicked, w, [self, id] {
      if (self) self->clearBinding(id);
    });
    slotRow->addWidget(clear);
  }
  r->addWidget(clearSlot);
  return w;
}

ShortcutJson KeyboardShortcutsPageBody::readJson() const {
  std::string text;
  try {
    text = _ctx->core().mainGetLocalOption("keyboard-shortcuts");
  } catch (const std::exception& e) {
    _ctx->log(QString("keyboard shortcuts: option not read: %1").arg(e.what()));
  }
  auto config = ShortcutJson::parse(text, nullptr, false);
  if (config.is_discarded() || !config.is_object()) return ShortcutJson{{"enabled", false}, {"bindings", ShortcutJson::array()}};
  if (!config.contains("bindings") || config["bindings"].is_null()) config["bindings"] = ShortcutJson::array();
  if (!config.contains("enabled") || config["enabled"].is_null()) config["enabled"] = false;
  return config;
}

void KeyboardShortcutsPageBody::edit(const std::string& actionId) {
  const auto existing = shortcutBindingMapsFrom(readJson()["bindings"]);
  QPointer<KeyboardShortcutsPageBody> self = this;
  auto labels = [self](const std::string& id) { return self ? self->labelFor(id) : QString::fromStdString(id); };
  showRecordingDialog(_ctx, actionId, labelFor(actionId), labels, existing,
                      [self, actionId](std::optional<RecordingResult> result) {
                        if (!self || !result) return;
                        self->setBinding(actionId, result->binding, result->conflictActionId);
                      });
}

void KeyboardShortcutsPageBody::clearBinding(const std::string& actionId) { setBinding(actionId, std::nullopt); }

QCoro::Task<> KeyboardShortcutsPageBody::setBinding(std::string actionId, std::optional<ShortcutJson> binding,
                                                    std::optional<std::string> clearActionId) {
  auto config = readJson();
  auto list = shortcutBindingMapsFrom(config["bindings"]);
  std::erase_if(list, [&](const ShortcutJson& b) {
    const auto& action = b["action"];
    return action == actionId || (clearActionId && action == *clearActionId);
  });
  if (binding) list.push_back(std::move(*binding));
  config["bindings"] = list;
  co_await writeJson(std::move(config));
}

QCoro::Task<> KeyboardShortcutsPageBody::writeJson(ShortcutJson config) {
  QPointer<KeyboardShortcutsPageBody> self = this;
  auto ctx = _ctx;
  co_await writeShortcutOption(ctx->engine(), std::move(config));
  if (self) self->rebuild();
}

void KeyboardShortcutsPageBody::resetToDefaultsWithConfirm() {
  QPointer<KeyboardShortcutsPageBody> self = this;
  auto ctx = _ctx;
  ctx->dialogs().show([ctx, self](DialogClose close) -> QWidget* {
    auto* title = plainLabel(ctx->tr("Reset to defaults"));
    title->setObjectName("shortcut-reset-title");
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    auto* text = label(ctx->tr("shortcut-reset-confirm-tip"));
    text->setObjectName("confirm-text");
    auto ok = [close, self, ctx] {
      close(QVariant(true));
      if (!self) return;
      // Unreadable defaults never replace the user's bindings: they stay, and the user is told.
      auto defaults = defaultShortcutBindingsFrom(ctx->core().mainGetDefaultKeyboardShortcuts());
      if (!defaults) {
        ctx->log("keyboard shortcuts: the default bindings could not be read; the bindings are kept");
        ctx->toast(ctx->tr("Failed"));
        return;
      }
      auto config = self->readJson();
      config["bindings"] = std::move(*defaults);
      self->writeJson(std::move(config));
    };
    auto cancel = [close] { close(std::nullopt); };
    return new CustomAlertDialog(title, text,
                                 {dialogButton(ctx->translator(), "Cancel", cancel, true),
                                  dialogButton(ctx->translator(), "OK", ok)},
                                 ok, cancel);
  });
}

}  // namespace ui::common
