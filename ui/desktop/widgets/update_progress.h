// The main window's update flow: the core verifies the release, downloads it
// under a progress bar polled every 300 ms, and after a 5 s count-down
// installs it. Every dialog is shown by the window-wide container's dialog
// manager; the flow never waits in a nested event loop and checks after each
// wait that its dialog is still open.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "base/scheduler.h"
#include "common/widgets/shared_widgets.h"
#include "generated_bridge/bridge_future.h"

namespace ui {

class Engine;

namespace update_progress {

inline constexpr int kQueryMs = 300;
inline constexpr int kCancelChecks = 10;
inline constexpr int kInstallCountDown = 5;

// The whole flow for the release at releaseUrl (also "Retry").
QCoro::Task<> handleUpdate(Engine& engine, QString releaseUrl);

// The verification's answer when it comes before the dialog closes, none
// when the dialog closes first; fails when the verification fails first.
bridge::BridgeFuture<std::optional<std::string>> waitForUpdateVerification(bridge::BridgeFuture<std::string> answer,
                                                                         bridge::BridgeFuture<bool> dialogClosed,
                                                                         bridge::PortHub* hub);

}  // namespace update_progress

// The progress view inside the download dialog: starts the download, polls
// its data and ends it in the count-down box or the download-error dialog.
class UpdateProgress : public QWidget {
  Q_OBJECT
 public:
  UpdateProgress(Engine& engine, QString releaseUrl, QString downloadUrl,
                 std::shared_ptr<common::SimpleWrapper<QString>> downloaderId,
                 std::shared_ptr<common::SimpleWrapper<std::function<void()>>> cancelTimer,
                 QWidget* parent = nullptr);
  ~UpdateProgress() override;

  std::optional<int64_t> totalSize() const { return _totalSize; }
  int64_t downloadedSize() const { return _downloadedSize; }
  bool finished() const { return _finished; }
  int failedReads() const { return _failedReads; }
  // The bar's value, 0 to 1.
  double value() const;
  // False once the view's dialog has closed: late answers are dropped.
  void setDialogOpen(std::shared_ptr<const bool> open) { _open = std::move(open); }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  void handleDownloadNewVersion(const nlohmann::ordered_json& evt);
  void updateDownloadData();
  void updateMsgBox();
  void onError(const QString& message);
  void cancelQueryTimer();
  void armQuery();
  bool current() const { return !_open || *_open; }

  Engine& _engine;
  QString _releaseUrl;
  QString _downloadUrl;
  std::shared_ptr<common::SimpleWrapper<QString>> _downloaderId;
  std::shared_ptr<common::SimpleWrapper<std::function<void()>>> _cancelTimer;
  std::shared_ptr<const bool> _open;
  TimerId _queryTimer = 0;
  std::optional<int64_t> _totalSize;
  int64_t _downloadedSize = 0;
  bool _finished = false;
  int _failedReads = 0;
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

}  // namespace ui
