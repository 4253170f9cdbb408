// The look check: opens the app's windows, pages, menus and dialogs in the
// light and the dark theme, renders each, and judges every visible widget
// that shows text or a glyph from the rendered pixels:
// - readable: the text's colour, taken from the image as the pixel that
//   stands out most from the widget's dominant (background) colour, has a
//   contrast ratio of at least 3:1 against it (for all text and glyphs);
//   in a rich-text label every colour run (a link is its own ink) reads so
//   on its own; an icon-only button and a tab bar's icon read so against
//   what is behind them, a tab bar's icon keeps the inner strokes (a
//   clock's hands) it shows in its other states distinct from its fill,
//   and a disabled icon is not drawn brighter than the same icon enabled;
//   a check box's or radio button's indicator stands out from what is
//   around it and, when on, its tick or dot from the indicator's fill;
// - follows the theme: in the dark theme nothing that shows text sits on a
//   light patch, and item views' viewports are dark;
// - not cut: the widget gets the width and height its text needs (wrapped
//   height for word-wrapped labels), unless it elides on purpose with the
//   whole text in its tooltip, and no ancestor's edge clips it;
// - no missing glyph: every character is drawn by a real glyph of the font
//   that draws it (glyph 0, the missing-glyph box, counts as missing);
// - no raw text key (a key of the core's English table, or a snake-case
//   key) and no unfilled "{...}" placeholder.
// Scenes are judged as they start and again after a change of theme.
// The peer cards' identity squares keep the colours the product gives them
// (the identity colour at alpha 127 over the card, the text on it as the
// cards draw it): the cards are painted by their list, not judged here.
// Every judged image goes to QEXA_SCREENSHOT_DIR when it is set.
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/engine_bindings.h"
#include "base/window_state.h"
#include "bridge_test_support.h"
#include "common/ab_bindings.h"
#include "common/ab_page_bindings.h"
#include "common/theme.h"
#include "common/widgets/address_book.h"
#include "common/widgets/address_book_page.h"
#include "common/widgets/chat_page.h"
#include "common/widgets/code_fields.h"
#include "common/widgets/custom_password.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/file_dialogs.h"
#include "common/widgets/glyphs.h"
#include "common/widgets/peer_tab_page.h"
#include "common/widgets/peers_view.h"
#include "common/widgets/session_dialogs.h"
#include "common/widgets/session_prompts.h"
#include "desktop/pages/connection_page.h"
#include "desktop/pages/desktop_keyboard_shortcuts_page.h"
#include "desktop/pages/desktop_setting_page.h"
#include "desktop/pages/desktop_tab_page.h"
#include "desktop/pages/file_manager_page.h"
#include "desktop/pages/port_forward_page.h"
#include "desktop/pages/remote_image_view.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/session_tab_page.h"
#include "desktop/pages/terminal_page.h"
#include "desktop/pages/view_camera_page.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/tabbar_widget.h"
#include "desktop/widgets/toolbar_display_menu_button.h"
#include "desktop/widgets/update_progress.h"
#include "host.h"
#include "live.h"
#include "main.h"
#include "models/ab_model.h"
#include "models/chat_model.h"
#include "models/group_model.h"
#include "models/model.h"
#include "models/server_model.h"
#include "models/user_model.h"
#include "stand_in_core.h"
#include "support/api_server.h"
#include "texts_en.h"
#include "utils/multi_window_manager.h"

// Takes the addresses the app opens in a browser.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QStringList urls;
 public Q_SLOTS:
  void open(const QUrl& url) { urls << url.toString(); }
};

namespace core = stand_in::core;
using bridge_test::waitUntil;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The texts the core would translate show in English, so a key left
// untranslated is visible as one.
const bool kEnglish = [] { return setenv("QEXA_ENGLISH_TEXTS", "1", 1) == 0; }();

constexpr double kMinContrast = 3.0;


double channel(int v) {
  const double c = v / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double luminance(QColor c) { return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue()); }
double contrastRatio(QColor a, QColor b) {
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The text a widget shows, as plain text ("" when it shows none).
QString shownText(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) {
    if (l->text().isEmpty()) return {};
    if (l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()))) {
      QTextDocument doc;
      doc.setHtml(l->text());
      return doc.toPlainText();
    }
    return l->text();
  }
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return QString(b->text()).remove('&');
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->echoMode() == QLineEdit::Normal ? e->text() : QString();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  return {};
}

// The first character of text that no font draws with a real glyph (the
// font itself or the system's fallbacks), else 0.
char32_t missingGlyph(const QString& text, const QFont& font) {
  for (char32_t c : text.toUcs4()) {
    const QString one = QString::fromUcs4(&c, 1);
    if (one.trimmed().isEmpty() || QChar::category(c) == QChar::Other_Format || QChar::category(c) == QChar::Other_Control)
      continue;
    if (!ui::common::fontDraws(font, one)) return c;
  }
  return 0;
}

// Whether a picture is one colour drawn with varying opacity (a glyph
// tinted to the theme), not a picture of several colours.
bool oneInk(const QPixmap& pixmap) {
  if (pixmap.isNull()) return false;
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  std::optional<QRgb> ink;
  auto near = [](int a, int b) { return std::abs(a - b) <= 6; };  // the rounding of a translucent edge
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y);
      if (qAlpha(c) < 128) continue;
      if (!ink) ink = c;
      else if (!near(qRed(c), qRed(*ink)) || !near(qGreen(c), qGreen(*ink)) || !near(qBlue(c), qBlue(*ink))) return false;
    }
  return ink.has_value();
}

// A shown text that is a translation key or still holds a placeholder.
QString keyFault(const QString& text) {
  const QString t = text.trimmed();
  static const QRegularExpression placeholder(R"(\{[^{}\s][^{}]*\})");
  static const QRegularExpression snake(R"(^[A-Za-z][a-z0-9]*(?:_[A-Za-z0-9]+)+$)");
  static const QRegularExpression kebab(R"(^[a-z][a-z0-9]*(?:-[a-z0-9]+){2,}$)");
  if (placeholder.match(t).hasMatch()) return "an unfilled placeholder";
  if (core::englishText(t.toStdString())) return "a raw translation key";
  if (t.contains("Kelvoran")) return "the core's internal name";
  if (snake.match(t).hasMatch() || kebab.match(t).hasMatch()) return "a raw key";
  return {};
}

// A shown text that the app asked the core to translate and that reads as
// a key, not as words (joined capitalised words, "JumpLink"), which the
// English table lacks: it shows untranslated. The keys asked are read from
// the core's journal as they come.
QString untranslatedKeyFault(const QString& text) {
  static uint64_t seen = 0;
  static QSet<QString> asked;
  auto tail = core::journalSince(seen);
  if (tail.end < seen) tail = core::journalSince(0);  // the core was reset since
  for (const auto& entry : tail.entries)
    if (entry.call == "translate" && entry.args.contains("name") && entry.args["name"].is_string())
      asked.insert(QString::fromStdString(entry.args["name"].get<std::string>()));
  seen = tail.end;
  const QString t = text.trimmed();
  static const QRegularExpression joined(R"(^[A-Z][a-z0-9]+(?:[A-Z][a-z0-9]+)+$)");
  if (!asked.contains(t) || core::englishText(t.toStdString()) || !joined.match(t).hasMatch()) return {};
  return "a translation key the English table lacks";
}

// The dominant colour of an image area and the colour that stands out most from it.
struct Colours {
  QColor back, fore;
  double ratio = 1;
  bool plain = false;  // one colour holds most of the ring (not a picture or gradient)
};
// The background is the commonest colour of the area's outer ring (text
// seldom touches its box's edge, and a bold or large text can outnumber
// the background inside).
Colours coloursIn(const QImage& image, QRect r) {
  r &= image.rect();
  Colours out;
  if (r.isEmpty()) return out;
  std::map<QRgb, int> counts, ring;
  // The ring lies a little inside a large area, clear of a frame's border.
  const int in = r.width() > 20 && r.height() > 20 ? 3 : 0;
  const QRect inner = r.adjusted(in, in, -in, -in);
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb c = image.pixel(x, y) | 0xFF000000u;
      ++counts[c];
      if (!inner.contains(x, y)) continue;
      if (y - inner.top() < 2 || inner.bottom() - y < 2 || x - inner.left() < 2 || inner.right() - x < 2) ++ring[c];
    }
  QRgb best = 0;
  int n = -1, total = 0;
  for (const auto& [c, k] : ring) {
    total += k;
    if (k > n) best = c, n = k;
  }
  out.back = QColor(best);
  out.plain = total > 0 && n * 2 >= total;
  out.fore = out.back;
  for (const auto& [c, k] : counts) {
    const double ratio = contrastRatio(QColor(c), out.back);
    if (ratio > out.ratio) out.ratio = ratio, out.fore = QColor(c);
  }
  return out;
}

// The inks of an area apart from its background: the pixels that differ
// from the background, grouped by the direction in which they differ (the
// soft edge of a glyph lies between its ink and the background), each
// group's ink its pixel farthest from the background. Groups of a few
// pixels (noise, a stray edge) are left out.
struct Ink {
  QColor colour;
  int pixels = 0;
};
std::vector<Ink> inksIn(const QImage& image, QRect r, QColor back) {
  r &= image.rect();
  struct Px {
    double d, x, y, z;
    QRgb c;
  };
  std::vector<Px> px;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb c = image.pixel(x, y);
      const double dx = qRed(c) - back.red(), dy = qGreen(c) - back.green(), dz = qBlue(c) - back.blue();
      const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (d < 40) continue;
      px.push_back({d, dx / d, dy / d, dz / d, c});
    }
  std::sort(px.begin(), px.end(), [](const Px& a, const Px& b) { return a.d > b.d; });
  struct Group {
    Px seed;
    int n = 0;
  };
  std::vector<Group> groups;
  for (const Px& p : px) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      return g.seed.x * p.x + g.seed.y * p.y + g.seed.z * p.z > 0.97;
    });
    if (it == groups.end()) groups.push_back({p, 1});
    else ++it->n;
  }
  std::vector<Ink> out;
  for (const auto& g : groups)
    if (g.n >= 12) out.push_back({QColor(g.seed.c), g.n});
  return out;
}

// A glyph's inner strokes: the pixels its fill (its commonest ink) encloses
// that are not of the fill's colour, such as a clock's hands on its disc
// or the inside of a ring. None for a plain blot of one colour.
int innerStrokes(const QImage& image, QRect r, QColor back) {
  r &= image.rect();
  if (r.isEmpty()) return 0;
  std::map<QRgb, int> inks;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (const QRgb c = image.pixel(x, y) | 0xFF000000u; contrastRatio(QColor(c), back) >= 2) ++inks[c];
  if (inks.empty()) return 0;
  const QColor fill(std::max_element(inks.begin(), inks.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
  const auto ofFill = [&](int x, int y) { return contrastRatio(QColor(image.pixel(x, y)), fill) < 1.25; };
  // What is reached from the edge of the area without crossing the fill is outside the glyph.
  std::vector<char> reached(static_cast<size_t>(r.width() * r.height()), 0);
  std::vector<QPoint> todo;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if ((x == r.left() || x == r.right() || y == r.top() || y == r.bottom()) && !ofFill(x, y)) todo.push_back({x, y});
  while (!todo.empty()) {
    const QPoint p = todo.back();
    todo.pop_back();
    auto& seen = reached[static_cast<size_t>((p.y() - r.top()) * r.width() + (p.x() - r.left()))];
    if (seen) continue;
    seen = 1;
    for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
      const QPoint n = p + d;
      if (r.contains(n) && !ofFill(n.x(), n.y()) && !reached[static_cast<size_t>((n.y() - r.top()) * r.width() + (n.x() - r.left()))])
        todo.push_back(n);
    }
  }
  int enclosed = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (!ofFill(x, y) && !reached[static_cast<size_t>((y - r.top()) * r.width() + (x - r.left()))]) ++enclosed;
  return enclosed;
}

// Whether a scroll area between w and top can scroll the part of w its
// viewport hides into view (full in top's coordinates); a part no
// scrolling reaches is cut.
bool scrollsIntoView(QWidget* w, QWidget* top, QRect full) {
  for (QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget()) {
    auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget());
    if (!area || area->viewport() != p) continue;
    const QRect port(p->mapTo(top, QPoint(0, 0)), p->size());
    const bool cutAcross = full.top() < port.top() || full.bottom() > port.bottom();
    const bool cutAlong = full.left() < port.left() || full.right() > port.right();
    if (!cutAcross && !cutAlong) continue;
    // A wheel scrolls up and down, also without a bar; sideways only a bar does.
    if ((!cutAcross || area->verticalScrollBar()->maximum() > 0) &&
        (!cutAlong ||
         (area->horizontalScrollBar()->maximum() > 0 && area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)))
      return true;
  }
  return false;
}

// The part of w its ancestors leave visible, in window coordinates.
QRect shownRect(QWidget* w, QWidget* window) {
  QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
  if (w == window) return r;
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
    r &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
    if (p == window) break;
  }
  return r;
}

// Judges one rendered state of a window; faults are collected by text.
class Judge {
 public:
  Judge(QWidget* window, bool dark) : _window(window), _dark(dark) {}

