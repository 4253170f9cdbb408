// Path rules of the two sides of a file transfer. The host's filesystem
// library knows only the rules of the machine it runs on, while a pane may
// show a Windows peer from macOS (or the other way round), so both rule
// sets are our own and purely textual: nothing here touches the disk except
// DownloadPaths::ensureNoLinks.
#pragma once

#include <expected>
#include <string>

#include <QString>
#include <QStringList>

namespace ui {

// A name or path as the pane holds it: the peer's bytes, UTF-8 read as
// text and each byte outside a UTF-8 sequence kept as the lone surrogate
// U+DC80 + (byte - 0x80), so the path rules below work on it unchanged and
// nothing is lost on the way back. Text that is UTF-8 reads as itself.
namespace FileNames {

QString fromBytes(const std::string& bytes);
std::string toBytes(const QString& name);
// As shown to the user: each kept byte as U+FFFD.
QString shown(const QString& name);
// The bridge's text for it, and back (file_name_bytes.h): UTF-8 as itself.
std::string wire(const QString& name);
QString fromWire(const std::string& text);

}  // namespace FileNames

namespace PathUtil {

// Joins a name onto a folder path; an absolute name replaces the folder.
QString join(const QString& path, const QString& name, bool isWindows);
// The root (when absolute) followed by the non-empty parts:
// "/home/user" -> "/", "home", "user"; "C:\Users" -> "C:\", "Users".
QStringList split(const QString& path, bool isWindows);
// The folder holding path; a root is its own dirname, a bare name gives ".".
QString dirname(const QString& path, bool isWindows);
// The root of path ("/", "C:\", "\\server\share\"), empty for a relative path.
QString rootOf(const QString& path, bool isWindows);
bool isAbsolute(const QString& path, bool isWindows);
// "." parts dropped, ".." kept; separators unified; Windows compares
// without letter case.
QString normalize(const QString& path, bool isWindows);
bool equals(const QString& a, const QString& b, bool isWindows);
// child lies strictly below parent (by parts, after normalizing).
bool isWithin(const QString& parent, const QString& child, bool isWindows);
// path relative to from ("." when equal); only for paths within from.
QString relative(const QString& path, const QString& from, bool isWindows);
// A name for a new or renamed item: POSIX forbids "/" and NUL, Windows
// the nine characters < > : " / \ | ? *.
bool validName(const QString& name, bool isWindows);
// path, which lies in thisDir, re-rooted under otherDir by the other
// side's rules.
QString getOtherSidePath(const QString& thisDir, const QString& path, bool thisWindows, const QString& otherDir,
                         bool otherWindows);

}  // namespace PathUtil

// A download path that must not be used; callers tell it from other failures.
struct PathFormatError {
  QString message;
};

namespace DownloadPaths {

// A name the local side can hold: not empty, ".", ".." and without NUL or
// "/"; under Windows rules also without < > : " \ | ? * and not ending in
// "." or a space.
bool validName(const QString& name, bool isWindows);
// The local folder for remoteDir, which must be remoteRoot or lie below it;
// each part must be a valid local name.
std::expected<QString, PathFormatError> mapDirectory(const QString& remoteRoot, const QString& remoteDir,
                                                     const QString& localRoot, bool localWindows, bool remoteWindows);
// path must lie strictly below root, and no existing entry from root down
// to path may be a symbolic link.
std::expected<void, PathFormatError> ensureNoLinks(const QString& root, const QString& path);

}  // namespace DownloadPaths

// A name of a listing made before a removal: relative, every part a real
// name (not "", "." or ".."), no NUL, no root or drive. Separators are
// allowed: the listing covers every level below the folder.
bool isContainedEntryName(const QString& name, bool isWindows);

}  // namespace ui
