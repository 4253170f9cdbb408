// The error a bridge call raises: a code, a message and details (any value).
#pragma once

#include <exception>
#include <string>

#include "generated_bridge/wire_value.h"

namespace ui::bridge {

class BridgeException : public std::exception {
 public:
  // Codes raised on the UI side; async and stream calls carry the core's code.
  static constexpr const char* kExecuteSync = "EXECUTE_SYNC";
  static constexpr const char* kExecuteSyncAbort = "EXECUTE_SYNC_ABORT";

  BridgeException(std::string code, std::string message, WireValue details = {});

  const std::string& code() const { return _code; }
  const std::string& message() const { return _message; }
  const WireValue& details() const { return _details; }
  // "BridgeException(code, message, details)"
  const char* what() const noexcept override { return _text.c_str(); }

 private:
  std::string _code;
  std::string _message;
  WireValue _details;
  std::string _text;
};

// A symbol of the core could not be found in the process.
class SymbolLookupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Text of any error carried in an exception_ptr, for logs.
std::string errorText(const std::exception_ptr& error);

}  // namespace ui::bridge
