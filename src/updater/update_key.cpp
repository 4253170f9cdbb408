// The release-signing key of the product: the build setting, empty unless a
// release configure sets it. Kept alone in its file so the tests' build can
// link its own key in its place.
#include "build_settings.h"
#include "updater/update_metadata.h"

namespace libkelvoran::updater {

std::string_view configured_update_public_key() { return zqp_common::build::UPDATE_PUBLIC_KEY; }

}  // namespace libkelvoran::updater
