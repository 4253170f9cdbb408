/*
 * Keeps the list of incoming connections and the password settings in step with the core. Core
 * events add, change and remove single clients, while a repeating poll rereads the settings and
 * status and, in the connection window, reloads the list when the core reports a different count.
 * The client list and the tabs run in parallel, one index for both, so code that changes one has
 * to change the other. Views learn of changes through changed(). Work that outlasts a call holds a
 * weak token and tests it before touching the model again.
 */
#include "models/server_model.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include <QWidget>

#include "base/engine.h"
#include "base/model_ui.h"
#include "base/native_model.h"
#include "base/option_helpers.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/chat_model.h"
#include "models/model.h"

namespace ui {

namespace {

using PlainJson = nlohmann::json;

// Missing and null are treated alike. The result refers into j, so j has to outlive its use.
const PlainJson& required(const PlainJson& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) throw std::invalid_argument(std::string("missing key \"") + key + "\"");
  return *it;
}

// Nothing is converted: 1 or "true" throws just as a missing key does.
bool flag(const PlainJson& j, const char* key) {
  const PlainJson& v = required(j, key);
  if (!v.is_boolean()) throw std::invalid_argument(std::string("\"") + key + "\" is not a bool");
  return v.get<bool>();
}

// Checks presence and type only; an empty text is a valid value.
QString text(const PlainJson& j, const char* key) {
  const PlainJson& v = required(j, key);
  if (!v.is_string()) throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
  return QString::fromStdString(v.get<std::string>());
}

// The three keys that may be missing or null.
bool optionalFlag(const PlainJson& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? false : flag(j, key);
}
QString optionalText(const PlainJson& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? QString() : text(j, key);
}

// A text comes back without quotes and other values as their JSON form, so 7 and "7" both give 7,
// and true and "true" both give true. Callers need not care which form the event used.
std::string eventText(const nlohmann::ordered_json& evt, const char* key) {
  auto it = evt.find(key);
  if (it == evt.end()) throw std::invalid_argument(std::string("missing key \"") + key + "\"");
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// The client sits inside the event as JSON text, hence the second parse. A nested object works
// too, as eventText dumps it back to text.
Client clientOf(const nlohmann::ordered_json& evt) { return Client::fromJson(PlainJson::parse(eventText(evt, "client"))); }

// The whole text has to be a number in int range: "12" gives 12, while "12a", " 12", an empty text
// and 99999999999 throw.
int parseId(const std::string& s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) throw std::invalid_argument("not a connection id: " + s);
  return v;
}

}  // namespace

// Throws at the first key that is missing or of the wrong type, so callers get a whole record or
// none.
Client Client::fromJson(const PlainJson& j) {
  if (!j.is_object()) throw std::invalid_argument("not an object");
  const PlainJson& id = required(j, "id");
  if (!id.is_number_integer()) throw std::invalid_argument("\"id\" is not an integer");
  Client c;
  c.id = id.get<int>();
  c.authorized = flag(j, "authorized");
  c.isFileTransfer = flag(j, "is_file_transfer");
  c.isViewCamera = flag(j, "is_view_camera");
  c.isTerminal = optionalFlag(j, "is_terminal");
  c.portForward = text(j, "port_forward");
  c.name = text(j, "name");
  c.avatar = optionalText(j, "avatar");
  c.peerId = text(j, "peer_id");
  c.keyboard = flag(j, "keyboard");
  c.clipboard = flag(j, "clipboard");
  c.audio = flag(j, "audio");
  c.file = flag(j, "file");
  c.restart = flag(j, "restart");
  c.recording = flag(j, "recording");
  c.blockInput = flag(j, "block_input");
  c.privacyMode = optionalFlag(j, "privacy_mode");
  c.disconnected = flag(j, "disconnected");
  c.fromSwitch = flag(j, "from_switch");
  c.inVoiceCall = flag(j, "in_voice_call");
  c.incomingVoiceCall = flag(j, "incoming_voice_call");
  return c;
}

