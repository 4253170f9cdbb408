// The views that edit the tags and membership of address books: the tag
// chip AddressBookTag with its menu (rename, change colour, delete), the
// colour-dot painter TagPainter of the peer cards, and the dialogs to add
// tags, add an ID to the current book, edit the tags of peers and add peers
// to a book. Every change goes through AbModel; the views only collect the
// input, check it and report the result. Names from the server are shown
// as plain text.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QColor>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "common/common.h"
#include "models/ab_model.h"

class QPainter;

namespace ui {
class Scheduler;
}

namespace ui::common {

class OverlayDialogManager;

// Colour dots running leftwards from the origin, radius + 1 apart, the
// first given colour leftmost and whole, every other one a crescent.
class TagPainter {
 public:
  TagPainter(std::vector<QColor> colors, double radius);
  void paint(QPainter& painter, QPointF origin) const;
  const std::vector<QColor>& colors() const { return _colors; }  // reversed

 private:
  std::vector<QColor> _colors;
  double _radius;
};

// What the address-book views need of their window.
struct AbViewContext {
  AbModel* model = nullptr;
  OverlayDialogManager* dialogs = nullptr;
  Scheduler* scheduler = nullptr;
  CoreTranslate tr;
  std::function<void(const QString&)> toast;       // plain
  std::function<void(const QString&)> toastError;  // red
  std::function<int()> currentTab;                 // the peer tab page's tab (3: address book)
};

// A tag chip: the tag's colour as background while `selected()` holds
// its name, a dot and the name. The menu is never offered for "Untagged".
// Tab reaches it (a ring around it shows the focus), Space taps it, the
// Menu key opens its menu.
class AddressBookTag : public QWidget {
  Q_OBJECT
 public:
  AddressBookTag(AbViewContext context, QString name, std::function<QStringList()> selected,
                 std::function<void()> onTap, bool showActionMenu, QWidget* parent = nullptr);
  const QString& name() const { return _name; }
  bool isSelected() const;
  QColor background() const;
  QSize sizeHint() const override;
  // The chip's menu entries, in order: "Rename", "Change Color", "Delete".
  void openMenu(QPoint global);
  void rename();
  void changeColor();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  QString label() const;
  AbViewContext _c;
  QString _name;
  std::function<QStringList()> _selected;
  std::function<void()> _onTap;
  bool _menu;
  QPoint _anchor;
};

// A wrapping row of chips, one per name.
QWidget* tagChips(const AbViewContext& c, const QStringList& names, std::function<QStringList()> selected,
                  std::function<void(const QString&)> onTap, bool showActionMenu, QWidget* parent = nullptr);

// The dialogs; each returns its tag (empty when it could not be shown).
QString abAddTag(const AbViewContext& c);
QString addIdToCurrentAb(const AbViewContext& c);
QString editAbTagDialog(const AbViewContext& c, QStringList initial, std::function<QCoro::Task<>(QStringList)> onSubmit);
// Adds at once when only the personal book is loaded; otherwise asks which
// writable book. Ends when the peers were added or the dialog was shown.
QCoro::Task<> addPeersToAbDialog(AbViewContext c, PeerList peers);
// The add-tags input split at whitespace, commas and semicolons.
QStringList splitTagInput(const QString& text);

}  // namespace ui::common
