// The app's side of the host's deep-link facility, one per window engine.
// On kDeepLinkChannel the window asks "getInitialLink" (the link the
// application was opened with: a text, or none) and subscribes with
// "listen" ("cancel" ends it); the host then calls "onLink" with each later
// link (a text, or none) and "onError" with a text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include <QString>
#include <QVariant>
#include <qcoro/qcorotask.h>

#include "engine_host.h"

namespace ui {

inline constexpr const char* kDeepLinkChannel = "kelvoran/deep_links";

// The longest link taken (in bytes of UTF-8): a longer one, initial or
// later, is refused with one short line in the log and opens nothing.
inline constexpr qsizetype kMaxDeepLinkBytes = 4096;

class Engine;

class DeepLinks {
 public:
  using LinkListener = std::function<void(std::optional<QString> link)>;
  using ErrorListener = std::function<void(QString error)>;

  explicit DeepLinks(Engine& engine);
  ~DeepLinks();

  // Throws std::runtime_error when the host fails the request.
  QCoro::Task<std::optional<QString>> getInitialLink();
  // Later links go to every listener until it is cancelled.
  uint64_t listen(LinkListener onLink, ErrorListener onError = {});
  void cancel(uint64_t id);
  size_t listeners() const { return _listeners.size(); }

 private:
  void handle(const QString& method, const QVariant& argument, MethodReply reply);
  // The link a host call carries; none for none, and for one too long (logged).
  std::optional<QString> linkOf(const QVariant& v) const;

  struct Listener {
    LinkListener onLink;
    ErrorListener onError;
  };
  Engine& _engine;
  std::map<uint64_t, Listener> _listeners;
  uint64_t _next = 1;
};

// One subscription; cancelled by cancel() or when it goes.
class DeepLinkSubscription {
 public:
  DeepLinkSubscription() = default;
  DeepLinkSubscription(DeepLinks& links, uint64_t id) : _links(&links), _id(id) {}
  DeepLinkSubscription(DeepLinkSubscription&& o) noexcept : _links(o._links), _id(o._id) { o._links = nullptr; }
  DeepLinkSubscription& operator=(DeepLinkSubscription&& o) noexcept {
    if (this != &o) {
      cancel();
      _links = o._links;
      _id = o._id;
      o._links = nullptr;
    }
    return *this;
  }
  ~DeepLinkSubscription() { cancel(); }
  void cancel() {
    if (_links) _links->cancel(_id);
    _links = nullptr;
  }
  bool active() const { return _links != nullptr; }

 private:
  DeepLinks* _links = nullptr;
  uint64_t _id = 0;
};

}  // namespace ui
