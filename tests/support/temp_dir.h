// Temporary folders and environment overrides that undo themselves.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qexa_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) one environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary folder that is HOME for the scope.
class TempHome {
 public:
  TempHome() : env_("HOME", dir_.path().native()) {}
  // Waits for the key-pair saves still running first: they read HOME and
  // write into this folder, so neither may change under them.
  ~TempHome();
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// Makes an existing folder read-only for the scope, for root too: as root a
// read-only bind mount of the folder onto itself (detached again at the
// end), otherwise its mode. `active()` is false when neither works here.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path folder);
  ~ReadOnlyFolder();
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool active() const { return mounted_ || chmodded_; }
  // Writable again before the scope ends.
  void release();

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  bool chmodded_ = false;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace qexa_test
