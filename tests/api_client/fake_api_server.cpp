#include "fake_api_server.h"

#include <chrono>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>
#include <sodium.h>
#include <zstd.h>

namespace api_test {

namespace {

std::optional<std::vector<std::uint8_t>> b64(const std::string& text) {
  std::vector<std::uint8_t> out(text.size());
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace

void FakeApiRoutes::install(httplib::Server& server) {
  server.Post("/api/switch-grant", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    content_types_.push_back(req.get_header_value("Content-Type"));
    SwitchGrantCall call{req.body, false};
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    std::string timestamp;
    if (body.is_object() && body["signature"].is_string() && body["timestamp"].is_string()) {
      timestamp = body["timestamp"];
      std::string message = "switch-grant";
      for (const char* k : {"id", "switch_code_verifier", "timestamp"}) {
        message.push_back('\0');
        message += body[k].get<std::string>();
      }
      auto signature = b64(body["signature"]);
      call.signature_valid = signature && signature->size() == 64 && public_key_.size() == 32 &&
                             crypto_sign_verify_detached(signature->data(),
                                                         reinterpret_cast<const unsigned char*>(message.data()),
                                                         message.size(), public_key_.data()) == 0;
    }
    calls_.push_back(call);
    if (next_script_ < scripted_.size()) {
      const auto& [status, text] = scripted_[next_script_++];
      res.status = status;
      res.set_content(text, "application/json");
      return;
    }
    const bool fresh = server_time_ && !timestamp.empty() && std::llabs(std::stoll(timestamp) - *server_time_) <= 30;
    if (call.signature_valid && (fresh || !server_time_)) {
      res.set_content(R"({"accepted":true})", "application/json");
    } else {
      res.set_content(server_time_ ? R"({"accepted":false,"server_time":)" + std::to_string(*server_time_) + "}"
                                   : std::string(R"({"accepted":false})"),
                      "application/json");
    }
  });
  server.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
  // A redirect to the address in the query's "to".
  server.Get("/redirect-to", [](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(req.get_param_value("to"), 307);
  });
  server.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
  server.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    std::string types;
    for (auto [it, end] = req.headers.equal_range("Content-Type"); it != end; ++it) types += it->second + ";";
    content_types_.push_back(types);
    res.set_content(req.body, "application/json");
  });
  server.Post("/status/500", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(R"({"accepted":true})", "application/json");
  });
  server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    released_cv_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
    res.set_content("late", "text/plain");
  });
  // One chunk at once, then nothing until the stall is released: a
  // transfer that stays under way.
  server.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
    auto sent = std::make_shared<bool>(false);
    res.set_chunked_content_provider("application/octet-stream", [this, sent](std::size_t, httplib::DataSink& sink) {
      if (!*sent) {
        *sent = true;
        return sink.write("first", 5);
      }
      std::unique_lock lock(mutex_);
      released_cv_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
      sink.done();
      return true;
    });
  });
  // Ten chunks 300 ms apart: longer as a whole than a short read limit. A type
  // the server does not compress, so each chunk leaves when it is written.
  server.Get("/steady", [](const httplib::Request&, httplib::Response& res) {
    auto sent = std::make_shared<int>(0);
    res.set_chunked_content_provider("application/octet-stream", [sent](std::size_t, httplib::DataSink& sink) {
      if (*sent == 10) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ++*sent;
      return sink.write("0123456789", 10);
    });
  });
  server.Get("/oversized", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(2 * 1024 * 1024, 'x'), "application/octet-stream");
  });
  server.Get("/malformed", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"accepted\": tru", "application/json");
  });
  server.Get("/zstd", [](const httplib::Request&, httplib::Response& res) {
    const std::string plain(100'000, 'z');
    std::string packed(ZSTD_compressBound(plain.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 3));
    res.set_header("Content-Encoding", "zstd");
    res.set_content(packed, "text/plain");
  });
}

std::vector<SwitchGrantCall> FakeApiRoutes::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeApiRoutes::content_types() const {
  std::lock_guard lock(mutex_);
  return content_types_;
}

void FakeApiRoutes::release_stall() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

}  // namespace api_test
