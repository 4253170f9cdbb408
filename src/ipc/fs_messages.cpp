#include "ipc/fs_messages.h"

#include "ipc/fs_messages_json.h"

namespace libkelvoran::ipc {

void write_content(json::Writer& w, const FS& v) { nested::FSShape::write(w, v); }

zqp_common::Result<void> read_content(json::Reader& r, FS& out) {
  return nested::read_from_text<nested::FSShape>(r, out);
}

}  // namespace libkelvoran::ipc
