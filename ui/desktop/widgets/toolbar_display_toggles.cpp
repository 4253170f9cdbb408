// Display toggles, privacy-mode entries and the virtual-display menu of the
// Display menu. Every value is read from the session through the bridge
// each time the items are built; nothing is kept between builds.
#include "desktop/widgets/toolbar_display_toggles.h"

#include <algorithm>

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/scheduler.h"
#include "common/common.h"
#include "common/session_page_state.h"
#include "common/window_positions.h"
#include "common/window_shell.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/toolbar_control_menu.h"
#include "desktop/widgets/toolbar_display_menu.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"
#include "models/peer_info.h"
#include "models/quality_monitor_model.h"

namespace ui {

namespace {

using Change = std::function<void(std::optional<bool>)>;

bridge::KelvoranImpl& bindOf(Engine& engine) { return engine.platformFFI().ffiBind(); }

QString trOf(Engine& engine, const QString& key) {
  return engine.platformFFI().isBound() ? common::translate(common::engineTranslate(engine), key) : key;
}

// A permission is granted unless the peer said false.
bool granted(const FFI& ffi, const char* permission) {
  const auto& p = *ffi.ffiModel->permissions;
  auto it = p.find(permission);
  return it == p.end() || it->second;
}

bool versionAtLeast(Engine& engine, const QString& version, const char* least) {
  auto& bind = bindOf(engine);
  return common::versionCmp([&bind](const QString& v) { return bind.versionToNumber(v.toStdString()); }, version,
                            least) >= 0;
}

QString privacyStateOf(Engine& engine, const QString& peerId) {
  auto state = common::PrivacyModeState::tryFind(engine.registry(), peerId);
  return state ? state->get() : QString();
}

QString yesNo(bool on) { return on ? "Y" : "N"; }

// Flips a session toggle option, then runs `then` on the session while it lives.
QCoro::Task<> toggleThen(std::weak_ptr<FFI> weak, std::string option, std::function<void(FFI&)> then) {
  auto ffi = weak.lock();
  if (!ffi) co_return;
  Engine* engine = &ffi->engine();
  auto sent = bindOf(*engine).sessionToggleOption(ffi->sessionId, option);
  ffi.reset();
  try {
    co_await sent;
  } catch (const std::exception& e) {
    engine->log("Failed to toggle " + option + ": " + e.what());
    co_return;
  }
  if (auto f = weak.lock()) then(*f);
}

}  // namespace

// ---- the display check entries ----

QCoro::Task<std::vector<TToggleMenu>> toolbarDisplayToggle(QString peerId, std::shared_ptr<FFI> ffi) {
  std::vector<TToggleMenu> v;
  if (!ffi) co_return v;
  Engine* engine = &ffi->engine();
  auto& bind = bindOf(*engine);
  const FfiModel& model = *ffi->ffiModel;
  const PeerInfo& pi = model.pi;
  const QUuid sid = ffi->sessionId;
  const bool desktop = ffi->connType == ConnType::defaultConn;
  const bool keyboard = model.keyboard();
  const bool viewOnly = model.viewOnly;
  const std::weak_ptr<FFI> weak = ffi;
  // The local screens are read whatever the peer supports.
  const size_t localScreens = windowShellOf(*engine).positions().getScreenRectList().size();

  auto option = [&](const char* name) { return bind.sessionGetToggleOptionSync(sid, name); };
  auto toggle = [weak, engine, sid](const char* name) -> Change {
    return [weak, engine, sid, name](std::optional<bool> on) {
      if (!on || weak.expired()) return;
      bindOf(*engine).sessionToggleOption(sid, name);
    };
  };
  auto add = [&](const char* label, bool value, Change change, const char* actionId = nullptr) {
    std::optional<QString> id;
    if (actionId) id = QString(actionId);
    v.push_back({.child = trOf(*engine, label), .value = value, .onChanged = std::move(change), .actionId = id});
  };

  add("Show quality monitor", option("show-quality-monitor"),
      [weak](std::optional<bool> on) {
        if (!on) return;
        toggleThen(weak, "show-quality-monitor",
                   [](FFI& f) { f.qualityMonitorModel->checkShowQualityMonitor(f.sessionId); });
      },
      "toggle_quality_monitor");
  if (desktop && granted(*ffi, "audio"))
    add("Mute", option("disable-audio"), toggle("disable-audio"), "toggle_mute");
  if (desktop && keyboard && granted(*ffi, "file") && versionAtLeast(*engine, pi.version, "1.2.4") &&
      bind.mainHasFileClipboard() && pi.platformAdditions.contains("has_file_clipboard"))
    add("Enable file copy and paste", option("enable-file-copy-paste"),
        viewOnly ? nullptr : toggle("enable-file-copy-paste"), "toggle_enable_file_copy_paste");
  if (desktop && keyboard && granted(*ffi, "clipboard"))
    add("Disable clipboard", viewOnly || option("disable-clipboard"), viewOnly ? nullptr : toggle("disable-clipboard"),
        "toggle_disable_clipboard");
  if (desktop && keyboard && pi.platform != "Android")
    add("Lock after session end", option("lock-after-session-end"),
        viewOnly ? nullptr : toggle("lock-after-session-end"), "toggle_lock_after_session_end");

  const QString privacy = privacyStateOf(*engine, peerId);
  const bool displaySwitchAllowed =
      privacy.isEmpty() ||
      allowDisplaySwitchInPrivacyMode(pi.platform, privacy, versionAtLeast(*engine, pi.version, "1.4.8"));
  if (pi.isSupportMultiUiSession && displaySwitchAllowed && pi.displays.size() > 1 &&
      bind.mainGetUserDefaultOption("show_monitors_toolbar") == "Y")
    add("Show displays as individual windows", bind.sessionGetDisplaysAsIndividualWindows(sid) == "Y",
        [weak, engine, sid](std::optional<bool> on) {
          if (!on || weak.expired()) return;
          bindOf(*engine).sessionSetDisplaysAsIndividualWindows(sid, yesNo(*on).toStdString());
        });
  if (pi.isSupportMultiUiSession && localScreens > 1)
    add("Use all my displays for the remote session",
        bind.sessionGetUseAllMyDisplaysForTheRemoteSession(sid) == "Y",
        [weak, engine, sid](std::optional<bool> on) {
          if (!on || weak.expired()) return;
          bindOf(*engine).sessionSetUseAllMyDisplaysForTheRemoteSession(sid, yesNo(*on).toStdString());
        });
  const QString codec = ffi->qualityMonitorModel->data().codecFormat.value_or(QString());
  if (versionAtLeast(*engine, pi.version, "1.2.4") && (codec == "AV1" || codec == "VP9"))
    add("True color (4:4:4)", option("i444"),
        [weak](std::optional<bool> on) {
          if (!on) return;
          toggleThen(weak, "i444", [](FFI& f) { bindOf(f.engine()).sessionChangePreferCodec(f.sessionId); });
        },
        "toggle_true_color");

  const std::vector<QString> keys(kDisplayToggleShortcutIds.begin(), kDisplayToggleShortcutIds.end());
  co_return registerToggleMenuShortcuts(*ffi, std::move(v), keys);
}

DisplayMenuSection displayTogglesSection(std::shared_ptr<DisplayMenuContext> ctx) {
  std::vector<MenuEntry> out;
  if (!ctx || !ctx->ffi) co_return out;
  std::weak_ptr<FFI> weak = ctx->ffi;
  auto building = toolbarDisplayToggle(ctx->peerId, ctx->ffi);
  const auto items = co_await building;
  for (const auto& item : items) out.push_back(menuEntryOf(item, weak));
  co_return out;
}

// ---- privacy mode ----

namespace {
void watchPrivacyMode(const std::shared_ptr<DisplayMenuContext>& ctx);
MenuEntry keepingContext(MenuEntry e, std::shared_ptr<DisplayMenuContext> ctx);
}  // namespace

DisplayMenuSection privacyModeSection(std::shared_ptr<DisplayMenuContext> ctx) {
  std::vector<MenuEntry> out;
  if (!ctx || !ctx->ffi || ctx->ffi->connType != ConnType::defaultConn) co_return out;
  const auto& ffi = ctx->ffi;
  const QString state = privacyStateOf(ffi->engine(), ctx->peerId);
  const bool on = !state.isEmpty();
  if (!(ffi->ffiModel->pi.features.privacyMode || on) || !(ffi->ffiModel->keyboard() || on)) co_return out;
  const auto items = toolbarPrivacyMode(state, ffi);
  if (!items.empty()) watchPrivacyMode(ctx);
  std::weak_ptr<FFI> weak = ffi;
  if (items.size() == 1) {
    out.push_back(keepingContext(menuEntryOf(items.front(), weak), ctx));
  } else if (items.size() > 1) {
    std::vector<MenuEntry> children;
    for (const auto& item : items) children.push_back(menuEntryOf(item, weak));
    out.push_back(MenuEntry::divider());
    out.push_back(keepingContext(SubmenuButton{std::move(children), trOf(ffi->engine(), "Privacy mode")}.entry(), ctx));
  }
  co_return out;
}

// ---- virtual displays ----

namespace {

// The Amyuni driver plugs in at most this many.
constexpr int kAmyuniMaxDisplays = 4;

// A plus or a minus, drawn in the text colour.
QIcon signIcon(bool plus, QColor colour) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(3, 8), QPointF(13, 8));
  if (plus) p.drawLine(QPointF(8, 3), QPointF(8, 13));
  return QIcon(pm);
}

