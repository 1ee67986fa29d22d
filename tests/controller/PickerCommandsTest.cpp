// open_files, open_folders and paste_files on a controller, with the
// scripted picker answering for the user: what the page receives, what the
// dialogs are asked, and which folders join the opened folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <json/reader.h>

#include "component/FolderData/FolderData.h"
#include "controller/UploaderNat.h"
#include "platform/Encoding.h"
#include "platform/Picker.h"
#include "platform/ScriptedPicker.h"
#include "support/TempDir.h"

namespace {

using platform::ScriptedPicker;

// Runs the picker commands with no real dialog: a test installs a script of tab-separated answers,
// sends a command to an UploaderNat, then compares the JSON it sent with the calls the picker
// logged. The commands finish on the calling thread, so replies can be read straight after
// command. The installed picker is process-wide while the controller belongs to one connection, so
// newController leaves the script alone and the two can be set up in either order.
const std::string kFolderTitle = "\xE9\x80\x89\xE6\x8B\xA9\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB9";

class PickerCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    newController();
    for (const char* name : {"a", "b", "c", "d", "e"}) {
      // The size tells the files apart: a holds 1 byte, b 2, and so on up to e with 5.
      std::ofstream(dir_.file(name)) << std::string(name[0] - 'a' + 1, 'x');
    }
    std::filesystem::create_directories(dir_.file("photos"));
  }
  // A controller of a new connection, whose page has sent nothing yet.
  void newController() {
    // A configuration is ignored once the connection has handled a command, so a test that needs
    // another one has to start here.
    nat_ = UploaderNat::create();
    nat_->setTextSender([this](const std::string& text) { sent_.push_back(text); });
    sent_.clear();
  }

  void TearDown() override {
    // previous_ is empty when the test installed no script, and then there is nothing to put back.
    if (previous_) platform::Picker::install(previous_);
  }

  // Makes `script` (with $D standing for the temporary folder) the answers.
  std::shared_ptr<ScriptedPicker> script(std::string text) {
    // The search starts from the beginning after each replacement, so the loop ends only if the
    // folder's path does not contain $D itself.
    for (size_t at; (at = text.find("$D")) != std::string::npos;) text.replace(at, 2, dir_.path());
    auto picker = ScriptedPicker::fromText(text);
    std::shared_ptr<platform::Picker> old = platform::Picker::install(picker);
    // Only the first replaced picker is kept. On a second call in the same test `old` is a
    // scripted one, which must not survive the test.
    if (!previous_) previous_ = old;
    return picker;
  }

  void command(const std::string& name, const Json::Value& config = Json::Value()) {
    Json::Value message(Json::objectValue);
    message["name"] = name;
    // A null config leaves the member out, so the controller sees a command without a
    // configuration.
    if (!config.isNull()) message["config"] = config;
    nat_->dispatch(message);
  }

  // The messages sent since the last call, parsed.
  std::vector<Json::Value> replies() {
    std::vector<Json::Value> parsed;
    for (const std::string& text : sent_) {
      Json::Value value;
      EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
      // The JSON reader accepts text without the closing line feed, so it is checked on its own.
      EXPECT_EQ(text.back(), '\n');
      parsed.push_back(value);
    }
    sent_.clear();
    return parsed;
  }

  static std::vector<std::string> member(const Json::Value& list, const char* key) {
    std::vector<std::string> values;
    // asString also turns numbers into text, which is why sizes can be compared as "3" here.
    for (const Json::Value& item : list) values.push_back(item[key].asString());
    return values;
  }

  support::TempDir dir_;
  std::shared_ptr<UploaderNat> nat_;
  std::vector<std::string> sent_;
  std::shared_ptr<platform::Picker> previous_;
};

TEST_F(PickerCommandsTest, OpenFilesSendsEveryChosenFileInTheDialogsOrderWithItsSize) {
  // The order c, a, b is neither by name nor by size, so any sorting on the way would show.
  script("files\t$D/c\t$D/a\t$D/b\n");
  command("open_files");
  std::vector<Json::Value> got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["name"], "open_files");
  const Json::Value& files = got[0]["files"];
  EXPECT_EQ(member(files, "pathLoc"), (std::vector<std::string>{dir_.file("c"), dir_.file("a"), dir_.file("b")}));
  EXPECT_EQ(member(files, "nameLoc"), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(member(files, "lenLoc"), (std::vector<std::string>{"3", "1", "2"}));
  std::set<std::string> ids;
  for (const Json::Value& f : files) ids.insert(f["id"].asString());
  EXPECT_EQ(ids.size(), 3u) << "each record gets its own id";
}

