#include "common/links.h"

#include <QUrlQuery>
#include <nlohmann/json.hpp>

namespace ui {

namespace {

struct Command {
  const char* authority;
  LinkSession kind;
  bool admin;
};

constexpr Command kCommands[] = {
    {"connect", LinkSession::RemoteDesktop, false},  {"play", LinkSession::RemoteDesktop, false},
    {"file-transfer", LinkSession::FileTransfer, false}, {"view-camera", LinkSession::ViewCamera, false},
    {"port-forward", LinkSession::PortForward, false}, {"rdp", LinkSession::Rdp, false},
    {"terminal", LinkSession::Terminal, false},        {"terminal-admin", LinkSession::Terminal, true},
};

const Command* commandOf(const QString& name) {
  for (const auto& c : kCommands)
    if (name == QLatin1String(c.authority)) return &c;
  return nullptr;
}

bool onlySlashes(const QString& path) {
  for (QChar c : path)
    if (c != '/') return false;
  return true;
}

}  // namespace

std::optional<QStringList> urlLinkToCmdArgs(const QString& link) {
  const qsizetype schemeEnd = link.indexOf("://");
  if (schemeEnd <= 0) return std::nullopt;
  QString rest = link.mid(schemeEnd + 3);
  if (const qsizetype hash = rest.indexOf('#'); hash >= 0) rest.truncate(hash);
  QString query;
  if (const qsizetype q = rest.indexOf('?'); q >= 0) {
    query = rest.mid(q + 1);
    rest.truncate(q);
  }
  const qsizetype slash = rest.indexOf('/');
  const QString authority = QUrl::fromPercentEncoding((slash >= 0 ? rest.left(slash) : rest).toUtf8());
  const QString path = slash >= 0 ? QUrl::fromPercentEncoding(rest.mid(slash).toUtf8()) : QString();
  if (authority.isEmpty() && onlySlashes(path)) return QStringList{};
  QString command;
  std::optional<QString> id;
  if (authority == "connection" && path.startsWith("/new/")) {
    command = "--connect";
    id = path.mid(5);
  } else if (authority == "config" || authority == "password") {
    return std::nullopt;
  } else if (commandOf(authority) != nullptr) {
    command = "--" + authority;
    if (path.size() >= 2) id = path.mid(1);
  } else if (authority.size() < 3) {
    return std::nullopt;
  } else if (path.size() < 2 || path == "/r" || path.startsWith("/r@")) {
    command = "--connect";
    id = path.size() > 1 ? authority + path : authority;
  }
  QString password, key, switchUuid;
  bool hasPassword = false, hasKey = false, hasSwitch = false, approval = false, relay = false;
  for (const auto& [name, value] : QUrlQuery(query).queryItems(QUrl::FullyDecoded)) {
    const QString n = name.toLower();
    if (n == "password") {
      password = value;
      hasPassword = true;
    } else if (n == "request-approval") {
      approval = value == "true";
    } else if (n == "key") {
      key = value;
      hasKey = true;
    } else if (n == "switch_uuid") {
      switchUuid = value;
      hasSwitch = true;
    } else if (n == "relay") {
      relay = true;
    }
  }
  if (approval) hasPassword = false;
  if (command.isEmpty() || !id || id->isEmpty()) return std::nullopt;
  if (hasKey) *id += "?key=" + key;
  QStringList out{command, *id};
  if (hasPassword) out << "--password" << password;
  if (approval) out << "--request-approval";
  if (hasSwitch) out << "--switch_uuid" << switchUuid;
  if (relay) out << "--relay";
  return out;
}

std::optional<LinkRequest> parseLinkOptions(const QStringList& options) {
  LinkRequest r;
  bool haveKind = false;
  for (qsizetype i = 0; i < options.size(); ++i) {
    const QString& o = options[i];
    const bool hasValue = i + 1 < options.size();
    if (o.startsWith("--")) {
      if (const Command* c = commandOf(o.mid(2))) {
        if (!hasValue) continue;
        r.kind = c->kind;
        r.terminalAdmin = r.terminalAdmin || c->admin;
        r.peerId = options[++i];
        haveKind = true;
        continue;
      }
    }
    if (o == "--password") {
      if (hasValue) r.password = options[++i];
    } else if (o == "--request-approval") {
      r.loginMethod = "request-approval";
    } else if (o == "--switch_uuid") {
      if (hasValue) r.switchUuid = options[++i];
    } else if (o == "--relay") {
      r.forceRelay = true;
    }
  }
  if (r.loginMethod == "request-approval") r.password.clear();
  if (!haveKind || r.peerId.isEmpty()) return std::nullopt;
  return r;
}

QStringList redactLaunchArgs(const QStringList& args) {
  QStringList out;
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (args[i] == "--password") {
      out << args[i];
      if (i + 1 < args.size()) {
        out << (args[i + 1].isEmpty() ? QString() : QString("***"));
        ++i;
      }
      continue;
    }
    if (i == 2 && args[0] == "multi_window") {
      auto j = nlohmann::ordered_json::parse(args[i].toStdString(), nullptr, false);
      if (j.is_object()) {
        // Only a password that was given: null or "" stays as it is.
        if (auto p = j.find("password"); p != j.end() && p->is_string() && !p->get<std::string>().empty())
          *p = "***";
        out << QString::fromStdString(j.dump());
      } else {
        out << args[i];
      }
      continue;
    }
    // A link may carry its password as a query parameter.
    out << redactLink(args[i]);
  }
  return out;
}

QString redactLink(const QString& link) {
  // Text only: a URL parser would rewrite the authority (a peer ID reads as an IPv4 address).
  const qsizetype schemeEnd = link.indexOf("://");
  const qsizetype q = link.indexOf('?');
  if (schemeEnd <= 0 || q < schemeEnd) return link;
  qsizetype end = link.indexOf('#', q);
  if (end < 0) end = link.size();
  QStringList items = link.mid(q + 1, end - q - 1).split('&');
  bool changed = false;
  for (auto& item : items) {
    const qsizetype eq = item.indexOf('=');
    const QString name = eq >= 0 ? item.left(eq) : item;
    if (QUrl::fromPercentEncoding(name.toUtf8()).toLower() == "password" && eq >= 0 && eq + 1 < item.size()) {
      item = name + "=***";
      changed = true;
    }
  }
  if (!changed) return link;
  return link.left(q + 1) + items.join('&') + link.mid(end);
}

bool isOpenableWebAddress(const QString& url) {
  const QUrl u(url, QUrl::StrictMode);
  return u.isValid() && (u.scheme() == "http" || u.scheme() == "https") && !u.host().isEmpty();
}

}  // namespace ui
