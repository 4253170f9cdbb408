#include "ipc/fs_messages.h"

#include "ipc/fs_messages_json.h"

namespace libkelvoran::ipc {

void write_json(json::Writer& w, const FS& v) { nested::FSShape::write(w, v); }

zqp_common::Result<void> read_json(json::Reader& r, FS& out) {
  nested::TextSource src(r);
  auto v = nested::FSShape::read(src);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

}  // namespace libkelvoran::ipc
