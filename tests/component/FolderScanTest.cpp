// The folder scan: the walk over a real tree (name order, hidden entries,
// links, FIFOs, the filter), the rows it writes as SQLite reads them back,
// the full JSON form of scan_complete, the limits and a stopped scan.
#include "component/FolderData/FolderScanner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include <json/value.h>

#include "Biz/Helpers.h"
#include "component/FolderFixture.h"
#include "component/Uploader/EngineEvents.h"
#include "platform/Clock.h"
#include "support/SqliteFile.h"

namespace {

using Rows = support::SqliteFile::Rows;
using Names = std::vector<std::string>;

// The form in which SqliteFile returns an integer value. A number that was stored as text would
// lack the suffix and fail the comparison.
std::string integer(int64_t value) { return std::to_string(value) + "(integer)"; }

// The events other than progress: how the pass ended.
Names outcomeOf(const enginetest::EngineHost& host) {
  // Needed under RacingClock, where the number of scan_process events depends on how often the
  // clock is read.
  Names result;
  for (const auto& name : host.outcome()) {
    if (name != "scan_process") result.push_back(name);
  }
  return result;
}

// Every tick read is a second later than the one before: each throttle test
// passes.
class RacingClock {
 public:
  RacingClock() {
    // The counter is shared with the tick source, so it lives as long as the source does, even if
    // a copy of it outlasts this object. fetch_add returns the value before the addition: 0, 1000,
    // 2000 and so on.
    auto now = std::make_shared<std::atomic<uint32_t>>(0);
    previous_ = platform::setTickSource([now] { return now->fetch_add(1000); });
  }
  // The tick source is global to the process; without this, later tests would run on the racing
  // clock too.
  ~RacingClock() { platform::setTickSource(previous_); }

