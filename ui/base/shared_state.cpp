#include "base/shared_state.h"

namespace ui::common {

void PeerBoolOption::init(ObjectRegistry& r, const QString& id, const std::function<bool()>& loader) {
  const bool value = loader ? loader() : start();
  if (auto v = tryFind(r, id)) {
    v->set(value);
  } else {
    r.put(tag(id), std::make_shared<Value>(value));
  }
}

void RemoteCountState::init(ObjectRegistry& r) {
  if (auto v = r.tryFind<Observable<int>>(tag())) {
    v->set(1);
  } else {
    r.put(tag(), std::make_shared<Observable<int>>(1));
  }
}

void initSharedStates(ObjectRegistry& r, const QString& id) {
  PrivacyModeState::init(r, id);
  BlockInputState::init(r, id);
  CurrentDisplayState::init(r, id);
  KeyboardEnabledState::init(r, id);
  ShowRemoteCursorState::init(r, id);
  ShowRemoteCursorLockState::init(r, id);
  RemoteCursorMovedState::init(r, id);
  FingerprintState::init(r, id);
  PeerBoolOption::init(r, id, [] { return false; });
  UnreadChatCountState::init(r, id);
}

void removeSharedStates(ObjectRegistry& r, const QString& id) {
  PrivacyModeState::remove(r, id);
  BlockInputState::remove(r, id);
  CurrentDisplayState::remove(r, id);
  KeyboardEnabledState::remove(r, id);
  ShowRemoteCursorState::remove(r, id);
  ShowRemoteCursorLockState::remove(r, id);
  RemoteCursorMovedState::remove(r, id);
  FingerprintState::remove(r, id);
  PeerBoolOption::remove(r, id);
  UnreadChatCountState::remove(r, id);
}

}  // namespace ui::common
