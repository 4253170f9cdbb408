// The account side of a session's FFI: the address book, device groups,
// the user, the peer tabs and the three peer lists. Until their pages are
// built they are empty records.
#pragma once

#include <QString>

#include <utility>

namespace ui {

class AbModel {
 public:
  int hashChanges = 0;
  void changePersonalHashPassword(const QString&, const QString&) { ++hashChanges; }
};
class GroupModel {};
class UserModel {};
class PeerTabModel {};

class Peers {
 public:
  Peers(QString loadEvent, QString name) : loadEvent(std::move(loadEvent)), name(std::move(name)) {}
  QString loadEvent;
  QString name;
};

}  // namespace ui
