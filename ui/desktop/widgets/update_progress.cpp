#include "desktop/widgets/update_progress.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QUrl>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "common/widgets/dialog.h"
#include "generated_bridge/kelvoran_impl.h"
#include "generated_bridge/option_keys.h"
#include "generated_bridge/wait_gone.h"
#include "models/model.h"

namespace ui {

namespace keys = option_keys::common;
using common::OverlayDialogManager;

namespace {

constexpr const char* kVerifyingTag = "verifying-update";
constexpr const char* kDownloadErrorTag = "custom-nocancel-nook-hasclose-Error-Error";
constexpr int kDialogMaxWidth = 500;
constexpr const char* kDownloadEvent = "download-new-version";
constexpr const char* kUpdateMeEvent = "update-me";

bridge::KelvoranImpl* coreOf(Engine& engine) {
  return engine.platformFFI().isBound() ? &engine.platformFFI().ffiBind() : nullptr;
}

OverlayDialogManager& dialogs(Engine& engine) {
  auto& dm = FFI::global(engine)->dialogManager();
  if (dm.overlay() == nullptr) dm.setOverlay(engine.window());
  return dm;
}

common::CoreTranslate translator(Engine& engine) {
  if (coreOf(engine) == nullptr) return [](const QString& key) { return key; };
  return common::engineTranslate(engine);
}

QString appName(Engine& engine) {
  auto* c = coreOf(engine);
  return c ? QString::fromStdString(c->mainGetAppNameSync()) : QString();
}

void openInBrowser(const QString& url) {
  if (common::isOpenableLink(url)) QDesktopServices::openUrl(QUrl(url));
}

common::MsgBoxContext boxContext(Engine& engine) {
  common::MsgBoxContext ctx;
  ctx.scheduler = &engine.scheduler();
  ctx.translate = translator(engine);
  ctx.openUrl = openInBrowser;
  return ctx;
}

QString errorText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return QString::fromUtf8(x.what());
  } catch (...) {
    return "unknown error";
  }
}

// A dialog of the flow: the translated title, the content, the buttons,
// at most 500 wide.
QWidget* flowDialog(const common::CoreTranslate& tr, const QString& title, QWidget* content,
                    std::vector<QWidget*> buttons, std::function<void()> onCancel) {
  QLabel* t = nullptr;
  if (!title.isEmpty()) {
    t = new QLabel(common::translate(tr, title));
    t->setObjectName("updateDialogTitle");
    t->setTextFormat(Qt::PlainText);
    t->setStyleSheet("font-size: 21px;");
  }
  auto* dialog = new common::CustomAlertDialog(t, content, std::move(buttons), {}, std::move(onCancel));
  dialog->setMaximumWidth(kDialogMaxWidth);
  return dialog;
}

void showUpdateError(Engine& engine, const QString& releaseUrl, const QString& message) {
  engine.log(("Update error: " + message).toStdString());
  auto& dm = dialogs(engine);
  dm.dismissAll();
  auto ctx = boxContext(engine);
  common::msgBox(ctx, "", "custom-nocancel-nook-hasclose", "Error", message, releaseUrl, dm);
}

void handleUpdateMe(Engine& engine, const QString& releaseUrl, const nlohmann::ordered_json& evt) {
  engine.platformFFI().unregisterEventHandler(kUpdateMeEvent, kUpdateMeEvent);
  if (auto it = evt.find("error"); it != evt.end())
    showUpdateError(engine, releaseUrl, QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump()));
}

// The "Preparing for installation ..." dialog; the future completes when it closes.
bridge::BridgeFuture<bool> showVerifyingUpdate(Engine& engine) {
  auto& dm = dialogs(engine);
  dm.dismissAll();
  bridge::BridgePromise<bool> closed(&engine.hub());
  const auto tr = translator(engine);
  OverlayDialogManager* dmp = &dm;
  dm.show(
      [&](common::DialogClose close) -> QWidget* {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        auto* bar = new QProgressBar(content);
        bar->setObjectName("verifyingProgress");
        bar->setRange(0, 0);  // indeterminate
        bar->setTextVisible(false);
        column->addWidget(bar);
        auto closeIt = [dmp] { dmp->dismissByTag(kVerifyingTag); };
        auto* b = common::dialogButton(tr, "Close", closeIt, true);
        b->setObjectName("verifyingClose");
        (void)close;
        return flowDialog(tr, "Preparing for installation ...", content, {b}, closeIt);
      },
      QString(kVerifyingTag), [closed](std::optional<QVariant>) { closed.complete(true); });
  return closed.future();
}

}  // namespace

