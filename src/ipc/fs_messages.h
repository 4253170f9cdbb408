// File-system requests carried by the FS message: directory and file
// operations and the messages of write and read jobs. The variant order is
// the wire order of the tag list.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "error.h"
#include "ipc/json/reader.h"
#include "ipc/json/writer.h"

namespace libkelvoran::ipc {

// The alternatives of FS, outside it so that their member
// initializers are complete where the variant needs them.
namespace f_s_variants {

struct ReadEmptyDirs {
  std::string dir;
  bool include_hidden = false;
  bool operator==(const ReadEmptyDirs&) const = default;
};

struct ReadDir {
  std::string dir;
  bool include_hidden = false;
  bool operator==(const ReadDir&) const = default;
};

struct RemoveDir {
  std::string path;
  std::int32_t id = 0;
  bool recursive = false;
  bool operator==(const RemoveDir&) const = default;
};

struct RemoveFile {
  std::string path;
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  bool operator==(const RemoveFile&) const = default;
};

struct CreateDir {
  std::string path;
  std::int32_t id = 0;
  bool operator==(const CreateDir&) const = default;
};

struct NewWrite {
  std::string path;
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::vector<std::pair<std::string, std::uint64_t>> files;
  bool overwrite_detection = false;
  std::uint64_t total_size = 0;
  std::int32_t conn_id = 0;
  bool operator==(const NewWrite&) const = default;
};

struct CancelWrite {
  std::int32_t id = 0;
  bool operator==(const CancelWrite&) const = default;
};

struct WriteBlock {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::vector<std::uint8_t> data;
  bool compressed = false;
  bool operator==(const WriteBlock&) const = default;
};

struct WriteDone {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  bool operator==(const WriteDone&) const = default;
};

struct WriteError {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::string err;
  bool operator==(const WriteError&) const = default;
};

struct WriteOffset {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::uint32_t offset_blk = 0;
  bool operator==(const WriteOffset&) const = default;
};

struct CheckDigest {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::uint64_t file_size = 0;
  std::uint64_t last_modified = 0;
  bool is_upload = false;
  bool is_resume = false;
  bool operator==(const CheckDigest&) const = default;
};

// Opaque confirmation bytes (the one variant without named fields).
struct SendConfirm {
  std::vector<std::uint8_t> bytes;
  bool operator==(const SendConfirm&) const = default;
};

struct Rename {
  std::int32_t id = 0;
  std::string path;
  std::string new_name;
  bool operator==(const Rename&) const = default;
};

struct ReadFile {
  std::string path;
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  bool include_hidden = false;
  std::int32_t conn_id = 0;
  bool overwrite_detection = false;
  bool operator==(const ReadFile&) const = default;
};

struct CancelRead {
  std::int32_t id = 0;
  std::int32_t conn_id = 0;
  bool operator==(const CancelRead&) const = default;
};

struct SendConfirmForRead {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  bool skip = false;
  std::uint32_t offset_blk = 0;
  std::int32_t conn_id = 0;
  bool operator==(const SendConfirmForRead&) const = default;
};

struct ReadAllFiles {
  std::string path;
  std::int32_t id = 0;
  bool include_hidden = false;
  std::int32_t conn_id = 0;
  bool operator==(const ReadAllFiles&) const = default;
};

}  // namespace f_s_variants

struct FS {
  using ReadEmptyDirs = f_s_variants::ReadEmptyDirs;
  using ReadDir = f_s_variants::ReadDir;
  using RemoveDir = f_s_variants::RemoveDir;
  using RemoveFile = f_s_variants::RemoveFile;
  using CreateDir = f_s_variants::CreateDir;
  using NewWrite = f_s_variants::NewWrite;
  using CancelWrite = f_s_variants::CancelWrite;
  using WriteBlock = f_s_variants::WriteBlock;
  using WriteDone = f_s_variants::WriteDone;
  using WriteError = f_s_variants::WriteError;
  using WriteOffset = f_s_variants::WriteOffset;
  using CheckDigest = f_s_variants::CheckDigest;
  using SendConfirm = f_s_variants::SendConfirm;
  using Rename = f_s_variants::Rename;
  using ReadFile = f_s_variants::ReadFile;
  using CancelRead = f_s_variants::CancelRead;
  using SendConfirmForRead = f_s_variants::SendConfirmForRead;
  using ReadAllFiles = f_s_variants::ReadAllFiles;

  using Value = std::variant<ReadEmptyDirs, ReadDir, RemoveDir, RemoveFile, CreateDir, NewWrite, CancelWrite,
                             WriteBlock, WriteDone, WriteError, WriteOffset, CheckDigest, SendConfirm, Rename,
                             ReadFile, CancelRead, SendConfirmForRead, ReadAllFiles>;
  Value value;

  bool operator==(const FS&) const = default;
};


// JSON forms, as the "c" value of their Data variant: write appends one
// value; read reads one value at the reader's position (a nested content
// before its own tag is held and read once the tag has come).
void write_content(json::Writer& w, const FS& v);
zqp_common::Result<void> read_content(json::Reader& r, FS& out);

}  // namespace libkelvoran::ipc
