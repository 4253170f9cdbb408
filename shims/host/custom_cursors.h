// The host's custom-cursor facility on the channel "ui_custom_cursor":
// "createCustomCursor" makes a cursor from a PNG with its hot spot and
// answers its key, "setCustomCursor" shows it on the window's widgets that
// ask for that key (their property "qexaCustomCursorKey"), and
// "deleteCustomCursor" forgets it.
#pragma once

#include <map>
#include <optional>

#include <QCursor>
#include <QString>
#include <QVariant>
#include <QWidget>

#include "engine_host.h"

namespace stand_in {

class CustomCursors {
 public:
  ui::MethodResult handle(QWidget* window, const QString& method, const QVariant& argument);
  std::optional<QCursor> cursorOf(const QString& key) const;
  size_t count() const { return _cursors.size(); }

 private:
  std::map<QString, QCursor> _cursors;
};

}  // namespace stand_in
