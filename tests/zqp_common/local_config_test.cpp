// The local settings record: lenient load, field order on store and the
// rules of setting one local option.
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "config/local_config.h"
#include "settings_support.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

using namespace zqp_common::config;
using namespace settings_test;
using qexa_test::read_file;
using qexa_test::write_file;

namespace {

// Gives each test a temporary home and the settings path inside it. The records are global to the
// process, so a test that brings its own file also has to reset them.
class LocalConfigTest : public ::testing::Test {
 protected:
  qexa_test::TempHome home;
  // Members are initialised in the order they are declared, so the path is worked out after the
  // temporary home is in place.
  std::filesystem::path path = local_config_path();

  // The order matters: the file is written first, the records are reset so that the next access
  // loads it, and the mark comes last so that rewritten() does not count this write.
  void start_with(const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, text);
    reset_records();
    mark(path);
  }
};

TEST_F(LocalConfigTest, PathCarriesTheLocalSuffix) {
  EXPECT_EQ(path.filename().native(), app_name() + "_local.toml");
  EXPECT_EQ(path.parent_path(), config_file_path("2").parent_path());
}

// A field that does not fit falls back to its default while the others still load. The size needs
// exactly four numbers that fit 32 bits, so 4294967296, which is 2^32, loses the whole array. One
// number among the options drops the whole map, not just that entry.
TEST_F(LocalConfigTest, LenientLoad) {
  // Ends inside the [ui_options] table, so top-level keys such as size go in front of it, and text
  // added behind it must open a table of its own.
  const std::string good_rest = "remote_id = \"123\"\nfav = [\"a\", \"b\"]\n[ui_options]\nk = \"v\"\n";
  struct Case {
    std::string text;
    std::array<int32_t, 4> size;
    OptionMap options;
  };
  const Case cases[] = {
      {"size = \"big\"\n" + good_rest, {0, 0, 0, 0}, {}},
      {"size = [1, 2, 3, 4]\n" + good_rest, {1, 2, 3, 4}, {}},
      {"size = [1, 2, 3]\n" + good_rest, {0, 0, 0, 0}, {}},
      {"size = [1, 2, 3, 4294967296]\n" + good_rest, {0, 0, 0, 0}, {}},
      {"other = 1\n" + good_rest + "[options]\nlang = \"de\"\n", {0, 0, 0, 0}, {{"lang", "de"}}},
      {good_rest + "[options]\nlang = \"de\"\nn = 1\n", {0, 0, 0, 0}, {}},
  };
  for (const auto& c : cases) {
    auto r = parse_local_config(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->size, c.size) << c.text;
    EXPECT_EQ(r->options, c.options) << c.text;
    EXPECT_EQ(r->remote_id, "123") << c.text;
    EXPECT_EQ(r->fav, (std::vector<std::string>{"a", "b"})) << c.text;
    EXPECT_EQ(r->ui_options, (OptionMap{{"k", "v"}})) << c.text;
  }
  // Both fields are wrong here, so the result must equal a record that was never loaded.
  auto mixed = parse_local_config("fav = [\"a\", 1]\nkb_layout_type = 2\n");
  ASSERT_TRUE(mixed);
  EXPECT_TRUE(*mixed == LocalConfig{});
}

// Leniency ends at the syntax. A duplicate key makes the whole text invalid TOML, so even the good
// remote_id is not taken; the file is moved aside with its content unchanged.
TEST_F(LocalConfigTest, DuplicateKeyLoadsDefaultsAndKeepsTheFile) {
  const std::string text = "fav = [\"a\"]\nfav = [\"b\"]\nremote_id = \"1\"\n";
  std::filesystem::create_directories(path.parent_path());
  write_file(path, text);
  qexa_test::CaptureLog log;
  EXPECT_TRUE(LocalConfig::load() == LocalConfig{});
  EXPECT_TRUE(log.contains("Failed to load config '" + path.native() + "': Bad TOML data"));
  EXPECT_FALSE(std::filesystem::exists(path));
  int kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(path.parent_path()))
    kept += e.path().filename().native().find("_local.toml.bad.") != std::string::npos && read_file(e.path()) == text;
  EXPECT_EQ(kept, 1);
}