// Writes the keys that fromJson reads. updateClientState also compares two records through it, so
// a field left out here would change without being noticed. The unread count is not part of it and
// is carried over by hand there.
nlohmann::ordered_json Client::toJson() const {
  return nlohmann::ordered_json{{"id", id},
                                {"authorized", authorized},
                                {"is_file_transfer", isFileTransfer},
                                {"is_view_camera", isViewCamera},
                                {"is_terminal", isTerminal},
                                {"port_forward", portForward.toStdString()},
                                {"name", name.toStdString()},
                                {"avatar", avatar.toStdString()},
                                {"peer_id", peerId.toStdString()},
                                {"keyboard", keyboard},
                                {"clipboard", clipboard},
                                {"audio", audio},
                                {"file", file},
                                {"restart", restart},
                                {"recording", recording},
                                {"block_input", blockInput},
                                {"privacy_mode", privacyMode},
                                {"disconnected", disconnected},
                                {"from_switch", fromSwitch},
                                {"in_voice_call", inVoiceCall},
                                {"incoming_voice_call", incomingVoiceCall}};
}

// The order decides when several flags are set: file transfer wins over camera, camera over
// terminal. A connection with no special mark counts as remote control.
ClientType Client::type() const {
  if (isFileTransfer) return ClientType::file;
  if (isViewCamera) return ClientType::camera;
  if (isTerminal) return ClientType::terminal;
  if (!portForward.isEmpty()) return ClientType::portForward;
  return ClientType::remote;
}

// Connection 12 gives LOGIN12. dismissLoginDialog finds the dialog by this tag, so the code that
// opens it has to use the same one.
QString getLoginDialogTag(int id) { return "LOGIN" + QString::number(id); }

// With the parent already gone there is no scheduler, and the model stays idle: no poll is armed.
ServerModel::ServerModel(std::weak_ptr<FFI> parent) : _parent(std::move(parent)) {
  tabController.log = [this](const QString& line) { log(line); };
  auto* s = scheduler();
  if (s == nullptr) return;
  if (auto ffi = _parent.lock(); ffi && ffi->engine().platformFFI().isBound())
    serverId = serverPasswd = QString::fromStdString(
        ffi->engine().platformFFI().translate("Generating ...", ffi->engine().localeName().toStdString()));
  // One poll once the options are in sync, then every 500 ms. Callbacks,
  // not coroutines: a call the core never answers (the window went) leaves
  // nothing behind.
  std::weak_ptr<const bool> alive = _alive;
  s->after(0, [this, alive] {
    if (alive.expired()) return;  // the model went first: nothing of it may be read
    auto ffi = _parent.lock();
    // A window whose bridge failed to start has nothing to poll.
    if (!ffi || !ffi->engine().platformFFI().isBound()) return;
    ffi->engine().platformFFI().ffiBind().optionSynced().then([this, alive](const auto& f) {
      if (alive.expired()) return;
      // A failed call throws from value(). That is ignored, because the repeating poll is armed
      // regardless of this answer.
      try {
        if (f.value()) timerCallback();
      } catch (const std::exception&) {
      }
    });
  });
  _poll = std::make_unique<ScopedTimer>(*s);
  armPoll();
}

ServerModel::~ServerModel() = default;

// Null once the parent is gone, so callers test it before use.
Scheduler* ServerModel::scheduler() const {
  auto ffi = _parent.lock();
  return ffi ? &ffi->engine().scheduler() : nullptr;
}

// The timer fires once per start, so each tick arms the next one first and then does its work.
// After stopPoll there is no timer left, and the check above keeps it that way.
void ServerModel::armPoll() {
  if (!_poll) return;
  _poll->start(kPollMs, [this] {
    armPoll();
    timerCallback();  // ticks do not wait for each other
  });
}

void ServerModel::stopPoll() { _poll.reset(); }

void ServerModel::setCmWindow(CmWindow window) { _cm = std::make_unique<CmWindow>(std::move(window)); }

void ServerModel::log(const QString& line) const {
  if (auto ffi = _parent.lock()) ffi->log(line);
}

// Does nothing without a connection window or a show hook. A QCoro task starts running when it is
// called, so callers that need not wait can drop the result.
QCoro::Task<> ServerModel::showWindow() {
  if (_cm && _cm->show) co_await _cm->show();
}

QCoro::Task<> ServerModel::hideWindow() {
  if (_cm && _cm->hide) co_await _cm->hide();
}

