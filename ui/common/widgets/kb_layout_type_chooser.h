// The chooser dialog of the local keyboard's layout type
// (models/kb_layout_type.h): both types side by side, each a picture over
// a radio; it stores the one picked.
#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "base/state_model.h"
#include "models/kb_layout_type.h"

namespace ui {

class Engine;
namespace common {
class OverlayDialogManager;
}

// The two choices, 360 x 200: "ISO", a divider, "Not ISO". Picking one
// asks `choose`; only when it answers true does the selection move.
class KBLayoutTypeChooser : public QWidget {
  Q_OBJECT

 public:
  using Choose = std::function<QCoro::Task<bool>(QString type)>;
  KBLayoutTypeChooser(std::shared_ptr<Observable<QString>> type, Choose choose, QWidget* parent = nullptr);
  ~KBLayoutTypeChooser() override;
  QCoro::Task<> pick(QString type);

 private:
  void refresh();
  std::shared_ptr<Observable<QString>> _type;
  Choose _choose;
  size_t _listener = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Shows the chooser for a local platform over the dialogs of a session.
void showKBLayoutTypeChooser(Engine& engine, const QString& platform, common::OverlayDialogManager& dialogs);

}  // namespace ui
