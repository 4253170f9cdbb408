#include "files.h"

#include "core_areas.h"

namespace stand_in::core {

const Area kFilesArea{};

}  // namespace stand_in::core
