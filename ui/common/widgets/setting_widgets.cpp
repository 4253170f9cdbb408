#include "common/widgets/setting_widgets.h"

#include <cmath>

#include <QByteArray>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <qrencode.h>
#include <re2/re2.h>

#include "base/desktop_multi_window.h"
#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "common/ab_page_bindings.h"
#include "common/account_bindings.h"
#include "common/theme.h"
#include "common/widgets/common_widgets.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/login.h"
#include "common/window_shell.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"
#include "models/user_model.h"

namespace ui::common {

namespace {

std::string u8(const QString& s) { return s.toStdString(); }

bool partialMatch(const QString& text, const RE2& re) { return RE2::PartialMatch(u8(text), re); }
bool fullMatch(const QString& text, const RE2& re) { return RE2::FullMatch(u8(text), re); }

class FnRule final : public ValidationRule {
 public:
  FnRule(QString name, std::function<bool(const QString&)> fn) : _name(std::move(name)), _fn(std::move(fn)) {}
  QString name() const override { return _name; }
  bool validate(const QString& text) const override { return _fn(text); }

 private:
  QString _name;
  std::function<bool(const QString&)> _fn;
};

// Case is decided per code point on its own.
bool hasCodePoint(const QString& text, bool upper) {
  for (char32_t c : text.toUcs4()) {
    const char32_t up = QChar::toUpper(c);
    const char32_t low = QChar::toLower(c);
    if (upper ? (up == c && low != c) : (low == c && up != c)) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<const ValidationRule> digitRule(const CoreTranslate& tr) {
  return std::make_shared<FnRule>(translate(tr, "digit"), [](const QString& t) {
    return std::any_of(t.begin(), t.end(), [](QChar c) { return c >= '0' && c <= '9'; });
  });
}
std::shared_ptr<const ValidationRule> uppercaseRule(const CoreTranslate& tr) {
  return std::make_shared<FnRule>(translate(tr, "uppercase"), [](const QString& t) { return hasCodePoint(t, true); });
}
std::shared_ptr<const ValidationRule> lowercaseRule(const CoreTranslate& tr) {
  return std::make_shared<FnRule>(translate(tr, "lowercase"), [](const QString& t) { return hasCodePoint(t, false); });
}
std::shared_ptr<const ValidationRule> minCharactersRule(const CoreTranslate& tr, int min) {
  return std::make_shared<FnRule>(translate(tr, "length>=") + QString::number(min),
                                  [min](const QString& t) { return t.size() >= min; });
}
std::shared_ptr<const ValidationRule> lengthRangeRule(const CoreTranslate& tr, int min, int max) {
  QString name = translate(tr, "length %min% to %max%");
  name.replace("%min%", QString::number(min)).replace("%max%", QString::number(max));
  return std::make_shared<FnRule>(name, [min, max](const QString& t) { return t.size() >= min && t.size() <= max; });
}
std::shared_ptr<const ValidationRule> regexRule(const CoreTranslate& tr, const QString& nameKey, const QString& pattern) {
  auto re = std::make_shared<RE2>(u8(pattern));
  return std::make_shared<FnRule>(translate(tr, nameKey),
                                  [re](const QString& t) { return !t.isEmpty() && partialMatch(t, *re); });
}

ValidationRules passwordRules(const CoreTranslate& tr) {
  return {digitRule(tr), uppercaseRule(tr), lowercaseRule(tr), minCharactersRule(tr, 8)};
}
ValidationRules changeIdRules(const CoreTranslate& tr) {
  return {regexRule(tr, "starts with a letter", "^[a-zA-Z]"), lengthRangeRule(tr, 6, 16),
          regexRule(tr, "allowed characters", R"(^[\w-]*$)")};
}

QStringList failedRules(const ValidationRules& rules, const QString& text) {
  QStringList names;
  for (const auto& r : rules)
    if (!r->validate(text)) names << r->name();
  return names;
}

bool isPortNumberText(const QString& text) {
  const RE2 re(R"(^([0-9]|[1-9]\d|[1-9]\d{2}|[1-9]\d{3}|[1-5]\d{4}|6[0-4]\d{3}|65[0-4]\d{2}|655[0-2]\d|6553[0-5])$)");
  return fullMatch(text, re);
}

bool isRelayDelayText(const QString& text) {
  const RE2 re(R"(^([0-9]|[1-9][0-9])(\.[0-9]?)?$)");
  return fullMatch(text, re);
}

bool relayDelayApplyEnabled(const QString& trimmed) {
  if (trimmed.endsWith('.')) return false;
  bool ok = false;
  const double v = trimmed.toDouble(&ok);
  return !(ok && v == 0.0);
}

bool isWhitelistIp(const QString& entry) {
  const RE2 v4(
      R"(^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\.)"
      R"((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)(\/([1-9]|[1-2][0-9]|3[0-2])){0,1}$)");
  const RE2 v6(
      R"(^(((?:[0-9A-Fa-f]{1,4}))*((?::[0-9A-Fa-f]{1,4}))*::((?:[0-9A-Fa-f]{1,4}))*((?::[0-9A-Fa-f]{1,4}))*|)"
      R"(((?:[0-9A-Fa-f]{1,4}))((?::[0-9A-Fa-f]{1,4})){7})(\/([1-9]|[1-9][0-9]|1[0-1][0-9]|12[0-8])){0,1}$)");
  return fullMatch(entry, v4) || fullMatch(entry, v6);
}

std::expected<QString, QString> parseWhitelist(const QString& text, bool ipEntries) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return QString();
  const QRegularExpression sep(R"([\s,;\n]+)");
  QStringList entries = trimmed.split(sep);
  QStringList kept;
  for (const QString& e : entries) {
    if (ipEntries) {
      if (!isWhitelistIp(e)) return std::unexpected(e);
    } else {
      if (e.isEmpty()) continue;
      for (char32_t c : e.toUcs4())
        if (c < 32 || (c >= 127 && c <= 159)) return std::unexpected(e);
    }
    kept << e;
  }
  return kept.join(',');
}

ServerConfig ServerConfig::trimmed(const QString& id, const QString& relay, const QString& api, const QString& key) {
  return {id.trimmed(), relay.trimmed(), api.trimmed(), key.trimmed()};
}

ServerConfig ServerConfig::fromOptions(const QString& optionsJson) {
  const auto j = nlohmann::json::parse(u8(optionsJson), nullptr, false);
  if (!j.is_object()) throw std::invalid_argument("the options are not a JSON object");
  auto get = [&](const char* k) {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
  };
  return {get("custom-rendezvous-server"), get("relay-server"), get("api-server"), get("key")};
}

QString ServerConfig::encode() const {
  nlohmann::ordered_json j;
  j["host"] = u8(idServer.trimmed());
  j["relay"] = u8(relayServer.trimmed());
  j["api"] = u8(apiServer.trimmed());
  j["key"] = u8(key.trimmed());
  const QByteArray b64 = QByteArray::fromStdString(j.dump()).toBase64(QByteArray::Base64UrlEncoding);
  QString out = QString::fromLatin1(b64);
  std::reverse(out.begin(), out.end());
  return out;
}

std::expected<ServerConfig, QString> ServerConfig::decode(const QString& text) {
  auto j = nlohmann::json::parse(u8(text), nullptr, false);
  if (!j.is_object()) {
    QString reversed = text.trimmed();
    std::reverse(reversed.begin(), reversed.end());
    QByteArray b64 = reversed.toLatin1().replace('+', '-').replace('/', '_');
    while (b64.size() % 4 != 0) b64.append('=');
    auto bytes = QByteArray::fromBase64Encoding(b64, QByteArray::Base64UrlEncoding |
                                                         QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes) return std::unexpected(QString("not a server configuration"));
    j = nlohmann::json::parse(u8(QString::fromUtf8(*bytes)), nullptr, false);
    if (!j.is_object()) return std::unexpected(QString("not a server configuration"));
  }
  ServerConfig c;
  const std::pair<const char*, QString*> fields[] = {
      {"host", &c.idServer}, {"relay", &c.relayServer}, {"api", &c.apiServer}, {"key", &c.key}};
  for (const auto& [name, field] : fields) {
    auto it = j.find(name);
    if (it == j.end()) continue;
    if (!it->is_string()) return std::unexpected(QString("\"%1\" is not a string").arg(name));
    *field = QString::fromStdString(it->get<std::string>());
  }
  return c;
}

ServerConfig normalizedServerConfig(const ServerConfig& config) {
  auto strip = [](QString s) {
    s = s.trimmed();
    if (s.endsWith('/')) s.chop(1);
    return s;
  };
  return {strip(config.idServer), strip(config.relayServer), strip(config.apiServer), config.key.trimmed()};
}

std::expected<std::vector<TrustedDevice>, QString> parseTrustedDevices(const QString& json) {
  const auto j = nlohmann::json::parse(u8(json), nullptr, false);
  if (!j.is_object() || !j.contains("devices") || !j["devices"].is_array())
    return std::unexpected(QString("the trusted-device list has no \"devices\" array"));
  std::vector<TrustedDevice> out;
  for (const auto& d : j["devices"]) {
    auto missing = [&](const char* k, bool ok) -> std::optional<QString> {
      if (ok) return std::nullopt;
      return QString("trusted device: \"%1\" is missing or of the wrong type").arg(k);
    };
    if (!d.is_object()) return std::unexpected(QString("trusted device: not an object"));
    auto is = [&](const char* k, auto pred) { return d.contains(k) && pred(d[k]); };
    const auto isInt = [](const nlohmann::json& v) { return v.is_number_integer(); };
    const auto isStr = [](const nlohmann::json& v) { return v.is_string(); };
    const auto isBytes = [](const nlohmann::json& v) {
      if (!v.is_array()) return false;
      for (const auto& b : v)
        if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255) return false;
      return true;
    };
    if (auto e = missing("record_id", is("record_id", isBytes))) return std::unexpected(*e);
    for (const char* k : {"time", "expires_at"})
      if (auto e = missing(k, is(k, isInt))) return std::unexpected(*e);
    for (const char* k : {"id", "name", "platform"})
      if (auto e = missing(k, is(k, isStr))) return std::unexpected(*e);
    TrustedDevice t;
    for (const auto& b : d["record_id"]) t.recordId.push_back(static_cast<uint8_t>(b.get<int>()));
    t.time = d["time"].get<int64_t>();
    t.expiresAt = d["expires_at"].get<int64_t>();
    t.id = QString::fromStdString(d["id"].get<std::string>());
    t.name = QString::fromStdString(d["name"].get<std::string>());
    t.platform = QString::fromStdString(d["platform"].get<std::string>());
    out.push_back(std::move(t));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.time > b.time; });
  return out;
}

QString daysRemaining(const CoreTranslate& tr, int64_t expiresAt, int64_t nowMs) {
  if (expiresAt == 0) return translate(tr, "Forever");
  const int64_t left = expiresAt - nowMs;
  if (left < 0) return "0";
  return QString::number(std::llround(static_cast<double>(left) / 86'400'000.0));
}

QString recordIdsJson(const std::vector<std::vector<uint8_t>>& ids) {
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& id : ids) arr.push_back(id);
  return QString::fromStdString(arr.dump());
}

