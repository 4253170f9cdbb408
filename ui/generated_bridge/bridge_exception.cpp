#include "generated_bridge/bridge_exception.h"

#include <fmt/format.h>

namespace ui::bridge {

BridgeException::BridgeException(std::string code, std::string message, WireValue details)
    : _code(std::move(code)), _message(std::move(message)), _details(std::move(details)) {
  _text = fmt::format("BridgeException({}, {}, {})", _code, _message, _details.toString());
}

std::string errorText(const std::exception_ptr& error) {
  if (!error) return "no error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace ui::bridge