// The position is also that of the client's tab. Gives -1 when no client has the id.
int ServerModel::indexOfId(int id) const {
  for (size_t i = 0; i < clients.size(); ++i)
    if (clients[i]->id == id) return static_cast<int>(i);
  return -1;
}

// Each tick starts the password read and the status query side by side. The client count is
// checked after the status answer, and only in the connection window.
void ServerModel::timerCallback() {
  std::weak_ptr<const bool> alive = _alive;
  auto ffi = _parent.lock();
  if (!ffi || ffi->closed || !ffi->engine().platformFFI().isBound()) return;
  auto* bind = &ffi->engine().platformFFI().ffiBind();
  readPasswordModel();
  bind->mainGetConnectStatus().then([this, alive, bind](const auto& f) {
    if (alive.expired()) return;
    try {
      if (const auto& status = _connectStatus.read(f.value())) {
        const int num = status->statusNum;
        // Signals only a real change, so a quiet poll does not make the views redraw.
        if (num != connectStatus) {
          connectStatus = num;
          Q_EMIT changed();
        }
      }
    } catch (const std::exception& e) {
      log(QString("server model poll failed: ") + e.what());
    }
    // Stands outside the try block, so a failed status read does not keep the client list from
    // being checked.
    if (!isCmWindow()) return;
    // Unreadable entries are added to the count. If the core has 3 connections and one could not
    // be decoded, 2 + 1 matches and the list is not reloaded on each tick.
    bind->cmCheckClientsLength(static_cast<uintptr_t>(clients.size() + _skippedClients)).then([this, alive](const auto& f) {
      if (alive.expired()) return;
      try {
        if (f.value()) {
          log("clients not match!");
          updateClientState();
          return;
        }
      } catch (const std::exception& e) {
        log(QString("server model poll failed: ") + e.what());
        return;
      }
      if (!clients.empty()) {
        emptyPollCount = 0;
        if (!hideCm) showWindow();
        return;
      }
      // With a limit of n, the nth empty poll in a row finds n - 1 here and closes the window.
      // Later ones no longer match, so close is called once per empty spell; a client resets the
      // count above.
      const int before = emptyPollCount++;
      hideWindow();
      if (before == kEmptyPollsBeforeClose - 1 && _cm && _cm->close) _cm->close();
    });
  });
}

