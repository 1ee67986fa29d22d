// The pickers and the clipboard end to end: brd6.svr on a private X
// display, a page on a WebSocket, and the user played with xdotool on the
// real zenity dialogs and with xclip on the clipboard. The picker rules that
// need exact selections run against the scripted picker that the server
// takes from its environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/PageSession.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/VirtualDisplay.h"

namespace {

using support::PageSession;
using support::ServerProcess;
using support::VirtualDisplay;

// The title is matched in two ways: as the window name that finds the real folder browser, and as
// the last field of the scripted picker's log lines. If the server's title differs by one byte,
// both kinds of test fail.
const std::string kFolderTitle = "\xE9\x80\x89\xE6\x8B\xA9\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB9";

// asString() also turns numbers into text, so a lenLoc of 3 comes back as "3". A list the message
// doesn't have reads as null and gives an empty vector, so callers may ask for "files" in a reply
// that holds only folders.
std::vector<std::string> member(const Json::Value& list, const char* key) {
  std::vector<std::string> values;
  for (const Json::Value& item : list) values.push_back(item[key].asString());
  return values;
}

// A folder with files a.txt (1 byte), b.txt (2), c.dat (3) and the folder photos.
void fillFolder(const support::TempDir& dir) {
  // Each stream is a temporary that closes at the end of its statement, so the bytes are written
  // out before a server looks at the file. The sizes differ so that lenLoc tells the files apart.
  std::ofstream(dir.file("a.txt")) << "x";
  std::ofstream(dir.file("b.txt")) << "xx";
  std::ofstream(dir.file("c.dat")) << "xxx";
  std::filesystem::create_directories(dir.file("photos"));
}

// Each test gets its own display, server process and page, so neither clipboard content nor a
// remembered folder carries over from one test to the next.
class DesktopPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VirtualDisplay::installed({"Xvfb", "zenity", "xdotool", "xclip"})) {
      GTEST_SKIP() << "Xvfb, zenity, xdotool or xclip is not installed (scripts/install-deps.sh --tests)";
    }
    display_ = std::make_unique<VirtualDisplay>();
    if (!display_->unavailable().empty()) GTEST_SKIP() << display_->unavailable();
    fillFolder(dir_);
    // The environment has to be set before start(), because a process receives it when it is
    // launched.
    server_.setEnv("DISPLAY", display_->name());
    ASSERT_TRUE(server_.start()) << server_.failure();
    ASSERT_TRUE(page_.connect(server_.port()));
  }

  // The dialog's window, once it is on the screen.
  std::string dialog(const std::vector<std::string>& search) {
    // The check here doesn't end the test, since a fatal assertion can't be used in a function
    // that returns a value. Callers therefore test the returned string again before sending keys
    // to the window.
    std::string w = VirtualDisplay::waitForWindow(search);
    EXPECT_FALSE(w.empty()) << "no dialog appeared";
    return w;
  }

  // Members are destroyed in reverse order: the page and the server go first, then the folder, and
  // last the display the server's dialogs are drawn on. The pointer stays null when SetUp skips
  // for missing tools.
  std::unique_ptr<VirtualDisplay> display_;
  support::TempDir dir_;
  ServerProcess server_;
  PageSession page_;
};

