#include "ipc/whiteboard.h"

#include "ipc/whiteboard_json.h"

namespace libkelvoran::ipc {

void write_json(json::Writer& w, const WhiteboardContent& v) { nested::WhiteboardContentCodec::write(w, v); }

zqp_common::Result<void> read_json(json::Reader& r, WhiteboardContent& out) {
  nested::TextSource src(r);
  auto v = nested::WhiteboardContentCodec::read(src);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

}  // namespace libkelvoran::ipc
