// Client configuration of the built-in TLS engine: the built-in roots plus
// the system's trusted roots, or a verifier that accepts every certificate.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/ssl/context.hpp>

#include "error.h"

namespace zqp_common::verifier {

// Roots compiled into the program, each as PEM text: a copy of a widely used
// public root list, taken at build time.
std::span<const std::string_view> BUILTIN_ROOTS();

// The signature schemes the accept-everything verifier announces, in order.
inline constexpr std::string_view NO_VERIFIER_SIGALGS =
    "rsa_pkcs1_sha1:ecdsa_sha1:rsa_pkcs1_sha256:ecdsa_secp256r1_sha256:rsa_pkcs1_sha384:"
    "ecdsa_secp384r1_sha384:rsa_pkcs1_sha512:ecdsa_secp521r1_sha512:rsa_pss_rsae_sha256:"
    "rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:ed25519:ed448";

// A new configuration; the system's roots are read anew on every call.
Result<std::shared_ptr<boost::asio::ssl::context>> client_config(bool accept_invalid);

}  // namespace zqp_common::verifier
