// Frame codec and stream cipher against their plain baselines: a memcpy of
// the same bytes, and raw secretbox calls on the same sizes.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstring>
#include <vector>

#include "bytes_codec.h"
#include "tcp/stream_cipher.h"

namespace {

using zqp_common::Bytes;
using zqp_common::BytesCodec;
using zqp_common::BytesMut;
using zqp_common::tcp::Key;
using zqp_common::tcp::Nonce;
using zqp_common::tcp::StreamCipher;

constexpr size_t OVERHEAD = zqp_common::tcp::SEAL_OVERHEAD;

std::vector<uint8_t> data_of(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + 7);
  return v;
}

Key bench_key() {
  Key k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i);
  return k;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (long n : {64L << 10, 256L << 10, 1L << 20, 4L << 20}) b->Arg(n);
}

void BM_Memcpy(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto src = data_of(n);
  std::vector<uint8_t> dst(n + 4);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_Memcpy)->Apply(sizes);

// Header and payload appended to a reused send buffer.
void BM_Encode(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const Bytes payload(data_of(n));
  BytesCodec codec;
  BytesMut tx(n + 4);
  for (auto _ : state) {
    auto r = codec.encode(payload, tx);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(tx.data());
    benchmark::ClobberMemory();
    tx.clear();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_Encode)->Apply(sizes);

// The frame's bytes arrive in the receive buffer (the one copy any read
// makes), then the frame is cut from it without a copy.
void BM_Decode(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  BytesMut wire;
  (void)BytesCodec().encode(Bytes(data_of(n)), wire);
  BytesCodec codec;
  BytesMut rx(wire.size());
  for (auto _ : state) {
    rx.extend(wire.span());
    auto frame = codec.decode(rx);
    benchmark::DoNotOptimize((*frame)->data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_Decode)->Apply(sizes);

void BM_SecretboxEasyRaw(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
  const size_t n = static_cast<size_t>(state.range(0));
  const auto plain = data_of(n);
  std::vector<uint8_t> out(n + OVERHEAD);
  const Key key = bench_key();
  const Nonce nonce = StreamCipher::nonce(1);
  for (auto _ : state) {
    crypto_secretbox_easy(out.data(), plain.data(), n, nonce.data(), key.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_SecretboxEasyRaw)->Apply(sizes);

// Includes the allocation of the new sealed frame.
void BM_Seal(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto plain = data_of(n);
  StreamCipher cipher(bench_key());
  for (auto _ : state) {
    BytesMut sealed = cipher.seal(plain);
    benchmark::DoNotOptimize(sealed.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_Seal)->Apply(sizes);

void BM_SecretboxOpenEasyRaw(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
  const size_t n = static_cast<size_t>(state.range(0));
  const auto plain = data_of(n);
  const Key key = bench_key();
  const Nonce nonce = StreamCipher::nonce(1);
  std::vector<uint8_t> sealed(n + OVERHEAD), out(n);
  crypto_secretbox_easy(sealed.data(), plain.data(), n, nonce.data(), key.data());
  for (auto _ : state) {
    if (crypto_secretbox_open_easy(out.data(), sealed.data(), sealed.size(), nonce.data(), key.data()) != 0) {
      state.SkipWithError("open failed");
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_SecretboxOpenEasyRaw)->Apply(sizes);

// Opens in place; the sealed bytes and a fresh cipher are restored outside
// the timed part.
void BM_Open(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto plain = data_of(n);
  BytesMut sealed = StreamCipher(bench_key()).seal(plain);
  BytesMut frame(sealed.size());
  for (auto _ : state) {
    state.PauseTiming();
    frame.clear();
    frame.extend(sealed.span());
    StreamCipher cipher(bench_key());
    state.ResumeTiming();
    if (!cipher.open(frame)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_Open)->Apply(sizes);

}  // namespace