  // Renders the window and judges every visible widget under root.
  void judge(QWidget* root, const QString& scene) {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    judgeNow(root, scene);
  }
  // The same, as things stand at this turn of the event loop.
  void judgeNow(QWidget* root, const QString& scene) {
    _image = _window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    save(scene);
    _scene = scene;
    if (root != _window) {
      const QRect r(root->mapTo(_window, QPoint(0, 0)), root->size());
      if (!_window->rect().contains(r)) fault(root, "drawn outside its window");
    }
    judgeOne(root);
    for (QWidget* w : root->findChildren<QWidget*>()) judgeOne(w);
    if (auto* menu = qobject_cast<QMenu*>(root)) judgeActions(menu);
  }

  // Judges root at every scroll position of the scroll areas under it.
  // The event loop turns between the steps, and a part of the window the
  // core's answers build anew (a card, a list) takes its scroll areas with
  // it: each is held weakly and left once gone.
  void judgeScrolled(QWidget* root, const QString& scene) {
    judge(root, scene);
    QList<QPointer<QAbstractScrollArea>> areas;
    for (auto* area : root->findChildren<QAbstractScrollArea*>()) areas << area;
    for (const QPointer<QAbstractScrollArea>& area : areas) {
      if (!area || !area->isVisible() || qobject_cast<QAbstractItemView*>(area)) continue;
      QScrollBar* bar = area->verticalScrollBar();
      if (bar->maximum() <= 0) continue;
      const int start = bar->value();
      const QString name = area->objectName().isEmpty() ? "scroll" : area->objectName();
      int step = 0;
      for (int v = bar->minimum() + bar->pageStep(); ; v += bar->pageStep()) {
        bar->setValue(std::min(v, bar->maximum()));
        judge(root, QString("%1-%2-%3").arg(scene, name).arg(++step));
        if (!area || v >= bar->maximum()) break;
      }
      if (area) bar->setValue(start);
    }
  }

  const std::set<QString>& faults() const { return _faults; }
  QString report() const {
    QStringList lines;
    for (const auto& f : _faults) lines << f;
    return lines.join("\n");
  }

 private:
  void save(const QString& scene) const {
    const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    _image.save(QDir(QString::fromLocal8Bit(dir)).filePath(QString("look-%1-%2.png").arg(scene, _dark ? "dark" : "light")),
                "PNG");
  }

  QString describe(QWidget* w, const QString& text) const {
    QString name = w->objectName();
    if (name.isEmpty())
      for (QWidget* p = w->parentWidget(); p && name.isEmpty(); p = p->parentWidget()) name = p->objectName() + "/";
    return QString("%1 %2 \"%3\"").arg(w->metaObject()->className(), name, text.left(60));
  }
  void fault(QWidget* w, const QString& what, const QString& text = {}) {
    _faults.insert(QString("[%1 %2] %3: %4").arg(_scene, _dark ? "dark" : "light", describe(w, text), what));
  }

  QRect inWindow(QWidget* w, QRect r) const { return QRect(w->mapTo(_window, r.topLeft()), r.size()); }

  void judgeOne(QWidget* w) {
    if (!w->isVisibleTo(_window) || w->width() <= 0 || w->height() <= 0) return;
    const QRect full(w->mapTo(_window, QPoint(0, 0)), w->size());
    const QRect shown = shownRect(w, _window);
    if (shown.isEmpty()) return;
    // A widget partly scrolled out of view is judged where it is shown whole.
    if (shown != full && scrollsIntoView(w, _window, full)) return;

    if (auto* view = qobject_cast<QAbstractItemView*>(w); view && _dark) {
      const Colours c = coloursIn(_image, inWindow(view->viewport(), view->viewport()->rect()));
      if (luminance(c.back) > 0.4) fault(w, "a light list in the dark theme");
    }

    if (auto* tabs = qobject_cast<QTabBar*>(w)) judgeTabIcons(tabs);

    const QString text = shownText(w);
    auto* box = qobject_cast<QAbstractButton*>(w);
    const bool indicator = qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
    if (text.trimmed().isEmpty() && !indicator) {
      // A glyph or icon control (a tooltip names it, or it shows an icon
      // only), or a label showing a glyph tinted to the theme (a tab's
      // icon): its ink must show.
      auto* label = qobject_cast<QLabel*>(w);
      const bool glyph = label && oneInk(label->pixmap());
      const bool iconOnly = box && !box->icon().isNull();
      if (iconOnly && !w->isEnabled() && shown == full) judgeDisabledIcon(box);
      if ((glyph || iconOnly || !w->toolTip().isEmpty()) && w->isEnabled() && w->width() <= 64 && w->height() <= 64 &&
          w->findChildren<QWidget*>().isEmpty() && shown == full) {
        const Colours c = coloursIn(_image, full);
        QString name = w->toolTip();
        if (name.isEmpty() && w->parentWidget())  // a tab's icon: named by its tab's label
          for (QWidget* sibling : w->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (name.isEmpty()) name = shownText(sibling);
        if (c.ratio < kMinContrast)
          fault(w, QString("its glyph hardly shows (%1:1, %2 on %3)").arg(c.ratio, 0, 'f', 2).arg(c.fore.name(), c.back.name()),
                name);
      }
      return;
    }

    if (shown != full) {
      QString by;
      for (QWidget* p = w->parentWidget(); p && by.isEmpty(); p = p->parentWidget())
        if (!QRect(p->mapTo(_window, QPoint(0, 0)), p->size()).contains(full))
          by = QString("%1 %2").arg(p->metaObject()->className(), p->objectName());
      fault(w, QString("cut by an edge of its panel (%1)").arg(by), text);
    }
    if (!text.trimmed().isEmpty()) {
      if (const QString k = keyFault(text); !k.isEmpty()) fault(w, "shows " + k, text);
      if (const QString k = untranslatedKeyFault(text); !k.isEmpty()) fault(w, "shows " + k, text);
      if (const char32_t c = missingGlyph(text, w->font()))
        fault(w, QString("no glyph for U+%1").arg(uint(c), 4, 16, QChar('0')).toUpper(), text);
      judgeFit(w, text);
      judgeContrast(w, text);
      if (auto* l = qobject_cast<QLabel*>(w); l && isRich(l)) judgeRuns(l, text);
      if (auto* l = qobject_cast<QLabel*>(w)) judgeErrorColour(l, text);
      judgeDisabledText(w, text);
    }
    if (indicator && box->isEnabled()) judgeIndicator(box);
  }

  static bool isRich(QLabel* l) {
    return l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
  }

  // Every colour run of a rich-text label (a link, a coloured part) reads
  // on its own against the label's background.
  void judgeRuns(QLabel* l, const QString& text) {
    if (!l->isEnabled()) return;
    const QRect r = inWindow(l, l->contentsRect()) & shownRect(l, _window);
    const Colours c = coloursIn(_image, r);
    for (const Ink& ink : inksIn(_image, r, c.back)) {
      const double ratio = contrastRatio(ink.colour, c.back);
      if (ratio < kMinContrast)
        fault(l, QString("a run of its text hardly shows (%1:1, %2 on %3)").arg(ratio, 0, 'f', 2).arg(ink.colour.name(),
                                                                                                       c.back.name()),
              text);
    }
  }

  // A disabled label, check box or radio button reads quieter than the
  // theme's text does on the same background (a locked row shows that it
  // takes no input).
  void judgeDisabledText(QWidget* w, const QString& text) {
    if (w->isEnabled() || !(qobject_cast<QLabel*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)))
      return;
    const QRect area = indicatorTextRect(w).value_or(w->contentsRect());
    const Colours c = coloursIn(_image, inWindow(w, area) & shownRect(w, _window));
    const double full = contrastRatio(ui::themePalette(_dark).color(QPalette::Active, QPalette::WindowText), c.back);
    if (c.ratio > full * 0.75)
      fault(w, QString("drawn as enabled while disabled (%1:1, the text's own %2:1)").arg(c.ratio, 0, 'f', 2).arg(full, 0, 'f', 2),
            text);
  }

  // An error text (a label named for an error or a failure) shows in the
  // theme's error colour, whichever dialog or page it is in (a banner's
  // text reads on the banner's own ground instead).
  void judgeErrorColour(QLabel* l, const QString& text) {
    static const QRegularExpression named("error|failed", QRegularExpression::CaseInsensitiveOption);
    if (!l->isEnabled() || !named.match(l->objectName()).hasMatch() || l->objectName().contains("Banner")) return;
    const QRect r = inWindow(l, l->contentsRect()) & shownRect(l, _window);
    const QColor ink = coloursIn(_image, r).fore, want = ui::errorColor(_dark);
    const int off = std::max({std::abs(ink.red() - want.red()), std::abs(ink.green() - want.green()),
                              std::abs(ink.blue() - want.blue())});
    if (off > 40) fault(l, QString("an error text in %1, not the theme's error colour %2").arg(ink.name(), want.name()), text);
  }

  // A tab bar's icons (tabs without text): each reads against its tab, and
  // its inner strokes stand out from its fill as they did in the other
  // states it was drawn in (selected or not, before a change of theme).
  void judgeTabIcons(QTabBar* tabs) {
    if (!tabs->isEnabled()) return;
    for (int i = 0; i < tabs->count(); ++i) {
      if (tabs->tabIcon(i).isNull() || !tabs->tabText(i).isEmpty() || !tabs->isTabVisible(i)) continue;
      const QRect r = inWindow(tabs, tabs->tabRect(i)) & shownRect(tabs, _window);
      if (r.isEmpty()) continue;
      const Colours c = coloursIn(_image, r);
      const QString what = QString("[%1 %2] tab bar %3 tab %4 \"%5\"")
                               .arg(_scene, _dark ? "dark" : "light", tabs->objectName())
                               .arg(i)
                               .arg(tabs->tabToolTip(i));
      if (c.ratio < kMinContrast)
        _faults.insert(QString("%1: its icon hardly shows (%2:1, %3 on %4)")
                           .arg(what)
                           .arg(c.ratio, 0, 'f', 2)
                           .arg(c.fore.name(), c.back.name()));
      QRect icon(QPoint(0, 0), tabs->iconSize() + QSize(4, 4));
      icon.moveCenter(r.center());
      const int strokes = innerStrokes(_image, icon & r, c.back);
      int& most = _innerStrokes[tabs->objectName() + "/" + tabs->tabToolTip(i)];
      if (most >= 6 && strokes * 4 < most)
        _faults.insert(QString("%1: its inner strokes do not stand out from its fill (%2 px of them, %3 elsewhere)")
                           .arg(what)
                           .arg(strokes)
                           .arg(most));
      most = std::max(most, strokes);
    }
  }

  // A disabled icon stands out less than the same icon enabled would on
  // the same background.
  void judgeDisabledIcon(QAbstractButton* b) {
    const QRect full(b->mapTo(_window, QPoint(0, 0)), b->size());
    const Colours drawn = coloursIn(_image, full);
    QImage enabled(b->iconSize(), QImage::Format_RGB32);
    enabled.fill(drawn.back);
    {
      QPainter p(&enabled);
      b->icon().paint(&p, enabled.rect(), Qt::AlignCenter, QIcon::Normal);
    }
    const Colours on = coloursIn(enabled, enabled.rect());
    if (drawn.ratio > on.ratio + 0.25)
      fault(b, QString("drawn brighter disabled (%1:1) than enabled (%2:1)").arg(drawn.ratio, 0, 'f', 2).arg(on.ratio, 0, 'f', 2),
            b->toolTip());
  }

  // A platform menu's entries are actions, not widgets: each is judged in
  // the row the menu draws it in.
  void judgeActions(QMenu* menu) {
    const QRect body(menu->mapTo(_window, QPoint(0, 0)), menu->size());
    for (QAction* a : menu->actions()) {
      if (!a->isVisible() || a->isSeparator()) continue;
      const QRect row = inWindow(menu, menu->actionGeometry(a));
      const QString text = a->text().section('\t', 0, 0).remove('&');
      auto actionFault = [&](const QString& what) {
        _faults.insert(QString("[%1 %2] menu %3 entry \"%4\": %5")
                           .arg(_scene, _dark ? "dark" : "light", menu->objectName(), text.left(60), what));
      };
      if (!body.contains(row)) actionFault("cut by the menu's edge");
      if (text.trimmed().isEmpty()) continue;
      if (const QString k = keyFault(text); !k.isEmpty()) actionFault("shows " + k);
      if (const QString k = untranslatedKeyFault(text); !k.isEmpty()) actionFault("shows " + k);
      if (const char32_t c = missingGlyph(text, a->font()))
        actionFault(QString("no glyph for U+%1").arg(uint(c), 4, 16, QChar('0')).toUpper());
      if (text.contains(QChar(0x2026)) && (!menu->toolTipsVisible() || a->toolTip().contains(QChar(0x2026))))
        actionFault("elided without its whole text in a tooltip");
      if (!a->isEnabled()) continue;
      const Colours c = coloursIn(_image, row);
      if (c.ratio < kMinContrast)
        actionFault(QString("text contrast %1:1 (%2 on %3)").arg(c.ratio, 0, 'f', 2).arg(c.fore.name(), c.back.name()));
      if (_dark && c.plain && luminance(c.back) > 0.4 && c.back.hslSaturation() < 60)
        actionFault(QString("a light patch (%1) in the dark theme").arg(c.back.name()));
      if (a->isCheckable() && a->isChecked()) {
        // The tick or dot sits in the row's leading square.
        const Colours mark = coloursIn(_image, QRect(row.topLeft(), QSize(row.height(), row.height())));
        if (mark.ratio < kMinContrast)
          actionFault(QString("its tick hardly shows (%1:1, %2 on %3)").arg(mark.ratio, 0, 'f', 2).arg(mark.fore.name(), mark.back.name()));
      }
    }
  }

