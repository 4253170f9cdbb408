// The session's records without a session: displays read from events,
// their lookups and scales, the resolution list, the cached peer data's
// JSON text and reader, the object registry and the per-peer states.
#include <gtest/gtest.h>

#include "base/object_registry.h"
#include "common/session_page_state.h"
#include "models/cached_peer_data.h"
#include "models/peer_info.h"

using ui::Display;
using ui::Json;
using ui::Resolution;

namespace {

std::vector<QString> logged;
void logLine(const QString& l) { logged.push_back(l); }

TEST(PeerInfoRecords, DisplaysReadFromEventsWithTheirScale) {
  struct Case {
    const char* json;
    Display want;
    bool logsInvalidScale;
  } cases[] = {
      {R"({})", Display{}, false},
      {R"({"x":-1920,"y":10.5,"width":1920,"height":1080,"cursor_embedded":1,"original_width":3840,"original_height":2160,"scaled_width":960})",
       Display{-1920, 10.5, 1920, 1080, true, 3840, 2160, 2.0}, false},
      {R"({"width":1920,"scaled_width":0})", Display{0, 0, 1920, 720, false, -1, -1, 1.0}, true},
      {R"({"width":1280,"scaled_width":2560})", Display{0, 0, 1280, 720, false, -1, -1, 1.0}, false},  // at least 1
      {R"({"width":1280,"scaled_width":"abc"})", Display{0, 0, 1280, 720, false, -1, -1, 1.0}, true},
      {R"({"cursor_embedded":true})", Display{}, false},  // only 1 counts
  };
  for (const auto& c : cases) {
    logged.clear();
    const Display d = ui::evtToDisplay(Json::parse(c.json), logLine);
    EXPECT_EQ(d, c.want) << c.json;
    EXPECT_EQ(d.scale, c.want.scale) << c.json;
    EXPECT_EQ(d.originalWidth, c.want.originalWidth) << c.json;
    EXPECT_EQ(logged.size(), c.logsInvalidScale ? 1u : 0u) << c.json;
  }
  logged.clear();
  ui::evtToDisplay(Json::parse(R"({"width":1920,"scaled_width":0})"), logLine);
  EXPECT_EQ(logged.at(0), "Invalid scaled_width (0) or width (1920), using default scale 1.0");
  // Equality leaves the original size and the scale out.
  Display a, b;
  b.scale = 3;
  b.originalWidth = 5;
  EXPECT_EQ(a, b);
  EXPECT_THROW(ui::displaysFromJson(R"({"width":1})"), std::exception);
  EXPECT_THROW(ui::displaysFromJson("not json"), std::exception);
  EXPECT_EQ(ui::displaysFromJson(R"([{"width":1},{"width":2}])").size(), 2u);
}

TEST(PeerInfoRecords, LookupsOfTheCurrentDisplay) {
  ui::PeerInfo pi;
  EXPECT_FALSE(pi.tryGetDisplay());
  EXPECT_TRUE(pi.getCurDisplays().empty());
  pi.displays = {Display{0, 0, 1920, 1080, false, 1920, 1080, 1.0}, Display{1920, 0, 1280, 1024, true, 640, 512, 2.0}};
  struct Case {
    int current;
    size_t curDisplays;
    std::optional<int> tryGetWidth;      // tryGetDisplay
    std::optional<int> notAllWidth;      // tryGetDisplayIfNotAllDisplay()
  } cases[] = {{0, 1, 1920, 1920}, {1, 1, 1280, 1280}, {-1, 2, 1920, std::nullopt}, {5, 0, 1920, std::nullopt}};
  for (const auto& c : cases) {
    pi.currentDisplay = c.current;
    EXPECT_EQ(pi.getCurDisplays().size(), c.curDisplays) << c.current;
    auto t = pi.tryGetDisplay();
    EXPECT_EQ(t ? std::optional<int>(t->width) : std::nullopt, c.tryGetWidth) << c.current;
    auto n = pi.tryGetDisplayIfNotAllDisplay();
    EXPECT_EQ(n ? std::optional<int>(n->width) : std::nullopt, c.notAllWidth) << c.current;
  }
  EXPECT_EQ(pi.getDisplayRect(1), QRectF(1920, 0, 1280, 1024));
  EXPECT_FALSE(pi.getDisplayRect(-1));
  EXPECT_EQ(pi.scaleOfDisplay(1), 2.0);
  EXPECT_EQ(pi.scaleOfDisplay(7), 1.0);
  EXPECT_TRUE(pi.displays[0].isOriginalResolution());
  EXPECT_TRUE(pi.displays[1].isOriginalResolution());  // 640 x 512 at scale 2
  pi.displays[1].height = 1000;
  EXPECT_FALSE(pi.displays[1].isOriginalResolution());
  pi.currentDisplay = 1;
  EXPECT_TRUE(pi.cursorEmbedded());
}

TEST(PeerInfoRecords, PlatformAdditionsAndWhatTheyMean) {
  ui::PeerInfo pi;
  pi.platform = "Windows";
  EXPECT_FALSE(pi.isInstalled());
  pi.platformAdditions = Json::parse(
      R"({"is_installed":true,"is_wayland":true,"amyuni_virtual_displays":2,"kelvoran_virtual_displays":[1,3],"idd_impl":"kelvoran_idd"})");
  EXPECT_TRUE(pi.isInstalled());
  EXPECT_TRUE(pi.isWayland());
  EXPECT_EQ(pi.amyuniVirtualDisplayCount(), 2);
  EXPECT_EQ(pi.kelvoranVirtualDisplays(), (std::vector<int>{1, 3}));
  EXPECT_TRUE(pi.isKelvoranIdd());
  EXPECT_FALSE(pi.isAmyuniIdd());
  pi.platform = "Linux";
  pi.platformAdditions = Json::object();
  EXPECT_TRUE(pi.isInstalled());
  EXPECT_EQ(pi.amyuniVirtualDisplayCount(), 0);
}

TEST(PeerInfoRecords, ResolutionsSortedLargestFirstAndBadInputKeepsNothing) {
  const Json list = R"([{"width":1280,"height":720},{"width":1920,"height":1080},{"width":1920,"height":1200},{"width":0,"height":600},{"width":"800","height":600}])";
  auto parsed = ui::parseResolutions(&list);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (std::vector<Resolution>{{1920, 1200}, {1920, 1080}, {1280, 720}}));
  const Json wrapped = R"({"resolutions":[{"width":640,"height":480}]})";
  EXPECT_EQ(*ui::parseResolutions(&wrapped), (std::vector<Resolution>{{640, 480}}));
  EXPECT_EQ(Resolution({1920, 1080}).toString(), "Resolution(1920,1080)");
  for (const char* bad : {"\"not json\"", "\"{}\"", "\"3\"", "[]"}) {
    logged.clear();
    const Json value = Json::parse(bad);
    EXPECT_FALSE(ui::parseResolutions(&value, logLine)) << bad;
    ASSERT_EQ(logged.size(), 1u) << bad;
    EXPECT_TRUE(logged[0].startsWith("Failed to parse resolutions:")) << bad;
  }
  EXPECT_FALSE(ui::parseResolutions(nullptr, logLine));
}

