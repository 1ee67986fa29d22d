// The desktop's pickers: the command lines they get, how their output is
// read, and the real zenity dialogs under a private X display, driven with
// xdotool as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/DesktopPicker.h"
#include "platform/DialogTool.h"
#include "platform/FileDialog.h"
#include "platform/FolderDialog.h"
#include "support/TempDir.h"
#include "support/VirtualDisplay.h"

namespace {

using platform::DesktopPicker;
using platform::DialogTool;
using platform::FileDialog;
using platform::FolderDialog;
using platform::FolderOptions;
using platform::OpenFileOptions;
using support::VirtualDisplay;
using Args = std::vector<std::string>;

// Filters are pairs of name and patterns, each closed by a NUL. The length is passed explicitly
// because construction from a bare literal would stop at the first NUL: 9 + 1 + 3 + 2 = 15.
const std::wstring kAllFiles(L"All Files\0*.*\0\0", 15);
// Deliberately uneven: a doubled semicolon, one at the end and a single closing NUL, 22 characters
// in all. The empty patterns between semicolons have to be skipped.
const std::wstring kJpgPng(L"jpg,png\0*.jpg;;*.png;\0", 22);
const std::wstring kFolderTitle = L"\u9009\u62e9\u6587\u4ef6\u5939";
// The same title in UTF-8, three bytes for each of the five characters, as it appears on command
// lines and in the window search.
const std::string kFolderTitleUtf8 = "\xE9\x80\x89\xE6\x8B\xA9\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB9";

// Builds argument lists without starting a program, so neither picker has to be installed.
TEST(FileDialog, CommandLines) {
  struct Case {
    const char* what;
    DialogTool::Kind kind;
    // Start folder, filter string and whether several files may be chosen, in that order. A zenity
    // start folder ends in exactly one slash, so that it is opened rather than taken for a file
    // name inside its parent. With no start folder zenity gets no option, while kdialog, which
    // takes the folder by position, gets ".".
    OpenFileOptions options;
    Args args;
  };
  // zenity separates name and patterns with a bar and patterns with blanks, so a bar in a name
  // turns into a blank, a blank in a pattern into "[ ]" and a bracket into "?". Letters become
  // pairs such as [Jj] so that case is ignored: "*.jpg" gives "*.[Jj][Pp][Gg]". The pattern "*.*"
  // becomes "*", which also matches names without a dot. kdialog gets the patterns first, then the
  // bar and the name, with letters unchanged.
  const Case cases[] = {
      {"zenity, several files, every file",
       DialogTool::kZenity,
       {L"", kAllFiles, true},
       {"zenity", "--file-selection", "--multiple", "--separator=//", "--file-filter=All Files|*"}},
      {"zenity, one file, start folder, filter of the settings ignoring case",
       DialogTool::kZenity,
       {L"/home/u/Pictures", kJpgPng, false},
       {"zenity", "--file-selection", "--filename=/home/u/Pictures/",
        "--file-filter=jpg,png|*.[Jj][Pp][Gg] *.[Pp][Nn][Gg]"}},
      {"zenity, start folder already ending in a slash",
       DialogTool::kZenity,
       {L"/srv/", kAllFiles, false},
       {"zenity", "--file-selection", "--filename=/srv/", "--file-filter=All Files|*"}},
      {"zenity, a name with a bar and patterns with a blank and a bracket",
       DialogTool::kZenity,
       {L"", std::wstring(L"a|b\0*.my file;x[1]\0\0", 20), false},
       {"zenity", "--file-selection", "--file-filter=a b|*.[Mm][Yy][ ][Ff][Ii][Ll][Ee] [Xx]?1?"}},
      {"zenity, two filters",
       DialogTool::kZenity,
       {L"", std::wstring(L"Pictures\0*.gif\0All\0*.*\0\0", 25), false},
       {"zenity", "--file-selection", "--file-filter=Pictures|*.[Gg][Ii][Ff]", "--file-filter=All|*"}},
      {"zenity, a filter without patterns is left out",
       DialogTool::kZenity,
       {L"", std::wstring(L"empty\0;;\0\0", 10), false},
       {"zenity", "--file-selection"}},
      {"kdialog, several files",
       DialogTool::kKdialog,
       {L"/data", kJpgPng, true},
       {"kdialog", "--getopenfilename", "/data", "*.jpg *.png|jpg,png", "--multiple", "--separate-output"}},
      {"kdialog, no start folder, every file",
       DialogTool::kKdialog,
       {L"", kAllFiles, false},
       {"kdialog", "--getopenfilename", ".", "*|All Files"}},
      {"kdialog, a start folder holding a NUL is no folder",
       DialogTool::kKdialog,
       {std::wstring(L"/data\0x", 7), kAllFiles, false},
       {"kdialog", "--getopenfilename", ".", "*|All Files"}},
      {"zenity, a start folder holding a NUL is no folder",
       DialogTool::kZenity,
       {std::wstring(L"/data\0x", 7), kAllFiles, false},
       {"zenity", "--file-selection", "--filename=./", "--file-filter=All Files|*"}},
      {"kdialog, a start folder that looks like an option stays a folder",
       DialogTool::kKdialog,
       {L"--help", kAllFiles, false},
       {"kdialog", "--getopenfilename", "./--help", "*|All Files"}},
  };
  for (const Case& c : cases) {
    // The program becomes the first argument, so it has to match the tool whose syntax is being
    // built.
    const char* program = c.kind == DialogTool::kZenity ? "zenity" : "kdialog";
    EXPECT_EQ(FileDialog::commandLine(c.kind, program, c.options), c.args) << c.what;
  }
}

TEST(FolderDialog, CommandLines) {
  // zenity takes title and folder joined to their options; kdialog takes the title as an argument
  // of its own.
  EXPECT_EQ(FolderDialog::commandLine(DialogTool::kZenity, "zenity", {L"/data", kFolderTitle}),
            (Args{"zenity", "--file-selection", "--directory", "--title=" + kFolderTitleUtf8, "--filename=/data/"}));
  EXPECT_EQ(FolderDialog::commandLine(DialogTool::kZenity, "zenity", {L"", kFolderTitle}),
            (Args{"zenity", "--file-selection", "--directory", "--title=" + kFolderTitleUtf8}));
  // The "./" keeps a folder named like an option from being read as one.
  EXPECT_EQ(FolderDialog::commandLine(DialogTool::kKdialog, "kdialog", {L"-x", kFolderTitle}),
            (Args{"kdialog", "--getexistingdirectory", "./-x", "--title", kFolderTitleUtf8}));
}

TEST(FileDialog, ReadsTheChosenPaths) {
  struct Case {
    const char* what;
    DialogTool::Kind kind;
    std::string output;
    std::vector<std::wstring> paths;
  };
  // zenity's paths are split at "//", which does not occur inside a normal absolute path, while a
  // newline may be part of a name. As each path starts with a slash, "/d/a///d/b" splits into
  // "/d/a" and "/d/b". Only one closing newline is removed, so "x:y\n\n" keeps one as part of the
  // name. kdialog's output is split at newlines instead.
  const Case cases[] = {
      {"one file", DialogTool::kZenity, "/d/a\n", {L"/d/a"}},
      {"three files", DialogTool::kZenity, "/d/a///d/b///d/c x\n", {L"/d/a", L"/d/b", L"/d/c x"}},
      {"names holding newlines and the separator's neighbours", DialogTool::kZenity,
       "/d/line\nbreak///d/x:y\n\n", {L"/d/line\nbreak", L"/d/x:y\n"}},
      {"UTF-8 names", DialogTool::kZenity, "/d/\xE4\xB8\xAD.txt\n", {L"/d/\u4e2d.txt"}},
      {"a name that is not UTF-8 is dropped", DialogTool::kZenity, "/d/\xFF///d/ok\n", {L"/d/ok"}},
      {"nothing", DialogTool::kZenity, "\n", {}},
      {"kdialog, one per line", DialogTool::kKdialog, "/d/a\n/d/b c\n", {L"/d/a", L"/d/b c"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileDialog::parseOutput(c.kind, c.output), c.paths) << c.what;
  }
  EXPECT_EQ(FolderDialog::parseOutput("/data/photos\n"), L"/data/photos");
  EXPECT_EQ(FolderDialog::parseOutput("/\n"), L"/");
  // Only the closing newline goes; the one inside belongs to the folder's name.
  EXPECT_EQ(FolderDialog::parseOutput("/data/new\nline\n"), L"/data/new\nline");
  EXPECT_EQ(FolderDialog::parseOutput(""), L"");
}

TEST(DialogTool, NoDisplayMeansNoPickerAndNothingChosen) {
  const char* saved = std::getenv("DISPLAY");
  // Copied before the variable is unset, since the pointer from getenv may not outlive that.
  std::string display = saved ? saved : "";
  unsetenv("DISPLAY");
  // Either variable could point to a display, so both have to go.
  unsetenv("WAYLAND_DISPLAY");
  std::string program = "stale";
  EXPECT_EQ(DialogTool::find(&program), DialogTool::kNone);
  // find must clear the old name, or a caller could run a program that was not found.
  EXPECT_TRUE(program.empty());
  DesktopPicker picker;
  std::vector<std::wstring> paths;
  std::wstring folder;
  EXPECT_FALSE(picker.openFiles({}, &paths));
  EXPECT_FALSE(picker.browseFolder({}, &folder));
  // The clipboard also needs a display, so it reports no files here.
  EXPECT_FALSE(picker.clipboardFiles(&paths));
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
}

// The real zenity under Xvfb. Each dialog runs on a worker thread, as it
// runs on the server's network thread, while the test plays the user.
class ZenityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VirtualDisplay::installed({"Xvfb", "zenity", "xdotool"})) {
      GTEST_SKIP() << "Xvfb, zenity or xdotool is not installed (scripts/install-deps.sh --tests)";
    }
    display_ = std::make_unique<VirtualDisplay>();
    if (!display_->unavailable().empty()) GTEST_SKIP() << display_->unavailable();
    dir_ = dirs_.path();
    std::filesystem::create_directories(dir_ / "d");
    // a.JPG tests that the filter ignores case, and notes.txt is the file the picture filter must
    // hide. Each file holds its own name.
    for (const char* name : {"a.JPG", "b.png", "c x.jpg", "notes.txt"}) std::ofstream(dir_ / "d" / name) << name;
    std::filesystem::create_directories(dir_ / "photos");
  }
  // Without an argument the result ends in a slash, because appending an empty path adds a
  // separator.
  std::wstring dir(const std::string& rel = "") const { return (dir_ / rel).wstring(); }

  // A dialog left open when a check fails is ended with its display, so the
  // worker thread waiting for it returns.
  template <class T>
  struct EndDialog {
    // A reference to the fixture's own pointer, so that resetting it here really ends the display.
    std::unique_ptr<VirtualDisplay>& display;
    std::future<T>& pending;
    // A future whose result was fetched is no longer valid, so a test that reached get() keeps its
    // display. A future that is still pending means a dialog is open; its std::async destructor
    // would wait for the worker, so the display has to go first.
    ~EndDialog() {
      if (pending.valid() && pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready) display.reset();
    }
  };

  // Returns an empty string on failure, since ASSERT macros cannot leave a function that returns a
  // value. Each caller asserts on the result itself.
  std::string window(const std::vector<std::string>& search) {
    std::string w = VirtualDisplay::waitForWindow(search);
    EXPECT_FALSE(w.empty()) << "no dialog window appeared";
    return w;
  }

  DesktopPicker picker_;
  std::unique_ptr<VirtualDisplay> display_;
  support::TempDir dirs_;
  std::filesystem::path dir_;
};

