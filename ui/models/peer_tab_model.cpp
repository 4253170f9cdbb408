#include "models/peer_tab_model.h"

#include <algorithm>
#include <charconv>

#include <QTimer>

#include "generated_bridge/kelvoran_impl.h"

namespace ui {

namespace {

constexpr const char* kVisibleKey = "peer-tab-visible";
constexpr const char* kOrderKey = "peer-tab-order";
constexpr const char* kIndexKey = "peer-tab-index";

bool validIndex(int i) { return i >= 0 && i < PeerTabModel::kTabCount; }

}  // namespace

QString peerTabIndexText(PeerTabIndex i) {
  static constexpr const char* names[] = {"recent", "fav", "lan", "ab", "group"};
  return QStringLiteral("PeerTabIndex.") + names[static_cast<int>(i)];
}

PeerTabModel::PeerTabModel(bridge::KelvoranImpl* core, std::function<void(const QString&)> log,
                           std::function<QString(const QString&)> translate)
    : _core(core), _log(std::move(log)), _translate(std::move(translate)) {}

void PeerTabModel::load() {
  if (_loaded || _core == nullptr) return;
  _loaded = true;
  _isEnabled[2] = _core->mainGetLocalOption("disable-discovery-panel") != "Y";
  _isEnabled[3] = !_core->isDisableAb() && !_core->isDisableAccount();
  _isEnabled[4] = !_core->isDisableGroupPanel() && !_core->isDisableAccount();

  if (const std::string text = _core->getLocalUiOption(kVisibleKey); !text.empty()) {
    try {
      const auto list = nlohmann::json::parse(text);
      if (!list.is_array()) throw std::invalid_argument("not a list");
      if (list.size() == kTabCount)
        for (int i = 0; i < kTabCount; ++i)
          if (list[i].is_boolean()) _isVisible[i] = list[i].get<bool>();
    } catch (const std::exception& e) {
      if (_log) _log(QStringLiteral("failed to get peer tab visible list:") + e.what());
    }
  }
  if (const std::string text = _core->getLocalUiOption(kOrderKey); !text.empty()) {
    try {
      const auto list = nlohmann::json::parse(text);
      if (!list.is_array()) throw std::invalid_argument("not a list");
      if (list.size() == kTabCount) {
        std::array<int, kTabCount> stored{};
        bool integers = true;
        for (int i = 0; i < kTabCount; ++i) {
          if (!list[i].is_number_integer()) {
            integers = false;
            break;
          }
          stored[i] = list[i].get<int>();
        }
        auto sorted = stored;
        std::sort(sorted.begin(), sorted.end());
        bool permutation = integers;
        for (int i = 0; permutation && i < kTabCount; ++i) permutation = sorted[i] == i;
        if (permutation) _tabOrder = stored;
      }
    } catch (const std::exception& e) {
      if (_log) _log(QStringLiteral("failed to get peer tab order list: ") + e.what());
    }
  }
  const std::string index = _core->getLocalUiOption(kIndexKey);
  int tab = 0;
  auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), tab);
  _currentTab = ec == std::errc() && end == index.data() + index.size() && validIndex(tab) ? tab : 0;
  trySetCurrentTabToFirstVisibleEnabled();
}

PeerTabModel::~PeerTabModel() = default;

std::array<bool, PeerTabModel::kTabCount> PeerTabModel::isVisibleEnabled() const {
  std::array<bool, kTabCount> out{};
  for (int i = 0; i < kTabCount; ++i) out[i] = _isVisible[i] && _isEnabled[i];
  return out;
}

std::vector<int> PeerTabModel::visibleEnabledOrderedIndexs() const {
  const auto ve = isVisibleEnabled();
  std::vector<int> out;
  for (int t : _tabOrder)
    if (ve[t]) out.push_back(t);
  return out;
}

QString PeerTabModel::tabTooltip(int index) const {
  if (!validIndex(index)) return QString::number(index);
  const QString name = QString::fromLatin1(kTabNames[index]);
  return _translate ? _translate(name) : name;
}

void PeerTabModel::trySetCurrentTabToFirstVisibleEnabled() {
  const auto indexes = visibleEnabledOrderedIndexs();
  if (!indexes.empty() && std::find(indexes.begin(), indexes.end(), _currentTab) == indexes.end())
    _currentTab = indexes.front();
}