 private:
  platform::TickSource previous_;
};

class FolderScanTest : public foldertest::FolderFixture {
 protected:
  // The tree every walk test scans. Sizes differ so rows are told apart.
  void makeTree() {
    makeFile("a.txt", 10);
    makeFile("name with space.txt", 11);
    makeFile("back\\slash.txt", 12);
    makeFile("\xe4\xb8\xad\xe6\x96\x87.txt", 13);
    makeFile(".hidden.txt", 14);
    makeFile("sub/b.txt", 15);
    makeFile("sub/c.log", 16);
    makeFile("sub/deeper/d.txt", 17);
    makeFile(".hdir/e.txt", 18);
    // An empty folder still gets its folder row, though no file row refers to it.
    std::filesystem::create_directory(root + "/empty");
    // A FIFO is neither a file nor a folder to the walk. Opening one to read can block until a
    // writer comes, so it must be passed over.
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0644), 0);
    // Points at the parent of the root. A walk that followed links to folders would come back to
    // the root again and again.
    ASSERT_EQ(::symlink("..", (root + "/loop").c_str()), 0);
    // A link to a file is accepted with the size of its target: 10 bytes, not the 5 characters of
    // the link's text.
    ASSERT_EQ(::symlink("a.txt", (root + "/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (root + "/dangling").c_str()), 0);
  }

  // Scans with the scanner alone: the database stays whatever happens.
  void scanAlone(const std::shared_ptr<FolderData>& folder, const UploadSettings& settings,
                 std::vector<uint32_t>* errors = nullptr, int* progressCount = nullptr) {
    // A folder job deletes the database after some outcomes, such as a limit reached during the
    // walk. Here nobody does, so the rows written up to that point can be read. Both pointers may
    // be null when a test does not look at the signals.
    FolderScanner scanner;
    scanner.settings = settings;
    scanner.folder = folder;
    scanner.stopFlag = std::make_shared<std::atomic<bool>>(false);
    scanner.error.connect([&](uint32_t code) {
      if (errors) errors->push_back(code);
    });
    scanner.progress.connect([&](int32_t, int64_t) {
      if (progressCount) ++*progressCount;
    });
    scanner.scan(folder->pathLoc);
  }
};

TEST_F(FolderScanTest, WalkWritesEveryAcceptedFileAndFolderInNameOrder) {
  makeTree();
  struct Case {
    const char* label;
    // Applies to files and not to folders: ".hdir/e.txt" is listed in all three cases,
    // ".hidden.txt" in one.
    bool includeHide;
    // "*" accepts everything. "TXT" is an ending without its dot and matches whatever the case, so
    // "a.txt" stays and "sub/c.log" goes.
    const wchar_t* filter;
    // The names are ordered by their UTF-8 bytes, so a leading dot comes first and the Chinese
    // name last. A folder is walked at its own place in that order, which puts the files of "sub"
    // before the Chinese name.
    Names files;  // pathRel of the file rows, in row order
  } cases[] = {
      {"visible only", false, L"*",
       {".hdir/e.txt", "a.txt", "back\\slash.txt", "link.txt", "name with space.txt", "sub/b.txt", "sub/c.log",
        "sub/deeper/d.txt", "\xe4\xb8\xad\xe6\x96\x87.txt"}},
      {"hidden too", true, L"*",
       {".hdir/e.txt", ".hidden.txt", "a.txt", "back\\slash.txt", "link.txt", "name with space.txt", "sub/b.txt",
        "sub/c.log", "sub/deeper/d.txt", "\xe4\xb8\xad\xe6\x96\x87.txt"}},
      {"filter keeps .TXT", false, L"TXT",
       {".hdir/e.txt", "a.txt", "back\\slash.txt", "link.txt", "name with space.txt", "sub/b.txt",
        "sub/deeper/d.txt", "\xe4\xb8\xad\xe6\x96\x87.txt"}},
  };
  const std::map<std::string, int64_t> sizes = {
      {".hdir/e.txt", 18}, {".hidden.txt", 14}, {"a.txt", 10},    {"back\\slash.txt", 12},
      {"link.txt", 10},    {"name with space.txt", 11},           {"sub/b.txt", 15},
      {"sub/c.log", 16},   {"sub/deeper/d.txt", 17},              {"\xe4\xb8\xad\xe6\x96\x87.txt", 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    UploadSettings settings;
    settings.IncludeHide = c.includeHide;
    settings.setFilter(c.filter);
    // A trailing "/" is not part of the folder's path.
    auto folder = openFolder(root + "/");
    scanAlone(folder, settings);
    EXPECT_EQ(platform::toUtf8(folder->pathLoc), root);
    // The scanner forms this path itself. The checks below read that file, so there is no point in
    // going on without it.
    ASSERT_EQ(dbPath(*folder), root + "." + folder->id + ".db");

    support::SqliteFile db(dbPath(*folder));
    // Folder rows: the walk's order, each with its parent's id.
    const Rows folders = db.rows("select id, nameLoc, pathLoc, pathRel, f_id, f_pid, f_pidRoot from folders");
    ASSERT_EQ(folders.size(), 4u);
    // A parent comes before its children, so the lookup of "sub" succeeds when "sub/deeper" is
    // checked. Neither the link to a folder nor the filter changes this list.
    const Names folderRels = {".hdir", "empty", "sub", "sub/deeper"};
    // The empty path stands for the root, so entries directly under it must name the folder's own
    // id as their parent.
    std::map<std::string, std::string> folderIds = {{"", folder->id}};
    for (size_t i = 0; i < folders.size(); ++i) {
      const std::string& rel = folderRels[i];
      const std::string parentRel = rel.find('/') == std::string::npos ? "" : rel.substr(0, rel.rfind('/'));
      EXPECT_EQ(folders[i][0], integer(static_cast<int64_t>(i + 1)));
      // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept. For
      // "sub/deeper" the slash is at 3 and "deeper" remains.
      EXPECT_EQ(folders[i][1], rel.substr(rel.rfind('/') + 1));
      EXPECT_EQ(folders[i][2], root + "/" + rel);
      EXPECT_EQ(folders[i][3], rel);
      EXPECT_TRUE(std::regex_match(folders[i][4], std::regex("[0-9a-f]{32}")));
      EXPECT_EQ(folders[i][5], folderIds.at(parentRel));
      EXPECT_EQ(folders[i][6], folder->id);
      folderIds[rel] = folders[i][4];
    }

    // Selecting all columns also fixes their number and order, which the twelve expected values
    // below rely on.
    const Rows files = db.rows("select * from files order by id");
    ASSERT_EQ(files.size(), c.files.size());
    int64_t total = 0;
    std::set<std::string> fileIds;
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string& rel = c.files[i];
      const std::string parentRel = rel.find('/') == std::string::npos ? "" : rel.substr(0, rel.rfind('/'));
      // Column 7 is the new id of the file and cannot be predicted. It is taken from the row
      // itself here, and its form and uniqueness are checked separately.
      const Names expected = {integer(static_cast<int64_t>(i + 1)), folderIds.at(parentRel), folder->id,
                              rel.substr(rel.rfind('/') + 1), root + "/" + rel, rel, rel, files[i][7],
                              integer(sizes.at(rel)), integer(0), "", integer(0)};
      EXPECT_EQ(files[i], expected) << rel;
      EXPECT_TRUE(std::regex_match(files[i][7], std::regex("[0-9a-f]{32}")));
      fileIds.insert(files[i][7]);
      total += sizes.at(rel);
    }
    // The set drops duplicates, so equal sizes mean that no two files share an id.
    EXPECT_EQ(fileIds.size(), files.size());
    // For the visible files the total is 122 bytes in 9 files. The 4 folders do not include the
    // root, and 65536 is the block size that openFolder gave the record.
    EXPECT_EQ(db.rows("select * from root"),
              (Rows{{folder->id, integer(total), integer(0), integer(static_cast<int64_t>(files.size())),
                     integer(4), integer(0), integer(65536)}}));
    EXPECT_EQ(folder->fileCount, static_cast<int32_t>(files.size()));
    EXPECT_EQ(folder->folderCount, 4);
    // The record in memory has to agree with the root row, since later steps use either of them.
    EXPECT_EQ(folder->lenLoc, total);
  }
}

TEST_F(FolderScanTest, ScanLimitsStopTheWalkAfterWritingTheRow) {
  for (int i = 1; i <= 5; ++i) makeFile("f" + std::to_string(i) + ".bin", 100);
  // Writes the third file again, one byte larger than the others, so that a size limit is met in
  // the middle of the walk.
  makeFile("f3.bin", 101);
  struct Case {
    const char* label;
    // For both limits 0 means none. With 3, the fourth file raises the error: its row is already
    // written, giving 4 rows, but it is no longer reported as progress, giving 3.
    int32_t maxFolderFiles;
    int64_t maxFileSize;
    // Both limits are tested for the same file, the size first. With a limit of 2 files, the third
    // one is too many and, at 101 bytes, too large, hence 9 and then 10.
    std::vector<uint32_t> errors;
    int rows;
    int progress;
  } cases[] = {
      {"no limits", 0, 0, {}, 5, 5},
      {"three files of five", 3, 0, {10}, 4, 3},
      {"five files of five", 5, 0, {}, 5, 5},
      {"a file at the maximum size", 0, 101, {}, 5, 5},
      {"a file just over it", 0, 100, {9}, 3, 2},
      {"both at one file", 2, 100, {9, 10}, 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    UploadSettings settings;
    settings.maxFolderFiles = c.maxFolderFiles;
    settings.maxFileSize = c.maxFileSize;
    auto folder = openFolder(root);
    std::vector<uint32_t> errors;
    int progress = 0;
    scanAlone(folder, settings, &errors, &progress);
    EXPECT_EQ(errors, c.errors);
    // Progress is counted here without a RacingClock: the scanner signals once for each accepted
    // file, whatever the time.
    EXPECT_EQ(progress, c.progress);
    support::SqliteFile db(dbPath(*folder));
    EXPECT_EQ(db.one("select count(*) from files"), integer(c.rows));
    // The totals are written even when a limit ends the walk, and they include the row that broke
    // it.
    EXPECT_EQ(db.one("select fileCount from root"), integer(c.rows));
  }
}

TEST_F(FolderScanTest, ANewScanStartsFromAnEmptyDatabase) {
  makeFile("a.txt", 5);
  makeFile("sub/b.txt", 6);
  auto folder = openFolder(root);
  scanPass(folder);
  // The record keeps its id, so the second scan uses the same database file. If it added to the
  // old rows there would be 4 files, 2 folders and 2 root rows.
  scanPass(folder);
  support::SqliteFile db(dbPath(*folder));
  EXPECT_EQ(db.one("select count(*) from files"), integer(2));
  EXPECT_EQ(db.one("select count(*) from folders"), integer(1));
  EXPECT_EQ(db.one("select count(*) from root"), integer(1));
  EXPECT_EQ(host->outcome(), (Names{"scan_complete", "scan_complete"}));
}

TEST_F(FolderScanTest, ScanCompleteCarriesTheFullForm) {
  makeFile("a.txt", 1500);
  makeFile("sub/b.txt", 20);
  std::filesystem::create_directory(root + "/empty");
  platform::TestClock frozen;  // a quick scan: no scan_process at all
  auto folder = openFolder(root);
  scanPass(folder);
  ASSERT_EQ(host->outcome(), Names{"scan_complete"});
  // outcome() was compared just before; names() holds the progress events as well, so this is the
  // check that none was sent.
  EXPECT_EQ(host->names(), Names{"scan_complete"});
  const Json::Value event = host->events()[0];
  // The exact member list guards the form that the receiver of the event reads: a member added or
  // dropped fails here.
  EXPECT_EQ(event.getMemberNames(), (Names{"files", "filesCount", "folders", "foldersCount", "id", "lenLoc",
                                           "name", "nameLoc", "pathLoc", "perSvr", "sizeLoc"}));
  EXPECT_EQ(event["id"].asString(), folder->id);
  EXPECT_EQ(event["filesCount"].asInt(), 2);
  EXPECT_EQ(event["foldersCount"].asInt(), 2);
  EXPECT_EQ(event["lenLoc"].asInt64(), 1520);
  // 1520 / 1024 = 1.484, shown with two decimals. The exact number travels beside it in lenLoc.
  EXPECT_EQ(event["sizeLoc"].asString(), "1.48 KB");
  EXPECT_EQ(event["nameLoc"].asString(), "photos");
  EXPECT_EQ(event["pathLoc"].asString(), root);
  EXPECT_EQ(event["perSvr"].asString(), "0%");

  support::SqliteFile db(dbPath(*folder));
  // Ordered by id, because the array in the event is compared with these rows by position.
  const Rows rows = db.rows("select f_id, pid, pathRel, lenLoc from files order by id");
  ASSERT_EQ(event["files"].size(), 2u);
  for (Json::ArrayIndex i = 0; i < 2; ++i) {
    const Json::Value& file = event["files"][i];
    EXPECT_EQ(file["id"].asString(), rows[i][0]);
    EXPECT_EQ(file["pid"].asString(), rows[i][1]);
    EXPECT_EQ(file["pidRoot"].asString(), folder->id);
    EXPECT_EQ(file["pathRel"].asString(), rows[i][2]);
    // After a scan the server path is still the relative path, hence the same column as pathRel.
    EXPECT_EQ(file["pathSvr"].asString(), rows[i][2]);
    EXPECT_EQ(file["pathLoc"].asString(), root + "/" + rows[i][2]);
    EXPECT_EQ(integer(file["lenLoc"].asInt64()), rows[i][3]);
    EXPECT_EQ(file["md5"].asString(), "");
    EXPECT_TRUE(file["fields"].isNull());
  }
  // The columns are selected in the order in which the event's members are put together below, so
  // that a whole row compares at once.
  const Rows folders = db.rows("select nameLoc, pathLoc, pathRel, f_id, f_pid, f_pidRoot from folders");
  ASSERT_EQ(event["folders"].size(), folders.size());
  for (Json::ArrayIndex i = 0; i < folders.size(); ++i) {
    const Json::Value& sub = event["folders"][i];
    EXPECT_EQ(sub.getMemberNames(), (Names{"id", "nameLoc", "pathLoc", "pathRel", "pid", "pidRoot"}));
    EXPECT_EQ((Names{sub["nameLoc"].asString(), sub["pathLoc"].asString(), sub["pathRel"].asString(),
                     sub["id"].asString(), sub["pid"].asString(), sub["pidRoot"].asString()}),
              folders[i]);
  }
}

// The two lists differ when empty: "files" is left out, while "folders" is there as an empty
// array. A reader of the event has to allow for both.
TEST_F(FolderScanTest, AnEmptyFolderHasNoFilesMemberAndNoFolders) {
  auto folder = openFolder(root);
  scanPass(folder);
  ASSERT_EQ(host->outcome(), Names{"scan_complete"});
  const Json::Value event = host->events()[0];
  EXPECT_FALSE(event.isMember("files"));
  EXPECT_TRUE(event["folders"].isArray());
  EXPECT_EQ(event["folders"].size(), 0u);
  EXPECT_EQ(event["filesCount"].asInt(), 0);
  EXPECT_EQ(event["sizeLoc"].asString(), "0byte");
}

TEST_F(FolderScanTest, ProgressIsThrottledByTheClock) {
  makeFile("a.txt", 1024);
  makeFile("b.txt", 1024);
  makeFile("c.txt", 1024);
  // Has to exist before the job starts, so that the first file already passes the throttle.
  RacingClock clock;
  auto folder = openFolder(root);
  scanPass(folder);
  const auto events = host->events();
  // An ASSERT, since the loop below takes the first three events by index.
  ASSERT_EQ(host->names(), (Names{"scan_process", "scan_process", "scan_process", "scan_complete"}));
  const char* sizes[] = {"1.00 KB", "2.00 KB", "3.00 KB"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i]["id"].asString(), folder->id);
    // Both values are running totals, not those of the single file: 1, 2 and 3 files with 1024,
    // 2048 and 3072 bytes.
    EXPECT_EQ(events[i]["count"].asInt(), i + 1);
    EXPECT_EQ(events[i]["size"].asString(), sizes[i]);
  }
}

// FdChildLimit counts files and folders together, 6 + 1 = 7 here. Both folder limits accept the
// exact value and fail one below it, with 599 bytes or 6 children.
TEST_F(FolderScanTest, PassOutcomesOfLimitsAndStops) {
  for (int i = 1; i <= 5; ++i) makeFile("f" + std::to_string(i) + ".bin", 100);
  makeFile("sub/g.bin", 100);
  // Totals of this tree: 600 bytes, 6 files and 1 folder.
  struct Case {
    const char* label;
    std::function<void(UploadSettings&)> configure;
    // Stop at the first scan_process with this tip; none when empty.
    std::optional<bool> stopTip;
    Names outcome;
    int32_t value;  // of the post_error, if any
    // A limit reached during the walk, or a stop, removes the unfinished database. The two folder
    // limits are tested on the totals of a finished scan, and their database stays even when they
    // fail.
    bool databaseKept;
  } cases[] = {
      {"too many files", [](UploadSettings& s) { s.maxFolderFiles = 3; }, {}, {"post_error"}, 10, false},
      {"a file too large", [](UploadSettings& s) { s.maxFileSize = 99; }, {}, {"post_error"}, 9, false},
      {"folder at its size limit", [](UploadSettings& s) { s.FdSizeLimit = 600; }, {}, {"scan_complete"}, 0, true},
      {"folder over it", [](UploadSettings& s) { s.FdSizeLimit = 599; }, {}, {"post_error"}, 8, true},
      {"children at their limit", [](UploadSettings& s) { s.FdChildLimit = 7; }, {}, {"scan_complete"}, 0, true},
      {"children over it", [](UploadSettings& s) { s.FdChildLimit = 6; }, {}, {"post_error"}, 7, true},
      {"stopped, tip true", [](UploadSettings&) {}, true, {"post_stoped"}, 0, false},
      {"stopped, tip false", [](UploadSettings&) {}, false, {"post_stoped"}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host = std::make_shared<enginetest::EngineHost>();
    c.configure(host->settings);
    // Makes the first file cause a scan_process, without which the stop cases might have no event
    // to stop at.
    RacingClock clock;
    auto folder = openFolder(root);
    auto job = makeJob(folder);
    if (c.stopTip) {
      const bool tip = *c.stopTip;
      // This copy of the job pointer ties host, callback and job into a ring. Clearing onEvent
      // after the wait breaks it; otherwise none of the three would be freed.
      host->onEvent = [job, tip](const Json::Value& event) {
        if (event["name"].asString() == "scan_process") job->stop(tip);
      };
    }
    job->scan();
    ASSERT_TRUE(host->waitRemoved());
    host->onEvent = nullptr;
    // A stopped scan reports post_stoped with either tip, unlike the checksum pass, which stays
    // silent when tip is false.
    EXPECT_EQ(outcomeOf(*host), c.outcome);
    if (c.value != 0) {
      EXPECT_EQ(host->events().back()["value"].asInt(), c.value);
    }
    EXPECT_EQ(std::filesystem::exists(dbPath(*folder)), c.databaseKept);
    EXPECT_EQ(host->removed(), Names{folder->id});
    if (c.stopTip) {
      // Although the racing clock would let more progress through, nothing comes between the first
      // event and the end: the stop takes effect before the next file is reported.
      EXPECT_EQ(host->names(), (Names{"scan_process", "post_stoped"}));
    }
  }
}

TEST_F(FolderScanTest, SettingsAreTakenWhenTheScanStarts) {
  makeFile("a.txt", 10);
  // Comes after "a.txt" in the walk. The setting has therefore been changed by the event of
  // "a.txt" when this file is reached, and a scan that read the host's settings live would count 2
  // files.
  makeFile("sub/.h.txt", 10);
  host->settings.IncludeHide = false;
  // Without it no scan_process might be sent, the setting would not change during the walk, and
  // the test would prove nothing.
  RacingClock clock;
  auto folder = openFolder(root);
  auto job = makeJob(folder);
  // An init during the scan changes nothing for it.
  host->onEvent = [this](const Json::Value&) { host->settings.IncludeHide = true; };
  job->scan();
  ASSERT_TRUE(host->waitRemoved());
  host->onEvent = nullptr;
  EXPECT_EQ(outcomeOf(*host), Names{"scan_complete"});
  EXPECT_EQ(host->events().back()["filesCount"].asInt(), 1);
}

TEST_F(FolderScanTest, FolderPathMissingAfterTheScan) {
  // The path is not created at all. The scan does not fail on it by itself; the check of the
  // folder afterwards reports md5_error, with the same two members as in the checksum pass.
  auto folder = openFolder(dir.file("gone"));
  scanPass(folder);
  ASSERT_EQ(host->outcome(), Names{"md5_error"});
  EXPECT_EQ(host->events()[0].getMemberNames(), (Names{"id", "name"}));
}

}  // namespace
