#include "generated_bridge/kelvoran_wire.h"

#include <dlfcn.h>
#include <fmt/format.h>

namespace ui::bridge {

SymbolLookup processSymbolLookup() {
  return [](const char* name) -> std::expected<void*, std::string> {
    dlerror();
    void* address = dlsym(RTLD_DEFAULT, name);
    if (address != nullptr) return address;
    const char* why = dlerror();
    return std::unexpected(why != nullptr ? std::string(why) : fmt::format("undefined symbol: {}", name));
  };
}

void* KelvoranWire::lookup(const char* name) const {
  auto found = _lookup(name);
  if (!found) throw SymbolLookupError(fmt::format("Failed to lookup symbol '{}': {}", name, found.error()));
  if (*found == nullptr) throw SymbolLookupError(fmt::format("Failed to lookup symbol '{}': null address", name));
  return *found;
}

}  // namespace ui::bridge
