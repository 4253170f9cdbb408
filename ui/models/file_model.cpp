#include "models/file_model.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/helpers.h"
#include "base/native_model.h"
#include "generated_bridge/bridge_exception.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/event_text.h"
#include "models/model.h"
#include "models/path_util.h"

namespace ui {

using Json = nlohmann::ordered_json;
using bridge::Unit;

namespace {

QString sessionChanged() { return "Remote directory read cancelled because the session changed"; }

QString errorOf(const std::exception_ptr& e) { return QString::fromStdString(bridge::errorText(e)); }
QString errorOf(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Starts a call without waiting; a failure is logged.
template <class T>
void fireAndLog(Engine& engine, const QString& what, std::function<bridge::BridgeFuture<T>()> call) {
  try {
    Engine* e = &engine;
    call().then([e, what](const bridge::BridgeFuture<T>& f) {
      if (f.hasError()) e->log((what + ": " + errorOf(f.error())).toStdString());
    });
  } catch (const std::exception& ex) {
    engine.log((what + ": " + errorOf(ex)).toStdString());
  }
}

QString q(const std::string& s) { return QString::fromStdString(s); }
// A path for the core (FileNames).
std::string pathText(const QString& path) { return FileNames::wire(path); }

const Json* field(const FileEvent& evt, const char* key) {
  if (!evt.is_object()) return nullptr;
  auto it = evt.find(key);
  return it == evt.end() ? nullptr : &*it;
}

std::optional<int64_t> intOfText(const QString& text) {
  bool ok = false;
  const qlonglong v = text.toLongLong(&ok);
  return ok ? std::optional<int64_t>(v) : std::nullopt;
}

// A "text holding an integer" (a JSON integer is taken too).
std::optional<int64_t> textInt(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_string()) return intOfText(q(v->get<std::string>()));
  return std::nullopt;
}

std::optional<double> textReal(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (!v->is_string()) return std::nullopt;
  bool ok = false;
  const double d = q(v->get<std::string>()).toDouble(&ok);
  return ok && std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// "id" of an event whatever its JSON type: its text form read as an integer.
std::optional<int> anyId(const FileEvent& evt) {
  const Json* v = field(evt, "id");
  if (!v) return std::nullopt;
  auto n = intOfText(eventText(*v));
  if (!n || *n < INT32_MIN || *n > INT32_MAX) return std::nullopt;
  return static_cast<int>(*n);
}

}  // namespace

std::optional<int64_t> eventInt(const FileEvent& evt, const char* key) { return textInt(field(evt, key)); }

QString eventText(const FileEvent& v) { return q(event::valueText(v)); }

// ---- Listings ----

std::expected<Entry, QString> Entry::fromJson(const Json& j) {
  if (!j.is_object()) return std::unexpected(QString("entry is not an object"));
  auto need = [&](const char* key, bool (Json::*is)() const noexcept) -> const Json* {
    auto it = j.find(key);
    return it != j.end() && ((*it).*is)() ? &*it : nullptr;
  };
  const Json* type = need("entry_type", &Json::is_number_integer);
  const Json* modified = need("modified_time", &Json::is_number_integer);
  const Json* name = need("name", &Json::is_string);
  const Json* size = need("size", &Json::is_number_integer);
  if (!type) return std::unexpected(QString("entry_type missing or not an integer"));
  if (!modified) return std::unexpected(QString("modified_time missing or not an integer"));
  if (!name) return std::unexpected(QString("name missing or not a string"));
  if (!size) return std::unexpected(QString("size missing or not an integer"));
  Entry e;
  e.entryType = type->get<int>();
  e.modifiedTime = modified->get<int64_t>();
  e.name = q(name->get<std::string>());
  if (auto raw = j.find("raw_name"); raw != j.end() && raw->is_string()) e.setRawName(raw->get<std::string>());
  e.size = size->get<int64_t>();
  return e;
}

void Entry::setRawName(const std::string& wireText) {
  rawName = FileNames::fromWire(wireText);
  if (rawName == name) rawName.clear();
}

namespace {
// A listing's path: its bytes when it gives them.
QString listingPath(const std::string& path, const std::string* raw) {
  return raw ? FileNames::fromWire(*raw) : QString::fromStdString(path);
}
}  // namespace

std::expected<FileDirectory, QString> FileDirectory::fromJson(const Json& j) {
  if (!j.is_object()) return std::unexpected(QString("listing is not an object"));
  auto id = j.find("id");
  auto path = j.find("path");
  auto entries = j.find("entries");
  if (id == j.end() || !id->is_number_integer()) return std::unexpected(QString("id missing or not an integer"));
  if (path == j.end() || !path->is_string()) return std::unexpected(QString("path missing or not a string"));
  if (entries == j.end() || !entries->is_array()) return std::unexpected(QString("entries missing or not an array"));
  auto raw = j.find("raw_path");
  FileDirectory d;
  d.id = id->get<int>();
  d.path = listingPath(path->get<std::string>(), raw != j.end() && raw->is_string() ? &raw->get_ref<const std::string&>() : nullptr);
  d.entries.reserve(entries->size());
  for (const auto& e : *entries) {
    auto entry = Entry::fromJson(e);
    if (!entry) return std::unexpected(entry.error());
    d.entries.push_back(std::move(*entry));
  }
  return d;
}

namespace {
// Reads a listing's text straight into its entries, with the same checks
// and the same first error as fromJson() over the parsed document (a key
// given twice counts as its last value), without building the document.
class ListingReader : public nlohmann::json_sax<Json> {
 public:
  std::expected<FileDirectory, QString> result() {
    if (_rootKind != Kind::object) return std::unexpected(QString("listing is not an object"));
    if (_id.kind != Kind::integer) return std::unexpected(QString("id missing or not an integer"));
    if (_path.kind != Kind::string) return std::unexpected(QString("path missing or not a string"));
    if (!_entriesArray) return std::unexpected(QString("entries missing or not an array"));
    if (_entryError) return std::unexpected(*_entryError);
    FileDirectory d;
    d.id = static_cast<int>(_id.number);
    d.path = listingPath(_path.text, _rawPath.kind == Kind::string ? &_rawPath.text : nullptr);
    d.entries = std::move(_entries);
    return d;
  }

