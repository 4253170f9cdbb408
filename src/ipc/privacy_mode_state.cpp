#include "ipc/privacy_mode_state.h"

#include "ipc/privacy_mode_state_json.h"

namespace libkelvoran::ipc {

void write_content(json::Writer& w, const PrivacyModeStateContent& v) { nested::PrivacyModeStateContentCodec::write(w, v); }

zqp_common::Result<void> read_content(json::Reader& r, PrivacyModeStateContent& out) {
  return nested::read_from_text<nested::PrivacyModeStateContentCodec>(r, out);
}

}  // namespace libkelvoran::ipc
