// The session's message boxes and prompts: which dialog a "msgbox" opens,
// when a failed connection is retried by itself and after how long, and the
// smaller prompts of a running session (screenshots, print jobs, the audit
// GUID, links of the own scheme, the portable service).
#include <algorithm>

#include <QUrl>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/helpers.h"
#include "base/http_service.h"
#include "base/model_ui.h"
#include "base/native_model.h"
#include "base/option_helpers.h"
#include "base/window_state.h"
#include "generated_bridge/kelvoran_impl.h"
#include "generated_bridge/option_keys.h"
#include "models/event_text.h"
#include "models/model.h"

namespace ui {

namespace {

using Json = nlohmann::ordered_json;
namespace keys = ::ui::option_keys;

using event::qtext;
using event::text;

QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

common::SessionPrompts& promptsOf(FFI& ffi) { return common::modelUiOf(ffi.engine()); }
// The window's tabs, none without a window.
DesktopTabController* tabsOf(FFI& ffi) { return ffi.engine().hasUi() ? &ffi.engine().ui().tabs() : nullptr; }

}  // namespace

std::shared_ptr<FFI> FfiModel::dialogSession() const {
  if (!_engine.hasUi() || !_engine.window()) return nullptr;
  return session();
}

void FfiModel::handleMsgBox(const SessionEvent& evt, const QUuid& sid) {
  auto ffi = session();
  if (!ffi) return;
  const QString type = qtext(evt, "type");
  const QString title = qtext(evt, "title");
  const QString body = qtext(evt, "text");
  const QString link = qtext(evt, "link");
  const bool hasRetry = text(evt, "hasRetry") == "true";
  if (title == "Connection Error" || type == "error" || type == "restarting" || type.contains("error"))
    ffi->inputModel->setRelativeMouseMode(false);
  ffi = dialogSession();
  if (!ffi) {
    log("msgbox without a window: " + type + " " + title);
    return;
  }
  FFI& f = *ffi;
  if (type == "re-input-password") {
    promptsOf(f).wrongPasswordDialog(f, type, title, body);
  } else if (type == "input-2fa") {
    promptsOf(f).enter2FaDialog(f);
  } else if (type == "input-password") {
    promptsOf(f).enterPasswordDialog(f);
  } else if (type == "terminal-admin-login" || type == "terminal-admin-login-request-approval") {
    promptsOf(f).enterUserLoginDialog(f, type == "terminal-admin-login-request-approval");
  } else if (type == "terminal-admin-login-password") {
    promptsOf(f).enterUserLoginAndPasswordDialog(f);
  } else if (type == "restarting") {
    handleRestarting(sid);
  } else if (type == "restarting-show") {
    restartReconnectTimer.cancel();
    reconnect(f.dialogs(), sid, false);
  } else if (type == "wait-remote-accept-nook") {
    promptsOf(f).showWaitAcceptDialog(f, type, title, body);
  } else if (type == "on-uac" || type == "on-foreground-elevated") {
    promptsOf(f).showOnBlockDialog(f, type, title, body);
  } else if (type == "wait-uac") {
    promptsOf(f).showWaitUacDialog(f, type);
  } else if (type == "elevation-error") {
    promptsOf(f).showElevationError(f, type, title, body);
  } else if (type == "relay-hint" || type == "relay-hint2") {
    showRelayHintDialog(sid, type, title, body);
  } else if (body == "Connected, waiting for image...") {
    showConnectedWaitingForImage(type, title, body);
  } else if (title == "Privacy mode") {
    showPrivacyFailedDialog(sid, type, title, body, link, hasRetry);
  } else {
    showMsgBox(sid, type, title, body, link, hasRetry || shouldAutoRetryOnOffline(type, title, body));
  }
}

// A silent reconnect at once; only when it has not recovered within 5 s
// does the user see "Connecting...".
void FfiModel::handleRestarting(const QUuid& sid) {
  if (restartReconnectTimer.active()) return;
  if (auto ffi = session()) ffi->inputModel->setRelativeMouseMode(false);
  cancelPendingMonitorRestore();
  _engine.platformFFI().ffiBind().sessionReconnect(sid, false);
  permissions->clear();
  std::weak_ptr<FFI> weak = _parent;
  restartReconnectTimer.start(kRestartReconnectMs, [weak, sid] {
    auto ffi = weak.lock();
    if (!ffi || ffi->closed) return;
    ffi->ffiModel->reconnect(ffi->dialogs(), sid, false);
  });
}

bool FfiModel::shouldAutoRetryOnOffline(const QString& type, const QString& title, const QString& body) {
  if (type != "error" || title != "Connection Error" || body != "Remote desktop is offline" || !pi.isSet.get())
    return false;
  const int64_t now = _engine.scheduler().nowMs();
  if (!offlineSince) {
    offlineSince = now;
    return true;
  }
  return (now - *offlineSince) / 1000 < kOfflineRetryS;
}

void FfiModel::showMsgBox(const QUuid& sid, const QString& type, const QString& title, const QString& body,
                          const QString& link, bool hasRetry) {
  auto ffi = session();
  if (!ffi) return;
  std::weak_ptr<FFI> weak = _parent;
  const bool askNote = promptsOf(*ffi).allowAskForNoteAtEndOfConnection(dialogSession().get(), false) &&
                       (title == "Connection Error" || type == "restarting");
  if (askNote && !hasRetry) {
    // The note replaces the box; the connection closes after it whatever the answer.
    auto note = [](FFI& ffi, QString type, QString title, QString body) -> QCoro::Task<> {
      std::weak_ptr<FFI> weak = ffi.weak_from_this();
      co_await promptsOf(ffi).showConnEndAuditDialogCloseCanceled(ffi, type, title, body);
      if (auto f = weak.lock()) {
        common::closeConnection(tabsOf(*f), idText(f->sessionId));
        f->ffiModel->reconnectTimer.cancel();
        f->ffiModel->reconnectTimeout = 1;
        f->ffiModel->offlineSince.reset();
      }
    };
    note(*ffi, type, title, body);
    return;
  }
  common::MsgBoxContext ctx;
  ctx.scheduler = &_engine.scheduler();
  ctx.translate = common::engineTranslate(_engine);
  ctx.tabs = _engine.hasUi() ? &_engine.ui().tabs() : nullptr;
  ctx.portForwardWindow = _engine.args().kind == WindowKind::PortForward;
  Engine* engine = &_engine;
  ctx.sessionSetCommon = [engine, sid](const QString& k, const QString& v) {
    engine->platformFFI().ffiBind().sessionSetCommon(sid, k.toStdString(), v.toStdString());
  };
  common::MsgBoxOptions options;
  if (hasRetry) {
    // The box is in the session's dialogs (given below), which it reconnects.
    options.reconnect = [weak](common::OverlayDialogManager&, const QString& id, bool forceRelay) {
      if (auto f = weak.lock()) f->ffiModel->reconnect(f->dialogs(), QUuid(id), forceRelay);
    };
    options.reconnectTimeout = reconnectTimeout;
    if (askNote) {
      options.onSubmit = [weak, type, title, body] {
        auto f = weak.lock();
        if (!f) return;
        f->ffiModel->reconnectTimer.cancel();
        auto note = [](FFI& ffi, QString type, QString title, QString body) -> QCoro::Task<> {
          std::weak_ptr<FFI> weak = ffi.weak_from_this();
          co_await promptsOf(ffi).showConnEndAuditDialogCloseCanceled(ffi, type, title, body);
          if (auto f = weak.lock()) common::closeConnection(tabsOf(*f), idText(f->sessionId));
        };
        note(*f, type, title, body);
      };
    }
  }
  promptsOf(*ffi).msgBox(ctx, idText(sid), type, title, body, link, ffi->dialogManager(), options);
  reconnectTimer.cancel();
  if (!hasRetry) {
    reconnectTimeout = 1;
    offlineSince.reset();
    return;
  }
  reconnectTimer.start(static_cast<int64_t>(reconnectTimeout) * 1000, [weak, sid] {
    if (auto f = weak.lock()) f->ffiModel->reconnect(f->dialogs(), sid, false);
  });
  reconnectTimeout = std::min(reconnectTimeout * 2, kMaxReconnectTimeoutS);
}

void FfiModel::showPrivacyFailedDialog(const QUuid& sid, const QString& type, const QString& title,
                                       const QString& body, const QString& link, bool hasRetry) {
  std::weak_ptr<FFI> weak = _parent;
  _engine.scheduler().after(kPrivacyBoxDelayMs, [weak, sid, type, title, body, link, hasRetry] {
    if (auto f = weak.lock()) f->ffiModel->showMsgBox(sid, type, title, body, link, hasRetry);
  });
}

void FfiModel::showRelayHintDialog(const QUuid& sid, const QString& type, const QString& title, const QString& body) {
  auto ffi = dialogSession();
  if (!ffi) return;
  const QString shown = common::relayHintText(common::engineTranslate(ffi->engine()), body);
  if (promptsOf(*ffi).allowAskForNoteAtEndOfConnection(ffi.get(), false) && pi.isSet.get()) {
    auto note = [](FFI& ffi, QString type, QString title, QString shown) -> QCoro::Task<> {
      std::weak_ptr<FFI> weak = ffi.weak_from_this();
      const bool cancelled = co_await promptsOf(ffi).showConnEndAuditDialogCloseCanceled(ffi, type, title, shown);
      if (auto f = weak.lock(); f && !cancelled) common::closeConnection(tabsOf(*f), idText(f->sessionId));
    };
    note(*ffi, type, title, shown);
    return;
  }
  promptsOf(*ffi).showRelayHintDialog(*ffi, type, title, body);
  (void)sid;
}

void FfiModel::showConnectedWaitingForImage(const QString& type, const QString& title, const QString& body) {
  if (!waitForFirstImage.get()) return;
  auto ffi = dialogSession();
  if (!ffi) return;
  promptsOf(*ffi).showWaitingForImageDialog(*ffi, type, title, body);
  waitForImageDialogShow.set(true);
  std::weak_ptr<FFI> weak = _parent;
  const QUuid sid = sessionId;
  waitForImageTimer.start(kWaitForImageMs, [weak, sid] {
    auto f = weak.lock();
    if (!f) return;
    auto& m = *f->ffiModel;
    if (m.waitForFirstImage.get() && !m.renderSwitchPending)
      m._engine.platformFFI().ffiBind().sessionInputOsPassword(sid, "");
  });
  _engine.platformFFI().ffiBind().sessionOnWaitingForImageDialogShow(sid);
}

void FfiModel::clearWaitingForImage() {
  waitForImageDialogShow.set(false);
  waitForImageTimer.cancel();
  if (auto ffi = session()) ffi->dialogs().dismissByTag(common::waitingForImageTag(idText(sessionId)));
}

void FfiModel::cancelMsgBox(const SessionEvent& evt, const QUuid& sid) {
  if (auto ffi = session()) ffi->dialogs().dismissByTag(idText(sid) + "-" + qtext(evt, "tag"));
}

void FfiModel::handleToast(const SessionEvent& evt) {
  const QString type = qtext(evt, "type", "info");
  const QString body = qtext(evt, "text");
  int dur = 2000;
  if (auto it = evt.find("dur_msec"); it != evt.end()) {
    if (it->is_number_integer()) {
      dur = it->get<int>();
    } else if (it->is_string()) {
      bool ok = false;
      const int v = QString::fromStdString(it->get<std::string>()).toInt(&ok);
      if (ok) dur = v;
    }
  }
  common::modelUiOf(_engine).showSessionToast(
      body.isEmpty() ? QString() : common::translate(common::engineTranslate(_engine), body), dur, type.contains("error"));
}

void FfiModel::handleMultipleWindowsSession(const SessionEvent& evt, const QUuid&) {
  auto ffi = dialogSession();
  if (!ffi) return;
  const auto tr = common::engineTranslate(ffi->engine());
  promptsOf(*ffi).showWindowsSessionsDialog(*ffi, common::translate(tr, "Multiple Windows sessions found"),
                                            common::translate(tr, "Please select the session you want to connect to"),
                                            qtext(evt, "windows_sessions"));
}

void FfiModel::handleScreenshot(const SessionEvent& evt, const QUuid& sid) {
  screenshotTimer.cancel();
  const QString msg = qtext(evt, "msg");
  if (!msg.isEmpty()) {
    showMsgBox(sid, "custom-nook-nocancel-hasclose", "Take screenshot", msg, "", false);
    return;
  }
  if (auto ffi = dialogSession()) promptsOf(*ffi).showScreenshotDialog(*ffi);
}

void FfiModel::handlePrinterRequest(const SessionEvent& evt, const QUuid&) {
  auto ffi = dialogSession();
  if (!ffi) return;
  bool ok = false;
  const int id = qtext(evt, "id").toInt(&ok);
  if (!ok) {
    log("printer request without a job id: " + qtext(evt, "id"));
    return;
  }
  promptsOf(*ffi).showPrinterRequestDialog(*ffi, id, qtext(evt, "path"));
}

// The window's shell handles links of the own scheme ("close" closes every
// window, other texts bring the main window to the front).
void FfiModel::onUrlSchemeReceived(const SessionEvent& evt) {
  auto handle = [](Engine* engine, SessionEvent evt) -> QCoro::Task<> {
    const bool handled = co_await engine->platformFFI().tryHandle(evt);
    if (!handled) engine->log("url scheme received without a handler: " + text(evt, "url"));
  };
  handle(&_engine, evt);
}

void FfiModel::handlePortableServiceRunning(const SessionEvent& evt) {
  if (auto ffi = session()) ffi->elevationModel->portableServiceRunning = text(evt, "running") == "true";
}

QCoro::Task<> FfiModel::queryAuditGuid(QString peerId) {
  std::weak_ptr<FFI> weak = _parent;
  Engine* engine = &_engine;
  const QUuid sid = sessionId;
  auto say = [engine](const QString& line) { engine->log(line.toStdString()); };
  try {
    auto& bind = engine->platformFFI().ffiBind();
    if (bind.isDisableAccount()) co_return;
    const QString server = QString::fromStdString(bind.sessionGetAuditServerSync(sid, "conn/active"));
    if (server.isEmpty()) co_return;
    const QString noteKey = common::key(keys::local::kAllowAskForNote);
    if (!common::option2bool(noteKey, QString::fromStdString(bind.mainGetLocalOption(noteKey.toStdString()))))
      co_return;
    if (!bind.sessionGetAuditGuid(sid).empty()) {
      say("Get cached audit GUID");
      co_return;
    }
    const std::string connSessionId = bind.sessionGetConnSessionId(sid);
    int connType = 0;
    if (auto f = weak.lock()) {
      switch (f->connType) {
        case ConnType::defaultConn: connType = 0; break;
        case ConnType::fileTransfer: connType = 1; break;
        case ConnType::portForward:
        case ConnType::rdp: connType = 2; break;
        case ConnType::viewCamera: connType = 3; break;
        case ConnType::terminal: connType = 4; break;
      }
    }
    if (!engine->hasUi()) co_return;
    auto http = engine->ui().httpService();
    static constexpr int kWaitsS[] = {1, 1, 2, 2, 3};  // before attempts 2 to 6
    constexpr int kAttempts = 6;
    for (int n = 1; n <= kAttempts; ++n) {
      if (n > 1) {
        co_await sleepFor(engine->scheduler(), kWaitsS[n - 2] * 1000);
        if (weak.expired()) co_return;
      }
      if (engine->platformFFI().ffiBind().sessionGetConnSessionId(sid) != connSessionId) {
        say("connSessionId changed, stopping audit GUID query");
        co_return;
      }
      say(QString("Querying audit GUID, attempt %1/6").arg(n));
      // The peer and session ids come from outside: each value is encoded.
      const QString url = server + "?id=" + QString::fromUtf8(QUrl::toPercentEncoding(peerId)) +
                          "&session_id=" + QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(connSessionId))) +
                          "&conn_type=" + QString::number(connType);
      const QString token = QString::fromStdString(
          engine->platformFFI().ffiBind().mainGetLocalOption(std::string(keys::local::kAccessToken)));
      http::Headers headers{{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
      std::optional<http::HttpResponse> response;
      QString error;
      try {
        response = co_await http->get(QUrl(url), headers);
      } catch (const std::exception& e) {
        error = e.what();
      }
      if (weak.expired()) co_return;
      if (response && response->statusCode != 200) {
        say(QString("Failed to query audit GUID. Status: %1, Body: %2")
                .arg(response->statusCode)
                .arg(http::decodeHttpResponse(*response)));
        co_return;
      }
      if (response) {
        try {
          const auto body = Json::parse(http::decodeHttpResponse(*response).toStdString());
          if (body.is_string()) {
            const std::string guid = body.get<std::string>();
            if (!guid.empty()) {
              engine->platformFFI().ffiBind().sessionSetAuditGuid(sid, guid);
              say("Successfully retrieved audit GUID");
              co_return;
            }
          } else if (!body.is_null()) {
            error = "the answer is not a text";
          }
        } catch (const std::exception& e) {
          error = e.what();
        }
      }
      if (!error.isEmpty()) say(QString("Error querying audit GUID (attempt %1): %2").arg(n).arg(error));
    }
    say("Failed to retrieve audit GUID after 6 attempts");
  } catch (const std::exception& e) {
    say(QString("Error in _queryAuditGuid: ") + e.what());
  }
}

}  // namespace ui