  // Where a check box or radio button draws its text; nothing for others.
  static std::optional<QRect> indicatorTextRect(QWidget* w) {
    auto* b = qobject_cast<QAbstractButton*>(w);
    const bool check = qobject_cast<QCheckBox*>(w) != nullptr;
    if (!b || (!check && !qobject_cast<QRadioButton*>(w))) return std::nullopt;
    QStyleOptionButton o;
    o.initFrom(b);
    o.text = b->text();
    return w->style()->subElementRect(check ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &o, w);
  }

  void judgeContrast(QWidget* w, const QString& text) {
    if (!w->isEnabled()) return;  // disabled controls are exempt
    const QRect area = indicatorTextRect(w).value_or(w->contentsRect());
    const QRect r = inWindow(w, area) & shownRect(w, _window);
    const Colours c = coloursIn(_image, r);
    if (c.ratio < kMinContrast)
      fault(w, QString("text contrast %1:1 (%2 on %3)").arg(c.ratio, 0, 'f', 2).arg(c.fore.name(), c.back.name()), text);
    if (_dark && c.plain && luminance(c.back) > 0.4 && c.back.hslSaturation() < 60)
      fault(w, QString("a light patch (%1) in the dark theme").arg(c.back.name()), text);
  }

  void judgeIndicator(QAbstractButton* b) {
    QStyleOptionButton o;
    o.initFrom(b);
    o.state |= b->isChecked() ? QStyle::State_On : QStyle::State_Off;
    const bool radio = qobject_cast<QRadioButton*>(b) != nullptr;
    const QRect ind = b->style()->subElementRect(radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &o, b);
    if (ind.isEmpty()) return;
    // The indicator's outline or fill against what is around it.
    const QRect around = inWindow(b, ind.adjusted(-3, -3, 3, 3)) & shownRect(b, _window);
    const Colours outer = coloursIn(_image, around);
    if (outer.ratio < kMinContrast)
      fault(b, QString("its %1 hardly shows (%2:1)").arg(radio ? "radio button" : "check box").arg(outer.ratio, 0, 'f', 2),
            b->text());
    if (!b->isChecked()) return;
    const QRect inner = inWindow(b, ind.adjusted(3, 3, -3, -3));
    const Colours in = coloursIn(_image, inner);
    if (in.ratio < kMinContrast)
      fault(b, QString("its %1 hardly shows (%2:1, %3 on %4)")
                   .arg(radio ? "dot" : "tick")
                   .arg(in.ratio, 0, 'f', 2)
                   .arg(in.fore.name(), in.back.name()),
            b->text());
  }

  void judgeFit(QWidget* w, const QString& text) {
    const QFontMetrics fm(w->font());
    int longest = 0;
    for (const QString& line : text.split('\n')) longest = std::max(longest, fm.horizontalAdvance(line));
    const int lines = int(text.count('\n')) + 1;
    if (auto* l = qobject_cast<QLabel*>(w)) {
      if (!l->toolTip().isEmpty() && text.contains(QChar(0x2026))) return;  // elided on purpose
      if (l->wordWrap()) {
        const int need = l->heightForWidth(l->width());
        if (l->height() < need) fault(w, QString("wrapped text needs %1 px of height, gets %2").arg(need).arg(l->height()), text);
        // A word longer than the label's width is cut at its edge.
        if (!isRich(l)) {
          const int room = l->contentsRect().width() - 2 * l->margin() - (l->indent() > 0 ? l->indent() : 0);
          QTextLayout layout(l->text(), l->font());
          QTextOption wrap;
          wrap.setWrapMode(QTextOption::WordWrap);
          layout.setTextOption(wrap);
          layout.beginLayout();
          qreal widest = 0;
          for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(room);
            widest = std::max(widest, line.naturalTextWidth());
          }
          layout.endLayout();
          if (widest > room + 1)
            fault(w, QString("a word needs %1 px of width, its line has %2").arg(int(std::ceil(widest))).arg(room), text);
        }
        return;
      }
      const QSize need = l->minimumSizeHint();
      if (l->width() < need.width() || l->height() < std::min(need.height(), fm.height() * lines))
        fault(w, QString("needs %1x%2, gets %3x%4").arg(need.width()).arg(need.height()).arg(l->width()).arg(l->height()),
              text);
      return;
    }
    QRect avail = w->rect();
    int need = longest;
    if (auto* p = qobject_cast<QPushButton*>(w)) {
      QStyleOptionButton o;
      o.initFrom(p);
      o.text = p->text();
      o.icon = p->icon();
      o.iconSize = p->iconSize();
      avail = p->style()->subElementRect(QStyle::SE_PushButtonContents, &o, p);
      if (!p->icon().isNull()) need += p->iconSize().width() + 4;
    } else if (auto text = indicatorTextRect(w)) {
      avail = *text;
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      QStyleOptionFrame o;
      o.initFrom(e);
      o.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &o, e) : 0;
      avail = e->style()->subElementRect(QStyle::SE_LineEditContents, &o, e).marginsRemoved(e->textMargins());
      avail.adjust(2, 0, -2, 0);
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      QStyleOptionComboBox o;
      o.initFrom(c);
      o.editable = c->isEditable();
      avail = c->style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, c);
    } else if (auto* t = qobject_cast<QToolButton*>(w)) {
      if (t->toolButtonStyle() == Qt::ToolButtonIconOnly && !t->icon().isNull()) return;
      if (!t->icon().isNull() && t->toolButtonStyle() != Qt::ToolButtonTextOnly) need += t->iconSize().width();
    }
    if (avail.width() < need || avail.height() < std::min(fm.height() * lines, w->height()) ||
        w->height() < fm.ascent())
      fault(w, QString("text needs %1 px of width, gets %2").arg(need).arg(avail.width()), text);
  }

  QWidget* _window;
  bool _dark;
  QImage _image;
  QString _scene;
  std::set<QString> _faults;
  std::map<QString, int> _innerStrokes;  // the most each tab icon showed, by bar and tab
};

ordered_json peers(const std::string& prefix) {
  return ordered_json::array({{{"id", prefix + "111222"}, {"alias", "Office desk"}, {"platform", "Windows"},
                               {"username", "anna"}, {"hostname", "office-pc"}},
                              {{"id", prefix + "333444"}, {"platform", "Mac OS"}, {"hostname", "studio"}},
                              {{"id", prefix + "555666"}, {"platform", "Linux"}, {"username", "root"}}});
}

json clientJson(int id, const std::string& peer, bool authorized, const std::string& name) {
  return json{{"id", id},           {"authorized", authorized}, {"is_file_transfer", false}, {"is_view_camera", false},
              {"is_terminal", false}, {"port_forward", ""},      {"name", name},              {"avatar", ""},
              {"peer_id", peer},      {"keyboard", true},         {"clipboard", true},         {"audio", false},
              {"file", true},         {"restart", false},         {"recording", false},        {"block_input", false},
              {"privacy_mode", false}, {"disconnected", false},   {"from_switch", false},      {"in_voice_call", false},
              {"incoming_voice_call", false}};
}

struct ThemeCase {
  const char* option;
  bool dark;
};
constexpr ThemeCase kThemes[] = {{"light", false}, {"dark", true}};

class LookCheck : public ::testing::TestWithParam<ThemeCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kEnglish);
    core::reset();
    core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
    core::setStoredOption(core::Store::Local, "theme", GetParam().option);
  }
  void TearDown() override {
    if (host) {
      if (auto* f = ffi().get()) {
        f->serverModel->stopPoll();
        f->dialogManager().dismissAll();
      }
      core::flush();
      QTest::qWait(20);
    }
    host.reset();
    core::reset();
  }
  void start(QStringList args) {
    host = std::make_unique<stand_in::Host>(stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine});
    host->createMain(args);
    ASSERT_TRUE(bridge_test::run(host->start(0)));
    settle();
  }
  ui::AppEngine& engine() { return *dynamic_cast<ui::AppEngine*>(host->engine(0)); }
  std::shared_ptr<ui::FFI> ffi() { return ui::FFI::global(engine()); }
  QWidget* window() { return engine().shell().window(); }
  void settle() {
    core::flush();
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
      QTest::qWait(2);
    }
  }
  // The judge of one window (the main window by default).
  Judge& judge(QWidget* of = nullptr) {
    if (!of) of = window();
    auto& j = _judges[of];
    if (!j) j = std::make_unique<Judge>(of, GetParam().dark);
    return *j;
  }
  void expectNoFaults() {
    ASSERT_FALSE(_judges.empty());
    for (const auto& [w, j] : _judges)
      EXPECT_TRUE(j->faults().empty()) << j->faults().size() << " faults:\n" << j->report().toStdString();
  }
  ui::Engine* engineOf(int64_t id) { return host ? dynamic_cast<ui::AppEngine*>(host->engine(id)) : nullptr; }
  template <class T>
  bool finish(QCoro::Task<T>& task) {
    return waitUntil([&] { return task.isReady(); });
  }
  // Runs the event loop one turn at a time until done holds, judging the
  // dialog after every turn in which one of its widgets was shown, hidden,
  // moved or resized: the window may paint at any of those turns, so none
  // may show it half laid out.
  bool judgeEveryTurn(QWidget* over, QWidget* dialog, const QString& scene, const std::function<bool()>& done) {
    struct Changes : QObject {
      QPointer<QWidget> dialog;
      bool changed = true;
      bool eventFilter(QObject* o, QEvent* e) override {
        const auto t = e->type();
        if (t == QEvent::Show || t == QEvent::Hide || t == QEvent::Move || t == QEvent::Resize)
          if (auto* w = qobject_cast<QWidget*>(o); w && dialog && (w == dialog || dialog->isAncestorOf(w))) changed = true;
        return false;
      }
    } changes;
    changes.dialog = dialog;
    qApp->installEventFilter(&changes);
    // Wakes the loop now and then, so that the deadline is seen.
    QTimer wake;
    wake.start(20);
    const QDeadlineTimer deadline(bridge_test::kEventWaitMs);
    int turn = 0;
    while (!done() && !deadline.hasExpired() && changes.dialog) {
      if (changes.changed && dialog->isVisible()) judge(over).judgeNow(dialog, QString("%1-turn%2").arg(scene).arg(++turn));
      changes.changed = false;
      QAbstractEventDispatcher::instance()->processEvents(QEventLoop::WaitForMoreEvents);
    }
    qApp->removeEventFilter(&changes);
    return done();
  }
  // Waits for the dialog manager's newest dialog, judges it over its window
  // (again after then, when given, has acted on it) and closes every dialog.
  // With ready, the dialog is judged at every turn that changes it until
  // ready holds, and then as it stands.
  void judgeDialog(ui::common::OverlayDialogManager& dialogs, QWidget* over, const QString& scene,
                   const std::function<void(QWidget*)>& then = {}, const std::function<bool(QWidget*)>& ready = {}) {
    SCOPED_TRACE(scene.toStdString());
    ASSERT_TRUE(waitUntil([&] { return !dialogs.tags().empty(); }));
    QWidget* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = dialogs.dialogWidget(dialogs.tags().back())) && dialog->isVisible(); }));
    if (ready) {
      ASSERT_TRUE(judgeEveryTurn(over, dialog, scene, [&] { return ready(dialog); }));
    }
    settle();
    judge(over).judge(dialog, scene);
    if (then) {
      then(dialog);
      settle();
      judge(over).judge(dialog, scene + "-then");
    }
    dialogs.dismissAll();
    settle();
  }
  static QPushButton* roleButton(QWidget* dialog, const char* role) {
    for (auto* b : dialog->findChildren<QPushButton*>())
      if (b->property("role").toString() == role) return b;
    return nullptr;
  }

  std::unique_ptr<stand_in::Host> host;
  std::map<QWidget*, std::unique_ptr<Judge>> _judges;
};

// ---- the main window: home with peers in every tab and card layout, its menus ----

