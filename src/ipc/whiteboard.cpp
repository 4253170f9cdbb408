#include "ipc/whiteboard.h"

#include "ipc/whiteboard_json.h"

namespace libkelvoran::ipc {

void write_content(json::Writer& w, const WhiteboardContent& v) { nested::WhiteboardContentCodec::write(w, v); }

zqp_common::Result<void> read_content(json::Reader& r, WhiteboardContent& out) {
  nested::TextSource src(r);
  return nested::WhiteboardContentCodec::read_into(src, out);
}

}  // namespace libkelvoran::ipc
