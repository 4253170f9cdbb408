// --peer-tab-shots: screenshots of the main window's peer tabs, each taken
// once its list shows peers, for people to look at.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

namespace stand_in {

inline constexpr int kPeerTabShotWaitMs = 30000;

// For each tab index in order: clicks its tab on the peer tab page as a
// user would, waits until its list shows a card (at most
// kPeerTabShotWaitMs), writes DIR/tab-<index>.png and prints
// "tab <index>: <cards> cards". Tabs that are not shown are reported
// ("tab <index>: not shown").
// false when a picture could not be written.
QCoro::Task<bool> writePeerTabShots(QWidget* window, QList<int> tabs, QString dir);

}  // namespace stand_in
