// Option helpers: the one convention for switch options (stored "Y", "N" or
// empty) and the default texts a custom client spells out, the typed
// accessors over the core's option calls, the session's custom scale and
// the build flags of this macOS build.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <QString>
#include <qcoro/qcorotask.h>

#include "base/state_model.h"

namespace ui {
class Scheduler;
}

namespace ui::common {

// An option key's name (the generated names of option_keys.h) as text.
inline QString key(std::string_view name) { return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())); }

inline constexpr bool isMacOS = true;
inline constexpr bool isDesktop = true;
inline constexpr bool isWindows = false;
inline constexpr bool isLinux = false;
inline constexpr bool isAndroid = false;
inline constexpr bool isIOS = false;
inline constexpr bool isMobile = isAndroid || isIOS;
inline constexpr bool isWeb = false;
inline constexpr bool isWebDesktop = false;

bool option2bool(const QString& key, const QString& value);
QString bool2option(const QString& key, bool on, bool customClient);

QString defaultOptionYes(bool customClient);
QString defaultOptionNo(bool customClient);
QString defaultOptionWhitelist(bool customClient);
QString defaultOptionApproveMode(bool customClient);
QString defaultOptionAccessMode(bool customClient);
QString defaultOptionLang(bool customClient);
QString defaultOptionTheme(bool customClient);

// "id-whitelist" / "whitelist": neither empty nor ",".
bool whitelistValueNotEmpty(const QString& value);

int clampCustomScalePercent(int percent);
int parseCustomScalePercent(const std::optional<QString>& stored);
double percentToScale(int percent);

// The option stores of one engine, as the core answers them.
struct OptionCalls {
  std::function<QString(const QString&)> mainGetLocalOption;
  std::function<QCoro::Task<>(QString, QString)> mainSetLocalOption;
  std::function<QString(const QString&)> mainGetOptionSync;
  std::function<QCoro::Task<>(QString, QString)> mainSetOption;
  std::function<QString(const QString&)> mainGetBuildinOption;
  std::function<bool()> isCustomClient;
};

// Typed accessors of one engine; isCustomClient is read once and kept.
class OptionHelpers {
 public:
  explicit OptionHelpers(OptionCalls calls) : _calls(std::move(calls)) {}
  bool customClient();
  bool mainGetLocalBoolOptionSync(const QString& key) { return option2bool(key, _calls.mainGetLocalOption(key)); }
  QCoro::Task<> mainSetLocalBoolOption(QString key, bool on);
  bool mainGetBoolOptionSync(const QString& key) { return option2bool(key, _calls.mainGetOptionSync(key)); }
  QCoro::Task<> mainSetBoolOption(QString key, bool on);
  bool buildinIsYes(const QString& key) { return _calls.mainGetBuildinOption(key) == "Y"; }
  const OptionCalls& calls() const { return _calls; }

 private:
  OptionCalls _calls;
  std::optional<bool> _customClient;
};

// The remote-modification guard: may the local settings be blocked while a
// remote user controls the mouse, and is remote mouse input recent (within
// 120 ms before the check)?
struct BlockCalls {
  std::function<QCoro::Task<QString>(QString key)> mainGetCommon;
  std::function<QCoro::Task<QString>(QString key)> mainGetOption;
  std::function<QCoro::Task<>()> mainCheckMouseTime;
  std::function<QCoro::Task<double>()> mainGetMouseTime;
};
QCoro::Task<bool> canBeBlocked(BlockCalls calls);
// Sets the observable block flag; check (when given) answering false clears
// it at once. The flag is shared: the caller may be gone when the answer
// arrives 120 ms later, and its listeners still learn it.
QCoro::Task<> shouldBeBlocked(::ui::Scheduler& scheduler, BlockCalls calls, std::shared_ptr<Observable<bool>> block,
                              std::function<QCoro::Task<bool>()> check = {});

// The printer names of the core's JSON list, without the product's own.
std::vector<QString> printerNames(const QString& json, const QString& appName,
                                  const std::function<void(const QString&)>& log = {});

}  // namespace ui::common
