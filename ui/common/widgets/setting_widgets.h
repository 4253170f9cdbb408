// The settings tabs' shared pieces: the rules they check input with (the
// validation rules, the whitelist and number filters, the server-settings
// text), the trusted-device list, and the controls every tab builds its
// rows from - the option check box that always ends showing what the store
// holds, radio rows, titled cards, buttons, labelled sub-rows and the lock
// banner with its PIN prompt. Controls read their option when built and
// write through the window's bridge; they keep no copy of a setting.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "base/option_helpers.h"
#include "common/common.h"
#include "common/widgets/common_widgets.h"
#include "generated_bridge/bridge_future.h"

namespace ui {
class Engine;
class UserModel;
class WindowShell;
class Scheduler;
namespace bridge {
class KelvoranImpl;
}
}  // namespace ui

namespace ui::common {

class OverlayDialogManager;

// ---- rules ---------------------------------------------------------------

// A named check of a text; the name is already translated.
class ValidationRule {
 public:
  virtual ~ValidationRule() = default;
  virtual QString name() const = 0;
  virtual bool validate(const QString& text) const = 0;
};
using ValidationRules = std::vector<std::shared_ptr<const ValidationRule>>;

std::shared_ptr<const ValidationRule> digitRule(const CoreTranslate& tr);
std::shared_ptr<const ValidationRule> uppercaseRule(const CoreTranslate& tr);
std::shared_ptr<const ValidationRule> lowercaseRule(const CoreTranslate& tr);
std::shared_ptr<const ValidationRule> minCharactersRule(const CoreTranslate& tr, int min);
std::shared_ptr<const ValidationRule> lengthRangeRule(const CoreTranslate& tr, int min, int max);
// True when the text is not empty and the pattern matches somewhere in it.
std::shared_ptr<const ValidationRule> regexRule(const CoreTranslate& tr, const QString& nameKey, const QString& pattern);

// The permanent password's rules and the new ID's, in order.
ValidationRules passwordRules(const CoreTranslate& tr);
ValidationRules changeIdRules(const CoreTranslate& tr);
// The names of the rules the text fails, in order.
QStringList failedRules(const ValidationRules& rules, const QString& text);

// A whole number 0 to 65535 without leading zeros (the port and timeout fields).
bool isPortNumberText(const QString& text);
// The relay fallback delay field: 0 to 99, optionally a point and one digit.
bool isRelayDelayText(const QString& text);
// Whether "Apply" of the delay row may be pressed for the trimmed text.
bool relayDelayApplyEnabled(const QString& trimmed);

// Whitelist entries: IPv4 or IPv6 with an optional prefix length.
bool isWhitelistIp(const QString& entry);
// The text of a whitelist dialog as the option stores it ("" when the text
// is blank), or the first invalid entry.
std::expected<QString, QString> parseWhitelist(const QString& text, bool ipEntries);

// The four server settings and their export text (reversed URL-safe Base64
// of the compact JSON object {"host","relay","api","key"}).
struct ServerConfig {
  QString idServer, relayServer, apiServer, key;
  static ServerConfig trimmed(const QString& id, const QString& relay, const QString& api, const QString& key);
  // From the core's options object; missing keys are empty, nothing trimmed.
  static ServerConfig fromOptions(const QString& optionsJson);
  QString encode() const;
  // An export text or a plain JSON object; fails on anything else and on a
  // member that is not a string.
  static std::expected<ServerConfig, QString> decode(const QString& text);
  bool operator==(const ServerConfig&) const = default;
};
// Trimmed, one trailing "/" dropped (not from the key).
ServerConfig normalizedServerConfig(const ServerConfig& config);

// One trusted device as the Security tab lists it.
struct TrustedDevice {
  std::vector<uint8_t> recordId;
  int64_t time = 0;
  int64_t expiresAt = 0;  // 0: never
  QString id, name, platform;
};
// The core's list, newest first; every key must be there with its type.
std::expected<std::vector<TrustedDevice>, QString> parseTrustedDevices(const QString& json);
// "Forever" for 0, "0" once expired, else whole days rounded to nearest.
QString daysRemaining(const CoreTranslate& tr, int64_t expiresAt, int64_t nowMs);
// The compact JSON array of record ids the core takes.
QString recordIdsJson(const std::vector<std::vector<uint8_t>>& ids);

// The secret of a provisioning URI ("secret=" up to the next "&"), empty when none.
QString provisioningSecret(const QString& uri);
// The URI as a QR code, black modules on white, scale pixels per module
// with a four-module quiet zone; a null image when it cannot be encoded.
QImage qrCodeImage(const QString& text, int scale = 4);

// The Account tab's two texts of the signed-in user.
QString displayNameOrUserName(const QString& displayName, const QString& userName);
QString accountLabelWithHandle(const QString& displayName, const QString& userName);

// A stored number with ".0" for whole values ("55.0"), as the image-quality
// defaults are written.
QString decimalOptionText(double value);

// ---- controls ------------------------------------------------------------

// The text of a failed bridge call.
QString bridgeErrorText(const std::exception_ptr& error);

// Texts to and from the bridge's calls, and a label that shows its text as is.
inline std::string toCore(const QString& s) { return s.toStdString(); }
inline QString fromCore(const std::string& s) { return QString::fromStdString(s); }
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);

