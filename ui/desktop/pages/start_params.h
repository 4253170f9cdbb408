// Optional values of a session window's start map: present only when the
// map holds the value with its own type.
#pragma once

#include <optional>

#include <QString>
#include <QVariant>

namespace ui {

inline std::optional<bool> startParamBool(const QVariant& v) {
  return v.typeId() == QMetaType::Bool ? std::optional<bool>(v.toBool()) : std::nullopt;
}
inline std::optional<QString> startParamText(const QVariant& v) {
  return v.typeId() == QMetaType::QString ? std::optional<QString>(v.toString()) : std::nullopt;
}

}  // namespace ui
