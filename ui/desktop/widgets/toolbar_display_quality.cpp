// Image quality, codec, scroll style and cursor entries of the Display menu.
#include <algorithm>
#include <array>
#include <cmath>

#include <QHBoxLayout>
#include <nlohmann/json.hpp>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "common/common.h"
#include "common/session_page_state.h"
#include "common/widgets/edge_thickness_control.h"
#include "common/widgets/session_dialogs.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/toolbar_display_menu.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/canvas_model.h"
#include "models/model.h"
#include "models/peer_info.h"
#include "models/quality_monitor_model.h"

namespace ui {

namespace {

bridge::KelvoranImpl& bindOf(Engine& engine) { return engine.platformFFI().ffiBind(); }

QString trOf(Engine& engine, const QString& key) {
  return engine.platformFFI().isBound() ? common::translate(common::engineTranslate(engine), key) : key;
}

QString q(const std::optional<std::string>& s) { return s ? QString::fromStdString(*s) : QString(); }

template <size_t N>
std::vector<QString> keysOf(const char* const (&keys)[N]) {
  return std::vector<QString>(std::begin(keys), std::end(keys));
}

void logTo(const std::weak_ptr<FFI>& weak, const QString& line) {
  if (auto f = weak.lock()) f->log(line);
}

// Runs an item's change as its own coroutine (the item's handler returns at
// once); a failing call is logged.
QCoro::Task<> runLogged(std::weak_ptr<FFI> weak, QString what, std::function<QCoro::Task<>()> work) {
  try {
    auto running = work();
    co_await running;
  } catch (const std::exception& e) {
    logTo(weak, what + " failed: " + QString::fromUtf8(e.what()));
  }
}

// A section's items; a failing builder is logged and shows nothing.
template <class Item>
QCoro::Task<std::vector<Item>> itemsOrNothing(std::weak_ptr<FFI> weak, QString what,
                                              QCoro::Task<std::vector<Item>> building) {
  try {
    co_return co_await building;
  } catch (const std::exception& e) {
    logTo(weak, what + ": " + QString::fromUtf8(e.what()));
    co_return {};
  }
}

// ---- image quality ----

constexpr const char* kImageQualityKeys[] = {"image_quality_best", "image_quality_balanced", "image_quality_low"};

QCoro::Task<> setImageQuality(std::weak_ptr<FFI> weak, QString value) {
  auto f = weak.lock();
  if (!f) co_return;
  Engine* engine = &f->engine();
  const QUuid sid = f->sessionId;
  f.reset();
  auto setting = bindOf(*engine).sessionSetImageQuality(sid, value.toStdString());
  co_await setting;
}

// ---- codec ----

constexpr const char* kCodecKeys[] = {"codec_auto", "codec_vp8", "codec_vp9", "codec_av1", "codec_h264", "codec_h265"};

// The peer's alternative codecs "vp8", "av1", "h264", "h265" in this order
// (a missing key is false); none when the text is not such an object.
std::vector<bool> alternativeCodecFlags(const std::string& text, QString& error) {
  try {
    const auto json = nlohmann::json::parse(text);
    if (!json.is_object()) throw std::runtime_error("the codecs are not a JSON object");
    std::vector<bool> flags;
    for (const char* key : {"vp8", "av1", "h264", "h265"}) {
      auto it = json.find(key);
      if (it == json.end()) {
        flags.push_back(false);
      } else if (it->is_boolean()) {
        flags.push_back(it->get<bool>());
      } else {
        throw std::runtime_error(std::string("\"") + key + "\" is not a bool");
      }
    }
    return flags;
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
    return {};
  }
}

QCoro::Task<> setCodecPreference(std::weak_ptr<FFI> weak, QString value) {
  auto f = weak.lock();
  if (!f) co_return;
  Engine* engine = &f->engine();
  const QUuid sid = f->sessionId;
  f.reset();
  auto storing = bindOf(*engine).sessionPeerOption(sid, "codec-preference", value.toStdString());
  co_await storing;
  if (weak.expired()) co_return;
  auto changing = bindOf(*engine).sessionChangePreferCodec(sid);
  co_await changing;
}

// ---- cursor ----

constexpr const char* kCursorKeys[] = {"toggle_show_remote_cursor", "toggle_follow_remote_cursor",
                                       "toggle_follow_remote_window", "toggle_zoom_cursor"};

// Flips a session toggle option and reads it back; then hands the new value on.
QCoro::Task<> toggleOption(std::weak_ptr<FFI> weak, std::string name, std::function<void(FFI&, bool)> then) {
  auto f = weak.lock();
  if (!f) co_return;
  Engine* engine = &f->engine();
  const QUuid sid = f->sessionId;
  f.reset();
  auto toggling = bindOf(*engine).sessionToggleOption(sid, name);
  co_await toggling;
  f = weak.lock();
  if (!f) co_return;
  const bool now = bindOf(*engine).sessionGetToggleOptionSync(sid, name);
  if (then) then(*f, now);
}

void setShowRemoteCursor(FFI& f, bool on) {
  common::ShowRemoteCursorState::trySet(f.engine().registry(), f.id, on);
}

// The show-remote-cursor option flipped, the peer's state set from it.
QCoro::Task<> toggleShowRemoteCursor(std::weak_ptr<FFI> weak) {
  auto toggling = toggleOption(weak, "show-remote-cursor", setShowRemoteCursor);
  co_await toggling;
}

// ---- scroll style ----

QCoro::Task<> setScrollStyle(std::weak_ptr<FFI> weak, std::shared_ptr<DisplayMenuContext> ctx, QString value) {
  auto f = weak.lock();
  if (!f) co_return;
  Engine* engine = &f->engine();
  const QUuid sid = f->sessionId;
  f.reset();
  auto setting = bindOf(*engine).sessionSetScrollStyle(sid, value.toStdString());
  co_await setting;
  f = weak.lock();
  if (!f) co_return;
  f->canvasModel->updateScrollStyle();
  if (ctx->rebuild) ctx->rebuild();
}

QCoro::Task<> setEdgeThickness(std::weak_ptr<FFI> weak, std::shared_ptr<DisplayMenuContext> ctx, int thickness) {
  auto f = weak.lock();
  if (!f) co_return;
  Engine* engine = &f->engine();
  const QUuid sid = f->sessionId;
  f.reset();
  auto setting = bindOf(*engine).sessionSetEdgeScrollEdgeThickness(sid, thickness);
  co_await setting;
  f = weak.lock();
  if (!f) co_return;
  f->canvasModel->updateEdgeScrollEdgeThickness(thickness);
  if (ctx->rebuild) ctx->rebuild();
}

// Rebuilds the open menu when the image starts or stops overflowing the
// view, so the scroll styles turn on and off with it; listens while an
// entry of the section holds it.
struct OverflowWatch {
  std::weak_ptr<FFI> ffi;
  size_t id = 0;
  ~OverflowWatch() {
    if (auto f = ffi.lock()) f->canvasModel->imageExceedsView.unlisten(id);
  }
};

std::shared_ptr<OverflowWatch> watchOverflow(FFI& ffi, const std::shared_ptr<DisplayMenuContext>& ctx) {
  auto watch = std::make_shared<OverflowWatch>();
  watch->ffi = ffi.weak_from_this();
  Scheduler* scheduler = &ffi.engine().scheduler();
  std::weak_ptr<DisplayMenuContext> weakCtx = ctx;
  watch->id = ffi.canvasModel->imageExceedsView.listen([scheduler, weakCtx](const bool&) {
    // Not while the flag's listeners run: the rebuild replaces this one.
    scheduler->after(0, [weakCtx] {
      if (auto c = weakCtx.lock(); c && c->rebuild) c->rebuild();
    });
  });
  return watch;
}

}  // namespace

// ---- item builders ----

QCoro::Task<std::vector<TRadioMenu<QString>>> toolbarImageQuality(QString peerId, std::shared_ptr<FFI> ffi) {
  if (!ffi) co_return {};
  const std::weak_ptr<FFI> weak = ffi;
  Engine* engine = &ffi->engine();
  auto reading = bindOf(*engine).sessionGetImageQuality(ffi->sessionId);
  ffi.reset();
  const QString current = q(co_await reading);
  ffi = weak.lock();
  if (!ffi) co_return {};
  (void)peerId;  // the dialog finds the peer through the session
  auto set = [weak](std::optional<QString> value) {
    if (value) runLogged(weak, "Setting the image quality", [weak, v = *value] { return setImageQuality(weak, v); });
  };
  auto custom = [weak, set](std::optional<QString> value) {
    if (!value) return;
    set(value);
    if (auto f = weak.lock()) common::customImageQualityDialog(*f);
  };
  std::vector<TRadioMenu<QString>> items = {
      {trOf(*engine, "Good image quality"), "best", current, set, QString(kImageQualityKeys[0])},
      {trOf(*engine, "Balanced"), "balanced", current, set, QString(kImageQualityKeys[1])},
      {trOf(*engine, "Optimize reaction time"), "low", current, set, QString(kImageQualityKeys[2])},
      {trOf(*engine, "Custom"), "custom", current, custom, std::nullopt},
  };
  co_return registerRadioMenuShortcuts(*ffi, std::move(items), keysOf(kImageQualityKeys));
}

QCoro::Task<std::vector<TRadioMenu<QString>>> toolbarCodec(std::shared_ptr<FFI> ffi) {
  if (!ffi) co_return {};
  const std::weak_ptr<FFI> weak = ffi;
  Engine* engine = &ffi->engine();
  const QUuid sid = ffi->sessionId;
  ffi.reset();
  // Both asked at once: the menu opens only when every section has its data.
  auto readingCodecs = bindOf(*engine).sessionAlternativeCodecs(sid);
  auto readingPreference = bindOf(*engine).sessionGetOption(sid, "codec-preference");
  const std::string codecs = co_await readingCodecs;
  const QString preference = q(co_await readingPreference);
  ffi = weak.lock();
  if (!ffi) co_return {};
  QString error;
  const std::vector<bool> flags = alternativeCodecFlags(codecs, error);
  if (!error.isEmpty()) ffi->log("Show Codec Preference err=" + error);
  std::vector<TRadioMenu<QString>> items;
  if (flags.size() == 4 && std::find(flags.begin(), flags.end(), true) != flags.end()) {
    auto change = [weak](std::optional<QString> value) {
      if (value)
        runLogged(weak, "Changing the codec preference", [weak, v = *value] { return setCodecPreference(weak, v); });
    };
    QString autoLabel = trOf(*engine, "Auto");
    const auto& format = ffi->qualityMonitorModel->data().codecFormat;
    if (preference == "auto" && format && !format->isEmpty()) autoLabel += " (" + *format + ")";
    struct Codec {
      QString label;
      QString value;
      bool present;
    };
    const std::array<Codec, 6> all = {{{autoLabel, "auto", true},
                                       {"VP8", "vp8", flags[0]},
                                       {"VP9", "vp9", true},
                                       {"AV1", "av1", flags[1]},
                                       {"H264", "h264", flags[2]},
                                       {"H265", "h265", flags[3]}}};
    for (const auto& c : all)
      if (c.present) items.push_back({c.label, c.value, preference, change, "codec_" + c.value});
  }
  co_return registerRadioMenuShortcuts(*ffi, std::move(items), keysOf(kCodecKeys));
}

QCoro::Task<std::vector<TToggleMenu>> toolbarCursor(QString peerId, std::shared_ptr<FFI> ffi) {
  if (!ffi) co_return {};
  const std::weak_ptr<FFI> weak = ffi;
  Engine* engine = &ffi->engine();
  const QUuid sid = ffi->sessionId;
  ffi.reset();
  auto readingStyle = bindOf(*engine).sessionGetViewStyle(sid);
  const QString viewStyle = q(co_await readingStyle);
  ffi = weak.lock();
  if (!ffi) co_return {};
  auto& bind = bindOf(*engine);
  auto& registry = engine->registry();
  const FfiModel& model = *ffi->ffiModel;
  const PeerInfo& pi = model.pi;
  const bool android = pi.platform == "Android";
  const bool eligible = !android && !ffi->canvasModel->cursorEmbedded() && !pi.isWayland();
  const bool allDisplays = pi.currentDisplay == -1;
  const bool multiWindow = bind.sessionIsMultiUiSession(sid);
  const bool followShown =
      eligible &&
      common::versionCmp([&bind](const QString& v) { return bind.versionToNumber(v.toStdString()); }, pi.version,
                         "1.2.4") >= 0 &&
      pi.displays.size() > 1 && !allDisplays && !multiWindow;

  // What the entries show: the lock is off while all displays are shown or
  // the session has a window per display; following the cursor locks the
  // remote cursor on.
  if (allDisplays || multiWindow) common::ShowRemoteCursorLockState::trySet(registry, peerId, false);
  bool showWasOff = false;
  bool follow = false;
  if (followShown) {
    follow = bind.sessionGetToggleOptionSync(sid, "follow-remote-cursor");
    showWasOff = !bind.sessionGetToggleOptionSync(sid, "show-remote-cursor");
    common::ShowRemoteCursorLockState::trySet(registry, peerId, follow);
    if (follow && showWasOff) {
      ffi.reset();
      auto showing = toggleShowRemoteCursor(weak);
      co_await showing;
      ffi = weak.lock();
      if (!ffi) co_return {};
    }
  }
  auto ignoringNull = [](std::function<void()> fn) {
    return [fn](std::optional<bool> v) {
      if (v) fn();
    };
  };

  std::vector<TToggleMenu> items;
  if (eligible) {
    const auto lock = common::ShowRemoteCursorLockState::tryFind(registry, peerId);
    const auto show = common::ShowRemoteCursorState::tryFind(registry, peerId);
    const bool locked = lock && lock->get();
    std::function<void(std::optional<bool>)> change;
    if (!ffi->ffiModel->viewOnly && !locked)
      change = ignoringNull(
          [weak] { runLogged(weak, "Show remote cursor", [weak] { return toggleShowRemoteCursor(weak); }); });
    items.push_back({trOf(*engine, "Show remote cursor"), show && show->get(), change, QString(kCursorKeys[0])});
  }
  if (followShown) {
    items.push_back({trOf(*engine, "Follow remote cursor"), follow, ignoringNull([weak, showWasOff] {
                       runLogged(weak, "Follow remote cursor", [weak, showWasOff]() -> QCoro::Task<> {
                         auto following = toggleOption(weak, "follow-remote-cursor", [](FFI& f, bool on) {
                           common::ShowRemoteCursorLockState::trySet(f.engine().registry(), f.id, on);
                         });
                         co_await following;
                         if (!showWasOff) co_return;
                         auto showing = toggleShowRemoteCursor(weak);
                         co_await showing;
                       });
                     }),
                     QString(kCursorKeys[1])});
    items.push_back({trOf(*engine, "Follow remote window focus"),
                     bind.sessionGetToggleOptionSync(sid, "follow-remote-window"),
                     ignoringNull([weak] {
                       runLogged(weak, "Follow remote window focus",
                                 [weak] { return toggleOption(weak, "follow-remote-window", {}); });
                     }),
                     QString(kCursorKeys[2])});
  }
  if (!android && viewStyle != "original") {
    auto zoom = common::PeerBoolOption::tryFind(registry, peerId);
    const bool on = zoom ? zoom->get() : bind.sessionGetToggleOptionSync(sid, "zoom-cursor");
    items.push_back({trOf(*engine, "Zoom cursor"), on, ignoringNull([weak] {
                       runLogged(weak, "Zoom cursor", [weak] {
                         return toggleOption(weak, "zoom-cursor", [](FFI& f, bool on) {
                           common::PeerBoolOption::trySet(f.engine().registry(), f.id, on);
                         });
                       });
                     }),
                     QString(kCursorKeys[3])});
  }
  co_return registerToggleMenuShortcuts(*ffi, std::move(items), keysOf(kCursorKeys));
}

// ---- the sections ----

namespace {

// A submenu of radio entries that close the menu; nothing without items.
DisplayMenuSection radioSubmenu(std::weak_ptr<FFI> weak, QString title, QString what,
                                QCoro::Task<std::vector<TRadioMenu<QString>>> building) {
  auto guarded = itemsOrNothing(weak, what, std::move(building));
  const auto items = co_await guarded;
  std::vector<MenuEntry> children;
  for (const auto& item : items) children.push_back(menuEntryOf(item, weak, true));
  if (children.empty()) co_return {};
  co_return std::vector<MenuEntry>{SubmenuButton{std::move(children), title}.entry()};
}

}  // namespace

DisplayMenuSection imageQualitySection(std::shared_ptr<DisplayMenuContext> ctx) {
  auto ffi = ctx->ffi;
  if (!ffi) co_return {};
  auto section = radioSubmenu(ffi, trOf(ffi->engine(), "Image Quality"), "Image quality menu",
                              toolbarImageQuality(ctx->peerId, ffi));
  ffi.reset();
  co_return co_await section;
}

DisplayMenuSection codecSection(std::shared_ptr<DisplayMenuContext> ctx) {
  auto ffi = ctx->ffi;
  if (!ffi) co_return {};
  auto section = radioSubmenu(ffi, trOf(ffi->engine(), "Codec"), "Codec menu", toolbarCodec(ffi));
  ffi.reset();
  co_return co_await section;
}

DisplayMenuSection cursorSection(std::shared_ptr<DisplayMenuContext> ctx) {
  auto ffi = ctx->ffi;
  if (!ffi || ffi->connType != ConnType::defaultConn) co_return {};
  const std::weak_ptr<FFI> weak = ffi;
  auto building = itemsOrNothing(weak, "Cursor menu", toolbarCursor(ctx->peerId, ffi));
  ffi.reset();
  const auto items = co_await building;
  if (items.empty()) co_return {};
  std::vector<MenuEntry> entries{MenuEntry::divider()};
  for (const auto& item : items) entries.push_back(menuEntryOf(item, weak));
  co_return entries;
}

DisplayMenuSection scrollStyleSection(std::shared_ptr<DisplayMenuContext> ctx) {
  auto ffi = ctx->ffi;
  if (!ffi) co_return {};
  const std::weak_ptr<FFI> weak = ffi;
  Engine* engine = &ffi->engine();
  const QUuid sid = ffi->sessionId;
  ffi.reset();
  QString viewStyle, scrollStyle;
  std::optional<int64_t> thickness;
  try {
    auto& bind = bindOf(*engine);
    auto readingView = bind.sessionGetViewStyle(sid);
    auto readingScroll = bind.sessionGetScrollStyle(sid);
    auto readingThickness = bind.sessionGetEdgeScrollEdgeThickness(sid);
    viewStyle = q(co_await readingView);
    scrollStyle = q(co_await readingScroll);
    thickness = co_await readingThickness;
  } catch (const std::exception& e) {
    logTo(weak, "Scroll style menu: " + QString::fromUtf8(e.what()));
    co_return {};
  }
  ffi = weak.lock();
  if (!ffi || (viewStyle != "original" && viewStyle != "custom")) co_return {};

  // The styles apply only while the image is larger than the view.
  const bool overflow = ffi->canvasModel->imageExceedsView.get();
  const bool edge = scrollStyle == "scrolledge";
  std::function<void(std::optional<QString>)> choose;
  if (overflow)
    choose = [weak, ctx](std::optional<QString> value) {
      if (value)
        runLogged(weak, "Setting the scroll style", [weak, ctx, v = *value] { return setScrollStyle(weak, ctx, v); });
    };
  std::shared_ptr<OverflowWatch> watch;
  if (ctx->rebuild) watch = watchOverflow(*ffi, ctx);
  std::vector<MenuEntry> entries;
  auto radio = [&](const char* label, const char* value, bool closes) {
    RdoMenuButton<QString> button{value, scrollStyle, choose, trOf(*engine, label), weak, closes, "scroll-style"};
    MenuEntry e = button.entry();
    e.setter = [setter = e.setter, watch](bool on) { setter(on); };
    entries.push_back(std::move(e));
  };
  radio("ScrollAuto", "scrollauto", !edge);
  radio("Scrollbar", "scrollbar", !edge);
  // Stays open: the thickness control shows below it at once.
  radio("ScrollEdge", "scrolledge", false);
  if (edge) {
    // No thickness from the core: the one the canvas uses now.
    const double shown = thickness ? static_cast<double>(*thickness) : ffi->canvasModel->edgeScrollEdgeThickness;
    std::function<void(double)> change = [weak, ctx](double value) {
      const int rounded = static_cast<int>(std::lround(value));
      runLogged(weak, "Setting the edge thickness",
                [weak, ctx, rounded] { return setEdgeThickness(weak, ctx, rounded); });
    };
    entries.push_back(MenuEntry::widget([shown, change](QWidget* parent) -> QWidget* {
      auto* box = new QWidget(parent);
      auto* row = new QHBoxLayout(box);
      row->setContentsMargins(16, 4, 16, 4);  // in line with the entries' texts
      auto* slider = new common::EdgeThicknessControl(shown, change, box);
      slider->setMinimumWidth(180);
      row->addWidget(slider);
      return box;
    }));
  }
  entries.push_back(MenuEntry::divider());
  co_return entries;
}

}  // namespace ui
