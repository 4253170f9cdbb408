// The look check: opens the app's windows, pages, menus and dialogs in the
// light and the dark theme, renders each, and judges every visible widget
// that shows text or a glyph from the rendered pixels:
// - readable: the text's colour, taken from the image as the pixel that
//   stands out most from the widget's dominant (background) colour, has a
//   contrast ratio of at least 3:1 against it (for all text and glyphs);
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
// Every judged image goes to QEXA_SCREENSHOT_DIR when it is set.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "bridge_test_support.h"
#include "common/theme.h"
#include "common/window_state.h"
#include "common/widgets/chat_page.h"
#include "common/widgets/dialog.h"
#include "common/widgets/glyphs.h"
#include "common/widgets/peer_tab_page.h"
#include "common/widgets/peers_view.h"
#include "desktop/pages/connection_page.h"
#include "desktop/pages/desktop_setting_page.h"
#include "desktop/pages/desktop_tab_page.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/widgets/tabbar_widget.h"
#include "engine.h"
#include "host.h"
#include "main.h"
#include "models/chat_model.h"
#include "models/model.h"
#include "models/server_model.h"
#include "stand_in_core.h"
#include "texts_en.h"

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

bool inScrollViewport(QWidget* w, QWidget* top) {
  for (QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
    if (auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p) return true;
  return false;
}

// The part of w its ancestors leave visible, in window coordinates.
QRect shownRect(QWidget* w, QWidget* window) {
  QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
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
    _image = _window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    save(scene);
    _scene = scene;
    if (root != _window) {
      const QRect r(root->mapTo(_window, QPoint(0, 0)), root->size());
      if (!_window->rect().contains(r)) fault(root, "drawn outside its window");
    }
    judgeOne(root);
    for (QWidget* w : root->findChildren<QWidget*>()) judgeOne(w);
  }

  // Judges root at every scroll position of the scroll areas under it.
  void judgeScrolled(QWidget* root, const QString& scene) {
    judge(root, scene);
    for (auto* area : root->findChildren<QAbstractScrollArea*>()) {
      if (!area->isVisible() || qobject_cast<QAbstractItemView*>(area)) continue;
      QScrollBar* bar = area->verticalScrollBar();
      if (bar->maximum() <= 0) continue;
      const int start = bar->value();
      int step = 0;
      for (int v = bar->minimum() + bar->pageStep(); ; v += bar->pageStep()) {
        bar->setValue(std::min(v, bar->maximum()));
        judge(root, QString("%1-%2-%3").arg(scene).arg(area->objectName().isEmpty() ? "scroll" : area->objectName()).arg(++step));
        if (v >= bar->maximum()) break;
      }
      bar->setValue(start);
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
    const bool scrolled = inScrollViewport(w, _window);
    // A widget partly scrolled out of view is judged where it is shown whole.
    if (shown != full && scrolled) return;

    if (auto* view = qobject_cast<QAbstractItemView*>(w); view && _dark) {
      const Colours c = coloursIn(_image, inWindow(view->viewport(), view->viewport()->rect()));
      if (luminance(c.back) > 0.4) fault(w, "a light list in the dark theme");
    }

    const QString text = shownText(w);
    auto* box = qobject_cast<QAbstractButton*>(w);
    const bool indicator = qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
    if (text.trimmed().isEmpty() && !indicator) {
      // A glyph or icon control (a tooltip names it): its ink must show.
      if (!w->toolTip().isEmpty() && w->isEnabled() && w->width() <= 64 && w->height() <= 64 &&
          w->findChildren<QWidget*>().isEmpty() && shown == full) {
        const Colours c = coloursIn(_image, full);
        if (c.ratio < kMinContrast)
          fault(w, QString("its glyph hardly shows (%1:1, %2 on %3)").arg(c.ratio, 0, 'f', 2).arg(c.fore.name(), c.back.name()),
                w->toolTip());
      }
      return;
    }

    if (shown != full) fault(w, "cut by an edge of its panel", text);
    if (!text.trimmed().isEmpty()) {
      if (const QString k = keyFault(text); !k.isEmpty()) fault(w, "shows " + k, text);
      if (const char32_t c = missingGlyph(text, w->font()))
        fault(w, QString("no glyph for U+%1").arg(uint(c), 4, 16, QChar('0')).toUpper(), text);
      judgeFit(w, text);
      judgeContrast(w, text);
    }
    if (indicator && box->isEnabled()) judgeIndicator(box);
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
  ui::Engine& engine() { return *dynamic_cast<ui::Engine*>(host->engine(0)); }
  std::shared_ptr<ui::FFI> ffi() { return ui::FFI::global(engine()); }
  QWidget* window() { return engine().shell().window(); }
  void settle() {
    core::flush();
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
      QTest::qWait(2);
    }
  }
  Judge& judge() {
    if (!_judge) _judge = std::make_unique<Judge>(window(), GetParam().dark);
    return *_judge;
  }
  void expectNoFaults() {
    ASSERT_TRUE(_judge);
    EXPECT_TRUE(_judge->faults().empty()) << _judge->faults().size() << " faults:\n" << _judge->report().toStdString();
  }

  std::unique_ptr<stand_in::Host> host;
  std::unique_ptr<Judge> _judge;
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

// The dialogs the settings tabs open, each judged as it first shows.
TEST_P(SettingsLook, TheDialogsItsTabsOpen) {
  core::setStoredOption(core::Store::Global, "custom-rendezvous-server", "http://127.0.0.1:18777");
  core::setStoredOption(core::Store::Global, "api-server", "http://127.0.0.1:21114");
  start({});
  window()->resize(960, 640);
  ui::DesktopTabPage::onAddSetting(engine());
  settle();
  ui::DesktopSettingPage* settings = nullptr;
  for (auto* w : window()->findChildren<QWidget*>())
    if (auto* p = dynamic_cast<ui::DesktopSettingPage*>(w)) settings = p;
  ASSERT_NE(settings, nullptr);
  auto& dialogs = engine().ui().dialogManager();
  struct Opener {
    ui::SettingsTabKey tab;
    const char* text;  // a button's text or a clickable row's name
  } openers[] = {{ui::SettingsTabKey::network, "server-settings-row"},
                 {ui::SettingsTabKey::network, "proxy-row"},
                 {ui::SettingsTabKey::safety, "Set permanent password"}};
  for (const auto& o : openers) {
    SCOPED_TRACE(o.text);
    ui::DesktopSettingPage::switch2page(engine(), o.tab);
    ASSERT_TRUE(waitUntil([&] { return settings->page(o.tab) && settings->page(o.tab)->isVisible(); }));
    settle();
    QWidget* target = nullptr;
    for (auto* b : settings->page(o.tab)->findChildren<QAbstractButton*>())
      if (b->isVisible() && b->isEnabled() && shownText(b).trimmed() == o.text) target = b;
    if (!target) target = settings->page(o.tab)->findChild<QWidget*>(o.text);
    ASSERT_NE(target, nullptr);
    if (auto* b = qobject_cast<QAbstractButton*>(target))
      b->click();
    else
      QTest::mouseClick(target, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !dialogs.tags().empty(); }));
    settle();
    QWidget* dialog = dialogs.dialogWidget(dialogs.tags().back());
    ASSERT_NE(dialog, nullptr);
    judge().judge(dialog, QString("dialog-%1").arg(QString(o.text).remove(QRegularExpression("[^A-Za-z]"))));
    dialogs.dismissAll();
    settle();
  }
  expectNoFaults();
}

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

INSTANTIATE_TEST_SUITE_P(Themes, CmLook, ::testing::ValuesIn(kThemes),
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

}  // namespace
