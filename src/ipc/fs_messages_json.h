// JSON form of the file-system requests: an adjacently tagged enum whose
// variants are named-field records, except SendConfirm (a byte array).
#pragma once

#include "ipc/fs_messages.h"
#include "ipc/nested_json.h"

namespace libkelvoran::ipc::nested {

// One `files` entry: a name and a number, as a two-element array.
struct FileEntryCodec {
  using Type = std::pair<std::string, std::uint64_t>;
  template <class R>
  static Result<Type> read(R& r) {
    // The frame text's compact pair is read in one step.
    if constexpr (std::is_same_v<R, TextSource>) {
      std::string_view name;
      std::uint64_t size = 0;
      if (r.reader().plain_name_number_pair(name, size)) return Type{std::string(name), size};
    }
    auto t = read_tuple<R, StringCodec, IntCodec<std::uint64_t>>(r, "a tuple of size 2", "a tuple of size 2");
    if (!t) return std::unexpected(t.error());
    return Type{std::move(std::get<0>(*t)), std::get<1>(*t)};
  }
  static void write(json::Writer& w, const Type& v) {
    write_tuple<StringCodec, IntCodec<std::uint64_t>>(w, v.first, v.second);
  }
};
using FilesCodec = SeqCodec<FileEntryCodec, A_SEQUENCE>;

inline constexpr auto FS_READ_EMPTY_DIRS_FIELDS = std::tuple{
    field<StringCodec>("dir", &FS::ReadEmptyDirs::dir),
    field<BoolCodec>("include_hidden", &FS::ReadEmptyDirs::include_hidden)};

template <> struct AltShape<FS::ReadEmptyDirs> : StructAlt<FS::ReadEmptyDirs, FS_READ_EMPTY_DIRS_FIELDS> {};

inline constexpr auto FS_READ_DIR_FIELDS = std::tuple{
    field<StringCodec>("dir", &FS::ReadDir::dir),
    field<BoolCodec>("include_hidden", &FS::ReadDir::include_hidden)};

template <> struct AltShape<FS::ReadDir> : StructAlt<FS::ReadDir, FS_READ_DIR_FIELDS> {};

inline constexpr auto FS_REMOVE_DIR_FIELDS = std::tuple{
    field<StringCodec>("path", &FS::RemoveDir::path),
    field<IntCodec<std::int32_t>>("id", &FS::RemoveDir::id),
    field<BoolCodec>("recursive", &FS::RemoveDir::recursive)};

template <> struct AltShape<FS::RemoveDir> : StructAlt<FS::RemoveDir, FS_REMOVE_DIR_FIELDS> {};

inline constexpr auto FS_REMOVE_FILE_FIELDS = std::tuple{
    field<StringCodec>("path", &FS::RemoveFile::path),
    field<IntCodec<std::int32_t>>("id", &FS::RemoveFile::id),
    field<IntCodec<std::int32_t>>("file_num", &FS::RemoveFile::file_num)};

template <> struct AltShape<FS::RemoveFile> : StructAlt<FS::RemoveFile, FS_REMOVE_FILE_FIELDS> {};

inline constexpr auto FS_CREATE_DIR_FIELDS = std::tuple{
    field<StringCodec>("path", &FS::CreateDir::path),
    field<IntCodec<std::int32_t>>("id", &FS::CreateDir::id)};

template <> struct AltShape<FS::CreateDir> : StructAlt<FS::CreateDir, FS_CREATE_DIR_FIELDS> {};

inline constexpr auto FS_NEW_WRITE_FIELDS = std::tuple{
    field<StringCodec>("path", &FS::NewWrite::path),
    field<IntCodec<std::int32_t>>("id", &FS::NewWrite::id),
    field<IntCodec<std::int32_t>>("file_num", &FS::NewWrite::file_num),
    field<FilesCodec>("files", &FS::NewWrite::files),
    field<BoolCodec>("overwrite_detection", &FS::NewWrite::overwrite_detection),
    field<IntCodec<std::uint64_t>>("total_size", &FS::NewWrite::total_size),
    field<IntCodec<std::int32_t>>("conn_id", &FS::NewWrite::conn_id)};

template <> struct AltShape<FS::NewWrite> : StructAlt<FS::NewWrite, FS_NEW_WRITE_FIELDS> {};

inline constexpr auto FS_CANCEL_WRITE_FIELDS = std::tuple{
    field<IntCodec<std::int32_t>>("id", &FS::CancelWrite::id)};

template <> struct AltShape<FS::CancelWrite> : StructAlt<FS::CancelWrite, FS_CANCEL_WRITE_FIELDS> {};

inline constexpr auto FS_WRITE_BLOCK_FIELDS = std::tuple{
    field<IntCodec<std::int32_t>>("id", &FS::WriteBlock::id),
    field<IntCodec<std::int32_t>>("file_num", &FS::WriteBlock::file_num),
    field<BytesOrStringCodec>("data", &FS::WriteBlock::data),
    field<BoolCodec>("compressed", &FS::WriteBlock::compressed)};

template <> struct AltShape<FS::WriteBlock> : StructAlt<FS::WriteBlock, FS_WRITE_BLOCK_FIELDS> {};

inline constexpr auto FS_WRITE_DONE_FIELDS = std::tuple{
    field<IntCodec<std::int32_t>>("id", &FS::WriteDone::id),
    field<IntCodec<std::int32_t>>("file_num", &FS::WriteDone::file_num)};

template <> struct AltShape<FS::WriteDone> : StructAlt<FS::WriteDone, FS_WRITE_DONE_FIELDS> {};

inline constexpr auto FS_WRITE_ERROR_FIELDS = std::tuple{
    field<IntCodec<std::int32_t>>("id", &FS::WriteError::id),
    field<IntCodec<std::int32_t>>("file_num", &FS::WriteError::file_num),
    field<StringCodec>("err", &FS::WriteError::err)};

template <> struct AltShape<FS::WriteError> : StructAlt<FS::WriteError, FS_WRITE_ERROR_FIELDS> {};

inline constexpr auto FS_WRITE_OFFSET_FIELDS = std::tuple{
    field<IntCodec<std::int32_t>>("id", &FS::WriteOffset::id),
    field<IntCodec<std::int32_t>>("file_num", &FS::WriteOffset::file_num),
    field<IntCodec<std::uint32_t>>("offset_blk", &FS::WriteOffset::offset_blk)};

template <> struct AltShape<FS::WriteOffset> : StructAlt<FS::WriteOffset, FS_WRITE_OFFSET_FIELDS> {};

inline constexpr auto FS_CHECK_DIGEST_FIELDS = std::tuple{
    field<IntCodec<std::int32_t>>("id", &FS::CheckDigest::id),
    field<IntCodec<std::int32_t>>("file_num", &FS::CheckDigest::file_num),
    field<IntCodec<std::uint64_t>>("file_size", &FS::CheckDigest::file_size),
    field<IntCodec<std::uint64_t>>("last_modified", &FS::CheckDigest::last_modified),
    field<BoolCodec>("is_upload", &FS::CheckDigest::is_upload),
    field<BoolCodec>("is_resume", &FS::CheckDigest::is_resume)};

template <> struct AltShape<FS::CheckDigest> : StructAlt<FS::CheckDigest, FS_CHECK_DIGEST_FIELDS> {};

template <> struct AltShape<FS::SendConfirm> : NewtypeAlt<FS::SendConfirm, ByteArrayCodec, &FS::SendConfirm::bytes> {};

inline constexpr auto FS_RENAME_FIELDS = std::tuple{
    field<IntCodec<std::int32_t>>("id", &FS::Rename::id),
    field<StringCodec>("path", &FS::Rename::path),
    field<StringCodec>("new_name", &FS::Rename::new_name)};

template <> struct AltShape<FS::Rename> : StructAlt<FS::Rename, FS_RENAME_FIELDS> {};

inline constexpr auto FS_READ_FILE_FIELDS = std::tuple{
    field<StringCodec>("path", &FS::ReadFile::path),
    field<IntCodec<std::int32_t>>("id", &FS::ReadFile::id),
    field<IntCodec<std::int32_t>>("file_num", &FS::ReadFile::file_num),
    field<BoolCodec>("include_hidden", &FS::ReadFile::include_hidden),
    field<IntCodec<std::int32_t>>("conn_id", &FS::ReadFile::conn_id),
    field<BoolCodec>("overwrite_detection", &FS::ReadFile::overwrite_detection)};

template <> struct AltShape<FS::ReadFile> : StructAlt<FS::ReadFile, FS_READ_FILE_FIELDS> {};

inline constexpr auto FS_CANCEL_READ_FIELDS = std::tuple{
    field<IntCodec<std::int32_t>>("id", &FS::CancelRead::id),
    field<IntCodec<std::int32_t>>("conn_id", &FS::CancelRead::conn_id)};

template <> struct AltShape<FS::CancelRead> : StructAlt<FS::CancelRead, FS_CANCEL_READ_FIELDS> {};

inline constexpr auto FS_SEND_CONFIRM_FOR_READ_FIELDS = std::tuple{
    field<IntCodec<std::int32_t>>("id", &FS::SendConfirmForRead::id),
    field<IntCodec<std::int32_t>>("file_num", &FS::SendConfirmForRead::file_num),
    field<BoolCodec>("skip", &FS::SendConfirmForRead::skip),
    field<IntCodec<std::uint32_t>>("offset_blk", &FS::SendConfirmForRead::offset_blk),
    field<IntCodec<std::int32_t>>("conn_id", &FS::SendConfirmForRead::conn_id)};

template <> struct AltShape<FS::SendConfirmForRead> : StructAlt<FS::SendConfirmForRead, FS_SEND_CONFIRM_FOR_READ_FIELDS> {};

inline constexpr auto FS_READ_ALL_FILES_FIELDS = std::tuple{
    field<StringCodec>("path", &FS::ReadAllFiles::path),
    field<IntCodec<std::int32_t>>("id", &FS::ReadAllFiles::id),
    field<BoolCodec>("include_hidden", &FS::ReadAllFiles::include_hidden),
    field<IntCodec<std::int32_t>>("conn_id", &FS::ReadAllFiles::conn_id)};

template <> struct AltShape<FS::ReadAllFiles> : StructAlt<FS::ReadAllFiles, FS_READ_ALL_FILES_FIELDS> {};

inline constexpr std::array<std::string_view, 18> FS_NAMES = {"ReadEmptyDirs", "ReadDir", "RemoveDir", "RemoveFile", "CreateDir", "NewWrite", "CancelWrite", "WriteBlock", "WriteDone", "WriteError", "WriteOffset", "CheckDigest", "SendConfirm", "Rename", "ReadFile", "CancelRead", "SendConfirmForRead", "ReadAllFiles"};
inline constexpr std::string_view FS_TYPE = "FS";
using FSShape = AdjacentOf<FS, FS_NAMES, FS_TYPE>;

}  // namespace libkelvoran::ipc::nested