class HomeLook : public LookCheck {
 protected:
  void startHome() {
    core::setPeerList(core::PeerList::recent, peers("1"));
    core::setPeerList(core::PeerList::fav, peers("2"));
    core::setPeerList(core::PeerList::lan, peers("3"));
    start({});
    ASSERT_TRUE(waitUntil([&] { return page() != nullptr; }));
    window()->resize(960, 640);
    ASSERT_TRUE(waitUntil([&] { return page()->peerTabPage()->viewOf(0) && !page()->peerTabPage()->viewOf(0)->shown().empty(); }));
    settle();
  }
  // The home page with an update being downloaded, the core answering every
  // poll of the download with `data`.
  void startUpdateDownloading(const char* data) {
    core::scriptDownloadData(std::vector<std::string>(100, data));
    ASSERT_NO_FATAL_FAILURE(startHome());
    ui::update_progress::handleUpdate(engine(), "https://127.0.0.1:9/release.dmg");
  }
  ui::ConnectionPage* page() { return window()->findChild<ui::ConnectionPage*>("connection-page"); }
  ui::PopupMenu* openMenu() {
    ui::PopupMenu* found = nullptr;
    waitUntil([&] {
      for (auto* f : window()->findChildren<QFrame*>())
        if (auto* m = dynamic_cast<ui::PopupMenu*>(f); m && m->isVisible() && m->openSubMenu() == nullptr) found = m;
      return found != nullptr;
    });
    return found;
  }
  void judgeMenu(const QString& scene) {
    ui::PopupMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr) << scene.toStdString();
    settle();
    judge().judge(menu, scene);
    // Its first sub-menu too.
    for (size_t i = 0; i < menu->entries().size(); ++i) {
      if (menu->entries()[i].kind != ui::MenuEntry::Kind::subMenu) continue;
      menu->rowClicked(static_cast<int>(i));
      ASSERT_TRUE(waitUntil([&] { return menu->openSubMenu() != nullptr; }));
      settle();
      judge().judge(menu->openSubMenu(), scene + "-sub");
      break;
    }
    menu->dismissAll();
    settle();
  }
};

TEST_P(HomeLook, EveryTabAndCardLayout) {
  startHome();
  auto* tabs = page()->peerTabPage();
  const char* layouts[] = {"big", "small", "list"};
  // The header's buttons keep their places from tab to tab (the sort
  // button shows on some tabs only).
  auto* viewButton = tabs->findChild<QWidget*>("peer-view-type");
  ASSERT_NE(viewButton, nullptr);
  std::set<int> viewButtonX;
  for (int layout = 0; layout < 3; ++layout) {
    ui::peerViewSettings(engine()).peerCardUiType.set(static_cast<ui::PeerUiType>(layout));
    for (int tab = 0; tab < 3; ++tab) {
      tabs->handleTabSelection(tab);
      ASSERT_TRUE(waitUntil([&] { return tabs->viewOf(tab) && !tabs->viewOf(tab)->shown().empty(); }));
      settle();
      judge().judge(window(), QString("home-tab%1-%2").arg(tab).arg(layouts[layout]));
      viewButtonX.insert(viewButton->mapTo(window(), QPoint(0, 0)).x());
    }
  }
  EXPECT_EQ(viewButtonX.size(), 1u);
  expectNoFaults();
}

// The update's download dialog, its progress running.
TEST_P(HomeLook, TheDownloadDialog) {
  ASSERT_NO_FATAL_FAILURE(
      startUpdateDownloading(R"({"total_size":1048576,"downloaded_size":262144,"finished":false,"error":null})"));
  ASSERT_TRUE(waitUntil([&] {
    auto* view = window()->findChild<ui::UpdateProgress*>();
    return view && view->isVisible() && view->totalSize();
  }));
  judgeDialog(ffi()->dialogManager(), window(), "dialog-download");
  expectNoFaults();
}

// The box that counts down to the update once the download finished.
TEST_P(HomeLook, TheUpdateCountDownBox) {
  ASSERT_NO_FATAL_FAILURE(
      startUpdateDownloading(R"({"total_size":1048576,"downloaded_size":1048576,"finished":true,"error":null})"));
  ASSERT_TRUE(waitUntil([&] {
    auto* title = window()->findChild<QLabel*>("msgboxTitle");
    return title && title->isVisible();
  }));
  judgeDialog(ffi()->dialogManager(), window(), "dialog-update-count-down");
  expectNoFaults();
}

// The error box of an update whose release address the core refuses (not
// HTTPS): its link's button reads as words too.
TEST_P(HomeLook, TheUpdateErrorBox) {
  ASSERT_NO_FATAL_FAILURE(startHome());
  ui::update_progress::handleUpdate(engine(), "http://127.0.0.1:9/release.dmg");
  ASSERT_TRUE(waitUntil([&] {
    auto* title = window()->findChild<QLabel*>("msgboxTitle");
    return title && title->isVisible() && title->text() == "Error";
  }));
  judgeDialog(ffi()->dialogManager(), window(), "dialog-update-error");
  expectNoFaults();
}

// The update card of an installed build, in words (its text is built from
// the application's name, so it is a key of its own).
TEST_P(HomeLook, TheUpdateCard) {
  core::scriptSync("main_uri_prefix_sync", core::str("kelvoran://"));
  core::scriptSync("main_is_installed", core::boolean(true));
  core::scriptSync("main_get_new_version", core::str("2.1.0"));
  startHome();
  engine().ui().state().updateUrl.set("https://127.0.0.1:9/release");
  ASSERT_TRUE(waitUntil([&] {
    auto* content = window()->findChild<QLabel*>("helpCardContent");
    return content && content->isVisible();
  }));
  settle();
  judge().judge(window(), "home-update-card");
  expectNoFaults();
}

// In a window lower than its menus, the kinds and card menus stay inside
// the window, as tall as it, their entries scrolling; their look holds.
TEST_P(HomeLook, MenusTallerThanTheWindowShowWhole) {
  startHome();
  window()->resize(640, 300);
  settle();
  auto judgeWhole = [&](const QString& scene) {
    ui::PopupMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr) << scene.toStdString();
    settle();
    EXPECT_FALSE(menu->isWindow()) << scene.toStdString();
    const QRect inWindow(menu->mapTo(window(), QPoint(0, 0)), menu->size());
    EXPECT_TRUE(window()->rect().contains(inWindow)) << scene.toStdString() << " is cut by the window's edge";
    judge(window()).judge(menu, scene);
    // Its first sub-menu likewise.
    for (size_t i = 0; i < menu->entries().size(); ++i) {
      if (menu->entries()[i].kind != ui::MenuEntry::Kind::subMenu) continue;
      menu->rowClicked(static_cast<int>(i));
      ASSERT_TRUE(waitUntil([&] { return menu->openSubMenu() && menu->openSubMenu()->isVisible(); }));
      settle();
      ui::PopupMenu* sub = menu->openSubMenu();
      EXPECT_TRUE(window()->rect().contains(QRect(sub->mapTo(window(), QPoint(0, 0)), sub->size())))
          << scene.toStdString();
      judge(window()).judge(sub, scene + "-sub");
      break;
    }
    menu->dismissAll();
    settle();
  };
  page()->openKindsMenu(window()->mapToGlobal(QPoint(window()->width() - 40, 120)));
  judgeWhole("small-window-kinds-menu");
  page()->showCardMenu(page()->peerTabPage()->viewOf(0)->shown().front(), 0,
                       window()->mapToGlobal(QPoint(260, 200)));
  judgeWhole("small-window-card-menu");
  expectNoFaults();
}

TEST_P(HomeLook, ItsMenus) {
  startHome();
  const QPoint at = window()->mapToGlobal(QPoint(window()->width() - 40, 120));
  page()->openKindsMenu(at);
  judgeMenu("home-kinds-menu");
  page()->showSortMenu(at);
  judgeMenu("home-sort-menu");
  page()->showViewMenu(at);
  judgeMenu("home-view-menu");
  auto* view = page()->peerTabPage()->viewOf(0);
  page()->showCardMenu(view->shown().front(), 0, at);
  judgeMenu("home-card-menu");
  expectNoFaults();
}

// The status line reads as one sentence: "Ready, For a faster connection
// ...", the link's comma right after the status text.
TEST_P(HomeLook, TheStatusLineReadsAsOneSentence) {
  core::scriptAsync("main_get_connect_status", {core::replyOk(core::str(R"({"status_num":1})"))});
  startHome();
  auto* status = page()->onlineStatus();
  auto* text = status->findChild<QLabel*>("online-status-text");
  auto* setup = status->findChild<QLabel*>("online-status-setup");
  ASSERT_TRUE(waitUntil([&] { return text->text() == "Ready" && setup->isVisible(); }));
  settle();
  judge().judge(status, "home-status-line");
  const int textEnd = text->x() + text->contentsRect().left() + text->fontMetrics().horizontalAdvance(text->text());
  EXPECT_LE(setup->x() + setup->contentsRect().left() - textEnd, 2) << "a gap before the link's comma";
  expectNoFaults();
}

// The main window after the theme changed to this one from the other: the
// peer tabs' icons, the status line's link and every text follow.
TEST_P(HomeLook, AfterAThemeChange) {
  core::scriptAsync("main_get_connect_status", {core::replyOk(core::str(R"({"status_num":1})"))});
  core::setStoredOption(core::Store::Local, "theme", GetParam().dark ? "light" : "dark");
  startHome();
  auto* setup = page()->onlineStatus()->findChild<QLabel*>("online-status-setup");
  ASSERT_TRUE(waitUntil([&] { return setup->isVisible(); }));
  ASSERT_TRUE(bridge_test::run(engine().shell().changeDarkMode(GetParam().dark ? ui::ThemeMode::dark : ui::ThemeMode::light)));
  ASSERT_TRUE(waitUntil([&] { return ui::windowIsDark(window()) == GetParam().dark; }));
  settle();
  judge().judge(window(), "home-after-theme-change");
  expectNoFaults();
}

INSTANTIATE_TEST_SUITE_P(Themes, HomeLook, ::testing::ValuesIn(kThemes),
                         [](const auto& info) { return std::string(info.param.option); });

// ---- settings: every tab, scrolled through ----

class SettingsLook : public LookCheck {};

TEST_P(SettingsLook, EveryTabScrolledThrough) {
  start({});
  window()->resize(960, 640);
  ui::DesktopTabPage::onAddSetting(engine());
  settle();
  ui::DesktopSettingPage* settings = nullptr;
  for (auto* w : window()->findChildren<QWidget*>())
    if (auto* p = dynamic_cast<ui::DesktopSettingPage*>(w)) settings = p;
  ASSERT_NE(settings, nullptr);
  for (ui::SettingsTabKey key : ui::DesktopSettingPage::tabKeys(engine())) {
    ui::DesktopSettingPage::switch2page(engine(), key);
    ASSERT_TRUE(waitUntil([&] { return settings->selectedTab() == key && settings->page(key) && settings->page(key)->isVisible(); }));
    settle();
    judge().judgeScrolled(window(), "settings-" + ui::settingsTabKeyText(key).section('.', 1));
  }
  expectNoFaults();
}

// An installed app's Security and Network tabs, locked: their rows show
// disabled under the banner that unlocks them.
TEST_P(SettingsLook, TheLockedTabsOfAnInstalledApp) {
  core::scriptSync("main_is_installed", core::boolean(true));
  start({});
  window()->resize(960, 640);
  ui::DesktopTabPage::onAddSetting(engine());
  settle();
  ui::DesktopSettingPage* settings = nullptr;
  for (auto* w : window()->findChildren<QWidget*>())
    if (auto* p = dynamic_cast<ui::DesktopSettingPage*>(w)) settings = p;
  ASSERT_NE(settings, nullptr);
  for (ui::SettingsTabKey key : {ui::SettingsTabKey::safety, ui::SettingsTabKey::network}) {
    ui::DesktopSettingPage::switch2page(engine(), key);
    ASSERT_TRUE(waitUntil([&] { return settings->selectedTab() == key && settings->page(key) && settings->page(key)->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return settings->page(key)->findChild<QWidget*>("lock-banner") != nullptr; }));
    settle();
    judge().judgeScrolled(window(), "settings-locked-" + ui::settingsTabKeyText(key).section('.', 1));
  }
  expectNoFaults();
}

// The Security tab's chooser, check box and radio button, each focused
// from the keyboard: a ring shows that stands out from the card (3:1
// between the two pictures somewhere), and goes with the focus.
TEST_P(SettingsLook, FocusedControlsShowTheirRing) {
  start({});
  window()->resize(960, 640);
  ui::DesktopTabPage::onAddSetting(engine());
  settle();
  ui::DesktopSettingPage* settings = nullptr;
  for (auto* w : window()->findChildren<QWidget*>())
    if (auto* p = dynamic_cast<ui::DesktopSettingPage*>(w)) settings = p;
  ASSERT_NE(settings, nullptr);
  ui::DesktopSettingPage::switch2page(engine(), ui::SettingsTabKey::safety);
  QWidget* page = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    page = settings->page(ui::SettingsTabKey::safety);
    return page && page->isVisible() && page->findChild<QComboBox*>();
  }));
  settle();
  auto firstShown = [&](const char* className) -> QWidget* {
    for (auto* w : page->findChildren<QWidget*>())
      if (w->inherits(className) && w->isVisible() && w->isEnabled()) return w;
    return nullptr;
  };
  // Found anew for each, and judged again when the tab built its content
  // anew meanwhile (it does as the core answers).
  for (const char* className : {"QComboBox", "QCheckBox", "QRadioButton"}) {
    SCOPED_TRACE(className);
    double most = 1;
    bool kept = false, ringGone = false;
    for (int attempt = 0; attempt < 5 && !kept; ++attempt) {
      settle();
      QPointer<QWidget> w = firstShown(className);
      ASSERT_NE(w, nullptr);
      auto picture = [w] { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); };
      const QImage face = picture();
      w->window()->setAttribute(Qt::WA_KeyboardFocusChange);  // as a Tab press sets it
      w->setFocus(Qt::TabFocusReason);
      settle();
      if (!w) continue;
      const QImage ringed = picture();
      ASSERT_EQ(ringed.size(), face.size());
      most = 1;
      for (int y = 0; y < face.height(); ++y)
        for (int x = 0; x < face.width(); ++x)
          most = std::max(most, contrastRatio(QColor(ringed.pixel(x, y)), QColor(face.pixel(x, y))));
      w->clearFocus();
      settle();
      if (!w) continue;
      ringGone = picture() == face;
      kept = true;
    }
    ASSERT_TRUE(kept) << "the tab kept building its content anew";
    EXPECT_GE(most, kMinContrast) << "no ring shows the focus";
    EXPECT_TRUE(ringGone) << "the ring stayed without the focus";
  }
}

