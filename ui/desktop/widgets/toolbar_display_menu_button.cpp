#include "desktop/widgets/toolbar_display_menu_button.h"

#include <iterator>

#include <QTimer>

#include "base/engine.h"
#include "common/theme.h"
#include "models/model.h"

namespace ui {

namespace {

DisplayMenuSection dividerSection(std::shared_ptr<DisplayMenuContext>) {
  std::vector<MenuEntry> out{MenuEntry::divider()};
  co_return out;
}

// The open menu shows the sections built anew, unless it closed or a later
// rebuild overtook this one.
QCoro::Task<> rebuildOpenMenu(std::weak_ptr<DisplayMenuContext> weak, std::shared_ptr<DisplayMenu::Open> open) {
  auto ctx = weak.lock();
  if (!ctx || open->closed) co_return;
  const int generation = ++open->generation;
  auto composing = composeDisplayMenu(ctx, displayMenuSections());
  auto entries = co_await composing;
  if (open->closed || !open->menu || generation != open->generation) co_return;
  open->menu->setEntries(std::move(entries));
}

// The page under the toolbar that holds the button.
QWidget* pageOf(QWidget* w) {
  for (; w; w = w->parentWidget())
    if (dynamic_cast<RemoteToolbar*>(w)) return w->parentWidget();
  return nullptr;
}

}  // namespace

std::vector<DisplayMenuSectionRow> displayMenuSections() {
  return {
      {adjustWindowSection},
      {viewStyleSection},
      {scrollStyleSection},
      {imageQualitySection},
      {codecSection},
      {resolutionsSection, true},
      {virtualDisplaySection, true},
      {cursorSection, true},
      {dividerSection},
      {displayTogglesSection},
      {privacyModeSection, true},
  };
}

QCoro::Task<std::vector<MenuEntry>> composeDisplayMenu(std::shared_ptr<DisplayMenuContext> ctx,
                                                       std::vector<DisplayMenuSectionRow> sections) {
  std::vector<MenuEntry> out;
  const bool remoteDesktop = ctx->ffi && ctx->ffi->connType == ConnType::defaultConn;
  for (const auto& row : sections) {
    if (row.remoteDesktopOnly && !remoteDesktop) continue;
    try {
      auto building = row.build(ctx);
      auto entries = co_await building;
      out.insert(out.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    } catch (const std::exception& e) {
      if (ctx->engine) ctx->engine->log(e.what());
    }
  }
  co_return out;
}

DisplayMenu::DisplayMenu(Engine& engine, QString peerId, std::shared_ptr<FFI> ffi,
                         std::function<void(bool)> setFullscreen, QWidget* parent)
    : IconMenuButton(engine, Options{.svg = "assets/display.svg", .tooltip = "Display Settings", .onPressed = [] {}},
                     parent),
      _peerId(std::move(peerId)),
      _ffi(ffi),
      _setFullscreen(std::move(setFullscreen)) {
  setObjectName("toolbarDisplayMenu");
  QObject::connect(this, &QAbstractButton::clicked, this, [this] { showMenu(); });
}

PopupMenu* DisplayMenu::openMenu() const { return _open && !_open->closed ? _open->menu.data() : nullptr; }

bool DisplayMenu::highlighted() const { return _hover || openMenu(); }

void DisplayMenu::showMenu() {
  if (_opening || openMenu()) return;
  open();
}

std::shared_ptr<DisplayMenuContext> DisplayMenu::makeContext() {
  auto ffi = _ffi.lock();
  if (!ffi) return nullptr;
  if (!_screenAdjustor) {
    auto set = _setFullscreen;
    _screenAdjustor = makeScreenAdjustor(ffi, [set] {
      if (set) set(false);
    });
  }
  auto ctx = std::make_shared<DisplayMenuContext>();
  ctx->engine = &_engine;
  ctx->peerId = _peerId;
  ctx->ffi = std::move(ffi);
  ctx->page = pageOf(this);
  ctx->screenAdjustor = _screenAdjustor;
  ctx->setFullscreen = _setFullscreen;
  return ctx;
}

QCoro::Task<> DisplayMenu::open() {
  auto ctx = makeContext();
  if (!ctx) co_return;
  auto state = std::make_shared<Open>();
  std::weak_ptr<DisplayMenuContext> weak = ctx;
  // Deferred: the entry that asks runs inside the menu's own click handling.
  ctx->rebuild = [weak, state] {
    QTimer::singleShot(0, [weak, state] { rebuildOpenMenu(weak, state); });
  };
  QPointer<DisplayMenu> self = this;
  _opening = true;
  auto composing = composeDisplayMenu(ctx, displayMenuSections());
  auto entries = co_await composing;
  if (!self) co_return;
  _opening = false;
  if (_ffi.expired() || !isVisible()) co_return;
  QWidget* overlay = window();
  MenuConfig config = toolbarMenuConfig(windowIsDark(this));
  config.onPointerMove = pointerTracker(_ffi, ctx->page);
  const QPoint below = mapTo(overlay, QPoint(_o.hMargin, height() - _o.vMargin + 4));
  _open = state;
  state->menu = ui::showMenu(overlay, _engine.scheduler(), std::move(entries), below, config, [self, state] {
    state->closed = true;
    if (self) self->update();
  });
  update();
}

DisplayMenu* makeDisplayMenu(Engine& engine, RemoteToolbar& toolbar, QWidget* parent) {
  QPointer<RemoteToolbar> guard = &toolbar;
  auto setFullscreen = [guard](bool on) {
    if (guard) guard->setFullscreen(on);
  };
  return new DisplayMenu(engine, toolbar.host().peerId, toolbar.host().ffi, std::move(setFullscreen), parent);
}

}  // namespace ui