TEST_F(ZenityTest, SelectsEveryMatchingFileOfTheStartFolderIgnoringCase) {
  // The launch policy forces a separate thread. A deferred call would not open the dialog until
  // get(), and the test would wait in vain for a window.
  auto chosen = std::async(std::launch::async, [&] {
    std::vector<std::wstring> paths;
    bool ok = picker_.openFiles({dir("d"), kJpgPng, true}, &paths);
    return std::make_pair(ok, paths);
  });
  // Declared after the future, so it is destroyed before it. The get() inside decltype is not
  // evaluated; it only names the result type.
  EndDialog<decltype(chosen.get())> guard{display_, chosen};
  std::string w = window({"--class", "zenity"});
  ASSERT_FALSE(w.empty());
  // The list shows only what the filter matches; select it all and confirm.
  ASSERT_TRUE(VirtualDisplay::pressUntilClosed(w, {"ctrl+a", "Return"}));
  // Limits the wait to 20 s, where get() alone would block for as long as the dialog stays open.
  ASSERT_EQ(chosen.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto [ok, paths] = chosen.get();
  ASSERT_TRUE(ok);
  // The test does not depend on the order in which the dialog lists its selection.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::wstring>{dir("d/a.JPG"), dir("d/b.png"), dir("d/c x.jpg")}));
}

TEST_F(ZenityTest, TypedPathInSingleSelection) {
  auto chosen = std::async(std::launch::async, [&] {
    std::vector<std::wstring> paths;
    bool ok = picker_.openFiles({L"", kAllFiles, false}, &paths);
    return std::make_pair(ok, paths);
  });
  EndDialog<decltype(chosen.get())> guard{display_, chosen};
  std::string w = window({"--class", "zenity"});
  ASSERT_FALSE(w.empty());
  // The path is typed in full because no start folder was given, so the dialog may open anywhere.
  ASSERT_TRUE(VirtualDisplay::enterPath(w, (dir_ / "d" / "notes.txt").string()));
  ASSERT_EQ(chosen.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto [ok, paths] = chosen.get();
  ASSERT_TRUE(ok);
  EXPECT_EQ(paths, std::vector<std::wstring>{dir("d/notes.txt")});
}

TEST_F(ZenityTest, EscapeCancels) {
  auto chosen = std::async(std::launch::async, [&] {
    std::vector<std::wstring> paths;
    // True if the call claims success or leaves paths behind, so a single false shows that neither
    // happened.
    return picker_.openFiles({dir("d"), kAllFiles, true}, &paths) || !paths.empty();
  });
  EndDialog<decltype(chosen.get())> guard{display_, chosen};
  std::string w = window({"--class", "zenity"});
  ASSERT_FALSE(w.empty());
  ASSERT_TRUE(VirtualDisplay::pressUntilClosed(w, {"Escape"}));
  ASSERT_EQ(chosen.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(chosen.get());
}

TEST_F(ZenityTest, FolderBrowserWithItsTitleAndStartFolder) {
  auto chosen = std::async(std::launch::async, [&] {
    std::wstring folder;
    bool ok = picker_.browseFolder({dir(), kFolderTitle}, &folder);
    return std::make_pair(ok, folder);
  });
  EndDialog<decltype(chosen.get())> guard{display_, chosen};
  // Finding the window by its name also proves that the title arrived intact as UTF-8.
  std::string w = window({"--name", kFolderTitleUtf8});
  ASSERT_FALSE(w.empty());
  // The browser opened in the start folder: typing a name selects it there.
  ASSERT_TRUE(VirtualDisplay::typeText(w, "photos"));
  ASSERT_TRUE(VirtualDisplay::pressUntilClosed(w, {"Return"}));
  ASSERT_EQ(chosen.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto [ok, folder] = chosen.get();
  ASSERT_TRUE(ok);
  // A bare name was typed, so the expected full path shows that it was resolved against the start
  // folder.
  EXPECT_EQ(folder, dir("photos"));
}

TEST_F(ZenityTest, FolderBrowserCutOffTheDisplayChoosesNothing) {
  auto chosen = std::async(std::launch::async, [&] {
    std::wstring folder;
    // As with the cancelled file dialog, false means both a refused result and an empty folder.
    return picker_.browseFolder({dir(), kFolderTitle}, &folder) || !folder.empty();
  });
  EndDialog<decltype(chosen.get())> guard{display_, chosen};
  std::string w = window({"--name", kFolderTitleUtf8});
  ASSERT_FALSE(w.empty());
  // Without a window manager to close it, cut the dialog off the display.
  ASSERT_EQ(VirtualDisplay::run({"xdotool", "windowkill", w}), 0);
  // The killed dialog must not leave the worker waiting: browseFolder has to return although
  // nobody answered.
  ASSERT_EQ(chosen.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(chosen.get());
}

}  // namespace