TEST(PeerInfoRecords, ElevationOfferedOnWindowsWithoutSas) {
  ui::ElevationModel m;
  ui::PeerInfo pi;
  pi.platform = "Windows";
  m.portableServiceRunning = true;
  m.onPeerInfo(pi);
  EXPECT_TRUE(m.canElevate);
  EXPECT_TRUE(m.showRequestMenu());
  pi.sasEnabled = true;
  m.onPeerInfo(pi);
  EXPECT_FALSE(m.canElevate);
}

TEST(CachedPeerDataText, SevenKeysInOrderAndAStrictReader) {
  ui::CachedPeerData data;
  data.peerInfo = Json::parse(R"({"version":"1.3.0","displays":"[]"})");
  data.lastCursorId = Json::parse(R"({"id":"7"})");
  (*data.permissions)["keyboard"] = false;
  (*data.permissions)["clipboard"] = true;
  data.secure = true;
  data.streamType = "webrtc";
  const std::string text = data.toString();
  EXPECT_EQ(text,
            R"({"updatePrivacyMode":{},"peerInfo":{"version":"1.3.0","displays":"[]"},"lastCursorId":{"id":"7"},)"
            R"("permissions":{"clipboard":true,"keyboard":false},"secure":true,"direct":false,"streamType":"webrtc"})");
  auto back = ui::CachedPeerData::fromString(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->toString(), text);
  EXPECT_NE(back->permissions, data.permissions);  // copied entry by entry into a map of its own

  const char* bad[] = {
      "not json",
      "[]",
      R"({"peerInfo":{},"lastCursorId":{},"permissions":{},"secure":true,"direct":false,"streamType":""})",
      R"({"updatePrivacyMode":null,"peerInfo":{},"lastCursorId":{},"permissions":{},"secure":true,"direct":false,"streamType":""})",
      R"({"updatePrivacyMode":{},"peerInfo":[],"lastCursorId":{},"permissions":{},"secure":true,"direct":false,"streamType":""})",
      R"({"updatePrivacyMode":{},"peerInfo":{},"lastCursorId":{},"permissions":{"k":"true"},"secure":true,"direct":false,"streamType":""})",
      R"({"updatePrivacyMode":{},"peerInfo":{},"lastCursorId":{},"permissions":{},"secure":"true","direct":false,"streamType":""})",
      R"({"updatePrivacyMode":{},"peerInfo":{},"lastCursorId":{},"permissions":{},"secure":true,"direct":false,"streamType":3})",
  };
  for (const char* b : bad) {
    logged.clear();
    EXPECT_FALSE(ui::CachedPeerData::fromString(b, logLine)) << b;
    ASSERT_EQ(logged.size(), 1u) << b;
    EXPECT_TRUE(logged[0].startsWith("Failed to parse CachedPeerData: ")) << b;
  }
}