QString provisioningSecret(const QString& uri) {
  const QRegularExpression re("secret=([^&]+)");
  const auto m = re.match(uri);
  return m.hasMatch() ? m.captured(1) : QString();
}

QImage qrCodeImage(const QString& text, int scale) {
  const QByteArray data = text.toUtf8();
  QRcode* code = QRcode_encodeString(data.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
  if (code == nullptr) return {};
  const int quiet = 4;
  const int n = code->width;
  QImage img((n + 2 * quiet) * scale, (n + 2 * quiet) * scale, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (code->data[y * n + x] & 1) p.fillRect((x + quiet) * scale, (y + quiet) * scale, scale, scale, Qt::black);
  p.end();
  QRcode_free(code);
  return img;
}

QString displayNameOrUserName(const QString& displayName, const QString& userName) {
  return displayName.trimmed().isEmpty() ? userName : displayName;
}

QString accountLabelWithHandle(const QString& displayName, const QString& userName) {
  const QString user = userName.trimmed();
  const QString shown = displayName.trimmed();
  if (user.isEmpty()) return {};
  if (!shown.isEmpty() && shown != user) return shown + " (@" + user + ")";
  return user;
}

QString decimalOptionText(double value) {
  if (value == std::floor(value)) return QString::number(static_cast<int64_t>(value)) + ".0";
  return QString::number(value);
}

// ---- context -------------------------------------------------------------

SettingsContext::SettingsContext(Engine& engine)
    : _engine(engine), _tr(engineTranslate(engine)), _options(engineOptionCalls(engine)) {}

bridge::KelvoranImpl& SettingsContext::core() const { return _engine.platformFFI().ffiBind(); }
bool SettingsContext::isOptionFixed(const QString& key) const { return core().mainIsOptionFixed(u8(key)); }
Scheduler& SettingsContext::scheduler() const { return _engine.scheduler(); }
OverlayDialogManager& SettingsContext::dialogs() const { return _engine.ui().dialogManager(); }
void SettingsContext::toast(const QString& text) const {
  if (QWidget* w = _engine.window()) showToast(w, _engine.scheduler(), text);
}
void SettingsContext::log(const QString& line) const { _engine.log(line.toStdString()); }
bool SettingsContext::dark() const { return windowIsDark(_engine.window()); }

WindowShell* SettingsContext::shell() const { return _engine.registry().tryFind<WindowShell>("windowShell").get(); }

void SettingsContext::reloadAllWindows() const {
  if (QWidget* w = _engine.window()) w->update();
  auto ids = _engine.multiWindow().getAllSubWindowIds();
  Engine* e = &_engine;
  ids.then([e](const bridge::BridgeFuture<std::vector<int64_t>>& f) {
    if (f.hasError()) return;
    for (auto id : f.value()) e->multiWindow().invokeMethod(id, "rebuild");
  });
}

void SettingsContext::openUrl(const QString& url) const {
  if (!QDesktopServices::openUrl(QUrl(url))) log("Failed to open " + url);
}

UserModel* SettingsContext::userModel() const {
  auto ffi = FFI::global(_engine);
  if (!ffi || !ffi->userModel) return nullptr;
  if (!ffi->userModel->bound()) ffi->userModel->bind(engineUserCalls(_engine));
  return ffi->userModel.get();
}

QCoro::Task<bool> SettingsContext::loginDialog() { co_return co_await windowLoginDialog(_engine); }

// ---- controls ------------------------------------------------------------

QString bridgeErrorText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return "unknown error";
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  return l;
}

namespace {

void greyLabel(QLabel* label, bool dark, bool enabled) {
  const auto c = disabledTextColor(dark, enabled);
  label->setStyleSheet(c ? QString("color: %1;").arg(c->name(QColor::HexArgb)) : QString());
}

QCoro::Task<> runOptionChange(QPointer<OptionCheckBox> self, SettingsContextPtr ctx, QString key,
                              OptionCheckBoxArgs args, bool v) {
  if (args.reverse) v = !v;
  try {
    if (args.optSetter) {
      co_await args.optSetter(key, v);
    } else if (args.isServer) {
      co_await ctx->options().mainSetBoolOption(key, v);
    } else {
      co_await ctx->options().mainSetLocalBoolOption(key, v);
    }
  } catch (const std::exception& e) {
    ctx->log(QString("Failed to store %1: %2").arg(key, QString::fromUtf8(e.what())));
    co_return;
  }
  if (!self) co_return;
  const bool stored = args.optGetter ? args.optGetter()
                      : args.isServer ? ctx->options().mainGetBoolOptionSync(key)
                                      : ctx->options().mainGetLocalBoolOptionSync(key);
  {
    QSignalBlocker block(self->box());
    self->box()->setChecked(args.reverse ? !stored : stored);
  }
  if (args.update) args.update(stored);
}

}  // namespace

OptionCheckBox::OptionCheckBox(SettingsContextPtr ctx, const QString& label, const QString& key, OptionCheckBoxArgs args,
                               QWidget* parent)
    : QWidget(parent), _ctx(std::move(ctx)), _key(key), _args(std::move(args)) {
  setObjectName("option-" + key);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 2);
  _box = new QCheckBox(this);
  _label = plainLabel(_ctx->tr(label), this);
  row->addWidget(_box);
  row->addWidget(_label, _args.trailing ? 0 : 1);
  if (_args.trailing) {
    _args.trailing->setParent(this);
    row->addWidget(_args.trailing);
    row->addStretch(1);
  }
  bool v = read();
  const bool fixed = _ctx->isOptionFixed(key);
  if (_args.reverse) v = !v;
  bool enabled = _args.enabled;
  if (_args.fakeValue) {
    v = *_args.fakeValue;
    enabled = false;
  }
  _box->setChecked(v);
  _interactive = enabled && !fixed;
  _box->setEnabled(_interactive);
  greyLabel(_label, _ctx->dark(), enabled);
  // The box shows the store: a click asks for the change and waits for it.
  QObject::connect(_box, &QCheckBox::clicked, this, [this](bool checked) {
    QSignalBlocker block(_box);
    _box->setChecked(!checked);
    change(checked);
  });
}

