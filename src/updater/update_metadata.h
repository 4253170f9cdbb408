// Signed update metadata: the release's metadata and signature sidecars,
// the Ed25519 check over the metadata exactly as downloaded, and the choice
// of the one artifact for this machine. Nothing of the metadata is read
// before its signature holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace libkelvoran::updater {

using zqp_common::Result;

inline constexpr std::string_view UPDATE_KEY_ID = "4995-lp56120-wxft";
inline constexpr std::string_view SIGNED_MESSAGE_PREFIX = "Kelvoran update metadata v1\n";
inline constexpr std::size_t MAX_SIDECAR_SIZE = 1'048'576;
inline constexpr std::string_view NO_UPDATE_KEY = "Updates are off: no update signing key is set in this build";

struct UpdateSignature {
  std::uint32_t schema_version = 0;
  std::string algorithm, key_id, signature;
};

struct UpdateArtifact {
  std::string platform, arch, format, url, file_name;
  std::uint64_t size = 0;
  std::string sha256;
};

struct UpdateMetadata {
  std::uint32_t schema_version = 0;
  std::string app, package_id, version, release_id, published_at, signature_key_id;
  std::vector<UpdateArtifact> artifacts;
};

struct TrustedUpdateKey {
  std::string key_id, algorithm;
  std::array<std::uint8_t, 32> public_key{};
};
// The release-signing key the build trusts, none when the build sets no key
// (or a malformed one): then no update is trusted at all.
std::optional<TrustedUpdateKey> builtin_update_key();
// The key's text (Base64 of 32 bytes, "" for none): the build setting in the
// product; the tests' build links a definition of its own.
std::string_view configured_update_public_key();

struct MetadataExpectations {
  std::string version, release_id, platform, arch, format, allowed_package_id;
  std::vector<TrustedUpdateKey> trusted_keys;
  std::string artifact_url_prefix;
};

struct VerifiedUpdate {
  std::string version, url, file_name, sha256;
  std::uint64_t size = 0;
};

// Strict readers: any member order, unknown members skipped, duplicates and
// missing members fail, the array form in table order is accepted, nothing
// but white space may follow.
Result<UpdateSignature> read_update_signature(std::string_view text);
Result<UpdateMetadata> read_update_metadata(std::string_view text);

Result<VerifiedUpdate> verify_update_metadata(std::string_view metadata, std::string_view signature,
                                              const MetadataExpectations& expect);
Result<UpdateArtifact> select_update_artifact(const std::vector<UpdateArtifact>& artifacts, std::string_view platform,
                                              std::string_view arch, std::string_view format);
Result<void> verify_update_artifact(const UpdateArtifact& artifact, std::string_view artifact_url_prefix);

// Letters, digits, "-", "." and "_", and neither "." nor "..".
bool is_artifact_file_name(std::string_view name);

}  // namespace libkelvoran::updater
