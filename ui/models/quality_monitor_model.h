// The quality monitor and the recording flag of a session. The monitor
// keeps the connection figures the core reports and whether its panel is
// shown; the recording model knows whether the core records the session
// and asks it to start or stop.
#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace ui {

class FFI;

struct QualityMonitorData {
  std::optional<QString> speed;
  std::optional<QString> fps;
  std::optional<QString> delay;
  std::optional<QString> targetBitrate;
  std::optional<QString> codecFormat;
  std::optional<QString> chroma;
};

class QualityMonitorModel : public QObject {
  Q_OBJECT
 public:
  explicit QualityMonitorModel(std::weak_ptr<FFI> parent) : _parent(std::move(parent)) {}
  bool show() const { return _show; }
  const QualityMonitorData& data() const { return _data; }
  // Present, non-empty keys replace their figure; a malformed event
  // changes nothing and notifies nobody.
  void updateQualityStatus(const nlohmann::ordered_json& evt);
  // Reads the session's "show-quality-monitor" toggle.
  void checkShowQualityMonitor(const QUuid& sessionId);

 signals:
  void changed();

 private:
  std::weak_ptr<FFI> _parent;
  bool _show = false;
  QualityMonitorData _data;
};

// The row texts of the panel, label and value, in order.
struct QualityRow {
  const char* label;
  QString value;
};
std::vector<QualityRow> qualityRows(const QualityMonitorData& data);

class RecordingModel : public QObject {
  Q_OBJECT
 public:
  explicit RecordingModel(std::weak_ptr<FFI> parent) : _parent(std::move(parent)) {}
  bool start = false;
  // Asks the core for the opposite of start (fresh frames first when it
  // begins); start itself follows only the core's "record_status".
  QCoro::Task<> toggle();
  void updateStatus(bool recording);

 signals:
  void changed();

 private:
  std::weak_ptr<FFI> _parent;
};

}  // namespace ui
