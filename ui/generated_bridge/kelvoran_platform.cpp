#include "generated_bridge/kelvoran_platform.h"

#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace ui::bridge {

std::string BridgeCallMeta::describe() const {
  std::string s = std::string(name) + "(";
  for (size_t i = 0; i < argumentNames.size(); ++i) s += (i ? ", " : "") + std::string(argumentNames[i]);
  return s + ")";
}

WireValue transformReply(PortMessage message, bool allowEnd, bool& ended) {
  ended = false;
  if (!message) throw WireFormatError("malformed reply: " + message.error());
  WireValue& raw = *message;
  const int64_t action = raw.at(0).asInt();
  switch (action) {
    case 0:
      return raw.takeAt(1);  // moved: an item's list is not copied
    case 1:
      throw BridgeException(raw.at(1).asString(), raw.at(2).asString(),
                            raw.asList().size() > 3 ? raw.at(3) : WireValue());
    case 2:
      if (allowEnd) {
        ended = true;
        return {};
      }
      throw WireFormatError("unexpected end of stream for a single reply: " + raw.toString());
    default:
      throw WireFormatError(fmt::format("unexpected reply action {}: {}", action, raw.toString()));
  }
}

KelvoranPlatform::KelvoranPlatform(BridgeEngineContext& context, SymbolLookup lookup, const std::string& bridgeClass)
    : _context(context), _bridgeClass(bridgeClass), _wire(std::move(lookup)) {
  if (_context.hub == nullptr) throw std::logic_error("bridge created without a port hub");
  if (!_context.instances.insert(bridgeClass).second)
    throw std::logic_error(fmt::format("{} is already created in this engine", bridgeClass));
}

KelvoranPlatform::~KelvoranPlatform() { _context.instances.erase(_bridgeClass); }

int32_t KelvoranPlatform::wireLength(size_t n) {
  if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw std::length_error(fmt::format("argument of {} elements is too long for the bridge", n));
  return static_cast<int32_t>(n);
}

wire_uint_8_list* KelvoranPlatform::api2wire_uint_8_list(const uint8_t* bytes, size_t length) {
  auto* record = _wire._new_uint_8_list_0()(wireLength(length));
  if (record == nullptr) throw std::bad_alloc();
  if (length > 0) std::memcpy(record->ptr, bytes, length);
  return record;
}

wire_uint_8_list* KelvoranPlatform::api2wire_String(std::string_view s) {
  return api2wire_uint_8_list(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

wire_uint_8_list* KelvoranPlatform::api2wire_opt_String(const std::optional<std::string>& s) {
  return s ? api2wire_String(*s) : nullptr;
}

wire_uint_8_list* KelvoranPlatform::api2wire_Uuid(const QUuid& id) {
  // The 16 bytes in text order (big-endian fields), as toRfc4122() gives them.
  uint8_t bytes[16];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(id.data1 >> (24 - 8 * i));
  bytes[4] = static_cast<uint8_t>(id.data2 >> 8);
  bytes[5] = static_cast<uint8_t>(id.data2);
  bytes[6] = static_cast<uint8_t>(id.data3 >> 8);
  bytes[7] = static_cast<uint8_t>(id.data3);
  std::memcpy(bytes + 8, id.data4, 8);
  return api2wire_uint_8_list(bytes, sizeof bytes);
}

wire_int_32_list* KelvoranPlatform::api2wire_int_32_list(const std::vector<int32_t>& values) {
  auto* record = _wire._new_int_32_list_0()(wireLength(values.size()));
  if (record == nullptr) throw std::bad_alloc();
  if (!values.empty()) std::memcpy(record->ptr, values.data(), values.size() * sizeof(int32_t));
  return record;
}

wire_StringList* KelvoranPlatform::api2wire_StringList(const std::vector<std::string>& values) {
  auto* record = _wire._new_StringList_0()(wireLength(values.size()));
  if (record == nullptr) throw std::bad_alloc();
  for (size_t i = 0; i < values.size(); ++i) record->ptr[i] = api2wire_String(values[i]);
  return record;
}

BridgeException KelvoranPlatform::abort(const BridgeCallMeta& meta, const std::string& what) {
  return BridgeException(BridgeException::kExecuteSyncAbort, what, WireValue("at KelvoranImpl." + meta.describe()));
}

WireValue KelvoranPlatform::syncReturnValue(const WireMessage* ret) {
  if (ret->type == WireKind_Array && ret->value.as_array.length == 2 && ret->value.as_array.values != nullptr) {
    const WireMessage* value = ret->value.as_array.values[0];
    const WireMessage* ok = ret->value.as_array.values[1];
    if (value != nullptr && ok != nullptr && ok->type == WireKind_Bool && ok->value.as_bool != 0) {
      switch (value->type) {
        case WireKind_Null:
          return {};
        case WireKind_Bool:
          return WireValue(value->value.as_bool != 0);
        case WireKind_Int32:
          return WireValue::int32(value->value.as_int32);
        case WireKind_Int64:
          return WireValue::int64(value->value.as_int64);
        case WireKind_Double:
          return WireValue(value->value.as_double);
        default:
          break;
      }
    }
  }
  return syncValue(fromWire(ret));
}

WireValue KelvoranPlatform::syncValue(const WireValue& ret) {
  const auto& pair = ret.asList();
  if (pair.size() != 2)
    throw WireFormatError(fmt::format("a sync return must be [value, ok], got {}", ret.toString()));
  if (!pair[1].asBool()) throw BridgeException(BridgeException::kExecuteSync, pair[0].asString());
  return pair[0];
}

}  // namespace ui::bridge
