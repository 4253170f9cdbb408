// ShortcutModel: the session's shortcut actions by id. Until the shortcut
// settings are built it only holds registered actions.
#pragma once

#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace ui {

class FFI;

class ShortcutModel {
 public:
  explicit ShortcutModel(std::weak_ptr<FFI> parent) : _parent(std::move(parent)) {}
  void setAction(const QString& id, std::function<void()> fn) { _actions[id] = std::move(fn); }
  void onTriggered(const QString& action) {
    if (auto it = _actions.find(action); it != _actions.end() && it->second) it->second();
  }
  void clear() { _actions.clear(); }
  size_t size() const { return _actions.size(); }

 private:
  std::weak_ptr<FFI> _parent;
  std::map<QString, std::function<void()>> _actions;
};

}  // namespace ui
