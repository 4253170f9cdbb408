// The input model's view of other windows: the geometry of the other
// remote-desktop windows that a drag may run into, and the window's table
// of side buttons held down, released when their session closes.
#include <map>

#include <QJsonArray>
#include <QJsonDocument>

#include "base/desktop_multi_window.h"
#include "base/engine.h"
#include "models/input_model.h"
#include "models/model.h"

namespace ui {

namespace {

// Which input model holds each side button down; one per window.
struct SideButtons {
  // Keyed by the button's number, 8 or 16, so each button has at most one holder and a later press
  // by another model replaces the earlier one.
  std::map<int, InputModel*> holders;
};

// The table lives in the engine's registry, made on first use, so the input models that share an
// engine see one another's held buttons.
std::shared_ptr<SideButtons> sideButtonsOf(Engine& engine) {
  if (auto found = engine.registry().tryFind<SideButtons>("side_buttons")) return found;
  return engine.registry().put("side_buttons", std::make_shared<SideButtons>());
}

}  // namespace

// Asks for the other windows' coordinates first, then for this window's own frame. The list is
// held by reference through both replies, so the caller must keep it until done runs; if this
// model goes first, done is not called.
void InputModel::fillRemoteCoordsAndGetCurFrame(std::vector<RemoteWindowCoords>& list,
                                                std::function<void(std::optional<QRectF>)> done) {
  auto ffi = session();
  if (!ffi) return done(std::nullopt);
  Engine& engine = ffi->engine();
  const int64_t windowId = engine.windowId();
  std::weak_ptr<bool> alive = _alive;
  // Uses this, so it is called only after the alive check of the reply that failed.
  auto failed = [this, windowId, done] {
    if (auto f = session()) f->log(QString("Failed to get frame of window %1, it may be hidden").arg(windowId));
    done(std::nullopt);
  };
  Engine* e = &engine;
  engine.multiWindow()
      .invokeMethod(0, "remote_window_coords", QString::number(windowId))
      .then([alive, e, windowId, &list, done, failed](const auto& reply) {
        if (!alive.lock()) return;
        if (reply.hasError()) return failed();
        std::vector<RemoteWindowCoords> others;
        // Each array item is itself a text to parse. Items that cannot be read are skipped, and a
        // reply that is no JSON array yields no windows but still goes on to the frame.
        for (const auto& item : QJsonDocument::fromJson(reply.value().toString().toUtf8()).array())
          if (auto c = RemoteWindowCoords::fromText(item.toString().toStdString())) others.push_back(*c);
        WindowController::fromWindowId(*e, windowId).getFrame().then([alive, others, &list, done, failed](const auto& r) {
          if (!alive.lock()) return;
          if (r.hasError()) return failed();
          const QRectF frame = r.value();
          for (auto c : others) {
            // For a window at (500, 300) and a frame at (200, 100) the offset is (300, 200). The
            // list grows only here, so a failed request leaves it as it was.
            c.relativeOffset = c.windowRect.topLeft() - frame.topLeft();
            list.push_back(c);
          }
          done(frame);
        });
      });
}

void InputModel::trackSideButton(const std::string& type, int buttons) {
  if (buttons != 8 && buttons != 16) return;
  auto ffi = session();
  if (!ffi) return;
  auto table = sideButtonsOf(ffi->engine());
  // Only the model that holds the button can clear it: an up from another model leaves the entry
  // alone.
  if (type == "down") table->holders[buttons] = this;
  else if (type == "up" && table->holders.count(buttons) && table->holders[buttons] == this) table->holders.erase(buttons);
}

void InputModel::disposeSideButtonTracking() {
  auto ffi = session();
  if (!ffi) return;
  auto table = sideButtonsOf(ffi->engine());
  for (auto it = table->holders.begin(); it != table->holders.end();) {
    if (it->second != this) {
      ++it;
      continue;
    }
    const MouseButtons button = it->first == 8 ? MouseButtons::back : MouseButtons::forward;
    // Erasing hands back the next entry, so the loop never steps on from an erased one. The button
    // was read from the entry before that.
    it = table->holders.erase(it);
    sendMouseUnchecked("up", button);
  }
}

}  // namespace ui
