// The Display menu's "Adjust Window" entry and its "Resolution" submenu:
// back to the display's original size, to the local main display's, to a
// typed size (virtual displays) or to one the peer announced; after a
// change the window is refitted to the new size.
#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <nlohmann/json.hpp>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "common/common.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/screen_adjustor.h"
#include "desktop/widgets/toolbar_display_menu.h"
#include "generated_bridge/kelvoran_impl.h"
#include "generated_bridge/wait_gone.h"
#include "models/model.h"

namespace ui {

namespace {

// The size is checked once, this long after the request completed; a peer that shows the new size
// later than that gets no refit.
constexpr int kRefitAfterChangeMs = 3000;
constexpr int kSizeFieldWidth = 42;
constexpr int kSizeFieldDigits = 4;

bridge::KelvoranImpl& bindOf(Engine& engine) { return engine.platformFFI().ffiBind(); }

// Returns the key itself while the bridge is not bound.
QString trOf(Engine& engine, const QString& key) {
  return engine.platformFFI().isBound() ? common::translate(common::engineTranslate(engine), key) : key;
}

// Makes the adjustor on first use and keeps it in the context, so both menu sections share one
// size memory and one refit timer.
std::shared_ptr<ScreenAdjustor> adjustorOf(DisplayMenuContext& ctx) {
  if (!ctx.screenAdjustor) {
    // The callback gets its own copy of the function, so the adjustor holds no reference back to
    // the context that owns it.
    auto set = ctx.setFullscreen;
    ctx.screenAdjustor = makeScreenAdjustor(ctx.ffi, [set] {
      if (set) set(false);
    });
  }
  return ctx.screenAdjustor;
}

// The radio values use this form, and onResolutionChanged splits them at the "x" again: 1920 and
// 1080 give "1920x1080".
QString sizeText(int width, int height) { return QString("%1x%2").arg(width).arg(height); }

// The display in view at its scale (logical size); none until its rectangle is known.
std::optional<Resolution> scaledCurrentSize(const FfiModel& m) {
  if (!m.rect) return std::nullopt;
  // The casts drop the fraction, so 1366 pixels at scale 1.25 (1092.8) count as 1092. The result
  // is compared for equality elsewhere, with no tolerance.
  const double scale = m.pi.scaleOfDisplay(m.pi.currentDisplay);
  return Resolution{static_cast<int>(m.rect->width() / scale), static_cast<int>(m.rect->height() / scale)};
}

// A virtual display takes the local size as it is. Another display gets it only when the peer
// lists exactly that size; no nearest size is looked for, so a local 1920x1200 against a list with
// 1920x1080 gives none.
std::optional<Resolution> bestFitResolution(const FfiModel& m, const std::optional<Resolution>& local) {
  if (!local) return std::nullopt;
  if (m.isVirtualDisplayResolution()) return local;
  for (const auto& r : m.pi.resolutions)
    if (r == *local) return r;
  return std::nullopt;
}

// Decides whether the fit-local entry is left out, so it is also true when there is nothing to
// offer: local size unknown or not available on the peer. While the display's rectangle is
// unknown, a size that is available compares unequal and the entry is shown.
bool isRemoteResolutionFitLocal(const FfiModel& m, const std::optional<Resolution>& local) {
  const auto best = bestFitResolution(m, local);
  if (!local || !best) return true;
  return best == scaledCurrentSize(m);
}

// A size from its two texts; none unless both are whole numbers above 0.
std::optional<Resolution> parseSize(const QString& width, const QString& height) {
  bool okW = false, okH = false;
  const int w = width.toInt(&okW), h = height.toInt(&okH);
  if (!okW || !okH || w <= 0 || h <= 0) return std::nullopt;
  return Resolution{w, h};
}

// The local main display's size, or on Wayland the size of the window's screen.
void findLocalResolution(FFI& ffi, ResolutionsMenuMemory& memory) {
  auto& bind = bindOf(ffi.engine());
  // Cleared first, so that a failure below leaves no size rather than the one from an earlier
  // opening of the menu.
  memory.localResolution.reset();
  if (bind.mainCurrentIsWayland()) {
    const auto screen = windowScreenOf(ffi.engine().window());
    if (!screen) {
      ffi.log("Failed to get local resolution on Wayland: " + screen.error());
      return;
    }
    memory.localResolution =
        Resolution{static_cast<int>(screen->frame.width()), static_cast<int>(screen->frame.height())};
    return;
  }
  const std::string text = bind.mainGetMainDisplay();
  if (text.empty()) return;
  // Malformed text and values of the wrong type both throw and end in the log; JSON without "w" or
  // "h" leaves the size unset without a message.
  try {
    const auto json = nlohmann::json::parse(text);
    if (json.contains("w") && json.contains("h"))
      memory.localResolution = Resolution{json.at("w").get<int>(), json.at("h").get<int>()};
  } catch (const std::exception& e) {
    ffi.log(QString("Failed to decode %1, %2").arg(QString::fromStdString(text), QString::fromUtf8(e.what())));
  }
}

// Refits the window to the new size once the peer shows it, unless the
// window is full screen or maximised.
QCoro::Task<> refitIfChanged(std::shared_ptr<ScreenAdjustor> adjustor, Resolution wanted) {
  // The session is taken from the adjustor only now, after the wait, and may be gone by then.
  auto ffi = adjustor->session();
  if (!ffi) co_return;
  const auto& rect = ffi->ffiModel->rect;
  // The peer reports the new size unscaled.
  const bool changed = rect && static_cast<int>(rect->width()) == wanted.width &&
                       static_cast<int>(rect->height()) == wanted.height;
  // Given up before the first co_await, so that a suspended refit does not keep the session alive.
  // The rectangle above is a reference into the session's model and must not be read after this.
  ffi.reset();
  if (!changed) co_return;
  auto can = adjustor->isWindowCanBeAdjusted();
  if (!co_await can) co_return;
  if (adjustor->isFullscreen()) co_return;
  auto maximized = adjustor->isWindowMaximized();
  // An unknown state counts like a maximised window: only a definite "not maximised" lets the
  // refit go on.
  if ((co_await maximized) != std::optional<bool>(false)) co_return;
  auto adjusted = adjustor->doAdjustWindow();
  co_await adjusted;
}

// A timer of the adjustor, not a sleeping coroutine: a window that goes
// meanwhile leaves nothing waiting.
void scheduleRefit(const std::shared_ptr<ScreenAdjustor>& adjustor, Scheduler& scheduler, Resolution wanted) {
  auto& timer = adjustor->resolutions().refit;
  if (!timer) timer = std::make_unique<ScopedTimer>(scheduler);
  // The adjustor owns the timer and the timer its callback; a shared pointer in the callback would
  // close that circle and keep the adjustor alive.
  const std::weak_ptr<ScreenAdjustor> weak = adjustor;
  timer->start(kRefitAfterChangeMs, [weak, wanted] {
    if (auto a = weak.lock()) refitIfChanged(a, wanted);
  });
}

// Asks the peer for the size and schedules the refit once the call has come back. With all
// displays in view (-1) there is no single display to change, so nothing is sent.
QCoro::Task<> changeResolution(std::shared_ptr<ScreenAdjustor> adjustor, Resolution size) {
  auto ffi = adjustor->session();
  if (!ffi) co_return;
  const int display = ffi->ffiModel->pi.currentDisplay;
  if (display == -1) co_return;
  auto sent = bindOf(ffi->engine()).sessionChangeResolution(ffi->sessionId, display, size.width, size.height);
  // Everything needed from the session has been read by now; it is not held while the answer is
  // awaited.
  ffi.reset();
  try {
    co_await sent;
  } catch (const WaitGone&) {
    throw;  // the window went: nothing more runs
  } catch (...) {
    // After any other failure no refit is scheduled.
    co_return;
  }
  // The session may have ended during the wait, so it is fetched again.
  if (auto f = adjustor->session()) scheduleRefit(adjustor, f->engine().scheduler(), size);
}

// Handles a choice in the radio group, either "custom" or a text such as "1280x720": remembers it
// for this peer and display, turns it into a size and requests that size if it differs from the
// one shown.
QCoro::Task<> onResolutionChanged(std::shared_ptr<ScreenAdjustor> adjustor, QString peerId,
                                  std::optional<QString> value) {
  auto ffi = adjustor->session();
  if (!ffi || !ffi->engine().hasUi()) co_return;
  const int display = ffi->ffiModel->pi.currentDisplay;
  if (display == -1) co_return;
  // Stored before the size is checked, so "custom" stays the remembered choice even when the typed
  // fields give no valid size.
  ffi->engine().ui().state().setLastResolutionGroupValue(peerId, display, value);
  if (!value) co_return;
  auto& memory = adjustor->resolutions();
  std::optional<Resolution> size;
  if (*value == "custom") {
    // The fields write each edit into this memory, so the typed size can be read here although the
    // menu row may be closed already.
    size = parseSize(memory.customWidth.value_or(""), memory.customHeight.value_or(""));
  } else if (const auto parts = value->split('x'); parts.size() == 2) {
    size = parseSize(parts[0], parts[1]);
  }
  // Compared at the display's scale: a 3840x2160 rectangle at scale 2 counts as 1920x1080, and
  // choosing that size sends nothing.
  if (!size || size == scaledCurrentSize(*ffi->ffiModel)) co_return;
  ffi.reset();
  auto changed = changeResolution(adjustor, *size);
  co_await changed;
}

// One of the two size fields: digits only, at most four, 42 wide, no border.
QLineEdit* sizeField(QWidget* parent, const QString& text, std::function<void(const QString&)> edited) {
  auto* field = new QLineEdit(text, parent);
  field->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), field));
  // With digits only, four characters cap a typed side at 9999, well inside the range of an int in
  // parseSize. Zero or an empty field can still be entered and is turned down there.
  field->setMaxLength(kSizeFieldDigits);
  field->setFixedWidth(kSizeFieldWidth);
  field->setFrame(false);
  // Dense: 3 pixels inside on each side, no border (the window's field style has both).
  field->setStyleSheet("QLineEdit { border: none; padding: 3px; border-radius: 4px; }");
  field->setCursorPosition(0);  // shows the whole size, not its end
  field->setInputMethodHints(Qt::ImhDigitsOnly);
  // textEdited reports the user's typing only, so filling the field from code does not write back
  // into the memory.
  QObject::connect(field, &QLineEdit::textEdited, field, std::move(edited));
  return field;
}

