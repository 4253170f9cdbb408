// The single-blob address books of the test API server ("/api/ab"): each
// user's document as the app last pushed it, and a body answered to every
// pull instead.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace qexa_test {

struct LegacyAbServerState {
  std::map<std::string, std::string> documents;  // user -> the "data" text; none: an empty document
  std::optional<std::string> pullBody;           // raw body of every pull instead
};

}  // namespace qexa_test