bool OptionCheckBox::read() const {
  if (_args.optGetter) return _args.optGetter();
  return _args.isServer ? _ctx->options().mainGetBoolOptionSync(_key) : _ctx->options().mainGetLocalBoolOptionSync(_key);
}

void OptionCheckBox::change(bool v) {
  if (!_interactive) return;
  runOptionChange(QPointer<OptionCheckBox>(this), _ctx, _key, _args, v);
}

void OptionCheckBox::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->pos())) change(!_box->isChecked());
}

QWidget* settingRadio(SettingsContext& ctx, const QString& value, const QString& groupValue, const QString& labelKey,
                      std::function<void(const QString&)> onChanged, QWidget* parent) {
  auto* radio = new QRadioButton(ctx.tr(labelKey), parent);
  radio->setObjectName("radio-" + value);
  radio->setAutoExclusive(false);
  radio->setChecked(value == groupValue);
  radio->setEnabled(static_cast<bool>(onChanged));
  QObject::connect(radio, &QRadioButton::clicked, radio, [radio, value, groupValue, onChanged](bool) {
    radio->setChecked(value == groupValue);
    if (onChanged) onChanged(value);
  });
  return radio;
}

SettingCard::SettingCard(SettingsContext& ctx, const QString& titleKey, QWidget* parent) : QFrame(parent) {
  setObjectName("card-" + titleKey);
  setFrameShape(QFrame::StyledPanel);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(16, 10, 16, 12);
  auto* title = plainLabel(ctx.tr(titleKey), this);
  title->setObjectName("card-title");
  QFont f = title->font();
  f.setPointSizeF(f.pointSizeF() * 1.25);
  f.setBold(true);
  title->setFont(f);
  col->addWidget(title);
  _rows = new QVBoxLayout;
  _rows->setSpacing(2);
  col->addLayout(_rows);
}

