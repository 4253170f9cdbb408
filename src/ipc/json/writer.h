// Compact JSON writer of the IPC messages: appends to one growing buffer,
// never writes whitespace, and keeps the entry state (first or rest) of every
// open object and array so that "," is written where it belongs.
//
// How a type gets its JSON form: give it two overloads in its own namespace,
//
//   void write_json(json::Writer& w, const T& value);          // appends one value
//   zqp_common::Result<void> read_json(json::Reader& r, T& out); // reads one value
//
// (see reader.h). Writers append exactly one JSON value; fields of an object
// go through `key()` first, elements of an array through `element()`. The
// helpers in forms.h (`write_i32_field`, `read_bytes`, ...) cover the common
// value forms.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace libkelvoran::ipc::json {

class Writer {
 public:
  explicit Writer(std::size_t reserve = 128) { out_.reserve(reserve); }
  // Writes into `buffer`, emptied first; its capacity is kept.
  explicit Writer(std::string&& buffer) : out_(std::move(buffer)) { out_.clear(); }

  // Containers. Each begin opens a new entry state "first".
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // Starts the next entry of the open object: "," unless first, then the key
  // as a JSON string and ":". The value follows.
  void key(std::string_view name);
  // A key known to need no escaping (a field name of the program's own).
  void plain_key(std::string_view name) {
    separate();
    out_.push_back('"');
    out_.append(name);
    out_.append("\":", 2);
  }
  // Starts the next element of the open array: "," unless first.
  void element();

  // Values.
  void null() { out_.append("null"); }
  void boolean(bool v) { out_.append(v ? "true" : "false"); }
  void i64(std::int64_t v);
  void u64(std::uint64_t v);
  void string(std::string_view v);
  void bytes(std::span<const std::uint8_t> v);
  // Floats in the layouts of the TOML values (f64) and of the whiteboard
  // cursor (f32). A value that is not finite cannot be sent (readers refuse
  // the null it would become): it is written as null and the writer is marked
  // failed, so `finish()` reports an error.
  void f64(double v);
  void f32(float v);
  // Appends text that is already JSON.
  void raw(std::string_view json) { out_.append(json); }

  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }
  void fail(std::string why) {
    if (failure_.empty()) failure_ = std::move(why);
  }

  const std::string& text() const { return out_; }
  // The buffer itself, for writers that append whole values on their own.
  std::string& buffer() { return out_; }
  // The finished text, or the first failure.
  zqp_common::Result<std::string> finish() &&;
  // The buffer whatever was written (the text, or a part after a failure).
  std::string release() && { return std::move(out_); }

 private:
  void open(char c) {
    out_.push_back(c);
    first_.push_back(1);
  }
  void close(char c) {
    out_.push_back(c);
    if (!first_.empty()) first_.pop_back();
  }
  // "," before every entry of an open container but its first.
  void separate() {
    if (first_.empty()) return;
    if (first_.back())
      first_.back() = 0;
    else
      out_.push_back(',');
  }

  std::string out_;
  std::string first_;  // per open container: 1 while no entry was written
  std::string failure_;
};

// The compact text laid out for people: every key of an object and every
// element of an array on a line of its own, two spaces per level, ": "
// between key and value; empty containers stay "[]" and "{}".
std::string pretty_text(std::string_view compact);

// Text forms shared with other writers (error messages, tests).
void append_i64(std::string& out, std::int64_t v);
void append_u64(std::string& out, std::uint64_t v);
void append_escaped(std::string& out, std::string_view v);  // with the quotes
// Layouts of floats; return false (and append nothing) when not finite.
bool append_f64(std::string& out, double v);
bool append_f32(std::string& out, float v);

}  // namespace libkelvoran::ipc::json
