#include "generated_bridge/wire_value.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace ui::bridge {

namespace {

size_t elementSize(int32_t kind) { return kind == WireTypedData_Int32 ? 4 : 1; }

bool knownElementKind(int32_t kind) { return kind == WireTypedData_Uint8 || kind == WireTypedData_Int32; }

[[noreturn]] void wrongType(const char* want, const WireValue& got) {
  throw WireFormatError(fmt::format("expected {}, got {}", want, got.toString()));
}

// Checks the whole tree before anything is adopted, so a failure can hand
// every external buffer back.
void validate(const WireMessage* m, int depth) {
  if (m == nullptr) throw WireFormatError("null native message object");
  if (depth > 64) throw WireFormatError("native message nested too deeply");
  switch (m->type) {
    case WireKind_Null:
    case WireKind_Bool:
    case WireKind_Int32:
    case WireKind_Int64:
    case WireKind_Double:
      return;
    case WireKind_String:
      if (m->value.as_string == nullptr) throw WireFormatError("string kind with a null pointer");
      return;
    case WireKind_Array: {
      const auto& a = m->value.as_array;
      if (a.length < 0 || (a.length > 0 && a.values == nullptr))
        throw WireFormatError(fmt::format("array of length {} without elements", a.length));
      for (int64_t i = 0; i < a.length; ++i) validate(a.values[i], depth + 1);
      return;
    }
    case WireKind_TypedData:
    case WireKind_ExternalTypedData: {
      const int32_t element = m->type == WireKind_TypedData ? m->value.as_typed_data.type
                                                            : m->value.as_external_typed_data.type;
      const int64_t length = m->type == WireKind_TypedData ? m->value.as_typed_data.length
                                                           : m->value.as_external_typed_data.length;
      const void* data = m->type == WireKind_TypedData
                             ? static_cast<const void*>(m->value.as_typed_data.values)
                             : static_cast<const void*>(m->value.as_external_typed_data.data);
      if (!knownElementKind(element))
        throw WireFormatError(fmt::format("unsupported typed data element kind {}", element));
      if (length < 0 || (length > 0 && data == nullptr))
        throw WireFormatError(fmt::format("typed data of length {} without storage", length));
      // A byte size that does not fit the address space would wrap when multiplied out.
      if (static_cast<uint64_t>(length) > static_cast<uint64_t>(PTRDIFF_MAX) / elementSize(element))
        throw WireFormatError(fmt::format("typed data of length {} is too long", length));
      return;
    }
    default:
      throw WireFormatError(fmt::format("unsupported native message kind {}", m->type));
  }
}

// Releases the external buffers of a rejected object (unknown kinds are not
// descended into: their layout is unknown).
void releaseExternals(const WireMessage* m, int depth) {
  if (m == nullptr || depth > 64) return;
  if (m->type == WireKind_Array) {
    const auto& a = m->value.as_array;
    if (a.length > 0 && a.values != nullptr)
      for (int64_t i = 0; i < a.length; ++i) releaseExternals(a.values[i], depth + 1);
  } else if (m->type == WireKind_ExternalTypedData) {
    const auto& e = m->value.as_external_typed_data;
    if (e.callback != nullptr) e.callback(e.peer);
  }
}

WireValue convert(const WireMessage* m) {
  switch (m->type) {
    case WireKind_Null:
      return {};
    case WireKind_Bool:
      return WireValue(m->value.as_bool != 0);
    case WireKind_Int32:
      return WireValue::int32(m->value.as_int32);
    case WireKind_Int64:
      return WireValue::int64(m->value.as_int64);
    case WireKind_Double:
      return WireValue(m->value.as_double);
    case WireKind_String:
      return WireValue(std::string(m->value.as_string));
    case WireKind_Array: {
      WireList list;
      list.reserve(static_cast<size_t>(m->value.as_array.length));
      for (int64_t i = 0; i < m->value.as_array.length; ++i) list.push_back(convert(m->value.as_array.values[i]));
      return WireValue(std::move(list));
    }
    case WireKind_TypedData: {
      const auto& t = m->value.as_typed_data;
      const size_t n = static_cast<size_t>(t.length) * elementSize(t.type);
      std::vector<uint8_t> bytes(n);
      if (n > 0) std::memcpy(bytes.data(), t.values, n);
      return WireValue(TypedList(t.type, std::move(bytes)));
    }
    default: {
      const auto& e = m->value.as_external_typed_data;
      return WireValue(TypedList(e.type, e.data, e.length, e.peer, e.callback));
    }
  }
}

}  // namespace

struct TypedList::Storage {
  std::vector<uint8_t> owned;
  const uint8_t* external = nullptr;
  void* peer = nullptr;
  WireReleaseCallback release = nullptr;
  ~Storage() {
    if (release != nullptr) release(peer);
  }
};

