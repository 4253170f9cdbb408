// Contents of the `Data` variants that belong to the nested message
// families: file-system requests, input and control, privacy-mode state,
// portable service and side switching, trusted-device management and the
// whiteboard. Until their modules provide them, each is an empty stand-in
// whose JSON form is refused with a clear error.
//
// Each content type T takes part in `Data` through
//   void write_content(json::Writer&, const T&);          // appends the "c" value
//   json::Result<void> read_content(json::Reader&, T&);   // reads the "c" value
// and `operator==`.
#pragma once

#include "ipc/json/reader.h"
#include "ipc/json/writer.h"

namespace libkelvoran::ipc {

#define QEXA_NESTED_STANDIN(Type)                             \
  struct Type {                                               \
    bool operator==(const Type&) const = default;             \
  };                                                          \
  void write_content(json::Writer& w, const Type& v);         \
  json::Result<void> read_content(json::Reader& r, Type& out);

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
