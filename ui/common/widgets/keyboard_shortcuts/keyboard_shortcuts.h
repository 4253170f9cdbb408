// The keyboard-shortcut settings: the page body that lists every action
// offered here with its binding (edit, clear, reset to the defaults) and
// the recording dialog that takes a new key combination from the physical
// keys pressed. Every change is stored at once and the core reloads.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include "common/widgets/setting_widgets.h"
#include "models/shortcut_model.h"

class QKeyEvent;

namespace ui::common {

struct RecordingResult {
  ShortcutJson binding;                         // {"action", "mods", "key"}
  std::optional<std::string> conflictActionId;  // the action that held the combination
};

// Whether the widget shows the dark look: the nearest ancestor that carries
// the window's theme decides.
bool showsDark(const QWidget* widget);

// The logical keys that may be held alone while recording (the 17 modifier
// and lock keys): no refusal is shown for them.
bool isRecordingModifierKey(uint64_t logicalKey);

// The recording dialog's content: it keeps the keyboard focus and turns
// every key-down into the record (Escape cancels).
class RecordingDialog : public QWidget {
 public:
  using LabelFor = std::function<QString(const std::string& actionId)>;
  RecordingDialog(const CoreTranslate& tr, std::string actionId, std::vector<ShortcutJson> existingBindings,
                  LabelFor labelFor, std::function<void(std::optional<RecordingResult>)> close);

  // The second button (Save or Replace); owned by the dialog frame.
  void setSaveButton(QPushButton* button);
  void handleKey(QKeyEvent& event);
  void cancel() { finish(std::nullopt); }
  void save();

  const std::set<std::string>& mods() const { return _mods; }
  const std::optional<std::string>& key() const { return _key; }
  std::optional<std::string> conflictActionId() const;
  QString comboText() const;
  QString statusText() const;

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void redraw();
  void finish(std::optional<RecordingResult> result);
  CoreTranslate _tr;
  std::string _actionId;
  std::vector<ShortcutJson> _existing;
  LabelFor _labelFor;
  std::function<void(std::optional<RecordingResult>)> _close;
  std::set<std::string> _mods;
  std::optional<std::string> _key;
  std::optional<QString> _unsupportedKeyLabel;
  QLabel* _combo;
  QLabel* _statusIcon;
  QLabel* _status;
  QPointer<QPushButton> _saveButton;
  bool _done = false;
};

// Shows the dialog for one action (a tap outside does not close it); done
// gets the result, or nothing when cancelled.
void showRecordingDialog(SettingsContextPtr ctx, const std::string& actionId, const QString& actionLabel,
                         RecordingDialog::LabelFor labelFor, std::vector<ShortcutJson> existingBindings,
                         std::function<void(std::optional<RecordingResult>)> done);

// The page body: the description, then (while shortcuts are enabled) the
// groups of offered actions with their bindings.
class KeyboardShortcutsPageBody : public QWidget {
 public:
  explicit KeyboardShortcutsPageBody(SettingsContextPtr ctx, QWidget* parent = nullptr);
  void rebuild();
  void edit(const std::string& actionId);
  void clearBinding(const std::string& actionId);
  // Asks first; only "OK" replaces the bindings by the platform's defaults.
  void resetToDefaultsWithConfirm();
  QString labelFor(const std::string& actionId) const;

  // The option as the page edits it: "bindings" and "enabled" always set.
  ShortcutJson readJson() const;
  QCoro::Task<> setBinding(std::string actionId, std::optional<ShortcutJson> binding,
                           std::optional<std::string> clearActionId = std::nullopt);

 private:
  QCoro::Task<> writeJson(ShortcutJson config);
  QWidget* row(const KeyboardShortcutActionEntry& entry, int indent);
  SettingsContextPtr _ctx;
  QVBoxLayout* _column;
  QWidget* _content = nullptr;
};

}  // namespace ui::common
