// Fields of a received message that its type does not know. They are kept by
// field number, in four lists by wire kind, and written back after the known
// fields of the same message.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "bytes.h"

namespace zqp_common::rendezvous {

struct UnknownField {
  std::vector<uint32_t> fixed32;
  std::vector<uint64_t> fixed64;
  std::vector<uint64_t> varints;
  std::vector<Bytes> length_delimited;

  bool operator==(const UnknownField&) const = default;
};

struct UnknownFieldSet {
  std::map<uint64_t, UnknownField> fields;  // by field number

  bool empty() const { return fields.empty(); }
  void clear() { fields.clear(); }
  bool operator==(const UnknownFieldSet&) const = default;
};

}  // namespace zqp_common::rendezvous
