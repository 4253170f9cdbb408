// The connection-manager window ("--cm") in a host process of its own on
// the working core, driven with real pointer and key events from the window
// system (tests/ui/real_input_fixture.h): the tab a user clicks is the
// client the chat writes to, a waiting request that ends shows as ended,
// and "Close" on the last client ends the process cleanly.
#include <QImage>

#include "cm_client_json.h"
#include "real_input_fixture.h"

namespace {

using cm_test::clientJson;

class CmReal : public RealInput {
 protected:
  // The window with the clients listed (the last one's tab selected) on
  // the working core.
  void startCm(const Json& clients) {
    ASSERT_TRUE(_files.isValid());
    QFile file(_files.filePath("clients.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(clients.dump().c_str());
    file.close();
    ASSERT_NO_FATAL_FAILURE(startHost({"--cm", "--cm-clients", file.fileName()}, true));
    ASSERT_TRUE(waitFor([&] { return where("connectionCard").has_value(); })) << stderrText();
    // Asked again each time: the window takes its flags (on top, no
    // frame) after it first shows, on a native window of its own.
    QString error;
    ASSERT_TRUE(waitFor([&] { return run({"windowfocus", "--sync", window("connectionCard")}, &error) == 0; }))
        << error.toStdString();
  }
  // The texts of the card shown.
  QString cardTexts() { return ask("texts connectionCard"); }
  // The title the window system shows for the window.
  QString title() { return outputOf("xdotool", {"getwindowname", window("connectionCard")}); }
  std::optional<Json> sentChat() {
    for (const auto& c : journal())
      if (c.name == "cm_send_chat") return c.args;
    return std::nullopt;
  }
  void clickNamed(const QString& name) {
    std::optional<QRect> at;
    ASSERT_TRUE(waitFor([&] { return (at = where(name)).has_value(); })) << name.toStdString() << "\n" << stderrText();
    clickOn(*at);
  }
  // Ends the host, for a fresh one in the same test.
  void stopHost() {
    _host.write("quit\n");
    _host.closeWriteChannel();
    if (!_host.waitForFinished(20000)) _host.kill();
    _host.waitForFinished();
    moveTo(QPoint(5, 5));
  }
  // The host ended by itself, without a sanitizer's report.
  void expectCleanEnd() {
    ASSERT_TRUE(_host.waitForFinished(30000)) << "the window stayed";
    const std::string err = stderrText();
    EXPECT_EQ(_host.exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(_host.exitCode(), 0) << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
  }
};

// Three clients, the last one's tab selected and the side page open: the
// first click on a tab (another one, or the one already selected) shows
// that client's card, and the message typed then goes to that client,
// whose ID the title and the side page show. No card shown for a moment
// while the cards are laid out again may take the selection.
TEST_F(CmReal, TheChatWritesToTheClientWhoseTabWasClicked) {
  struct Row {
    const char* name;
    Json clients;
    const char* opener;  // opens the side page from the card shown first
    const char* tab;     // the tab clicked
    int connId;
    const char* peer;  // as the title shows it
  } rows[] = {
      {"another tab",
       Json::array({clientJson<Json>(1, "123456789", true, "ann"), clientJson<Json>(2, "987654321", false, "bob"),
                    clientJson<Json>(3, "555666777", true, "cat", true)}),
       "cmFileLogButton", "bob", 2, "987 654 321"},
      {"the selected tab",
       Json::array({clientJson<Json>(1, "123456789", true, "ann"), clientJson<Json>(2, "987654321", true, "bob")}),
       "cmChatButton", "bob", 2, "987 654 321"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    _calls.clear();
    ASSERT_NO_FATAL_FAILURE(startCm(r.clients));
    ASSERT_NO_FATAL_FAILURE(clickNamed(r.opener));
    ASSERT_TRUE(waitFor([&] { return where("cmSidePage").has_value(); })) << stderrText();
    std::optional<QRect> tab;
    ASSERT_TRUE(waitFor([&] { return (tab = where(r.tab, "where-text")).has_value(); }));
    clickOn(*tab);
    ASSERT_TRUE(waitFor([&] { return cardTexts().contains(r.tab) && where("chatInput").has_value(); }))
        << cardTexts().toStdString();
    clickNamed("chatInput");
    xdo({"type", "hello"});
    xdo({"key", "Return"});
    std::optional<Json> sent;
    ASSERT_TRUE(waitFor([&] { return (sent = sentChat()).has_value(); })) << seen();
    EXPECT_EQ(sent->value("connId", -1), r.connId) << seen();
    EXPECT_EQ(sent->value("msg", ""), "hello");
    EXPECT_TRUE(title().startsWith(r.peer)) << title().toStdString();
    const QString side = ask("texts cmSidePage");
    EXPECT_TRUE(side.contains(QString(r.tab) + "  (" + r.peer + ")")) << side.toStdString();
    stopHost();
  }
}

// Cancel on a waiting request: the core drops the connection, and the card
// says so ("Disconnected", "Close" in place of Accept and Cancel); Close
// then takes it away, and with it the window and the process.
TEST_F(CmReal, ACancelledRequestEndsAndCloses) {
  ASSERT_NO_FATAL_FAILURE(startCm(Json::array({clientJson<Json>(1, "123456789", false, "ann")})));
  ASSERT_NO_FATAL_FAILURE(clickNamed("cmCancel"));
  ASSERT_TRUE(waitFor([&] { return where("cmClose").has_value(); })) << cardTexts().toStdString() << "\n" << seen();
  EXPECT_FALSE(where("cmCancel").has_value());
  EXPECT_FALSE(where("cmAccept").has_value());
  EXPECT_TRUE(cardTexts().contains("Disconnected")) << cardTexts().toStdString();
  size_t closes = 0;
  for (const auto& c : journal()) closes += c.name == "cm_close_connection" ? 1 : 0;
  EXPECT_EQ(closes, 1u) << seen();
  ASSERT_NO_FATAL_FAILURE(clickNamed("cmClose"));
  ASSERT_NO_FATAL_FAILURE(expectCleanEnd());
}

// Disconnect, then Close on the last client, in fresh processes one after
// another: each ends by itself, with nothing of the window used after the
// window's engine went. (Whether the core's answer to the count of clients
// left is still on its way as the engine ends differs from run to run.)
TEST_F(CmReal, CloseOnTheLastClientEndsTheProcessCleanly) {
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE(run);
    ASSERT_NO_FATAL_FAILURE(startCm(Json::array({clientJson<Json>(1, "123456789", true, "ann")})));
    ASSERT_NO_FATAL_FAILURE(clickNamed("cmDisconnect"));
    ASSERT_NO_FATAL_FAILURE(clickNamed("cmClose"));
    ASSERT_NO_FATAL_FAILURE(expectCleanEnd());
    // Off where the next window comes: no window manager gives it the
    // focus, and one under the pointer already has it.
    moveTo(QPoint(5, 5));
  }
}

// A picture of the window ("--screenshot") shows the card of the client
// listed, and the program ends once it is written: the window has none of
// the home page's fields to wait for.
TEST_F(CmReal, AScreenshotShowsTheCardAndEnds) {
  ASSERT_TRUE(_files.isValid());
  QFile file(_files.filePath("clients.json"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(Json::array({clientJson<Json>(1, "123456789", true, "ann")}).dump().c_str());
  file.close();
  const QString shot = _files.filePath("cm.png");
  QProcess host;
  host.setProcessEnvironment(env(true));
  host.start(KELVORAN_HOST_PROGRAM, {"--cm", "--cm-clients", file.fileName(), "--screenshot", shot, "--print-texts"});
  ASSERT_TRUE(host.waitForFinished(30000)) << "no picture yet";
  const QString err = QString::fromLocal8Bit(host.readAllStandardError());
  EXPECT_EQ(host.exitCode(), 0) << err.toStdString();
  EXPECT_FALSE(QImage(shot).isNull()) << err.toStdString();
  EXPECT_TRUE(err.contains(": ann\n")) << err.toStdString();
}

}  // namespace
