// Rendezvous message parser: any input either fails or decodes to a message
// whose encoding decodes to the same message and encodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "rendezvous/rendezvous_message.h"

using zqp_common::rendezvous::RendezvousMessage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto first = RendezvousMessage::parse(std::span(data, size));
  if (!first) return 0;
  auto bytes = first->encode();
  if (!bytes || bytes->size() > size) std::abort();
  auto second = RendezvousMessage::parse(*bytes);
  if (!second || !(*second == *first)) std::abort();
  auto again = second->encode();
  if (!again || *again != *bytes) std::abort();
  return 0;
}