TEST_F(DesktopPickerTest, OpenFilesReturnsWhatTheUserSelectedInTheStartFolder) {
  // A folder without subfolders, so that selecting everything takes files only.
  const std::string docs = dir_.file("docs");
  std::filesystem::create_directories(docs);
  std::ofstream(docs + "/a.txt") << "x";
  std::ofstream(docs + "/B.TXT") << "xx";
  std::ofstream(docs + "/c.dat") << "xxx";
  Json::Value config(Json::objectValue);
  config["InitDir"] = docs;
  config["FileFilter"] = "txt";
  ASSERT_TRUE(page_.init(config));
  ASSERT_TRUE(page_.send(support::command("open_files")));
  std::string w = dialog({"--class", "zenity"});
  ASSERT_FALSE(w.empty());
  // The filter shows the two text files only, in either case; select all and confirm.
  ASSERT_TRUE(VirtualDisplay::pressUntilClosed(w, {"ctrl+a", "Return"}));
  auto reply = page_.waitFor("open_files");
  ASSERT_TRUE(reply);
  std::vector<std::string> paths = member((*reply)["files"], "pathLoc");
  // The order in which the dialog returns a full selection isn't part of the check. Sorting is by
  // byte, so "B.TXT" comes before "a.txt".
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{docs + "/B.TXT", docs + "/a.txt"}));
  for (const Json::Value& f : (*reply)["files"]) {
    EXPECT_EQ(f["lenLoc"].asInt(), f["nameLoc"] == "a.txt" ? 1 : 2);
  }
}

TEST_F(DesktopPickerTest, CancelledDialogSendsNothingAndTheNextCommandIsServed) {
  ASSERT_TRUE(page_.send(support::command("open_files")));
  std::string w = dialog({"--class", "zenity"});
  ASSERT_FALSE(w.empty());
  ASSERT_TRUE(VirtualDisplay::pressUntilClosed(w, {"Escape"}));
  EXPECT_TRUE(page_.quietUntilPong());

  // A second dialog on the same connection shows that the cancelled one left nothing behind that
  // blocks the next command.
  ASSERT_TRUE(page_.send(support::command("open_files")));
  w = dialog({"--class", "zenity"});
  ASSERT_FALSE(w.empty());
  ASSERT_TRUE(VirtualDisplay::enterPath(w, dir_.file("c.dat")));
  auto reply = page_.waitFor("open_files");
  ASSERT_TRUE(reply);
  EXPECT_EQ(member((*reply)["files"], "pathLoc"), std::vector<std::string>{dir_.file("c.dat")});
  EXPECT_EQ((*reply)["files"][0]["lenLoc"], 3);
}

TEST_F(DesktopPickerTest, OpenFoldersShowsTheFolderBrowserAndRegistersTheFolder) {
  // No init is sent in this test: the configuration travels inside the command itself, and the
  // message list checked below expects both load_complete messages ahead of the folder reply.
  Json::Value open = support::command("open_folders");
  open["config"]["InitDir"] = dir_.path();
  ASSERT_TRUE(page_.send(open));
  // The dialog holds the network thread: every reply waits until it closes.
  std::string w = dialog({"--name", kFolderTitle});
  ASSERT_FALSE(w.empty());
  ASSERT_TRUE(VirtualDisplay::enterPath(w, dir_.file("photos")));
  auto reply = page_.waitFor("open_folders");
  ASSERT_TRUE(reply);
  std::vector<std::string> names;
  for (const auto& m : page_.received()) names.push_back(m.message["name"].asString());
  EXPECT_EQ(names, (std::vector<std::string>{"load_complete_edge", "load_complete", "open_folders"}))
      << "init ran first";
  // The count is a fatal check because the lines after it read element 0.
  ASSERT_EQ((*reply)["folders"].size(), 1u);
  const Json::Value& folder = (*reply)["folders"][0];
  EXPECT_EQ(folder["pathLoc"], dir_.file("photos"));
  EXPECT_EQ(folder["nameLoc"], "photos");
  EXPECT_EQ(folder["id"].asString().size(), 32u);

  // The next browser opens in the folder that holds photos: the user
  // confirms it as it opened.
  ASSERT_TRUE(page_.send(support::command("open_folders")));
  w = dialog({"--name", kFolderTitle});
  ASSERT_FALSE(w.empty());
  ASSERT_TRUE(VirtualDisplay::pressUntilClosed(w, {"Return"}));
  reply = page_.waitFor("open_folders");
  ASSERT_TRUE(reply);
  // The first pick was photos, so the browser opens in its parent. Confirming without a choice
  // returns that parent, which also proves that this is the second reply and not the first one
  // read again.
  EXPECT_EQ((*reply)["folders"][0]["pathLoc"], dir_.path());
}

