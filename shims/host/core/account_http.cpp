#include "account_http.h"

#include "core_areas.h"

namespace stand_in::core {

const Area kAccountHttpArea{};

}  // namespace stand_in::core
