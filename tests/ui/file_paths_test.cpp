// The path rules of both sides of a file transfer, the download checks on a
// real temporary tree with a real symbolic link, the names a removal
// listing may hold, the listing format and how listings sort.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

#include "generated_bridge/file_name_bytes.h"
#include "models/file_model.h"
#include "models/path_util.h"

using ui::Entry;
using ui::FileDirectory;
using ui::SortBy;
namespace PathUtil = ui::PathUtil;
namespace DownloadPaths = ui::DownloadPaths;

namespace {

// Each row feeds three functions: the joined column needs both the path and the name, while the
// parts and the parent come from the path alone. Keeping the rule set in a flag lets Windows rules
// be checked on any host.
TEST(PathRules, JoinSplitAndDirnameFollowTheSidesRules) {
  struct Case {
    bool windows;
    const char* path;
    const char* name;
    const char* joined;
    // The root is a part of its own and keeps its separator, so "/a/" gives "/" and "a". A share
    // root stays whole: "\\srv\share\dir" splits into "\\srv\share\" and "dir".
    QStringList parts;
    // A root is its own parent, so walking upwards stops there instead of running empty. The empty
    // path gives ".", and a trailing slash is ignored: "/a/" has the parent "/".
    const char* dirname;
  } cases[] = {
      {false, "/home/user", "a", "/home/user/a", {"/", "home", "user"}, "/home"},
      {false, "/", "a", "/a", {"/"}, "/"},
      {false, "/a/", "b", "/a/b", {"/", "a"}, "/"},
      {false, "", "b", "b", {}, "."},
      {false, "rel/x", "y", "rel/x/y", {"rel", "x"}, "rel"},
      {false, "/a", "/abs", "/abs", {"/", "a"}, "/"},
      {false, "/a", "c:\\d", "/a/c:\\d", {"/", "a"}, "/"},  // one name under POSIX rules
      {true, "C:\\Users\\me", "a", "C:\\Users\\me\\a", {"C:\\", "Users", "me"}, "C:\\Users"},
      {true, "C:\\", "a", "C:\\a", {"C:\\"}, "C:\\"},
      {true, "C:/x", "y", "C:/x\\y", {"C:\\", "x"}, "C:\\"},
      {true, "C:", "x", "C:x", {"C:"}, "C:"},
      {true, "\\\\srv\\share\\dir", "f", "\\\\srv\\share\\dir\\f", {"\\\\srv\\share\\", "dir"}, "\\\\srv\\share\\"},
      {true, "D:\\a", "E:\\b", "E:\\b", {"D:\\", "a"}, "D:\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " + " + c.name);
    // An absolute name replaces the path, so "/a" with "/abs" gives "/abs". A bare drive gets no
    // separator ("C:" and "x" give "C:x"). Joining leaves the slashes already in the path alone,
    // as in "C:/x\y", whereas splitting the same path turns its root into "C:\".
    EXPECT_EQ(PathUtil::join(c.path, c.name, c.windows), c.joined);
    EXPECT_EQ(PathUtil::split(c.path, c.windows), c.parts);
    EXPECT_EQ(PathUtil::dirname(c.path, c.windows), c.dirname);
  }
}

TEST(PathRules, BreadcrumbPartsJoinBackToTheirPrefixes) {
  // The first element spells out std::pair so that the element type can be deduced; the second, a
  // plain braced pair, is converted to it.
  for (const auto& [path, windows] : {std::pair{"/home/user/docs", false}, {"C:\\Users\\me\\docs", true}}) {
    const QStringList parts = PathUtil::split(path, windows);
    QString rebuilt;
    // The fold starts from an empty string, which works because joining onto an empty path gives
    // the name itself. For the first path it grows as "/", "/home", "/home/user",
    // "/home/user/docs", and no doubled slash appears after the root.
    for (const QString& p : parts) rebuilt = PathUtil::join(rebuilt, p, windows);
    EXPECT_EQ(rebuilt, path);
  }
}

TEST(PathRules, ContainmentEqualityAndRelativePaths) {
  struct Case {
    bool windows;
    const char* parent;
    const char* child;
    // Containment is strict: a path is not within itself, which is why "/a/" and "/a" are equal
    // but not within. Whole components are compared, so "/ab" is not in "/a". Dots are resolved
    // first: "/a/./b/../c" counts as "/a/c", while "/a/../b" counts as "/b" and falls outside.
    bool within;
    bool equal;
  } cases[] = {
      {false, "/a", "/a/b", true, false},       {false, "/a", "/ab", false, false},
      {false, "/a/", "/a", false, true},        {false, "/a", "/a/./b/../c", true, false},
      {false, "/a", "/a/../b", false, false},   {false, "/a/b", "/a", false, false},
      {true, "C:\\A", "c:\\a\\b", true, false}, {true, "C:\\a", "C:/A", false, true},
      {true, "C:\\a", "D:\\a\\b", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.parent) + " / " + c.child);
    EXPECT_EQ(PathUtil::isWithin(c.parent, c.child, c.windows), c.within);
    // Under Windows rules neither letter case nor the kind of slash matters, so "C:\a" equals
    // "C:/A". A trailing slash makes no difference either.
    EXPECT_EQ(PathUtil::equals(c.parent, c.child, c.windows), c.equal);
  }
  // The path comes first and the folder it is measured from second. Equal paths give "." rather
  // than an empty string.
  EXPECT_EQ(PathUtil::relative("/a/b/c", "/a", false), "b/c");
  EXPECT_EQ(PathUtil::relative("/a", "/a/", false), ".");
  // The part below the first root is carried over to the second root and written with that side's
  // separator: "dir/x" becomes "dir\x" under "C:\in". The two flags belong to the source side and
  // the target side, in that order.
  EXPECT_EQ(PathUtil::getOtherSidePath("/home/u", "/home/u/dir/x", false, "C:\\in", true), "C:\\in\\dir\\x");
  EXPECT_EQ(PathUtil::getOtherSidePath("C:\\u", "C:\\u\\dir\\x", true, "/in", false), "/in/dir/x");
}

// These names are typed for one side, so the same text can pass on one and fail on the other:
// "a\b" is a single name under POSIX rules but holds a separator under Windows rules. A trailing
// dot or space passes here, unlike in the Windows column of the download check.
TEST(PathRules, NamesForNewAndRenamedItems) {
  struct Case {
    QString name;
    bool posix;
    bool windows;
  } cases[] = {
      {"a", true, true},      {"", false, false},         {"a/b", false, false},    {"a\\b", true, false},
      {"a:b", true, false},   {"a*b", true, false},       {"a?b", true, false},     {"a|b", true, false},
      {"a\"b", true, false},  {"<a>", true, false},       {QString("a") + QChar(0), false, true},
      {"name.", true, true},  {"trailing ", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(PathUtil::validName(c.name, false), c.posix);
    EXPECT_EQ(PathUtil::validName(c.name, true), c.windows);
  }
}

// A name accepted here must stand for exactly one item in the local folder. That rules out "." and
// ".." on both sides, and on Windows also a colon, a backslash and a trailing dot or space.
TEST(DownloadChecks, NamesTheLocalSideCanHold) {
  struct Case {
    QString name;
    bool posix;
    bool windows;
  } cases[] = {
      {"a:b", true, false},        {"report.pdf", true, true},  {".", false, false},      {"..", false, false},
      {"", false, false},          {"a/b", false, false},       {"a\\b", true, false},    {"ends.", true, false},
      {"ends ", true, false},      {"a*b", true, false},        {QString("n") + QChar(0), false, false},
      {".hidden", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(DownloadPaths::validName(c.name, false), c.posix);
    EXPECT_EQ(DownloadPaths::validName(c.name, true), c.windows);
  }
}

// The remote path is read by the remote side's rules, and what lies below the remote root is then
// held to the local side's naming rules. So "C:\r\dir\a/b" gives two components, while the POSIX
// name "a\.." is one component that a Windows disk would read as two. A ".." is refused even where
// it would only lead back to the root, as in "/r/dir/x/..".
TEST(DownloadChecks, EmptyFoldersMapOnlyFromInsideTheDownloadedFolder) {
  struct Case {
    const char* remoteRoot;
    QString remoteDir;
    const char* localRoot;
    bool localWindows;
    bool remoteWindows;
    QString mapped;  // empty: refused
  } cases[] = {
      {"/r/dir", "/r/dir", "/l/dir", false, false, "/l/dir"},
      {"/r/dir", "/r/dir/x/y", "/l/dir", false, false, "/l/dir/x/y"},
      {"C:\\r\\dir", "C:\\r\\dir\\x", "/l/dir", false, true, "/l/dir/x"},
      {"/r/dir", "/r/dir/x", "C:\\l\\dir", true, false, "C:\\l\\dir\\x"},
      {"/r/dir", "/r/other", "/l/dir", false, false, ""},
      {"/r/dir", "/r/dir/../../etc", "/l/dir", false, false, ""},
      {"/r/dir", "/r/dir/x/..", "/l/dir", false, false, ""},
      {"/r/dir", "/", "/l/dir", false, false, ""},
      {"/r/dir", QString("/r/dir/a") + QChar(0) + "b", "/l/dir", false, false, ""},
      {"/r/dir", "/r/dir/a:b", "C:\\l\\dir", true, false, ""},      // not a name on Windows
      {"C:\\r\\dir", "C:\\r\\dir\\a/b", "/l/dir", false, true, "/l/dir/a/b"},
      {"/r/dir", "/r/dir/a\\..", "C:\\l\\dir", true, false, ""},  // a backslash name on Windows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remoteDir.toStdString());
    auto m = DownloadPaths::mapDirectory(c.remoteRoot, c.remoteDir, c.localRoot, c.localWindows, c.remoteWindows);
    // An empty string can mark refusal because even the downloaded folder itself maps to a
    // non-empty path, the local root.
    if (c.mapped.isEmpty()) {
      ASSERT_FALSE(m.has_value());
      // The message repeats the remote path as it was given, including an embedded null character,
      // so the expected text is built from the same QString.
      EXPECT_EQ(m.error().message, "Invalid download directory: " + c.remoteDir);
    } else {
      // The check must be fatal, since reading the value of a std::expected that holds an error is
      // undefined behaviour.
      ASSERT_TRUE(m.has_value()) << m.error().message.toStdString();
      EXPECT_EQ(*m, c.mapped);
    }
  }
}

TEST(DownloadChecks, ALinkOnTheWayIntoTheDownloadFolderIsRefused) {
  QTemporaryDir tmp, elsewhere;
  // The root sits one level below the temporary folder, so that a sibling such as "other" can
  // serve as a path outside it.
  const QString root = tmp.path() + "/downloads";
  ASSERT_TRUE(QDir().mkpath(root + "/real/sub"));
  // The link points into a second temporary tree, so following it would truly leave the download
  // folder. The byte arrays are temporaries that live until the whole expression ends, which keeps
  // both pointers valid during the call. If the link could not be made, the refusal below would
  // prove nothing, hence the fatal check.
  ASSERT_EQ(symlink(elsewhere.path().toLocal8Bit().constData(), (root + "/link").toLocal8Bit().constData()), 0);

  // Components that do not exist yet are accepted, whether only the last one is new or all of them
  // are, because a download creates its folders as it goes.
  EXPECT_TRUE(DownloadPaths::ensureNoLinks(root, root + "/real/sub/new").has_value());
  EXPECT_TRUE(DownloadPaths::ensureNoLinks(root, root + "/notyet/deeper").has_value());
  auto linked = DownloadPaths::ensureNoLinks(root, root + "/link/x");
  ASSERT_FALSE(linked.has_value());
  // The error names the link itself, not the longer path that was asked for.
  EXPECT_EQ(linked.error().message, "Download directory contains a link: " + root + "/link");
  // The target must lie strictly below the root, so the root itself is refused too. The last path
  // begins with the root's text but leaves it through "..", which a plain prefix comparison would
  // miss.
  for (const QString& outside : {root, tmp.path() + "/other", root + "/../x"}) {
    auto refused = DownloadPaths::ensureNoLinks(root, outside);
    ASSERT_FALSE(refused.has_value()) << outside.toStdString();
    EXPECT_EQ(refused.error().message, "Invalid download directory: " + outside);
  }
}

// Unlike the single-name checks, an entry name here may span several components, as "a/b" does.
// Each component must be non-empty and neither "." nor "..", which also rules out a leading or
// trailing slash. The name "a\..\..\b" is one odd name under POSIX rules but climbs out of the
// folder under Windows rules.
TEST(RemovalListing, NamesMustStayInsideTheFolder) {
  struct Case {
    QString name;
    bool posix;
    bool windows;
  } cases[] = {
      {"a", true, true},           {"a/b", true, true},          {"a\\b", true, true},
      {"..", false, false},        {".", false, false},          {"a/../b", false, false},
      {"a/./b", false, false},     {"a//b", false, false},       {"/etc/passwd", false, false},
      {"", false, false},          {"a/", false, false},         {QString("a") + QChar(0), false, false},
      {"C:\\x", true, false},      {"\\x", true, false},         {"a\\..\\..\\b", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(ui::isContainedEntryName(c.name, false), c.posix);
    EXPECT_EQ(ui::isContainedEntryName(c.name, true), c.windows);
  }
}

TEST(Listing, EveryKeyIsRequiredWithItsType) {
  const std::string good =
      R"({"id":0,"path":"/p","entries":[{"entry_type":0,"modified_time":5,"name":"d","size":0},)"
      R"({"entry_type":4,"modified_time":6,"name":"f","size":7}]})";
  auto dir = FileDirectory::parse(good);
  ASSERT_TRUE(dir.has_value());
  // Parsing alone does not give the entries their full paths; this call joins the listing's path
  // with each name, here "/p" and "f". It changes the listing in place, so the variable is not
  // const.
  dir->format(false);
  EXPECT_EQ(dir->entries.at(1).path, "/p/f");
  EXPECT_EQ(dir->entries.at(1).size, 7);
  EXPECT_TRUE(dir->entries.at(0).isDirectory());
  // Each text departs from a good listing in one way: a missing key, a number given as text, a
  // wrong container, a fractional type, or no JSON at all. Nothing is converted or given a
  // default, so a size of "7" fails just as a missing one does.
  for (const char* bad : {
           R"({"id":0,"path":"/p","entries":[{"entry_type":4,"modified_time":6,"name":"f"}]})",
           R"({"id":0,"path":"/p","entries":[{"entry_type":4,"modified_time":6,"name":"f","size":"7"}]})",
           R"({"id":"0","path":"/p","entries":[]})",
           R"({"path":"/p","entries":[]})",
           R"({"id":0,"path":3,"entries":[]})",
           R"({"id":0,"path":"/p","entries":{}})",
           R"({"id":0,"path":"/p","entries":[{"entry_type":4.5,"modified_time":6,"name":"f","size":7}]})",
           "not json",
       }) {
    EXPECT_FALSE(FileDirectory::parse(bad).has_value()) << bad;
  }
}

// The listing's text read straight into entries gives what reading its
// parsed document gives: the same entries, or the same first error.
TEST(Listing, ReadsAsItsParsedDocumentDoes) {
  // Repeated keys are the delicate part. The parsed document keeps the last value, so a direct
  // reader must drop what it already took: entries holding "a" followed by an empty "entries" must
  // end up empty, and a faulty first list no longer counts once a good one replaces it. Keys
  // nested under "x" must not stand in for missing ones at the top.
  for (const char* text : {
           R"({"id":3,"path":"/p","entries":[{"entry_type":4,"modified_time":6,"name":"f","size":7}]})",
           R"({"entries":[{"size":7,"name":"n\u00e9e \ud83d\ude00","x":{"a":[1,{"b":2}]},"modified_time":6,"entry_type":1}],"path":"/p","id":1})",
           R"({"id":1,"path":"/p","entries":[{"entry_type":4,"modified_time":6,"name":"a","size":7,"name":"b"}]})",
           R"({"id":1,"path":"/p","entries":[{"entry_type":4,"modified_time":6,"name":"a","size":7,"name":5}]})",
           R"({"id":1,"path":"/p","entries":[{"entry_type":4,"modified_time":6,"name":"a","size":7}],"entries":[]})",
           R"({"id":1,"path":"/p","entries":[],"entries":[{"entry_type":4,"modified_time":6,"name":"a","size":7}]})",
           R"({"id":1,"path":"/p","entries":[{"entry_type":4}],"entries":[{"entry_type":4,"modified_time":6,"name":"a","size":7}]})",
           R"({"id":1,"path":"/p","entries":[{"entry_type":4,"modified_time":6,"name":"a","size":7}],"entries":3})",
           R"({"id":"1","id":2,"path":"/p","entries":[]})",
           R"({"id":1,"path":"/p","entries":[3,{"entry_type":4}]})",
           R"({"id":1,"path":"/p","entries":[{"entry_type":4},[1]]})",
           R"({"id":1,"path":"/p","entries":[[{"entry_type":4,"modified_time":6,"name":"a","size":7}]]})",
           R"({"id":1,"path":"/p","entries":[{"entry_type":4,"modified_time":6,"name":{"s":"a"},"size":7}]})",
           R"({"id":1,"path":"/p","entries":[{"entry_type":4,"modified_time":6,"size":7}]})",
           R"({"id":1,"path":"/p","entries":[{"entry_type":18446744073709551615,"modified_time":-6,"name":"a","size":9223372036854775808}]})",
           R"({"id":1,"path":"/p","entries":[{"entry_type":true,"modified_time":6,"name":"a","size":7}]})",
           R"({"id":1.0,"path":"/p","entries":[]})",
           R"({"id":1,"path":null,"entries":[]})",
           R"({"id":1,"entries":[],"x":{"path":"/q","id":2,"entries":[]}})",
           R"({"id":0,"path":"/p/d\ufffd","raw_path":"bytes:/p/d%E9","entries":[{"entry_type":4,"modified_time":6,"name":"caf\ufffd","raw_name":"bytes:caf%E9","size":7}]})",
           R"({"raw_path":"bytes:/q%FF","id":0,"path":"/q\ufffd","entries":[{"raw_name":5,"entry_type":4,"modified_time":6,"name":"a","size":7},{"entry_type":4,"modified_time":6,"name":"b","size":7,"raw_name":"bytes:%G1"}]})",
           R"({"id":1,"path":"/p","entries":[]} trailing)",
           R"({"id":1,"path":"/p","entries":[{"entry_type":4,"modified_time":6,"name":"a","size":7}])",
           R"([{"id":1,"path":"/p","entries":[]}])",
           R"("text")",
           "",
       }) {
    SCOPED_TRACE(text);
    const auto read = FileDirectory::parse(text);
    // Passing false turns exceptions off, so bad text yields a discarded value that the next step
    // can test.
    const auto doc = nlohmann::ordered_json::parse(text, nullptr, false);
    const auto expected =
        doc.is_discarded() ? std::expected<FileDirectory, QString>(std::unexpected(QString("listing is not JSON")))
                           : FileDirectory::fromJson(doc);
    // Both sides must agree on success before either value or error is read. The error texts are
    // compared as well, so the order in which faults are found is part of the contract.
    ASSERT_EQ(read.has_value(), expected.has_value());
    if (!read) {
      EXPECT_EQ(read.error(), expected.error());
      continue;
    }
    EXPECT_EQ(read->id, expected->id);
    EXPECT_EQ(read->path, expected->path);
    EXPECT_EQ(read->entries, expected->entries);
  }
}

// Names and paths are bytes: what is not UTF-8 is kept byte for byte,
// shown with U+FFFD, and carried over the bridge as a text of its own.
TEST(FileNames, BytesThatAreNotUtf8SurviveTheRoundTrip) {
  using ui::FileNames::fromBytes;
  struct Case {
    std::string bytes;
    // Valid UTF-8 travels unchanged, even with a percent sign in it. Anything else gets the
    // "bytes:" prefix, with the undecodable bytes and "%" itself escaped: 100%\xff becomes
    // "bytes:100%25%FF". Text that already starts with "bytes:" is prefixed again, so that
    // decoding it gives back the original.
    std::string wire;
    // Each undecodable byte shows as one U+FFFD, so the three bytes ED B2 80 show as three.
    // Different names can therefore look the same, and the shown text cannot be turned back into
    // bytes.
    QString shown;
  } cases[] = {
      {"/home/u/caf\xc3\xa9.txt", "/home/u/caf\xc3\xa9.txt", QString::fromUtf8("/home/u/caf\xc3\xa9.txt")},
      {"/home/u/caf\xe9.txt", "bytes:/home/u/caf%E9.txt", QString("/home/u/caf") + QChar(0xFFFD) + ".txt"},
      {"100%\xff", "bytes:100%25%FF", QString("100%") + QChar(0xFFFD)},
      {"100%", "100%", "100%"},
      {"bytes:x", "bytes:bytes:x", "bytes:x"},
      {"\xf0\x9f\x98\x80\x80", "bytes:\xf0\x9f\x98\x80%80", QString::fromUtf8("\xf0\x9f\x98\x80") + QChar(0xFFFD)},
      {"\xed\xb2\x80", "bytes:%ED%B2%80", QString(3, QChar(0xFFFD))},  // an encoded surrogate is no text
      {"\xc0\xaf", "bytes:%C0%AF", QString(2, QChar(0xFFFD))},           // nor an overlong "/"
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    const QString held = fromBytes(c.bytes);
    EXPECT_EQ(ui::FileNames::toBytes(held), c.bytes);
    EXPECT_EQ(ui::FileNames::wire(held), c.wire);
    EXPECT_EQ(ui::FileNames::fromWire(c.wire), held);
    EXPECT_EQ(ui::FileNames::shown(held), c.shown);
    // The bridge has its own decoder that goes straight to bytes. It must agree with the one used
    // for the held form, or the two ends would name different files.
    EXPECT_EQ(ui::file_name_bytes::fromWire(c.wire), c.bytes);
  }
  // The path rules take the held form as they take text.
  const QString dir = fromBytes("/r/d\xe9j\xe0");
  EXPECT_EQ(ui::FileNames::toBytes(PathUtil::join(dir, fromBytes("caf\xe9"), false)), "/r/d\xe9j\xe0/caf\xe9");
  EXPECT_EQ(ui::FileNames::toBytes(PathUtil::dirname(PathUtil::join(dir, "x", false), false)), "/r/d\xe9j\xe0");
  // A broken escape carries no bytes; the pane then keeps the text itself.
  for (const char* broken : {"bytes:%", "bytes:%4", "bytes:%G0"}) {
    // A lone "%", a single digit and a non-hex digit each make the whole text undecodable for the
    // bridge, which reports this with an empty optional rather than partial bytes.
    EXPECT_EQ(ui::file_name_bytes::fromWire(broken), std::nullopt) << broken;
    EXPECT_EQ(ui::FileNames::fromWire(broken), QString(broken));
  }
}

// A listing gives a name or path that is not UTF-8 beside its bytes; the
// pane keeps the bytes and shows the listing's name.
TEST(Listing, BytesBesideANameAreItsExactName) {
  const auto read = FileDirectory::parse(
      R"({"id":0,"path":"/p/d\ufffd","raw_path":"bytes:/p/d%E9","entries":[{"entry_type":4,"modified_time":6,"name":"caf\ufffd","raw_name":"bytes:caf%E9","size":7},{"entry_type":4,"modified_time":6,"name":"plain","size":1}]})");
  ASSERT_TRUE(read.has_value());
  // The bytes win over the plain "path" value, in which the byte E9 has already been lost to
  // U+FFFD.
  EXPECT_EQ(ui::FileNames::toBytes(read->path), "/p/d\xe9");
  auto dir = *read;
  dir.format(false);
  ASSERT_EQ(dir.entries.size(), 2u);
  EXPECT_EQ(dir.entries[0].name, QString("caf") + QChar(0xFFFD));
  EXPECT_EQ(ui::FileNames::toBytes(dir.entries[0].exactName()), "caf\xe9");
  // The full path is built from the exact name, not the shown one; otherwise it would name a file
  // that does not exist on the other side.
  EXPECT_EQ(ui::FileNames::toBytes(dir.entries[0].path), "/p/d\xe9/caf\xe9");
  EXPECT_EQ(dir.entries[1].rawName, QString());
  // An entry with a plain name still gets the folder's exact bytes in its path.
  EXPECT_EQ(dir.entries[1].path, ui::FileNames::fromBytes("/p/d\xe9/plain"));
}

TEST(Listing, SortingKeepsFoldersFirstAndComparesLowerCasedCodeUnits) {
  // The arguments are type, name, time and size. In the rows below, type 4 marks the files, while
  // 0, 1 and 3 all sort as folders.
  auto e = [](int type, const char* name, int64_t modified, int64_t size) {
    return Entry{.entryType = type, .modifiedTime = modified, .name = QString::fromUtf8(name), .size = size};
  };
  const std::vector<Entry> entries{e(4, "Cat.txt", 3, 10),  e(4, "bat.PDF", 1, 30),   e(0, "Zoo", 5, 0),
                                   e(3, "C:", 0, 0),        e(4, "noext", 4, 20),     e(1, "apps", 2, 0),
                                   e(4, "\xc3\x89t\xc3\xa9.doc", 6, 5)};
  auto names = [&](SortBy by, bool asc) {
    QStringList out;
    for (const auto& x : ui::sortList(entries, by, asc)) out << x.name;
    return out;
  };
  // "é" (U+00E9) sorts after ASCII letters by code unit, whatever a locale says.
  EXPECT_EQ(names(SortBy::name, true),
            (QStringList{"apps", "C:", "Zoo", "bat.PDF", "Cat.txt", "noext", QString::fromUtf8("\xc3\x89t\xc3\xa9.doc")}));
  EXPECT_EQ(names(SortBy::name, false),
            (QStringList{"Zoo", "C:", "apps", QString::fromUtf8("\xc3\x89t\xc3\xa9.doc"), "noext", "Cat.txt", "bat.PDF"}));
  // Files go by extension here, giving doc, noext, pdf, txt: a name without a dot takes its place
  // by the name itself. Folders fall back to their names.
  EXPECT_EQ(names(SortBy::type, true),
            (QStringList{"apps", "C:", "Zoo", QString::fromUtf8("\xc3\x89t\xc3\xa9.doc"), "noext", "bat.PDF", "Cat.txt"}));
  EXPECT_EQ(names(SortBy::type, false),
            (QStringList{"Zoo", "C:", "apps", "Cat.txt", "bat.PDF", "noext", QString::fromUtf8("\xc3\x89t\xc3\xa9.doc")}));
  // Ascending by time means newest first, from 6 down to 0, and folders are mixed in with the
  // files instead of being kept in front.
  EXPECT_EQ(names(SortBy::modified, true),
            (QStringList{QString::fromUtf8("\xc3\x89t\xc3\xa9.doc"), "Zoo", "noext", "Cat.txt", "apps", "bat.PDF", "C:"}));
  // Ascending by size puts the largest file first: 30, 20, 10, 5. Folders stay in front and are
  // ordered by name.
  EXPECT_EQ(names(SortBy::size, true),
            (QStringList{"apps", "C:", "Zoo", "bat.PDF", "noext", "Cat.txt", QString::fromUtf8("\xc3\x89t\xc3\xa9.doc")}));
  // Descending reverses each group on its own, so the folders still come first, now from "Zoo" to
  // "apps", followed by the files from 5 up to 30.
  EXPECT_EQ(names(SortBy::size, false),
            (QStringList{"Zoo", "C:", "apps", QString::fromUtf8("\xc3\x89t\xc3\xa9.doc"), "Cat.txt", "noext", "bat.PDF"}));
}

}  // namespace
