// SHA-256 of a disk image as the update checks it, side by side with
// "openssl dgst -sha256" on the same file. "ratio" is openssl's time over
// ours (goal >= 0.9). QEXA_BENCH_IMAGE_BYTES sets the size (1 GiB).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "process.h"
#include "update_hash/update_hash.h"

namespace {

std::size_t image_bytes() {
  const char* v = std::getenv("QEXA_BENCH_IMAGE_BYTES");
  // Unset and empty both give 1 GiB; text that doesn't start with a number makes stoull throw.
  return v && *v ? std::stoull(v) : std::size_t{1} << 30;
}

void BM_ImageSha256VersusOpenssl(benchmark::State& state) {
  // The process id keeps runs going on at the same time from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / ("qexa-bench-image-" + std::to_string(::getpid()));
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string chunk(1 << 20, '\0');
    // Keeps bits 24 to 31 of the product: i = 1 gives 0x9e, i = 2 gives 0x3c.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 2654435761u >> 24);
    // Whole 1 MiB chunks are written, so the file's size is rounded up: 1,500,000 bytes become two
    // chunks, 2,097,152 bytes.
    for (std::size_t done = 0; done < image_bytes(); done += chunk.size()) {
      if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) state.SkipWithError("write");
    }
    ::close(fd);
  }
  using Clock = std::chrono::steady_clock;
  double ours = 0, theirs = 0;
  const std::string expected(64, '0');
  for (auto _ : state) {
    // A new descriptor each round starts reading at offset 0, and opening it stays outside the
    // timed span.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(libkelvoran::update_hash::file_sha256(fd, expected));
    auto t1 = Clock::now();
    ::close(fd);
    // This side's time includes starting the openssl process.
    auto r = zqp_common::process::run_child("openssl", {"dgst", "-sha256", path.string()});
    auto t2 = Clock::now();
    if (!r || r->exit_code != 0) state.SkipWithError("openssl failed");
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
  }
  std::filesystem::remove(path);
  // With 2.0 s for ours and 1.9 s for openssl the ratio is 0.95, which meets the goal.
  state.counters["ratio"] = ours > 0 ? theirs / ours : 0;
  state.SetLabel("openssl dgst time / ours, goal >= 0.9");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image_bytes()));
}
// Wall time, because openssl's work happens in a child process; the reported time covers both
// sides of a round.
BENCHMARK(BM_ImageSha256VersusOpenssl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