// The Amyuni row: remove, the count, add. Its buttons leave the menu open,
// and the row follows the peer while it is shown: the peer's report of a
// new count notifies nobody, so the row reads it again every 250 ms.
class AmyuniRow : public QWidget {
 public:
  struct Facts {
    int count = 0;
    bool privacyOn = false;
    bool operator==(const Facts&) const = default;
  };
  static constexpr int kPollMs = 250;

  AmyuniRow(QWidget* parent, Scheduler& scheduler, std::function<std::optional<Facts>()> read,
            std::function<void(bool add)> plug)
      : QWidget(parent), _read(std::move(read)), _poll(scheduler) {
    setObjectName("virtualDisplayAmyuniRow");
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(16, 2, 16, 2);
    const QColor ink = palette().color(QPalette::WindowText);
    auto button = [&](const char* name, bool add) {
      auto* b = new QToolButton(this);
      b->setObjectName(name);
      b->setIcon(signIcon(add, ink));
      b->setAutoRaise(true);
      connect(b, &QToolButton::clicked, this, [plug, add] { plug(add); });
      return b;
    };
    _remove = button("virtualDisplayRemove", false);
    _count = new QLabel(this);
    _count->setObjectName("virtualDisplayCount");
    _count->setAlignment(Qt::AlignCenter);
    _count->setMinimumWidth(24);
    _count->setStyleSheet("font-size: 14px;");
    _add = button("virtualDisplayAdd", true);
    h->addWidget(_remove);
    h->addWidget(_count, 1);
    h->addWidget(_add);
    poll();
  }

