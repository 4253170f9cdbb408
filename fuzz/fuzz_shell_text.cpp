// Outside text the shell reads: the core route's HTTP reply JSON and the
// stored "x,y" positions of floating items. Neither may crash; a reply is
// either read whole or refused with the parse error.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "base/http_service.h"
#include "common/widgets/overlay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  try {
    auto r = ui::http::HttpService::parseHttpResponse(text);
    (void)ui::http::decodeHttpResponse(r);
  } catch (const ui::http::HttpError& e) {
    if (e.kind() != ui::http::HttpError::Kind::parse) __builtin_trap();
  }
  if (auto p = ui::common::parseStoredPosition(text)) {
    // What is stored reads back as the same point.
    auto again = ui::common::parseStoredPosition(ui::common::storedPositionText(*p));
    if (!again || *again != *p) __builtin_trap();
  }
  return 0;
}