  bool null() override { return scalar(Kind::other); }
  bool boolean(bool) override { return scalar(Kind::other); }
  bool number_integer(number_integer_t v) override { return scalar(Kind::integer, v); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(Kind::integer, static_cast<int64_t>(v)); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::other); }
  bool string(string_t& v) override { return scalar(Kind::string, 0, &v); }
  bool binary(binary_t&) override { return scalar(Kind::other); }
  bool key(string_t& k) override {
    if (_depth == 1) _rootKey = rootKeyOf(k);
    else if (_depth == 3 && _inEntries) _entryKey = entryKeyOf(k);
    return true;
  }
  bool start_object(std::size_t) override { return open(Kind::object); }
  bool start_array(std::size_t) override { return open(Kind::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Kind { none, integer, string, object, array, other };
  struct Field {
    Kind kind = Kind::none;
    int64_t number = 0;
    std::string text;
  };
  enum class RootKey { other, id, path, rawPath, entries };
  enum EntryKey { kType, kModified, kName, kSize, kRawName, kOtherKey };
  static RootKey rootKeyOf(const std::string& k) {
    if (k == "id") return RootKey::id;
    if (k == "path") return RootKey::path;
    if (k == "raw_path") return RootKey::rawPath;
    if (k == "entries") return RootKey::entries;
    return RootKey::other;
  }
  static int entryKeyOf(const std::string& k) {
    if (k == "entry_type") return kType;
    if (k == "modified_time") return kModified;
    if (k == "name") return kName;
    if (k == "size") return kSize;
    if (k == "raw_name") return kRawName;
    return kOtherKey;
  }

  // A value at the current depth (a container's own value before it opens).
  void value(Kind kind, int64_t number, std::string* text) {
    if (_depth == 0) {
      _rootKind = kind;
    } else if (_depth == 1) {
      switch (_rootKey) {
        case RootKey::id: _id = {kind, number, {}}; break;
        case RootKey::path:
        case RootKey::rawPath: {
          Field& f = _rootKey == RootKey::path ? _path : _rawPath;
          f.kind = kind;
          if (text) f.text = std::move(*text);
          break;
        }
        case RootKey::entries:
          // A later "entries" replaces an earlier one whole.
          _entriesArray = kind == Kind::array;
          _entries.clear();
          _entryError.reset();
          break;
        case RootKey::other: break;
      }
    } else if (_depth == 2 && _inEntries) {
      if (kind == Kind::object) {
        for (auto& f : _fields) f.kind = Kind::none;
        _nameText.clear();
        _rawNameText.clear();
      } else if (!_entryError) {
        _entryError = QString("entry is not an object");
      }
    } else if (_depth == 3 && _inEntries && _entryKey != kOtherKey) {
      _fields[_entryKey].kind = kind;
      _fields[_entryKey].number = number;
      if (_entryKey == kName && text) _nameText = std::move(*text);
      if (_entryKey == kRawName && text) _rawNameText = std::move(*text);
    }
  }
  bool scalar(Kind kind, int64_t number = 0, std::string* text = nullptr) {
    value(kind, number, text);
    return true;
  }
  bool open(Kind kind) {
    value(kind, 0, nullptr);
    if (_depth == 1) _inEntries = kind == Kind::array && _rootKey == RootKey::entries;
    if (_depth == 2 && _inEntries) _inEntry = kind == Kind::object;
    ++_depth;
    return true;
  }
  bool close() {
    --_depth;
    if (_depth == 2 && _inEntries && _inEntry) {
      _inEntry = false;
      takeEntry();
    }
    if (_depth == 1) _inEntries = false;
    return true;
  }
  void takeEntry() {
    if (_entryError) return;  // the listing is unreadable: the first error stands
    if (_fields[kType].kind != Kind::integer) _entryError = QString("entry_type missing or not an integer");
    else if (_fields[kModified].kind != Kind::integer) _entryError = QString("modified_time missing or not an integer");
    else if (_fields[kName].kind != Kind::string) _entryError = QString("name missing or not a string");
    else if (_fields[kSize].kind != Kind::integer) _entryError = QString("size missing or not an integer");
    if (_entryError) return;
    Entry e;
    e.entryType = static_cast<int>(_fields[kType].number);
    e.modifiedTime = _fields[kModified].number;
    e.name = QString::fromUtf8(_nameText.data(), static_cast<qsizetype>(_nameText.size()));
    if (_fields[kRawName].kind == Kind::string) e.setRawName(_rawNameText);
    e.size = _fields[kSize].number;
    _entries.push_back(std::move(e));
  }

  int _depth = 0;
  Kind _rootKind = Kind::none;
  RootKey _rootKey = RootKey::other;
  Field _id, _path, _rawPath;
  bool _entriesArray = false;
  bool _inEntries = false;  // inside the root's "entries" array
  bool _inEntry = false;    // inside one of its objects
  int _entryKey = kOtherKey;
  std::array<Field, 5> _fields{};
  std::string _nameText, _rawNameText;
  std::vector<Entry> _entries;
  std::optional<QString> _entryError;
};
}  // namespace

std::expected<FileDirectory, QString> FileDirectory::parse(const std::string& text) {
  ListingReader reader;
  if (!Json::sax_parse(text, &reader)) return std::unexpected(QString("listing is not JSON"));
  return reader.result();
}

void FileDirectory::format(bool isWindows, std::optional<SortBy> sortBy, bool ascending) {
  for (auto& e : entries) e.path = PathUtil::join(path, e.exactName(), isWindows);
  if (sortBy) changeSortStyle(*sortBy, ascending);
}

void FileDirectory::changeSortStyle(SortBy sortBy, bool ascending) {
  entries = sortList(std::move(entries), sortBy, ascending);
}

void FileDirectory::clear() {
  entries.clear();
  id = 0;
  path.clear();
}

QString sortByText(SortBy s) {
  switch (s) {
    case SortBy::name: return "Name";
    case SortBy::type: return "Type";
    case SortBy::modified: return "Modified";
    case SortBy::size: return "Size";
  }
  return {};
}

std::vector<Entry> sortList(std::vector<Entry> entries, SortBy sortBy, bool ascending) {
  // Keys are computed once: lower-casing inside the comparison would do it
  // n log n times.
  struct Keyed {
    QString key;  // lower-cased name or extension
    Entry* entry;
  };
  std::vector<Keyed> folders, files;
  for (auto& e : entries) {
    QString lower = e.name.toLower();
    if (sortBy == SortBy::type && !e.isDirectory() && !e.isDrive()) {
      const qsizetype dot = lower.lastIndexOf('.');
      if (dot >= 0) lower = lower.mid(dot + 1);
    }
    (e.entryType <= 3 ? folders : files).push_back({std::move(lower), &e});
  }
  auto byKey = [](bool asc) {
    return [asc](const Keyed& a, const Keyed& b) { return asc ? a.key < b.key : b.key < a.key; };
  };
  std::vector<Entry> out;
  out.reserve(entries.size());
  auto append = [&](const std::vector<Keyed>& group) {
    for (const auto& k : group) out.push_back(std::move(*k.entry));
  };
  switch (sortBy) {
    case SortBy::name:
    case SortBy::type:
      std::stable_sort(folders.begin(), folders.end(), byKey(ascending));
      std::stable_sort(files.begin(), files.end(), byKey(ascending));
      break;
    case SortBy::size:
      std::stable_sort(folders.begin(), folders.end(), byKey(ascending));
      std::stable_sort(files.begin(), files.end(), [ascending](const Keyed& a, const Keyed& b) {
        return ascending ? a.entry->size > b.entry->size : a.entry->size < b.entry->size;
      });
      break;
    case SortBy::modified: {
      folders.insert(folders.end(), files.begin(), files.end());
      files.clear();
      std::stable_sort(folders.begin(), folders.end(), [ascending](const Keyed& a, const Keyed& b) {
        return ascending ? a.entry->modifiedTime > b.entry->modifiedTime
                         : a.entry->modifiedTime < b.entry->modifiedTime;
      });
      break;
    }
    default: return {};
  }
  append(folders);
  append(files);
  return out;
}

namespace AndroidDocuments {
bool isPath(const QString& path) { return path.startsWith("/@kelvoran/"); }
bool isRoot(const QString& path) { return !treeTop(path).isEmpty() && treeTop(path) == path; }
QString treeTop(const QString& path) {
  static constexpr QStringView kPrefix = u"/@kelvoran/tree/";
  if (!path.startsWith(kPrefix)) return {};
  const QStringList parts = path.mid(kPrefix.size()).split('/');
  if (parts.size() < 2 || parts[0].isEmpty() || parts[1].isEmpty()) return {};
  return kPrefix.toString() + parts[0] + '/' + parts[1];
}
}  // namespace AndroidDocuments

// ---- The fetcher ----

FileFetcher::FileFetcher(Engine& engine, PendingCalls& calls, std::function<QUuid()> sessionId,
                         std::shared_ptr<bool> alive)
    : _engine(engine), _calls(calls), _sessionId(std::move(sessionId)), _alive(std::move(alive)) {}

FileFetcher::~FileFetcher() {
  // Whatever still waits is released (its holder is gone or going).
  auto reads = std::move(_remoteReads);
  auto empties = std::move(_emptyDirs);
  auto removals = std::move(_removeListings);
  for (auto& [p, t] : reads) {
    _engine.scheduler().cancel(t->timer);
    t->done.complete(Done{});
    t->result.fail("closed");
  }
  for (auto& [p, t] : empties) {
    _engine.scheduler().cancel(t->timer);
    t->result.fail("closed");
  }
  for (auto& [p, t] : removals) {
    _engine.scheduler().cancel(t->timer);
    t->result.fail("closed");
  }
}

void FileFetcher::log(const QString& line) const { _engine.log(line.toStdString()); }

std::shared_ptr<FileFetcher::RemoteReadTask> FileFetcher::registerReadTask(const QString& path, bool showHidden) {
  auto task = std::make_shared<RemoteReadTask>();
  task->showHidden = showHidden;
  std::weak_ptr<bool> alive = _alive;
  std::weak_ptr<RemoteReadTask> weakTask = task;
  task->timer = _engine.scheduler().after(kReadTimeoutMs, [this, alive, weakTask, path] {
    auto a = alive.lock();
    auto t = weakTask.lock();
    if (!a || !*a || !t) return;
    t->timer = 0;
    auto it = _remoteReads.find(path);
    if (it == _remoteReads.end() || it->second != t) return;
    removeReadTask(path, t);
    t->result.fail("Failed to read dir, timeout");
  });
  _remoteReads[path] = task;
  return task;
}

void FileFetcher::removeReadTask(const QString& path, const std::shared_ptr<RemoteReadTask>& task) {
  auto it = _remoteReads.find(path);
  if (it == _remoteReads.end() || it->second != task) return;
  _remoteReads.erase(it);
  if (task->timer) _engine.scheduler().cancel(task->timer);
  task->timer = 0;
  task->done.complete(Done{});
}

QCoro::Task<std::expected<FileDirectory, QString>> FileFetcher::fetchDirectory(QString path, bool isLocal,
                                                                              bool showHidden) {
  auto alive = _alive;
  auto& bind = _engine.platformFFI();
  const QUuid sid = _sessionId();
  if (isLocal) {
    std::function<bridge::BridgeFuture<std::string>()> call = [&bind, sid, path, showHidden] {
      return bind.ffiBind().sessionReadLocalDirSync(sid, pathText(path), showHidden);
    };
    auto text = co_await _calls.call((call));
    if (!text) co_return std::unexpected(text.error());
    co_return FileDirectory::parse(*text);
  }
  for (;;) {
    const int generation = _generation;
    auto it = _remoteReads.find(path);
    if (it == _remoteReads.end()) {
      auto task = registerReadTask(path, showHidden);
      std::weak_ptr<bool> weakAlive = alive;
      auto failed = [this, weakAlive, path, task](const QString& error) {
        auto a = weakAlive.lock();
        if (!a || !*a) return;
        auto now = _remoteReads.find(path);
        if (now == _remoteReads.end() || now->second != task) return;
        removeReadTask(path, task);
        task->result.fail(error);
      };
      try {
        bind.ffiBind().sessionReadRemoteDir(sid, pathText(path), showHidden).then([failed](const auto& f) {
          if (f.hasError()) failed(errorOf(f.error()));
        });
      } catch (const std::exception& e) {
        failed(errorOf(e));
      }
      PendingResult<FileDirectory> result = task->result;
      auto r = co_await result;
      co_return r;
    }
    if (it->second->showHidden == showHidden) {
      PendingResult<FileDirectory> result = it->second->result;
      auto r = co_await result;
      co_return r;
    }
    PendingResult<Done> done = it->second->done;
    co_await done;
    if (!*alive) co_return std::unexpected(QString("closed"));
    if (generation != _generation) co_return std::unexpected(sessionChanged());
  }
}

QCoro::Task<std::expected<std::vector<FileDirectory>, QString>> FileFetcher::readEmptyDirs(QString path, bool isLocal,
                                                                                           bool includeHidden) {
  auto alive = _alive;
  auto& bind = _engine.platformFFI();
  const QUuid sid = _sessionId();
  if (isLocal) {
    std::function<bridge::BridgeFuture<std::string>()> call = [&bind, sid, path, includeHidden] {
      return bind.ffiBind().sessionReadLocalEmptyDirsRecursiveSync(sid, pathText(path), includeHidden);
    };
    auto text = co_await _calls.call((call));
    if (!text) co_return std::unexpected(text.error());
    Json j = Json::parse(*text, nullptr, false);
    if (!j.is_array()) co_return std::unexpected(QString("empty folders are not a JSON array"));
    std::vector<FileDirectory> out;
    for (const auto& d : j) {
      auto dir = FileDirectory::fromJson(d);
      if (!dir) co_return std::unexpected(dir.error());
      out.push_back(std::move(*dir));
    }
    co_return out;
  }
  auto task = registerEmptyDirs(path, sid, includeHidden);
  if (!task) co_return std::unexpected(QString("Failed to registerReadEmptyDirsTask, already have same read job"));
  PendingResult<std::vector<FileDirectory>> result = task->result;
  auto r = co_await result;
  co_return r;
}

// Registered before the call: the answer may come before the call's reply.
std::shared_ptr<FileFetcher::EmptyDirsTask> FileFetcher::registerEmptyDirs(const QString& path, const QUuid& sid,
                                                                           bool includeHidden) {
  if (_emptyDirs.count(path)) return nullptr;
  const int generation = _generation;
  auto task = std::make_shared<EmptyDirsTask>();
  _emptyDirs[path] = task;
  std::weak_ptr<bool> weakAlive = _alive;
  auto drop = [this, weakAlive, path, task](const QString& error) {
    auto a = weakAlive.lock();
    if (!a || !*a) return;
    auto it = _emptyDirs.find(path);
    if (it == _emptyDirs.end() || it->second != task) return;
    _emptyDirs.erase(it);
    _engine.scheduler().cancel(task->timer);
    task->result.fail(error);
  };
  task->timer = _engine.scheduler().after(AndroidDocuments::isPath(path) ? kReadTimeoutMs : kShortTimeoutMs,
                                          [drop] { drop("Failed to read empty dirs, timeout"); });
  try {
    _engine.platformFFI().ffiBind().sessionReadRemoteEmptyDirsRecursiveSync(sid, pathText(path), includeHidden).then(
        [this, weakAlive, drop, path, generation](const bridge::BridgeFuture<Unit>& f) {
          auto a = weakAlive.lock();
          if (!a || !*a) return;
          if (f.hasError()) return drop(errorOf(f.error()));
          if (AndroidDocuments::isPath(path) && generation != _generation) drop(sessionChanged());
        });
  } catch (const std::exception& e) {
    drop(errorOf(e));
  }
  return task;
}

QCoro::Task<std::expected<FileDirectory, QString>> FileFetcher::fetchDirectoryRecursiveToRemove(int id, QString path,
                                                                                               bool isLocal) {
  auto task = registerRemoveListing(id, path, isLocal);
  if (!task) co_return std::unexpected(QString("Failed to registerRemoveTask, already have same ReadRecursive job"));
  PendingResult<FileDirectory> result = task->result;
  auto r = co_await result;
  co_return r;
}

std::shared_ptr<FileFetcher::RemoveListingTask> FileFetcher::registerRemoveListing(int id, const QString& path,
                                                                                   bool isLocal) {
  if (_removeListings.count(id)) return nullptr;
  auto task = std::make_shared<RemoveListingTask>();
  _removeListings[id] = task;
  std::weak_ptr<bool> weakAlive = _alive;
  auto drop = [this, weakAlive, id, task](const QString& error) {
    auto a = weakAlive.lock();
    if (!a || !*a) return;
    auto it = _removeListings.find(id);
    if (it == _removeListings.end() || it->second != task) return;
    _removeListings.erase(it);
    _engine.scheduler().cancel(task->timer);
    task->result.fail(error);
  };
  task->timer = _engine.scheduler().after(AndroidDocuments::isPath(path) ? kReadTimeoutMs : kShortTimeoutMs,
                                          [drop] { drop("Failed to read dir, timeout"); });
  try {
    _engine.platformFFI().ffiBind().sessionReadDirToRemoveRecursive(_sessionId(), id, pathText(path), !isLocal, true).then(
        [drop](const bridge::BridgeFuture<Unit>& f) {
          if (f.hasError()) drop(errorOf(f.error()));
        });
  } catch (const std::exception& e) {
    drop(errorOf(e));
  }
  return task;
}

void FileFetcher::beginRemoteSession() {
  ++_generation;
  auto reads = _remoteReads;
  for (auto& [path, task] : reads) {
    auto it = _remoteReads.find(path);
    if (it == _remoteReads.end() || it->second != task) continue;
    removeReadTask(path, task);
    task->result.fail(sessionChanged());
  }
  auto empties = _emptyDirs;
  for (auto& [path, task] : empties) {
    if (!AndroidDocuments::isPath(path)) continue;
    auto it = _emptyDirs.find(path);
    if (it == _emptyDirs.end() || it->second != task) continue;
    _emptyDirs.erase(it);
    _engine.scheduler().cancel(task->timer);
    task->result.fail(sessionChanged());
  }
}

bool FileFetcher::isLikelyRemoteHomeResponse(const QString& path) const {
  if (_remoteReads.empty()) return true;
  return _remoteReads.size() == 1 && _remoteReads.count(QString()) && !_remoteReads.count(path);
}

void FileFetcher::tryCompleteTask(const FileEvent& value, const FileEvent& isLocal) {
  if (!value.is_string() || !isLocal.is_string()) return;
  auto dir = FileDirectory::parse(value.get<std::string>());
  if (!dir) {
    log("tryCompleteJob err: " + dir.error());
    return;
  }
  if (dir->id >= 1) {
    auto it = _removeListings.find(dir->id);
    if (it == _removeListings.end()) return;
    auto task = it->second;
    _removeListings.erase(it);
    _engine.scheduler().cancel(task->timer);
    task->result.complete(std::move(*dir));
    return;
  }
  if (isLocal.get<std::string>() != "false" || dir->path.isEmpty()) return;
  QString key = dir->path;
  if (!_remoteReads.count(key)) {
    if (!isLikelyRemoteHomeResponse(key)) return;
    key.clear();
    if (!_remoteReads.count(key)) return;
  }
  auto task = _remoteReads[key];
  removeReadTask(key, task);
  task->result.complete(std::move(*dir));
}

void FileFetcher::tryCompleteEmptyDirsTask(const FileEvent& value, const FileEvent& isLocal) {
  if (!value.is_string() || !isLocal.is_string()) return;
  Json j = Json::parse(value.get<std::string>(), nullptr, false);
  auto fail = [&](const QString& why) { log("tryCompleteJob err: " + why); };
  if (!j.is_object() || !j.contains("path") || !j["path"].is_string() || !j.contains("empty_dirs") ||
      !j["empty_dirs"].is_array())
    return fail("unreadable empty folders");
  std::vector<FileDirectory> dirs;
  for (const auto& d : j["empty_dirs"]) {
    auto dir = FileDirectory::fromJson(d);
    if (!dir) return fail(dir.error());
    dirs.push_back(std::move(*dir));
  }
  auto it = _emptyDirs.find(FileNames::fromWire(j["path"].get<std::string>()));
  if (it == _emptyDirs.end()) return;
  auto task = it->second;
  _emptyDirs.erase(it);
  _engine.scheduler().cancel(task->timer);
  task->result.complete(std::move(dirs));
}

void FileFetcher::tryCompleteRecursiveTaskWithError(int id, const QString& err) {
  auto it = _removeListings.find(id);
  if (it == _removeListings.end()) return;
  auto task = it->second;
  _removeListings.erase(it);
  _engine.scheduler().cancel(task->timer);
  task->result.fail(err);
}

bool FileFetcher::tryCompleteRemoteTaskWithError(const QString& err) {
  if (_remoteReads.size() != 1) return false;
  auto [path, task] = *_remoteReads.begin();
  removeReadTask(path, task);
  task->result.fail(err);
  return true;
}

// ---- Jobs ----

QString jobStateDisplay(JobState s, const JobProgress::Translate& tr) {
  const QString key = jobStateDisplayKey(s);
  return key.isEmpty() ? key : tr(key);
}

QString JobProgress::display(const Translate& tr) const {
  if (type == JobType::transfer && state == JobState::done) {
    if (err == "cancel") return tr("Cancel");
    if (err == "skipped") return tr("Skipped");
  }
  if (type == JobType::deleteFile && err == "cancel") return tr("Cancel");
  return jobStateDisplay(state, tr);
}

QString JobProgress::percentText() const {
  const double p = totalSize >= 1 ? static_cast<double>(finishedSize) / static_cast<double>(totalSize) * 100 : 0;
  return QString::number(std::llround(p)) + "%";
}

QString JobProgress::getStatus(const Translate& tr) const {
  const int shown = reported ? fileNum + 1 : fileNum;
  int64_t finished = finishedSize;
  int count = 0;
  if (state == JobState::done) {
    finished = totalSize;
    count = fileCount;
  } else {
    count = std::min(shown, fileCount);
  }
  const QString files = QString("%1/%2 files").arg(count).arg(fileCount);
  const QString total = totalSize >= 1 ? common::readableFileSize(static_cast<double>(totalSize)) : QString();
  const QString progress = finished >= 1 && totalSize >= 1
                               ? common::readableFileSize(static_cast<double>(finished)) + " / " +
                                     common::readableFileSize(static_cast<double>(totalSize))
                               : QString();
  auto joined = [](QStringList parts, const QString& sep) {
    parts.removeAll(QString());
    return parts.join(sep);
  };
  switch (type) {
    case JobType::deleteFile: return display(tr);
    case JobType::deleteDir: {
      const QString text = state == JobState::done || state == JobState::error ? display(tr) : QString();
      QString out = joined({text, files}, " ");
      if (!total.isEmpty()) out += ", " + total;
      return out;
    }
    case JobType::transfer: {
      QStringList parts{state == JobState::inProgress || state == JobState::none ? QString() : display(tr), files};
      if (state != JobState::inProgress) parts << total;
      if (state == JobState::inProgress) parts << progress;
      return joined(parts, ", ");
    }
  }
  return {};
}

int JobID::next() {
  QString error;
  try {
    const QString text = q(_engine.platformFFI().ffiBind().mainGetCommonSync("transfer-job-id"));
    if (auto v = intOfText(text); v && *v >= INT32_MIN && *v <= INT32_MAX) return static_cast<int>(*v);
    error = "not an integer: " + text;
  } catch (const std::exception& e) {
    error = errorOf(e);
  }
  _engine.log(("Failed to get transfer job id: " + error).toStdString());
  return ++_fallback;
}

JobID& jobIdOf(Engine& engine) {
  auto& registry = engine.registry();
  static constexpr const char* kTag = "file-transfer-job-id";
  if (auto found = registry.tryFind<JobID>(kTag)) return *found;
  return *registry.put(kTag, std::make_shared<JobID>(engine));
}

JobResultListener::~JobResultListener() {
  if (_pending) std::exchange(_pending, std::nullopt)->fail("closed");
}

PendingResult<FileEvent> JobResultListener::start(std::optional<int> id) {
  if (_pending) {
    PendingResult<FileEvent> refused;
    refused.fail("Already start listen");
    return refused;
  }
  _pending.emplace();
  _id = id;
  _timer.start(kTimeoutMs, [this] {
    if (_pending) std::exchange(_pending, std::nullopt)->fail("Time out");
  });
  return *_pending;
}

bool JobResultListener::complete(const FileEvent& result) {
  if (!_pending) return false;
  if (_id && eventInt(result, "id") != *_id) return false;
  _timer.cancel();
  std::exchange(_pending, std::nullopt)->complete(result);
  return true;
}

void JobResultListener::cancel(const QString& error) {
  if (!_pending) return;
  _timer.cancel();
  std::exchange(_pending, std::nullopt)->fail(error);
}

JobController::JobController(Engine& engine, PendingCalls& calls, std::function<QUuid()> sessionId,
                             std::function<common::OverlayDialogManager*()> dialogManager, std::shared_ptr<bool> alive)
    : resultListener(engine.scheduler()),
      _engine(engine),
      _calls(calls),
      _sessionId(std::move(sessionId)),
      _dialogManager(std::move(dialogManager)),
      _alive(std::move(alive)),
      _lastTipTime(engine.scheduler().nowMs()) {}

void JobController::log(const QString& line) const { _engine.log(line.toStdString()); }
QString JobController::translated(const QString& key) const { return common::translate(common::engineTranslate(_engine), key); }

int JobController::getJob(int id) const {
  auto it = _index.find(id);
  return it == _index.end() ? -1 : static_cast<int>(it->second);
}

JobProgress* JobController::jobOf(int id) {
  const int i = getJob(id);
  return i < 0 ? nullptr : &_jobs[static_cast<size_t>(i)];
}

void JobController::removeAt(int index) {
  if (index < 0 || static_cast<size_t>(index) >= _jobs.size()) return;
  _jobs.erase(_jobs.begin() + index);
  _index.clear();
  for (size_t i = 0; i < _jobs.size(); ++i) _index[_jobs[i].id] = i;
  refresh();
}

int JobController::add(JobProgress job) {
  job.id = jobIdOf(_engine).next();
  _index[job.id] = _jobs.size();
  _jobs.push_back(std::move(job));
  refresh();
  return _jobs.back().id;
}

int JobController::addTransferJob(const Entry& entry, bool isRemote) {
  return add({.type = JobType::transfer, .state = JobState::inProgress, .totalSize = entry.size,
              .isRemote = isRemote, .jobName = entry.path, .err = {}});
}

int JobController::addDeleteFileJob(const Entry& entry, bool isRemote) {
  return add({.type = JobType::deleteFile, .state = JobState::none, .totalSize = entry.size, .isRemote = isRemote,
              .jobName = entry.path, .err = {}});
}

int JobController::addDeleteDirJob(const Entry& entry, bool isRemote, int fileCount) {
  return add({.type = JobType::deleteDir, .state = JobState::none, .totalSize = entry.size, .fileCount = fileCount,
              .isRemote = isRemote, .jobName = entry.path, .err = {}});
}

void JobController::updateJobStatus(int id, std::optional<int> fileNum, std::optional<JobState> state) {
  JobProgress* job = jobOf(id);
  if (!job) return;
  job->reported = true;
  if (fileNum) job->fileNum = *fileNum;
  job->err = "cancel";
  job->state = state.value_or(JobState::error);
  refresh();
}

QCoro::Task<> JobController::cancelJob(int id) {
  unregisterTransferConflictJob(id);
  auto& bind = _engine.platformFFI();
  const QUuid sid = _sessionId();
  std::function<bridge::BridgeFuture<Unit>()> call = [&bind, sid, id] { return bind.ffiBind().sessionCancelJob(sid, id); };
  auto r = co_await _calls.call((call));
  if (!r) {
    _engine.log(("Failed to cancel job " + QString::number(id) + ": " + r.error()).toStdString());
    co_return;
  }
  emit cancelled(id);
}

void JobController::resumeJob(int id) {
  JobProgress* job = jobOf(id);
  if (!job) {
    log("jobId " + QString::number(id) + " is not exists");
    return;
  }
  const QUuid sid = _sessionId();
  const bool isRemote = job->isRemote;
  auto& bind = _engine.platformFFI();
  fireAndLog<Unit>(_engine, "Failed to resume job",
                   [&bind, sid, id, isRemote] { return bind.ffiBind().sessionResumeJob(sid, id, isRemote); });
  job->state = JobState::inProgress;
  refresh();
}

void JobController::tryUpdateJobProgress(const FileEvent& evt) {
  auto id = eventInt(evt, "id");
  if (!id) {
    log("Failed to tryUpdateJobProgress, evt: " + q(evt.dump()));
    return;
  }
  JobProgress* job = jobOf(static_cast<int>(*id));
  if (!job) return;
  bool ok = false;
  if (auto n = eventInt(evt, "file_num")) {
    job->fileNum = static_cast<int>(*n);
    if (auto s = textReal(field(evt, "speed"))) {
      job->speed = *s;
      if (auto f = eventInt(evt, "finished_size")) {
        job->finishedSize = *f;
        ok = true;
      }
    }
  }
  job->reported = true;
  if (!ok) log("Failed to tryUpdateJobProgress, evt: " + q(evt.dump()));
  refresh();
}

QCoro::Task<bool> JobController::jobDone(FileEvent evt) {
  // Only the awaited job's own result ends a removal's wait.
  const bool listening = resultListener.complete(evt);
  const int id = static_cast<int>(eventInt(evt, "id").value_or(-1));
  JobProgress* job = jobOf(id);
  if (!job) {
    unregisterTransferConflictJob(id);
    co_return true;
  }
  if (job->type == JobType::transfer && job->isRemote && job->state == JobState::error) co_return true;
  job->reported = true;
  const Json* fileNum = field(evt, "file_num");
  switch (job->type) {
    case JobType::deleteFile: job->state = JobState::done; break;
    case JobType::deleteDir: {
      std::optional<int64_t> n = fileNum && fileNum->is_string() ? textInt(fileNum) : std::optional<int64_t>(0);
      if (n) {
        if (*n < job->fileNum) co_return true;  // a late report
        job->fileNum = static_cast<int>(*n);
        if (*n >= job->fileCount - 1) job->state = JobState::done;
      }
      break;
    }
    case JobType::transfer:
      if (const Json* d = field(evt, "detail"); d && d->is_string()) job->detail = q(d->get<std::string>());
      if (fileNum && fileNum->is_string()) {
        if (auto n = textInt(fileNum)) job->fileNum = static_cast<int>(*n);
        job->speed = textReal(field(evt, "speed")).value_or(0);
      } else {
        job->fileNum = 0;
        job->speed = 0;
      }
      job->state = JobState::done;
      break;
  }
  const JobType type = job->type;
  const bool finished = job->state == JobState::done || job->state == JobState::error;
  const bool done = job->state == JobState::done;
  refresh();
  if (finished) unregisterTransferConflictJob(id);
  switch (type) {
    case JobType::deleteDir: co_return done;
    case JobType::deleteFile: co_return !listening;
    case JobType::transfer: co_return true;
  }
  co_return true;
}

void JobController::jobError(const FileEvent& evt) {
  const Json* errValue = field(evt, "err");
  const QString err = errValue ? eventText(*errValue) : QString("null");
  const auto id = anyId(evt);
  if (!id) {
    log("Ignore job error with invalid id: " + q(evt.dump()));
    return;
  }
  if (JobProgress* job = jobOf(*id)) {
    if (job->state == JobState::done && job->err == "cancel") return;
    const auto fileNum = eventInt(evt, "file_num");
    if (job->type != JobType::deleteFile && !fileNum) {
      log("Ignore job error without file_num: " + q(evt.dump()));
      return;
    }
    job->state = JobState::error;
    job->err = err;
    job->reported = true;
    switch (job->type) {
      case JobType::transfer:
        job->fileNum = static_cast<int>(*fileNum);
        if (const Json* d = field(evt, "detail"); d && d->is_string()) job->detail = q(d->get<std::string>());
        if (err == "skipped") {
          job->state = JobState::done;
          job->finishedSize = job->totalSize;
        }
        break;
      case JobType::deleteDir:
        resultListener.complete(evt);
        job->fileNum = static_cast<int>(*fileNum);
        break;
      case JobType::deleteFile: resultListener.complete(evt); break;
    }
    refresh();
    unregisterTransferConflictJob(*id);
  } else {
    unregisterTransferConflictJob(*id);
  }
  const int64_t now = _engine.scheduler().nowMs();
  if (err == "one-way-file-transfer-tip" && now - _lastTipTime > 3000 && _dialogManager()) {
    _lastTipTime = now;
    // The session's message box (its parent shows it).
    emit oneWayTip(err);
  }
  log("jobError " + q(evt.dump()));
}

QCoro::Task<> JobController::loadLastJob(FileEvent evt) {
  auto alive = _alive;
  log("load last job: " + q(evt.dump()));
  const Json* valueText = field(evt, "value");
  Json v = valueText && valueText->is_string() ? Json::parse(valueText->get<std::string>(), nullptr, false) : Json();
  if (!v.is_object()) co_return;
  auto text = [&](const char* k) {
    return v.contains(k) && v[k].is_string() ? FileNames::fromWire(v[k].get<std::string>()) : QString();
  };
  auto flag = [&](const char* k) { return v.contains(k) && v[k].is_boolean() && v[k].get<bool>(); };
  bool autoStart = flag("auto_start");
  int id = -1;
  if (autoStart && v.contains("id") && v["id"].is_number_integer()) id = v["id"].get<int>();
  if (id < 0) {
    id = jobIdOf(_engine).next();
    autoStart = false;
  }
  const bool isRemote = flag("is_remote");
  const int fileNum = v.contains("file_num") && v["file_num"].is_number_integer() ? v["file_num"].get<int>() : 0;
  const QString remote = text("remote"), to = text("to");
  if (!autoStart) {
    JobProgress job{.type = JobType::transfer, .state = JobState::paused, .id = id, .fileNum = fileNum,
                    .isRemote = isRemote, .jobName = isRemote ? remote : to, .err = {}};
    _index[id] = _jobs.size();
    _jobs.push_back(std::move(job));
    refresh();
  }
  registerTransferConflictBatch({id});
  auto& bind = _engine.platformFFI();
  const QUuid sid = _sessionId();
  const bool hidden = flag("show_hidden");
  std::function<bridge::BridgeFuture<Unit>()> add = [&bind, sid, id, isRemote, remote, to, fileNum, hidden] {
    return bind.ffiBind().sessionAddJob(sid, id, pathText(isRemote ? remote : to), pathText(isRemote ? to : remote), fileNum,
                                        hidden, isRemote);
  };
  auto added = co_await _calls.call((add));
  if (!*alive) co_return;
  if (!added) log("Failed to add job " + QString::number(id) + ": " + added.error());
  if (autoStart) {
    std::function<bridge::BridgeFuture<Unit>()> resume = [&bind, sid, id, isRemote] {
      return bind.ffiBind().sessionResumeJob(sid, id, isRemote);
    };
    auto resumed = co_await _calls.call((resume));
    if (!*alive) co_return;
    if (!resumed) log("Failed to resume job " + QString::number(id) + ": " + resumed.error());
  }
}

void JobController::updateFolderFiles(const FileEvent& evt) {
  const Json* infoText = field(evt, "info");
  Json info = infoText && infoText->is_string() ? Json::parse(infoText->get<std::string>(), nullptr, false) : Json();
  if (info.is_object() && info.contains("id") && info["id"].is_number_integer()) {
    if (JobProgress* job = jobOf(info["id"].get<int>())) {
      if (info.contains("num_entries") && info["num_entries"].is_number_integer() && info.contains("total_size") &&
          info["total_size"].is_number_float()) {
        job->fileCount = info["num_entries"].get<int>();
        job->totalSize = static_cast<int64_t>(info["total_size"].get<double>());
        refresh();
      }
    }
  }
  log("update folder files: " + q(info.dump()));
}

void JobController::registerTransferConflictBatch(const std::vector<int>& ids) {
  if (ids.empty()) return;
  const int batch = _nextBatch++;
  for (int id : ids) _conflicts[id] = batch;
}

void JobController::unregisterTransferConflictJob(int id) {
  auto it = _conflicts.find(id);
  if (it == _conflicts.end()) return;
  const int batch = it->second;
  _conflicts.erase(it);
  const bool used = std::any_of(_conflicts.begin(), _conflicts.end(), [batch](const auto& c) { return c.second == batch; });
  if (!used && _rememberedBatch == batch) {
    _rememberedBatch.reset();
    _rememberedAnswer.reset();
  }
}

std::optional<int> JobController::transferConflictBatchId(int id) const {
  auto it = _conflicts.find(id);
  return it == _conflicts.end() ? std::nullopt : std::optional<int>(it->second);
}

void JobController::rememberTransferConflictBatch(int id, std::optional<bool> answer) {
  _rememberedBatch = transferConflictBatchId(id);
  _rememberedAnswer = answer;
}

std::optional<bool> JobController::transferConflictRememberOverrideConfirm(std::optional<int> batch) const {
  if (batch && batch == _rememberedBatch) return _rememberedAnswer;
  return std::nullopt;
}

QCoro::Task<> JobController::cancelTransferConflictBatch(int id) {
  auto alive = _alive;
  std::vector<int> ids;
  if (auto batch = transferConflictBatchId(id)) {
    for (const auto& [job, b] : _conflicts)
      if (b == *batch) ids.push_back(job);
  } else {
    ids.push_back(id);
  }
  for (int job : ids) unregisterTransferConflictJob(job);
  for (int job : ids) {
    if (JobProgress* j = jobOf(job); j && j->state != JobState::done) {
      j->state = JobState::done;
      j->err = "cancel";
      j->reported = true;
    }
  }
  refresh();
  auto& bind = _engine.platformFFI();
  const QUuid sid = _sessionId();
  for (int job : ids) {
    std::function<bridge::BridgeFuture<Unit>()> call = [&bind, sid, job] { return bind.ffiBind().sessionCancelJob(sid, job); };
    auto r = co_await _calls.call((call));
    if (!*alive) co_return;
    if (!r) log("Failed to cancel transfer job " + QString::number(job) + " in conflict batch: " + r.error());
  }
}

}  // namespace ui
