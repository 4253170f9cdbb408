#include "ipc/privacy_mode_state.h"

#include "ipc/privacy_mode_state_json.h"

namespace libkelvoran::ipc {

void write_json(json::Writer& w, const PrivacyModeStateContent& v) { nested::PrivacyModeStateContentCodec::write(w, v); }

zqp_common::Result<void> read_json(json::Reader& r, PrivacyModeStateContent& out) {
  nested::TextSource src(r);
  auto v = nested::PrivacyModeStateContentCodec::read(src);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

}  // namespace libkelvoran::ipc
