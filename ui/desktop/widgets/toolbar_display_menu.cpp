#include "desktop/widgets/toolbar_display_menu.h"

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/object_registry.h"
#include "common/common.h"
#include "common/session_page_state.h"
#include "desktop/widgets/custom_scale_controls.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/toolbar_control_menu.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/canvas_model.h"
#include "models/model.h"
#include "models/shortcut_model.h"

namespace ui {

namespace {

bridge::KelvoranImpl& bindOf(Engine& engine) { return engine.platformFFI().ffiBind(); }

QString trOf(Engine& engine, const QString& key) {
  return engine.platformFFI().isBound() ? common::translate(common::engineTranslate(engine), key) : key;
}

// The view styles in menu order: the style, its label and its shortcut.
struct ViewStyleRow {
  const char* style;
  const char* label;
  const char* actionId;
};
constexpr ViewStyleRow kViewStyles[] = {
    {"original", "Scale original", "view_mode_original"},
    {"adaptive", "Scale adaptive", "view_mode_adaptive"},
    {"custom", "Scale custom", "view_mode_custom"},
};

// Names the menu whose custom-scale controls are to come in animated.
QString controlsComeInTag(const FFI& ffi) {
  return "display-menu-custom-scale-in-" + ffi.sessionId.toString(QUuid::WithoutBraces);
}

QCoro::Task<> setViewStyle(std::weak_ptr<FFI> weak, QString style) {
  auto ffi = weak.lock();
  if (!ffi) co_return;
  auto setting = bindOf(ffi->engine()).sessionSetViewStyle(ffi->sessionId, style.toStdString());
  ffi.reset();
  co_await setting;
  if (auto f = weak.lock()) f->canvasModel->updateViewStyle();
}

// A shortcut action that runs fn and is done.
ShortcutModel::Handler shortcutHandler(std::function<void()> fn) {
  return [fn = std::move(fn)]() -> QCoro::Task<> {
    fn();
    co_return;
  };
}

// Unbinds every key a builder may own, then binds each item's key to what
// action(item) gives (unbound for an item without a handler). A closed
// session keeps nothing.
template <typename Item, typename Action>
void registerMenuShortcuts(FFI& ffi, const std::vector<Item>& menus, const std::vector<QString>& allKeys,
                           Action action) {
  ShortcutModel& shortcuts = *ffi.shortcutModel;
  for (const auto& key : allKeys) shortcuts.removeAction(key.toStdString());
  for (const auto& item : menus) {
    if (!item.actionId) continue;
    const std::string key = item.actionId->toStdString();
    if (!item.onChanged)
      shortcuts.removeAction(key);
    else
      shortcuts.registerAction(key, shortcutHandler(action(item)));
  }
}

}  // namespace

std::vector<TRadioMenu<QString>> registerRadioMenuShortcuts(FFI& ffi, std::vector<TRadioMenu<QString>> menus,
                                                            const std::vector<QString>& allKeys) {
  registerMenuShortcuts(ffi, menus, allKeys, [](const TRadioMenu<QString>& item) -> std::function<void()> {
    return [change = item.onChanged, value = item.value] { change(value); };
  });
  return menus;
}

std::vector<TToggleMenu> registerToggleMenuShortcuts(FFI& ffi, std::vector<TToggleMenu> menus,
                                                     const std::vector<QString>& allKeys) {
  registerMenuShortcuts(ffi, menus, allKeys, [](const TToggleMenu& item) -> std::function<void()> {
    return [change = item.onChanged, next = !item.value] { change(next); };
  });
  return menus;
}

QCoro::Task<std::vector<TRadioMenu<QString>>> toolbarViewStyle(std::shared_ptr<FFI> ffi) {
  std::vector<TRadioMenu<QString>> v;
  if (!ffi) co_return v;
  std::weak_ptr<FFI> weak = ffi;
  Engine* engine = &ffi->engine();
  auto reading = bindOf(*engine).sessionGetViewStyle(ffi->sessionId);
  ffi.reset();
  const auto style = co_await reading;
  ffi = weak.lock();
  if (!ffi) co_return v;
  const QString current = style ? QString::fromStdString(*style) : QString();
  auto change = [weak](std::optional<QString> value) {
    if (value) setViewStyle(weak, *value);
  };
  std::vector<QString> keys;
  for (const auto& row : kViewStyles) {
    v.push_back({.child = trOf(*engine, row.label), .value = row.style, .groupValue = current, .onChanged = change,
                 .actionId = QString(row.actionId)});
    keys.emplace_back(row.actionId);
  }
  co_return registerRadioMenuShortcuts(*ffi, std::move(v), keys);
}

namespace {

// One group of the toolbar's shortcut keys and the menu builder that binds them.
using ToolbarBuilder = QCoro::Task<> (*)(QString peerId, std::shared_ptr<FFI> ffi);

QCoro::Task<> buildControls(QString peerId, std::shared_ptr<FFI> ffi) {
  toolbarControls(peerId, ffi);
  co_return;
}
QCoro::Task<> buildKeyboardToggles(QString, std::shared_ptr<FFI> ffi) {
  toolbarKeyboardToggles(ffi);
  co_return;
}
// The menu builders that fetch from the core, awaited.
template <auto builder>
QCoro::Task<> buildOfPeer(QString peerId, std::shared_ptr<FFI> ffi) {
  auto building = builder(std::move(peerId), std::move(ffi));
  co_await building;
}
template <auto builder>
QCoro::Task<> buildOfSession(QString, std::shared_ptr<FFI> ffi) {
  auto building = builder(std::move(ffi));
  co_await building;
}

struct ToolbarShortcutGroup {
  std::vector<std::string> keys;
  ToolbarBuilder build;
};
std::vector<ToolbarShortcutGroup> toolbarShortcutGroups() {
  return {
      {{kControlShortcutIds.begin(), kControlShortcutIds.end()}, buildControls},
      {{"toggle_swap_ctrl_cmd", "toggle_swap_left_right_mouse"}, buildKeyboardToggles},
      {{"toggle_show_remote_cursor", "toggle_follow_remote_cursor", "toggle_follow_remote_window", "toggle_zoom_cursor"},
       buildOfPeer<toolbarCursor>},
      {{"toggle_quality_monitor", "toggle_mute", "toggle_enable_file_copy_paste", "toggle_disable_clipboard",
        "toggle_lock_after_session_end", "toggle_true_color"},
       buildOfPeer<toolbarDisplayToggle>},
      {{"view_mode_original", "view_mode_adaptive", "view_mode_custom"}, buildOfSession<toolbarViewStyle>},
      {{"image_quality_best", "image_quality_balanced", "image_quality_low"}, buildOfPeer<toolbarImageQuality>},
      {{"codec_auto", "codec_vp8", "codec_vp9", "codec_av1", "codec_h264", "codec_h265"}, buildOfSession<toolbarCodec>},
  };
}

// Rebuilds a group's actions from the session's state of now; once the
// page went or the session closed, the session keeps no shortcut at all.
QCoro::Task<> refreshGroup(QPointer<QWidget> page, QString peerId, std::weak_ptr<FFI> weak, ToolbarBuilder build) {
  auto ffi = weak.lock();
  if (!ffi) co_return;
  if (!page || ffi->closed) {
    ffi->shortcutModel->clear();
    co_return;
  }
  auto building = build(std::move(peerId), std::move(ffi));
  co_await building;
}

// A first run: its failure is only logged.
QCoro::Task<> buildOnce(QString peerId, std::shared_ptr<FFI> ffi, ToolbarBuilder build) {
  Engine* engine = &ffi->engine();
  try {
    auto building = build(std::move(peerId), std::move(ffi));
    co_await building;
  } catch (const std::exception& e) {
    engine->log(std::string("toolbar shortcuts: ") + e.what());
  }
}

}  // namespace

void registerToolbarShortcuts(QPointer<QWidget> page, const QString& peerId, const std::shared_ptr<FFI>& ffi) {
  if (!ffi) return;
  const std::weak_ptr<FFI> weak = ffi;
  const auto groups = toolbarShortcutGroups();
  for (const auto& group : groups) {
    ToolbarBuilder build = group.build;
    ffi->shortcutModel->registerRefresher(group.keys,
                                          [page, peerId, weak, build] { return refreshGroup(page, peerId, weak, build); });
  }
  // The page ran the Control menu's builder just before.
  for (size_t i = 1; i < groups.size(); ++i) buildOnce(peerId, ffi, groups[i].build);
  const auto privacy = common::PrivacyModeState::tryFind(ffi->engine().registry(), peerId);
  toolbarPrivacyMode(privacy ? privacy->get() : QString(), ffi);
}

DisplayMenuSection viewStyleSection(std::shared_ptr<DisplayMenuContext> ctx) {
  std::vector<MenuEntry> out;
  if (!ctx->ffi || !ctx->engine) co_return out;
  auto building = toolbarViewStyle(ctx->ffi);
  const auto items = co_await building;
  const bool custom = !items.empty() && items.front().groupValue == "custom";
  const std::weak_ptr<FFI> weak = ctx->ffi;
  for (const auto& item : items) {
    const bool toCustom = item.value == "custom" && !custom;
    TRadioMenu<QString> shown = item;
    // "Scale custom" from another style keeps the menu open and shows the
    // custom-scale controls in it.
    if (toCustom && item.onChanged)
      shown.onChanged = [change = item.onChanged, ctx](std::optional<QString> value) {
        change(value);
        using Menu = std::weak_ptr<DisplayMenuContext>;
        ctx->engine->registry().put(controlsComeInTag(*ctx->ffi), std::make_shared<Menu>(ctx));
        if (ctx->rebuild) ctx->rebuild();
      };
    out.push_back(menuEntryOf(shown, weak, !toCustom));
  }
  if (!custom) out.push_back(MenuEntry::divider());
  auto asking = bindOf(*ctx->engine).sessionGetViewStyle(ctx->ffi->sessionId);
  const auto now = co_await asking;
  // The controls come in animated only right after "Scale custom" was
  // chosen in this very menu.
  const QString comeIn = controlsComeInTag(*ctx->ffi);
  auto& registry = ctx->engine->registry();
  const auto chosenIn = registry.tryFind<std::weak_ptr<DisplayMenuContext>>(comeIn);
  const bool animate = chosenIn && chosenIn->lock() == ctx;
  registry.remove<std::weak_ptr<DisplayMenuContext>>(comeIn);
  if (now.value_or(std::string()) == "custom" && !weak.expired()) {
    out.push_back(MenuEntry::widget([weak, animate](QWidget* parent) -> QWidget* {
      auto f = weak.lock();
      if (!f) return nullptr;
      auto* controls = new CustomScaleMenuControls(f, {}, parent);
      if (animate) controls->growIn();
      return controls;
    }));
    out.push_back(MenuEntry::divider());
  }
  co_return out;
}

}  // namespace ui