// The main window's tab bar with each of its tabs selected in turn: the
// icon of the selected tab and of the other reads against the bar, and
// the two still tell the selected tab apart.
TEST_P(SettingsLook, TheTabBarWithEachTabSelected) {
  start({});
  window()->resize(960, 640);
  ui::DesktopTabPage::onAddSetting(engine());
  ui::DesktopTab* bar = nullptr;
  for (auto* w : window()->findChildren<QWidget*>())
    if (auto* t = dynamic_cast<ui::DesktopTab*>(w)) bar = t;
  ASSERT_NE(bar, nullptr);
  const char* keys[] = {"home", "settings"};
  std::map<std::pair<int, bool>, QColor> ink;  // of (tab, selected)
  for (int selected = 0; selected < 2; ++selected) {
    engine().ui().tabs().jumpTo(selected);
    ASSERT_TRUE(waitUntil([&] {
      const auto tabs = bar->tabWidgets();
      return tabs.size() == 2 && tabs[selected]->property("selected").toBool() && tabs[selected]->isVisible();
    }));
    settle();
    judge().judge(bar->bar(), QString("tabbar-%1-selected").arg(keys[selected]));
    const QImage image = window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int tab = 0; tab < 2; ++tab) {
      auto* icon = bar->tabWidgets()[tab]->findChild<QLabel*>("tabIcon");
      ASSERT_NE(icon, nullptr) << keys[tab];
      ink[{tab, tab == selected}] = coloursIn(image, QRect(icon->mapTo(window(), QPoint(0, 0)), icon->size())).fore;
    }
  }
  for (int tab = 0; tab < 2; ++tab) {
    const QColor on = ink[{tab, true}], off = ink[{tab, false}];
    // Clearly different colours: a quarter of the way across the colour cube.
    EXPECT_GE(std::hypot(on.red() - off.red(), on.green() - off.green(), on.blue() - off.blue()), 110.0)
        << keys[tab] << ": " << on.name().toStdString() << " selected, " << off.name().toStdString() << " not";
  }
  expectNoFaults();
}

// The dialogs the settings tabs open, each judged as it first shows.
class SettingsDialogsLook : public LookCheck {
 protected:
  void openSettings() {
    start({});
    window()->resize(960, 640);
    ui::DesktopTabPage::onAddSetting(engine());
    settle();
    for (auto* w : window()->findChildren<QWidget*>())
      if (auto* p = dynamic_cast<ui::DesktopSettingPage*>(w)) settings = p;
    ASSERT_NE(settings, nullptr);
  }
  // The keyboard-shortcut page with one binding, opened from its row on
  // the General tab.
  void openShortcutsPage(ui::DesktopKeyboardShortcutsPage*& page) {
    core::setStoredOption(core::Store::Local, "keyboard-shortcuts",
                          R"({"enabled":true,"bindings":[{"action":"toggle_fullscreen","mods":["primary","shift"],"key":"f"}]})");
    ASSERT_NO_FATAL_FAILURE(openSettings());
    ui::DesktopSettingPage::switch2page(engine(), ui::SettingsTabKey::general);
    QWidget* row = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (row = window()->findChild<QWidget*>("shortcuts-configure-row")) && row->isVisible(); }));
    settle();
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
      return (page = window()->findChild<ui::DesktopKeyboardShortcutsPage*>("keyboard-shortcuts-page")) && page->isVisible();
    }));
    settle();
  }
  // Opens the dialog behind a button's text or a clickable row's name on
  // that tab and judges it (again after then, when given).
  void judgeOpened(ui::SettingsTabKey tab, const char* text, const std::function<void(QWidget*)>& then = {},
                   const std::function<bool(QWidget*)>& ready = {}) {
    SCOPED_TRACE(text);
    ui::DesktopSettingPage::switch2page(engine(), tab);
    ASSERT_TRUE(waitUntil([&] { return settings->page(tab) && settings->page(tab)->isVisible(); }));
    settle();
    QWidget* target = nullptr;
    for (auto* b : settings->page(tab)->findChildren<QAbstractButton*>())
      if (b->isVisible() && b->isEnabled() && shownText(b).trimmed() == text) target = b;
    if (!target) target = settings->page(tab)->findChild<QWidget*>(text);
    ASSERT_NE(target, nullptr);
    // A row showing a box: its box is what a user ticks.
    if (auto* box = target->findChild<QCheckBox*>(); box && !qobject_cast<QAbstractButton*>(target)) target = box;
    if (auto* b = qobject_cast<QAbstractButton*>(target))
      b->click();
    else
      QTest::mouseClick(target, Qt::LeftButton);
    judgeDialog(engine().ui().dialogManager(), window(),
                QString("dialog-%1").arg(QString(text).remove(QRegularExpression("[^A-Za-z0-9]"))), then, ready);
  }
  static QPushButton* visibleButton(QWidget* dialog, const QString& text) {
    for (auto* b : dialog->findChildren<QPushButton*>())
      if (b->isVisible() && b->text() == text) return b;
    return nullptr;
  }
  ui::DesktopSettingPage* settings = nullptr;
};

TEST_P(SettingsDialogsLook, TheDialogsItsTabsOpen) {
  core::setStoredOption(core::Store::Global, "custom-rendezvous-server", "http://127.0.0.1:18777");
  core::setStoredOption(core::Store::Global, "api-server", "http://127.0.0.1:21114");
  core::setStoredOption(core::Store::Global, "2fa", "JBSWY3DPEHPK3PXP");  // the bot row shows with two-factor login on
  openSettings();
  judgeOpened(ui::SettingsTabKey::network, "server-settings-row");
  judgeOpened(ui::SettingsTabKey::network, "proxy-row");
  judgeOpened(ui::SettingsTabKey::safety, "Set permanent password");
  // The bot dialog also as it refuses a token.
  judgeOpened(ui::SettingsTabKey::safety, "enable-bot", [](QWidget* dialog) {
    auto* field = dialog->findChild<QLineEdit*>("bot-token");
    ASSERT_NE(field, nullptr);
    field->setText("12345:wrong");
    ASSERT_NE(visibleButton(dialog, "OK"), nullptr);
    visibleButton(dialog, "OK")->click();
    auto* error = dialog->findChild<QLabel*>("bot-error");
    ASSERT_NE(error, nullptr);
    ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }));
  });
  // Its login options' request fails (nothing answers at the API server):
  // judged as that outcome arrives, and once the card fits it.
  judgeOpened(ui::SettingsTabKey::account, "Login", {}, [](QWidget* dialog) {
    auto* retry = dialog->findChild<QPushButton*>("login-options-retry");
    return retry && retry->isVisible() && retry->isEnabled() && dialog->size() == dialog->sizeHint();
  });
  expectNoFaults();
}

// The IP whitelist refusing an address, with its error under the list.
TEST_P(SettingsDialogsLook, TheWhitelistRefusingAnAddress) {
  openSettings();
  judgeOpened(ui::SettingsTabKey::safety, "whitelist-row", [](QWidget* dialog) {
    auto* field = dialog->findChild<QPlainTextEdit*>("whitelist-field");
    ASSERT_NE(field, nullptr);
    field->setPlainText("300.1.2.3");
    ASSERT_NE(visibleButton(dialog, "OK"), nullptr);
    visibleButton(dialog, "OK")->click();
    auto* error = dialog->findChild<QLabel*>("whitelist-error");
    ASSERT_NE(error, nullptr);
    ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }));
  });
  expectNoFaults();
}

// Turning two-factor login on, and the message for a wrong code.
TEST_P(SettingsDialogsLook, TwoFactorDialogWithAWrongCode) {
  openSettings();
  judgeOpened(ui::SettingsTabKey::safety, "enable-2fa", [](QWidget* dialog) {
    auto* code = dialog->findChild<ui::common::Dialog2FaField*>("code-field");
    ASSERT_NE(code, nullptr);
    code->controller()->setText("000000");
    ASSERT_TRUE(waitUntil([&] { return code->codeField()->field()->errorLabel()->isVisibleTo(dialog); }));
  });
  expectNoFaults();
}

// The keyboard-shortcut page, scrolled through, with its recording and
// reset dialogs.
TEST_P(SettingsDialogsLook, KeyboardShortcutsPageAndItsDialogs) {
  ui::DesktopKeyboardShortcutsPage* page = nullptr;
  ASSERT_NO_FATAL_FAILURE(openShortcutsPage(page));
  judge().judgeScrolled(page, "shortcuts");
  auto& dialogs = engine().ui().dialogManager();
  page->body()->edit("toggle_chat");
  judgeDialog(dialogs, window(), "dialog-shortcut-recording");
  page->body()->resetToDefaultsWithConfirm();
  judgeDialog(dialogs, window(), "dialog-shortcut-reset");
  expectNoFaults();
}

// The keyboard-shortcut page opened in the other theme, and the theme
// changed while it shows: its rows keep their height.
TEST_P(SettingsDialogsLook, KeyboardShortcutsPageAfterAThemeChange) {
  core::setStoredOption(core::Store::Local, "theme", GetParam().dark ? "light" : "dark");
  ui::DesktopKeyboardShortcutsPage* page = nullptr;
  ASSERT_NO_FATAL_FAILURE(openShortcutsPage(page));
  ASSERT_TRUE(bridge_test::run(engine().shell().changeDarkMode(GetParam().dark ? ui::ThemeMode::dark : ui::ThemeMode::light)));
  ASSERT_TRUE(waitUntil([&] { return ui::windowIsDark(window()) == GetParam().dark; }));
  settle();
  auto* binding = page->findChild<QWidget*>("shortcut-row-toggle_fullscreen");
  ASSERT_NE(binding, nullptr);
  EXPECT_GE(binding->height(), binding->fontMetrics().height()) << "a row squeezed after the theme change";
  judge().judgeScrolled(page, "shortcuts-after-theme-change");
  expectNoFaults();
}

INSTANTIATE_TEST_SUITE_P(Themes, SettingsDialogsLook, ::testing::ValuesIn(kThemes),
                         [](const auto& info) { return std::string(info.param.option); });

INSTANTIATE_TEST_SUITE_P(Themes, SettingsLook, ::testing::ValuesIn(kThemes),
                         [](const auto& info) { return std::string(info.param.option); });

// ---- the connection manager: clients, a chat with a long message, the file log ----

class CmLook : public LookCheck {};

TEST_P(CmLook, ClientsAndChat) {
  core::setCmClients(json::array({clientJson(1, "111222333", true, "alice"), clientJson(2, "444555666", false, "bob"),
                                   clientJson(3, "777888999", true, "")}));
  start({"--cm"});
  ASSERT_TRUE(waitUntil([&] { return ffi()->serverModel->tabController.length() == 3; }));
  settle();
  judge().judge(window(), "cm-clients");
  // The tab strip starts at the bar's left edge (the window has no system
  // buttons to leave room for), and every tab has a label, the ID when the
  // client has no name.
  auto* tabs = window()->findChild<ui::DesktopTab*>("cmTabs");
  ASSERT_NE(tabs, nullptr);
  const auto tabWidgets = tabs->tabWidgets();
  ASSERT_EQ(tabWidgets.size(), 3u);
  EXPECT_LE(tabWidgets[0]->mapTo(tabs->bar(), QPoint(0, 0)).x(), 4);
  QStringList labels;
  for (QWidget* t : tabWidgets)
    if (auto* l = t->findChild<QLabel*>("tabLabel"); l && l->isVisibleTo(window())) labels << l->text();
  EXPECT_EQ(labels, (QStringList{"alice", "bob", "777888999"}));
  const std::string longText =
      "This is a long message from alice that does not fit on one line of the chat: it must wrap over several lines "
      "and every one of them must be shown in its bubble, down to this very last word.";
  core::postGlobalEvent(json{{"name", "chat_server_mode"}, {"id", "1"}, {"text", longText}}.dump(), "cm");
  ASSERT_TRUE(waitUntil([&] { return ffi()->chatModel->isShowCMSidePage(); }));
  auto* chat = window()->findChild<ui::ChatPage*>("chat-page");
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(waitUntil([&] { return chat->bubbleTexts().size() == 1; }));
  settle();
  judge().judge(window(), "cm-chat");
  expectNoFaults();
}

