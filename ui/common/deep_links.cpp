#include "common/deep_links.h"

#include <stdexcept>

#include "base/engine.h"
#include "generated_bridge/bridge_future.h"

namespace ui {

std::optional<QString> DeepLinks::linkOf(const QVariant& v) const {
  if (!v.isValid() || v.isNull()) return std::nullopt;
  QString link = v.toString();
  // The character count first: a huge text is not converted to be measured.
  if (link.size() > kMaxDeepLinkBytes || link.toUtf8().size() > kMaxDeepLinkBytes) {
    _engine.log(QString("Refused a deep link of %1 characters (at most %2 bytes are taken)")
                    .arg(link.size())
                    .arg(kMaxDeepLinkBytes)
                    .toStdString());
    return std::nullopt;
  }
  return link;
}

DeepLinks::DeepLinks(Engine& engine) : _engine(engine) {
  _engine.setHostChannelHandler(kDeepLinkChannel, [this](const QString& method, const QVariant& argument,
                                                         MethodReply reply) { handle(method, argument, reply); });
}

DeepLinks::~DeepLinks() {
  if (!_listeners.empty()) _engine.invokeHost(kDeepLinkChannel, "cancel", {}, {});
  _engine.setHostChannelHandler(kDeepLinkChannel, {});
}

QCoro::Task<std::optional<QString>> DeepLinks::getInitialLink() {
  bridge::BridgePromise<QVariant> promise(&_engine.hub());
  _engine.invokeHost(kDeepLinkChannel, "getInitialLink", {}, [promise](MethodResult result) {
    if (result) {
      promise.complete(*result);
    } else {
      promise.fail(std::make_exception_ptr(std::runtime_error(result.error().toStdString())));
    }
  });
  co_return linkOf(co_await promise.future());
}

uint64_t DeepLinks::listen(LinkListener onLink, ErrorListener onError) {
  if (_listeners.empty()) _engine.invokeHost(kDeepLinkChannel, "listen", {}, {});
  const uint64_t id = _next++;
  _listeners[id] = Listener{std::move(onLink), std::move(onError)};
  return id;
}

void DeepLinks::cancel(uint64_t id) {
  if (_listeners.erase(id) == 0) return;
  if (_listeners.empty()) _engine.invokeHost(kDeepLinkChannel, "cancel", {}, {});
}

void DeepLinks::handle(const QString& method, const QVariant& argument, MethodReply reply) {
  // Read once, however many listen.
  const std::optional<QString> link = method == "onLink" ? linkOf(argument) : std::nullopt;
  if (method == "onLink" && !link && argument.isValid() && !argument.isNull()) {
    if (reply) reply(QVariant());
    return;  // refused
  }
  // A snapshot: a listener may cancel itself or others while it runs.
  std::vector<uint64_t> ids;
  for (const auto& [id, l] : _listeners) ids.push_back(id);
  for (auto id : ids) {
    auto it = _listeners.find(id);
    if (it == _listeners.end()) continue;
    const Listener l = it->second;
    if (method == "onLink") {
      if (l.onLink) l.onLink(link);
    } else if (method == "onError") {
      if (l.onError) l.onError(argument.toString());
    }
  }
  if (reply) reply(QVariant());
}

}  // namespace ui
