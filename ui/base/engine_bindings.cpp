#include "base/engine_bindings.h"

#include <memory>

#include "base/engine.h"
#include "base/native_model.h"

namespace ui::common {

CoreTranslate engineTranslate(Engine& engine) {
  auto locale = std::make_shared<std::optional<std::string>>();
  return [&engine, locale](const QString& key) {
    if (!*locale) *locale = engine.localeName().toStdString();
    return QString::fromStdString(engine.platformFFI().translate(key.toStdString(), **locale));
  };
}

namespace {
std::string s8(const QString& s) { return s.toStdString(); }
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

OptionCalls engineOptionCalls(Engine& engine) {
  auto* e = &engine;
  OptionCalls c;
  c.mainGetLocalOption = [e](const QString& k) { return q(e->platformFFI().ffiBind().mainGetLocalOption(s8(k))); };
  c.mainSetLocalOption = [e](QString k, QString v) -> QCoro::Task<> {
    co_await e->platformFFI().ffiBind().mainSetLocalOption(s8(k), s8(v));
  };
  c.mainGetOptionSync = [e](const QString& k) { return q(e->platformFFI().ffiBind().mainGetOptionSync(s8(k))); };
  c.mainSetOption = [e](QString k, QString v) -> QCoro::Task<> {
    co_await e->platformFFI().ffiBind().mainSetOption(s8(k), s8(v));
  };
  c.mainGetBuildinOption = [e](const QString& k) { return q(e->platformFFI().ffiBind().mainGetBuildinOption(s8(k))); };
  c.isCustomClient = [e] { return e->platformFFI().ffiBind().isCustomClient(); };
  return c;
}

BlockCalls engineBlockCalls(Engine& engine) {
  auto* e = &engine;
  BlockCalls c;
  c.mainGetCommon = [e](QString k) -> QCoro::Task<QString> {
    const std::string key = s8(k);
    co_return q(co_await e->platformFFI().ffiBind().mainGetCommon(key));
  };
  c.mainGetOption = [e](QString k) -> QCoro::Task<QString> {
    const std::string key = s8(k);
    co_return q(co_await e->platformFFI().ffiBind().mainGetOption(key));
  };
  c.mainCheckMouseTime = [e]() -> QCoro::Task<> { co_await e->platformFFI().ffiBind().mainCheckMouseTime(); };
  c.mainGetMouseTime = [e]() -> QCoro::Task<double> { co_return co_await e->platformFFI().ffiBind().mainGetMouseTime(); };
  return c;
}

// The core keeps one outcome per URL; HttpService serialises same-URL
// requests within this engine only. Two windows asking for the same URL at
// the same moment share the core's record and may read each other's reply.
http::HttpCoreCalls engineHttpCalls(Engine& engine) {
  auto* e = &engine;
  http::HttpCoreCalls c;
  c.mainGetLocalOption = [e](const QString& k) { return q(e->platformFFI().ffiBind().mainGetLocalOption(s8(k))); };
  c.mainGetProxyStatus = [e]() -> QCoro::Task<bool> { co_return co_await e->platformFFI().ffiBind().mainGetProxyStatus(); };
  c.mainHttpRequest = [e](QString url, QString method, std::optional<QString> body, QString header) -> QCoro::Task<> {
    std::optional<std::string> b;
    if (body) b = s8(*body);
    co_await e->platformFFI().ffiBind().mainHttpRequest(s8(url), s8(method), b, s8(header));
  };
  c.mainGetHttpStatus = [e](QString url) -> QCoro::Task<std::optional<QString>> {
    auto r = co_await e->platformFFI().ffiBind().mainGetHttpStatus(s8(url));
    if (!r) co_return std::nullopt;
    co_return q(*r);
  };
  return c;
}

}  // namespace ui::common