// In a voice call, the client's audio input chooser lists the sound inputs
// (a long name elided) with the current one ticked.
TEST_P(CmLook, AudioInputMenu) {
  core::scriptSync("main_audio_support_loopback", core::boolean(true));
  core::scriptAsync("main_get_sound_inputs",
                    {core::replyOk(core::arr({core::str("Built-in Microphone"),
                                              core::str("USB Headset with a rather long name from its maker, model 2")}))});
  core::scriptAsync("get_voice_call_input_device", {core::replyOk(core::str("Built-in Microphone"))});
  json client = clientJson(1, "111222333", true, "alice");
  client["in_voice_call"] = true;
  core::setCmClients(json::array({client}));
  start({"--cm"});
  auto button = [&] { return window()->findChild<QPushButton*>("cmAudioInput"); };
  ASSERT_TRUE(waitUntil([&] { return button() && button()->isVisible(); }));
  settle();
  button()->click();
  QPointer<QMenu> menu;
  ASSERT_TRUE(waitUntil([&] { return (menu = window()->findChild<QMenu*>("cmAudioInputMenu")) && menu->isVisible(); }));
  settle();
  ASSERT_EQ(menu->actions().size(), 3);
  judge(menu).judge(menu, "cm-audio-input-menu");
  menu->close();
  expectNoFaults();
}

// A client waiting for the local user's answer.
TEST_P(CmLook, AWaitingClient) {
  core::setCmClients(json::array({clientJson(1, "111222333", false, "alice")}));
  start({"--cm"});
  ASSERT_TRUE(waitUntil([&] { return ffi()->serverModel->tabController.length() == 1; }));
  auto* status = window()->findChild<QLabel*>("cmStatus");
  ASSERT_TRUE(waitUntil([&] { return status && status->isVisible(); }));
  settle();
  judge().judge(window(), "cm-waiting");
  expectNoFaults();
}

// A file client's transfer log with a row of every kind of action.
TEST_P(CmLook, AFileLog) {
  json file = clientJson(3, "777888999", true, "carol");
  file["is_file_transfer"] = true;
  core::setCmClients(json::array({file}));
  start({"--cm"});
  ASSERT_TRUE(waitUntil([&] { return ffi()->serverModel->tabController.length() == 1; }));
  ASSERT_TRUE(bridge_test::run(ffi()->chatModel->toggleCMFilePage()));
  ASSERT_TRUE(waitUntil([&] { return window()->findChild<QWidget*>("fileLogEmptyText") != nullptr; }));
  settle();
  auto& log = *ffi()->cmFileModel;
  log.onFileTransferLog(nlohmann::ordered_json{
      {"transfer", json{{"connId", 3}, {"id", 1}, {"isRemote", false}, {"dataSource", "/tmp/report.pdf"}, {"totalSize", 2048},
                        {"finishedSize", 1024}}.dump()}});
  log.onFileTransferLog(nlohmann::ordered_json{
      {"transfer", json{{"connId", 3}, {"id", 2}, {"isRemote", true}, {"dataSource", "/tmp/photo.jpg"}, {"totalSize", 4096},
                        {"finishedSize", 4096}, {"done", true}}.dump()}});
  for (const auto& [action, path] : std::vector<std::pair<const char*, const char*>>{
           {"remove", "/tmp/old.log"}, {"create_dir", "/tmp/New folder"}, {"rename", "/tmp/notes.txt"}})
    log.onFileTransferLog(
        nlohmann::ordered_json{{action, json{{"connId", 3}, {"id", 9}, {"path", path}, {"newName", "notes-2.txt"}}.dump()}});
  ASSERT_TRUE(waitUntil([&] { return window()->findChildren<QWidget*>("fileLogRow").size() >= 2; }));
  settle();
  judge().judge(window(), "cm-file-log");
  expectNoFaults();
}

// A message of one word longer than its bubble (a pasted address).
TEST_P(CmLook, AChatWithALongWord) {
  core::setCmClients(json::array({clientJson(1, "111222333", true, "alice")}));
  start({"--cm"});
  ASSERT_TRUE(waitUntil([&] { return ffi()->serverModel->tabController.length() == 1; }));
  const std::string word = "https://example.org/shared/" + std::string(60, 'x') + "/end-of-the-address";
  core::postGlobalEvent(json{{"name", "chat_server_mode"}, {"id", "1"}, {"text", "see " + word}}.dump(), "cm");
  auto* chat = [&]() -> ui::ChatPage* {
    ui::ChatPage* found = nullptr;
    waitUntil([&] { return (found = window()->findChild<ui::ChatPage*>("chat-page")) && found->bubbleTexts().size() == 1; });
    return found;
  }();
  ASSERT_NE(chat, nullptr);
  settle();
  judge().judge(window(), "cm-chat-long-word");
  expectNoFaults();
}

INSTANTIATE_TEST_SUITE_P(Themes, CmLook, ::testing::ValuesIn(kThemes),
                         [](const auto& info) { return std::string(info.param.option); });

// ---- the incoming-only window, on the working core (ready, its ID and
// one-time password, English texts) ----

class IncomingOnlyLook : public LookCheck {};

TEST_P(IncomingOnlyLook, TheWindowOnTheWorkingCore) {
  core::setLiveSettings({.on = true});
  core::scriptSync("is_incoming_only", core::boolean(true));
  start({});
  ASSERT_TRUE(waitUntil([&] {
    auto stored = engine().registry().tryFind<QSize>(ui::kIncomingOnlyHomeSizeTag);
    auto* text = window()->findChild<QLabel*>("online-status-text");
    return stored && window()->size() == ui::incomingOnlyHomeWindowSize(*stored) && text && text->text() == "Ready";
  }));
  settle();
  judge().judge(window(), "incoming-only");
  // Its layout has no server-setup link.
  auto* setup = window()->findChild<QLabel*>("online-status-setup");
  EXPECT_TRUE(setup == nullptr || !setup->isVisibleTo(window()));
  expectNoFaults();
}

INSTANTIATE_TEST_SUITE_P(Themes, IncomingOnlyLook, ::testing::ValuesIn(kThemes),
                         [](const auto& info) { return std::string(info.param.option); });

// ---- the install window ----

class InstallLook : public LookCheck {};

TEST_P(InstallLook, Page) {
  core::scriptSync("install_install_options", core::str(" desktopicon"));
  start({"--install"});
  settle();
  judge().judge(window(), "install");
  expectNoFaults();
}

INSTANTIATE_TEST_SUITE_P(Themes, InstallLook, ::testing::ValuesIn(kThemes),
                         [](const auto& info) { return std::string(info.param.option); });

// ---- the session windows: remote desktop with its toolbar, every toolbar
// menu and sub-menu and the Display menu; the camera, file-transfer,
// terminal and port-forward windows ----

class SessionLook : public LookCheck {
 protected:
  void SetUp() override {
    LookCheck::SetUp();
    core::setStoredOption(core::Store::Local, "enable-open-new-connections-in-tabs", "");
    start({});
  }
  // The first session window (its engine is window 1).
  QWidget* sessionWindow() {
    auto* e = engineOf(1);
    return e && e->started() ? e->window() : nullptr;
  }
  template <class Page>
  Page* open(QCoro::Task<ui::MultiWindowCallResult> opened) {
    EXPECT_TRUE(finish(opened));
    Page* page = nullptr;
    EXPECT_TRUE(waitUntil([&] {
      page = sessionWindow() ? sessionWindow()->findChild<Page*>() : nullptr;
      return page && page->isVisible();
    }));
    if (page) {
      sessionWindow()->resize(1000, 640);
      settle();
    }
    return page;
  }
  ui::RemoteToolbar* toolbarOf(ui::SessionViewPage* page) {
    ui::RemoteToolbar* bar = nullptr;
    EXPECT_TRUE(waitUntil([&] {
      bar = dynamic_cast<ui::RemoteToolbar*>(page->toolbar());
      return bar && bar->placedView() && bar->isVisible();
    }));
    return bar;
  }
  // The toolbar's menu buttons by their tooltips (the toolbar builds its
  // buttons anew as its state changes, so each is found again when used).
  // (The buttons have no meta object of their own: found as buttons, then cast.)
  static std::vector<ui::IconMenuButton*> menuButtonsOf(ui::RemoteToolbar* bar) {
    std::vector<ui::IconMenuButton*> out;
    for (auto* w : bar->findChildren<QAbstractButton*>())
      if (w->isVisible() && (dynamic_cast<ui::IconSubmenuButton*>(w) || dynamic_cast<ui::DisplayMenu*>(w)))
        out.push_back(dynamic_cast<ui::IconMenuButton*>(w));
    return out;
  }
  static QStringList menuButtons(ui::RemoteToolbar* bar) {
    QStringList out;
    for (auto* b : menuButtonsOf(bar)) out << b->tooltipText();
    return out;
  }
  static ui::IconMenuButton* menuButton(ui::RemoteToolbar* bar, const QString& tooltip) {
    for (auto* b : menuButtonsOf(bar))
      if (b->tooltipText() == tooltip) return b;
    return nullptr;
  }
  static ui::PopupMenu* openMenuOf(ui::IconMenuButton* b) {
    if (auto* s = dynamic_cast<ui::IconSubmenuButton*>(b)) return s->openMenu();
    if (auto* d = dynamic_cast<ui::DisplayMenu*>(b)) return d->openMenu();
    return nullptr;
  }
  // Opens every menu of the toolbar in turn, judging it and each of its sub-menus.
  void judgeToolbarMenus(ui::SessionViewPage* page, const QString& scene) {
    QPointer<ui::SessionViewPage> alive(page);
    auto bar = [&] { return alive ? dynamic_cast<ui::RemoteToolbar*>(alive->toolbar()) : nullptr; };
    ASSERT_NE(bar(), nullptr);
    const QStringList names = menuButtons(bar());
    ASSERT_GE(names.size(), 3) << names.join(", ").toStdString();
    int n = 0;
    for (const QString& tip : names) {
      SCOPED_TRACE(tip.toStdString());
      const QString name = QString("%1-menu%2").arg(scene).arg(++n);
      ui::IconMenuButton* button = nullptr;
      ASSERT_TRUE(waitUntil([&] { return bar() && (button = menuButton(bar(), tip)) != nullptr; }));
      if (auto* s = dynamic_cast<ui::IconSubmenuButton*>(button)) s->showMenu();
      if (auto* d = dynamic_cast<ui::DisplayMenu*>(button)) d->showMenu();
      QPointer<ui::PopupMenu> menu;
      ASSERT_TRUE(waitUntil([&] {
        auto* b = bar() ? menuButton(bar(), tip) : nullptr;
        menu = b ? openMenuOf(b) : nullptr;
        return menu && menu->isVisible();
      }));
      settle();
      ASSERT_TRUE(menu);
      judge(sessionWindow()).judge(menu, name);
      for (size_t i = 0; menu && i < menu->entries().size(); ++i) {
        if (menu->entries()[i].kind != ui::MenuEntry::Kind::subMenu || !menu->entries()[i].enabled) continue;
        menu->rowClicked(static_cast<int>(i));
        ASSERT_TRUE(waitUntil([&] { return menu && menu->openSubMenu() != nullptr && menu->openSubMenu()->isVisible(); }));
        settle();
        judge(sessionWindow()).judge(menu->openSubMenu(), QString("%1-sub%2").arg(name).arg(i));
        menu->closeSubMenu();
        settle();
      }
      if (menu) menu->dismissAll();
      ASSERT_TRUE(waitUntil([&] { return !menu; }));
      settle();
    }
  }
};

TEST_P(SessionLook, RemoteDesktopToolbarAndItsMenus) {
  auto* page = open<ui::RemotePage>(engine().shell().manager().newRemoteDesktop("123", std::nullopt, "", std::nullopt));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(waitUntil([&] { return page->ffi()->ffiModel->pi.platform == "Linux"; }));
  auto* bar = toolbarOf(page);
  ASSERT_NE(bar, nullptr);
  settle();
  judge(sessionWindow()).judge(sessionWindow(), "remote");
  judgeToolbarMenus(page, "remote-toolbar");
  expectNoFaults();
}

// The session's own dialogs, each over the session window as it first
// shows (the OS login also with its "Empty Username" line).
TEST_P(SessionLook, TheSessionsDialogs) {
  auto* page = open<ui::RemotePage>(engine().shell().manager().newRemoteDesktop("123", std::nullopt, "", std::nullopt));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(waitUntil([&] { return page->ffi()->ffiModel->pi.platform == "Linux"; }));
  auto ffi = page->ffi();
  auto& dialogs = ffi->dialogManager();
  auto submitEmpty = [](QWidget* dialog) {
    auto* ok = roleButton(dialog, "ok");
    ASSERT_NE(ok, nullptr);
    ok->click();
  };
  {
    auto shown = ui::common::enterUserLoginDialog(*ffi, false);
    judgeDialog(dialogs, sessionWindow(), "dialog-os-login", submitEmpty);
    EXPECT_TRUE(finish(shown));
  }
  {
    auto shown = ui::common::enterUserLoginAndPasswordDialog(*ffi);
    judgeDialog(dialogs, sessionWindow(), "dialog-os-login-password", submitEmpty);
    EXPECT_TRUE(finish(shown));
  }
  {
    auto shown = ui::common::showSetOSPassword(*ffi, false);
    judgeDialog(dialogs, sessionWindow(), "dialog-os-password");
    EXPECT_TRUE(finish(shown));
  }
  ui::common::showRequestElevationDialog(*ffi);
  judgeDialog(dialogs, sessionWindow(), "dialog-elevation");
  ui::common::showWaitUacDialog(*ffi, "wait-uac");
  judgeDialog(dialogs, sessionWindow(), "dialog-wait-uac");
  ui::common::trackpadSpeedDialog(*ffi);
  judgeDialog(dialogs, sessionWindow(), "dialog-trackpad-speed");
  {
    auto shown = ui::common::customImageQualityDialog(*ffi);
    judgeDialog(dialogs, sessionWindow(), "dialog-image-quality");
    EXPECT_TRUE(finish(shown));
  }
  ui::common::showAuditDialog(*ffi);
  judgeDialog(dialogs, sessionWindow(), "dialog-note");
  auto& windowDialogs = engineOf(1)->ui().dialogManager();
  ui::CloseConfirmCalls calls;
  calls.translate = [&](const QString& key) { return ui::common::translate(ui::common::sessionTranslate(*ffi), key); };
  calls.mainSetLocalOption = [](const QString&, const QString&) {};
  ui::closeConfirmDialog(windowDialogs, calls, [](bool) {});
  judgeDialog(windowDialogs, sessionWindow(), "dialog-close-tabs");
  expectNoFaults();
}

