#include "common/release_url.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace libkelvoran::common {

namespace {

std::mutex host_mutex;
std::optional<std::string> host_override;

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool in_path_set(unsigned char c) {
  return c < 0x20 || c > 0x7E || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
         c == '{' || c == '}';
}
bool in_query_set(unsigned char c) {
  return c < 0x20 || c > 0x7E || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
}
bool in_fragment_set(unsigned char c) {
  return c < 0x20 || c > 0x7E || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}

template <class Set>
std::string encode(std::string_view text, Set in_set) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += ch;
    }
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

Result<std::string> failure(std::string_view message, std::string_view input) {
  return zqp_common::fail(std::string(message) + std::string(input));
}

}  // namespace

std::string release_host() {
  std::lock_guard lock(host_mutex);
  return host_override ? *host_override : std::string(RELEASE_HOST);
}

void set_release_host(std::optional<std::string> host) {
  std::lock_guard lock(host_mutex);
  host_override = std::move(host);
}

std::expected<ParsedUrl, std::string> parse_url(std::string_view text) {
  auto authority = zqp_common::proxy::parse_whatwg_url(text);
  if (!authority) return std::unexpected(authority.error());
  ParsedUrl out;
  out.authority = std::move(*authority);
  std::string_view rest = out.authority.path;
  const bool special = is_special(out.authority.scheme);
  const auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    out.fragment = encode(rest.substr(hash + 1), in_fragment_set);
    rest = rest.substr(0, hash);
  }
  const auto question = rest.find('?');
  if (question != std::string_view::npos) {
    out.query = encode(rest.substr(question + 1), in_query_set);
    rest = rest.substr(0, question);
  }
  if (!special || !out.authority.has_host()) {
    out.path = std::string(rest);
    return out;
  }
  // The path after the authority: segments split at "/" (and "\" for the
  // special schemes), dot segments resolved as they come.
  if (!rest.empty()) rest.remove_prefix(1);
  while (true) {
    const auto end = rest.find_first_of("/\\");
    const std::string_view raw = rest.substr(0, end);
    const bool last = end == std::string_view::npos;
    if (is_double_dot(raw)) {
      if (!out.segments.empty()) out.segments.pop_back();
      if (last) out.segments.emplace_back();
    } else if (is_single_dot(raw)) {
      if (last) out.segments.emplace_back();
    } else {
      out.segments.push_back(encode(raw, in_path_set));
    }
    if (last) break;
    rest.remove_prefix(end + 1);
  }
  for (const auto& s : out.segments) out.path += "/" + s;
  return out;
}

Result<std::string> validate_release_url(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return zqp_common::fail(parsed.error());
  const auto& a = parsed->authority;
  if (a.scheme != "https" || !a.has_host() || a.host != release_host()) {
    return failure("Update URL is not a GitHub HTTPS release URL: ", url);
  }
  // The parser drops an explicitly written default port: look at the text.
  if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    std::string_view written = url.substr(scheme_end + 3);
    written = written.substr(0, written.find_first_of("/?#"));
    if (const auto at = written.rfind('@'); at != std::string_view::npos) written.remove_prefix(at + 1);
    if (written.find(':') != std::string_view::npos) {
      return failure("Update URL must not contain credentials or an explicit port: ", url);
    }
  }
  if (a.port || !a.username.empty() || !a.password.empty()) {
    return failure("Update URL must not contain credentials or an explicit port: ", url);
  }
  if (parsed->query || parsed->fragment) return failure("Update URL must not contain query or fragment: ", url);
  if (!parsed->path.starts_with('/')) return failure("Update URL has no path: ", url);
  const auto& s = parsed->segments;
  const bool shape = (s.size() == 5 || (s.size() == 6 && s[5].empty())) && s[0] == "kelvoran" && s[1] == "kelvoran" &&
                     s[2] == "releases" && s[3] == "tag";
  if (!shape) return failure("Update URL is not a Kelvoran release tag URL: ", url);
  const std::string& id = s[4];
  if (id.empty() || id == "." || id == ".." || id.find_first_of(" #/?\\%") != std::string::npos) {
    return failure("Update URL has no release id: ", url);
  }
  return id;
}

Result<std::string> release_display_version(std::string_view release_id) {
  std::string_view version = release_id;
  if (version.starts_with('v')) version.remove_prefix(1);
  int parts = 0;
  bool ok = true;
  std::size_t start = 0;
  while (ok) {
    const auto dot = version.find('.', start);
    const auto part = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops at the first non-digit and refuses a sign; leading
    // zeros are fine.
    ok = !part.empty() && ec == std::errc() && end == part.data() + part.size() && value <= 65535;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (!ok || parts != 3) return failure("Release id is not a stable display version: ", release_id);
  if (version_number(version) < 1) return failure("Release id has invalid display version: ", release_id);
  return std::string(version);
}

}  // namespace libkelvoran::common

namespace libkelvoran {

namespace {
std::optional<std::int64_t> parse_i64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The dotted head and the build number of a version, split as
// version_number reads them.
struct VersionParts {
  std::string_view head;
  std::optional<std::string_view> build;
};
VersionParts split_version(std::string_view version) {
  const auto dash = version.find('-');
  VersionParts out{version.substr(0, dash), std::nullopt};
  if (dash != std::string_view::npos) {
    std::string_view tail = version.substr(dash + 1);
    out.build = tail.substr(0, tail.find('-'));
  }
  return out;
}

std::vector<std::uint64_t> dotted_parts(std::string_view head) {
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  while (true) {
    const auto dot = head.find('.', start);
    const auto part = head.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    out.push_back(static_cast<std::uint64_t>(parse_i64(part).value_or(0)));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}
}  // namespace

std::int64_t version_number(std::string_view version) {
  const auto [head, build] = split_version(version);
  // Wrapping arithmetic: absurd inputs must not be undefined behaviour.
  std::uint64_t n = 0, last = 0;
  for (const auto part : dotted_parts(head)) {
    last = part;
    n = n * 1000 + last;
  }
  n = n - last + 10 * last;
  if (build) {
    if (auto b = parse_i64(*build)) n += static_cast<std::uint64_t>(*b);
  }
  return static_cast<std::int64_t>(n);
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const auto pa = split_version(a), pb = split_version(b);
  const auto da = dotted_parts(pa.head), db = dotted_parts(pb.head);
  // Aligned at the last part, as the formula weighs them; a missing leading
  // part counts as 0.
  const std::size_t n = std::max(da.size(), db.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i + da.size() >= n ? da[i + da.size() - n] : 0;
    const std::uint64_t y = i + db.size() >= n ? db[i + db.size() - n] : 0;
    if (x != y) return x <=> y;
  }
  const auto build = [](const VersionParts& p) -> std::int64_t {
    return p.build ? parse_i64(*p.build).value_or(0) : 0;
  };
  return build(pa) <=> build(pb);
}

LatestReleaseUrl& LATEST_RELEASE_URL() {
  static LatestReleaseUrl url;
  return url;
}

}  // namespace libkelvoran

namespace libkelvoran::updater::download {

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

}  // namespace libkelvoran::updater::download