namespace update_progress {

bridge::BridgeFuture<std::optional<std::string>> waitForUpdateVerification(bridge::BridgeFuture<std::string> answer,
                                                                         bridge::BridgeFuture<bool> dialogClosed,
                                                                         bridge::PortHub* hub) {
  bridge::BridgePromise<std::optional<std::string>> first(hub);
  answer.then([first](const bridge::BridgeFuture<std::string>& a) {
    if (a.hasError()) {
      first.fail(a.error());
    } else {
      first.complete(a.value());
    }
  });
  dialogClosed.then([first](const bridge::BridgeFuture<bool>&) { first.complete(std::nullopt); });
  return first.future();
}

QCoro::Task<> handleUpdate(Engine& engine, QString releaseUrl) {
  auto* c = coreOf(engine);
  if (c == nullptr) co_return;
  auto closed = showVerifyingUpdate(engine);
  auto answer = c->mainGetCommon(std::string(keys::kVerifiedDownloadUrlPrefix) + releaseUrl.toStdString());
  std::optional<std::string> verified;
  try {
    auto first = waitForUpdateVerification(answer, closed, &engine.hub());
    verified = co_await first;
  } catch (const WaitGone&) {
    throw;  // the window went: nothing more runs
  } catch (...) {
    showUpdateError(engine, releaseUrl, errorText(std::current_exception()));
    co_return;
  }
  if (!verified) co_return;  // the user closed the dialog first
  const QString downloadUrl = QString::fromStdString(*verified);
  if (downloadUrl.startsWith("error:")) {
    showUpdateError(engine, releaseUrl, downloadUrl.mid(6));
    co_return;
  }
  auto downloaderId = std::make_shared<common::SimpleWrapper<QString>>();
  auto cancelTimer = std::make_shared<common::SimpleWrapper<std::function<void()>>>([] {});
  auto& dm = dialogs(engine);
  dm.dismissAll();
  const auto tr = translator(engine);
  const QString title = "Downloading {" + appName(engine) + "}";
  Engine* e = &engine;
  auto open = std::make_shared<bool>(true);
  dm.show([&](common::DialogClose close) -> QWidget* {
    auto* view = new UpdateProgress(engine, releaseUrl, downloadUrl, downloaderId, cancelTimer);
    view->setDialogOpen(open);
    // Cancel: stop the poll, cancel the download, wait (at most 10 checks)
    // until the core has forgotten it, then close.
    auto cancel = [e, downloaderId, cancelTimer, close]() {
      [](Engine* e, std::shared_ptr<common::SimpleWrapper<QString>> id,
         std::shared_ptr<common::SimpleWrapper<std::function<void()>>> stop, common::DialogClose close) -> QCoro::Task<> {
        if (stop->value) stop->value();
        auto* c = coreOf(*e);
        if (c == nullptr) co_return;
        const std::string downloader = id->value.toStdString();
        try {
          co_await c->mainSetCommon(std::string(keys::kCancelDownloader), downloader);
        } catch (const std::exception& x) {
          e->log(std::string("Failed to cancel the download: ") + x.what());
        }
        const std::string dataKey = std::string(keys::kDownloadDataPrefix) + downloader;
        for (int i = 0; i < kCancelChecks; ++i) {
          co_await sleepFor(e->scheduler(), kQueryMs);
          auto* again = coreOf(*e);
          if (again == nullptr) break;
          std::string data;
          try {
            data = co_await again->mainGetCommon(dataKey);
          } catch (const std::exception&) {
            continue;
          }
          if (data == "error:Downloader not found") break;
        }
        close(std::nullopt);  // nothing when the dialog closed meanwhile
      }(e, downloaderId, cancelTimer, close);
    };
    auto* b = common::dialogButton(tr, "Cancel", cancel, true);
    b->setObjectName("downloadCancel");
    return flowDialog(tr, title, view, {b}, cancel);  // Escape cancels as Cancel does
  }, std::nullopt, [open](std::optional<QVariant>) { *open = false; });
}

}  // namespace update_progress

