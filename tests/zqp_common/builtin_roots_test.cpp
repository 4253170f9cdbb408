#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "verifier.h"

namespace zqp_common::verifier {
namespace {

TEST(BuiltinRoots, EveryEntryIsASelfSignedCertificate) {
  const auto roots = BUILTIN_ROOTS();
  ASSERT_GT(roots.size(), 100u);
  for (auto pem : roots) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(cert, nullptr) << pem.substr(0, 80);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
    X509_free(cert);
  }
}

}  // namespace
}  // namespace zqp_common::verifier
