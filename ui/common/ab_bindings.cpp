#include "common/ab_bindings.h"

#include <QUrl>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/http_service.h"
#include "base/native_model.h"
#include "base/scheduler.h"
#include "base/window_state.h"
#include "common/account_bindings.h"
#include "common/common.h"
#include "common/widgets/session_prompts.h"
#include "models/group_model.h"
#include "models/model.h"

namespace ui::common {

namespace {
std::string s8(const QString& s) { return s.toStdString(); }
QString q(const std::string& s) { return QString::fromStdString(s); }

http::HttpMethod methodOf(const QString& m) {
  if (m == "get") return http::HttpMethod::get;
  if (m == "put") return http::HttpMethod::put;
  if (m == "delete") return http::HttpMethod::delete_;
  return http::HttpMethod::post;
}
}  // namespace

AbCalls engineAbCalls(Engine& engine) {
  auto* e = &engine;
  AbCalls c;
  auto ffi = FFI::global(engine);
  c.user = ffi->userModel.get();
  if (!c.user->bound()) c.user->bind(engineUserCalls(engine));
  c.isDisableAb = [e] { return e->platformFFI().ffiBind().isDisableAb(); };
  c.isCustomClient = [e] { return e->platformFFI().ffiBind().isCustomClient(); };
  c.getLocalOption = [e](const QString& k) { return q(e->platformFFI().ffiBind().mainGetLocalOption(s8(k))); };
  c.setLocalOption = [e](QString k, QString v) -> QCoro::Task<> {
    co_await e->platformFFI().ffiBind().mainSetLocalOption(s8(k), s8(v));
  };
  c.getLocalUiOption = [e](const QString& k) { return q(e->platformFFI().ffiBind().getLocalUiOption(s8(k))); };
  c.getApiServer = [e]() -> QCoro::Task<QString> { co_return q(co_await e->platformFFI().ffiBind().mainGetApiServer()); };
  c.request = [e](QString method, QString url, std::map<QString, QString> headers,
                  std::optional<QString> body) -> QCoro::Task<ApiResponse> {
    auto service = e->ui().httpService();
    std::optional<http::Headers> h = http::Headers(headers.begin(), headers.end());
    const QUrl uri(url);
    const http::HttpResponse r = co_await service->sendRequest(uri, methodOf(method), h, body);
    ApiResponse out;
    out.statusCode = r.statusCode;
    out.body = r.body;
    co_return out;
  };
  c.httpHeaders = [e] {
    auto h = e->ui().httpService()->getHttpHeaders();
    return std::map<QString, QString>(h.begin(), h.end());
  };
  c.saveAb = [e](QString json) { e->platformFFI().ffiBind().mainSaveAb(s8(json)); };
  c.loadAb = [e]() -> QCoro::Task<QString> { co_return q(co_await e->platformFFI().ffiBind().mainLoadAb()); };
  c.clearAb = [e]() -> QCoro::Task<> { co_await e->platformFFI().ffiBind().mainClearAb(); };
  c.getNewStoredPeers = [e]() -> QCoro::Task<QString> {
    co_return q(co_await e->platformFFI().ffiBind().mainGetNewStoredPeers());
  };
  c.loadRecentPeersForAb = [e](QString ids) -> QCoro::Task<QString> {
    co_return q(co_await e->platformFFI().ffiBind().mainLoadRecentPeersForAb(s8(ids)));
  };
  c.peerExists = [e](QString id) -> QCoro::Task<bool> { co_return co_await e->platformFFI().ffiBind().mainPeerExists(s8(id)); };
  c.after = [e](int64_t ms, std::function<void()> fn) { e->scheduler().after(ms, std::move(fn)); };
  c.log = [e](const QString& line) { e->log(line.toStdString()); };
  c.toastError = [e](const QString& text) {
    if (QWidget* w = e->window()) showSessionToast(w, e->scheduler(), text, kToastMs, true);
  };
  c.toastInfo = [e](const QString& text) {
    if (QWidget* w = e->window()) showToast(w, e->scheduler(), text);
  };
  c.toastSuccess = c.toastInfo;
  c.translate = [tr = engineTranslate(engine)](const QString& key) { return translate(tr, key); };
  c.groupPeer = [e](const QString& id) -> std::optional<Peer> {
    for (const auto& p : *FFI::global(*e)->groupModel->peers)
      if (p->id == id) return *p;
    return std::nullopt;
  };
  return c;
}

AbModel& windowAbModel(Engine& engine) {
  auto ffi = FFI::global(engine);
  AbModel& model = *ffi->abModel;
  // Without a core (its symbols missing) the model stays unbound and does nothing.
  if (!model.bound() && engine.platformFFI().isBound()) {
    model.bind(engineAbCalls(engine));
    model.sortTags = model.calls().getLocalOption("sync-ab-tags") == "Y";
    model.filterByIntersection = model.calls().getLocalOption("filter-ab-by-intersection") == "Y";
    if (engine.args().kind == WindowKind::Main) model.startSyncTimer();
  }
  return model;
}

}  // namespace ui::common
