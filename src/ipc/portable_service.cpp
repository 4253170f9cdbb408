#include "ipc/portable_service.h"

#include "ipc/portable_service_json.h"

namespace libkelvoran::ipc {

void write_content(json::Writer& w, const DataPortableService& v) { nested::DataPortableServiceShape::write(w, v); }

zqp_common::Result<void> read_content(json::Reader& r, DataPortableService& out) {
  return nested::read_from_text<nested::DataPortableServiceShape>(r, out);
}

void write_content(json::Writer& w, const SwitchSidesUuid& v) { nested::SwitchSidesUuidCodec::write(w, v); }

zqp_common::Result<void> read_content(json::Reader& r, SwitchSidesUuid& out) {
  return nested::read_from_text<nested::SwitchSidesUuidCodec>(r, out);
}

}  // namespace libkelvoran::ipc
