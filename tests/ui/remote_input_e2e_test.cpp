// The kelvoran-host program end to end under Xvfb: a click and a key typed
// over the remote tab reach the stand-in core as the mouse messages of a
// click (the cursor moved to the click's place first, whatever hover came
// before) and the key's down and up, in that order.
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TEST(RemoteInputProgram, AClickAndAKeyOverTheRemoteTabReachTheCore) {
  const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
  QProcess program;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("ASAN_OPTIONS", "detect_leaks=0");  // the X11 and D-Bus libraries keep allocations to the end
  program.setProcessEnvironment(env);
  program.start(xvfb, {"-a", "-s", "-screen 0 1920x1080x24", KELVORAN_HOST_PROGRAM, "--peer-displays", "1024x600",
                       "--peer-pattern", "30", "--connect-ids", "123", "--remote-input"});
  ASSERT_TRUE(program.waitForFinished(60000));
  const QString err = QString::fromLocal8Bit(program.readAllStandardError());
  EXPECT_EQ(program.exitCode(), 0) << err.toStdString();
  std::vector<std::string> wire;
  std::vector<nlohmann::ordered_json> moves;  // the moves, in order, with their place
  for (const QString& line : err.split('\n')) {
    if (!line.startsWith("input ")) continue;
    const auto space = line.indexOf(' ', 6);
    const auto call = line.mid(6, space - 6).toStdString();
    const auto args = nlohmann::json::parse(line.mid(space + 1).toStdString());
    if (call == "session_send_mouse") {
      auto msg = nlohmann::ordered_json::parse(args["msg"].get<std::string>());
      // The first image puts the cursor at the display's origin, before or
      // after the pointer's hover over the view (real, from the window
      // system, when the view appears under it): neither is the click's.
      if (msg.size() == 2 && msg.contains("x")) continue;
      if (msg.value("type", "-") == "") {
        moves.push_back(msg);
        msg["x"] = msg["y"] = "*";
        if (!wire.empty() && wire.back() == msg.dump()) continue;  // hovers and the click's move: one "move"
      }
      wire.push_back(msg.dump());
    } else {
      wire.push_back(call + " " + std::to_string(args.value("usbHid", -1)) + " " + args.value("character", "") +
                     (args.value("downOrUp", false) ? " down" : " up"));
    }
  }
  EXPECT_EQ(wire, (std::vector<std::string>{
                      R"({"buttons":"","type":"","x":"*","y":"*"})",
                      R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                      R"({"buttons":"left","type":"up","x":"0","y":"0"})",
                      "session_handle_ui_key_event 20 q down",
                      "session_handle_ui_key_event 20 q up",
                  }))
      << err.toStdString();
  // The press lands where it was made: the last move before it is the
  // middle of the view, the middle of the peer's 1024x600 display.
  ASSERT_FALSE(moves.empty()) << err.toStdString();
  EXPECT_NEAR(std::stoi(moves.back()["x"].get<std::string>()), 512, 2) << moves.back().dump();
  EXPECT_NEAR(std::stoi(moves.back()["y"].get<std::string>()), 300, 2) << moves.back().dump();
}

}  // namespace