void SettingCard::add(QWidget* row) {
  if (row) _rows->addWidget(row);
}

QPushButton* settingButton(SettingsContext& ctx, const QString& labelKey, std::function<void()> action, bool enabled,
                           const QString& tipKey) {
  auto* b = new QPushButton(ctx.tr(labelKey));
  b->setObjectName("button-" + labelKey);
  b->setEnabled(enabled && static_cast<bool>(action));
  if (!tipKey.isEmpty()) b->setToolTip(plainToolTip(ctx.tr(tipKey)));
  if (action) QObject::connect(b, &QPushButton::clicked, b, [action](bool) { action(); });
  b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return b;
}

QWidget* subLabeledWidget(SettingsContext& ctx, const QString& labelKey, std::vector<QWidget*> children, bool enabled) {
  auto* w = new QWidget;
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(30, 0, 0, 0);
  auto* label = plainLabel(ctx.tr(labelKey) + ": ", w);
  greyLabel(label, ctx.dark(), enabled);
  row->addWidget(label);
  for (QWidget* c : children) row->addWidget(c);
  row->addStretch(1);
  return w;
}

namespace {

QCoro::Task<> unlockWithAdmin(SettingsContextPtr ctx, std::function<void()> onUnlock) {
  auto* e = &ctx->engine();
  std::function<QCoro::Task<bool>()> check = [e]() -> QCoro::Task<bool> {
    co_return co_await e->platformFFI().ffiBind().mainCheckSuperUserPermission();
  };
  std::function<void()> show = [e] {
    if (QWidget* w = e->window()) {
      w->raise();
      w->activateWindow();
    }
  };
  const bool granted = co_await callMainCheckSuperUserPermission(check, show);
  if (granted && onUnlock) onUnlock();
}

}  // namespace

