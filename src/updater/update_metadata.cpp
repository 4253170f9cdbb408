#include "updater/update_metadata.h"

#include <functional>
#include <mutex>
#include <optional>

#include <sodium.h>

#include "base64.h"
#include "common/release_url.h"
#include "ipc/json/reader.h"

namespace libkelvoran::updater {

namespace {

using ipc::json::Reader;

// One record: member names in table order and a reader per member index.
Result<void> read_record(Reader& r, std::string_view name, const std::vector<std::string_view>& members,
                         const std::function<Result<void>(Reader&, int)>& read_member) {
  const int count = static_cast<int>(members.size());
  const int c = r.peek();
  if (c == '{') {
    if (auto b = r.begin_object(name); !b) return b;
    ipc::json::FieldSet seen;
    bool first = true;
    std::string_view key;
    while (true) {
      auto more = r.next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      int index = -1;
      for (int i = 0; i < count; ++i)
        if (key == members[i]) index = i;
      if (index < 0) {
        if (auto s = r.skip_value(); !s) return s;
        continue;
      }
      if (!seen.mark(index)) return std::unexpected(r.duplicate_field(members[index]));
      if (auto v = read_member(r, index); !v) return v;
    }
    if (const int missing = seen.first_missing(count); missing >= 0) {
      return std::unexpected(r.missing_field(members[missing]));
    }
    return {};
  }
  if (c == '[') {
    if (auto b = r.begin_array(name); !b) return b;
    bool first = true;
    for (int i = 0; i < count; ++i) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(r.invalid_length(static_cast<std::size_t>(i), name));
      if (auto v = read_member(r, i); !v) return v;
    }
    return r.end_tuple(first);
  }
  return std::unexpected(r.invalid_type_here(name));
}

Result<void> into(Reader& r, std::string& out) { return r.read_string_into(out); }
Result<void> into(Reader& r, std::uint32_t& out) {
  auto v = r.read_u32();
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}
Result<void> into(Reader& r, std::uint64_t& out) {
  auto v = r.read_u64();
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}

Result<void> read_artifact(Reader& r, UpdateArtifact& a) {
  static const std::vector<std::string_view> members = {"platform", "arch",   "format", "url",
                                                        "file_name", "size", "sha256"};
  return read_record(r, "struct UpdateArtifact", members, [&](Reader& rd, int i) -> Result<void> {
    switch (i) {
      case 0: return into(rd, a.platform);
      case 1: return into(rd, a.arch);
      case 2: return into(rd, a.format);
      case 3: return into(rd, a.url);
      case 4: return into(rd, a.file_name);
      case 5: return into(rd, a.size);
      default: return into(rd, a.sha256);
    }
  });
}

Result<void> read_artifacts(Reader& r, std::vector<UpdateArtifact>& out) {
  if (auto b = r.begin_array("a sequence"); !b) return b;
  bool first = true;
  while (true) {
    auto more = r.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    UpdateArtifact a;
    if (auto v = read_artifact(r, a); !v) return v;
    out.push_back(std::move(a));
  }
}

template <class T, class F>
Result<T> read_whole(std::string_view text, F&& read) {
  Reader r(text);
  T value;
  if (auto v = read(r, value); !v) return std::unexpected(v.error());
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return value;
}

zqp_common::Error with_cause(std::string_view message, const zqp_common::Error& cause) {
  return zqp_common::Error{std::string(message) + ": " + cause.message};
}

// Filled once, the first time a check reaches the signature.
const std::optional<std::string>& SODIUM_READY() {
  static const std::optional<std::string> failure = []() -> std::optional<std::string> {
    if (sodium_init() < 0) return "the cryptographic library failed to initialise";
    return std::nullopt;
  }();
  return failure;
}

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

bool is_artifact_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<TrustedUpdateKey> builtin_update_key() {
  auto bytes = zqp_common::base64::decode(configured_update_public_key());
  if (!bytes || bytes->size() != 32) return std::nullopt;
  TrustedUpdateKey key{std::string(UPDATE_KEY_ID), "ed25519", {}};
  std::copy(bytes->begin(), bytes->end(), key.public_key.begin());
  return key;
}

Result<UpdateSignature> read_update_signature(std::string_view text) {
  return read_whole<UpdateSignature>(text, [](Reader& r, UpdateSignature& s) {
    static const std::vector<std::string_view> members = {"schema_version", "algorithm", "key_id", "signature"};
    return read_record(r, "struct UpdateSignature", members, [&](Reader& rd, int i) -> Result<void> {
      switch (i) {
        case 0: return into(rd, s.schema_version);
        case 1: return into(rd, s.algorithm);
        case 2: return into(rd, s.key_id);
        default: return into(rd, s.signature);
      }
    });
  });
}

Result<UpdateMetadata> read_update_metadata(std::string_view text) {
  return read_whole<UpdateMetadata>(text, [](Reader& r, UpdateMetadata& m) {
    static const std::vector<std::string_view> members = {"schema_version", "app",          "package_id",
                                                          "version",        "release_id",   "published_at",
                                                          "signature_key_id", "artifacts"};
    return read_record(r, "struct UpdateMetadata", members, [&](Reader& rd, int i) -> Result<void> {
      switch (i) {
        case 0: return into(rd, m.schema_version);
        case 1: return into(rd, m.app);
        case 2: return into(rd, m.package_id);
        case 3: return into(rd, m.version);
        case 4: return into(rd, m.release_id);
        case 5: return into(rd, m.published_at);
        case 6: return into(rd, m.signature_key_id);
        default: m.artifacts.clear(); return read_artifacts(rd, m.artifacts);
      }
    });
  });
}

Result<VerifiedUpdate> verify_update_metadata(std::string_view metadata, std::string_view signature,
                                              const MetadataExpectations& expect) {
  auto sig = read_update_signature(signature);
  if (!sig) return std::unexpected(with_cause("invalid update signature JSON", sig.error()));
  if (sig->schema_version != 1) return zqp_common::fail("unsupported update signature schema version");
  if (sig->algorithm != "ed25519") return zqp_common::fail("unsupported update signature algorithm");
  auto bytes = zqp_common::base64::decode(sig->signature);
  if (!bytes) {
    return std::unexpected(with_cause("invalid update signature base64", zqp_common::Error{"not canonical standard Base64"}));
  }
  if (bytes->size() != crypto_sign_BYTES || zqp_common::base64::encode(*bytes) != sig->signature) {
    return zqp_common::fail("invalid update signature length or encoding");
  }
  // Ed25519's S half is below the group order: its top three bits are clear.
  if ((*bytes)[63] >= 32) return zqp_common::fail("invalid update signature bytes");
  const TrustedUpdateKey* key = nullptr;
  for (const auto& k : expect.trusted_keys) {
    if (k.key_id == sig->key_id && k.algorithm == sig->algorithm) {
      key = &k;
      break;
    }
  }
  if (!key) return zqp_common::fail("unsupported update signature key");
  if (const auto& failure = SODIUM_READY()) return zqp_common::fail(*failure);
  std::string message;
  message.reserve(SIGNED_MESSAGE_PREFIX.size() + metadata.size());
  message.append(SIGNED_MESSAGE_PREFIX).append(metadata);
  if (crypto_sign_ed25519_verify_detached(bytes->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                          message.size(), key->public_key.data()) != 0) {
    return zqp_common::fail("invalid update metadata signature");
  }

  auto meta = read_update_metadata(metadata);
  if (!meta) return std::unexpected(with_cause("invalid update metadata JSON", meta.error()));
  if (meta->schema_version != 1) return zqp_common::fail("unsupported update metadata schema version");
  if (meta->signature_key_id != sig->key_id) return zqp_common::fail("update metadata signature key id mismatch");
  if (meta->app != "kelvoran") return zqp_common::fail("update metadata app mismatch");
  if (meta->package_id != expect.allowed_package_id) return zqp_common::fail("update metadata package id is not allowed");
  if (meta->version != expect.version) return zqp_common::fail("update metadata version mismatch");
  if (meta->release_id != expect.release_id) return zqp_common::fail("update metadata release id mismatch");
  for (const auto& a : meta->artifacts) {
    if (!is_artifact_file_name(a.file_name)) return zqp_common::fail("invalid update artifact file name");
  }
  auto chosen = select_update_artifact(meta->artifacts, expect.platform, expect.arch, expect.format);
  if (!chosen) return std::unexpected(chosen.error());
  if (auto v = verify_update_artifact(*chosen, expect.artifact_url_prefix); !v) return std::unexpected(v.error());
  return VerifiedUpdate{std::move(meta->version), std::move(chosen->url), std::move(chosen->file_name),
                        std::move(chosen->sha256), chosen->size};
}

Result<UpdateArtifact> select_update_artifact(const std::vector<UpdateArtifact>& artifacts, std::string_view platform,
                                              std::string_view arch, std::string_view format) {
  const UpdateArtifact* found = nullptr;
  for (const auto& a : artifacts) {
    if (a.platform != platform || a.arch != arch || a.format != format) continue;
    if (found) return zqp_common::fail("multiple matching update artifacts found");
    found = &a;
  }
  if (!found) return zqp_common::fail("matching update artifact not found");
  return *found;
}

Result<void> verify_update_artifact(const UpdateArtifact& artifact, std::string_view artifact_url_prefix) {
  if (!is_artifact_file_name(artifact.file_name)) return zqp_common::fail("invalid update artifact file name");
  if (!is_hex64(artifact.sha256)) return zqp_common::fail("invalid update artifact sha256");
  auto parsed = common::parse_url(artifact.url);
  if (!parsed) return std::unexpected(with_cause("invalid update artifact URL", zqp_common::Error{parsed.error()}));
  if (parsed->query || parsed->fragment) return zqp_common::fail("update artifact URL must not contain query or fragment");
  if (artifact.url != std::string(artifact_url_prefix) + artifact.file_name) {
    return zqp_common::fail("update artifact URL is outside expected release prefix");
  }
  if (!parsed->path.starts_with('/')) return zqp_common::fail("update artifact URL has no basename");
  const auto slash = parsed->path.rfind('/');
  if (std::string_view(parsed->path).substr(slash + 1) != artifact.file_name) {
    return zqp_common::fail("update artifact URL basename mismatch");
  }
  return {};
}

}  // namespace libkelvoran::updater