TEST(SharedStates, RegisteredByTagAndReinitialisedByASecondPage) {
  using namespace ui::common;
  ui::ObjectRegistry r;
  const QString id = "123";
  initSharedStates(r, id);
  EXPECT_EQ(r.size(), 10u);
  for (const char* tag : {"privacy_mode_123", "fingerprint_123"}) EXPECT_TRUE(r.isRegistered<ui::Observable<QString>>(tag));
  for (const char* tag : {"block_input_123", "keyboard_enabled_123", "show_remote_cursor_123",
                          "show_remote_cursor_lock_123", "remote_cursor_moved_123", "peer_{zoom-cursor}_123"})
    EXPECT_TRUE(r.isRegistered<ui::Observable<bool>>(tag)) << tag;
  for (const char* tag : {"current_display_123", "unread_chat_count_123"})
    EXPECT_TRUE(r.isRegistered<ui::Observable<int>>(tag)) << tag;
  EXPECT_TRUE(KeyboardEnabledState::find(r, id)->get());

  PrivacyModeState::find(r, id)->set("privacy_mode_impl_mag");
  BlockInputState::find(r, id)->set(true);
  KeyboardEnabledState::find(r, id)->set(false);
  CurrentDisplayState::find(r, id)->set(2);
  int notified = 0;
  BlockInputState::find(r, id)->listen([&](const bool&) { ++notified; });
  initSharedStates(r, id);  // a second page of the same peer
  EXPECT_EQ(PrivacyModeState::find(r, id)->get(), "privacy_mode_impl_mag");
  EXPECT_FALSE(BlockInputState::find(r, id)->get());
  EXPECT_TRUE(KeyboardEnabledState::find(r, id)->get());
  EXPECT_EQ(CurrentDisplayState::find(r, id)->get(), 0);
  EXPECT_EQ(notified, 1);  // the same observable, so its watchers see the reset

  removeSharedStates(r, id);
  EXPECT_EQ(r.size(), 0u);
  removeSharedStates(r, id);  // nothing left: no effect
  EXPECT_THROW(FingerprintState::find(r, id), std::out_of_range);
  EXPECT_FALSE(BlockInputState::trySet(r, id, true));

  RemoteCountState::init(r);
  EXPECT_EQ(RemoteCountState::find(r)->get(), 1);
  ConnectionTypeState::init(r, id);
  auto type = ConnectionTypeState::find(r, id);
  EXPECT_FALSE(type->isValid());
  type->setSecure(false);
  type->setDirect(false);
  type->streamType.set("tcp");
  EXPECT_TRUE(type->isValid());
  EXPECT_EQ("assets/" + type->secure.get() + type->direct.get() + ".svg", "assets/insecure_relay.svg");
  ConnectionTypeState::init(r, id);  // keeps the registered one
  EXPECT_EQ(ConnectionTypeState::find(r, id), type);
}

TEST(SharedStates, RegistryKeysByTypeAndTag) {
  ui::ObjectRegistry r;
  auto a = r.put("x", std::make_shared<int>(1));
  r.put("x", std::make_shared<QString>("text"));  // another type, same tag
  EXPECT_EQ(*r.find<int>("x"), 1);
  EXPECT_EQ(*r.find<QString>("x"), "text");
  auto newer = std::make_shared<int>(2);
  r.put("x", newer);
  EXPECT_FALSE(r.removeIfSame("x", a));  // a newer object under the tag stays
  EXPECT_TRUE(r.removeIfSame("x", newer));
  EXPECT_FALSE(r.isRegistered<int>("x"));
  EXPECT_TRUE(r.isRegistered<QString>("x"));
}

}  // namespace
