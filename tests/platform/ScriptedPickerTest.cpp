// The rules every picker keeps (selection buffer, single selection, cancel)
// and the scripted picker that tests drive the page commands with.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/Picker.h"
#include "platform/ScriptedPicker.h"
#include "support/TempDir.h"

namespace {

using platform::OpenFileOptions;
using platform::Picker;
using platform::ScriptedPicker;

std::wstring repeat(wchar_t c, size_t n) { return std::wstring(n, c); }

// The size is counted in UTF-16 units, as the dialog's buffer holds them, not in wchar_t, which is
// wider on Linux. A single selection needs the path and a NUL; a multiple one has a second NUL to
// close the list.
TEST(SelectionUnits, CountsTheBufferTheDialogFills) {
  struct Case {
    const char* what;
    std::vector<std::wstring> paths;
    bool multi;
    size_t units;
  };
  // Three files in "/d": folder 2, its NUL 1, "a" and "b" 2 each with their NULs, "cc" 3, closing
  // NUL 1, so 11. For "/e/b" the whole path counts, 4 + 1. Files at the root have an empty folder
  // part of 0 units. No selection needs 0, not even a closing NUL.
  const Case cases[] = {
      {"one file, single selection: path and NUL", {L"/d/abc"}, false, 7},
      {"one file, multiple selection: path and two NULs", {L"/d/abc"}, true, 8},
      {"three files: folder, NUL, names with NULs, closing NUL", {L"/d/a", L"/d/b", L"/d/cc"}, true,
       2 + 1 + 2 + 2 + 3 + 1},
      {"a path outside the first folder counts whole", {L"/d/a", L"/e/b"}, true, 2 + 1 + 2 + 5 + 1},
      {"files at the root", {L"/a", L"/b"}, true, 0 + 1 + 2 + 2 + 1},
      {"characters beyond the BMP take two units", {L"/d/\U0001F600"}, false, 3 + 2 + 1},
      {"nothing chosen", {}, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Picker::selectionUnits(c.paths, c.multi), c.units) << c.what;
  }
}

// A selection exactly at the buffer's length is taken, one unit more is not:
// the dialog reports that as a failure and nothing is picked.
TEST(ScriptedPicker, SelectionThatDoesNotFitTheBufferPicksNothing) {
  const std::wstring dir = L"/data";  // 5 units + NUL
  // 10400 = 6 + (5195 + 1) + (5196 + 1) + 1.
  const std::wstring fits1 = repeat(L'a', 5195), fits2 = repeat(L'b', 5196);
  // The second answer has one "b" more than the first and so needs 10401 units.
  std::string script = "files\t/data/" + std::string(5195, 'a') + "\t/data/" + std::string(5196, 'b') + "\n" +
                       "files\t/data/" + std::string(5195, 'a') + "\t/data/" + std::string(5197, 'b') + "\n";
  auto picker = ScriptedPicker::fromText(script);
  OpenFileOptions options;
  std::vector<std::wstring> paths;
  ASSERT_TRUE(picker->openFiles(options, &paths));
  EXPECT_EQ(paths, (std::vector<std::wstring>{dir + L"/" + fits1, dir + L"/" + fits2}));
  EXPECT_FALSE(picker->openFiles(options, &paths));
  // paths still held the first answer before this call, so a refused selection must also clear it.
  EXPECT_TRUE(paths.empty());
}

TEST(ScriptedPicker, SingleSelectionTakesTheFirstPathAndItsOwnLimit) {
  // Without multiple selection the buffer holds the path and one NUL.
  std::string longPath = "/" + std::string(10398, 'x');
  auto picker = ScriptedPicker::fromText("files\t/d/a\t/d/b\nfiles\t" + longPath + "\nfiles\t" + longPath + "y\n");
  OpenFileOptions options;
  // The first answer lists two files, but a single selection takes "/d/a" and drops the rest.
  options.multiSelect = false;
  std::vector<std::wstring> paths;
  ASSERT_TRUE(picker->openFiles(options, &paths));
  EXPECT_EQ(paths, std::vector<std::wstring>{L"/d/a"});
  // The long path has 10399 characters and with its NUL just fills 10400 units. The "y" in the
  // last answer makes it 10401, which is refused.
  EXPECT_TRUE(picker->openFiles(options, &paths));
  EXPECT_FALSE(picker->openFiles(options, &paths));
}

TEST(ScriptedPicker, AnswersEachKindInOrderThenCancels) {
  // Each kind of call takes the next line of its own kind, whatever stands between. The third
  // openFiles call therefore gets "/d/b" and "/d/c", although a clipboard and a folder line come
  // before them. A line without paths uses up its turn as a cancel.
  auto picker = ScriptedPicker::fromText(
      "files\t/d/a\n"
      "folder\t/data/photos\n"
      "files\n"
      "clipboard\t/\t/data\t/data/f.txt\n"
      "folder\n"
      "files\t/d/b\t/d/c\n");
  OpenFileOptions options;
  std::vector<std::wstring> paths;
  std::wstring folder;

  ASSERT_TRUE(picker->openFiles(options, &paths));
  EXPECT_EQ(paths, std::vector<std::wstring>{L"/d/a"});
  EXPECT_FALSE(picker->openFiles(options, &paths)) << "an entry without paths is a cancel";
  ASSERT_TRUE(picker->openFiles(options, &paths));
  EXPECT_EQ(paths, (std::vector<std::wstring>{L"/d/b", L"/d/c"}));
  EXPECT_FALSE(picker->openFiles(options, &paths)) << "answers used up";

  ASSERT_TRUE(picker->browseFolder({}, &folder));
  EXPECT_EQ(folder, L"/data/photos");
  // This takes the empty "folder" line. The name from the call before must be cleared as well.
  EXPECT_FALSE(picker->browseFolder({}, &folder));
  EXPECT_TRUE(folder.empty());

  ASSERT_TRUE(picker->clipboardFiles(&paths));
  // The clipboard may hold folders too, even the root, and gives the paths just as the script
  // lists them.
  EXPECT_EQ(paths, (std::vector<std::wstring>{L"/", L"/data", L"/data/f.txt"}));
  EXPECT_FALSE(picker->clipboardFiles(&paths));
}

TEST(ScriptedPicker, RecordsWhatEachDialogWasAskedInMemoryAndInItsLog) {
  support::TempDir dir;
  const std::string log = dir.file("calls.log");
  // The "log" line names the file that calls are written to; it answers no dialog. The stream is
  // closed at the end of the statement, before the picker reads the script.
  std::ofstream(dir.file("script")) << "log\t" << log << "\nfolder\t/data/photos\n";

  ScriptedPicker picker(dir.wfile("script"));
  OpenFileOptions files;
  files.initialDir = L"/start";
  // The length is given because the filter holds NULs: 7 + 1 for the label, 13 + 1 for the
  // patterns, 22 in all. In the record each NUL appears as "|".
  files.filter = std::wstring(L"jpg,png\0*.jpg;;*.png;\0", 22);
  files.multiSelect = false;
  std::vector<std::wstring> paths;
  std::wstring folder;
  // The script has no answer for the file dialog or the clipboard. Those calls are cancelled, yet
  // they must be recorded as well.
  picker.openFiles(files, &paths);
  picker.browseFolder({L"/data", L"\u9009\u62e9\u6587\u4ef6\u5939"}, &folder);
  picker.clipboardFiles(&paths);

  const std::vector<std::string> expected{
      "files\t0\t/start\tjpg,png|*.jpg;;*.png;|",
      "folder\t/data\t\xE9\x80\x89\xE6\x8B\xA9\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB9",
      "clipboard",
  };
  EXPECT_EQ(picker.calls(), expected);
  // The picker still exists here, so each line must reach the log during its call and not when the
  // picker is destroyed.
  std::ifstream in(log);
  std::vector<std::string> logged;
  for (std::string line; std::getline(in, line);) logged.push_back(line);
  EXPECT_EQ(logged, expected);
}

TEST(ScriptedPicker, MissingScriptCancelsEverything) {
  // A script that can't be read acts like an empty one: each call is cancelled.
  ScriptedPicker picker(L"/nonexistent/tvrl/script");
  std::vector<std::wstring> paths;
  std::wstring folder;
  EXPECT_FALSE(picker.openFiles({}, &paths));
  EXPECT_FALSE(picker.browseFolder({}, &folder));
  EXPECT_FALSE(picker.clipboardFiles(&paths));
}

TEST(Picker, InstallReplacesTheProcessPickerAndReturnsThePrevious) {
  auto scripted = ScriptedPicker::fromText("folder\t/x\n");
  std::shared_ptr<Picker> previous = Picker::install(scripted);
  ASSERT_TRUE(previous) << "the process starts with a picker";
  EXPECT_EQ(Picker::current(), scripted);
  // The picker is shared by the whole process, so the previous one is put back for the tests that
  // follow. Install hands back the scripted one in exchange.
  EXPECT_EQ(Picker::install(previous), scripted);
  EXPECT_EQ(Picker::current(), previous);
}

}  // namespace