TEST_F(PickerCommandsTest, FilesLimitAndSingleSelection) {
  struct Case {
    const char* what;
    Json::Value config;
    std::string answer;
    std::vector<std::string> names;
    // The field after "files" in the picker's log: 1 if several files may be chosen, 0 if only
    // one.
    std::string dialogMode;
  };
  Json::Value limit2(Json::objectValue);
  limit2["FilesLimit"] = "2";
  Json::Value limitNumber(Json::objectValue);
  limitNumber["FilesLimit"] = 4;
  Json::Value single(Json::objectValue);
  single["AllowMultiSelect"] = false;
  // The limit is set here as well, to show that AllowMultiSelect alone switches the dialog to one
  // file.
  single["FilesLimit"] = "2";
  Json::Value noLimit(Json::objectValue);
  noLimit["FilesLimit"] = "-1";
  const Case cases[] = {
      {"FilesLimit 2, five chosen: the first two", limit2, "$D/a\t$D/b\t$D/c\t$D/d\t$D/e", {"a", "b"}, "1"},
      {"FilesLimit as a number", limitNumber, "$D/e\t$D/d\t$D/c\t$D/b\t$D/a", {"e", "d", "c", "b"}, "1"},
      {"FilesLimit 2, one chosen", limit2, "$D/a", {"a"}, "1"},
      {"no multiple selection: the dialog allows one file", single, "$D/c", {"c"}, "0"},
      {"a negative FilesLimit is no limit", noLimit, "$D/a\t$D/b\t$D/c", {"a", "b", "c"}, "1"},
  };
  for (const Case& c : cases) {
    newController();
    auto picker = script("files\t" + c.answer + "\n");
    command("init", c.config);
    command("open_files");
    std::vector<Json::Value> got = replies();
    // One reply for init, then one for open_files.
    ASSERT_EQ(got.size(), 2u) << c.what;
    EXPECT_EQ(got[0]["name"], "load_complete") << c.what;
    std::vector<std::string> names = member(got[1]["files"], "nameLoc");
    EXPECT_EQ(names, c.names) << c.what;
    ASSERT_EQ(picker->calls().size(), 1u);
    // Seven characters cover "files", the tab and the mode digit; the start folder and the filter
    // come after them.
    EXPECT_EQ(picker->calls()[0].substr(0, 7), "files\t" + c.dialogMode) << c.what;
  }
}

TEST_F(PickerCommandsTest, OpenFilesShowsTheDialogWithTheConfiguredFolderAndFilter) {
  auto picker = script("files\n");
  command("open_files");
  Json::Value config(Json::objectValue);
  config["InitDir"] = "/srv/start";
  config["FileFilter"] = "jpg,png";
  command("init", config);  // ignored: the connection already handled a command
  command("open_files");

  auto configured = script("files\n");
  newController();
  command("init", config);
  command("open_files");

  EXPECT_EQ(picker->calls(), (std::vector<std::string>{"files\t1\t\tAll Files|*.*||", "files\t1\t\tAll Files|*.*||"}));
  // The log holds the mode, the start folder and the filter. "jpg,png" becomes the label jpg,png
  // followed by the patterns *.jpg;;*.png; while without a configuration the folder is empty and
  // the filter is All Files.
  EXPECT_EQ(configured->calls(), (std::vector<std::string>{"files\t1\t/srv/start\tjpg,png|*.jpg;;*.png;|"}));
}

TEST_F(PickerCommandsTest, CancelledOrOverfullDialogSendsNothingAndTheNextCommandIsServed) {
  const std::string tooLong = "$D/" + std::string(10400, 'n');
  // One picker gives the three answers in turn. A line with no path is a cancel, and the last,
  // ordinary answer shows that the two failures before it left the controller usable.
  script("files\nfiles\t" + tooLong + "\nfiles\t$D/a\n");
  command("open_files");
  EXPECT_TRUE(replies().empty()) << "cancel";
  command("open_files");
  EXPECT_TRUE(replies().empty()) << "a selection longer than the buffer";
  command("open_files");
  std::vector<Json::Value> got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(member(got[0]["files"], "pathLoc"), std::vector<std::string>{dir_.file("a")});
}

TEST_F(PickerCommandsTest, MissingFileIsStillSentWithSizeZero) {
  script("files\t$D/gone\n");
  command("open_files");
  std::vector<Json::Value> got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["files"][0]["lenLoc"], 0);
  EXPECT_EQ(got[0]["files"][0]["sizeLoc"], "0byte");
}

