// The address-book page of a window's peer tab page, bound to its engine:
// the window's address book and user, its dialogs and toasts, the core's
// options and the sign-in dialog.
#pragma once

#include <QWidget>
#include <qcoro/qcorotask.h>

namespace ui {
class Engine;
class PeersView;
struct PeerViewSettings;
}

namespace ui::common {

class AddressBookPage;

AddressBookPage* windowAddressBookPage(Engine& engine, PeersView* peers, PeerViewSettings& settings,
                                       QWidget* parent = nullptr);
// The window's sign-in dialog (one at a time); true once signed in.
QCoro::Task<bool> windowLoginDialog(Engine& engine);

}  // namespace ui::common
