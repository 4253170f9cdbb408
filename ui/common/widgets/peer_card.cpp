#include "common/widgets/peer_card.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include "common/common.h"
#include "common/widgets/address_book.h"
#include "common/widgets/peers_view.h"
#include "models/peer_tab_model.h"

namespace ui {

namespace {

constexpr int kMaxTagDots = 25;
constexpr int kListHeight = 45;
constexpr QSize kGridSize{220, 140};
constexpr QSize kTileSize{220, 42};

QColor identityColor(const Peer& p) { return QColor::fromRgba(common::str2color(p.id + p.platform, 127)); }

void drawText(QPainter* painter, const QRect& r, const QString& text, const QFont& font, const QColor& color,
              int flags = Qt::AlignLeft | Qt::AlignVCenter) {
  painter->setFont(font);
  painter->setPen(color);
  // Elided plain text: remote names never reach a rich-text renderer.
  painter->drawText(r, flags | Qt::TextSingleLine, QFontMetrics(font).elidedText(text, Qt::ElideRight, r.width()));
}

void drawDot(QPainter* painter, QPoint centre, int radius, const QColor& color) {
  painter->setPen(Qt::NoPen);
  painter->setBrush(color);
  painter->drawEllipse(centre, radius, radius);
}

// Leftwards from the top right corner: the first tag leftmost and whole,
// the others as crescents.
void drawTagDots(QPainter* painter, const Peer& p, QPoint topRight, int radius) {
  common::TagPainter(peerTagColors(p), radius).paint(*painter, topRight);
}

}  // namespace

QSize peerCardSize(PeerUiType type, int fullWidth) {
  switch (type) {
    case PeerUiType::grid:
      return kGridSize;
    case PeerUiType::tile:
      return kTileSize;
    case PeerUiType::list:
      break;
  }
  return {std::max(fullWidth, 1), kListHeight};
}

QString peerCardTitle(const Peer& p) { return p.alias.isEmpty() ? common::formatID(p.id) : p.alias; }

QString peerCardSubtitle(const Peer& p, bool hideUsername) {
  if (hideUsername) return p.hostname;
  return p.username + (!p.username.isEmpty() && !p.hostname.isEmpty() ? "@" : "") + p.hostname;
}

QString peerTagsTooltip(const Peer& p, const std::function<QString(const QString&)>& translate) {
  if (p.tags.isEmpty()) return {};
  return (translate ? translate("Tags") : QStringLiteral("Tags")) + ": " + p.tags.join(", ");
}

QColor onlineDotColor(bool online) { return online ? QColor(0xFF3DD56D) : QColor(0xFFF59E0B); }

std::vector<QColor> peerTagColors(const Peer& p) {
  std::vector<QColor> out;
  for (const auto& t : p.tags.mid(0, kMaxTagDots)) out.push_back(QColor::fromRgba(common::str2color2(t)));
  return out;
}

bool showPeerNote(const Peer& p, int tab) {
  return (tab == static_cast<int>(PeerTabIndex::ab) || tab == static_cast<int>(PeerTabIndex::group)) &&
         !p.note.isEmpty();
}

PeerCardDelegate::PeerCardDelegate(PeerTabModel& tabModel, int tab, std::function<PeerUiType()> layout,
                                   std::function<const Peer*(int row)> peerAt, bool hideUsername, QObject* parent)
    : QStyledItemDelegate(parent), _tabModel(tabModel), _tab(tab), _layout(std::move(layout)),
      _peerAt(std::move(peerAt)), _hideUsername(hideUsername) {}

QSize PeerCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  const int width = view ? view->viewport()->width() - 12 : option.rect.width();
  return peerCardSize(_layout(), width);
}

QRect PeerCardDelegate::moreRect(const QRect& card) const {
  if (_layout() == PeerUiType::grid) return {card.right() - 30, card.bottom() - 30, 28, 28};
  return {card.right() - 30, card.center().y() - 14, 28, 28};
}

void PeerCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const Peer* peer = _peerAt(index.row());
  if (peer == nullptr) return;
  const Peer& p = *peer;
  const QRect r = option.rect;
  const QPalette& pal = option.palette;
  const bool hovered = option.state & QStyle::State_MouseOver;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);

  QFont titleFont = option.font;
  QFont smallFont = option.font;
  smallFont.setPointSizeF(std::max(6.0, option.font.pointSizeF() - 1.5));
  const QColor dim = pal.color(QPalette::PlaceholderText);
  const QString subtitle = peerCardSubtitle(p, _hideUsername);

  QPainterPath card;
  card.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
  painter->fillPath(card, pal.color(QPalette::Base));
  const int left = r.left();
  const bool grid = _layout() == PeerUiType::grid;
  QRect lower;
  if (grid) {
    // Upper part in the identity colour: platform, subtitle and note.
    const QRect upper(r.left(), r.top(), r.width(), r.height() - 38);
    QPainterPath top;
    top.addRoundedRect(QRectF(upper), 5, 5);
    painter->fillPath(top, identityColor(p));
    QFont logo = option.font;
    logo.setPointSizeF(option.font.pointSizeF() * 2.2);
    logo.setBold(true);
    drawText(painter, upper.adjusted(0, 8, 0, -36), p.platform.left(1).toUpper(), logo, Qt::white, Qt::AlignCenter);
    drawText(painter, QRect(upper.left() + 8, upper.bottom() - 38, upper.width() - 16, 18), subtitle, smallFont,
             Qt::white, Qt::AlignCenter);
    if (showPeerNote(p, _tab))
      drawText(painter, QRect(upper.left() + 8, upper.bottom() - 20, upper.width() - 16, 18), p.note, smallFont,
               Qt::white, Qt::AlignCenter);
    lower = QRect(r.left(), upper.bottom(), r.width(), 38);
    drawDot(painter, {lower.left() + 12, lower.center().y()}, 4, onlineDotColor(p.online));
    drawText(painter, QRect(lower.left() + 22, lower.top(), lower.width() - 58, lower.height()), peerCardTitle(p),
             titleFont, pal.color(QPalette::Text));
  } else {
    const int side = r.height();
    const QRect square(left, r.top(), side, side);
    QPainterPath sq;
    sq.addRoundedRect(QRectF(square), 5, 5);
    painter->fillPath(sq, identityColor(p));
    QFont logo = option.font;
    logo.setBold(true);
    drawText(painter, square, p.platform.left(1).toUpper(), logo, Qt::white, Qt::AlignCenter);
    const int textLeft = square.right() + 10;
    const int textWidth = r.right() - 36 - textLeft;
    const int half = r.height() / 2;
    drawDot(painter, {textLeft + 4, r.top() + half / 2 + 2}, 4, onlineDotColor(p.online));
    drawText(painter, QRect(textLeft + 14, r.top() + 2, textWidth - 14, half), peerCardTitle(p), titleFont,
             pal.color(QPalette::Text));
    QString second = subtitle;
    if (showPeerNote(p, _tab)) second += (second.isEmpty() ? "" : "  ") + p.note;
    drawText(painter, QRect(textLeft, r.top() + half, textWidth, half - 2), second, smallFont, dim);
  }
  if (!p.tags.isEmpty()) drawTagDots(painter, p, {r.right() - 6, r.top() + 5}, grid ? 4 : 3);

  // The more button, or the check box in multi-selection mode.
  const QRect more = moreRect(r);
  if (_tabModel.multiSelectionMode()) {
    const QRect box = more.adjusted(7, 7, -7, -7);
    painter->setPen(QPen(pal.color(QPalette::Text), 1.5));
    painter->setBrush(_tabModel.isPeerSelected(p.id) ? pal.color(QPalette::Highlight) : Qt::transparent);
    painter->drawRoundedRect(box, 2, 2);
    if (_tabModel.isShiftDown() && p.id == _tabModel.lastId()) {
      painter->setBrush(Qt::NoBrush);
      painter->setPen(QPen(pal.color(QPalette::Highlight), 1));
      painter->drawRoundedRect(more.adjusted(3, 3, -3, -3), 4, 4);
    }
  } else {
    painter->setPen(Qt::NoPen);
    painter->setBrush(pal.color(QPalette::Text));
    for (int i = -1; i <= 1; ++i) painter->drawEllipse(QPoint(more.center().x(), more.center().y() + i * 5), 2, 2);
  }
  if (hovered) {
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(pal.color(QPalette::Highlight), 1.5));
    painter->drawPath(card);
  }
  painter->restore();
}

}  // namespace ui