TEST_F(DesktopPickerTest, PasteFilesReadsTheFileListThatAFileManagerCopied) {
  // "messages" is the exact sequence of reply names, so an additional, missing or swapped reply
  // fails the case.
  struct Case {
    const char* what;
    std::string target;
    std::string content;
    std::vector<std::string> messages;
    std::vector<std::string> files;
    std::vector<std::string> folders;
  };
  const std::string d = "file://" + dir_.path();
  const Case cases[] = {
      {"a root, a folder and a file",
       "text/uri-list",
       "file:///\r\n" + d + "/photos\r\n" + d + "/b.txt\r\n",
       {"open_files", "open_folders"},
       {dir_.file("b.txt")},
       {dir_.file("photos")}},
      {"copied in a GNOME file manager", "x-special/gnome-copied-files", "copy\n" + d + "/a.txt\n" + d + "/c.dat",
       {"open_files"}, {dir_.file("a.txt"), dir_.file("c.dat")}, {}},
      {"only folders", "text/uri-list", d + "/photos\r\n", {"open_folders"}, {}, {dir_.file("photos")}},
  };
  for (const Case& c : cases) {
    // Replies of the previous case are dropped first, otherwise they would be counted in the names
    // collected below.
    page_.forget();
    ASSERT_TRUE(display_->offerClipboard(c.target, c.content)) << c.what;
    ASSERT_TRUE(page_.send(support::command("paste_files")));
    ASSERT_TRUE(page_.readReplies()) << c.what;
    std::vector<std::string> names, files, folders;
    for (const auto& m : page_.received()) {
      names.push_back(m.message["name"].asString());
      for (const std::string& p : member(m.message["files"], "pathLoc")) files.push_back(p);
      for (const std::string& p : member(m.message["folders"], "pathLoc")) folders.push_back(p);
    }
    EXPECT_EQ(names, c.messages) << c.what;
    EXPECT_EQ(files, c.files) << c.what;
    EXPECT_EQ(folders, c.folders) << c.what;
  }
}

TEST_F(DesktopPickerTest, PasteWithoutAFileListSendsNothing) {
  // This has to run before anything is offered: the clipboard is empty only because the display is
  // new.
  ASSERT_TRUE(page_.send(support::command("paste_files")));
  EXPECT_TRUE(page_.quietUntilPong()) << "empty clipboard";
  ASSERT_TRUE(display_->offerClipboard("text/plain", "just text"));
  ASSERT_TRUE(page_.send(support::command("paste_files")));
  EXPECT_TRUE(page_.quietUntilPong()) << "text, no file list";
}

// The rules that need exact selections, through the server's scripted picker.
class ScriptedPickerTest : public ::testing::Test {
 protected:
  // Each test calls this itself instead of SetUp, because the script must be on disk and named in
  // the environment before the server starts. "$D" in the script stands for the test folder, whose
  // path isn't known until run time.
  void start(std::string script) {
    fillFolder(dir_);
    // With a folder /tmp/x, "files\t$D/c.dat" becomes "files\t/tmp/x/c.dat". The search restarts
    // from the beginning after each replacement, so the loop ends only because the folder's path
    // doesn't contain "$D" itself.
    for (size_t at; (at = script.find("$D")) != std::string::npos;) script.replace(at, 2, dir_.path());
    std::ofstream(scriptDir_.file("script")) << "log\t" << scriptDir_.file("calls") << "\n" << script;
    server_.setEnv("TVRL_PICKER_SCRIPT", scriptDir_.file("script"));
    ASSERT_TRUE(server_.start()) << server_.failure();
    ASSERT_TRUE(page_.connect(server_.port()));
  }

