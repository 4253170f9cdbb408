// Links of the application's scheme and launch options: a link turned into
// launch options, launch options turned into the session they ask for, and
// the launch arguments as they may be logged (passwords left out).
#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <QUrl>

namespace ui {

// The options a link ("scheme://authority/path?query") stands for; an empty
// list only asks to show the app; none when the link is not recognised.
// The authority is taken as written: a peer ID is no host name.
std::optional<QStringList> urlLinkToCmdArgs(const QString& link);

enum class LinkSession { RemoteDesktop, FileTransfer, ViewCamera, PortForward, Rdp, Terminal };

struct LinkRequest {
  LinkSession kind = LinkSession::RemoteDesktop;
  QString peerId;
  QString password;
  QString loginMethod;  // "request-approval" or empty
  QString switchUuid;
  std::optional<bool> forceRelay;  // true with "--relay", else not given
  bool terminalAdmin = false;
};

// The session that launch options ask for; none without a kind or an ID.
std::optional<LinkRequest> parseLinkOptions(const QStringList& options);

// The argument list with every password value left out: the "password" of a
// session window's start JSON and the item after "--password".
QStringList redactLaunchArgs(const QStringList& args);
// A link as it may be logged: the value of every "password" query
// parameter (any case) replaced; other texts unchanged.
QString redactLink(const QString& link);

// Only http and https addresses with a host open in the browser.
bool isOpenableWebAddress(const QString& url);

}  // namespace ui
