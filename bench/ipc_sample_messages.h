// The IPC benchmarks' messages: a Login, a SyncConfig and, in the shape of a
// file block in transit, 64 KiB of patterned or of random bytes (a
// compressed file's block), and a message of random bytes whose text is
// about 16 MiB.
#pragma once

#include <random>

#include "ipc/data.h"
#include "ipc_every_kind.h"

namespace ipc_bench {

namespace ipc = libkelvoran::ipc;
namespace data = libkelvoran::ipc::data;

// The messages of every connection, as the every-kind table has them.
inline ipc::Data login() { return every_kind::sample_of(every_kind::Of<data::Login>{}); }
inline ipc::Data sync_config() { return every_kind::sample_of(every_kind::Of<data::SyncConfig>{}); }

// The file-system message of a folder written anew: `files` entries with
// their sizes, as a folder listing sends them.
inline ipc::Data new_write(int files) {
  ipc::FS::NewWrite w{"/Users/someone/Downloads/incoming", 3, files, {}, true, 0, 1};
  for (int i = 0; i < files; ++i) {
    const auto size = 1000u * static_cast<std::uint64_t>(i) + 17u;
    w.files.emplace_back("folder/sub folder " + std::to_string(i % 7) + "/file-" + std::to_string(i) + ".dat", size);
    w.total_size += size;
  }
  return data::FS{ipc::FS{std::move(w)}};
}

// An options map of `n` entries.
inline ipc::Data options(int n) {
  ipc::json::StringMap m;
  for (int i = 0; i < n; ++i)
    m.insert_or_assign("option-key-" + std::to_string(i), i % 3 ? "Y" : "some longer value " + std::to_string(i));
  return data::Options{std::move(m)};
}

inline ipc::Data block() {
  ipc::json::Bytes b(64 * 1024);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return data::RawMessage{std::move(b)};
}

inline ipc::json::Bytes random_bytes(std::size_t n) {
  std::mt19937_64 gen(20261227);
  ipc::json::Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen() >> 56);
  return b;
}

inline ipc::Data random_block() { return data::RawMessage{random_bytes(64 * 1024)}; }

// Random bytes average 3.57 characters with their comma: 4.7 M of them
// make a text of about 16 MiB.
inline ipc::Data big_message() { return data::RawMessage{random_bytes(4'700'000)}; }

}  // namespace ipc_bench
