// The per-peer states of a window: small observable values registered in
// the engine's object registry under a prefix plus the peer ID, so that
// any view of the window (tab bar, toolbar, monitor buttons, cursor
// painter, chat badge) finds them by the peer ID alone. Beside them: the
// peer's connection type, the window's count of remote tabs and the middle
// block of a session page's overlay as the models see it.
#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "base/object_registry.h"
#include "base/state_model.h"

namespace ui::common {

// One per-peer state: `Derived` names the tag prefix and the start value.
// `find` throws std::out_of_range when the state is not registered.
template <class Derived, class T>
class PeerState {
 public:
  using Value = Observable<T>;
  static QString tag(const QString& id) { return QString(Derived::prefix) + id; }
  static std::shared_ptr<Value> find(const ObjectRegistry& r, const QString& id) { return r.find<Value>(tag(id)); }
  static std::shared_ptr<Value> tryFind(const ObjectRegistry& r, const QString& id) {
    return r.tryFind<Value>(tag(id));
  }
  // A registered state goes back to its start value (unless the state
  // keeps its value); otherwise a new one is registered.
  static void init(ObjectRegistry& r, const QString& id) {
    if (auto v = r.tryFind<Value>(tag(id))) {
      if (!Derived::keepsValue) v->set(Derived::start());
    } else {
      r.put(tag(id), std::make_shared<Value>(Derived::start()));
    }
  }
  static void remove(ObjectRegistry& r, const QString& id) { r.remove<Value>(tag(id)); }
  // Sets the value when the state is registered; false when it is not.
  static bool trySet(const ObjectRegistry& r, const QString& id, T value) {
    auto v = tryFind(r, id);
    if (v) v->set(std::move(value));
    return v != nullptr;
  }
};

#define QEXA_PEER_STATE(Name, Type, Prefix, Start, Keeps)        \
  struct Name : PeerState<Name, Type> {                          \
    static constexpr const char* prefix = Prefix;                \
    static constexpr bool keepsValue = Keeps;                    \
    static Type start() { return Start; }                        \
  }

// The privacy-mode implementation key of the peer; empty: off.
QEXA_PEER_STATE(PrivacyModeState, QString, "privacy_mode_", QString(), true);
QEXA_PEER_STATE(BlockInputState, bool, "block_input_", false, false);
QEXA_PEER_STATE(CurrentDisplayState, int, "current_display_", 0, false);
QEXA_PEER_STATE(KeyboardEnabledState, bool, "keyboard_enabled_", true, false);
QEXA_PEER_STATE(ShowRemoteCursorState, bool, "show_remote_cursor_", false, false);
QEXA_PEER_STATE(ShowRemoteCursorLockState, bool, "show_remote_cursor_lock_", false, false);
QEXA_PEER_STATE(RemoteCursorMovedState, bool, "remote_cursor_moved_", false, false);
QEXA_PEER_STATE(FingerprintState, QString, "fingerprint_", QString(), false);
QEXA_PEER_STATE(UnreadChatCountState, int, "unread_chat_count_", 0, false);
#undef QEXA_PEER_STATE

// The session toggle option "zoom-cursor" of the peer; init first runs the loader.
struct PeerBoolOption : PeerState<PeerBoolOption, bool> {
  static constexpr const char* prefix = "peer_{zoom-cursor}_";
  static constexpr bool keepsValue = false;
  static bool start() { return false; }
  static void init(ObjectRegistry& r, const QString& id, const std::function<bool()>& loader);
};

// The number of remote-desktop tabs of the window (no peer ID); starts at 1.
struct RemoteCountState {
  static QString tag() { return "remote_count_"; }
  static void init(ObjectRegistry& r);
  static std::shared_ptr<Observable<int>> find(const ObjectRegistry& r) { return r.find<Observable<int>>(tag()); }
};

// The ten states of a peer, in this order; a second page of the same peer
// re-initialises them (the privacy-mode key stays).
void initSharedStates(ObjectRegistry& r, const QString& id);
void removeSharedStates(ObjectRegistry& r, const QString& id);

// How the peer is connected: "secure"/"insecure", ""/"_relay" and the
// stream type; each "InvalidValueStr" until set.
inline constexpr const char* kInvalidValueStr = "InvalidValueStr";
struct ConnectionType {
  Observable<QString> secure{kInvalidValueStr};
  Observable<QString> direct{kInvalidValueStr};
  Observable<QString> streamType{kInvalidValueStr};
  void setSecure(bool v) { secure.set(v ? "secure" : "insecure"); }
  void setDirect(bool v) { direct.set(v ? "" : "_relay"); }
  bool isValid() const {
    return secure.get() != kInvalidValueStr && direct.get() != kInvalidValueStr && streamType.get() != kInvalidValueStr;
  }
};
struct ConnectionTypeState {
  static QString tag(const QString& id) { return "connection_type_" + id; }
  static void init(ObjectRegistry& r, const QString& id) {
    if (!r.isRegistered<ConnectionType>(tag(id))) r.put(tag(id), std::make_shared<ConnectionType>());
  }
  static std::shared_ptr<ConnectionType> find(const ObjectRegistry& r, const QString& id) {
    return r.find<ConnectionType>(tag(id));
  }
  static std::shared_ptr<ConnectionType> tryFind(const ObjectRegistry& r, const QString& id) {
    return r.tryFind<ConnectionType>(tag(id));
  }
  static void remove(ObjectRegistry& r, const QString& id) { r.remove<ConnectionType>(tag(id)); }
};

// The middle block of a session page's overlay: while blocked it takes
// every pointer press on the page. The chat model holds it; the overlay
// state of the page implements it.
class OverlayMiddleBlock {
 public:
  virtual ~OverlayMiddleBlock() = default;
  virtual bool middleBlocked() const = 0;
  virtual void setMiddleBlocked(bool blocked) = 0;
  virtual void addMiddleBlockedListener(std::function<void(bool)> listener) = 0;
};

}  // namespace ui::common
