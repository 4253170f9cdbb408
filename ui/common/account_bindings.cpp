#include "common/account_bindings.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/http_service.h"
#include "base/native_model.h"
#include "base/scheduler.h"
#include "base/window_state.h"
#include "common/ab_bindings.h"
#include "common/common.h"
#include "common/group_bindings.h"
#include "common/widgets/dialog.h"

namespace ui::common {

namespace {
std::string s8(const QString& s) { return s.toStdString(); }
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

UserCalls engineUserCalls(Engine& engine) {
  auto* e = &engine;
  UserCalls c;
  c.isDisableAccount = [e] { return e->platformFFI().ffiBind().isDisableAccount(); };
  c.getLocalOption = [e](const QString& k) { return q(e->platformFFI().ffiBind().mainGetLocalOption(s8(k))); };
  c.setLocalOption = [e](QString k, QString v) -> QCoro::Task<> {
    co_await e->platformFFI().ffiBind().mainSetLocalOption(s8(k), s8(v));
  };
  c.getApiServer = [e]() -> QCoro::Task<QString> { co_return q(co_await e->platformFFI().ffiBind().mainGetApiServer()); };
  c.getMyId = [e]() -> QCoro::Task<QString> { co_return q(co_await e->platformFFI().ffiBind().mainGetMyId()); };
  c.getUuid = [e]() -> QCoro::Task<QString> { co_return q(co_await e->platformFFI().ffiBind().mainGetUuid()); };
  c.getLoginDeviceInfo = [e] { return q(e->platformFFI().ffiBind().mainGetLoginDeviceInfo()); };
  c.request = [e](QString method, QString url, std::optional<std::map<QString, QString>> headers,
                  std::optional<QString> body) -> QCoro::Task<ApiResponse> {
    auto service = e->ui().httpService();
    const auto m = method == "get" ? http::HttpMethod::get : http::HttpMethod::post;
    std::optional<http::Headers> h;
    if (headers) h = http::Headers(headers->begin(), headers->end());
    const QUrl uri(url);
    const http::HttpResponse r = co_await service->sendRequest(uri, m, h, body);
    ApiResponse out;
    out.statusCode = r.statusCode;
    out.body = r.body;
    co_return out;
  };
  c.httpHeaders = [e] {
    auto h = e->ui().httpService()->getHttpHeaders();
    return std::map<QString, QString>(h.begin(), h.end());
  };
  c.after = [e](int64_t ms, std::function<void()> fn) { e->scheduler().after(ms, std::move(fn)); };
  c.log = [e](const QString& line) { e->log(line.toStdString()); };
  c.toastError = [e](const QString& text) {
    if (QWidget* w = e->window()) showToast(w, e->scheduler(), text);
  };
  c.translate = [tr = engineTranslate(engine)](const QString& key) { return translate(tr, key); };
  c.showLoading = [e, tr = engineTranslate(engine)](const QString& text) {
    return e->ui().dialogManager().showLoading(tr, text);
  };
  c.closeLoading = [e](const QString& tag) { e->ui().dialogManager().dismissByTag(tag); };
  // The window-wide address book: re-pulled after every refresh and sign-in, emptied on sign-out.
  c.pullAddressBook = [e]() -> QCoro::Task<> { co_await windowAbModel(*e).pullAb(ForcePullAb::listAndCurrent); };
  c.resetAddressBook = [e]() -> QCoro::Task<> { co_await windowAbModel(*e).reset(); };
  // The window-wide groups: the same.
  c.pullGroups = [e]() -> QCoro::Task<> { co_await windowGroupModel(*e).pull(true); };
  c.resetGroups = [e]() -> QCoro::Task<> { co_await windowGroupModel(*e).reset(); };
  return c;
}

LoginCalls engineLoginCalls(Engine& engine) {
  auto* e = &engine;
  LoginCalls c;
  c.getBuildinOption = [e](const QString& k) { return q(e->platformFFI().ffiBind().mainGetBuildinOption(s8(k))); };
  c.accountAuth = [e](QString op) -> QCoro::Task<> { co_await e->platformFFI().ffiBind().mainAccountAuth(s8(op)); };
  c.accountAuthCancel = [e]() -> QCoro::Task<> { co_await e->platformFFI().ffiBind().mainAccountAuthCancel(); };
  c.accountAuthResult = [e]() -> QCoro::Task<QString> {
    co_return q(co_await e->platformFFI().ffiBind().mainAccountAuthResult());
  };
  c.openUrl = [](const QString& url) { return isOpenableLink(url) && QDesktopServices::openUrl(QUrl(url)); };
  c.copyToClipboard = [](const QString& text) {
    auto* board = QGuiApplication::clipboard();
    if (board == nullptr) throw std::runtime_error("no clipboard");
    board->setText(text);
  };
  c.showToast = [e](const QString& text) {
    if (QWidget* w = e->window()) showToast(w, e->scheduler(), text);
  };
  return c;
}

}  // namespace ui::common
