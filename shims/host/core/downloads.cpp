/*
 * Runs each download on a detached thread that fetches an address into a temporary file, while
 * text-keyed commands and queries start, poll, cancel and end it. startDownload makes the file and
 * the listed entry, fetch reports into that entry, and downloadData renders it as JSON. One mutex
 * guards this shared state. A report counts only while its generation is current and its id still
 * listed; otherwise the thread removes its own file. Finished files are recorded apart from the
 * entries, so they can outlast them.
 */
#include "downloads.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include "account_http.h"
#include "core_areas.h"
#include "generated_bridge/option_keys.h"

namespace stand_in::core {

namespace {

namespace keys = ui::option_keys;

// What the download thread reports; read under the lock.
struct Downloader {
  std::string url;
  std::string file;
  std::optional<int64_t> total;
  int64_t downloaded = 0;
  bool finished = false;
  std::optional<std::string> error;
  // Shared with the thread, so the flag outlives an erased entry. A plain bool is enough because
  // it is set and read under the lock.
  std::shared_ptr<bool> stop = std::make_shared<bool>(false);
};

struct Downloads {
  std::mutex mutex;
  uint64_t generation = 1;  // raised by reset(): late reports are dropped
  // Starts again at 1 on reset, so an old thread may hold the id of a new download; the generation
  // tells them apart.
  int64_t nextId = 1;
  std::map<std::string, Downloader> byId;
  std::map<std::string, std::string> fileOfUrl;  // the last finished download of each address
  // Kept apart from fileOfUrl, which forgets the earlier file when the same address is downloaded
  // twice.
  std::set<std::string> keptFiles;               // every finished download's file, removed by reset()
  std::deque<std::string> scripted;
  std::optional<int64_t> verificationDelay;
};

// Declared ahead because downloads() registers it and it calls downloads() itself.
void removeFilesAtExit();

Downloads& downloads() {
  // Never destroyed: download threads may outlive main. What they wrote is
  // removed when the process ends normally (a quit of the host).
  static auto* d = [] {
    std::atexit(removeFilesAtExit);
    return new Downloads();
  }();
  return *d;
}

void removeFilesAtExit() {
  auto& d = downloads();
  std::lock_guard lock(d.mutex);
  ++d.generation;  // a thread still running drops its last report
  // Unfinished files are removed here too: their threads may not get to run again before the
  // process ends.
  for (auto& [id, x] : d.byId) {
    *x.stop = true;
    ::unlink(x.file.c_str());
  }
  for (const auto& file : d.keptFiles) ::unlink(file.c_str());
  d.keptFiles.clear();
}

// With 300 bytes in and no length known:
// {"total_size":null,"downloaded_size":300,"finished":false,"error":null}.
std::string dataOf(const Downloader& d) {
  Args out{{"total_size", nullptr}, {"downloaded_size", d.downloaded}, {"finished", d.finished}, {"error", nullptr}};
  if (d.total) out["total_size"] = *d.total;
  if (d.error) out["error"] = *d.error;
  return out.dump();
}

std::string downloadData(const std::string& id) {
  auto& d = downloads();
  std::lock_guard lock(d.mutex);
  if (!d.scripted.empty()) {
    std::string next = std::move(d.scripted.front());
    d.scripted.pop_front();
    return next;
  }
  auto it = d.byId.find(id);
  return it == d.byId.end() ? "error:Downloader not found" : dataOf(it->second);
}

// The download's thread, writing to the file made for it (fd): the file is
// removed again unless the download finished and is still listed. It is
// never opened again by name, so a file removed meanwhile stays removed.
void fetch(uint64_t generation, std::string id, std::string url, std::string file, int fd, std::shared_ptr<bool> stop) {
  auto& d = downloads();
  std::unique_ptr<std::FILE, decltype(&std::fclose)> out(::fdopen(fd, "wb"), std::fclose);
  // A failed fdopen leaves the descriptor open and owned here.
  if (!out) ::close(fd);
  // Runs change under the lock, or returns false without running it when a reset came or the
  // download was forgotten.
  auto update = [&](const std::function<void(Downloader&)>& change) {
    std::lock_guard lock(d.mutex);
    if (d.generation != generation) return false;
    auto it = d.byId.find(id);
    if (it == d.byId.end()) return false;
    change(it->second);
    return true;
  };
  if (!out) {
    update([](Downloader& x) { x.error = "Failed to create the download file"; });
    ::unlink(file.c_str());
    return;
  }
  const FetchOutcome got = fetchToFile(url, out.get(), [&](int64_t written, std::optional<int64_t> total) {
    std::lock_guard lock(d.mutex);
    if (*stop || d.generation != generation) return false;
    auto it = d.byId.find(id);
    if (it == d.byId.end()) return false;
    // A report without a length keeps the one already known.
    if (total) it->second.total = total;
    it->second.downloaded = written;
    return true;
  });
  // Closed before finished is set, so the stdio buffer is flushed before a reader is told the file
  // is complete.
  out.reset();
  // A failed fetch keeps its entry, so polling can show the error, but not its file.
  const bool kept = update([&](Downloader& x) {
    x.downloaded = got.size;
    if (!got.error.empty()) {
      x.error = got.error;
      return;
    }
    if (!x.total) x.total = got.size;  // no length announced: the size is what came
    x.finished = true;
    d.fileOfUrl[url] = file;  // under the lock that update holds
    d.keptFiles.insert(file);
  }) && got.error.empty();
  if (!kept) ::unlink(file.c_str());
}

std::string eventOf(const std::string& name, const char* field, const std::string& value) {
  return Args{{"name", name}, {field, value}}.dump();
}

std::vector<std::string> startDownload(const std::string& url) {
  if (!url.starts_with("https://"))
    return {eventOf("download-new-version", "error", "The download address is not an HTTPS address")};
  if (!isLoopbackHttpUrl(url))
    return {eventOf("download-new-version", "error", "The stand-in core reaches loopback http(s) addresses only")};
  const char* tmp = std::getenv("TMPDIR");
  // mkstemp writes the real name over the X's in place, so file holds the final path afterwards.
  std::string file = std::string(tmp && *tmp ? tmp : "/tmp") + "/qexa-download-XXXXXX";
  const int fd = ::mkstemp(file.data());
  if (fd < 0) return {eventOf("download-new-version", "error", "Failed to create the download file")};
  auto& d = downloads();
  // Held until the entry is listed: the new thread's first report waits for it, and would
  // otherwise find no entry and count as forgotten.
  std::lock_guard lock(d.mutex);
  const auto id = std::to_string(d.nextId++);
  Downloader entry;
  entry.url = url;
  entry.file = file;
  std::thread(fetch, d.generation, id, url, file, fd, entry.stop).detach();
  d.byId.emplace(id, std::move(entry));
  return {eventOf("download-new-version", "id", id)};
}

// Cancelling stops the thread, which removes its file; a removed
// (finished) download keeps its file for the installer.
void forget(const std::string& id, bool cancel) {
  auto& d = downloads();
  std::lock_guard lock(d.mutex);
  auto it = d.byId.find(id);
  if (it == d.byId.end()) return;
  *it->second.stop = true;
  // An unfinished file is left to its thread, whose next report finds no entry.
  if (cancel && it->second.finished) {
    ::unlink(it->second.file.c_str());
    d.keptFiles.erase(it->second.file);
    // If downloads 1 and 2 of one address both finished, cancelling 1 must leave the address
    // pointing at 2's file.
    if (auto f = d.fileOfUrl.find(it->second.url); f != d.fileOfUrl.end() && f->second == it->second.file)
      d.fileOfUrl.erase(f);
  }
  d.byId.erase(it);
}

// Removes the finished download of an address (the installer's file).
void dropDownloadOf(const std::string& url) {
  auto& d = downloads();
  std::lock_guard lock(d.mutex);
  auto f = d.fileOfUrl.find(url);
  if (f == d.fileOfUrl.end()) return;
  ::unlink(f->second.c_str());
  d.keptFiles.erase(f->second);
  d.fileOfUrl.erase(f);
}

std::optional<int64_t> verificationDelay(const std::string& call, const Args& args) {
  // The type is tested first because get<std::string>() throws on a key that is no string.
  if (call != "main_get_common" || !args.is_object() || !args.contains("key") || !args["key"].is_string())
    return std::nullopt;
  if (!args["key"].get<std::string>().starts_with(keys::common::kVerifiedDownloadUrlPrefix)) return std::nullopt;
  auto& d = downloads();
  std::lock_guard lock(d.mutex);
  return d.verificationDelay;
}

void resetDownloads() {
  auto& d = downloads();
  std::lock_guard lock(d.mutex);
  d.verificationDelay.reset();
  ++d.generation;
  d.nextId = 1;
  // Done before the clear, while the flags can still be reached; the threads then remove their
  // unfinished files.
  for (auto& [id, x] : d.byId) *x.stop = true;
  d.byId.clear();
  for (const auto& file : d.keptFiles) ::unlink(file.c_str());
  d.keptFiles.clear();
  d.fileOfUrl.clear();
  d.scripted.clear();
}

}  // namespace

std::optional<std::string> downloadQuery(const std::string& key) {
  if (key.starts_with(keys::common::kVerifiedDownloadUrlPrefix)) {
    const auto url = key.substr(keys::common::kVerifiedDownloadUrlPrefix.size());
    // The only test is the scheme; an address that passes is answered unchanged.
    return url.starts_with("https://") ? url : "error:The download address is not an HTTPS address";
  }
  if (key.starts_with(keys::common::kDownloadDataPrefix))
    return downloadData(key.substr(keys::common::kDownloadDataPrefix.size()));
  return std::nullopt;
}

std::optional<std::vector<std::string>> downloadCommand(const std::string& key, const std::string& value) {
  if (key == keys::common::kDownloadNewVersion) return startDownload(value);
  if (key == keys::common::kCancelDownloader || key == keys::common::kRemoveDownloader) {
    forget(value, key == keys::common::kCancelDownloader);
    // An empty list means handled without an event, unlike nullopt, which leaves the key to
    // others.
    return std::vector<std::string>{};
  }
  if (key == keys::common::kUpdateMe) {
    dropDownloadOf(value);  // the flow ends here: nothing installs it
    return std::vector{eventOf("update-me", "error", "The stand-in core installs no updates")};
  }
  return std::nullopt;
}

void scriptDownloadData(std::vector<std::string> answers) {
  auto& d = downloads();
  std::lock_guard lock(d.mutex);
  // Replaces answers not yet used, so an empty list ends the scripting.
  d.scripted.assign(std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
}

std::optional<std::string> downloadedFile(const std::string& url) {
  auto& d = downloads();
  std::lock_guard lock(d.mutex);
  auto it = d.fileOfUrl.find(url);
  // Also nullopt once the file was cancelled or dropped by "update-me"; "remove-downloader" leaves
  // it known.
  if (it == d.fileOfUrl.end()) return std::nullopt;
  return it->second;
}

void setVerificationDelay(std::optional<int64_t> ms) {
  auto& d = downloads();
  std::lock_guard lock(d.mutex);
  d.verificationDelay = ms;
}

// No answer hook: queries and commands come in through downloadQuery and downloadCommand instead.
const Area kDownloadsArea{.replyDelayMs = verificationDelay, .reset = resetDownloads};

}  // namespace stand_in::core
