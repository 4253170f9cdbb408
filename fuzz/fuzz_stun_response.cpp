// STUN answers to our Binding request: any datagram, and the same bytes
// with our transaction ID written in, so decoding gets past the ID check.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/ipv6_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using libkelvoran::common::StunBinding;
  {
    StunBinding binding;
    (void)binding.read_answer({data, size});
  }
  StunBinding binding;
  std::vector<uint8_t> patched(data, data + size);
  const auto request = binding.request();
  if (patched.size() >= 20 && request.size() >= 20) std::memcpy(patched.data() + 4, request.data() + 4, 16);
  const auto answer = binding.read_answer(patched);
  if (answer && *answer) {
    const auto& address = **answer;
    if (!address.address().is_v4() && !address.address().is_v6()) __builtin_trap();
  }
  return 0;
}
