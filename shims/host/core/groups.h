// The group store of the stand-in core: the cache text that
// "wire_main_save_group" keeps in memory, "wire_main_load_group" answers and
// "wire_main_clear_group" empties.
#pragma once

#include <string>

namespace stand_in::core {

std::string groupCache();
void setGroupCache(std::string text);

}  // namespace stand_in::core
