#include "ipc/portable_service.h"

#include "ipc/portable_service_json.h"

namespace libkelvoran::ipc {

void write_json(json::Writer& w, const DataPortableService& v) { nested::DataPortableServiceShape::write(w, v); }

zqp_common::Result<void> read_json(json::Reader& r, DataPortableService& out) {
  nested::TextSource src(r);
  auto v = nested::DataPortableServiceShape::read(src);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

void write_json(json::Writer& w, const SwitchSidesUuid& v) { nested::SwitchSidesUuidCodec::write(w, v); }

zqp_common::Result<void> read_json(json::Reader& r, SwitchSidesUuid& out) {
  nested::TextSource src(r);
  auto v = nested::SwitchSidesUuidCodec::read(src);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

}  // namespace libkelvoran::ipc
