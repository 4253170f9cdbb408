/*
 * Paints the cards of a peer list and works out the texts, colours, sizes and small icons they are
 * made of. A paint call fetches the peer of a row, asks parts() where each piece goes in the
 * current layout, and draws background, logo, texts, badge, tag dots and the more button or check
 * box in that order. helpEvent() asks the same parts() again, so a tooltip appears over what was
 * painted. The layout, the peer and the optional look callbacks are read anew on each call, so a
 * change shows at the next repaint.
 */
#include "common/widgets/peer_card.h"

#include <cmath>

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QToolTip>

#include "common/common.h"
#include "common/widgets/address_book.h"
#include "common/widgets/common_widgets.h"
#include "common/widgets/peers_view.h"
#include "models/peer_tab_model.h"

namespace ui {

namespace {

constexpr int kMaxTagDots = 25;
constexpr int kListHeight = 45;
constexpr QSize kGridSize{220, 140};
constexpr QSize kTileSize{220, 42};

// Hashed from the ID and the platform together, so a peer keeps its colour across repaints and
// layouts. fromRgba keeps the alpha of the hashed value, where the plain QRgb constructor of
// QColor would make it opaque.
QColor identityColor(const Peer& p) { return QColor::fromRgba(common::str2color(p.id + p.platform, 127)); }

// Leaves the painter with this font and pen, so whoever draws next sets their own. The text is cut
// to the width of r with an ellipsis, and a line break in it does not open a second line.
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
void drawTagDots(QPainter* painter, const std::vector<QColor>& colors, QPoint topRight, int radius) {
  common::TagPainter(colors, radius).paint(*painter, topRight);
}

// A key on an amber disc: the peer has a shared password in the book.
void drawKeyBadge(QPainter* painter, const QRect& box) {
  painter->save();
  painter->setPen(Qt::NoPen);
  painter->setBrush(QColor(0xFFF5A623));
  painter->drawEllipse(box);
  const QPointF c = QRectF(box).center();
  // One unit is a sixteenth of the badge: 1 pixel in the 16 pixel grid badge and 0.875 in the 14
  // pixel one of the other layouts, so the key keeps its proportions.
  const double u = box.width() / 16.0;
  QPen pen(Qt::white, 1.4 * u);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  painter->drawEllipse(QPointF(c.x() - 2.5 * u, c.y() - 1.5 * u), 2.2 * u, 2.2 * u);
  painter->drawLine(QPointF(c.x() - 0.5 * u, c.y() - 1.5 * u), QPointF(c.x() + 4.5 * u, c.y() - 1.5 * u));
  painter->drawLine(QPointF(c.x() + 3.5 * u, c.y() - 1.5 * u), QPointF(c.x() + 3.5 * u, c.y() + 0.5 * u));
  painter->restore();
}

// A size of 9 points becomes 7.5, and 7 points stops at 6. A font sized in pixels reports -1
// points, which also ends at 6 instead of an invalid negative size.
QFont smallFontOf(const QFont& font) {
  QFont small = font;
  small.setPointSizeF(std::max(6.0, font.pointSizeF() - 1.5));
  return small;
}

}  // namespace

// Shapes are given in fractions of the side and scaled to the largest square centred in the box,
// so an oblong box does not stretch the logo. The painter's state is restored before returning.
bool paintPlatformLogo(QPainter& painter, const QRectF& box, const QString& platform, const QColor& color) {
  if (platform.isEmpty()) return false;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const double s = std::min(box.width(), box.height());
  const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
  const auto at = [&r, s](double x, double y) { return QPointF(r.left() + x * s, r.top() + y * s); };
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  if (platform == "Windows") {
    // Four panes with a cross of gaps.
    const double pane = 0.42 * s, gap = 0.06 * s;
    // The panes span 0.05 + 0.42 + 0.06 + 0.42 = 0.95 of the side, which leaves the same margin of
    // 0.05 at both ends.
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        painter.drawRect(QRectF(r.left() + 0.05 * s + i * (pane + gap), r.top() + 0.05 * s + j * (pane + gap), pane, pane));
  } else if (platform == "Mac OS") {
    // An apple: a round body with a bite and a leaf.
    QPainterPath body;
    body.addEllipse(QRectF(at(0.12, 0.28), at(0.88, 0.95)));
    QPainterPath bite;
    bite.addEllipse(QRectF(at(0.74, 0.42), at(1.02, 0.70)));
    // The bite is cut from the path rather than painted over, so whatever colour lies behind the
    // logo shows through it.
    painter.drawPath(body.subtracted(bite));
    QPainterPath leaf;
    leaf.moveTo(at(0.50, 0.26));
    leaf.quadTo(at(0.50, 0.04), at(0.72, 0.02));
    leaf.quadTo(at(0.72, 0.22), at(0.50, 0.26));
    painter.drawPath(leaf);
  } else if (platform == "Linux") {
    // A prompt: a chevron and an underscore.
    painter.setPen(QPen(color, 0.11 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF({at(0.15, 0.25), at(0.45, 0.5), at(0.15, 0.75)}));
    painter.drawLine(at(0.55, 0.78), at(0.88, 0.78));
  } else if (platform == "Android") {
    // A robot's head: a half disc with two antennas and two eyes.
    QPainterPath head;
    head.moveTo(at(0.08, 0.78));
    // Qt measures angles anticlockwise from three o'clock: starting at 180 and sweeping -180 runs
    // from the left over the top to the right. The ellipse is centred at height 0.78, where moveTo
    // began, so closing the path gives a flat lower edge.
    head.arcTo(QRectF(at(0.08, 0.30), at(0.92, 1.26)), 180, -180);
    head.closeSubpath();
    QPainterPath eyes;
    eyes.addEllipse(QRectF(at(0.30, 0.56), at(0.38, 0.64)));
    eyes.addEllipse(QRectF(at(0.62, 0.56), at(0.70, 0.64)));
    painter.drawPath(head.subtracted(eyes));
    painter.setPen(QPen(color, 0.06 * s, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(at(0.28, 0.34), at(0.18, 0.16));
    painter.drawLine(at(0.72, 0.34), at(0.82, 0.16));
  } else {
    // Sized in pixels to fit the box: a side of 22.5 gives 18. The floor of 6 keeps the size above
    // zero, as Qt requires, even in a tiny box.
    QFont f = painter.font();
    f.setBold(true);
    f.setPixelSize(std::max(6, static_cast<int>(s * 0.8)));
    painter.setFont(f);
    painter.setPen(color);
    painter.drawText(r, Qt::AlignCenter, platform.left(1).toUpper());
  }
  painter.restore();
  return true;
}

// Draws on a transparent pixmap in fractions of the size. A tab number that matches no case leaves
// it fully transparent.
QPixmap peerTabIcon(int tab, const QColor& color, int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size;
  const auto at = [s](double x, double y) { return QPointF(x * s, y * s); };
  const QPen line(color, std::max(1.2, s / 11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  switch (static_cast<PeerTabIndex>(tab)) {
    case PeerTabIndex::recent:
      // A filled clock whose hands are cut out of it: they show what is
      // behind the icon, in either theme and either colour.
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QRectF(at(0.06, 0.06), at(0.94, 0.94)));
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      p.setPen(QPen(Qt::black, std::max(1.2, s / 11), Qt::SolidLine, Qt::RoundCap));
      p.drawLine(at(0.5, 0.5), at(0.5, 0.24));
      p.drawLine(at(0.5, 0.5), at(0.7, 0.62));
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      break;
    case PeerTabIndex::fav: {
      QPolygonF star;
      // Ten corners, 36 degrees apart from the top, alternate between the outer and the inner
      // radius. The star reaches 0.47 up but about 0.38 down from its centre, so a shift of 0.04
      // down centres it in the square.
      for (int i = 0; i < 10; ++i) {
        const double radius = (i % 2 == 0 ? 0.47 : 0.2) * s;
        const double a = -M_PI / 2 + i * M_PI / 5;
        star << QPointF(s / 2 + radius * std::cos(a), s / 2 + 0.04 * s + radius * std::sin(a));
      }
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawPolygon(star);
      break;
    }
    case PeerTabIndex::lan:
      // A compass: a ring and a needle.
      p.setPen(line);
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QRectF(at(0.08, 0.08), at(0.92, 0.92)));
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawPolygon(QPolygonF({at(0.68, 0.32), at(0.56, 0.56), at(0.32, 0.68), at(0.44, 0.44)}));
      break;
    case PeerTabIndex::ab:
      // A book: a cover with a spine and two lines.
      p.setPen(line);
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(at(0.18, 0.08), at(0.86, 0.92)), s / 12, s / 12);
      p.drawLine(at(0.32, 0.08), at(0.32, 0.92));
      p.drawLine(at(0.46, 0.34), at(0.74, 0.34));
      p.drawLine(at(0.46, 0.52), at(0.74, 0.52));
      break;
    case PeerTabIndex::group:
      p.setPen(line);
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(at(0.06, 0.12), at(0.66, 0.56)), s / 14, s / 14);
      p.drawRoundedRect(QRectF(at(0.34, 0.44), at(0.94, 0.88)), s / 14, s / 14);
      break;
  }
  return pm;
}

// fullWidth matters to list rows alone. sizeHint() can pass a negative width for a very narrow
// viewport, as 5 - 12 = -7, and the floor of 1 keeps the size valid.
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

// User u on host h gives "u@h"; with either one empty the other stands alone without the sign, and
// with both empty the result is empty.
QString peerCardSubtitle(const Peer& p, bool hideUsername) {
  if (hideUsername) return p.hostname;
  return p.username + (!p.username.isEmpty() && !p.hostname.isEmpty() ? "@" : "") + p.hostname;
}

QString peerTagsTooltip(const Peer& p, const std::function<QString(const QString&)>& translate) {
  if (p.tags.isEmpty()) return {};
  return (translate ? translate("Tags") : QStringLiteral("Tags")) + ": " + p.tags.join(", ");
}

QColor onlineDotColor(bool online) { return online ? QColor(0xFF3DD56D) : QColor(0xFFF59E0B); }

std::vector<QColor> peerTagColors(const Peer& p, const std::function<QRgb(const QString& tag)>& tagColor) {
  std::vector<QColor> out;
  for (const auto& t : p.tags.mid(0, kMaxTagDots))
    out.push_back(QColor::fromRgba(tagColor ? tagColor(t) : common::str2color2(t)));
  return out;
}

// parts() relies on this to decide whether a card has a note; on other tabs the note rectangle
// stays null even when the peer carries one.
bool showPeerNote(const Peer& p, int tab) {
  return (tab == static_cast<int>(PeerTabIndex::ab) || tab == static_cast<int>(PeerTabIndex::group)) &&
         !p.note.isEmpty();
}

// The layout and the peers come as functions and are asked on every use, so the delegate holds no
// copy that could go stale. The tab model is held by reference and must outlive the delegate.
PeerCardDelegate::PeerCardDelegate(PeerTabModel& tabModel, int tab, std::function<PeerUiType()> layout,
                                   std::function<const Peer*(int row)> peerAt, bool hideUsername, QObject* parent)
    : QStyledItemDelegate(parent), _tabModel(tabModel), _tab(tab), _layout(std::move(layout)),
      _peerAt(std::move(peerAt)), _hideUsername(hideUsername) {}

QSize PeerCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  const int width = view ? view->viewport()->width() - 12 : option.rect.width();
  return peerCardSize(_layout(), width);
}

// Holds for the button and for the check box drawn in its place. QRect's right() is the last
// column inside, so on a grid card of 220 by 140 at the origin the button covers columns 189 to
// 216 and rows 109 to 136.
QRect PeerCardDelegate::moreRect(const QRect& card) const {
  if (_layout() == PeerUiType::grid) return {card.right() - 30, card.bottom() - 30, 28, 28};
  return {card.right() - 30, card.center().y() - 14, 28, 28};
}

QString PeerCardDelegate::subtitleOf(const Peer& p) const { return peerCardSubtitle(p, _hideUsername); }

// The rectangles are in the coordinates of r. A note that is not shown leaves its rectangle null,
// which paint() tests and which contains no point.
PeerCardDelegate::Parts PeerCardDelegate::parts(const QRect& r, const Peer& p, const QFont& font) const {
  Parts out;
  const bool note = showPeerNote(p, _tab);
  if (_layout() == PeerUiType::grid) {
    const QRect upper(r.left(), r.top(), r.width(), r.height() - 38);
    const QRect lower(r.left(), upper.bottom(), r.width(), 38);
    // In a grid card 140 high the subtitle takes rows 63 to 80 and the note rows 81 to 98, both
    // below the logo, which ends above row 60.
    out.subtitle = QRect(upper.left() + 8, upper.bottom() - 38, upper.width() - 16, 18);
    if (note) out.note = QRect(upper.left() + 8, upper.bottom() - 20, upper.width() - 16, 18);
    out.dot = QRect(lower.left() + 8, lower.center().y() - 4, 9, 9);
    out.title = QRect(lower.left() + 22, lower.top(), lower.width() - 58, lower.height());
    out.badge = QRect(r.left() + 4, r.top() + 4, 16, 16);
    return out;
  }
  const int side = r.height();
  const int textLeft = r.left() + side + 10;
  // For a tile of 220 by 42 at the origin the text starts at 52 and is 131 wide, so it ends at
  // 182, before the more button at 189.
  const int textWidth = r.right() - 36 - textLeft;
  const int half = r.height() / 2;
  out.dot = QRect(textLeft, r.top() + half / 2 - 2, 9, 9);
  out.title = QRect(textLeft + 14, r.top() + 2, textWidth - 14, half);
  const QRect second(textLeft, r.top() + half, textWidth, half - 2);
  // Measured in the same small font that paint() uses; another font would let the note overlap the
  // subtitle or drift away from it.
  const QFontMetrics small(smallFontOf(font));
  // Shrinks the subtitle to its text, so the note follows directly and the tooltip answers over
  // the text instead of the whole row.
  const int subtitleWidth = std::min(second.width(), small.horizontalAdvance(subtitleOf(p)));
  out.subtitle = QRect(second.left(), second.top(), subtitleWidth, second.height());
  if (note) {
    const int gap = subtitleWidth > 0 ? small.horizontalAdvance("  ") : 0;
    out.note = QRect(second.left() + subtitleWidth + gap, second.top(), std::max(0, second.width() - subtitleWidth - gap),
                     second.height());
  }
  out.badge = QRect(r.left() + 2, r.top() + 2, 14, 14);
  return out;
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
  const QFont smallFont = smallFontOf(option.font);
  const QColor dim = pal.color(QPalette::PlaceholderText);
  const QString subtitle = subtitleOf(p);
  const Parts at = parts(r, p, option.font);

  QPainterPath card;
  card.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
  painter->fillPath(card, pal.color(QPalette::Base));
  const int left = r.left();
  const bool grid = _layout() == PeerUiType::grid;
  if (grid) {
    // Upper part in the identity colour: platform, subtitle and note.
    const QRect upper(r.left(), r.top(), r.width(), r.height() - 38);
    QPainterPath top;
    top.addRoundedRect(QRectF(upper), 5, 5);
    painter->fillPath(top, identityColor(p));
    const QRect logoArea = upper.adjusted(0, 8, 0, -40);
    const int side = std::min(36, std::min(logoArea.width(), logoArea.height()));
    paintPlatformLogo(*painter, QRectF(logoArea.center().x() - side / 2.0, logoArea.center().y() - side / 2.0, side, side),
                      p.platform, Qt::white);
    // White, because it lies on the identity colour; the other layouts put their texts on the
    // palette's base and take the palette's colours.
    drawText(painter, at.subtitle, subtitle, smallFont, Qt::white, Qt::AlignCenter);
    if (!at.note.isNull()) drawText(painter, at.note, p.note, smallFont, Qt::white, Qt::AlignCenter);
    drawDot(painter, at.dot.center(), 4, onlineDotColor(p.online));
    drawText(painter, at.title, peerCardTitle(p), titleFont, pal.color(QPalette::Text));
  } else {
    const int side = r.height();
    const QRect square(left, r.top(), side, side);
    QPainterPath sq;
    sq.addRoundedRect(QRectF(square), 5, 5);
    painter->fillPath(sq, identityColor(p));
    paintPlatformLogo(*painter, QRectF(square).adjusted(side * 0.25, side * 0.25, -side * 0.25, -side * 0.25), p.platform,
                      Qt::white);
    drawDot(painter, at.dot.center(), 4, onlineDotColor(p.online));
    drawText(painter, at.title, peerCardTitle(p), titleFont, pal.color(QPalette::Text));
    drawText(painter, at.subtitle, subtitle, smallFont, dim);
    if (!at.note.isNull()) drawText(painter, at.note, p.note, smallFont, dim);
  }
  // Drawn after the coloured area, which would otherwise cover it. An unset callback means no
  // badge.
  if (_look.keyBadge && _look.keyBadge(p)) drawKeyBadge(painter, at.badge);
  if (!p.tags.isEmpty()) drawTagDots(painter, peerTagColors(p, _look.tagColor), {r.right() - 6, r.top() + 5}, grid ? 4 : 3);

  // The more button, or the check box in multi-selection mode.
  const QRect more = moreRect(r);
  // Both variants stay inside moreRect(), so one hit area serves them. The box is adjusted by 7 on
  // each side, from 28 to 14 pixels.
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
  // The card the keys act on: a ring along its edge, thicker than the
  // hover's line (inside the card: the view repaints only the card).
  if (option.state & QStyle::State_HasFocus) {
    // The inset of 1.25 is half the pen's width, so the outer edge of the stroke meets the card's
    // edge.
    QPainterPath ring;
    ring.addRoundedRect(QRectF(r).adjusted(1.25, 1.25, -1.25, -1.25), 4, 4);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(pal.color(QPalette::Highlight), 2.5));
    painter->drawPath(ring);
  }
  painter->restore();
}

bool PeerCardDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
  const Peer* p = _peerAt(index.row());
  if (event == nullptr || event->type() != QEvent::ToolTip || p == nullptr)
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  const Parts at = parts(option.rect, *p, option.font);
  const QPoint pos = event->pos();
  const auto tr = [this](const QString& key) { return _look.translate ? _look.translate(key) : key; };
  QString tip;
  QRect part;
  if (at.dot.contains(pos)) {
    tip = tr(p->online ? "Online" : "Offline");
    part = at.dot;
  } else if (at.subtitle.contains(pos)) {
    tip = subtitleOf(*p);
    part = at.subtitle;
  } else if (at.note.contains(pos)) {
    tip = p->note;
    part = at.note;
  }
  // Elsewhere, or nothing to say there: the card's own tooltip (its tags).
  if (tip.isEmpty()) return QStyledItemDelegate::helpEvent(event, view, option, index);
  // part is in viewport coordinates, as the widget passed beside it requires; Qt hides the tip
  // once the pointer leaves that area.
  QToolTip::showText(event->globalPos(), common::plainToolTip(tip), view->viewport(), part);  // remote text: no markup
  return true;
}

}  // namespace ui
