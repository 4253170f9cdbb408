// ObjectRegistry: the tagged-object registry of one window engine. It holds
// one shared object per (type, tag): a session's FFI under its peer ID, the
// per-peer observable states under their prefixed tags. Used on the
// engine's UI thread only; each window has its own.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <utility>

#include <QString>

namespace ui {

class ObjectRegistry {
 public:
  // Registers (or replaces) the object of type T under tag.
  template <class T>
  std::shared_ptr<T> put(const QString& tag, std::shared_ptr<T> object) {
    _objects[{std::type_index(typeid(T)), tag}] = object;
    return object;
  }
  // The object of type T under tag; throws std::out_of_range when none is.
  template <class T>
  std::shared_ptr<T> find(const QString& tag) const {
    auto found = tryFind<T>(tag);
    if (!found) throw std::out_of_range("nothing registered under " + tag.toStdString());
    return found;
  }
  template <class T>
  std::shared_ptr<T> tryFind(const QString& tag) const {
    auto it = _objects.find({std::type_index(typeid(T)), tag});
    return it == _objects.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  template <class T>
  bool isRegistered(const QString& tag) const {
    return _objects.count({std::type_index(typeid(T)), tag}) != 0;
  }
  // Removes the object of type T under tag; true when one was there.
  template <class T>
  bool remove(const QString& tag) {
    return _objects.erase({std::type_index(typeid(T)), tag}) != 0;
  }
  // Removes it only while it is still this very object (a newer one
  // registered under the same tag stays).
  template <class T>
  bool removeIfSame(const QString& tag, const std::shared_ptr<T>& object) {
    auto it = _objects.find({std::type_index(typeid(T)), tag});
    if (it == _objects.end() || it->second != object) return false;
    _objects.erase(it);
    return true;
  }
  size_t size() const { return _objects.size(); }
  void clear() { _objects.clear(); }

 private:
  std::map<std::pair<std::type_index, QString>, std::shared_ptr<void>> _objects;
};

}  // namespace ui