// Merges the core's full list into the current one: decode, sort into known and new, drop what is
// not listed, then append the new ones. The tabs follow step by step, and one signal at the end
// covers it all.
QCoro::Task<> ServerModel::updateClientState() {
  std::weak_ptr<const bool> alive = _alive;
  auto ffi = _parent.lock();
  if (!ffi || !ffi->engine().platformFFI().isBound()) co_return;
  auto& bind = ffi->engine().platformFFI().ffiBind();
  // The strong reference is given up before waiting, so a slow answer does not keep the parent
  // alive.
  ffi.reset();
  std::string text;
  try {
    text = co_await bind.cmGetClientsState();
  } catch (const std::exception& e) {
    if (!alive.expired()) log(QString("Failed to get clients state: ") + e.what());
    co_return;
  }
  if (alive.expired()) co_return;
  PlainJson list;
  try {
    list = PlainJson::parse(text);
    if (!list.is_array()) throw std::invalid_argument("not a list");
  } catch (const std::exception& e) {
    log(QString::fromStdString("Failed to decode clientsJson: '" + text + "', error " + e.what()));
    co_return;
  }
  // A listed connection keeps its record, tab and card (its connected time
  // and unread count go on), and the selected tab stays; only connections
  // that came or went change the tabs. An element that cannot be read is
  // counted for the poll, so it does not reload the list again and again,
  // and logged once.
  const size_t before = clients.size();
  bool updated = false;
  size_t skipped = 0;
  std::vector<std::shared_ptr<Client>> listed, fresh;
  for (const auto& element : list) {
    std::shared_ptr<Client> read;
    try {
      read = std::make_shared<Client>(Client::fromJson(element));
    } catch (const std::exception& e) {
      ++skipped;
      const std::string dump = element.dump();
      if (_reportedBadClients.insert(dump).second)
        log(QString::fromStdString("Failed to decode clientJson '" + dump + "', error " + e.what()));
      continue;
    }
    const auto seen = [&](const auto& c) { return c->id == read->id; };
    // The first entry wins when the core lists an id twice; a second tab under the same key would
    // break the match between tabs and clients.
    if (std::any_of(listed.begin(), listed.end(), seen) || std::any_of(fresh.begin(), fresh.end(), seen)) continue;
    if (const int index = indexOfId(read->id); index >= 0) {
      auto& kept = clients[index];
      if (kept->toJson() != read->toJson()) {
        // Kept by hand, because the record just read knows nothing of unread messages. The
        // assignment below writes into the existing object, so others that share it see the new
        // values.
        read->unreadChatMessageCount = kept->unreadChatMessageCount;
        *kept = *read;
        updated = true;
      }
      listed.push_back(kept);
    } else {
      fresh.push_back(read);
    }
  }
  // Set anew on each reload, so an entry that has become readable or has gone no longer counts.
  _skippedClients = skipped;
  auto selectedKey = [this]() -> QString {
    const int s = tabController.selected();
    return s >= 0 && s < tabController.length() ? tabController.state().tabs[s].key : QString();
  };
  const QString selectedBefore = selectedKey();
  // Runs backwards so that an erase does not shift positions still to be visited. Kept clients are
  // found by pointer, as listed holds the same objects.
  for (int i = static_cast<int>(clients.size()) - 1; i >= 0; --i) {
    if (std::find(listed.begin(), listed.end(), clients[i]) != listed.end()) continue;
    clients.erase(clients.begin() + i);
    tabController.removeQuietly(i);  // without the removal hook, which would close the window
    updated = true;
  }
  // A removed selected tab hands the selection to another client: the
  // selection hook moves the chat, the title and the file log to it too.
  if (const QString now = selectedKey(); !now.isEmpty() && now != selectedBefore)
    tabController.jumpTo(tabController.selected());
  // Appended after the removals and with the tab directly after the client, which keeps both lists
  // in the same order.
  for (auto& client : fresh) {
    clients.push_back(client);
    addTab(client);
    updated = true;
  }
  if (isCmWindow()) {
    if (clients.empty()) {
      co_await hideWindow();
    } else if (!hideCm) {
      co_await showWindow();
    }
    // The model may have gone while the window was being shown or hidden, and the signal below
    // belongs to it.
    if (alive.expired()) co_return;
  }
  if (updated || clients.size() != before) Q_EMIT changed();
}

// May run twice for one connection, first while it waits for approval and again once it is
// authorised. The card is built only when no tab has the key yet.
void ServerModel::addTab(const std::shared_ptr<Client>& client) {
  TabInfo tab;
  tab.key = QString::number(client->id);
  // A client without a name is labelled by its ID rather than left blank.
  tab.label = client->name.trimmed().isEmpty() ? client->peerId : client->name;
  tab.closable = false;
  tab.onClose = [] {};
  if (_cm && _cm->cardOf && !tabController.indexOf(tab.key)) tab.page = _cm->cardOf(*client);
  tabController.add(std::move(tab));
  auto* s = scheduler();
  if (s == nullptr) return;
  std::weak_ptr<const bool> alive = _alive;
  // Raising the window is left to the scheduler, so it happens after the caller has finished its
  // changes.
  if (!hideCm)
    s->after(0, [this, alive] {
      if (!alive.expired() && _cm && _cm->toFront) _cm->toFront();
    });
  // A newly authorised client starts a countdown to minimise the window. Replacing the timer drops
  // an earlier countdown, so a second client soon after gives the full time again. hideCm is read
  // when the time is up, not now.
  if (client->authorized) {
    cmHiddenTimer = std::make_unique<ScopedTimer>(*s);
    cmHiddenTimer->start(kMinimizeAfterAcceptMs, [this, alive] {
      if (alive.expired()) return;
      if (!hideCm && _cm && _cm->minimize) _cm->minimize();
      cmHiddenTimer.reset();
    });
  }
  // Gives the chat the current connection id for this peer.
  if (auto ffi = _parent.lock()) ffi->chatModel->updateConnIdOfKey(MessageKey{client->peerId, client->id});
}