// The nearest menu around the widget, the widget itself included; null when it sits in none.
PopupMenu* menuOf(QWidget* w) {
  for (; w != nullptr; w = w->parentWidget())
    if (auto* menu = dynamic_cast<PopupMenu*>(w)) return menu;
  return nullptr;
}

// The custom-size radio entry with its two fields; choosing it closes the menu.
MenuEntry customResolutionEntry(const std::shared_ptr<ScreenAdjustor>& adjustor, const std::shared_ptr<FFI>& ffi,
                                const QString& peerId, bool selected) {
  const QString label = trOf(ffi->engine(), "resolution_custom_tip") + " ";
  const std::weak_ptr<FFI> weak = ffi;
  // The builder may run after this function has returned: the label is translated beforehand, the
  // session is held weakly and the adjustor, which holds the typed texts, is shared.
  return MenuEntry::widget([adjustor, weak, peerId, selected, label](QWidget* parent) -> QWidget* {
    auto& memory = adjustor->resolutions();
    auto* row = new QWidget(parent);
    row->setObjectName("customResolution");
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(16, 0, 16, 0);
    h->setSpacing(0);
    auto* radio = new QRadioButton(label, row);
    radio->setChecked(selected);
    radio->setStyleSheet("font-size: 14px;");
    h->addWidget(radio);
    h->addWidget(sizeField(row, memory.customWidth.value_or(""), [adjustor](const QString& t) {
      adjustor->resolutions().customWidth = t;
    }));
    h->addWidget(new QLabel(" x ", row));
    h->addWidget(sizeField(row, memory.customHeight.value_or(""), [adjustor](const QString& t) {
      adjustor->resolutions().customHeight = t;
    }));
    h->addStretch(1);
    row->setFixedHeight(32);
    // Closes the menu before the change starts. The typed texts live in the adjustor and not in
    // the row, so they outlast the menu.
    auto choose = [row, adjustor, weak, peerId] {
      if (auto* menu = menuOf(row)) menu->dismissAll();
      menuDismissCallback(weak);
      onResolutionChanged(adjustor, peerId, QString("custom"));
    };
    // clicked also comes when the radio is already checked, so a newly typed size can be applied
    // while "custom" is the current choice.
    QObject::connect(radio, &QRadioButton::clicked, row, choose);
    // Return in a size field chooses the typed size as well.
    for (auto* field : row->findChildren<QLineEdit*>()) QObject::connect(field, &QLineEdit::returnPressed, row, choose);
    return row;
  });
}

}  // namespace

