// The update tests' own programs trust the throwaway key whose private half
// is in update_signing.h; linked in place of the product's (empty) setting.
#include "updater/update_metadata.h"

namespace libkelvoran::updater {

std::string_view configured_update_public_key() { return QEXA_TEST_UPDATE_PUBLIC_KEY; }

}  // namespace libkelvoran::updater
