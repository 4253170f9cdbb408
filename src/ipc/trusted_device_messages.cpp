#include "ipc/trusted_device_messages.h"

#include "ipc/trusted_device_messages_json.h"

namespace libkelvoran::ipc {

void write_json(json::Writer& w, const TrustedDeviceRequest& v) { nested::TrustedDeviceRequestShape::write(w, v); }

zqp_common::Result<void> read_json(json::Reader& r, TrustedDeviceRequest& out) {
  nested::TextSource src(r);
  auto v = nested::TrustedDeviceRequestShape::read(src);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

void write_json(json::Writer& w, const TrustedDeviceResponse& v) { nested::TrustedDeviceResponseCodec::write(w, v); }

zqp_common::Result<void> read_json(json::Reader& r, TrustedDeviceResponse& out) {
  nested::TextSource src(r);
  auto v = nested::TrustedDeviceResponseCodec::read(src);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

}  // namespace libkelvoran::ipc