void PeerTabModel::store(const char* key, const std::string& value) {
  if (_core == nullptr) return;
  try {
    _core->setLocalUiOption(key, value);  // not awaited
  } catch (const std::exception& e) {
    if (_log) _log(QStringLiteral("failed to store ") + key + ": " + e.what());
  }
}

void PeerTabModel::setCurrentTab(int index) {
  if (index == _currentTab) return;
  _currentTab = index;
  notifyListeners();
}

void PeerTabModel::setTabVisible(int index, bool visible) {
  if (!validIndex(index) || _isVisible[index] == visible) return;
  _isVisible[index] = visible;
  if (!visible && index == _currentTab) {
    trySetCurrentTabToFirstVisibleEnabled();
  } else if (visible && visibleEnabledOrderedIndexs().size() == 1) {
    _currentTab = index;
  }
  store(kVisibleKey, nlohmann::json(std::vector<bool>(_isVisible.begin(), _isVisible.end())).dump());
  notifyListeners();
}

void PeerTabModel::reorder(int oldIndex, int newIndex) {
  if (oldIndex < newIndex) --newIndex;
  const auto indexes = visibleEnabledOrderedIndexs();
  const int n = static_cast<int>(indexes.size());
  if (oldIndex < 0 || oldIndex >= n || newIndex < 0 || newIndex >= n) return;
  const int moved = indexes[oldIndex], target = indexes[newIndex];
  const auto i = std::find(_tabOrder.begin(), _tabOrder.end(), moved) - _tabOrder.begin();
  const auto j = std::find(_tabOrder.begin(), _tabOrder.end(), target) - _tabOrder.begin();
  std::vector<int> order(_tabOrder.begin(), _tabOrder.end());
  order.erase(order.begin() + i);
  order.insert(order.begin() + j, moved);
  std::copy(order.begin(), order.end(), _tabOrder.begin());
  store(kOrderKey, nlohmann::json(order).dump());
  notifyListeners();
}

void PeerTabModel::setMultiSelectionMode(bool on) {
  _multiSelectionMode = on;
  if (!on) {
    _selectedPeers.clear();
    _lastId.clear();
  }
  notifyListeners();
}

void PeerTabModel::setShiftDown(bool down) {
  if (down == _isShiftDown) return;
  _isShiftDown = down;
  if (_multiSelectionMode) notifyListeners();
}

void PeerTabModel::setCurrentTabCachedPeers(PeerList peers) {
  QTimer::singleShot(0, this, [this, peers = std::move(peers)]() mutable {
    const bool wasEmpty = _currentTabCachedPeers.empty();
    _currentTabCachedPeers = std::move(peers);
    if (wasEmpty != _currentTabCachedPeers.empty()) notifyListeners();
  });
}

bool PeerTabModel::isPeerSelected(const QString& id) const {
  return std::any_of(_selectedPeers.begin(), _selectedPeers.end(), [&](const PeerPtr& p) { return p->id == id; });
}

void PeerTabModel::select(const PeerPtr& peer) {
  if (!_multiSelectionMode) return;
  const auto positionOf = [this](const QString& id) {
    for (size_t k = 0; k < _currentTabCachedPeers.size(); ++k)
      if (_currentTabCachedPeers[k]->id == id) return static_cast<int>(k);
    return -1;
  };
  const auto removeId = [this](const QString& id) {
    std::erase_if(_selectedPeers, [&](const PeerPtr& p) { return p->id == id; });
  };
  const int p = positionOf(peer->id);
  const int q = positionOf(_lastId);
  if (_isShiftDown && p >= 0 && q >= 0) {
    const bool on = isPeerSelected(peer->id);
    for (int k = std::min(p, q); k <= std::max(p, q); ++k) {
      const PeerPtr& at = _currentTabCachedPeers[k];
      if (on) {
        removeId(at->id);
      } else if (!isPeerSelected(at->id)) {
        _selectedPeers.push_back(at);
      }
    }
  } else if (isPeerSelected(peer->id)) {
    removeId(peer->id);
  } else {
    _selectedPeers.push_back(peer);
  }
  _lastId = peer->id;
  notifyListeners();
}

void PeerTabModel::selectAll() {
  _selectedPeers = _currentTabCachedPeers;
  notifyListeners();
}

}  // namespace ui
