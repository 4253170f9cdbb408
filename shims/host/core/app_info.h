// The stand-in core's facts about the app: its version ("wire_main_get_version"),
// the link scheme the host registers ("wire_main_uri_prefix_sync") and the
// translation of a UI text, which is the text itself ("wire_translate").
#pragma once

namespace stand_in::core {
}  // namespace stand_in::core
