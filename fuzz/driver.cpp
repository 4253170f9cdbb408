// Stand-in for libFuzzer's main: runs every file of the corpus folders named
// on the command line, then a fixed number of deterministic mutations of them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Calls the linked fuzz target in one process, first with each corpus file unchanged, then with
// mutated copies drawn from a fixed seed. A target reports failure by aborting, so the closing
// message is printed only when no input stopped the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// A xorshift step: a state of 0 would stay 0 forever, so the seed must not be zero.
uint64_t next(uint64_t& s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

std::string mutate(std::string in, uint64_t& rng) {
  const int edits = 1 + static_cast<int>(next(rng) % 4);
  for (int i = 0; i < edits; ++i) {
    // `pos` may equal the size, which lets insertions append; the flip and erase cases therefore
    // check it again. `resize(pos)` can only shorten or keep the text.
    const size_t pos = in.empty() ? 0 : next(rng) % (in.size() + 1);
    switch (next(rng) % 5) {
      case 0:
        if (!in.empty() && pos < in.size()) in[pos] = static_cast<char>(in[pos] ^ (1u << (next(rng) % 8)));
        break;
      case 1: in.insert(pos, 1, static_cast<char>(next(rng))); break;
      case 2:
        if (pos < in.size()) in.erase(pos, 1 + next(rng) % 4);
        break;
      case 3: in.resize(pos); break;
      case 4:
        if (!in.empty()) in.insert(pos, in.substr(next(rng) % in.size(), 1 + next(rng) % 8));
        break;
    }
  }
  return in;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> corpus;
  for (int i = 1; i < argc; ++i) {
    // With `ec`, a folder that cannot be opened yields no entries instead of throwing.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(argv[i], ec)) {
      std::ifstream in(entry.path(), std::ios::binary);
      corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  // One empty input keeps the modulo by `corpus.size()` below from dividing by zero.
  if (corpus.empty()) corpus.emplace_back();
  for (const auto& c : corpus) LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(c.data()), c.size());

  const char* env = std::getenv("QEXA_FUZZ_RUNS");
  // A value that is not a number reads as 0, which skips the mutations.
  const long runs = env ? std::atol(env) : 5000;
  uint64_t rng = 0x9E3779B97F4A7C15ull;
  for (long r = 0; r < runs; ++r) {
    const std::string input = mutate(corpus[next(rng) % corpus.size()], rng);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  std::printf("%zu corpus inputs and %ld mutations ran clean\n", corpus.size(), runs);
  return 0;
}
