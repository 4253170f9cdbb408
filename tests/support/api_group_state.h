// The device groups, users and devices the test API server lists to a
// signed-in user, plus replies given instead of a page and a claimed total.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qexa_test {

struct GroupServerList {
  std::vector<nlohmann::ordered_json> items;  // in listing order
  std::optional<int64_t> total;               // "total" claimed instead of the true one
  struct Raw {
    int status = 200;
    std::string body;
  };
  std::map<int, Raw> pageBodies;              // page number -> reply given instead
};

struct GroupServerState {
  GroupServerList deviceGroups;  // "/api/device-group/accessible"
  GroupServerList users;         // "/api/users"
  GroupServerList devices;       // "/api/peers"
};

}  // namespace qexa_test