// What the tabs need of their window, bound once per settings page.
class SettingsContext {
 public:
  explicit SettingsContext(Engine& engine);
  Engine& engine() const { return _engine; }
  bridge::KelvoranImpl& core() const;
  QString tr(const QString& key) const { return translate(_tr, key); }
  const CoreTranslate& translator() const { return _tr; }
  OptionHelpers& options() { return _options; }
  bool customClient() { return _options.customClient(); }
  bool isOptionFixed(const QString& key) const;
  Scheduler& scheduler() const;
  OverlayDialogManager& dialogs() const;
  void toast(const QString& text) const;
  void log(const QString& line) const;
  bool dark() const;
  // The window's shell (nullptr before the main page registered it).
  WindowShell* shell() const;
  // Redraws this window and asks every session window to rebuild.
  void reloadAllWindows() const;
  void openUrl(const QString& url) const;
  // The engine's one login dialog; true after a sign-in.
  QCoro::Task<bool> loginDialog();
  UserModel* userModel() const;

 private:
  Engine& _engine;
  CoreTranslate _tr;
  OptionHelpers _options;
};
using SettingsContextPtr = std::shared_ptr<SettingsContext>;

struct OptionCheckBoxArgs {
  bool enabled = true;
  std::optional<bool> fakeValue;
  bool isServer = true;
  std::function<bool()> optGetter;
  std::function<QCoro::Task<>(QString key, bool value)> optSetter;
  bool reverse = false;
  QWidget* trailing = nullptr;
  std::function<void(bool)> update;
};

// One option shown as a box; a click on the row toggles it like the box.
class OptionCheckBox : public QWidget {
 public:
  OptionCheckBox(SettingsContextPtr ctx, const QString& label, const QString& key, OptionCheckBoxArgs args = {},
                 QWidget* parent = nullptr);
  QCheckBox* box() const { return _box; }
  QLabel* label() const { return _label; }
  bool ticked() const { return _box->isChecked(); }
  bool interactive() const { return _interactive; }
  // The user's change to v; runs the write and the read-back.
  void change(bool v);

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  bool read() const;
  SettingsContextPtr _ctx;
  QString _key;
  OptionCheckBoxArgs _args;
  QCheckBox* _box;
  QLabel* _label;
  bool _interactive = true;
};

// A radio row: checked while value equals groupValue; without onChanged it
// is disabled and greyed.
QWidget* settingRadio(SettingsContext& ctx, const QString& value, const QString& groupValue, const QString& labelKey,
                      std::function<void(const QString&)> onChanged, QWidget* parent = nullptr);

// A card with its translated title over a column of rows.
class SettingCard : public QFrame {
 public:
  SettingCard(SettingsContext& ctx, const QString& titleKey, QWidget* parent = nullptr);
  void add(QWidget* row);
  QVBoxLayout* rows() const { return _rows; }

 private:
  QVBoxLayout* _rows;
};

// A raised button with the translated label; disabled without enabled.
QPushButton* settingButton(SettingsContext& ctx, const QString& labelKey, std::function<void()> action,
                           bool enabled = true, const QString& tipKey = {});

// An indented row: the translated label and ": ", then the controls.
QWidget* subLabeledWidget(SettingsContext& ctx, const QString& labelKey, std::vector<QWidget*> children,
                          bool enabled = true);

// The lock banner of the Security and Network tabs; takes no space while
// unlocked. Its button unlocks with the unlock PIN when one is in force
// (and PINs are not disabled by the build), else with administrator rights.
QWidget* lockBanner(SettingsContextPtr ctx, bool locked, const QString& labelKey, std::function<void()> onUnlock);
void checkUnlockPinDialog(SettingsContextPtr ctx, const QString& pin, std::function<void()> onUnlock);

// A yes/no dialog: OK (or Enter) closes it, then confirms.
void commonConfirmDialog(SettingsContextPtr ctx, const QString& text, std::function<void()> onConfirm);

// Runs a coroutine lambda with its captures kept in the coroutine's own
// frame: a lambda coroutine refers to its lambda object, which a caller
// that does not await it would destroy before the coroutine resumes.
template <class F>
QCoro::Task<> runDetached(F fn) {
  co_await fn();
}

// The builder's widget once the core answered (nothing before, nothing on
// an error, which goes to log). A callback, not a coroutine: a call the
// core never answers (its engine went) leaves nothing behind.
template <class T>
QWidget* whenAnswered(bridge::BridgeFuture<T> future, std::function<QWidget*(const T&)> builder,
                      std::function<void(const QString&)> log = {}) {
  auto* box = new FutureBox;
  QPointer<FutureBox> guard = box;
  future.then([guard, builder, log](const bridge::BridgeFuture<T>& f) {
    if (f.hasError()) {
      if (log) log(bridgeErrorText(f.error()));
      return;
    }
    if (guard && builder) guard->setContent(builder(f.value()));
  });
  return box;
}

// The rule chips: green while the text meets the rule, pink while not.
QWidget* ruleChips(const ValidationRules& rules, const QString& text);

}  // namespace ui::common
