#include <map>

#include <gtest/gtest.h>

#include "support/capture_log.h"
#include "support/temp_dir.h"
#include "tls.h"
#include "verifier.h"

namespace zqp_common::tls {
namespace {

class TlsCache : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_tls_caches();
    set_option_reader([this](std::string_view key) { return options_[std::string(key)]; });
  }
  void TearDown() override {
    set_option_reader(nullptr);
    clear_tls_caches();
  }
  std::map<std::string, std::string> options_;
};

TEST(TlsHostKey, TakesAuthorityOfTheUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"wss://srv:21118/ws/id", "srv:21118"},
      {"https://user:p@ss@srv:443/path", "srv:443"},
      {"srv:443", "srv:443"},
      {"https://srv?x=/y", "srv"},
      {"https://u@Host:8443/a?b", "Host:8443"},
      {"https://srv", "srv"},
  };
  for (const auto& [url, key] : cases) EXPECT_EQ(host_key(url), key) << url;
}

TEST_F(TlsCache, RemembersPerHostKeyAndFiltersByOption) {
  EXPECT_EQ(get_cached_tls_type("https://srv:443"), std::nullopt);
  remember_tls_type("https://srv:443", TlsType::SystemTls, true);
  EXPECT_EQ(get_cached_tls_type("https://srv:443/other"), TlsType::SystemTls);
  EXPECT_EQ(get_cached_tls_type("wss://srv:443/ws/id"), TlsType::SystemTls);
  EXPECT_EQ(get_cached_tls_type("https://srv"), std::nullopt);
  EXPECT_EQ(get_cached_insecure_fallback("https://srv:443"), false);
  options_["allow-insecure-tls-fallback"] = "y";
  EXPECT_EQ(get_cached_insecure_fallback("https://srv:443"), false);
  options_["allow-insecure-tls-fallback"] = "Y";
  EXPECT_EQ(get_cached_insecure_fallback("https://srv:443"), true);
  EXPECT_EQ(get_cached_insecure_fallback("https://srv"), std::nullopt);
  EXPECT_EQ(get_cached_insecure_fallback("http://srv:443"), false);

  remember_tls_type("https://srv:443", TlsType::BuiltinTls, false);
  EXPECT_EQ(get_cached_tls_type("https://srv:443"), TlsType::BuiltinTls);
  EXPECT_EQ(get_cached_insecure_fallback("https://srv:443"), false);

  clear_tls_caches();
  EXPECT_EQ(get_cached_tls_type("https://srv:443"), std::nullopt);
  EXPECT_EQ(get_cached_insecure_fallback("https://srv:443"), std::nullopt);
}

TEST_F(TlsCache, PlainUrlsNeedNoTlsAndStoreNothing) {
  remember_tls_type("ws://srv:21118", TlsType::BuiltinTls, true);
  EXPECT_EQ(get_cached_tls_type("wss://srv:21118"), std::nullopt);
  EXPECT_EQ(get_cached_tls_type("ws://any"), TlsType::Plain);
  EXPECT_EQ(get_cached_tls_type("http://any"), TlsType::Plain);
  EXPECT_EQ(get_cached_tls_type("HTTP://any"), std::nullopt);
}

TEST(Verifier, ReadsSystemRootsAndWarnsWhenThereAreNone) {
  qexa_test::TempDir dir;
  qexa_test::ScopedEnv file("SSL_CERT_FILE", (dir.path() / "missing.pem").native());
  qexa_test::ScopedEnv folder("SSL_CERT_DIR", (dir.path() / "missing").native());
  {
    qexa_test::CaptureLog log;
    EXPECT_TRUE(verifier::client_config(true));
    EXPECT_TRUE(log.lines().empty());
  }
  qexa_test::CaptureLog log;
  EXPECT_TRUE(verifier::client_config(false));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, log::Level::Warn);
  EXPECT_EQ(log.lines()[0].target, "zqp_common::verifier");
  EXPECT_TRUE(log.lines()[0].message.starts_with("native root CA certificate loading errors: [")) << log.lines()[0].message;
}

}  // namespace
}  // namespace zqp_common::tls
