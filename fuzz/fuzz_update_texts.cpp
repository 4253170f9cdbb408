// Texts from the release host and the release-check endpoint: release and
// artifact URLs, the version-check reply, and the two signed sidecars.
// Input: a selector byte, then the text.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/release_check.h"
#include "common/release_url.h"
#include "updater/download.h"
#include "updater/update_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace libkelvoran;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      auto id = common::validate_release_url(text);
      if (id) {
        if (id->empty() || id->find_first_of("/?#%\\ ") != std::string::npos) __builtin_trap();
        (void)common::release_display_version(*id);
      }
      (void)version_number(text);
      (void)compare_versions(text, common::PROGRAM_VERSION);
      break;
    }
    case 1: {
      auto parsed = common::parse_url(text);
      if (parsed && parsed->authority.has_host() && !parsed->path.empty() && parsed->path.front() != '/') __builtin_trap();
      if (auto path = updater::download::allowed_download_path(text)) {
        if (!updater::download::is_plain_file_name(path->filename().string())) __builtin_trap();
      }
      break;
    }
    case 2:
      (void)common::read_version_check_response(text);
      break;
    case 3:
      (void)updater::read_update_signature(text);
      (void)updater::read_update_metadata(text);
      break;
    default: {
      updater::MetadataExpectations expect{"1.5.5", "v1.5.5", "macos", "aarch64", "dmg", "kelvoran",
                                           {updater::builtin_update_key().value_or(updater::TrustedUpdateKey{
                                               std::string(updater::UPDATE_KEY_ID), "ed25519", {}})},
                                           "https://github.com/kelvoran/kelvoran/releases/download/v1.5.5/"};
      const auto split = text.find('\n');
      if (split != std::string_view::npos) {
        (void)updater::verify_update_metadata(text.substr(split + 1), text.substr(0, split), expect);
      }
      break;
    }
  }
  return 0;
}
