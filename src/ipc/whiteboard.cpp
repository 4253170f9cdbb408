#include "ipc/whiteboard.h"

#include "ipc/whiteboard_json.h"

namespace libkelvoran::ipc {

void write_content(json::Writer& w, const WhiteboardContent& v) { nested::WhiteboardContentCodec::write(w, v); }

zqp_common::Result<void> read_content(json::Reader& r, WhiteboardContent& out) {
  return nested::read_from_text<nested::WhiteboardContentCodec>(r, out);
}

}  // namespace libkelvoran::ipc
