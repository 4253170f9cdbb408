#include "models/path_util.h"

#include <filesystem>
#include <system_error>

#include <QFile>

namespace ui {

namespace {

bool isSep(QChar c, bool isWindows) { return c == '/' || (isWindows && c == '\\'); }
QChar sepOf(bool isWindows) { return isWindows ? QChar('\\') : QChar('/'); }
bool isDriveLetter(QChar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of the root prefix and its normalized text.
struct Root {
  qsizetype length = 0;
  QString text;
};

Root windowsRoot(const QString& p) {
  const qsizetype n = p.size();
  if (n >= 2 && isSep(p[0], true) && isSep(p[1], true)) {
    // \\server\share\ : the server and the share belong to the root.
    qsizetype i = 2;
    QString text = "\\\\";
    for (int part = 0; part < 2; ++part) {
      const qsizetype start = i;
      while (i < n && !isSep(p[i], true)) ++i;
      text += p.mid(start, i - start) + '\\';
      if (i < n) ++i;
    }
    return {i, text};
  }
  if (n >= 2 && isDriveLetter(p[0]) && p[1] == ':') {
    if (n >= 3 && isSep(p[2], true)) return {3, p.left(2) + '\\'};
    return {2, p.left(2)};
  }
  if (n >= 1 && isSep(p[0], true)) return {1, "\\"};
  return {};
}

Root rootParts(const QString& p, bool isWindows) {
  if (isWindows) return windowsRoot(p);
  if (!p.isEmpty() && p[0] == '/') return {1, "/"};
  return {};
}

// The parts after the root, empty ones dropped.
QStringList partsAfterRoot(const QString& p, qsizetype from, bool isWindows) {
  QStringList parts;
  qsizetype start = from;
  for (qsizetype i = from; i <= p.size(); ++i) {
    if (i == p.size() || isSep(p[i], isWindows)) {
      if (i > start) parts << p.mid(start, i - start);
      start = i + 1;
    }
  }
  return parts;
}

// Root and parts with "." dropped and ".." folded where a part precedes it.
std::pair<QString, QStringList> resolved(const QString& path, bool isWindows) {
  const Root root = rootParts(path, isWindows);
  QStringList out;
  for (const QString& part : partsAfterRoot(path, root.length, isWindows)) {
    if (part == ".") continue;
    if (part == ".." && !out.isEmpty() && out.last() != "..") {
      out.removeLast();
      continue;
    }
    if (part == ".." && !root.text.isEmpty()) continue;  // above a root is the root
    out << part;
  }
  return {root.text, out};
}

bool samePart(const QString& a, const QString& b, bool isWindows) {
  return isWindows ? a.compare(b, Qt::CaseInsensitive) == 0 : a == b;
}

QString assemble(const QString& root, const QStringList& parts, bool isWindows) {
  QString out = root;
  for (qsizetype i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sepOf(isWindows);
    out += parts[i];
  }
  return out.isEmpty() ? QStringLiteral(".") : out;
}

PathFormatError invalidDirectory(const QString& path) { return {"Invalid download directory: " + path}; }

}  // namespace

namespace PathUtil {

QString rootOf(const QString& path, bool isWindows) { return rootParts(path, isWindows).text; }

bool isAbsolute(const QString& path, bool isWindows) {
  const QString root = rootOf(path, isWindows);
  return !root.isEmpty() && (root.size() != 2 || !isWindows || root[1] != ':');
}

QString join(const QString& path, const QString& name, bool isWindows) {
  if (name.isEmpty()) return path;
  if (path.isEmpty() || !rootOf(name, isWindows).isEmpty()) return name;
  if (isSep(path.back(), isWindows)) return path + name;
  if (isWindows && path.size() == 2 && path[1] == ':' && isDriveLetter(path[0])) return path + name;
  return path + sepOf(isWindows) + name;
}

QStringList split(const QString& path, bool isWindows) {
  const Root root = rootParts(path, isWindows);
  QStringList parts = partsAfterRoot(path, root.length, isWindows);
  if (!root.text.isEmpty()) parts.prepend(root.text);
  return parts;
}

QString dirname(const QString& path, bool isWindows) {
  const Root root = rootParts(path, isWindows);
  QStringList parts = partsAfterRoot(path, root.length, isWindows);
  if (parts.isEmpty()) return root.text.isEmpty() ? QStringLiteral(".") : root.text;
  parts.removeLast();
  if (parts.isEmpty()) return root.text.isEmpty() ? QStringLiteral(".") : root.text;
  return assemble(root.text, parts, isWindows);
}

QString normalize(const QString& path, bool isWindows) {
  auto [root, parts] = resolved(path, isWindows);
  return assemble(root, parts, isWindows);
}

bool equals(const QString& a, const QString& b, bool isWindows) {
  const QString na = normalize(a, isWindows), nb = normalize(b, isWindows);
  return isWindows ? na.compare(nb, Qt::CaseInsensitive) == 0 : na == nb;
}

bool isWithin(const QString& parent, const QString& child, bool isWindows) {
  auto [proot, pparts] = resolved(parent, isWindows);
  auto [croot, cparts] = resolved(child, isWindows);
  if (!samePart(proot, croot, isWindows)) return false;
  if (!pparts.isEmpty() && pparts.first() == "..") return false;
  if (!cparts.isEmpty() && cparts.first() == "..") return false;
  if (cparts.size() <= pparts.size()) return false;
  for (qsizetype i = 0; i < pparts.size(); ++i)
    if (!samePart(pparts[i], cparts[i], isWindows)) return false;
  return true;
}

QString relative(const QString& path, const QString& from, bool isWindows) {
  if (equals(path, from, isWindows)) return ".";
  if (!isWithin(from, path, isWindows)) return normalize(path, isWindows);
  const QStringList parts = resolved(path, isWindows).second;
  return assemble({}, parts.mid(resolved(from, isWindows).second.size()), isWindows);
}

bool validName(const QString& name, bool isWindows) {
  if (name.isEmpty()) return false;
  for (QChar c : name) {
    if (isWindows) {
      if (QStringView(u"<>:\"/\\|?*").contains(c)) return false;
    } else if (c == '/' || c == QChar(0)) {
      return false;
    }
  }
  return true;
}

QString getOtherSidePath(const QString& thisDir, const QString& path, bool thisWindows, const QString& otherDir,
                         bool otherWindows) {
  const QString rel = relative(path, thisDir, thisWindows);
  QString out = otherDir;
  if (rel == ".") return out;
  for (const QString& part : split(rel, thisWindows)) out = join(out, part, otherWindows);
  return out;
}

}  // namespace PathUtil

namespace DownloadPaths {

bool validName(const QString& name, bool isWindows) {
  if (name.isEmpty() || name == "." || name == ".." || name.contains(QChar(0)) || name.contains('/')) return false;
  if (!isWindows) return true;
  for (QChar c : name)
    if (QStringView(u"<>:\"\\|?*").contains(c)) return false;
  return !name.endsWith('.') && !name.endsWith(' ');
}

std::expected<QString, PathFormatError> mapDirectory(const QString& remoteRoot, const QString& remoteDir,
                                                     const QString& localRoot, bool localWindows, bool remoteWindows) {
  if (remoteDir.contains(QChar(0)) || PathUtil::split(remoteDir, remoteWindows).contains("..") ||
      !(PathUtil::equals(remoteDir, remoteRoot, remoteWindows) ||
        PathUtil::isWithin(remoteRoot, remoteDir, remoteWindows)))
    return std::unexpected(invalidDirectory(remoteDir));
  const QString rel = PathUtil::relative(remoteDir, remoteRoot, remoteWindows);
  if (rel == ".") return localRoot;
  QString out = localRoot;
  for (const QString& part : PathUtil::split(rel, remoteWindows)) {
    if (!validName(part, localWindows)) return std::unexpected(invalidDirectory(remoteDir));
    out = PathUtil::join(out, part, localWindows);
  }
  return out;
}

std::expected<void, PathFormatError> ensureNoLinks(const QString& root, const QString& path) {
  constexpr bool kLocalWindows = false;
  if (!PathUtil::isWithin(root, path, kLocalWindows)) return std::unexpected(invalidDirectory(path));
  QString current = root;
  for (const QString& part : PathUtil::split(PathUtil::relative(path, root, kLocalWindows), kLocalWindows)) {
    current = PathUtil::join(current, part, kLocalWindows);
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(QFile::encodeName(current).toStdString(), ec);
    if (!ec && status.type() == std::filesystem::file_type::symlink)
      return std::unexpected(PathFormatError{"Download directory contains a link: " + current});
  }
  return {};
}

}  // namespace DownloadPaths

bool isContainedEntryName(const QString& name, bool isWindows) {
  if (name.isEmpty() || name.contains(QChar(0)) || !PathUtil::rootOf(name, isWindows).isEmpty()) return false;
  if (isWindows && name.contains(':')) return false;
  qsizetype start = 0;
  for (qsizetype i = 0; i <= name.size(); ++i) {
    if (i == name.size() || isSep(name[i], isWindows)) {
      const QStringView part = QStringView(name).mid(start, i - start);
      if (part.isEmpty() || part == u"." || part == u"..") return false;
      start = i + 1;
    }
  }
  return true;
}

}  // namespace ui
