// The peer cards: the texts a card derives from its peer, the online dot,
// and PeerCardDelegate, which paints every card of a peer view (big tile,
// small tile or list row) and says where its more button is. Remote text
// is painted as plain text.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QRectF>
#include <QStyledItemDelegate>

#include <functional>

#include "models/peer_model.h"

namespace ui {

class PeerTabModel;
enum class PeerUiType;

// The sizes of one card by layout (a list row takes the full width).
QSize peerCardSize(PeerUiType type, int fullWidth);

// The alias, or the ID in its display form.
QString peerCardTitle(const Peer& p);
// The user and host joined by "@" when both are known; the host alone
// when the build hides user names.
QString peerCardSubtitle(const Peer& p, bool hideUsername);
// "Tags: a, b" (the label translated), or empty without tags.
QString peerTagsTooltip(const Peer& p, const std::function<QString(const QString&)>& translate);
// The online dot: green online, orange otherwise.
QColor onlineDotColor(bool online);
// The colours of the first 25 tags.
std::vector<QColor> peerTagColors(const Peer& p);
bool showPeerNote(const Peer& p, int tab);
// The platform's logo drawn into the square box (white on the card's
// colour): four panes for "Windows", an apple for "Mac OS", a prompt for
// "Linux", a robot's head for "Android"; any other platform its first
// letter. False when it drew nothing (no platform).
bool paintPlatformLogo(QPainter& painter, const QRectF& box, const QString& platform, const QColor& color);
// The icons of the peer tabs, by tab index: a clock, a star, a compass, a
// book and a pair of screens.
QPixmap peerTabIcon(int tab, const QColor& color, int size = 18);

class PeerCardDelegate : public QStyledItemDelegate {
 public:
  // peerAt gives the peer of a row (none past the end).
  PeerCardDelegate(PeerTabModel& tabModel, int tab, std::function<PeerUiType()> layout,
                   std::function<const Peer*(int row)> peerAt, bool hideUsername, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The more button (or check box) inside a card's rectangle.
  QRect moreRect(const QRect& card) const;

 private:
  PeerTabModel& _tabModel;
  int _tab;
  std::function<PeerUiType()> _layout;
  std::function<const Peer*(int row)> _peerAt;
  bool _hideUsername;
};

}  // namespace ui