 private:
  void poll() {
    if (auto facts = _read()) {
      _count->setText(QString::number(facts->count));
      _remove->setEnabled(!facts->privacyOn && facts->count > 0);
      _add->setEnabled(!facts->privacyOn && facts->count < kAmyuniMaxDisplays);
    }
    _poll.start(kPollMs, [this] { poll(); });
  }

  std::function<std::optional<Facts>()> _read;
  ScopedTimer _poll;
  QToolButton* _remove = nullptr;
  QToolButton* _add = nullptr;
  QLabel* _count = nullptr;
};

// An open Display menu follows the peer's privacy mode: the menu whose
// privacy or virtual-display entries were built last rebuilds when the
// mode changes (one watch per window).
struct PrivacyModeWatch {
  std::weak_ptr<Observable<QString>> state;
  size_t listener = 0;
  ~PrivacyModeWatch() { drop(); }
  void drop() {
    if (auto s = state.lock(); s && listener) s->unlisten(listener);
    state.reset();
    listener = 0;
  }
};

// The entry holds the menu's context while it is shown, so that the watch
// below can still rebuild the menu it belongs to.
MenuEntry keepingContext(MenuEntry e, std::shared_ptr<DisplayMenuContext> ctx) {
  e.dismissCallback = [ctx = std::move(ctx), then = std::move(e.dismissCallback)] {
    if (then) then();
  };
  return e;
}

