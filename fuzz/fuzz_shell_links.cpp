// Links and launch options from outside, and stored window frames: the link
// parser, the options reader and the frame reader take any text without a
// crash, and whatever options a link gives read back as a session or none.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "common/links.h"
#include "common/window_position.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  if (const auto options = ui::urlLinkToCmdArgs(text)) {
    if (!options->isEmpty()) {
      const auto request = ui::parseLinkOptions(*options);
      if (!request || request->peerId.isEmpty()) __builtin_trap();  // a recognised link names a peer
    }
    (void)ui::redactLaunchArgs(*options);
  }
  (void)ui::parseLinkOptions(text.split(' '));
  (void)ui::redactLaunchArgs({"multi_window", "1", text});
  if (const auto pos = ui::LastWindowPosition::loadFromString(text)) {
    if (ui::LastWindowPosition::loadFromString(pos->toString()) != pos) __builtin_trap();  // round trip
    (void)ui::planRestore(*pos, ui::RestoreRequest{ui::WindowType::RemoteDesktop, 3, 1, false, {}});
  }
  return 0;
}