TEST_F(LocalConfigTest, StoreRoundTripsInFieldOrder) {
  LocalConfig c;
  c.remote_id = "r";
  c.kb_layout_type = "ISO";
  // The negative number and the quotes in the next value have to survive the trip through TOML.
  c.size = {-1, 2, 300, 4};
  c.fav = {"x", "y \"z\""};
  c.options = {{"theme", "dark"}};
  c.ui_options = {{"a b", "1"}};
  std::filesystem::create_directories(path.parent_path());
  write_file(path, "old");
  // The old file is open to everyone, so the mode checked below proves that the store sets 0600
  // itself and does not inherit it.
  std::filesystem::permissions(path, std::filesystem::perms::all);
  c.store();
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_TRUE(no_temp_files(path));
  const std::string text = read_file(path);
  EXPECT_LT(text.find("remote_id"), text.find("kb_layout_type"));
  EXPECT_LT(text.find("kb_layout_type"), text.find("size"));
  // The order is more than looks: in TOML a plain key written after [options] would belong to that
  // table.
  EXPECT_LT(text.find("fav"), text.find("[options]"));
  EXPECT_LT(text.find("[options]"), text.find("[ui_options]"));
  auto back = parse_local_config(text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == c);
}

TEST_F(LocalConfigTest, SetOptionRules) {
  struct Step {
    OptionMap override_map;
    OptionMap default_map;
    const char* key;
    const char* value;
    bool writes;
    std::optional<std::string> stored_after;
    std::string read_after;
  };
  // The steps share one record, so each starts from what the step before it stored. "dark" is
  // written once and not again, "light" equals the default layer and removes the entry, and the
  // repeat finds nothing to remove. In the last step an override is active, so setting the option
  // deletes the stored "dark" and reads give "system". For lang, the value "default" is stored as
  // an empty text and written even when that is already there.
  const Step steps[] = {
      {{}, {}, "lang", "default", true, "", ""},  // a stored empty value wins over the default layer
      {{}, {{"lang", "en"}}, "lang", "default", true, "", ""},
      {{}, {}, "theme", "", false, std::nullopt, ""},
      {{}, {{"theme", "light"}}, "theme", "dark", true, "dark", "dark"},
      {{}, {{"theme", "light"}}, "theme", "dark", false, "dark", "dark"},
      {{}, {{"theme", "light"}}, "theme", "light", true, std::nullopt, "light"},
      {{}, {{"theme", "light"}}, "theme", "light", false, std::nullopt, "light"},
      {{{"theme", "system"}}, {}, "theme", "dark", false, std::nullopt, "system"},
      {{}, {}, "theme", "dark", true, "dark", "dark"},
      {{{"theme", "system"}}, {}, "theme", "dark", true, std::nullopt, "system"},
  };
  start_with("");
  for (const auto& s : steps) {
    OVERRIDE_LOCAL_SETTINGS().set(s.override_map);
    DEFAULT_LOCAL_SETTINGS().set(s.default_map);
    // Marked anew for each step, so a write in one step is not counted for the next.
    mark(path);
    LocalConfig::set_option(s.key, s.value);
    EXPECT_EQ(rewritten(path), s.writes) << s.key << "=" << s.value;
    const OptionMap m = CURRENT_LOCAL_CONFIG().get().options;
    auto it = m.find(s.key);
    // No entry and an empty entry are different results: only the missing one lets the default
    // layer show through.
    EXPECT_EQ(it == m.end() ? std::nullopt : std::optional<std::string>(it->second), s.stored_after)
        << s.key << "=" << s.value;
    EXPECT_EQ(LocalConfig::get_option(s.key), s.read_after) << s.key << "=" << s.value;
  }
}

// Setting one option writes the whole record back. The check parses the file and not the record in
// memory, so a field lost while storing would show.
TEST_F(LocalConfigTest, OtherFieldsSurviveAnOptionChange) {
  start_with("remote_id = \"77\"\nsize = [1, 2, 3, 4]\nfav = [\"f\"]\n[ui_options]\nu = \"1\"\n");
  LocalConfig::set_option("theme", "dark");
  auto back = parse_local_config(read_file(path));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->remote_id, "77");
  EXPECT_EQ(back->size, (std::array<int32_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(back->fav, std::vector<std::string>{"f"});
  EXPECT_EQ(back->ui_options, (OptionMap{{"u", "1"}}));
  EXPECT_EQ(back->options, (OptionMap{{"theme", "dark"}}));
}

}  // namespace

namespace {

TEST_F(LocalConfigTest, StoreFailureKeepsTheChangeInMemory) {
  // A plain file where the configuration folder should be.
  std::filesystem::create_directories(path.parent_path().parent_path());
  write_file(path.parent_path(), "not a folder");
  reset_records();
  qexa_test::CaptureLog log;
  // The caller gets no error from set_option(); the failure shows in the log alone, and the new
  // value holds for as long as the process runs.
  LocalConfig::set_option("theme", "dark");
  EXPECT_TRUE(log.contains("Failed to store _local config: Failed to create directory"));
  EXPECT_EQ(LocalConfig::get_option("theme"), "dark");
}

}  // namespace