// An index outside the list is ignored. The client goes before its tab, so the removal hook
// already sees the shorter list.
void ServerModel::removeAt(int index) {
  if (index < 0 || index >= static_cast<int>(clients.size())) return;
  clients.erase(clients.begin() + index);
  if (index < tabController.length()) tabController.remove(index);
}

void ServerModel::dismissLoginDialog(int id) {
  if (auto ffi = _parent.lock()) ffi->dialogs().dismissByTag(getLoginDialogTag(id));
}

// A connection may be reported more than once. A new id is added with a tab; a known one that has
// just been authorised is marked so and gets addTab again; for the rest only the privacy mode is
// taken over. A malformed event is logged and leaves the list as it was.
void ServerModel::addConnection(const nlohmann::ordered_json& evt) {
  try {
    auto client = std::make_shared<Client>(clientOf(evt));
    const int found = indexOfId(client->id);
    if (client->authorized) {
      // The request is settled, whichever side answered it, so its dialog goes.
      dismissLoginDialog(client->id);
      if (found >= 0) {
        auto& listed = *clients[found];
        listed.privacyMode = client->privacyMode;
        // Already authorised earlier: there is nothing to do for the tab, and the minimise
        // countdown is not started again.
        if (listed.authorized) {
          Q_EMIT changed();
          return;
        }
        listed.authorized = true;
        // Goes on with the listed record in place of the parsed copy, so the tab and the list
        // refer to the same object.
        client = clients[found];
      } else {
        clients.push_back(client);
      }
    } else if (found >= 0) {
      clients[found]->privacyMode = client->privacyMode;
      Q_EMIT changed();
      return;
    } else {
      clients.push_back(client);
    }
    addTab(client);
    // A stale entry of an earlier connection of the same peer goes.
    for (size_t i = 0; i < clients.size(); ++i) {
      // Matched by peer, since the new connection has another id. The loop ends after one removal.
      if (clients[i]->disconnected && clients[i]->peerId == client->peerId) {
        removeAt(static_cast<int>(i));
        break;
      }
    }
    if (isCmWindow() && !hideCm) showWindow();
    Q_EMIT changed();
  } catch (const std::exception& e) {
    log(QString("Failed to call loginRequest,error:") + e.what());
  }
}

// Without close the entry and its tab stay, marked as disconnected, until the same peer connects
// again and addConnection drops it. A missing close counts as false, and an unknown id changes
// nothing in the list.
void ServerModel::onClientRemove(const nlohmann::ordered_json& evt) {
  try {
    const int id = parseId(eventText(evt, "id"));
    const bool close = evt.contains("close") && eventText(evt, "close") == "true";
    if (const int index = indexOfId(id); index >= 0) {
      if (close) {
        removeAt(index);
      } else {
        clients[index]->disconnected = true;
      }
      dismissLoginDialog(id);
    }
    if (isCmWindow() && clients.empty()) hideWindow();
    Q_EMIT changed();
  } catch (const std::exception& e) {
    log(QString("onClientRemove failed,error:") + e.what());
  }
}

// Takes only the two voice flags from the event; other fields of the listed client stay as they
// are. A connection not in the list is ignored.
void ServerModel::updateVoiceCallState(const nlohmann::ordered_json& evt) {
  try {
    const Client client = clientOf(evt);
    const int index = indexOfId(client.id);
    if (index < 0) return;
    clients[index]->inVoiceCall = client.inVoiceCall;
    clients[index]->incomingVoiceCall = client.incomingVoiceCall;
    // An incoming call raises the window even when hideCm is set, unlike a new tab.
    if (client.incomingVoiceCall)
      if (auto* s = scheduler()) {
        std::weak_ptr<const bool> alive = _alive;
        s->after(0, [this, alive] {
          if (!alive.expired() && _cm && _cm->toFront) _cm->toFront();
        });
      }
    Q_EMIT changed();
  } catch (const std::exception& e) {
    log(QString("updateVoiceCallState failed: ") + e.what());
  }
}

void ServerModel::setShowElevation(bool show) {
  if (show == showElevation) return;
  showElevation = show;
  Q_EMIT changed();
}

