// The address books of the test API server: each user's personal book and
// the books shared with users, with their peers (JSON objects as the app
// sent them) and tags, plus switches for servers of other kinds (no
// personal books, no shared books) and replies given instead of a page.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qexa_test {

struct ApiReply;

struct AbServerBook {
  std::string guid, name, owner;
  nlohmann::ordered_json info;                  // null: not sent
  std::map<std::string, int> rules;             // user -> share rule (shared books)
  std::vector<nlohmann::ordered_json> peers;    // in book order
  std::vector<std::pair<std::string, uint64_t>> tags;
};

struct AbServerState {
  bool legacy = false;            // "/api/ab/personal" answers 404
  bool sharedUnsupported = false; // "/api/ab/shared/profiles" answers 404
  bool omitGuid = false;          // "/api/ab/personal" answers {}
  std::map<std::string, AbServerBook> books;        // by guid
  std::vector<std::string> order;                   // guids in creation order
  std::map<std::string, std::string> personalOf;    // user -> guid
  std::optional<int64_t> peersTotal;                // "total" claimed instead of the true one
  std::map<int, std::string> peerPageBodies;        // page number -> raw body answered instead
  std::optional<std::string> tagsBody;              // raw body of every tag pull

  // The user's personal book, made on first use ("ab-<user>").
  AbServerBook& personal(const std::string& user);
  AbServerBook& share(const std::string& guid, const std::string& name, const std::string& owner,
                      std::map<std::string, int> rules);
  AbServerBook* book(const std::string& guid);
};

}  // namespace qexa_test
