// Whatever keys and values a table holds, the writer's output parses back to
// the same table, or the writer refuses text that is not UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <toml++/toml.h>

#include "config/toml_writer.h"
#include "text.h"

using namespace zqp_common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Input: fields separated by NUL, taken as key, value, key, value ...; a
  // key starting with '[' opens a sub-table for the pairs after it.
  std::string in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t i = 0; i <= in.size(); ++i)
    if (i == in.size() || in[i] == '\0') fields.push_back(in.substr(start, i - start)), start = i + 1;

  config::TomlTable root, sub;
  std::vector<std::pair<std::string, std::string>> top_pairs, sub_pairs;
  bool in_sub = false;
  bool all_utf8 = true;
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    const std::string& k = fields[i];
    const std::string& v = fields[i + 1];
    if (!k.empty() && k[0] == '[') in_sub = true;
    all_utf8 = all_utf8 && text::is_valid_utf8(k) && text::is_valid_utf8(v);
    auto& pairs = in_sub ? sub_pairs : top_pairs;
    bool dup = false;
    for (const auto& p : pairs) dup = dup || p.first == k;
    if (dup || (!in_sub && k == "sub")) continue;
    pairs.emplace_back(k, v);
    (in_sub ? sub : root).add(k, v);
  }
  root.add("sub", sub);

  auto text = config::to_toml(root);
  if (!all_utf8) return 0;
  if (!text) std::abort();
  toml::table parsed;
  try {
    parsed = toml::parse(*text);
  } catch (const toml::parse_error&) {
    std::abort();
  }
  for (const auto& [k, v] : top_pairs)
    if (parsed[k].value<std::string>() != v) std::abort();
  const auto* s = parsed["sub"].as_table();
  if (!s || s->size() != sub_pairs.size()) std::abort();
  for (const auto& [k, v] : sub_pairs)
    if ((*s)[k].value<std::string>() != v) std::abort();
  return 0;
}
