#include "common/group_bindings.h"

#include <QUrl>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/http_service.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "common/account_bindings.h"
#include "common/common.h"
#include "models/model.h"

namespace ui::common {

namespace {
std::string s8(const QString& s) { return s.toStdString(); }
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

GroupCalls engineGroupCalls(Engine& engine) {
  auto* e = &engine;
  GroupCalls c;
  auto ffi = FFI::global(engine);
  c.user = ffi->userModel.get();
  if (!c.user->bound()) c.user->bind(engineUserCalls(engine));
  c.isDisableGroupPanel = [e] { return e->platformFFI().ffiBind().isDisableGroupPanel(); };
  c.getLocalOption = [e](const QString& k) { return q(e->platformFFI().ffiBind().mainGetLocalOption(s8(k))); };
  c.getApiServer = [e]() -> QCoro::Task<QString> { co_return q(co_await e->platformFFI().ffiBind().mainGetApiServer()); };
  c.get = [e](QString url, std::map<QString, QString> headers) -> QCoro::Task<ApiResponse> {
    auto service = e->ui().httpService();
    std::optional<http::Headers> h = http::Headers(headers.begin(), headers.end());
    const QUrl uri(url);
    const http::HttpResponse r = co_await service->sendRequest(uri, http::HttpMethod::get, h, std::nullopt);
    ApiResponse out;
    out.statusCode = r.statusCode;
    out.body = r.body;
    co_return out;
  };
  c.saveGroup = [e](QString json) { e->platformFFI().ffiBind().mainSaveGroup(s8(json)); };
  c.loadGroup = [e]() -> QCoro::Task<QString> { co_return q(co_await e->platformFFI().ffiBind().mainLoadGroup()); };
  c.clearGroup = [e]() -> QCoro::Task<> { co_await e->platformFFI().ffiBind().mainClearGroup(); };
  c.log = [e](const QString& line) { e->log(line.toStdString()); };
  c.translate = [tr = engineTranslate(engine)](const QString& key) { return translate(tr, key); };
  return c;
}

GroupModel& windowGroupModel(Engine& engine) {
  auto ffi = FFI::global(engine);
  GroupModel& model = *ffi->groupModel;
  if (!model.bound() && engine.platformFFI().isBound()) model.bind(engineGroupCalls(engine));
  return model;
}

}  // namespace ui::common
