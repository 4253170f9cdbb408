// Loading and storing the configuration files: one error type for every
// failure, and the one atomic writer (private temporary file, mode 0600,
// fsync, rename) that every configuration and state file goes through.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/toml_writer.h"

namespace zqp_common::config {

class ConfigFileError {
 public:
  enum class Kind { BadToml, CreateDir, Load, BadDir, Serialize, Write, Read, Open, Permissions };

  explicit ConfigFileError(Kind kind, std::filesystem::path path = {}) : kind_(kind), path_(std::move(path)) {}
  // A failure of a system call: its error text follows the kind's.
  static ConfigFileError with_os_error(Kind kind, int os_error) {
    ConfigFileError e(kind);
    e.os_error_ = os_error;
    return e;
  }

  Kind kind() const { return kind_; }
  int os_error() const { return os_error_; }
  // The kind's text (the bad folder names its path), then ": " and the
  // system's error text when a system call failed.
  std::string message() const;

 private:
  std::string kind_text() const;
  Kind kind_;
  std::filesystem::path path_;
  int os_error_ = 0;
};

using StoreResult = std::expected<void, ConfigFileError>;

// Makes `dir` and its missing parents with mode 0700 whatever the umask;
// 0 or the errno of the failure (ENOTDIR when a part is no folder).
int create_private_directories(const std::filesystem::path& dir);

// Serialises the record and writes it atomically over path.
StoreResult store_config_file(const std::filesystem::path& path, const TomlTable& record);

// Writes bytes atomically over path, for state files that are not TOML.
StoreResult write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Files replaced together or not at all. Each new content is first written
// to a private temporary file beside its target (`add`); `commit` then moves
// them into place one by one, the file each replaces kept under another
// name, and when one cannot be moved puts back those already moved. After a
// commit, `put_back` restores one of them (a later step of the same change
// failed). The kept files and unused temporary ones go with the batch.
class FileBatch {
 public:
  FileBatch() = default;
  ~FileBatch();
  FileBatch(FileBatch&& other) noexcept;
  FileBatch& operator=(FileBatch&&) = delete;
  FileBatch(const FileBatch&) = delete;

  // Returns the file's place in the batch.
  std::expected<size_t, ConfigFileError> add(const std::filesystem::path& path, std::string_view bytes);
  // On failure, `failed()` is the place of the file that could not be moved.
  StoreResult commit();
  size_t failed() const { return failed_; }
  // Puts back what the file at `place` replaced, when its path still holds
  // what the commit put there; false when it does not or that fails.
  bool put_back(size_t place);

 private:
  struct Entry {
    std::filesystem::path path;
    std::filesystem::path temp;  // the new content until it is moved
    std::filesystem::path kept;  // the replaced file, once moved; empty when there was none
    bool moved = false;
    uint64_t dev = 0, ino = 0;   // the new file
  };
  bool restore(Entry& e);
  std::vector<Entry> entries_;
  size_t failed_ = 0;
};

// Reads a whole file; the error tells whether it could be opened, and errno.
struct FileReadError {
  bool opened;
  int error_number;
};
std::expected<std::string, FileReadError> read_whole_file(const std::filesystem::path& path);

// Reads a whole file: kind Load when it cannot be opened, Read when reading
// fails or, with require_utf8, the text is not UTF-8.
std::expected<std::string, ConfigFileError> read_config_text(const std::filesystem::path& path,
                                                             bool require_utf8 = true);

namespace detail {
// Nanoseconds since the Unix epoch, or nothing when the clock reads earlier.
using EpochNanos = std::optional<uint64_t> (*)();
std::optional<uint64_t> system_epoch_nanos();
// The temporary name for one attempt (attempt counts from 1).
std::filesystem::path temp_path_for(const std::filesystem::path& path, std::optional<uint64_t> nanos,
                                    uint64_t attempt);
StoreResult write_file_atomically(const std::filesystem::path& path, std::string_view bytes, EpochNanos clock);
// The two halves of the writer: the folder checks and creation, then the file itself.
StoreResult prepare_folder(const std::filesystem::path& path);
StoreResult write_prepared(const std::filesystem::path& path, std::string_view bytes, EpochNanos clock);
// The first half of `write_prepared`: the bytes in a fresh private file
// beside `path` (mode 0600, synced), whose name comes back; `dev` and `ino`
// receive its identity when given.
std::expected<std::filesystem::path, ConfigFileError> write_temp(const std::filesystem::path& path,
                                                                 std::string_view bytes, EpochNanos clock,
                                                                 uint64_t* dev = nullptr, uint64_t* ino = nullptr);
// The calling thread's debug number, as in "ThreadId(n)"; the first thread to ask gets 1.
uint64_t thread_number();
}  // namespace detail

}  // namespace zqp_common::config
