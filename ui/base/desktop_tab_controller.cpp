#include "base/desktop_tab_controller.h"

#include <algorithm>
#include <exception>

namespace ui {

QString desktopTabTypeText(DesktopTabType t) {
  static constexpr const char* names[] = {"main", "cm", "remoteScreen", "fileTransfer",
                                          "viewCamera", "portForward", "terminal", "install"};
  return QString("DesktopTabType.") + names[static_cast<int>(t)];
}

bool isMainLike(DesktopTabType t) {
  return t == DesktopTabType::main || t == DesktopTabType::cm || t == DesktopTabType::install;
}

int nextSelectionAfterRemove(int i, int n, int s) {
  if (i != s) return i < s ? s - 1 : s;
  if (i == n - 1) return std::max(s - 1, 0);
  return 0;
}

std::optional<int> DesktopTabController::indexOf(const QString& key) const {
  for (size_t i = 0; i < _state.tabs.size(); ++i)
    if (_state.tabs[i].key == key) return static_cast<int>(i);
  return std::nullopt;
}

size_t DesktopTabController::listen(std::function<void()> fn) {
  _listeners[_nextListener] = std::move(fn);
  return _nextListener++;
}

void DesktopTabController::changed() {
  auto copy = _listeners;
  for (auto& [id, fn] : copy) fn();
}

void DesktopTabController::add(TabInfo tab) {
  std::optional<int> i = indexOf(tab.key);
  if (!i) {
    _state.tabs.push_back(std::move(tab));
    i = length() - 1;
  }
  try {
    jumpTo(*i, false);
  } catch (const std::exception& e) {
    if (log) log(QString("Failed to jumpTo: ") + e.what());
  }
}

void DesktopTabController::remove(int index) {
  const int n = length();
  if (index < 0 || index >= n) return;
  const QString key = _state.tabs[index].key;
  const int next = nextSelectionAfterRemove(index, n, _state.selected);
  _state.tabs.erase(_state.tabs.begin() + index);
  jumpTo(next);
  if (onRemoved) onRemoved(index, key);
}

void DesktopTabController::removeQuietly(int index) {
  const int n = length();
  if (index < 0 || index >= n) return;
  _state.selected = nextSelectionAfterRemove(index, n, _state.selected);
  _state.tabs.erase(_state.tabs.begin() + index);
  changed();
}

void DesktopTabController::closeBy(const std::optional<QString>& key) {
  if (!key) {
    remove(_state.selected);
  } else if (auto i = indexOf(*key)) {
    remove(*i);
  }
}

bool DesktopTabController::closeBySession(const QString& sessionId) {
  if (sessionId.isEmpty()) return false;
  for (size_t i = 0; i < _state.tabs.size(); ++i) {
    if (_state.tabs[i].sessionId.compare(sessionId, Qt::CaseInsensitive) == 0) {
      remove(static_cast<int>(i));
      return true;
    }
  }
  return false;
}

void DesktopTabController::clear() {
  _state.tabs.clear();
  changed();
}

bool DesktopTabController::jumpTo(int index, bool callOnSelected) {
  if (index < 0) return false;
  _state.selected = index;
  changed();
  if ((callOnSelected || oneWayBuild) && index < length() && onSelected) onSelected(_state.tabs[index].key);
  return true;
}

bool DesktopTabController::jumpToByKey(const QString& key) {
  auto i = indexOf(key);
  if (i) jumpTo(*i);
  return i.has_value();
}

namespace common {

void closeConnection(DesktopTabController* tabs, const QString& sessionId) {
  if (tabs == nullptr) return;
  if (tabs->tabType() == DesktopTabType::terminal && tabs->closeWindowHook) {
    tabs->closeWindowHook();
    return;
  }
  tabs->closeBySession(sessionId);
}

}  // namespace common

}  // namespace ui