// The answer is sent without waiting for a result, and the local record is changed at once.
// Accepting marks the client; refusing takes it and its tab away.
void ServerModel::sendLoginResponse(const std::shared_ptr<Client>& client, bool accept) {
  auto ffi = _parent.lock();
  if (!ffi || !client) return;
  ffi->engine().platformFFI().ffiBind().cmLoginRes(client->id, accept);
  ffi.reset();
  if (accept) {
    client->authorized = true;
    Q_EMIT changed();
    return;
  }
  // Searched by pointer, not by id: a record that has already left the list gives -1 and nothing
  // is removed.
  int index = -1;
  for (size_t i = 0; i < clients.size(); ++i)
    if (clients[i] == client) index = static_cast<int>(i);
  if (index >= 0) {
    if (index < tabController.length()) tabController.remove(index);
    clients.erase(clients.begin() + index);
  }
}

void ServerModel::jumpTo(int id) { tabController.jumpTo(indexOfId(id)); }

// A failed close call is thrown once all are awaited, and the list stays
// (a connection may still be open); the tabs go quietly, without the
// removal hook, which would close the window again after the last one.
QCoro::Task<> ServerModel::closeAll(bool byOperator) {
  std::weak_ptr<const bool> alive = _alive;
  auto ffi = _parent.lock();
  if (!ffi || !ffi->engine().platformFFI().isBound()) co_return;
  auto& bind = ffi->engine().platformFFI().ffiBind();
  ffi.reset();
  // Sent all at once, then waited for together.
  std::vector<bridge::BridgeFuture<bridge::Unit>> sent;
  for (const auto& c : clients) sent.push_back(byOperator ? bind.cmCloseConnection(c->id) : bind.cmCloseConnectionWindow(c->id));
  // Keeps the first failure only, and the loop goes on, so the remaining calls are still awaited
  // and logged.
  std::exception_ptr failed;
  for (auto& f : sent) {
    try {
      co_await f;
    } catch (const std::exception& e) {
      if (!alive.expired()) log(QString("Failed to close a connection: ") + e.what());
      if (!failed) failed = std::current_exception();
    }
  }
  // Thrown before the lists are cleared and before the token is tested, so the caller hears of it
  // even when the model has gone.
  if (failed) std::rethrow_exception(failed);
  if (alive.expired()) co_return;
  clients.clear();
  tabController.clearQuietly();
}

QCoro::Task<> ServerModel::startService() {
  std::weak_ptr<const bool> alive = _alive;
  // Set and signalled before the bridge is looked at, so views show the start without waiting for
  // the core.
  _isStartService = true;
  Q_EMIT changed();
  auto ffi = _parent.lock();
  // A window whose bridge failed to start has no service to start.
  if (!ffi || !ffi->engine().platformFFI().isBound()) co_return;
  // The listener comes before the service, so that events raised during the start already have a
  // receiver.
  ffi->ffiModel->updateEventListener(ffi->sessionId, QString());
  auto& bind = ffi->engine().platformFFI().ffiBind();
  ffi.reset();
  co_await bind.mainStartService();
  if (!alive.expired()) updateClientState();
}

// Tells whether a click may be acted on: true when the time the core returns lies more than
// kClickGuardMs before the click. With a click at 10000 and a returned time of 9000 the gap is
// 1000, which passes only if the guard is below 1000. The local option, when set, skips the check.
QCoro::Task<bool> ServerModel::checkClickTime(int connId) {
  std::weak_ptr<const bool> alive = _alive;
  auto ffi = _parent.lock();
  if (!ffi || !ffi->engine().platformFFI().isBound()) co_return false;
  auto& bind = ffi->engine().platformFFI().ffiBind();
  Scheduler& clock = ffi->engine().scheduler();
  const QString allowKey = "allow-remote-cm-modification";
  if (common::option2bool(allowKey, QString::fromStdString(bind.mainGetLocalOption(allowKey.toStdString())))) co_return true;
  ffi.reset();
  // Taken before the waits below; read after them, it would widen the gap by the waiting time and
  // let more clicks pass.
  const int64_t clickedAt = clock.nowMs();
  co_await bind.cmCheckClickTime(connId);
  // clock and bind are plain references, so the token is tested before either is used again.
  if (alive.expired()) co_return false;
  co_await sleepFor(clock, kClickGuardMs);
  if (alive.expired()) co_return false;
  const double injectedAt = co_await bind.cmGetClickTime();
  co_return !alive.expired() && static_cast<double>(clickedAt) - injectedAt > kClickGuardMs;
}

