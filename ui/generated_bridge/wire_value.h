// Values that crossed from the core into the UI, converted from native
// message objects. Strings, arrays and typed data are copied out, so nothing
// points into the core's object; external typed data stays in the core's
// storage and its release callback runs exactly once, when the last copy of
// the value is dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "generated_bridge/wire_abi.h"

namespace ui::bridge {

// A native message object or a value in it is not what the convention allows.
class WireFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Typed data (element kind 2: bytes, 6: signed 32-bit integers).
class TypedList {
 public:
  TypedList(int32_t elementKind, std::vector<uint8_t> bytes);  // owned copy
  // A view of the core's storage; release(peer) runs when the last copy goes.
  TypedList(int32_t elementKind, const uint8_t* data, int64_t length, void* peer,
            WireReleaseCallback release);

  int32_t elementKind() const { return _elementKind; }
  int64_t length() const { return _length; }
  const uint8_t* data() const;
  size_t byteSize() const;
  bool external() const;
  std::vector<uint8_t> bytes() const;
  std::vector<int32_t> int32s() const;  // element kind 6 only

 private:
  struct Storage;
  int32_t _elementKind;
  int64_t _length;
  std::shared_ptr<const Storage> _storage;
};

bool operator==(const TypedList& a, const TypedList& b);

class WireValue;
using WireList = std::vector<WireValue>;

class WireValue {
 public:
  using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, WireList, TypedList>;

  WireValue() = default;
  WireValue(bool b) : _kind(WireKind_Bool), _v(b) {}
  static WireValue int32(int32_t i) { return WireValue(WireKind_Int32, int64_t{i}); }
  static WireValue int64(int64_t i) { return WireValue(WireKind_Int64, i); }
  WireValue(double d) : _kind(WireKind_Double), _v(d) {}
  WireValue(std::string s) : _kind(WireKind_String), _v(std::move(s)) {}
  WireValue(const char* s) : WireValue(std::string(s)) {}
  WireValue(WireList l) : _kind(WireKind_Array), _v(std::move(l)) {}
  WireValue(TypedList t);

  // The native kind the value came from (WireKind_*).
  int32_t kind() const { return _kind; }
  bool isNull() const { return _kind == WireKind_Null; }
  bool isBool() const { return _kind == WireKind_Bool; }
  bool isInt() const { return _kind == WireKind_Int32 || _kind == WireKind_Int64; }
  bool isDouble() const { return _kind == WireKind_Double; }
  bool isString() const { return _kind == WireKind_String; }
  bool isList() const { return _kind == WireKind_Array; }
  bool isTypedData() const { return std::holds_alternative<TypedList>(_v); }

  // Typed access; each throws WireFormatError naming what it found.
  bool asBool() const;
  int64_t asInt() const;
  double asDouble() const;
  const std::string& asString() const;
  const WireList& asList() const;
  const TypedList& asTypedData() const;
  // Element i of a list; a missing element fails.
  const WireValue& at(size_t i) const;
  // The same, moved out of the list (a null stays in its place).
  WireValue takeAt(size_t i);

  // Short text for diagnostics: null, true, 5, 1.5, "text", [..], Uint8List(3).
  std::string toString() const;
  std::string kindName() const;

  friend bool operator==(const WireValue& a, const WireValue& b);

 private:
  WireValue(int32_t kind, int64_t i) : _kind(kind), _v(i) {}
  int32_t _kind = WireKind_Null;
  Storage _v;
};

// Converts a native message object (deep copy). On a malformed object nothing
// is kept and every external typed data in it is released, then it throws.
WireValue fromWire(const WireMessage* message);

}  // namespace ui::bridge
