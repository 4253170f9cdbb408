// The settings that trust grants depend on: the option map as it takes
// effect, the permanent password's verifier, the current authentication
// scope (memory and settings files checked against each other), and the
// trusted-device fields of a pushed or requested configuration.
#pragma once

#include <optional>
#include <string>

#include "config/config2.h"
#include "config/identity.h"
#include "trusted_devices/authority.h"

namespace libkelvoran::trusted_devices::config {

// Built-in default settings, overlaid by `options`, overlaid by the override settings.
zqp_common::config::OptionMap effective_options(zqp_common::config::OptionMap options);

// The permanent password as stored, and its salt.
struct Password {
  std::string password;
  std::string salt;
};

struct PasswordVerifier {
  std::optional<Digest> verifier;
  std::string salt;  // the salt that goes with the verifier
};

// The verifier of a stored permanent password; an empty one stands for the
// preset password. `decrypt_stored` first opens a "00" stored form.
PasswordVerifier password_verifier(Password record, bool decrypt_stored);

// The scope of the settings in memory, after checking that the settings
// files give the same one.
zqp_common::Result<AuthScope> read_auth_scope();

// Sets both records, then writes the pushed trusted-device fields when both
// were stored and the settings in memory and on disk agree. A failed store
// comes back as the error (the in-memory change stays).
zqp_common::Result<void> apply_pushed_config(zqp_common::config::Config config, zqp_common::config::Config2 config2);
// The in-memory server record with the trusted-device fields of the file.
zqp_common::Result<zqp_common::config::Config2> config2_for_sync();

}  // namespace libkelvoran::trusted_devices::config