TEST_F(PickerCommandsTest, OpenFoldersRegistersTheFolderAndStartsTheNextDialogInItsParent) {
  // Four answers for four commands: a folder, a cancel, the root, and the temporary folder.
  auto picker = script("folder\t$D/photos\nfolder\nfolder\t/\nfolder\t$D\n");
  Json::Value config(Json::objectValue);
  config["UrlPost"] = "http://127.0.0.1:1/up";
  command("open_folders", config);
  std::vector<Json::Value> got = replies();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["name"], "load_complete") << "the folder command runs init first";
  EXPECT_EQ(got[1]["name"], "open_folders");
  const Json::Value& folder = got[1]["folders"][0];
  EXPECT_EQ(got[1]["folders"].size(), 1u);
  EXPECT_EQ(folder["pathLoc"], dir_.file("photos"));
  EXPECT_EQ(folder["nameLoc"], "photos");
  EXPECT_TRUE(folder["fields"].isNull());
  // The id sent to the page has to lead back to the registered record, not just look plausible.
  std::shared_ptr<FolderData> opened = nat_->registry().findFolder(folder["id"].asString());
  ASSERT_TRUE(opened);
  EXPECT_EQ(platform::toUtf8(opened->pathLoc), dir_.file("photos"));

  command("open_folders");  // cancelled: the start folder stays
  EXPECT_TRUE(replies().empty());
  command("open_folders");  // the root: its parent is no folder
  EXPECT_EQ(replies().size(), 1u);
  command("open_folders");

  // Each line shows the start folder left by the answer before it: photos sets its parent, the
  // cancel keeps that, and / empties it for the fourth dialog. The effect of the fourth answer is
  // not logged.
  EXPECT_EQ(picker->calls(), (std::vector<std::string>{
                                 "folder\t\t" + kFolderTitle,
                                 "folder\t" + dir_.path() + "\t" + kFolderTitle,
                                 "folder\t" + dir_.path() + "\t" + kFolderTitle,
                                 "folder\t\t" + kFolderTitle,
                             }));
}

TEST_F(PickerCommandsTest, OpeningOneFolderTwiceGivesTwoRecords) {
  script("folder\t$D/photos\nfolder\t$D/photos\n");
  command("open_folders");
  command("open_folders");
  std::vector<Json::Value> got = replies();
  ASSERT_EQ(got.size(), 2u);
  std::string first = got[0]["folders"][0]["id"].asString();
  std::string second = got[1]["folders"][0]["id"].asString();
  // The id belongs to the record and not to the path, so the second opening must not replace the
  // first.
  EXPECT_NE(first, second);
  EXPECT_TRUE(nat_->registry().findFolder(first));
  EXPECT_TRUE(nat_->registry().findFolder(second));
}

TEST_F(PickerCommandsTest, PasteSkipsRootsAndSendsFilesThenFolders) {
  struct Case {
    const char* what;
    std::string clipboard;
    std::vector<std::string> names;  // the messages, in order
    std::vector<std::string> files;
    std::vector<std::string> folders;
  };
  // In the first row the folder comes before the file on the clipboard, yet open_files is expected
  // first. In the second row the name of $D is whatever follows its last slash, so /tmp/x would
  // give x.
  const Case cases[] = {
      {"a root, a folder and a file", "/\t$D/photos\t$D/b", {"open_files", "open_folders"}, {"b"}, {"photos"}},
      {"only folders", "$D/photos\t$D", {"open_folders"}, {}, {"photos", dir_.path().substr(dir_.path().rfind('/') + 1)}},
      {"only files", "$D/a\t$D/c", {"open_files"}, {"a", "c"}, {}},
      {"only the root", "/", {}, {}, {}},
      {"a path that is gone counts as a file", "$D/gone", {"open_files"}, {"gone"}, {}},
      {"nothing on the clipboard", "", {}, {}, {}},
  };
  for (const Case& c : cases) {
    newController();
    // The last case makes the line "clipboard", a tab and nothing more; that empty entry must not
    // turn into a file.
    script("clipboard\t" + c.clipboard + "\n");
    command("paste_files");
    std::vector<Json::Value> got = replies();
    std::vector<std::string> names;
    std::vector<std::string> files, folders;
    for (const Json::Value& m : got) {
      names.push_back(m["name"].asString());
      // A message carries either files or folders. The missing member reads as null and loops zero
      // times, so both loops can run on every message.
      for (const Json::Value& f : m["files"]) files.push_back(f["nameLoc"].asString());
      for (const Json::Value& f : m["folders"]) {
        folders.push_back(f["nameLoc"].asString());
        EXPECT_TRUE(nat_->registry().findFolder(f["id"].asString())) << c.what << ": registered";
      }
    }
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(files, c.files) << c.what;
    EXPECT_EQ(folders, c.folders) << c.what;
  }
}

TEST_F(PickerCommandsTest, PasteRunsInitFirstAndSendsSizes) {
  script("clipboard\t$D/e\t$D/photos\n");
  Json::Value config(Json::objectValue);
  config["UrlPost"] = "http://127.0.0.1:1/up";
  command("paste_files", config);
  std::vector<Json::Value> got = replies();
  // load_complete, open_files and open_folders, in that order.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["name"], "load_complete");
  EXPECT_EQ(got[1]["files"][0]["pathLoc"], dir_.file("e"));
  EXPECT_EQ(got[1]["files"][0]["lenLoc"], 5);
  EXPECT_EQ(got[2]["folders"][0]["pathLoc"], dir_.file("photos"));
}

}  // namespace
