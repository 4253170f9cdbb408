#include "ipc/trusted_device_messages.h"

#include "ipc/trusted_device_messages_json.h"

namespace libkelvoran::ipc {

void write_content(json::Writer& w, const TrustedDeviceRequest& v) { nested::TrustedDeviceRequestShape::write(w, v); }

zqp_common::Result<void> read_content(json::Reader& r, TrustedDeviceRequest& out) {
  return nested::read_from_text<nested::TrustedDeviceRequestShape>(r, out);
}

void write_content(json::Writer& w, const TrustedDeviceResponse& v) { nested::TrustedDeviceResponseCodec::write(w, v); }

zqp_common::Result<void> read_content(json::Reader& r, TrustedDeviceResponse& out) {
  return nested::read_from_text<nested::TrustedDeviceResponseCodec>(r, out);
}

}  // namespace libkelvoran::ipc