// The entry and its divider come together or not at all: the list is empty without a session or
// when the window cannot be adjusted.
DisplayMenuSection adjustWindowSection(std::shared_ptr<DisplayMenuContext> ctx) {
  std::vector<MenuEntry> out;
  if (!ctx || !ctx->ffi) co_return out;
  auto adjustor = adjustorOf(*ctx);
  // The page may be destroyed while the check below is awaited or before the entry is pressed; the
  // guarded pointer then reads as null instead of dangling.
  const QPointer<QWidget> page = ctx->page;
  auto can = adjustor->isWindowCanBeAdjusted(page);
  if (!co_await can) co_return out;
  auto ffi = adjustor->session();
  if (!ffi) co_return out;
  MenuButton button{.onPressed = [adjustor, page] { adjustor->doAdjustWindow(page); },
                    .trailing = {},
                    .child = trOf(ffi->engine(), "Adjust Window"),
                    .ffi = ffi};
  out.push_back(button.entry());
  out.push_back(MenuEntry::divider());
  co_return out;
}

// Builds the submenu from the state at this moment: sizes, ticks and the optional entries are
// worked out on each call, while the typed custom size is carried over in the adjustor.
DisplayMenuSection resolutionsSection(std::shared_ptr<DisplayMenuContext> ctx) {
  std::vector<MenuEntry> out;
  if (!ctx || !ctx->ffi || ctx->ffi->connType != ConnType::defaultConn || !ctx->ffi->engine().hasUi()) co_return out;
  auto adjustor = adjustorOf(*ctx);
  // These references point into the session and its model. They hold to the end because nothing
  // below suspends; after a co_await they would have to be taken again.
  const std::shared_ptr<FFI>& ffi = ctx->ffi;
  Engine& engine = ffi->engine();
  const FfiModel& m = *ffi->ffiModel;
  const PeerInfo& pi = m.pi;
  const int display = pi.currentDisplay;
  // A display that is not virtual needs at least two listed sizes, as a single one leaves no
  // choice.
  if (!m.keyboard() || !(m.isVirtualDisplayResolution() || pi.resolutions.size() > 1) || display == -1) co_return out;
  auto& memory = adjustor->resolutions();
  // Must come before showFitLocal is worked out; the stored size is also used later, when the
  // fit-local entry is pressed.
  findLocalResolution(*ffi, memory);

  const bool showOriginal = m.isOriginalResolutionSet() && !m.isOriginalResolution();
  const bool showFitLocal = !isRemoteResolutionFitLocal(m, memory.localResolution);
  const bool showCustom = m.isVirtualDisplayResolution();
  const auto scaled = scaledCurrentSize(m);
  const auto remembered = engine.ui().state().getLastResolutionGroupValue(ctx->peerId, display);
  // Apart from "custom", the tick follows the size in effect and not the remembered text: with
  // "1920x1080" remembered and the display now at 1280x720, "1280x720" is ticked. An unknown size
  // gives "0x0".
  memory.groupValue = remembered == QString("custom") ? QString("custom")
                                                      : sizeText(scaled ? scaled->width : 0, scaled ? scaled->height : 0);
  // Filled only while unset, so typed text survives reopening the menu. A field the user emptied
  // holds an empty text, which counts as set, and stays empty.
  if (!memory.customWidth) memory.customWidth = scaled ? QString::number(scaled->width) : QString();
  if (!memory.customHeight) memory.customHeight = scaled ? QString::number(scaled->height) : QString();

  const QString peerId = ctx->peerId;
  std::vector<MenuEntry> children;
  std::optional<Resolution> original;
  if (const auto d = pi.tryGetDisplayIfNotAllDisplay()) {
    const Resolution r{d->originalWidth, d->originalHeight};
    // The original size is offered only if the peer lists it among its resolutions.
    if (std::find(pi.resolutions.begin(), pi.resolutions.end(), r) != pi.resolutions.end()) original = r;
  }
  if (showOriginal && original) {
    const Resolution r = *original;
    // Goes straight to changeResolution, so the remembered radio choice is left as it is.
    MenuButton b{.onPressed = [adjustor, r] { changeResolution(adjustor, r); },
                 .trailing = {},
                 .child = trOf(engine, "resolution_original_tip") + " " + sizeText(r.width, r.height),
                 .ffi = ffi};
    children.push_back(b.entry());
  }
  if (showFitLocal) {
    const auto local = memory.localResolution;
    MenuButton b{.onPressed =
                     [adjustor] {
                       // The fit is worked out again at the press, since the display or the peer's
                       // list may have changed since the menu was built.
                       auto f = adjustor->session();
                       if (!f) return;
                       if (const auto best = bestFitResolution(*f->ffiModel, adjustor->resolutions().localResolution))
                         changeResolution(adjustor, *best);
                     },
                 .trailing = {},
                 .child = trOf(engine, "resolution_fit_local_tip") + " " +
                          sizeText(local ? local->width : 0, local ? local->height : 0),
                 .ffi = ffi};
    children.push_back(b.entry());
  }
  if (showCustom) children.push_back(customResolutionEntry(adjustor, ffi, peerId, memory.groupValue == "custom"));
  // No divider at the top of the list when none of the special entries was added.
  if ((showOriginal && original) || showFitLocal || showCustom) children.push_back(MenuEntry::divider());
  // Each size once: a peer may list the one in effect among its others.
  std::vector<Resolution> listed;
  for (const auto& r : pi.resolutions) {
    // The first occurrence keeps its place: 1920x1080, 1280x720, 1920x1080 becomes two entries in
    // that order.
    if (std::find(listed.begin(), listed.end(), r) != listed.end()) continue;
    listed.push_back(r);
    // Value and group value are both made by sizeText, so the entry of the current size compares
    // equal and is ticked.
    RdoMenuButton<QString> b{.value = sizeText(r.width, r.height),
                             .groupValue = memory.groupValue,
                             .onChanged = [adjustor, peerId](std::optional<QString> v) {
                               onResolutionChanged(adjustor, peerId, std::move(v));
                             },
                             .child = sizeText(r.width, r.height),
                             .ffi = ffi,
                             .group = "resolution"};
    children.push_back(b.entry());
  }
  out.push_back(SubmenuButton{.menuChildren = std::move(children), .child = trOf(engine, "Resolution")}.entry());
  co_return out;
}

}  // namespace ui
