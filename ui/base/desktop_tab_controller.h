// The tabs of a desktop window as a model: the tabs and the selection,
// which DesktopTabController alone decides. The bar that draws them lives
// with the desktop widgets; the model sits here so the window state and the
// dialogs can hold it without reaching up to them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace ui {

enum class DesktopTabType { main, cm, remoteScreen, fileTransfer, viewCamera, portForward, terminal, install };
QString desktopTabTypeText(DesktopTabType t);  // "DesktopTabType.main"
bool isMainLike(DesktopTabType t);

struct TabInfo {
  QString key{};
  QString label{};
  // Shown (18 pixels, in the bar's tab-icon colours) only when both are set.
  QIcon selectedIcon{}, unselectedIcon{};
  bool closable = true;
  QString sessionId{};            // lower-case UUID text of the tab's session, empty for none
  QPointer<QWidget> page{};       // owned by the page view once added
  std::function<void()> onTap{};
  std::function<void()> onClose{};  // replaces remove() on the close button when set
};

struct DesktopTabState {
  std::vector<TabInfo> tabs;
  int selected = 0;
};

// The selection after removing index i of n tabs while s is selected: a
// removed selected tab gives way to its left neighbour when it was last,
// else to the first tab; any other removal keeps the selected tab.
int nextSelectionAfterRemove(int i, int n, int s);

class DesktopTabController {
 public:
  explicit DesktopTabController(DesktopTabType type) : _type(type) {}
  // False once the controller is gone: a bar that outlives it (the engine's
  // state goes before its window) must not touch it any more.
  std::shared_ptr<const bool> aliveFlag() const { return _alive.flag; }

  DesktopTabType tabType() const { return _type; }
  const DesktopTabState& state() const { return _state; }
  int length() const { return static_cast<int>(_state.tabs.size()); }
  int selected() const { return _state.selected; }
  std::optional<int> indexOf(const QString& key) const;

  // Adds a tab, or selects the existing tab of that key unchanged. The
  // selection does not run onSelected, except in the incoming-only and
  // outgoing-only builds.
  void add(TabInfo tab);
  // Removes a tab, selects the next one (with onSelected), then runs
  // onRemoved with the index and key. Indexes out of range are ignored.
  void remove(int index);
  // Removes a tab without running onSelected or onRemoved; the selected
  // tab stays selected when it is another one.
  void removeQuietly(int index);
  void closeBy(const std::optional<QString>& key);
  // Removes the tab of a session; false when no tab shows it.
  bool closeBySession(const QString& sessionId);
  // Empties the tabs; onRemoved is not run and the selection stays.
  void clear();
  // The same without telling the listeners (the window is going away).
  void clearQuietly() { _state.tabs.clear(); }
  // Selects an index, also one past the end (then no tab is drawn
  // selected); false only for a negative index. onSelected runs for a tab
  // that exists when callOnSelected is set (or in the one-way builds).
  bool jumpTo(int index, bool callOnSelected = true);
  bool jumpToByKey(const QString& key);

  std::function<void(int index, const QString& key)> onRemoved;  // one-by-one removals only
  std::function<void(const QString& key)> onSelected;
  // The incoming-only or outgoing-only build: every selection runs onSelected.
  bool oneWayBuild = false;
  // Where a failed selection after add is logged.
  std::function<void(const QString& line)> log;
  // The terminal window's close of the whole window.
  std::function<void()> closeWindowHook;
  // A session window's answer to the user closing the window: false keeps
  // it open with its tabs (asked when the close carries no answer of its own).
  std::function<bool()> onWindowCloseButton;
  // Called after every change of tabs or selection (the bar redraws).
  size_t listen(std::function<void()> fn);
  void unlisten(size_t id) { _listeners.erase(id); }

 private:
  void changed();
  DesktopTabType _type;
  // Each controller object has its own flag, also a copied or moved one.
  struct AliveFlag {
    AliveFlag() = default;
    AliveFlag(const AliveFlag&) {}
    AliveFlag& operator=(const AliveFlag&) { return *this; }
    ~AliveFlag() { *flag = false; }
    std::shared_ptr<bool> flag = std::make_shared<bool>(true);
  } _alive;
  DesktopTabState _state;
  std::map<size_t, std::function<void()>> _listeners;
  size_t _nextListener = 1;
};

namespace common {
// Closes the tab of the session (terminal windows: the window's hook).
// Without a tab of that session nothing is closed.
void closeConnection(DesktopTabController* tabs, const QString& sessionId);
}  // namespace common

}  // namespace ui
