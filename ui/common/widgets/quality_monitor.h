// The quality panel laid over the remote image: six rows of connection
// figures, rebuilt on every change of its model; it takes no space while
// the model says it is hidden.
#pragma once

#include <QPointer>
#include <QWidget>

namespace ui {
class QualityMonitorModel;
}

namespace ui::common {

class QualityMonitor : public QWidget {
 public:
  explicit QualityMonitor(QualityMonitorModel& model, QWidget* parent = nullptr);
  void rebuild();

 private:
  QPointer<QualityMonitorModel> _model;
};

}  // namespace ui::common