void watchPrivacyMode(const std::shared_ptr<DisplayMenuContext>& ctx) {
  Engine& engine = ctx->ffi->engine();
  auto& registry = engine.registry();
  constexpr const char* tag = "toolbar-display-menu-privacy-watch";
  auto watch = registry.tryFind<PrivacyModeWatch>(tag);
  if (!watch) watch = registry.put(tag, std::make_shared<PrivacyModeWatch>());
  watch->drop();
  auto state = common::PrivacyModeState::tryFind(registry, ctx->peerId);
  if (!state || !ctx->rebuild) return;
  std::weak_ptr<DisplayMenuContext> weak = ctx;
  Scheduler* scheduler = &engine.scheduler();
  watch->state = state;
  // The rebuild waits for the change to finish notifying: it replaces this listener.
  watch->listener = state->listen([weak, scheduler](const QString&) {
    scheduler->after(0, [weak] {
      if (auto c = weak.lock(); c && c->rebuild) c->rebuild();
    });
  });
}

}  // namespace

bool showVirtualDisplayMenu(const FFI& ffi) { return ffi.ffiModel->pi.hasVirtualDisplayControl(); }

std::vector<MenuEntry> getVirtualDisplayMenuChildren(const std::shared_ptr<FFI>& ffi, const QString& peerId,
                                                     std::function<void()> onChanged) {
  std::vector<MenuEntry> out;
  if (!ffi || !showVirtualDisplayMenu(*ffi)) return out;
  Engine* engine = &ffi->engine();
  const PeerInfo& pi = ffi->ffiModel->pi;
  const bool privacyOn = !privacyStateOf(*engine, peerId).isEmpty();
  const std::weak_ptr<FFI> weak = ffi;
  const QUuid sid = ffi->sessionId;
  auto plug = [weak, engine, sid, onChanged](int index, bool on) {
    if (weak.expired()) return;
    bindOf(*engine).sessionToggleVirtualDisplay(sid, index, on);
    if (onChanged) onChanged();
  };
  std::function<void()> plugOutAll = [plug] { plug(-1, false); };
  if (pi.isKelvoranIdd()) {
    const auto plugged = pi.kelvoranVirtualDisplays();
    for (int n = 1; n <= 4; ++n) {
      Change change;
      if (!privacyOn)
        change = [plug, n](std::optional<bool> on) {
          if (on) plug(n, *on);
        };
      const bool ticked = std::ranges::find(plugged, n) != plugged.end();
      out.push_back(CkbMenuButton{ticked, change, trOf(*engine, "Virtual display") + " " + QString::number(n), weak}
                        .entry());
    }
  } else if (pi.isAmyuniIdd()) {
    const int count = pi.amyuniVirtualDisplayCount();
    auto read = [weak, engine, peerId]() -> std::optional<AmyuniRow::Facts> {
      auto f = weak.lock();
      if (!f) return std::nullopt;
      return AmyuniRow::Facts{f->ffiModel->pi.amyuniVirtualDisplayCount(), !privacyStateOf(*engine, peerId).isEmpty()};
    };
    out.push_back(MenuEntry::widget([engine, read, plug](QWidget* parent) {
      return new AmyuniRow(parent, engine->scheduler(), read, [plug](bool add) { plug(0, add); });
    }));
    if (count <= 0) plugOutAll = nullptr;
  }
  if (privacyOn) plugOutAll = nullptr;
  out.push_back(MenuEntry::divider());
  out.push_back(MenuButton{plugOutAll, QString(), trOf(*engine, "Plug out all"), weak}.entry());
  return out;
}

DisplayMenuSection virtualDisplaySection(std::shared_ptr<DisplayMenuContext> ctx) {
  std::vector<MenuEntry> out;
  if (!ctx || !ctx->ffi || ctx->ffi->connType != ConnType::defaultConn || !showVirtualDisplayMenu(*ctx->ffi))
    co_return out;
  // No callback: the entries that close the menu need none, and the Amyuni
  // row follows the peer's count in place (a rebuild would close it).
  auto children = getVirtualDisplayMenuChildren(ctx->ffi, ctx->peerId);
  if (children.empty()) co_return out;
  watchPrivacyMode(ctx);
  out.push_back(
      keepingContext(SubmenuButton{std::move(children), trOf(ctx->ffi->engine(), "Virtual display")}.entry(), ctx));
  co_return out;
}

}  // namespace ui
