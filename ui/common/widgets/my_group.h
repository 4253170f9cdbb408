// MyGroup: the group tab of the peer tabs - the device groups and users
// the signed-in user may reach, with a search field, in a resizable side
// panel, and beside it the devices of the current selection as peer cards.
// Selection and search live in GroupModel (they survive switching tabs);
// the selection filters the devices already pulled, so a pull that ends
// late never brings the devices of an older selection back. The page
// shows "Login" while signed out, the network error, a progress indicator
// while the first pull runs, else the error banner and the body. UI thread
// only.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QColor>
#include <QString>
#include <QWidget>

#include "common/common.h"
#include "common/widgets/common_widgets.h"
#include "common/widgets/peers_view.h"
#include "common/widgets/resizable_side_panel.h"
#include "models/group_model.h"

class QLineEdit;
class QListWidget;
class QStackedWidget;

namespace ui {

class UserModel;

// One row of the left list.
struct AccessibleRow {
  bool isDeviceGroup = false;
  QString name;
  QString label;  // users: the display label, "(@name)" added when shared
  bool isMe = false;
};
// The rows for the model's search text: device groups, then users, each in
// model order.
std::vector<AccessibleRow> accessibleRows(const GroupModel& model, const QString& me);
// Whether a device is shown for the search text and the selection.
bool myGroupPeerFilter(const GroupModel& model, const Peer& device);
// A tap on a row: selects it, or clears the selection when it was selected.
void tapAccessibleRow(GroupModel& model, bool isDeviceGroup, const QString& name);
// The first character (grapheme) of a label, upper-cased.
QString accessibleInitial(const QString& label);

class MyGroup : public QWidget {
  Q_OBJECT
 public:
  struct Calls {
    common::CoreTranslate tr;
    common::LocalOptionCalls options;  // "accessible-devices-panel-width"
    std::function<void()> login;       // opens the login dialog
  };
  MyGroup(GroupModel& model, UserModel& user, Calls calls, PeerTabModel& tabModel, PeerViewSettings& settings,
          Scheduler& scheduler, PeersView::Calls viewCalls, QWidget* parent = nullptr);
  ~MyGroup() override;

  PeersView* view() const { return _view; }
  QListWidget* accessibleList() const { return _list; }
  QLineEdit* searchField() const { return _search; }
  // "login", "network-error", "loading" or "body".
  QString shownState() const;

 protected:
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void scheduleRefresh();
  void refresh();
  void rebuildList();
  // The drawn icons in the colours of the window's theme: the page may be
  // made before it is in its window, and the theme may change later.
  void recolour();
  // The text and hint colours of the window's theme.
  QColor themeText() const;
  QColor themeHint() const;

  GroupModel& _model;
  UserModel& _user;
  Calls _calls;
  QStackedWidget* _stack = nullptr;
  QWidget* _loginPage = nullptr;
  QWidget* _errorPage = nullptr;
  QWidget* _loadingPage = nullptr;
  QWidget* _bodyPage = nullptr;
  QLineEdit* _search = nullptr;
  QAction* _searchIcon = nullptr;
  std::optional<bool> _iconsDark;  // the theme the icons were drawn for
  QListWidget* _list = nullptr;
  PeersView* _view = nullptr;
  bool _refreshPending = false;
  std::vector<std::function<void()>> _unlisten;
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

}  // namespace ui