// ---- the progress view ----

UpdateProgress::UpdateProgress(Engine& engine, QString releaseUrl, QString downloadUrl,
                               std::shared_ptr<common::SimpleWrapper<QString>> downloaderId,
                               std::shared_ptr<common::SimpleWrapper<std::function<void()>>> cancelTimer,
                               QWidget* parent)
    : QWidget(parent),
      _engine(engine),
      _releaseUrl(std::move(releaseUrl)),
      _downloadUrl(std::move(downloadUrl)),
      _downloaderId(std::move(downloaderId)),
      _cancelTimer(std::move(cancelTimer)) {
  setObjectName("updateProgress");
  setFixedHeight(20);
  setMinimumWidth(300);
  std::weak_ptr<const bool> alive = _alive;
  _cancelTimer->value = [this, alive] {
    if (alive.lock()) cancelQueryTimer();
  };
  engine.platformFFI().registerEventHandler(
      kDownloadEvent, kDownloadEvent,
      [this, alive](GlobalEvent evt) -> QCoro::Task<> {
        if (alive.lock() && current()) handleDownloadNewVersion(evt);
        co_return;
      },
      true);
  if (auto* c = coreOf(engine)) c->mainSetCommon(std::string(keys::kDownloadNewVersion), _downloadUrl.toStdString());
}

UpdateProgress::~UpdateProgress() {
  cancelQueryTimer();
  _engine.platformFFI().unregisterEventHandler(kDownloadEvent, kDownloadEvent);
  _engine.platformFFI().unregisterEventHandler(kUpdateMeEvent, kUpdateMeEvent);
}

double UpdateProgress::value() const {
  if (!_totalSize) return 0;
  if (*_totalSize == 0) return 1;
  return std::clamp(static_cast<double>(_downloadedSize) / static_cast<double>(*_totalSize), 0.0, 1.0);
}

void UpdateProgress::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath track;
  track.addRoundedRect(r, 5, 5);
  p.fillPath(track, QColor(0x9E, 0x9E, 0x9E));
  const double v = value();
  if (v > 0) {
    p.setClipPath(track);
    p.fillRect(QRectF(r.left(), r.top(), r.width() * v, r.height()), QColor(0x21, 0x96, 0xF3));
  }
}

void UpdateProgress::handleDownloadNewVersion(const nlohmann::ordered_json& evt) {
  if (auto it = evt.find("id"); it != evt.end()) {
    _downloaderId->value = QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
    cancelQueryTimer();
    armQuery();
    return;
  }
  if (auto it = evt.find("error"); it != evt.end()) {
    onError(QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump()));
  } else {
    onError(QString::fromStdString(evt.dump()));
  }
}

void UpdateProgress::updateDownloadData() {
  auto* c = coreOf(_engine);
  if (c == nullptr) return;
  QString error;
  std::string answer;
  try {
    answer = c->mainGetCommonSync(std::string(keys::kDownloadDataPrefix) + _downloaderId->value.toStdString());
  } catch (const std::exception& e) {
    answer = std::string("error:") + e.what();
  }
  if (answer.starts_with("error:")) {
    error = QString::fromStdString(answer.substr(6));
  } else {
    try {
      const auto data = nlohmann::json::parse(answer);
      if (!data.is_object()) throw std::invalid_argument("the download data is not an object");
      if (auto it = data.find("total_size"); it != data.end() && it->is_number_integer()) _totalSize = it->get<int64_t>();
      if (auto it = data.find("downloaded_size"); it != data.end() && it->is_number_integer())
        _downloadedSize = it->get<int64_t>();
      if (auto it = data.find("finished"); it != data.end() && it->is_boolean()) _finished = it->get<bool>();
      if (auto it = data.find("error"); it != data.end() && !it->is_null())
        error = QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
    } catch (const std::exception& e) {
      ++_failedReads;
      _engine.log(("Failed to get download data " + _downloadUrl + ", error " + e.what()).toStdString());
      if (_failedReads > 3) error = QString::fromUtf8(e.what());
    }
  }
  if (!error.isEmpty()) {
    onError(error);
    return;
  }
  if (_finished && _totalSize && _downloadedSize >= *_totalSize) {
    cancelQueryTimer();
    c->mainSetCommon(std::string(keys::kRemoveDownloader), _downloaderId->value.toStdString());
    if (*_totalSize != 0) {
      update();
      updateMsgBox();
    } else {
      onError("The download file size is 0.");
    }
    return;
  }
  update();
}

