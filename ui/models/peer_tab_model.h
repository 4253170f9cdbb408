// PeerTabModel: the peer tabs of the main window - which tabs the build
// allows, which the user shows and in what order, the current tab - and the
// multi-selection of the peer cards with its Shift range. The user's
// choices live in three local UI options. Runs on the window's UI thread.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QString>

#include "models/peer_model.h"

namespace ui {

namespace bridge {
class KelvoranImpl;
}

enum class PeerTabIndex { recent = 0, fav = 1, lan = 2, ab = 3, group = 4 };
QString peerTabIndexText(PeerTabIndex i);  // "PeerTabIndex.recent"

class PeerTabModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTabCount = 5;
  // The untranslated tab names, by index.
  static constexpr std::array<const char*, kTabCount> kTabNames = {"Recent sessions", "Favorites", "Discovered",
                                                                   "Address book", "Accessible devices"};

  // Options are read through the core (none: the defaults) by load();
  // translate gives the tab names their window's language.
  PeerTabModel(bridge::KelvoranImpl* core, std::function<void(const QString&)> log = {},
               std::function<QString(const QString&)> translate = {});
  ~PeerTabModel() override;
  // Reads the build's restrictions and the three stored options, once:
  // when the peer tabs are first shown, so that windows without them ask nothing.
  void load();

  int currentTab() const { return _currentTab; }
  const std::array<bool, kTabCount>& isEnabled() const { return _isEnabled; }
  const std::array<bool, kTabCount>& isVisible() const { return _isVisible; }
  const std::array<int, kTabCount>& tabOrder() const { return _tabOrder; }
  const PeerList& selectedPeers() const { return _selectedPeers; }
  bool multiSelectionMode() const { return _multiSelectionMode; }
  const PeerList& currentTabCachedPeers() const { return _currentTabCachedPeers; }
  bool isShiftDown() const { return _isShiftDown; }
  const QString& lastId() const { return _lastId; }

  std::array<bool, kTabCount> isVisibleEnabled() const;
  std::vector<int> visibleEnabledOrderedIndexs() const;
  QString tabTooltip(int index) const;

  void setCurrentTab(int index);
  void setTabVisible(int index, bool visible);
  // Positions among the visible tabs; newIndex is the insertion point
  // counted before the dragged tab is taken out.
  void reorder(int oldIndex, int newIndex);
  void setMultiSelectionMode(bool on);
  void setShiftDown(bool down);
  // Deferred to the next turn of the event loop (views call it while they build).
  void setCurrentTabCachedPeers(PeerList peers);
  bool isPeerSelected(const QString& id) const;
  void select(const PeerPtr& peer);
  void selectAll();

  void notifyListeners() { emit changed(); }

 Q_SIGNALS:
  void changed();

 private:
  void trySetCurrentTabToFirstVisibleEnabled();
  void store(const char* key, const std::string& value);

  bridge::KelvoranImpl* _core;
  bool _loaded = false;
  std::function<void(const QString&)> _log;
  std::function<QString(const QString&)> _translate;
  int _currentTab = 0;
  std::array<bool, kTabCount> _isEnabled{true, true, true, true, true};
  std::array<bool, kTabCount> _isVisible{true, true, true, true, true};
  std::array<int, kTabCount> _tabOrder{0, 1, 2, 3, 4};
  PeerList _selectedPeers;
  bool _multiSelectionMode = false;
  PeerList _currentTabCachedPeers;
  bool _isShiftDown = false;
  QString _lastId;
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

}  // namespace ui
