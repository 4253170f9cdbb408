// The local keyboard's layout type ("ISO" or "Not ISO"): the window's
// observable copy of what the core stores, the local platform for which a
// peer asks for it (none on this host), and the chooser dialog that shows
// both types side by side, each a picture over a radio, and stores the one
// picked.
#pragma once

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "common/base/state_model.h"

namespace ui {

class Engine;
namespace common {
class OverlayDialogManager;
}

inline constexpr const char* kKbLayoutIso = "ISO";
inline constexpr const char* kKbLayoutNotIso = "Not ISO";

// The window's layout type, empty until read from the core.
std::shared_ptr<Observable<QString>> kbLayoutType(Engine& engine);
// The local platform a layout-type choice applies to for a peer of that
// platform; empty for every peer on a Mac host, so none is ever asked for.
QString getLocalPlatformForKBLayoutType(const QString& peerPlatform);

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