QWidget* lockBanner(SettingsContextPtr ctx, bool locked, const QString& labelKey, std::function<void()> onUnlock) {
  if (!locked) return nullptr;
  auto* card = new QFrame;
  card->setObjectName("lock-banner");
  card->setFrameShape(QFrame::StyledPanel);
  auto* row = new QHBoxLayout(card);
  auto* button = new QPushButton(QString::fromUtf8("\u25C6  ") + ctx->tr(labelKey), card);
  button->setObjectName("unlock-button");
  row->addWidget(button);
  row->addStretch(1);
  QObject::connect(button, &QPushButton::clicked, card, [ctx, onUnlock](bool) {
    const QString pin = QString::fromStdString(ctx->core().mainGetUnlockPin());
    if (!pin.isEmpty() && !ctx->options().buildinIsYes("disable-unlock-pin")) {
      checkUnlockPinDialog(ctx, pin, onUnlock);
      return;
    }
    unlockWithAdmin(ctx, onUnlock);
  });
  return card;
}

void checkUnlockPinDialog(SettingsContextPtr ctx, const QString& pin, std::function<void()> onUnlock) {
  ctx->dialogs().show([ctx, pin, onUnlock](DialogClose close) -> QWidget* {
    auto* field = new PasswordWidget(ctx->scheduler(), ctx->translator(), true, "PIN", "");
    field->setObjectName("unlock-pin-field");
    auto submit = [ctx, field, pin, onUnlock, close] {
      if (field->edit()->text().trimmed() == pin) {
        if (onUnlock) onUnlock();
        close(QVariant(true));
        return;
      }
      field->setErrorText(ctx->tr("Wrong PIN"));
    };
    auto cancel = [close] { close(std::nullopt); };
    return new CustomAlertDialog(nullptr, field,
                                 {dialogButton(ctx->translator(), "Cancel", cancel, true),
                                  dialogButton(ctx->translator(), "OK", submit)},
                                 submit, cancel);
  });
}