// Each button of the close confirmation, and the eye of the OS login's
// password, focused from the keyboard: a ring shows inside its edge that
// stands out from its face (3:1), and goes with the focus. The eye is drawn
// (an icon, no text), open while the password shows and struck through
// while it is hidden.
TEST_P(SessionLook, FocusedButtonsShowTheirRingAndTheEyeIsDrawn) {
  auto* page = open<ui::RemotePage>(engine().shell().manager().newRemoteDesktop("123", std::nullopt, "", std::nullopt));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(waitUntil([&] { return page->ffi()->ffiModel->pi.platform == "Linux"; }));
  auto ffi = page->ffi();
  // Where the ring runs: two pixels in from the top edge, across its middle.
  auto ringAt = [](QAbstractButton* b) {
    const QImage image = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return QColor(image.pixel(b->width() / 2, 2));
  };
  auto judgeRing = [&](QAbstractButton* b, const QString& what) {
    SCOPED_TRACE(what.toStdString());
    b->clearFocus();
    settle();
    const QColor face = ringAt(b);
    b->setFocus(Qt::TabFocusReason);
    settle();
    const QColor ring = ringAt(b);
    EXPECT_GE(contrastRatio(ring, face), kMinContrast) << ring.name().toStdString() << " on " << face.name().toStdString();
    b->clearFocus();
    settle();
    EXPECT_EQ(ringAt(b), face) << "the ring stayed without the focus";
  };
  auto& windowDialogs = engineOf(1)->ui().dialogManager();
  ui::CloseConfirmCalls calls;
  calls.translate = [&](const QString& key) { return ui::common::translate(ui::common::sessionTranslate(*ffi), key); };
  calls.mainSetLocalOption = [](const QString&, const QString&) {};
  ui::closeConfirmDialog(windowDialogs, calls, [](bool) {});
  QWidget* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    return !windowDialogs.tags().empty() && (dialog = windowDialogs.dialogWidget(windowDialogs.tags().back())) &&
           dialog->isVisible();
  }));
  settle();
  int buttons = 0;
  for (auto* b : dialog->findChildren<QPushButton*>())
    if (b->isVisible()) {
      ++buttons;
      judgeRing(b, "close confirmation " + b->text());
    }
  EXPECT_GE(buttons, 2);
  windowDialogs.dismissAll();
  settle();

  auto shown = ui::common::enterUserLoginAndPasswordDialog(*ffi);
  auto& dialogs = ffi->dialogManager();
  ASSERT_TRUE(waitUntil([&] {
    return !dialogs.tags().empty() && (dialog = dialogs.dialogWidget(dialogs.tags().back())) && dialog->isVisible();
  }));
  settle();
  ASSERT_FALSE(dialogs.tags().empty());
  dialog = dialogs.dialogWidget(dialogs.tags().back());  // settling may have shown it anew
  ASSERT_NE(dialog, nullptr);
  auto* eye = dialog->findChild<QToolButton*>("passwordVisibility");
  ASSERT_NE(eye, nullptr);
  auto* field = eye->parentWidget()->findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(eye->text().isEmpty()) << eye->text().toStdString();
  ASSERT_FALSE(eye->icon().isNull());
  const QImage hidden = eye->icon().pixmap(eye->iconSize()).toImage();
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  eye->click();
  settle();
  EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
  EXPECT_NE(eye->icon().pixmap(eye->iconSize()).toImage(), hidden) << "the eye looks the same open and struck through";
  judgeRing(eye, "the eye");
  judge(sessionWindow()).judge(dialog, "dialog-os-login-password-shown");
  dialogs.dismissAll();
  EXPECT_TRUE(finish(shown));
  expectNoFaults();
}

TEST_P(SessionLook, CameraToolbarAndItsMenus) {
  auto* page = open<ui::ViewCameraPage>(engine().shell().manager().newViewCamera("55", std::nullopt, "", std::nullopt));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(waitUntil([&] { return page->peerInfo().isValid() && page->imageView()->isVisible(); }));
  auto* bar = toolbarOf(page);
  ASSERT_NE(bar, nullptr);
  settle();
  judge(sessionWindow()).judge(sessionWindow(), "camera");
  judgeToolbarMenus(page, "camera-toolbar");
  expectNoFaults();
}

TEST_P(SessionLook, FileTransferWindow) {
  auto* page = open<ui::FileManagerPage>(engine().shell().manager().newFileTransfer("123", std::nullopt, "", std::nullopt));
  ASSERT_NE(page, nullptr);
  settle();
  judge(sessionWindow()).judge(sessionWindow(), "file-transfer");
  expectNoFaults();
}

// A Windows peer's file window: the remote pane's platform box names it
// whole, its drive menu shows "This PC" and the drive with their icons, and
// the Create Folder dialog has its title's icon.
TEST_P(SessionLook, FileTransferWindowOfAWindowsPeer) {
  core::setPeerPlatform("Windows");
  struct Restore {
    ~Restore() { core::setPeerPlatform("Linux"); }
  } restore;
  auto* page = open<ui::FileManagerPage>(engine().shell().manager().newFileTransfer("123", std::nullopt, "", std::nullopt));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(waitUntil([&] { return page->remoteView()->controller().options().isWindows; }));
  settle();
  judge(sessionWindow()).judge(sessionWindow(), "file-transfer-windows-peer");
  auto opened = page->remoteView()->openDriveMenu();
  ui::PopupMenu* menu = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (auto* f : sessionWindow()->findChildren<QFrame*>())
      if (auto* m = dynamic_cast<ui::PopupMenu*>(f); m && m->isVisible()) menu = m;
    return menu != nullptr;
  }));
  settle();
  judge(sessionWindow()).judge(menu, "file-drive-menu");
  menu->dismissAll();
  settle();
  page->remoteView()->showCreateFolderDialog();
  judgeDialog(page->ffi()->dialogManager(), sessionWindow(), "file-create-folder");
  expectNoFaults();
}

// The file pane's delete and overwrite questions for a long name the
// peer gave: the name shows whole, its extension too.
TEST_P(SessionLook, FileDialogsWithALongName) {
  auto* page = open<ui::FileManagerPage>(engine().shell().manager().newFileTransfer("123", std::nullopt, "", std::nullopt));
  ASSERT_NE(page, nullptr);
  settle();
  const QString name = "/home/anna/invoice_" + QString(200, 'W') + ".pdf.exe";
  auto& dialogs = page->ffi()->dialogManager();
  auto tr = ui::common::engineTranslate(*engineOf(1));
  auto alive = std::make_shared<bool>(true);
  bool checked = false;
  {
    auto asked = ui::common::showFileRemoveDialog(dialogs, tr, "Are you sure you want to delete this file?", name, false,
                                                  &checked, alive);
    judgeDialog(dialogs, sessionWindow(), "file-delete-long-name");
    EXPECT_TRUE(finish(asked));
  }
  {
    auto asked = ui::common::showFileOverwriteDialog(dialogs, tr, "Overwrite", name, true, false, &checked, alive);
    judgeDialog(dialogs, sessionWindow(), "file-overwrite-long-name");
    EXPECT_TRUE(finish(asked));
  }
  expectNoFaults();
}

TEST_P(SessionLook, TerminalWindow) {
  auto* page = open<ui::TerminalPage>(engine().shell().manager().newTerminal("123", std::nullopt, "", std::nullopt));
  ASSERT_NE(page, nullptr);
  settle();
  judge(sessionWindow()).judge(sessionWindow(), "terminal");
  expectNoFaults();
}

TEST_P(SessionLook, PortForwardWindow) {
  auto* page =
      open<ui::PortForwardPage>(engine().shell().manager().newPortForward("123", false, std::nullopt, "", std::nullopt));
  ASSERT_NE(page, nullptr);
  settle();
  judge(sessionWindow()).judge(sessionWindow(), "port-forward");
  expectNoFaults();
}

INSTANTIATE_TEST_SUITE_P(Themes, SessionLook, ::testing::ValuesIn(kThemes),
                         [](const auto& info) { return std::string(info.param.option); });

// ---- a theme switched while a session window shows: the remote toolbar's
// handle (its pill, grip, full-screen icon and collapse arrow) and its bar
// with every button follow, expanded and collapsed ----

class ToolbarHandleLook : public SessionLook {
 protected:
  // The session starts in the other theme; the test switches to this one.
  void SetUp() override {
    LookCheck::SetUp();
    core::setStoredOption(core::Store::Local, "enable-open-new-connections-in-tabs", "");
    core::setStoredOption(core::Store::Local, "theme", GetParam().dark ? "light" : "dark");
    start({});
  }
  // The handle as drawn: its pill in the window's theme and its grip's dots
  // showing on it (the judge sees the buttons, not the painted grip).
  QStringList handleFaults(ui::RemoteToolbar* bar, const QString& scene) {
    QStringList faults;
    ui::DraggableShowHide* strip = bar ? bar->strip() : nullptr;
    if (!strip || !strip->isVisible()) return {scene + ": no handle shows"};
    QWidget* w = sessionWindow();
    const QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The pill is drawn a little translucent over the image: it is judged
    // by the theme it is nearer to.
    const QColor window = ui::themePalette(GetParam().dark).color(QPalette::Window);
    const QColor other = ui::themePalette(!GetParam().dark).color(QPalette::Window);
    // The pill where no button covers it: inside its outline at both ends.
    const bool row = strip->width() > strip->height();
    const QPoint ends[] = {row ? QPoint(2, strip->height() / 2) : QPoint(strip->width() / 2, 2),
                           row ? QPoint(strip->width() - 3, strip->height() / 2)
                               : QPoint(strip->width() / 2, strip->height() - 3)};
    for (const QPoint& end : ends) {
      const QColor pill(image.pixel(strip->mapTo(w, end)));
      if (contrastRatio(pill, window) >= contrastRatio(pill, other))
        faults << QString("%1: the pill is %2, nearer the other theme's %3 than this one's %4")
                      .arg(scene, pill.name(), other.name(), window.name());
    }
    // The expanded bar behind its buttons, inside its outline at both ends.
    if (QWidget* shown = bar->toolbarBar()) {
      const bool across = shown->width() > shown->height();
      const QPoint barEnds[] = {across ? QPoint(2, shown->height() / 2) : QPoint(shown->width() / 2, 2),
                                across ? QPoint(shown->width() - 3, shown->height() / 2)
                                       : QPoint(shown->width() / 2, shown->height() - 3)};
      for (const QPoint& end : barEnds) {
        const QColor back(image.pixel(shown->mapTo(w, end)));
        if (contrastRatio(back, window) >= contrastRatio(back, other))
          faults << QString("%1: the bar is %2, nearer the other theme's %3 than this one's %4")
                        .arg(scene, back.name(), other.name(), window.name());
      }
    }
    QWidget* grip = strip->dragHandle();
    const Colours dots = coloursIn(image, QRect(grip->mapTo(w, QPoint(0, 0)), grip->size()));
    if (dots.ratio < kMinContrast)
      faults << QString("%1: the grip's dots hardly show (%2:1, %3 on %4)")
                    .arg(scene)
                    .arg(dots.ratio, 0, 'f', 2)
                    .arg(dots.fore.name(), dots.back.name());
    return faults;
  }
};

TEST_P(ToolbarHandleLook, AfterAThemeSwitch) {
  auto* page = open<ui::RemotePage>(engine().shell().manager().newRemoteDesktop("123", std::nullopt, "", std::nullopt));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(waitUntil([&] { return page->ffi()->ffiModel->pi.platform == "Linux"; }));
  ASSERT_NE(toolbarOf(page), nullptr);
  ASSERT_TRUE(bridge_test::run(engine().shell().changeDarkMode(GetParam().dark ? ui::ThemeMode::dark : ui::ThemeMode::light)));
  ASSERT_TRUE(waitUntil([&] { return ui::windowIsDark(sessionWindow()) == GetParam().dark; }));
  for (const bool collapsed : {false, true}) {
    const QString scene = collapsed ? "toolbar-handle-collapsed-after-theme-switch" : "toolbar-handle-after-theme-switch";
    auto* bar = toolbarOf(page);
    ASSERT_NE(bar, nullptr);
    if (bar->toolbarState().collapse.get() != collapsed) bar->toolbarState().collapse.set(collapsed);
    ASSERT_TRUE(waitUntil([&] {
      bar = toolbarOf(page);
      return bar && bar->strip() && (bar->toolbarBar() == nullptr) == collapsed;
    }));
    settle();
    judge(sessionWindow()).judge(bar->strip(), scene);
    if (bar->toolbarBar()) judge(sessionWindow()).judge(bar->toolbarBar(), scene + "-bar");
    const QStringList faults = handleFaults(bar, scene);
    EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
  }
  expectNoFaults();
}

