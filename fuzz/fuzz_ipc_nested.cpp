// Nested IPC message families: the first byte picks a family, the rest is
// JSON text (whole messages go through the Data fuzz target). Whatever reads must write, read back equal and write the same
// bytes again; a value that cannot be written (a cursor coordinate beyond
// the float range) must fail to write rather than produce text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ipc/fs_messages.h"
#include "ipc/input_messages.h"
#include "ipc/portable_service.h"
#include "ipc/privacy_mode_state.h"
#include "ipc/trusted_device_messages.h"
#include "ipc/whiteboard.h"

using namespace libkelvoran::ipc;

namespace {

template <class T>
void round_trip(std::string_view text) {
  json::Reader r(text);
  T first{};
  if (!read_content(r, first) || !r.finish()) return;
  json::Writer w;
  write_content(w, first);
  auto written = std::move(w).finish();
  if (!written) return;  // not finite: refused, never sent
  json::Reader r2(*written);
  T second{};
  if (!read_content(r2, second) || !r2.finish()) std::abort();
  json::Writer w2;
  write_content(w2, second);
  auto again = std::move(w2).finish();
  if (!again || *again != *written) std::abort();
  if (!(second == first)) std::abort();  // no NaN reads from JSON
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 11) {
    case 0: round_trip<FS>(text); break;
    case 1: round_trip<DataKeyboard>(text); break;
    case 2: round_trip<DataKeyboardResponse>(text); break;
    case 3: round_trip<DataMouse>(text); break;
    case 4: round_trip<DataControl>(text); break;
    case 5: round_trip<PrivacyModeStateContent>(text); break;
    case 6: round_trip<DataPortableService>(text); break;
    case 7: round_trip<SwitchSidesUuid>(text); break;
    case 8: round_trip<TrustedDeviceRequest>(text); break;
    case 9: round_trip<TrustedDeviceResponse>(text); break;
    case 10: round_trip<WhiteboardContent>(text); break;
  }
  return 0;
}