QCoro::Task<> ServerModel::fetchID() {
  std::weak_ptr<const bool> alive = _alive;
  auto ffi = _parent.lock();
  if (!ffi || !ffi->engine().platformFFI().isBound()) co_return;
  auto& bind = ffi->engine().platformFFI().ffiBind();
  ffi.reset();
  const QString id = QString::fromStdString(co_await bind.mainGetMyId());
  // An unchanged id ends here without a signal.
  if (alive.expired() || id == serverId) co_return;
  serverId = id;
  Q_EMIT changed();
}

namespace {

// The password settings in the order they are read: the one-time password,
// then these options (the last two are switches).
constexpr const char* kPasswordOptions[] = {"verification-method", "temporary-password-length", "approve-mode",
                                            "allow-numeric-one-time-password", "stop-service"};

// One read of them: the values so far and what runs at the end, shared by
// its steps, so that a step's callback holds one pointer.
struct PasswordRead {
  bridge::KelvoranImpl* bind;
  std::weak_ptr<const bool> alive;
  // The number of values also serves as the step counter, so it has to grow by one per answer.
  std::vector<QString> values;
  std::function<void(const QString& error)> done;
};

// Reads them one after another with callbacks: a call the core never
// answers (the window went) leaves nothing behind.
void readPasswordOptions(std::shared_ptr<PasswordRead> read) {
  // Step 0 asks for the one-time password, later steps for option next - 1. With three values
  // read, next is 3 and kPasswordOptions[2], the approve mode, is asked for.
  const size_t next = read->values.size();
  auto step = [read](const auto& f) {
    if (read->alive.expired()) return;
    try {
      read->values.push_back(QString::fromStdString(f.value()));
    } catch (const std::exception& e) {
      // The first failure ends the read, and the values collected so far are not applied.
      read->done(e.what());
      return;
    }
    // Five options and the password make six values, so the read is complete once the size exceeds
    // five.
    if (read->values.size() > std::size(kPasswordOptions)) {
      read->done({});
    } else {
      readPasswordOptions(read);
    }
  };
  if (next == 0) {
    read->bind->mainGetTemporaryPassword().then(std::move(step));
  } else {
    read->bind->mainGetOption(kPasswordOptions[next - 1]).then(std::move(step));
  }
}

}  // namespace

// The callback runs after a good read, after a failed one, and at once when there is no bridge. It
// does not run if the model goes in between.
void ServerModel::readPasswordModel(std::function<void()> done) {
  auto ffi = _parent.lock();
  if (!ffi || !ffi->engine().platformFFI().isBound()) {
    if (done) done();
    return;
  }
  auto read = std::make_shared<PasswordRead>();
  read->bind = &ffi->engine().platformFFI().ffiBind();
  read->alive = _alive;
  read->values.reserve(std::size(kPasswordOptions) + 1);
  // The read's own pointer is not held here: its last step holds the read.
  read->done = [this, raw = read.get(), done = std::move(done)](const QString& error) {
    // Settings are applied as a full set or not at all, so the fields do not mix two reads.
    if (error.isEmpty()) {
      applyPasswordModel(raw->values);
    } else {
      log("Failed to update the password model: " + error);
    }
    if (done) done();
  };
  readPasswordOptions(std::move(read));
}

