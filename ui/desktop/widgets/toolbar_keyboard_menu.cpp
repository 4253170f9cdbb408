#include "desktop/widgets/toolbar_keyboard_menu.h"

#include <QBoxLayout>
#include <nlohmann/json.hpp>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/state_model.h"
#include "base/window_state.h"
#include "common/common.h"
#include "common/widgets/kb_layout_type_chooser.h"
#include "common/widgets/session_dialogs.h"
#include "desktop/widgets/toolbar_control_menu.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/input_model.h"
#include "models/model.h"

namespace ui {

namespace {

constexpr const char* kUiInputSource = "Input source 2";
// Entries that belong under the one above them.
constexpr const char* kIndent = "      ";

QString trOf(Engine& engine, const QString& key) {
  return engine.platformFFI().isBound() ? common::translate(common::engineTranslate(engine), key) : key;
}

bridge::KelvoranImpl& core(const FFI& ffi) { return ffi.engine().platformFFI().ffiBind(); }

QString inputSourceOf(Engine& engine) { return engine.hasUi() ? engine.ui().state().getInputSource() : QString(); }

bool versionAtLeast(Engine& engine, const QString& version, const char* least) {
  auto& bind = engine.platformFFI().ffiBind();
  return common::versionCmp([&bind](const QString& v) { return bind.versionToNumber(v.toStdString()); }, version,
                            least) >= 0;
}

// Toggles a session option and reads it back; the value asked for when nothing is read.
QCoro::Task<std::optional<bool>> toggleAndRead(std::weak_ptr<FFI> weak, std::string name, bool asked) {
  auto ffi = weak.lock();
  if (!ffi) co_return std::nullopt;
  auto toggled = core(*ffi).sessionToggleOption(ffi->sessionId, name);
  ffi.reset();
  co_await toggled;
  ffi = weak.lock();
  if (!ffi) co_return std::nullopt;
  auto read = core(*ffi).sessionGetToggleOption(ffi->sessionId, name);
  ffi.reset();
  const auto value = co_await read;
  co_return value.value_or(asked);
}

QCoro::Task<> selectMode(std::weak_ptr<FFI> weak, QString key) {
  auto ffi = weak.lock();
  if (!ffi) co_return;
  auto set = core(*ffi).sessionSetKeyboardMode(ffi->sessionId, key.toStdString());
  ffi.reset();
  co_await set;
  ffi = weak.lock();
  if (!ffi) co_return;
  auto update = ffi->inputModel->updateKeyboardMode();
  ffi.reset();
  co_await update;
}

QCoro::Task<> selectInputSource(std::weak_ptr<FFI> weak, QString key) {
  auto ffi = weak.lock();
  if (!ffi) co_return;
  Engine& engine = ffi->engine();
  if (engine.hasUi()) engine.ui().state().setInputSource(ffi->sessionId.toString(QUuid::WithoutBraces), key);
  ffi->inputModel->enterOrLeave(false);
  ffi->ffiModel->checkDesktopKeyboardMode();
  auto update = ffi->inputModel->updateKeyboardMode();
  ffi.reset();
  co_await update;
}

}  // namespace

std::vector<std::string> keyboardModeKeys(const std::function<bool(const std::string&)>& supported, bool wayland,
                                          bool inputSource2) {
  std::optional<std::string> preferred;
  if (inputSource2) {
    for (const char* k : {"map", "legacy"})
      if (supported(k)) {
        preferred = k;
        break;
      }
  }
  std::vector<std::string> out;
  for (const auto& mode : kInputModes) {
    const std::string key = mode.key;
    if (inputSource2 && key != preferred) continue;
    if (!supported(key)) continue;
    if (wayland && key != "map") continue;
    out.push_back(key);
  }
  return out;
}

std::vector<std::pair<QString, QString>> parseInputSources(const std::string& text,
                                                           const std::function<void(const QString&)>& log) {
  std::vector<std::pair<QString, QString>> out;
  if (text.empty()) return out;
  try {
    const auto list = nlohmann::json::parse(text);
    if (!list.is_array()) throw std::runtime_error("not a list");
    for (const auto& pair : list) {
      if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || !pair[1].is_string())
        throw std::runtime_error("not a pair of texts");
      out.emplace_back(QString::fromStdString(pair[0].get<std::string>()),
                       QString::fromStdString(pair[1].get<std::string>()));
    }
  } catch (const std::exception& e) {
    if (log) log(QString("Failed to decode %1, %2").arg(QString::fromStdString(text), e.what()));
    return {};
  }
  return out;
}

