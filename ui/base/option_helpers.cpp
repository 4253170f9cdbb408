#include "base/option_helpers.h"

#include <nlohmann/json.hpp>

#include "base/scheduler.h"
#include "generated_bridge/option_keys.h"

namespace ui::common {

namespace keys = ::ui::option_keys;
namespace {

// Compared as Latin-1 views: the polls ask with every tick, and a QString
// made of each name would be an allocation each.
QLatin1StringView view(std::string_view name) { return QLatin1StringView(name.data(), static_cast<qsizetype>(name.size())); }

bool isOffByDefault(const QString& key) {
  return key.startsWith(QLatin1StringView("allow-")) || key == view(keys::global::kStopService) ||
         key == view(keys::global::kDirectServer) || key == view(keys::peer::kForceAlwaysRelay);
}

}  // namespace

bool option2bool(const QString& key, const QString& value) {
  if (key.startsWith(QLatin1StringView("enable-"))) return value != QLatin1StringView("N");
  if (isOffByDefault(key)) return value == QLatin1StringView("Y");
  return value != QLatin1StringView("N");
}

QString bool2option(const QString& key, bool on, bool customClient) {
  if (key.startsWith("enable-") && key != common::key(keys::local::kEnableUdpPunch) &&
      key != common::key(keys::local::kEnableIpv6Punch) && key != common::key(keys::local::kEnableWebrtc))
    return on ? defaultOptionYes(customClient) : QString("N");
  if (isOffByDefault(key)) return on ? QString("Y") : defaultOptionNo(customClient);
  return on ? "Y" : "N";
}

QString defaultOptionYes(bool c) { return c ? "Y" : ""; }
QString defaultOptionNo(bool c) { return c ? "N" : ""; }
QString defaultOptionWhitelist(bool c) { return c ? "," : ""; }
QString defaultOptionApproveMode(bool c) { return c ? "password-click" : ""; }
QString defaultOptionAccessMode(bool c) { return c ? "custom" : ""; }
QString defaultOptionLang(bool c) { return c ? "default" : ""; }
QString defaultOptionTheme(bool c) { return c ? "system" : ""; }

bool whitelistValueNotEmpty(const QString& value) { return !value.isEmpty() && value != ","; }

int clampCustomScalePercent(int p) { return p < 5 ? 5 : p > 1000 ? 1000 : p; }

int parseCustomScalePercent(const std::optional<QString>& stored) {
  bool ok = false;
  const int v = stored.value_or(QString()).trimmed().toInt(&ok);
  return clampCustomScalePercent(ok ? v : 100);
}

double percentToScale(int percent) { return clampCustomScalePercent(percent) / 100.0; }

bool OptionHelpers::customClient() {
  if (!_customClient) _customClient = _calls.isCustomClient ? _calls.isCustomClient() : false;
  return *_customClient;
}

QCoro::Task<> OptionHelpers::mainSetLocalBoolOption(QString key, bool on) {
  co_await _calls.mainSetLocalOption(key, bool2option(key, on, customClient()));
}

QCoro::Task<> OptionHelpers::mainSetBoolOption(QString key, bool on) {
  co_await _calls.mainSetOption(key, bool2option(key, on, customClient()));
}

QCoro::Task<bool> canBeBlocked(BlockCalls calls) {
  const QString byPermissions = co_await calls.mainGetCommon(key(keys::common::kIsRemoteModifyEnabledByControlPermissions));
  if (byPermissions == "true") co_return false;
  if (byPermissions == "false") co_return true;
  const QString mode = co_await calls.mainGetOption(key(keys::global::kAccessMode));
  if (mode == "view") co_return true;
  if (mode == "full") co_return false;
  const QString allow = co_await calls.mainGetOption(key(keys::global::kAllowRemoteConfigModification));
  co_return !option2bool(key(keys::global::kAllowRemoteConfigModification), allow);
}

QCoro::Task<> shouldBeBlocked(Scheduler& scheduler, BlockCalls calls, std::shared_ptr<Observable<bool>> block,
                              std::function<QCoro::Task<bool>()> check) {
  if (!block) co_return;
  if (check && !(co_await check())) {
    block->set(false);
    co_return;
  }
  const int64_t t0 = scheduler.nowMs();
  co_await calls.mainCheckMouseTime();
  co_await sleepFor(scheduler, 120);
  const double last = co_await calls.mainGetMouseTime();
  block->set(static_cast<double>(t0) - last < 120);
}

std::vector<QString> printerNames(const QString& json, const QString& appName,
                                  const std::function<void(const QString&)>& log) {
  std::vector<QString> out;
  if (json.isEmpty()) return out;
  try {
    const auto j = nlohmann::json::parse(json.toStdString());
    for (const auto& v : j) {
      const QString name = QString::fromStdString(v.get<std::string>());
      if (name != appName + " Printer") out.push_back(name);
    }
  } catch (const std::exception& e) {
    if (log) log(QString("failed to parse printer names, err: ") + e.what());
    return {};
  }
  return out;
}

}  // namespace ui::common