INSTANTIATE_TEST_SUITE_P(Themes, ToolbarHandleLook, ::testing::ValuesIn(kThemes),
                         [](const auto& info) { return std::string(info.param.option); });

// ---- signed in: the address book (its access icons, tag menu, Add ID and
// Add Tag dialogs, on a personal and on a shared book) ----

class AccountLook : public LookCheck {
 protected:
  void SetUp() override {
    LookCheck::SetUp();
    api.addUser({.name = "alice", .password = "pw-alice", .displayName = "Alice A"});
    api.withState([](qexa_test::ApiServer::State& s) {
      auto peer = [](const std::string& id) {
        return ordered_json{{"id", id},           {"username", "u" + id}, {"hostname", "h" + id},
                            {"platform", "Linux"}, {"alias", ""},        {"tags", {"work"}},
                            {"hash", ""}};
      };
      s.ab.personal("alice").peers = {peer("111222333")};
      s.ab.personal("alice").tags = {{"work", 0xFF336699u}, {"home", 0xFF993366u}};
      auto& ops = s.ab.share("g-ops", "Ops", "bob", {{"alice", 2}});
      ops.peers = {peer("444555666")};
      ops.tags = {{"lab", 0xFF00AA55u}};
    });
    api.start();
    core::setStoredOption(core::Store::Global, "api-server", api.url());
    core::setStoredOption(core::Store::Local, "enable-ui-http-on-core", "N");
    core::setStoredOption(core::Store::Local, "access_token", api.issueToken("alice"));
    core::setStoredOption(core::Store::LocalUi, "peer-tab-index", "3");
  }
  void TearDown() override {
    signIn.reset();
    if (host)
      if (auto g = ffi())
        waitUntil([&] {
          return g->userModel->pendingWork() == 0 && g->abModel->pendingWork() == 0 && g->groupModel->pendingWork() == 0;
        });
    LookCheck::TearDown();
    api.stop();
  }
  ui::common::AddressBookPage* abPage() { return window()->findChild<ui::common::AddressBookPage*>("address-book-page"); }
  ui::AbModel& ab() { return ui::common::windowAbModel(engine()); }
  // The tag menu's entry of that text, triggered.
  void pickFromTagMenu(const QString& text) {
    QMenu* menu = abPage()->showTagMenu(window()->mapToGlobal(QPoint(200, 200)));
    ASSERT_NE(menu, nullptr);
    QAction* action = nullptr;
    for (auto* a : menu->actions())
      if (a->text() == text) action = a;
    ASSERT_NE(action, nullptr) << text.toStdString();
    action->trigger();
    menu->close();
  }

  // Signed out: starts, opens the sign-in dialog and waits until its
  // providers show.
  void openSignIn() {
    api.setLoginOptions({"oidc/github", "oidc/google"});
    core::setStoredOption(core::Store::Local, "access_token", "");
    start({});
    window()->resize(960, 640);
    signIn.emplace(ui::common::windowLoginDialog(engine()));
    ASSERT_TRUE(waitUntil([&] {
      auto* github = top() ? top()->findChild<QPushButton*>("oidc-github") : nullptr;
      return github && github->isVisible();
    }));
  }
  ui::common::OverlayDialogManager& dialogs() { return engine().ui().dialogManager(); }
  // The newest dialog.
  QWidget* top() { return dialogs().tags().empty() ? nullptr : dialogs().dialogWidget(dialogs().tags().back()); }

  qexa_test::ApiServer api;
  std::optional<QCoro::Task<bool>> signIn;  // the sign-in dialog's outcome
};

TEST_P(AccountLook, AddressBookAndItsDialogs) {
  start({});
  window()->resize(960, 640);
  ui::FFI::global(engine())->userModel->userName.set("alice");
  auto pull = ab().pullAb(ui::ForcePullAb::listAndCurrent);
  ASSERT_TRUE(finish(pull));
  ASSERT_TRUE(waitUntil([&] {
    return abPage() && abPage()->mode() == ui::common::AddressBookPage::Mode::books && abPage()->isVisible() &&
           !ab().current()->pulling() && ab().pendingWork() == 0 && !abPage()->tagChips().isEmpty();
  }));
  for (const QString& book : {QString("My address book"), QString("Ops")}) {
    SCOPED_TRACE(book.toStdString());
    const QString scene = book == "Ops" ? "ab-shared" : "ab-personal";
    auto chosen = ab().setCurrentName(book);
    ASSERT_TRUE(finish(chosen));
    ASSERT_TRUE(waitUntil([&] {
      return ab().currentName == book && !ab().current()->pulling() && ab().current()->canWrite() &&
             ab().pendingWork() == 0;
    }));
    settle();
    judge().judge(window(), scene);
    pickFromTagMenu("Add ID");
    judgeDialog(dialogs(), window(), scene + "-add-id");
    pickFromTagMenu("Add Tag");
    judgeDialog(dialogs(), window(), scene + "-add-tag");
  }
  expectNoFaults();
}

// The sign-in dialog with its providers, then the code step refusing a wrong code.
TEST_P(AccountLook, SignInDialog) {
  api.addUser({.name = "tom", .password = "pw-tom", .email = "tom@example.org", .secondStep = "tfa_check", .code = "654321"});
  openSignIn();
  settle();
  judge().judge(top(), "sign-in");
  top()->findChild<ui::common::DialogTextField*>("login-username")->edit()->setText("tom");
  top()->findChild<ui::common::PasswordWidget*>("login-password")->edit()->setText("pw-tom");
  auto* login = top()->findChild<QPushButton*>("login-button");
  ASSERT_TRUE(waitUntil([&] { return login->isEnabled(); }));
  login->click();
  ASSERT_TRUE(waitUntil([&] { return dialogs().tags().size() == 2; }));
  auto* code = top()->findChild<ui::common::Dialog2FaField*>("verification-code");
  ASSERT_NE(code, nullptr);
  code->controller()->setText("111111");
  ASSERT_TRUE(waitUntil([&] { return code->codeField()->field()->errorLabel()->isVisibleTo(top()); }));
  settle();
  judge().judge(top(), "sign-in-wrong-code");
  dialogs().dismissAll();
  ASSERT_TRUE(finish(*signIn));
  expectNoFaults();
}

// Signing in through a provider: the status shows the address to use
// when no browser opened, whole in the dialog (no hidden scroll), and
// again once the address is shown in full.
TEST_P(AccountLook, ProviderSignInShowsItsAddress) {
  UrlCatcher browser;  // the address goes here, not to a real browser
  QDesktopServices::setUrlHandler("http", &browser, "open");
  openSignIn();
  top()->findChild<QPushButton*>("oidc-github")->click();
  QAbstractButton* address = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (address = top()->findChild<QToolButton*>("oidc-url")) && address->isVisibleTo(top()); }));
  EXPECT_TRUE(waitUntil([&] { return !browser.urls.isEmpty(); }));
  settle();
  judge().judge(top(), "sign-in-provider-address");
  for (const char* name : {"oidc-state", "oidc-hint", "oidc-url"}) {
    auto* w = top()->findChild<QWidget*>(name);
    ASSERT_NE(w, nullptr) << name;
    EXPECT_EQ(shownRect(w, top()), QRect(w->mapTo(top(), QPoint(0, 0)), w->size())) << name << " is not shown whole";
  }
  // The address itself, inside the box's outline, reads against the box.
  const QImage image = top()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const Colours link = coloursIn(image, QRect(address->mapTo(top(), QPoint(0, 0)), address->size()).adjusted(3, 3, -3, -3));
  EXPECT_GE(link.ratio, kMinContrast) << link.fore.name().toStdString() << " on " << link.back.name().toStdString();
  address->click();
  QWidget* full = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (full = top()->findChild<QLabel*>("oidc-url-full")) && full->isVisibleTo(top()); }));
  settle();
  judge().judge(top(), "sign-in-provider-address-full");
  EXPECT_EQ(shownRect(full, top()), QRect(full->mapTo(top(), QPoint(0, 0)), full->size())) << "the full address is not shown whole";
  dialogs().dismissAll();
  ASSERT_TRUE(finish(*signIn));
  QDesktopServices::unsetUrlHandler("http");
  expectNoFaults();
}

// The Account tab of the settings, signed in.
TEST_P(AccountLook, TheAccountTabSignedIn) {
  start({});
  window()->resize(960, 640);
  auto refreshed = ffi()->userModel->refreshCurrentUser();
  ASSERT_TRUE(finish(refreshed));
  ASSERT_TRUE(waitUntil([&] { return ffi()->userModel->userName.get() == "alice"; }));
  ui::DesktopTabPage::onAddSetting(engine(), ui::SettingsTabKey::account);
  ui::DesktopSettingPage* settings = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (auto* w : window()->findChildren<QWidget*>())
      if (auto* p = dynamic_cast<ui::DesktopSettingPage*>(w)) settings = p;
    return settings && settings->page(ui::SettingsTabKey::account) && settings->page(ui::SettingsTabKey::account)->isVisible();
  }));
  settle();
  judge().judge(window(), "settings-account-signed-in");
  expectNoFaults();
}

// The address book's banner for a failed pull, and its page for a request
// that reached no server.
TEST_P(AccountLook, TheAddressBooksErrors) {
  start({});
  window()->resize(960, 640);
  ui::FFI::global(engine())->userModel->userName.set("alice");
  api.setFault("/api/ab/peers", {.body = qexa_test::ApiFault::Body::jsonNull});
  auto pull = ab().pullAb(ui::ForcePullAb::listAndCurrent);
  ASSERT_TRUE(finish(pull));
  QWidget* banner = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    banner = abPage() ? abPage()->findChild<QWidget*>("ab-pull-error") : nullptr;
    return banner && banner->isVisible() && ab().pendingWork() == 0;
  }));
  settle();
  judge().judge(window(), "ab-pull-error");
  api.clearFaults();
  api.stop();  // nothing answers at the address now
  auto refreshed = ffi()->userModel->refreshCurrentUser();
  ASSERT_TRUE(finish(refreshed));
  QWidget* error = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    error = abPage() ? abPage()->findChild<QWidget*>("ab-network-error") : nullptr;
    return error && error->isVisible();
  }));
  settle();
  judge().judge(window(), "ab-network-error");
  expectNoFaults();
}

// The error texts of the address book's dialogs and of a provider's
// sign-in, as they show: an ID that is in the book already, an empty tag
// name, a provider sign-in the server refuses.
TEST_P(AccountLook, TheErrorTextsOfItsDialogs) {
  start({});
  window()->resize(960, 640);
  ui::FFI::global(engine())->userModel->userName.set("alice");
  auto pull = ab().pullAb(ui::ForcePullAb::listAndCurrent);
  ASSERT_TRUE(finish(pull));
  ASSERT_TRUE(waitUntil([&] {
    return abPage() && abPage()->isVisible() && !ab().current()->pulling() && ab().current()->canWrite() &&
           ab().pendingWork() == 0 && !abPage()->tagChips().isEmpty();
  }));
  settle();
  pickFromTagMenu("Add ID");
  judgeDialog(dialogs(), window(), "ab-add-id-exists", [](QWidget* dialog) {
    dialog->findChild<QLineEdit*>("ab-add-id-field")->setText("111222333");
    for (auto* b : dialog->findChildren<QPushButton*>())
      if (b->text() == "OK") b->click();
    auto* error = dialog->findChild<QLabel*>("ab-add-id-error");
    ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }));
  });
  auto* chip = abPage()->findChild<ui::common::AddressBookTag*>("ab-tag-work");
  ASSERT_NE(chip, nullptr);
  chip->rename();
  judgeDialog(dialogs(), window(), "ab-rename-tag-empty", [](QWidget* dialog) {
    dialog->findChild<QLineEdit*>("renameField")->clear();
    for (auto* b : dialog->findChildren<QPushButton*>())
      if (b->text() == "OK") b->click();
    auto* error = dialog->findChild<QLabel*>("renameError");
    ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }));
  });
  expectNoFaults();
}

TEST_P(AccountLook, AProviderSignInThatFails) {
  api.setFault("/api/oidc/auth", {.status = 500});
  openSignIn();
  top()->findChild<QPushButton*>("oidc-github")->click();
  QLabel* failed = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (failed = top()->findChild<QLabel*>("oidc-failed")) && failed->isVisibleTo(top()); }));
  settle();
  judge().judge(top(), "sign-in-provider-failed");
  dialogs().dismissAll();
  ASSERT_TRUE(finish(*signIn));
  expectNoFaults();
}

INSTANTIATE_TEST_SUITE_P(Themes, AccountLook, ::testing::ValuesIn(kThemes),
                         [](const auto& info) { return std::string(info.param.option); });

}  // namespace

#include "look_check_test.moc"