// Expects six values in the order they were read: the password first, then the five options.
// Differences are gathered in one flag, so several changes lead to a single signal.
void ServerModel::applyPasswordModel(const std::vector<QString>& v) {
  const QString& temporaryPassword = v[0];
  const QString& method = v[1];
  const QString& length = v[2];
  const QString& approve = v[3];
  // Literals, not texts made of kPasswordOptions: the poll applies a read every 500 ms.
  const bool numeric = common::option2bool(QStringLiteral("allow-numeric-one-time-password"), v[4]);
  const bool stopped = common::option2bool(QStringLiteral("stop-service"), v[5]);
  bool update = false;
  if (approve != approveMode) {
    approveMode = approve;
    update = true;
  }
  const QString oldPasswd = serverPasswd;
  // A dash stands in for the password when a one-time password cannot be used. approveMode was
  // updated just above, so a switch to click takes effect in the same read. An empty password from
  // the core leaves the shown one in place.
  if (stopped || method == QLatin1StringView("use-permanent-password") || approveMode == QLatin1StringView("click")) {
    if (serverPasswd != QLatin1StringView("-")) serverPasswd = QStringLiteral("-");
  } else if (!temporaryPassword.isEmpty() && temporaryPassword != serverPasswd) {
    serverPasswd = temporaryPassword;
  }
  if (serverPasswd != oldPasswd) update = true;
  if (method != _verificationMethod) {
    _verificationMethod = method;
    update = true;
  }
  // An empty optional differs from any text, so the first read gets in here and is stored. A later
  // change, say from 6 to 8, also asks the core for a new password, which a following read picks
  // up.
  if (length != _temporaryPasswordLength) {
    // The first value read after start is no change of the length.
    if (_temporaryPasswordLength)
      if (auto ffi = _parent.lock(); ffi && ffi->engine().platformFFI().isBound())
        ffi->engine().platformFFI().ffiBind().mainUpdateTemporaryPassword();
    _temporaryPasswordLength = length;
    update = true;
  }
  if (numeric != allowNumericOneTimePassword) {
    allowNumericOneTimePassword = numeric;
    update = true;
  }
  if (update) Q_EMIT changed();
}

// Turns the callback form into something that can be awaited. A failed read completes the promise
// as well, so a waiter learns that the read has ended, not that it went well.
QCoro::Task<> ServerModel::updatePasswordModel() {
  auto ffi = _parent.lock();
  if (!ffi) co_return;
  bridge::BridgePromise<bool> read(&ffi->engine().hub());
  ffi.reset();
  readPasswordModel([read] { read.complete(true); });
  co_await read.future();
}

// An empty or unknown stored value reads as both passwords. The raw text stays in the field, where
// applyPasswordModel needs it to notice changes.
QString ServerModel::verificationMethod() const {
  static constexpr const char* known[] = {"use-temporary-password", "use-permanent-password", "use-both-passwords"};
  for (const char* k : known)
    if (_verificationMethod == k) return _verificationMethod;
  return "use-both-passwords";
}

// Only 6, 8 and 10 are passed on; an unset length or a value such as 12 reads as 6.
QString ServerModel::temporaryPasswordLength() const {
  const QString length = _temporaryPasswordLength.value_or(QString());
  if (length == "6" || length == "8" || length == "10") return length;
  return "6";
}

namespace {
// Takes the parent and both texts by value, so the coroutine owns what it needs and does not
// depend on the model while it waits.
QCoro::Task<> storeOption(std::weak_ptr<FFI> parent, std::string key, std::string value) {
  auto ffi = parent.lock();
  if (!ffi || !ffi->engine().platformFFI().isBound()) co_return;
  auto& bind = ffi->engine().platformFFI().ffiBind();
  ffi.reset();
  co_await bind.mainSetOption(key, value);
}
}  // namespace

// The model's own field is not touched; the next password read brings the stored value back and
// signals the change. The two setters below work the same way.
QCoro::Task<> ServerModel::setVerificationMethod(QString method) {
  auto store = storeOption(_parent, "verification-method", method.toStdString());
  co_await store;
}

QCoro::Task<> ServerModel::setTemporaryPasswordLength(QString length) {
  auto store = storeOption(_parent, "temporary-password-length", length.toStdString());
  co_await store;
}

QCoro::Task<> ServerModel::setApproveMode(QString mode) {
  auto store = storeOption(_parent, "approve-mode", mode.toStdString());
  co_await store;
}

QCoro::Task<> ServerModel::switchAllowNumericOneTimePassword() {
  const QString key = "allow-numeric-one-time-password";
  bool custom = false;
  if (auto ffi = _parent.lock(); ffi && ffi->engine().platformFFI().isBound())
    custom = ffi->engine().platformFFI().ffiBind().isCustomClient();
  // Negates the value last read from the core. bool2option turns it into the option's text, which
  // may depend on the key and on whether the client is a custom one.
  auto store = storeOption(_parent, key.toStdString(), common::bool2option(key, !allowNumericOneTimePassword, custom).toStdString());
  co_await store;
}

}  // namespace ui