void commonConfirmDialog(SettingsContextPtr ctx, const QString& text, std::function<void()> onConfirm) {
  ctx->dialogs().show([ctx, text, onConfirm](DialogClose close) -> QWidget* {
    auto* content = plainLabel(text, nullptr);
    content->setObjectName("confirm-text");
    content->setWordWrap(true);
    auto ok = [close, onConfirm] {
      close(QVariant(true));
      if (onConfirm) onConfirm();
    };
    auto cancel = [close] { close(std::nullopt); };
    return new CustomAlertDialog(nullptr, content,
                                 {dialogButton(ctx->translator(), "Cancel", cancel, true),
                                  dialogButton(ctx->translator(), "OK", ok)},
                                 ok, cancel);
  });
}

QWidget* ruleChips(const ValidationRules& rules, const QString& text) {
  auto* w = new QWidget;
  w->setObjectName("rule-chips");
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 4, 0, 0);
  for (const auto& r : rules) {
    const bool ok = r->validate(text);
    auto* chip = plainLabel(r->name(), w);
    chip->setProperty("met", ok);
    chip->setStyleSheet(ok ? "color: #1B7F3A; background: #E3F6E8; border-radius: 8px; padding: 2px 8px;"
                           : "color: #C2185B; background: #FCE4EC; border-radius: 8px; padding: 2px 8px;");
    row->addWidget(chip);
  }
  row->addStretch(1);
  return w;
}

}  // namespace ui::common
