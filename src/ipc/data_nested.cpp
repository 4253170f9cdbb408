#include "ipc/data_nested.h"

#include <fmt/format.h>

namespace libkelvoran::ipc {

#define QEXA_NESTED_STANDIN(Type)                                                              \
  void write_content(json::Writer& w, const Type&) {                                           \
    w.null();                                                                                  \
    w.fail(#Type " messages are not supported yet");                                           \
  }                                                                                            \
  json::Result<void> read_content(json::Reader& r, Type&) {                                    \
    return std::unexpected(r.error(#Type " messages are not supported yet"));                  \
  }

QEXA_NESTED_STANDIN(FS)
QEXA_NESTED_STANDIN(PrivacyModeState)
QEXA_NESTED_STANDIN(DataKeyboard)
QEXA_NESTED_STANDIN(DataKeyboardResponse)
QEXA_NESTED_STANDIN(DataMouse)
QEXA_NESTED_STANDIN(DataControl)
QEXA_NESTED_STANDIN(DataPortableService)
QEXA_NESTED_STANDIN(SwitchSidesUuid)
QEXA_NESTED_STANDIN(TrustedDeviceRequest)
QEXA_NESTED_STANDIN(TrustedDeviceReply)
QEXA_NESTED_STANDIN(WhiteboardEvent)

#undef QEXA_NESTED_STANDIN

}  // namespace libkelvoran::ipc
