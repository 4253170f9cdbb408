// The file list's rules: keyboard moves and pages, clicks with Control
// and Shift, column widths, the cell texts and the entries of a drop.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <unistd.h>

#include "desktop/pages/file_manager_page.h"
#include "models/file_model.h"
#include "models/path_util.h"

using ui::Entry;

namespace {

// Checks selection, paging, column and drop logic by calling the ui functions directly, without
// building a window. The helpers below make numbered rows, choose some of them as a selection, and
// turn a resulting selection back into row numbers, so expectations read as plain index lists in
// selection order. Navigation and clicks compute on those entries, with SelectedItems holding the
// outcome where its own filtering matters. The drop tests instead work on real files in a
// temporary directory, since lengths and name bytes come from the file system.
std::vector<Entry> rowsOf(int n, int driveAt = -1) {
  std::vector<Entry> rows;
  for (int i = 0; i < n; ++i)
    rows.push_back(Entry{.entryType = i == driveAt ? 3 : 4, .name = QString("r%1").arg(i), .path = QString("/r%1").arg(i)});
  return rows;
}
// Keeps the order of idx, which matters because the first entry of a selection acts as its anchor.
// The indexes must lie within rows; they are not checked.
std::vector<Entry> pick(const std::vector<Entry>& rows, std::initializer_list<int> idx) {
  std::vector<Entry> out;
  for (int i : idx) out.push_back(rows[static_cast<size_t>(i)]);
  return out;
}
// Finds rows by Entry equality and keeps the selection's order. An entry that is not in rows gives
// rows.size(), so a stray entry shows up as an index one past the end.
std::vector<int> indexes(const std::vector<Entry>& rows, const std::vector<Entry>& sel) {
  std::vector<int> out;
  for (const auto& s : sel)
    out.push_back(static_cast<int>(std::find(rows.begin(), rows.end(), s) - rows.begin()));
  return out;
}

// The first selected entry stays fixed and the last one is the moving end, so the order of the
// result is part of the expectation. From {2, 3, 4, 5}, a delta of -1 moves the end from 5 to 4;
// from {2}, a delta of -2 moves it to 0 and gives {2, 1, 0}, anchor still first.
TEST(FileListKeys, MovesAndExtensionsKeepTheFirstSelectedRowAsTheAnchor) {
  const auto rows = rowsOf(8);
  struct Case {
    const char* name;
    std::vector<int> selected;
    int delta;
    bool extend;
    std::vector<int> result;
  } cases[] = {
      {"down from nothing", {}, 1, false, {0}},
      {"up from nothing", {}, -1, false, {7}},
      {"shift+down from nothing acts like down", {}, 1, true, {0}},
      {"shrinks towards the anchor", {2, 3, 4, 5}, -1, true, {2, 3, 4}},
      {"passes above the anchor", {2}, -2, true, {2, 1, 0}},
      {"anchor kept after passing", {2, 1, 0}, 1, true, {2, 1}},
      {"home", {4}, -8, false, {0}},
      {"end", {4}, 8, false, {7}},
      {"shift+end", {3, 4}, 8, true, {3, 4, 5, 6, 7}},
      {"clamped at the end", {7}, 1, false, {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Entry> selected;
    for (int i : c.selected) selected.push_back(rows[static_cast<size_t>(i)]);
    EXPECT_EQ(indexes(rows, ui::navigateSelection(rows, selected, c.delta, c.extend)), c.result);
  }
  // With no rows there is no row to clamp to, so the result stays empty.
  EXPECT_TRUE(ui::navigateSelection({}, {}, 1, false).empty());
}

// The numbers follow from rows 30 high. At offset 270 a view of 100 ends at 370, so rows 9 to 11
// are fully visible and a page is 11 - 9 = 2 rows.
TEST(FileListKeys, PagesGoToTheLastFullyVisibleRowThenAPageOn) {
  const auto rows = rowsOf(40);
  // A view of 100 at offset 0 shows rows 0..2 fully.
  EXPECT_EQ(ui::pageDelta(rows, pick(rows, {0}), 0, 100, true), 2);
  EXPECT_EQ(ui::pageDelta(rows, pick(rows, {2}), 0, 100, true), 2);  // a page: last - first
  // With nothing selected the first step down only reaches row 0, so 3 steps are needed to land on
  // row 2.
  EXPECT_EQ(ui::pageDelta(rows, {}, 0, 100, true), 3);
  EXPECT_EQ(ui::pageDelta(rows, pick(rows, {10}), 270, 100, false), -1);  // to row 9, the first fully visible
  EXPECT_EQ(ui::pageDelta(rows, pick(rows, {9}), 270, 100, false), -2);
  EXPECT_EQ(ui::pageDelta(rows, pick(rows, {5}), 0, 40, true), 1);  // at least one row
  // Scrolling shows the reached row with the least movement.
  EXPECT_EQ(ui::scrollToShow(5, 0, 100), 80);
  // Row 5 ends at 180, so a view of 100 must start at 80 to show it. Row 1 starts at 30, above the
  // offset of 60, so the view moves up to 30. Row 3 spans 90 to 120 and is already inside.
  EXPECT_EQ(ui::scrollToShow(1, 60, 100), 30);
  EXPECT_EQ(ui::scrollToShow(3, 60, 100), 60);
}

// Navigation itself may land on the drive in row 0; it is SelectedItems::replace that leaves it
// out. The second case navigates to {2, 1, 0} and keeps {2, 1}.
TEST(FileListKeys, TheKeyboardNeverSelectsADrive) {
  const auto rows = rowsOf(3, 0);
  ui::SelectedItems sel(true);
  sel.replace(ui::navigateSelection(rows, {}, 1, false));
  EXPECT_TRUE(sel.items().empty());
  sel.replace(ui::navigateSelection(rows, pick(rows, {2}), -2, true));
  EXPECT_EQ(indexes(rows, sel.items()), (std::vector<int>{2, 1}));
}

// Control arrives as Qt::MetaModifier here, while Qt::ControlModifier stands for Command, as Qt
// maps these keys on macOS. Command therefore falls through to a plain click.
TEST(FileListClicks, ControlTogglesShiftSpansAndPlainReplaces) {
  const auto rows = rowsOf(10);
  struct Case {
    const char* name;
    std::vector<int> before;
    int pressed;
    Qt::KeyboardModifiers mods;
    std::vector<int> after;
  } cases[] = {
      {"control deselects", {2, 4}, 4, Qt::MetaModifier, {2}},
      {"control selects", {2}, 5, Qt::MetaModifier, {2, 5}},
      {"control and shift act as control", {2}, 5, Qt::MetaModifier | Qt::ShiftModifier, {2, 5}},
      {"command is no control", {2}, 5, Qt::ControlModifier, {5}},
      {"shift spans all selected", {2, 7}, 4, Qt::ShiftModifier, {2, 3, 4, 5, 6, 7}},
      {"shift from nothing", {}, 4, Qt::ShiftModifier, {4}},
      {"plain", {1, 2}, 6, Qt::NoModifier, {6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::SelectedItems sel(true);
    for (int i : c.before) sel.add(rows[static_cast<size_t>(i)]);
    ui::applyClick(sel, rows, rows[static_cast<size_t>(c.pressed)], ui::clickModifierOf(c.mods));
    EXPECT_EQ(indexes(rows, sel.items()), c.after);
  }
  // A selected entry the filter hides does not count for Shift.
  ui::SelectedItems sel(true);
  sel.add(rows[1]);
  sel.add(rows[8]);
  const auto shown = pick(rows, {3, 4, 5, 6, 8});
  // Row 1 is selected but not shown, so the span runs from the clicked row 4 to row 8 over the
  // shown rows only. Row 7 is hidden and stays out, and row 1 loses its selection.
  ui::applyClick(sel, shown, rows[4], ui::ClickModifier::shift);
  EXPECT_EQ(indexes(rows, sel.items()), (std::vector<int>{4, 5, 6, 8}));
}

TEST(FileListColumns, WidthsFollowTheWindowAndDragsStopAboveTheMinimum) {
  ui::ColumnWidths c;
  c.adjust(1000);
  EXPECT_DOUBLE_EQ(c.name, 115);
  EXPECT_DOUBLE_EQ(c.min, 115.0 / 3);
  c.drag(c.name, c.modified, 30);
  EXPECT_DOUBLE_EQ(c.name, 145);
  EXPECT_DOUBLE_EQ(c.modified, 85);
  // Doubling the window doubles the dragged widths, 145 to 290 and 85 to 170, so the user's
  // proportions survive a resize.
  c.adjust(2000);
  EXPECT_DOUBLE_EQ(c.name, 290);
  EXPECT_DOUBLE_EQ(c.modified, 170);
  EXPECT_DOUBLE_EQ(c.min, 230.0 / 3);
  const double name = c.name, modified = c.modified;
  // The drag is 170 - 76.67 = 93.33, which would leave modified exactly at the minimum. Such a
  // drag is refused whole, not shortened, so neither column moves.
  c.drag(c.name, c.modified, modified - c.min);  // modified would reach the minimum
  EXPECT_DOUBLE_EQ(c.name, name);
  EXPECT_DOUBLE_EQ(c.modified, modified);
}

TEST(FileListCells, TextsOfFoldersFilesAndDrives) {
  Entry file{.entryType = 4, .modifiedTime = 0, .name = "a", .size = 1536};
  // Built from local time, so the expected text holds in whatever time zone the test runs.
  file.modifiedTime = QDateTime(QDate(2024, 3, 7), QTime(9, 5, 0)).toSecsSinceEpoch();
  EXPECT_EQ(ui::modifiedText(file), "2024-03-07 09:05:00   ");
  EXPECT_EQ(ui::sizeText(file), "1.50 KB");
  Entry folder = file;
  folder.entryType = 0;
  EXPECT_EQ(ui::sizeText(folder), "");
  EXPECT_EQ(ui::modifiedText(folder), "2024-03-07 09:05:00   ");
  Entry drive{.entryType = 3};
  EXPECT_EQ(ui::modifiedText(drive), " ");
  EXPECT_EQ(ui::sizeText(drive), "");
  const auto all = std::vector<Entry>{{.name = "doc1"}, {.name = "Doc2"}, {.name = "mydocs"}};
  // The filter matches anywhere in the name: doc1 and mydocs pass, Doc2 does not.
  EXPECT_EQ(ui::filteredEntries(all, "doc").size(), 2u);  // letter case counts
}

TEST(FileDrop, FilesCarryTheirLengthFoldersNoneAndAnUnreadablePathStopsTheDrop) {
  QTemporaryDir tmp;
  QDir().mkpath(tmp.path() + "/folder");
  QFile f(tmp.path() + "/a.bin");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(42, 'x'));
  // Closing writes out the buffered bytes; the length is read from disk afterwards.
  f.close();
  // a.bin is given twice but yields one entry.
  auto entries = ui::droppedEntries({tmp.path() + "/a.bin", tmp.path() + "/folder", tmp.path() + "/a.bin"});
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].size, 42);
  EXPECT_EQ((*entries)[0].name, "a.bin");
  EXPECT_EQ((*entries)[1].size, 0);
  EXPECT_EQ((*entries)[1].entryType, 4);  // sent with the folder flag off
  // A dangling link exists in the folder but has no target to measure. One such path fails the
  // entire drop, even though a.bin before it is readable.
  ASSERT_EQ(symlink("/nonexistent/target", (tmp.path() + "/broken").toLocal8Bit().constData()), 0);
  auto broken = ui::droppedEntries({tmp.path() + "/a.bin", tmp.path() + "/broken"});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "Cannot retrieve length of file: " + tmp.path() + "/broken");
}

// A dropped URL gives the name's bytes: percent escapes of bytes that are
// not UTF-8 stay those bytes (Qt's own conversion reads them as U+FFFD),
// and a file named by them is found and measured.
TEST(FileDrop, ADroppedUrlKeepsTheBytesOfItsName) {
  struct Case {
    const char* url;
    std::string bytes;
  };
  for (const Case& c : {Case{"file:///tmp/a%20b.txt", "/tmp/a b.txt"}, Case{"file:///tmp/caf%E9.txt", "/tmp/caf\xe9.txt"},
                        Case{"file:///tmp/caf%C3%A9/100%25", "/tmp/caf\xc3\xa9/100%"},
                        Case{"file://localhost/tmp/x%FF%FE", "/tmp/x\xff\xfe"}}) {
    SCOPED_TRACE(c.url);
    // Compared as bytes, because a displayed name would show U+FFFD for different bad bytes alike.
    EXPECT_EQ(ui::FileNames::toBytes(ui::droppedPath(QUrl::fromEncoded(c.url))), c.bytes);
  }
  QTemporaryDir tmp;
  const std::string name = tmp.path().toStdString() + "/caf\xe9.bin";
  // Opened by raw bytes, since QFile would encode a QString name as UTF-8 and could not be handed
  // the lone byte E9 as text.
  FILE* f = fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite("12345", 1, 5, f);
  fclose(f);
  // The escape is appended to the already encoded URL, so %E9 stays one escaped byte and its
  // percent sign is not escaped again.
  const QString path = ui::droppedPath(QUrl::fromEncoded(QUrl::fromLocalFile(tmp.path()).toEncoded() + "/caf%E9.bin"));
  auto entries = ui::droppedEntries({path});
  ASSERT_TRUE(entries.has_value()) << entries.error().toStdString();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].size, 5);
  // The entry's name is only for display; exactName() and path still carry the original byte,
  // which is what opening the file needs.
  EXPECT_EQ((*entries)[0].name, QString::fromUtf8("caf\uFFFD.bin"));
  EXPECT_EQ(ui::FileNames::toBytes((*entries)[0].exactName()), "caf\xe9.bin");
  EXPECT_EQ(ui::FileNames::toBytes((*entries)[0].path), name);
}

}  // namespace