void UpdateProgress::updateMsgBox() {
  // Closes this dialog too: everything the submit needs is copied.
  Engine* e = &_engine;
  const QString releaseUrl = _releaseUrl;
  const QString downloadUrl = _downloadUrl;
  const QString name = appName(_engine);
  common::MsgBoxOptions options;
  options.submitTimeout = update_progress::kInstallCountDown;
  options.onSubmit = [e, releaseUrl, downloadUrl] {
    e->log("Downloaded, update to new version now");
    e->platformFFI().registerEventHandler(
        kUpdateMeEvent, kUpdateMeEvent,
        [e, releaseUrl](GlobalEvent evt) -> QCoro::Task<> {
          handleUpdateMe(*e, releaseUrl, evt);
          co_return;
        },
        true);
    [](Engine* e, QString releaseUrl, QString downloadUrl) -> QCoro::Task<> {
      auto* c = coreOf(*e);
      if (c == nullptr) co_return;
      try {
        co_await c->mainSetCommon(std::string(keys::kUpdateMe), downloadUrl.toStdString());
      } catch (const WaitGone&) {
        throw;  // the window went: nothing more runs
      } catch (...) {
        e->platformFFI().unregisterEventHandler(kUpdateMeEvent, kUpdateMeEvent);
        showUpdateError(*e, releaseUrl, errorText(std::current_exception()));
      }
    }(e, releaseUrl, downloadUrl);
  };
  auto ctx = boxContext(_engine);
  common::msgBox(ctx, "", "custom-nocancel", "{" + name + "} Update", "{" + name + "}-to-update-tip", "",
                 dialogs(_engine), std::move(options));
}

void UpdateProgress::onError(const QString& message) {
  cancelQueryTimer();
  _engine.log(("Download new version error: " + message).toStdString());
  auto& dm = dialogs(_engine);
  dm.dismissAll();  // closes this view's dialog: it is deleted later
  const auto tr = translator(_engine);
  Engine* e = &_engine;
  OverlayDialogManager* dmp = &dm;
  const QString releaseUrl = _releaseUrl;
  dm.show(
      [&](common::DialogClose) -> QWidget* {
        auto* content = common::msgboxContent(tr, "custom-nocancel-nook-hasclose", "Error",
                                              "download-new-version-failed-tip", openInBrowser);
        content->setObjectName("downloadErrorContent");
        auto* download = common::dialogButton(tr, "Download", [dmp, releaseUrl] {
          openInBrowser(releaseUrl);
          dmp->dismissAll();
        });
        download->setObjectName("downloadErrorDownload");
        auto* retry = common::dialogButton(tr, "Retry", [e, dmp, releaseUrl] {
          dmp->dismissAll();
          update_progress::handleUpdate(*e, releaseUrl);
        });
        retry->setObjectName("downloadErrorRetry");
        auto* close = common::dialogButton(tr, "Close", [dmp] { dmp->dismissAll(); });
        close->setObjectName("downloadErrorClose");
        return flowDialog(tr, "", content, {download, retry, close}, [dmp] { dmp->dismissAll(); });
      },
      QString(kDownloadErrorTag));
}

// Every 300 ms, the first 300 ms after the start.
void UpdateProgress::armQuery() {
  std::weak_ptr<const bool> alive = _alive;
  _queryTimer = _engine.scheduler().after(update_progress::kQueryMs, [this, alive] {
    if (!alive.lock()) return;
    _queryTimer = 0;
    if (!current()) return;
    armQuery();
    updateDownloadData();  // may stop the poll again
  });
}

void UpdateProgress::cancelQueryTimer() {
  if (_queryTimer != 0) _engine.scheduler().cancel(_queryTimer);
  _queryTimer = 0;
}

}  // namespace ui