bool showMobileKeys(Engine& engine, const QString& platform, const QString& version) {
  return platform == "Android" && versionAtLeast(engine, version, "1.2.7");
}

QCoro::Task<> changeViewMode(std::weak_ptr<FFI> weak, bool value) {
  const auto viewOnly = co_await toggleAndRead(weak, "view-only", value);
  auto ffi = weak.lock();
  if (!ffi || !viewOnly) co_return;
  ffi->ffiModel->setViewOnly(ffi->id, *viewOnly);
  auto read = core(*ffi).sessionGetToggleOption(ffi->sessionId, "show-my-cursor");
  ffi.reset();
  const auto cursor = co_await read;
  if (auto f = weak.lock()) f->ffiModel->setShowMyCursor(cursor.value_or(value));
}

QCoro::Task<> changeShowMyCursor(std::weak_ptr<FFI> weak, bool value) {
  const auto on = co_await toggleAndRead(weak, "show-my-cursor", value);
  auto ffi = weak.lock();
  if (!ffi || !on) co_return;
  ffi->ffiModel->setShowMyCursor(*on);
  // Showing my cursor on the peer means watching, not controlling.
  if (!*on || ffi->ffiModel->viewOnly) co_return;
  ffi.reset();
  const auto viewOnly = co_await toggleAndRead(weak, "view-only", value);
  if (auto f = weak.lock(); f && viewOnly) f->ffiModel->setViewOnly(f->id, *viewOnly);
}

std::vector<MenuEntry> keyboardMenuEntries(const std::shared_ptr<FFI>& ffi, std::optional<QString> mode) {
  std::vector<MenuEntry> out;
  if (!ffi) return out;
  Engine& engine = ffi->engine();
  auto& bind = core(*ffi);
  const auto& model = *ffi->ffiModel;
  const auto& pi = model.pi;
  const bool viewOnly = model.viewOnly;
  const QUuid sid = ffi->sessionId;
  std::weak_ptr<FFI> weak = ffi;

  // 1. The keyboard modes, once the current one was read.
  if (mode) {
    const QString current = mode->isEmpty() ? QStringLiteral("legacy") : *mode;
    auto supported = [&bind, sid](const std::string& k) { return bind.sessionIsKeyboardModeSupported(sid, k); };
    for (const std::string& key : keyboardModeKeys(supported, pi.isWayland(), inputSourceOf(engine) == kUiInputSource)) {
      QString label;
      for (const auto& m : kInputModes)
        if (key == m.key) label = trOf(engine, m.label);
      if (key == "translate") label += " beta";
      std::function<void(std::optional<QString>)> changed;
      if (!viewOnly)
        changed = [weak](std::optional<QString> k) {
          if (k) selectMode(weak, *k);
        };
      out.push_back(
          RdoMenuButton<QString>{QString::fromStdString(key), current, changed, label, ffi, true, "keyboardMode"}
              .entry());
    }
  }
  // 2. The local keyboard type, for a local platform that asks for it (none on a Mac).
  if (const QString local = getLocalPlatformForKBLayoutType(pi.platform); !local.isEmpty()) {
    out.push_back(MenuEntry::divider());
    std::function<void()> choose;
    if (!viewOnly)
      choose = [weak, local] {
        if (auto f = weak.lock()) showKBLayoutTypeChooser(f->engine(), local, f->dialogManager());
      };
    const QString label = trOf(engine, "Local keyboard type") + ": " + kbLayoutType(engine)->get();
    out.push_back(MenuButton{choose, {}, label, ffi}.entry());
  }
  // 3. The input sources, when there is a choice.
  const auto sources = parseInputSources(bind.mainSupportedInputSource(),
                                         [&engine](const QString& line) { engine.log(line.toStdString()); });
  if (sources.size() > 1) {
    out.push_back(MenuEntry::divider());
    const QString current = inputSourceOf(engine);
    for (const auto& [key, label] : sources) {
      std::function<void(std::optional<QString>)> changed;
      if (!viewOnly)
        changed = [weak](std::optional<QString> k) {
          if (k) selectInputSource(weak, *k);
        };
      out.push_back(RdoMenuButton<QString>{key, current, changed, trOf(engine, label), ffi, true, "inputSource"}.entry());
    }
  }
  // 4.-6. View mode and my cursor.
  out.push_back(MenuEntry::divider());
  std::function<void(std::optional<bool>)> viewChanged;
  if (versionAtLeast(engine, pi.version, "1.2.0") && model.keyboard())
    viewChanged = [weak](std::optional<bool> v) {
      if (v) changeViewMode(weak, *v);
    };
  out.push_back(CkbMenuButton{viewOnly, viewChanged, trOf(engine, "View Mode"), ffi}.entry());
  if (pi.platform == "Windows" || pi.platform == "Mac OS" || pi.platform == "Linux") {
    auto cursorChanged = [weak](std::optional<bool> v) {
      if (v) changeShowMyCursor(weak, *v);
    };
    out.push_back(CkbMenuButton{model.showMyCursor, cursorChanged, kIndent + trOf(engine, "Show my cursor"), ffi}.entry());
  }
  out.push_back(MenuEntry::divider());
  // 8. The keyboard and mouse toggles (their shortcuts bound as they are built).
  const auto toggles = toolbarKeyboardToggles(ffi);
  for (const auto& t : toggles) out.push_back(menuEntryOf(t, ffi));
  if (!toggles.empty()) out.push_back(MenuEntry::divider());
  // 9. The trackpad speed.
  if (model.keyboard()) {
    std::function<void()> open;
    if (!viewOnly)
      open = [weak] {
        if (auto f = weak.lock()) common::trackpadSpeedDialog(*f);
      };
    out.push_back(MenuButton{open, {}, kIndent + trOf(engine, "Trackpad speed"), ffi}.entry());
  }
  // 10. Android's hardware keys.
  if (showMobileKeys(engine, pi.platform, pi.version)) {
    out.push_back(MenuEntry::divider());
    using Key = void (InputModel::*)();
    const std::pair<const char*, Key> keys[] = {
        {"Back", &InputModel::onMobileBack},           {"Home", &InputModel::onMobileHome},
        {"Apps", &InputModel::onMobileApps},           {"Volume up", &InputModel::onMobileVolumeUp},
        {"Volume down", &InputModel::onMobileVolumeDown}, {"Power", &InputModel::onMobilePower}};
    for (const auto& [label, key] : keys) {
      auto press = [weak, key] {
        if (auto f = weak.lock()) (f->inputModel.get()->*key)();
      };
      out.push_back(MenuButton{press, {}, trOf(engine, label), ffi}.entry());
    }
  }
  // A section left empty leaves no divider behind: none first, last or twice in a row.
  auto isDivider = [](const MenuEntry& e) { return e.kind == MenuEntry::Kind::divider; };
  std::vector<MenuEntry> kept;
  for (auto& e : out)
    if (!isDivider(e) || (!kept.empty() && !isDivider(kept.back()))) kept.push_back(std::move(e));
  if (!kept.empty() && isDivider(kept.back())) kept.pop_back();
  return kept;
}

