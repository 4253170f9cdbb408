#include "common/widgets/quality_monitor.h"

#include <QGridLayout>
#include <QLabel>

#include "models/quality_monitor_model.h"

namespace ui::common {

QualityMonitor::QualityMonitor(QualityMonitorModel& model, QWidget* parent) : QWidget(parent), _model(&model) {
  setObjectName("qualityMonitor");
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet("QWidget#qualityMonitor { background: rgba(0,0,0,128); border-radius: 4px; }");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(10, 8, 10, 8);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(2);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  connect(&model, &QualityMonitorModel::changed, this, [this] { rebuild(); });
  rebuild();
}

void QualityMonitor::rebuild() {
  auto* grid = static_cast<QGridLayout*>(layout());
  while (auto* item = grid->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (!_model || !_model->show()) {
    setVisible(false);
    return;
  }
  const auto rows = qualityRows(_model->data());
  int r = 0;
  for (const auto& row : rows) {
    // Labels are shown as they are, untranslated.
    auto* label = new QLabel(QString::fromLatin1(row.label), this);
    label->setObjectName(QString("qualityLabel") + row.label);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setStyleSheet("color: rgb(200,200,200); font-size: 12px;");
    auto* value = new QLabel(row.value, this);
    value->setObjectName(QString("qualityValue") + row.label);
    value->setTextFormat(Qt::PlainText);
    const bool delay = QString::fromLatin1(row.label) == "Delay";
    value->setStyleSheet(QString("color: %1; font-size: 12px;").arg(delay ? "rgb(76,175,80)" : "white"));
    grid->addWidget(label, r, 0);
    grid->addWidget(value, r, 1);
    ++r;
  }
  setFixedWidth(180);
  setVisible(true);
  adjustSize();
}

}  // namespace ui::common