  // Returns one line per picker call since the server started, oldest first. The file is read anew
  // each time, so the result grows over a test; a log that doesn't exist yet gives an empty
  // vector.
  std::vector<std::string> calls() {
    std::ifstream in(scriptDir_.file("calls"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  support::TempDir dir_;
  // The script and its log live apart from dir_, so they never appear among the files a test
  // offers.
  support::TempDir scriptDir_;
  ServerProcess server_;
  PageSession page_;
};

TEST_F(ScriptedPickerTest, FilesLimitKeepsTheFirstFilesOfTheSelection) {
  // The answer is deliberately out of alphabetical order: with a limit of 2, c.dat and a.txt must
  // remain. Had the server sorted before cutting, a.txt and b.txt would be left.
  start("files\t$D/c.dat\t$D/a.txt\t$D/b.txt\n");
  Json::Value config(Json::objectValue);
  config["FilesLimit"] = "2";
  ASSERT_TRUE(page_.init(config));
  ASSERT_TRUE(page_.send(support::command("open_files")));
  auto reply = page_.waitFor("open_files");
  ASSERT_TRUE(reply);
  EXPECT_EQ(member((*reply)["files"], "pathLoc"), (std::vector<std::string>{dir_.file("c.dat"), dir_.file("a.txt")}));
  EXPECT_EQ(member((*reply)["files"], "lenLoc"), (std::vector<std::string>{"3", "1"}));
}

TEST_F(ScriptedPickerTest, SingleSelectionAndCancel) {
  // Each line answers one dialog, in order. "files" without a path is a cancel, and the next line
  // picks b.txt.
  start("files\nfiles\t$D/b.txt\n");
  Json::Value config(Json::objectValue);
  config["AllowMultiSelect"] = false;
  config["InitDir"] = "/srv/in";
  config["FileFilter"] = "txt,dat";
  ASSERT_TRUE(page_.init(config));
  ASSERT_TRUE(page_.send(support::command("open_files")));
  EXPECT_TRUE(page_.quietUntilPong()) << "cancelled";
  ASSERT_TRUE(page_.send(support::command("open_files")));
  auto reply = page_.waitFor("open_files");
  ASSERT_TRUE(reply);
  EXPECT_EQ(member((*reply)["files"], "pathLoc"), std::vector<std::string>{dir_.file("b.txt")});
  // Both calls must be logged identically, so the cancel changed no setting. "0" reflects
  // AllowMultiSelect false, then comes InitDir, and the filter "txt,dat" turns into its own text
  // as label followed by one "*.ext;" pattern per extension, joined by ";".
  EXPECT_EQ(calls(), std::vector<std::string>(2, "files\t0\t/srv/in\ttxt,dat|*.txt;;*.dat;|"));
}

TEST_F(ScriptedPickerTest, EachFolderBrowserStartsInTheParentOfTheLastFolder) {
  start("folder\t$D/photos\nfolder\t$D\n");
  ASSERT_TRUE(page_.send(support::command("open_folders")));
  auto first = page_.waitFor("open_folders");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["folders"][0]["pathLoc"], dir_.file("photos"));
  ASSERT_TRUE(page_.send(support::command("open_folders")));
  ASSERT_TRUE(page_.waitFor("open_folders"));
  // Cuts the last path component: /tmp/x gives /tmp. This is the start folder expected once dir_
  // itself has been picked.
  const std::string parent = dir_.path().substr(0, dir_.path().rfind('/'));
  // The first browser gets an empty start folder, as nothing has been picked yet. The second gets
  // dir_, the parent of photos.
  EXPECT_EQ(calls(), (std::vector<std::string>{"folder\t\t" + kFolderTitle, "folder\t" + dir_.path() + "\t" + kFolderTitle}));
  ASSERT_TRUE(page_.send(support::command("open_folders")));
  EXPECT_TRUE(page_.quietUntilPong()) << "no more answers: cancelled";
  // The third call is logged although the script has no answer left for it, so the start folder
  // can still be checked after a cancel.
  EXPECT_EQ(calls().back(), "folder\t" + parent + "\t" + kFolderTitle);
}

}  // namespace