KeyboardMenu::KeyboardMenu(Engine& engine, std::shared_ptr<FFI> ffi, QWidget* parent)
    : QWidget(parent), _engine(engine), _ffi(ffi) {
  setObjectName("toolbarKeyboardMenu");
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  if (!ffi->ffiModel->keyboard()) {
    hide();
    return;
  }
  std::weak_ptr<FFI> weak = ffi;
  auto mode = _mode;
  _button = new IconSubmenuButton(
      engine, ffi, [weak, mode] { return keyboardMenuEntries(weak.lock(), *mode); }, "Keyboard Settings",
      "assets/keyboard_mouse.svg", this);
  // A press reads the keyboard mode first; the menu opens with it.
  QObject::disconnect(_button, &QAbstractButton::clicked, _button, nullptr);
  QObject::connect(_button, &QAbstractButton::clicked, this, [this] { openWithMode(); });
  box->addWidget(_button);
}

void KeyboardMenu::openWithMode() {
  auto ffi = _ffi.lock();
  if (!ffi || _reading) return;
  _reading = true;
  auto read = [](std::weak_ptr<FFI> weak, std::shared_ptr<std::optional<QString>> into,
                 QPointer<KeyboardMenu> self) -> QCoro::Task<> {
    auto ffi = weak.lock();
    if (!ffi) co_return;
    auto pending = core(*ffi).sessionGetKeyboardMode(ffi->sessionId);
    ffi.reset();
    // No mode reads as "legacy"; a failed read opens the menu without the mode entries.
    *into = std::nullopt;
    try {
      const auto mode = co_await pending;
      *into = QString::fromStdString(mode.value_or("legacy"));
    } catch (const std::exception&) {
    }
    if (!self) co_return;
    self->_reading = false;
    if (self->_button) self->_button->showMenu();
  };
  read(ffi, _mode, this);
}

}  // namespace ui