TypedList::TypedList(int32_t elementKind, std::vector<uint8_t> bytes)
    : _elementKind(elementKind), _length(static_cast<int64_t>(bytes.size() / elementSize(elementKind))) {
  auto s = std::make_shared<Storage>();
  s->owned = std::move(bytes);
  _storage = std::move(s);
}

TypedList::TypedList(int32_t elementKind, const uint8_t* data, int64_t length, void* peer,
                     WireReleaseCallback release)
    : _elementKind(elementKind), _length(length) {
  auto s = std::make_shared<Storage>();
  s->external = data;
  s->peer = peer;
  s->release = release;
  _storage = std::move(s);
}

const uint8_t* TypedList::data() const {
  return _storage->external != nullptr ? _storage->external : _storage->owned.data();
}
size_t TypedList::byteSize() const { return static_cast<size_t>(_length) * elementSize(_elementKind); }
bool TypedList::external() const { return _storage->release != nullptr || _storage->external != nullptr; }

std::vector<uint8_t> TypedList::bytes() const {
  const auto* p = data();
  return std::vector<uint8_t>(p, p + byteSize());
}

std::vector<int32_t> TypedList::int32s() const {
  if (_elementKind != WireTypedData_Int32)
    throw WireFormatError(fmt::format("expected Int32List, got typed data of element kind {}", _elementKind));
  std::vector<int32_t> out(static_cast<size_t>(_length));
  if (_length > 0) std::memcpy(out.data(), data(), byteSize());
  return out;
}

bool operator==(const TypedList& a, const TypedList& b) {
  return a.elementKind() == b.elementKind() && a.length() == b.length() &&
         (a.byteSize() == 0 || std::memcmp(a.data(), b.data(), a.byteSize()) == 0);
}

WireValue::WireValue(TypedList t) : _kind(t.external() ? WireKind_ExternalTypedData : WireKind_TypedData), _v(std::move(t)) {}

bool WireValue::asBool() const {
  if (!isBool()) wrongType("bool", *this);
  return std::get<bool>(_v);
}
int64_t WireValue::asInt() const {
  if (!isInt()) wrongType("int", *this);
  return std::get<int64_t>(_v);
}
double WireValue::asDouble() const {
  if (!isDouble()) wrongType("double", *this);
  return std::get<double>(_v);
}
const std::string& WireValue::asString() const {
  if (!isString()) wrongType("String", *this);
  return std::get<std::string>(_v);
}
const WireList& WireValue::asList() const {
  if (!isList()) wrongType("List", *this);
  return std::get<WireList>(_v);
}
const TypedList& WireValue::asTypedData() const {
  if (!isTypedData()) wrongType("typed data", *this);
  return std::get<TypedList>(_v);
}
const WireValue& WireValue::at(size_t i) const {
  const auto& l = asList();
  if (i >= l.size()) throw WireFormatError(fmt::format("missing element {} of a list of length {}", i, l.size()));
  return l[i];
}

WireValue WireValue::takeAt(size_t i) {
  (void)at(i);
  return std::exchange(std::get<WireList>(_v)[i], WireValue());
}

std::string WireValue::kindName() const {
  switch (_kind) {
    case WireKind_Null: return "null";
    case WireKind_Bool: return "bool";
    case WireKind_Int32: return "int32";
    case WireKind_Int64: return "int64";
    case WireKind_Double: return "double";
    case WireKind_String: return "string";
    case WireKind_Array: return "array";
    case WireKind_TypedData: return "typed data";
    default: return "external typed data";
  }
}

std::string WireValue::toString() const {
  switch (_kind) {
    case WireKind_Null: return "null";
    case WireKind_Bool: return std::get<bool>(_v) ? "true" : "false";
    case WireKind_Int32:
    case WireKind_Int64: return fmt::format("{}", std::get<int64_t>(_v));
    case WireKind_Double: return fmt::format("{}", std::get<double>(_v));
    case WireKind_String: return "\"" + std::get<std::string>(_v) + "\"";
    case WireKind_Array: {
      std::string s = "[";
      const auto& l = std::get<WireList>(_v);
      for (size_t i = 0; i < l.size(); ++i) s += (i ? ", " : "") + l[i].toString();
      return s + "]";
    }
    default: {
      const auto& t = std::get<TypedList>(_v);
      return fmt::format("{}({})", t.elementKind() == WireTypedData_Int32 ? "Int32List" : "Uint8List", t.length());
    }
  }
}

bool operator==(const WireValue& a, const WireValue& b) {
  const bool bothInts = a.isInt() && b.isInt();
  const bool bothTyped = a.isTypedData() && b.isTypedData();
  if (!bothInts && !bothTyped && a._kind != b._kind) return false;
  return a._v == b._v;
}

WireValue fromWire(const WireMessage* message) {
  try {
    validate(message, 0);
  } catch (...) {
    releaseExternals(message, 0);
    throw;
  }
  return convert(message);
}

}  // namespace ui::bridge
