// Remembered positions of floating items (the chat window, the mobile
// actions bar), stored as the local UI option "x,y" 500 ms after the last
// move, and the adjustment that keeps an item inside its window.
#pragma once

#include <functional>
#include <optional>

#include <QPointF>
#include <QSizeF>
#include <QString>

#include "base/option_helpers.h"
#include "base/scheduler.h"
#include "generated_bridge/option_keys.h"

namespace ui::common {

inline constexpr QPointF kUnsetPosition{-999999, -999999};
inline constexpr int kPositionStoreMs = 500;
inline constexpr double kDesktopTabBarHeight = 28;

// A stored decimal number: optional sign, digits with an optional fraction
// and exponent, spaces around allowed. "nan", "inf", hex, "1e" and a number
// out of double's range read as missing, never as a value.
std::optional<double> parseDecimal(const QString& text);

// "20.0,80.0"; nullopt for an empty, malformed or non-numeric text.
std::optional<QPointF> parseStoredPosition(const QString& text);
QString storedPositionText(QPointF p);

// The local UI option store of one engine.
struct LocalUiOptions {
  std::function<QString(const QString& key)> get;
  std::function<void(const QString& key, const QString& value)> set;
};

class DraggableKeyPosition {
 public:
  DraggableKeyPosition(QString key, Scheduler& scheduler) : _key(std::move(key)), _store(scheduler) {}
  const QString& key() const { return _key; }
  QPointF position() const { return _position; }
  void load(const LocalUiOptions& options);
  void update(QPointF p);
  bool isInvalid() const { return _position == kUnsetPosition; }
  // Keeps an item of w*s by h*s inside a window of the given size, below
  // the tab bar; stores only when a coordinate changed.
  void tryAdjust(QSizeF window, double w, double h, double s);

 private:
  QString _key;
  QPointF _position = kUnsetPosition;
  LocalUiOptions _options;
  ScopedTimer _store;
};

// The positions of one engine, in their order.
struct DraggablePositions {
  explicit DraggablePositions(Scheduler& s)
      : chat(key(option_keys::local_ui::kDraggablePositionChat), s),
        mobileActions(key(option_keys::local_ui::kDraggablePositionMobile), s),
        iosKeyboard(key(option_keys::local_ui::kDraggablePositionIOS), s) {}
  void load(const LocalUiOptions& o) {
    chat.load(o);
    mobileActions.load(o);
    iosKeyboard.load(o);
  }
  DraggableKeyPosition chat, mobileActions, iosKeyboard;
};

// A drag step of an item of the given size inside the window (no tab-bar
// reserve here).
QPointF dragStep(QPointF at, QPointF delta, QSizeF window, double width, double height);

}  // namespace ui::common
