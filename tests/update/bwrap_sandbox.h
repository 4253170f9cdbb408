// The bubblewrap command line of the sandboxed update tests: the machine as
// root sees it, with private (empty) `private_dirs`, writable throw-away
// overlays of /usr, /var and /etc, and its own process ids. Each of `keep`
// that a private folder would hide (a checkout or build under /tmp) is bound
// back in at its own path, so the scripts and test builds run from there.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace update_test {

inline bool lies_under(const std::filesystem::path& path, const std::filesystem::path& dir) {
  auto [end, _] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
  return end == dir.end();
}

inline std::vector<std::string> bwrap_arguments(const std::vector<std::string>& private_dirs,
                                                const std::vector<std::string>& keep,
                                                const std::vector<std::string>& program) {
  std::vector<std::string> args{"--bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--perms", "1777"};
  for (const auto& dir : private_dirs) {
    args.insert(args.end(), {"--tmpfs", dir});
  }
  for (const char* dir : {"/usr", "/var", "/etc"}) {
    args.insert(args.end(), {"--overlay-src", dir, "--tmp-overlay", dir});
  }
  for (const auto& folder : keep) {
    const auto path = std::filesystem::weakly_canonical(folder);
    for (const auto& dir : private_dirs) {
      if (lies_under(path, dir)) {
        args.insert(args.end(), {"--bind", path.string(), path.string()});
        break;
      }
    }
  }
  args.insert(args.end(), {"--die-with-parent", "--unshare-pid"});
  args.insert(args.end(), program.begin(), program.end());
  return args;
}

// The checkout and the build, which every sandboxed test runs from.
inline std::vector<std::string> checkout_folders() { return {QEXA_SOURCE_DIR, QEXA_BINARY_DIR}; }

}  // namespace update_test
