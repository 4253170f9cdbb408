/*
 * Gives tests folders, environment values and read-only states that destructors put back. TempHome
 * combines the first two: its folder exists before HOME points there, and HOME is restored before
 * the folder is deleted, because members are destroyed in reverse order. Cleanup ignores file
 * system errors, so a folder that cannot be removed does not make a destructor throw.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <sys/mount.h>
#include <unistd.h>

#include "config/identity.h"

namespace qexa_test {

TempHome::~TempHome() { zqp_common::config::detail::wait_key_pair_saves(); }

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qexa-test-XXXXXX").native();
  // mkdtemp writes the final name over the X's in tmpl.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have left the folder read-only; without these rights its entries could not be
  // deleted.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
  if (::geteuid() == 0) {
    const char* p = folder_.c_str();
    if (::mount(p, p, nullptr, MS_BIND, nullptr) != 0) return;
    // Read-only takes a second call: Linux ignores that flag on the mount that creates the bind.
    if (::mount(nullptr, p, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ::umount2(p, MNT_DETACH);
      return;
    }
    mounted_ = true;
    return;
  }
  std::error_code ec;
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove, ec);
  chmodded_ = !ec;
}

void ReadOnlyFolder::release() {
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  if (chmodded_) {
    std::error_code ec;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
  }
  // A second release(), such as the destructor's, then does nothing.
  mounted_ = chmodded_ = false;
}

ReadOnlyFolder::~ReadOnlyFolder() { release(); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace qexa_test
