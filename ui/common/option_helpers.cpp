#include "common/option_helpers.h"

namespace ui::common {
namespace {

bool isOffByDefault(const QString& key) {
  return key.startsWith("allow-") || key == "stop-service" || key == "direct-server" || key == "force-always-relay";
}

}  // namespace

bool option2bool(const QString& key, const QString& value) {
  if (key.startsWith("enable-")) return value != "N";
  if (isOffByDefault(key)) return value == "Y";
  return value != "N";
}

QString bool2option(const QString& key, bool on, bool customClient) {
  if (key.startsWith("enable-") && key != "enable-udp-punch" && key != "enable-ipv6-punch" && key != "enable-webrtc")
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

}  // namespace ui::common
