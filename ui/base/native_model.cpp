#include "base/native_model.h"

#include <algorithm>
#include <array>

#include "base/engine.h"
#include "engine_host.h"

namespace ui {


PlatformFFI::PlatformFFI(Engine& engine) : _engine(engine) {}

PlatformFFI::~PlatformFFI() { _globalSubscription.cancel(); }

bridge::KelvoranImpl& PlatformFFI::ffiBind() {
  if (!_ffiBind) throw std::logic_error("the bridge is not initialised");
  return *_ffiBind;
}

QCoro::Task<> PlatformFFI::init(QString appType) {
  _appType = appType;
  _engine.log("initializing FFI " + appType.toStdString());
  const auto& lookup = _engine.symbolLookup();  // the process's own symbols
  try {
    auto raw = lookup("session_get_rgba");
    if (!raw) throw bridge::SymbolLookupError("Failed to lookup symbol 'session_get_rgba': " + raw.error());
    _rawGetRgba = reinterpret_cast<session_get_rgba_fn>(*raw);

    auto dir = _engine.host().documentsDirectory();
    if (dir) {
      _documentsDir = *dir;
    } else {
      _engine.log("Failed to get documents directory: " + dir.error().toStdString());
    }

    _ffiBind = std::make_unique<bridge::KelvoranImpl>(_engine.bridgeContext(), lookup);
    auto& bind = *_ffiBind;
    if (isMain()) bind.mainStartIpcUrlServer();  // not awaited
    startListenEvent();

    const QString guid = _engine.host().systemGuid();
    const QString name = _engine.host().computerName();
    _engine.log("_appType:" + _appType.toStdString() + ",info1-id:" + guid.toStdString() +
                ",info2-name:" + name.toStdString() + ",dir:" + _documentsDir.toStdString());
    if (_engine.args().kind == WindowKind::ConnectionManager) co_await bind.cmInit();
    co_await bind.mainDeviceId(guid.toStdString());
    co_await bind.mainDeviceName(name.toStdString());
    co_await bind.mainSetHomeDir();
    co_await bind.mainInit(_documentsDir.toStdString());
  } catch (const std::exception& e) {
    _engine.log(std::string("initialize failed: ") + e.what());
  }
}

void PlatformFFI::startListenEvent() {
  std::string appType = _appType.toStdString();
  if (appType == "remote") {
    appType += ',';
    appType += std::to_string(_engine.windowId());
  }
  _globalSubscription = _ffiBind->startGlobalEventStream(appType).listen(
      [this](std::string text) { processGlobalItem(std::move(text)); },
      [this](std::exception_ptr e) { _engine.log("global event stream failed: " + bridge::errorText(e)); });
}

QCoro::Task<> PlatformFFI::processGlobalItem(std::string text) {
  try {
    auto event = GlobalEvent::parse(text);
    if (!event.is_object()) throw std::runtime_error("not a JSON object: " + text);
    const bool handled = co_await tryHandle(event);
    if (!handled && _fallbackCallback) {
      auto callback = _fallbackCallback;
      co_await callback(std::move(event));
    }
  } catch (const std::exception& e) {
    _engine.log(std::string("json.decode fail(): ") + e.what());
  }
}

bool PlatformFFI::registerEventHandler(const std::string& eventName, const std::string& handlerName,
                                       EventHandler handler, bool replace) {
  _engine.log("registerEventHandler " + eventName + " " + handlerName);
  auto entry = std::find_if(_handlersByEvent.begin(), _handlersByEvent.end(),
                            [&](const auto& e) { return e.first == eventName; });
  if (entry == _handlersByEvent.end()) {
    _handlersByEvent.push_back({eventName, {{handlerName, std::move(handler)}}});
    return true;
  }
  auto& handlers = entry->second;
  auto it = std::find_if(handlers.begin(), handlers.end(), [&](const auto& h) { return h.first == handlerName; });
  if (it == handlers.end()) {
    handlers.push_back({handlerName, std::move(handler)});
    return true;
  }
  if (!replace) return false;
  it->second = std::move(handler);  // keeps its place
  return true;
}

void PlatformFFI::unregisterEventHandler(const std::string& eventName, const std::string& handlerName) {
  _engine.log("unregisterEventHandler " + eventName + " " + handlerName);
  for (auto& [name, handlers] : _handlersByEvent)
    if (name == eventName) std::erase_if(handlers, [&](const auto& h) { return h.first == handlerName; });
}

QCoro::Task<bool> PlatformFFI::tryHandle(GlobalEvent event) {
  if (!event.is_object() || !event.contains("name") || !event["name"].is_string()) co_return false;
  const std::string name = event["name"].get<std::string>();
  auto entry = std::find_if(_handlersByEvent.begin(), _handlersByEvent.end(),
                            [&](const auto& e) { return e.first == name; });
  if (entry == _handlersByEvent.end() || entry->second.empty()) co_return false;
  // A snapshot: handlers may unregister themselves (or others) while running.
  const auto handlers = entry->second;
  for (const auto& [handlerName, handler] : handlers) co_await handler(event);
  co_return true;
}

void PlatformFFI::setEventCallback(EventHandler callback) { _fallbackCallback = std::move(callback); }

int64_t PlatformFFI::getRgbaSize(const QUuid& sessionId, uintptr_t display) {
  return ffiBind().sessionGetRgbaSize(sessionId, display);
}

namespace {
// The id as QUuid::toString(WithoutBraces) writes it, lower case, into out.
const char* uuidText(const QUuid& u, std::array<char, 37>& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t at = 0;
  auto put = [&](uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) out[at++] = kHex[(v >> (4 * i)) & 0xf];
  };
  put(u.data1, 8);
  out[at++] = '-';
  put(u.data2, 4);
  out[at++] = '-';
  put(u.data3, 4);
  out[at++] = '-';
  put(static_cast<uint64_t>(u.data4[0]) << 8 | u.data4[1], 4);
  out[at++] = '-';
  for (int i = 2; i < 8; ++i) put(u.data4[i], 2);
  out[at] = '\0';
  return out.data();
}
}  // namespace

std::optional<std::span<const uint8_t>> PlatformFFI::getRgba(const QUuid& sessionId, int32_t display,
                                                             int64_t length) {
  if (_rawGetRgba == nullptr) return std::nullopt;
  if (length < 0) throw std::invalid_argument("negative frame length");
  // NUL-terminated lower-case text of the id, on the stack: asked once a frame.
  std::array<char, 37> id{};
  const uint8_t* data = _rawGetRgba(uuidText(sessionId, id), display);
  if (data == nullptr) return std::nullopt;
  return std::span<const uint8_t>(data, static_cast<size_t>(length));
}

void PlatformFFI::nextRgba(const QUuid& sessionId, uintptr_t display) { ffiBind().sessionNextRgba(sessionId, display); }

void PlatformFFI::registerGpuTexture(const QUuid& sessionId, uintptr_t display, uintptr_t output) {
  ffiBind().sessionRegisterGpuTexture(sessionId, display, output);
}

void PlatformFFI::registerPixelbufferTexture(const QUuid& sessionId, uintptr_t display, uintptr_t ptr) {
  ffiBind().sessionRegisterPixelbufferTexture(sessionId, display, ptr);
}

std::string PlatformFFI::translate(const std::string& name, const std::string& locale) {
  return ffiBind().translate(name, locale);
}

QString PlatformFFI::getVersion() const { return _engine.host().packageVersion(); }

}  // namespace ui
