#include "platform/macos/verified_dmg.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <unistd.h>

#include "common/custom_client.h"
#include "log.h"
#include "privacy_mode_macos.h"
#include "process.h"
#include "text.h"

namespace libkelvoran::platform::macos::verified_dmg {

namespace {

constexpr std::string_view TARGET = "libkelvoran::platform::macos::verified_dmg";
namespace log = zqp_common::log;

std::mutex major_mutex;
std::optional<int> major_override;

int major_version() {
  {
    std::lock_guard lock(major_mutex);
    if (major_override) return *major_override;
  }
  return static_cast<int>(macos_major_version());
}

std::string trimmed_lossy(std::string_view s) {
  return std::string(common::trim_unicode_space(zqp_common::text::lossy_utf8(s)));
}

bool not_found(const zqp_common::Error& e) { return e.message.ends_with(std::strerror(ENOENT)); }

std::string exit_text(int code) {
  return code < 0 ? std::string("signal") : "exit status: " + std::to_string(code);
}

}  // namespace

void set_major_version(std::optional<int> major) {
  std::lock_guard lock(major_mutex);
  major_override = major;
}

zqp_common::Result<std::string> mount(const std::string& image) {
  auto made = zqp_common::process::run("/usr/bin/mktemp", {"-d", "/tmp/.kelvoranmount-XXXXXX"});
  if (!made) return std::unexpected(made.error());
  if (made->exit_code != 0) {
    return zqp_common::fail("Failed to create a private DMG mount directory: " + trimmed_lossy(made->err));
  }
  if (zqp_common::text::lossy_utf8(made->out) != made->out) {
    return zqp_common::fail("Invalid DMG mount directory: invalid utf-8 sequence");
  }
  const std::string dir = trimmed_lossy(made->out);
  if (dir.empty()) return zqp_common::fail("Failed to create a private DMG mount directory");

  std::optional<zqp_common::Result<zqp_common::process::CommandOutput>> attached;
  if (major_version() >= DISKUTIL_FROM_MAJOR) {
    auto r = zqp_common::process::run("/usr/sbin/diskutil",
                                      {"image", "attach", "--readOnly", "--nobrowse", "--mountPoint", dir, image});
    if (!r && not_found(r.error())) {
      log::warn(TARGET, "/usr/sbin/diskutil not found; falling back to hdiutil: {}", r.error().message);
    } else {
      attached = std::move(r);
    }
  }
  if (!attached) {
    attached = zqp_common::process::run("/usr/bin/hdiutil", {"attach", "-readonly", "-nobrowse", "-mountpoint", dir, image});
  }
  if (!*attached) {
    remove_mount_dir(dir);
    return std::unexpected(attached->error());
  }
  if ((*attached)->exit_code != 0) {
    remove_mount_dir(dir);
    return zqp_common::fail("Failed to attach DMG image at " + image + " to " + dir + ": " +
                            exit_text((*attached)->exit_code) + ": " + trimmed_lossy((*attached)->err));
  }
  return dir;
}

void detach(const std::string& mount_dir) {
  std::optional<zqp_common::Result<zqp_common::process::CommandOutput>> done;
  if (major_version() >= DISKUTIL_FROM_MAJOR) {
    auto r = zqp_common::process::run("/usr/sbin/diskutil", {"eject", "force", mount_dir});
    if (!r && not_found(r.error())) {
      log::warn(TARGET, "/usr/sbin/diskutil not found; falling back to hdiutil: {}", r.error().message);
    } else {
      done = std::move(r);
    }
  }
  if (!done) done = zqp_common::process::run("/usr/bin/hdiutil", {"detach", mount_dir, "-force"});
  if (!*done) {
    log::warn(TARGET, "Failed to detach DMG mount {}: {}", mount_dir, done->error().message);
  } else if ((*done)->exit_code != 0) {
    log::warn(TARGET, "Failed to detach DMG mount {}: {}", mount_dir, exit_text((*done)->exit_code));
  }
  remove_mount_dir(mount_dir);
}

void remove_mount_dir(const std::string& mount_dir) {
  if (::rmdir(mount_dir.c_str()) != 0 && errno != ENOENT) {
    log::warn(TARGET, "Failed to remove DMG mount directory {}: {}", mount_dir, std::strerror(errno));
  }
}

}  // namespace libkelvoran::platform::macos::verified_dmg
