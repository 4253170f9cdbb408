// System cursors from the peer's cursor images. buildCursorOfCache turns a
// cursor entry into a cursor at the scale the image view asks for: the
// entry is resampled and keyed, each key is registered once with the host's
// custom-cursor facility (channel "ui_custom_cursor"), and the result shows
// the registered image. CursorManager owns the channel calls.
#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace ui {

class Engine;
class CursorModel;
struct CursorData;

inline constexpr const char* kCustomCursorChannel = "ui_custom_cursor";

class CursorManager {
 public:
  explicit CursorManager(Engine& engine) : _engine(engine) {}
  // Registers a PNG under a name; the host answers the key (not awaited).
  void registerCursor(const QString& name, const QByteArray& png, int width, int height, double hotx, double hoty);
  // The host shows the cursor of that key now / forgets it.
  void setSystemCursor(const QString& key);
  void deleteCursor(const QString& key);

 private:
  Engine& _engine;
};

// A cursor for the image view: the view below's, none, or a registered one.
struct MouseCursor {
  enum class Kind { defer, none, custom };
  Kind kind = Kind::defer;
  QString key;  // for custom
  bool operator==(const MouseCursor&) const = default;
};

MouseCursor buildCursorOfCache(CursorModel& model, CursorData* data, double scale);
// The cursor last shown by the model, or the deferring one.
MouseCursor shownCursor(const CursorModel& model);
// A PNG placed at the top-left of a transparent side x side square; throws
// std::invalid_argument("Invalid native cursor PNG") for anything else.
QByteArray padCursor(const QByteArray& png, int side);

}  // namespace ui
