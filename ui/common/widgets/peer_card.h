// The peer cards: the texts a card derives from its peer, the online dot,
// and PeerCardDelegate, which paints every card of a peer view (big tile,
// small tile or list row) and says where its more button is. Remote text
// is painted as plain text.
#pragma once

#include <functional>

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QRectF>
#include <QStyledItemDelegate>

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
// The colours of the first 25 tags (by default derived from the tag's name).
std::vector<QColor> peerTagColors(const Peer& p, const std::function<QRgb(const QString& tag)>& tagColor = {});
bool showPeerNote(const Peer& p, int tab);
// The platform's logo drawn into the square box (white on the card's
// colour): four panes for "Windows", an apple for "Mac OS", a prompt for
// "Linux", a robot's head for "Android"; any other platform its first
// letter. False when it drew nothing (no platform).
bool paintPlatformLogo(QPainter& painter, const QRectF& box, const QString& platform, const QColor& color);
// The icons of the peer tabs, by tab index: a clock, a star, a compass, a
// book and a pair of screens.
QPixmap peerTabIcon(int tab, const QColor& color, int size = 18);

// What a view adds to its cards beyond the peer: the book's tag colours,
// whether a card shows the key badge (a shared password is stored), and the
// translation of the online dot's tooltip.
struct PeerCardLook {
  std::function<QRgb(const QString& tag)> tagColor;
  std::function<bool(const Peer&)> keyBadge;
  std::function<QString(const QString&)> translate;
};

class PeerCardDelegate : public QStyledItemDelegate {
 public:
  // Where a card's parts are, for painting and for their tooltips.
  struct Parts {
    QRect dot, title, subtitle, note, badge;
  };
  // peerAt gives the peer of a row (none past the end).
  PeerCardDelegate(PeerTabModel& tabModel, int tab, std::function<PeerUiType()> layout,
                   std::function<const Peer*(int row)> peerAt, bool hideUsername, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The more button (or check box) inside a card's rectangle.
  QRect moreRect(const QRect& card) const;
  Parts parts(const QRect& card, const Peer& p, const QFont& font) const;
  void setLook(PeerCardLook look) { _look = std::move(look); }
  // The online dot, the subtitle and the note have tooltips of their own;
  // elsewhere the card's (its tags).
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 private:
  QString subtitleOf(const Peer& p) const;
  PeerTabModel& _tabModel;
  int _tab;
  std::function<PeerUiType()> _layout;
  std::function<const Peer*(int row)> _peerAt;
  bool _hideUsername;
  PeerCardLook _look;
};

}  // namespace ui
