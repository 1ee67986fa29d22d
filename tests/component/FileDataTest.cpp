#include "component/FileData/FileData.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "platform/Encoding.h"
#include "platform/HostPaths.h"
#include "support/LargeFiles.h"
#include "support/TempDir.h"

namespace {

// The stream closes on return, so the bytes are on disk before a record reads them. Taking a
// std::string lets callers write content that is not valid UTF-8.
void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Opens the file for reading, so a link counts by its target and a dangling one as absent.
bool exists(const std::string& path) { return std::ifstream(path).good(); }

// A parse error is recorded as a test failure, but the caller still gets a value and carries on.
Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value, false)) << text;
  return value;
}

class FileDataTest : public ::testing::Test {
 protected:
  // path is built from dir, so dir has to stay declared before it. The 3000 bytes come back below
  // as lenLoc and as the size text.
  FileDataTest() : path(dir.file("a.iso")) { writeBytes(path, std::string(3000, 'x')); }

  // A post_file message for the file, with `extra` merged in.
  Json::Value message(const std::string& id, const std::string& extra = "{}") {
    // The extra members go in first and the three fixed ones after them, so a case cannot replace
    // name, pathLoc or id through extra.
    Json::Value msg = parse(extra);
    msg["name"] = "post_file";
    msg["pathLoc"] = path;
    msg["id"] = id;
    return msg;
  }

  // Restates the naming rule on its own, so the tests do not check cfgPath against itself.
  std::string statePath(const std::string& id) const { return path + "." + id + ".cfg"; }

  support::TempDir dir;
  std::string path;
};

