// Encode and decode of whole messages with nested contents: a 64 KiB FS
// WriteBlock, a NewWrite listing 100 files, a whiteboard cursor and a key
// press. Bytes per second are of the JSON text.
#include <benchmark/benchmark.h>

#include "ipc/data.h"

namespace ipc = libkelvoran::ipc;
namespace data = libkelvoran::ipc::data;
using ipc::Data;

namespace {

Data write_block() {
  std::vector<std::uint8_t> bytes(64 * 1024);
  // The cast keeps the product modulo 256: 0, 131, then 262 becomes 6. As 131 is odd, all 256 byte
  // values occur before the pattern repeats.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131);
  return data::FS{ipc::FS{ipc::FS::WriteBlock{3, 1, std::move(bytes), false}}};
}

Data new_write() {
  ipc::FS::NewWrite w{"/Users/someone/Downloads/incoming", 3, 0, {}, true, 0, 1};
  for (int i = 0; i < 100; ++i) {
    w.files.emplace_back("folder/file-" + std::to_string(i) + ".dat", 1000u * static_cast<unsigned>(i));
    // Keeps the total in step with the listed sizes, which run from 0 to 99,000 and add up to
    // 4,950,000.
    w.total_size += 1000u * static_cast<unsigned>(i);
  }
  return data::FS{ipc::FS{std::move(w)}};
}

Data cursor() {
  return data::Whiteboard{ipc::WhiteboardContent{
      "board-1", ipc::CustomEvent{ipc::Cursor{1234.5f, 678.25f, 0xFF3366CCu, 1, "someone"}}}};
}

Data key() { return data::Keyboard{ipc::DataKeyboard{ipc::DataKeyboard::KeyDown{inputkit::Key::layout(U'a')}}}; }

// The builder runs once, before the loop, so constructing the message is not measured. The message
// stays constant, so the size of the last text holds for every iteration.
void encode(benchmark::State& state, Data (*make)()) {
  const Data d = make();
  std::size_t size = 0;
  for (auto _ : state) {
    auto text = d.write_json();
    size = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void decode(benchmark::State& state, Data (*make)()) {
  const std::string text = *make().write_json();
  for (auto _ : state) {
    // The decoded message is destroyed at the end of each iteration, so releasing it is part of
    // the measured time.
    auto d = Data::read_json(text);
    if (!d) state.SkipWithError(d.error().message.c_str());
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

// Both rows of a pair must name the same builder, or their speeds would belong to different
// messages.
BENCHMARK_CAPTURE(encode, write_block_64k, write_block);
BENCHMARK_CAPTURE(decode, write_block_64k, write_block);
BENCHMARK_CAPTURE(encode, new_write_100_files, new_write);
BENCHMARK_CAPTURE(decode, new_write_100_files, new_write);
BENCHMARK_CAPTURE(encode, whiteboard_cursor, cursor);
BENCHMARK_CAPTURE(decode, whiteboard_cursor, cursor);
BENCHMARK_CAPTURE(encode, key_down, key);
BENCHMARK_CAPTURE(decode, key_down, key);