// A record gets a random-looking id of 32 lowercase hex digits before any message is read;
// fromJson() later replaces it with the message's id.
TEST_F(FileDataTest, NewRecordHasFreshIdAndEmptyMembers) {
  auto a = std::make_shared<FileData>();
  auto b = std::make_shared<FileData>();
  EXPECT_EQ(a->id.size(), 32u);
  EXPECT_EQ(a->id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(a->lenSvr.load(), 0);
  EXPECT_EQ(a->lenLoc, 0);
  EXPECT_EQ(a->blockSize, 0);
  EXPECT_TRUE(a->cfgPath.empty());
  EXPECT_TRUE(a->fields.empty());
}

TEST_F(FileDataTest, CreateForPathMeasuresTheFile) {
  auto record = FileData::createForPath(platform::fromUtf8(path), "parent");
  EXPECT_EQ(record->pid, "parent");
  EXPECT_EQ(record->lenLoc, 3000);
  EXPECT_EQ(platform::toUtf8(record->pathLoc), path);
}

// Names split at "/" only, but where the host's paths are Windows paths
// (the COM control), where "\\" also separates a name from its folder.
TEST(FileDataNames, NameAndExtensionSplitAtTheHostsSeparators) {
  struct Case {
    std::wstring path, name, ext;
    bool windowsPaths;
  } cases[] = {
      // A backslash is an ordinary character of a Linux name.
      {L"/home/u/a\\b.txt", L"a\\b.txt", L".txt", false},
      {L"C:\\a\\b.tar.gz", L"C:\\a\\b.tar.gz", L".gz", false},
      {L"C:\\a\\README", L"C:\\a\\README", L"", false},
      {L"/d/x.dir\\file", L"x.dir\\file", L".dir\\file", false},
      {L"/d/trailing\\", L"trailing\\", L"", false},
      {L"/data/a.iso", L"a.iso", L".iso", false},
      {L"/d\u00e9/caf\u00e9.\u65e5\U0001F600", L"caf\u00e9.\u65e5\U0001F600", L".\u65e5\U0001F600", false},
      {L"/data/dir.v2/README", L"README", L"", false},
      {L"plain.txt", L"plain.txt", L".txt", false},
      {L"/data/dir/", L"dir/", L"", false},
      {L"", L"", L"", false},
      {L"C:\\a\\b.tar.gz", L"b.tar.gz", L".gz", true},
      {L"\\\\server\\share\\docs\\report.txt", L"report.txt", L".txt", true},
      {L"Z:/home/u\\mixed.bin", L"mixed.bin", L".bin", true},
      {L"C:\\data\\album\\", L"album\\", L"", true},
  };
  for (const auto& c : cases) {
    platform::setHostPaths(c.windowsPaths ? [](const std::wstring&, std::string*) { return false; }
                                          : platform::NativePathRule(),
                           c.windowsPaths);
    EXPECT_EQ(FileData::nameOf(c.path), c.name) << platform::toUtf8(c.path);
    EXPECT_EQ(FileData::extensionOf(c.path), c.ext) << platform::toUtf8(c.path);
    // A stored path splits as its UTF-8 text the same way.
    EXPECT_EQ(FileData::nameOf(platform::toUtf8(c.path)), platform::toUtf8(c.name)) << platform::toUtf8(c.path);
    EXPECT_EQ(FileData::extensionOf(platform::toUtf8(c.path)), platform::toUtf8(c.ext)) << platform::toUtf8(c.path);
  }
  platform::setHostPaths(nullptr, false);
}

// Text is read as a leading number: blanks are skipped, a sign is kept and reading stops at the
// first other character, so "  -12abc" gives -12. A real counts when it is whole. Values of other
// types and 2^64 - 1, which does not fit int64_t, give 0 without refusing the message. 5368709120
// is 5 * 2^30 and shows that nothing is cut to 32 bits.
TEST_F(FileDataTest, LenSvrOfTheMessage) {
  struct Case {
    const char* extra;
    int64_t expected;
  } cases[] = {
      {R"({"lenSvr":5368709120})", 5368709120LL},
      {R"({"lenSvr":"1048576"})", 1048576},
      {R"({"lenSvr":"  -12abc"})", -12},
      {R"({"lenSvr":"abc"})", 0},
      {R"({"lenSvr":1048576.0})", 1048576},
      {R"({"lenSvr":1.5})", 0},
      {R"({"lenSvr":null})", 0},
      {R"({"lenSvr":true})", 0},
      {R"({"lenSvr":[1]})", 0},
      {R"({"lenSvr":18446744073709551615})", 0},
      {R"({})", 0},
  };
  for (const auto& c : cases) {
    auto record = std::make_shared<FileData>();
    ASSERT_TRUE(record->fromJson(message("x1", c.extra))) << c.extra;
    EXPECT_EQ(record->lenSvr.load(), c.expected) << c.extra;
  }
}

TEST_F(FileDataTest, FromJsonFillsTheRecordAndAddsFieldDefaults) {
  auto record = std::make_shared<FileData>();
  // Set before the message is read, because blockSize does not come from the page and has to
  // survive fromJson().
  record->blockSize = 1048576;
  ASSERT_TRUE(record->fromJson(message("x1", R"({"pathSvr":"/up/é","md5":"ignored","lenLoc":7,
      "fields":{"n":5,"b":true,"s":"t","r":1.5}})")));
  EXPECT_EQ(record->id, "x1");
  EXPECT_EQ(platform::toUtf8(record->pathSvr), "/up/é");
  // The page's lenLoc of 7 is ignored in favour of the size measured on disk, and its md5 is
  // dropped too.
  EXPECT_EQ(record->lenLoc, 3000);
  EXPECT_TRUE(record->md5.empty());
  EXPECT_EQ(record->blockSize, 1048576);
  EXPECT_EQ(platform::toUtf8(record->cfgPath), statePath("x1"));
  // Field values end up as text whatever their JSON type was.
  EXPECT_EQ(record->fields.at("n"), "5");
  EXPECT_EQ(record->fields.at("b"), "true");
  EXPECT_EQ(record->fields.at("s"), "t");
  EXPECT_EQ(record->fields.at("r"), "1.5");
  // The two entries below were not in the page's fields; fromJson() adds them from the measured
  // size and the path.
  EXPECT_EQ(record->fields.at("lenLoc"), "3000");
  EXPECT_EQ(record->fields.at("pathLoc"), path);
}

// The added entries fill gaps and never replace what the page sent, even where its lenLoc of "1"
// differs from the real size.
TEST_F(FileDataTest, PageFieldsWinOverTheAddedEntries) {
  auto record = std::make_shared<FileData>();
  ASSERT_TRUE(record->fromJson(message("x1", R"({"fields":{"lenLoc":"1","pathLoc":"p"}})")));
  EXPECT_EQ(record->fields.at("lenLoc"), "1");
  EXPECT_EQ(record->fields.at("pathLoc"), "p");
}

// A wrong lenSvr falls back to 0, but fields that are no object, a nested field value or a
// non-text path make fromJson() return false.
TEST_F(FileDataTest, MalformedMessagesAreRefused) {
  const char* cases[] = {
      R"({"fields":[1,2]})",
      R"({"fields":"text"})",
      R"({"fields":{"a":{"b":1}}})",
      R"({"pathSvr":{"a":1}})",
  };
  for (const char* extra : cases) {
    auto record = std::make_shared<FileData>();
    EXPECT_FALSE(record->fromJson(message("x1", extra))) << extra;
  }
  Json::Value badPath = message("x1");
  // The bytes FF and FE never occur in UTF-8, so this path cannot be converted.
  badPath["pathLoc"] = std::string("/tmp/\xff\xfe");
  EXPECT_FALSE(std::make_shared<FileData>()->fromJson(badPath));
}

TEST_F(FileDataTest, MissingIdGivesTwoDotsBeforeCfg) {
  auto record = std::make_shared<FileData>();
  Json::Value msg = message("");
  // The member is taken out altogether, so this covers an absent id and not an empty one. The
  // record's own fresh id is cleared as well, which leaves nothing between the two dots.
  msg.removeMember("id");
  ASSERT_TRUE(record->fromJson(msg));
  EXPECT_TRUE(record->id.empty());
  EXPECT_TRUE(record->hasSafeId());
  EXPECT_EQ(platform::toUtf8(record->cfgPath), path + "..cfg");
}

TEST_F(FileDataTest, IdsThatLeaveTheFolderGetNoStateFile) {
  // The explicit lengths are needed because a string built from a plain literal would end at the
  // NUL.
  const std::string cases[] = {"../../x", "a/b", std::string("a\0b", 3), "/", std::string("\0", 1)};
  for (const std::string& id : cases) {
    // A stored record planted where the unsafe name points must not be read.
    auto record = std::make_shared<FileData>();
    Json::Value msg = message(id, R"({"lenSvr":5})");
    ASSERT_TRUE(record->fromJson(msg));
    EXPECT_FALSE(record->hasSafeId());
    EXPECT_TRUE(record->cfgPath.empty());
    // The upload itself is still accepted with the message's values; it just has no stored
    // progress.
    EXPECT_EQ(record->lenSvr.load(), 5);
    // With an empty cfgPath both calls must do nothing.
    record->save();
    record->removeState();
  }
  // Nothing was written beside the file or above it.
  EXPECT_FALSE(exists(path + ".../../x.cfg"));
  EXPECT_FALSE(exists(dir.path() + "/../x.cfg"));
  // An id is refused for a slash or a NUL. ".." passes because it lands inside one file name,
  // "a.iso....cfg", and a backslash is an ordinary character here.
  const std::string safe[] = {"", "..", "abc", "x y", "a\\b", "\\"};
  for (const std::string& id : safe) {
    FileData record;
    record.id = id;
    EXPECT_TRUE(record.hasSafeId()) << id;
  }
}

TEST_F(FileDataTest, StateFileHoldsTheJsonFormAndALineFeed) {
  auto record = std::make_shared<FileData>();
  ASSERT_TRUE(record->fromJson(message("x1", R"({"lenSvr":2048,"pathSvr":"/up/é"})")));
  record->save();
  const std::string text = support::readWholeFile(statePath("x1"));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // The first line feed is also the last byte, so the whole record sits on one line.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  // Raw UTF-8, not escapes.
  EXPECT_NE(text.find("/up/é"), std::string::npos);
  const Json::Value stored = parse(text);
  // Member names come back sorted, so the list can be compared directly. cfgPath is not among
  // them.
  EXPECT_EQ(stored.getMemberNames(),
            (std::vector<std::string>{"blockSize", "ext", "fields", "id", "lenLoc", "lenSvr", "md5", "nameLoc",
                                      "pathLoc", "pathRel", "pathSvr", "pid", "pidRoot", "sizeLoc"}));
  EXPECT_EQ(stored["lenSvr"].asInt64(), 2048);
  EXPECT_EQ(stored["lenLoc"].asInt64(), 3000);
  EXPECT_EQ(stored["nameLoc"].asString(), "a.iso");
  EXPECT_EQ(stored["ext"].asString(), ".iso");
  // 3000 / 1024 is 2.9297, so the text is cut after two decimals and not rounded to 2.93.
  EXPECT_EQ(stored["sizeLoc"].asString(), "2.92 KB");
  EXPECT_EQ(stored["fields"]["lenLoc"].asString(), "3000");
  record->removeState();
  EXPECT_FALSE(exists(statePath("x1")));
}

// The larger lenSvr wins whichever side it comes from: 1048576 against a stored 3145728 gives
// 3145728, and 4194304 against the same gives 4194304.
TEST_F(FileDataTest, StateFileMergesWithTheLargerByteCount) {
  struct Case {
    int64_t page, stored, expected;
  } cases[] = {{1048576, 3145728, 3145728}, {4194304, 3145728, 4194304}, {0, 0, 0}};
  for (const auto& c : cases) {
    writeBytes(statePath("x1"), R"({"id":"x1","pathLoc":")" + path + R"(","pathSvr":"/s","md5":"abc","lenLoc":2000,"lenSvr":)" +
                                    std::to_string(c.stored) + R"(,"blockSize":2097152,"pid":"p","pathRel":"r"})" + "\n");
    auto record = std::make_shared<FileData>();
    record->blockSize = 1048576;
    ASSERT_TRUE(record->fromJson(message("x1", R"({"lenSvr":)" + std::to_string(c.page) + "}")));
    EXPECT_EQ(record->lenSvr.load(), c.expected);
    // For the block size, length, md5 and server path the stored values win, even over the 3000
    // bytes measured on disk. pid and pathRel are in the file too but are not taken over.
    EXPECT_EQ(record->blockSize, 2097152);
    EXPECT_EQ(record->lenLoc, 2000);
    EXPECT_EQ(record->md5, "abc");
    EXPECT_EQ(platform::toUtf8(record->pathSvr), "/s");
    EXPECT_TRUE(record->pid.empty());
    EXPECT_TRUE(record->pathRel.empty());
    // The page's fields stay; the state file keeps its place.
    EXPECT_EQ(record->fields.at("lenLoc"), "3000");
    EXPECT_TRUE(exists(statePath("x1")));
  }
}

// One bad member spoils the whole file: the valid lenSvr of 9 next to an unsafe id is not used. A
// state file is also held to stricter types than a message, where the text "1048576" would count
// as a number.
TEST_F(FileDataTest, UnreadableStateFilesAreSetAsideAndTheMessageStands) {
  // Each of these once made every later post_file of the id do nothing.
  const char* unreadable[] = {"this is not json", "[1,2]", "42", R"({"lenSvr":"x","blockSize":{}})",
                              R"({"pathLoc":[1]})", R"({"lenSvr":"1048576"})", R"({"id":"a/b","lenSvr":9})",
                              "{\"pathLoc\":\"\xff\"}"};
  for (const char* stored : unreadable) {
    SCOPED_TRACE(stored);
    writeBytes(statePath("x1"), stored);
    auto record = std::make_shared<FileData>();
    record->blockSize = 1048576;
    ASSERT_TRUE(record->fromJson(message("x1", R"({"lenSvr":7,"pathSvr":"/up"})")));
    EXPECT_EQ(record->lenSvr.load(), 7);
    EXPECT_EQ(record->blockSize, 1048576);
    EXPECT_EQ(record->lenLoc, 3000);
    EXPECT_EQ(record->id, "x1");
    EXPECT_EQ(platform::toUtf8(record->pathLoc), path);
    EXPECT_EQ(platform::toUtf8(record->pathSvr), "/up");
    // Moved beside the file, not deleted; the next upload starts clean.
    EXPECT_FALSE(exists(statePath("x1")));
    EXPECT_EQ(support::readWholeFile(statePath("x1") + ".bad"), stored);
    // Frees the name for the next round, which would otherwise get a numbered one as shown below.
    std::remove((statePath("x1") + ".bad").c_str());
  }
  // A second bad file does not replace the first one set aside.
  writeBytes(statePath("x2"), "[1]");
  ASSERT_TRUE(std::make_shared<FileData>()->fromJson(message("x2")));
  writeBytes(statePath("x2"), "[2]");
  ASSERT_TRUE(std::make_shared<FileData>()->fromJson(message("x2")));
  EXPECT_EQ(support::readWholeFile(statePath("x2") + ".bad"), "[1]");
  EXPECT_EQ(support::readWholeFile(statePath("x2") + ".bad1"), "[2]");
}

TEST_F(FileDataTest, SaveNeverWritesThroughALinkAndLeavesNoTemporaryFile) {
  // Someone planted a link at the state file's name, aimed at a file of the
  // user's own.
  const std::string victim = dir.file("victim.txt");
  writeBytes(victim, "precious");
  ASSERT_EQ(::symlink(victim.c_str(), statePath("x1").c_str()), 0);
  auto record = std::make_shared<FileData>();
  ASSERT_TRUE(record->fromJson(message("x1", R"({"lenSvr":3})")));
  record->save();
  EXPECT_EQ(support::readWholeFile(victim), "precious");
  struct stat info;
  // lstat looks at the name itself. stat would follow a link and report a regular file even if the
  // link were still there.
  ASSERT_EQ(::lstat(statePath("x1").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(parse(support::readWholeFile(statePath("x1")))["lenSvr"].asInt64(), 3);
  // No temporary file is left over.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

TEST_F(FileDataTest, APathWithANulNeverReachesTheFileBeforeIt) {
  // The state file's name would be cut at the NUL to the file itself.
  Json::Value msg = message("x1", R"({"lenSvr":5})");
  // System calls take the path up to the NUL, which is exactly the user's file. Writing the state
  // would overwrite that file and removing the state would delete it.
  msg["pathLoc"] = path + std::string(1, '\0') + "x";
  auto record = std::make_shared<FileData>();
  ASSERT_TRUE(record->fromJson(msg));
  EXPECT_EQ(record->lenLoc, 0);  // treated as a file that does not exist
  record->save();
  record->removeState();
  EXPECT_EQ(support::readWholeFile(path), std::string(3000, 'x'));
}

// toJson() measures the file on each call and leaves the record alone: after the removal the
// output says 0 while lenLoc still holds 3000. Empty fields are written as a null member, not left
// out.
TEST_F(FileDataTest, JsonFormReadsTheDiskNow) {
  auto record = FileData::createForPath(platform::fromUtf8(path), "");
  Json::Value out;
  record->toJson(out);
  EXPECT_EQ(out["lenLoc"].asInt64(), 3000);
  EXPECT_TRUE(out["fields"].isNull());
  EXPECT_TRUE(out.isMember("fields"));
  std::remove(path.c_str());
  record->fields["k"] = "v";
  record->toJson(out);
  EXPECT_EQ(out["lenLoc"].asInt64(), 0);
  EXPECT_EQ(out["sizeLoc"].asString(), "0byte");
  EXPECT_EQ(record->lenLoc, 3000);
  EXPECT_EQ(out["fields"]["k"].asString(), "v");
}

}  // namespace
