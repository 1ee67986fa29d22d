// The folder database: table definitions as stored, every write and read of
// the store against a real SQLite file that the tests open directly, and
// connections that wait for each other's locks.
#include "component/FolderData/FolderStore.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "component/FileData/FileData.h"
#include "component/FolderData/FolderData.h"
#include "component/FolderUploader/CompletedIds.h"
#include "component/FolderUploader/ProgressMap.h"
#include "support/SqliteFile.h"
#include "support/TempDir.h"

namespace {

using Db = support::SqliteFile;
using Rows = support::SqliteFile::Rows;

// Builds a record holding just what a scan knows. The name is widened one char at a time, so it
// has to be plain ASCII. No id is set here; tests take the one the record itself carries and
// compare it with the f_id column.
std::shared_ptr<FileData> fileRecord(const std::string& name, int64_t size, const std::string& pid = "P") {
  auto file = std::make_shared<FileData>();
  file->pid = pid;
  file->pidRoot = "ROOT";
  file->nameLoc = std::wstring(name.begin(), name.end());
  file->pathLoc = L"/data/f/" + file->nameLoc;
  file->pathRel = L"sub/" + file->nameLoc;
  file->pathSvr = file->pathRel;
  file->lenLoc = size;
  return file;
}

// The checksums as one batch of a checksum pass that ends with it.
void saveChecksums(const FolderStore::Connection& connection, const FolderStore::ChecksumList& checksums) {
  FolderStore::ChecksumSave save;
  FolderStore::saveMd5(save, connection, checksums);
  FolderStore::commitMd5(save);
}

class FolderStoreTest : public ::testing::Test {
 protected:
  // A database with `count` file rows of sizes 100, 200, ...
  void scanRows(int count) {
    // No createTables call comes first: the tests that use this helper count on beginScan leaving
    // all the tables in place. The connection is local, so it is gone before a test opens the same
    // file through its own handle.
    FolderStore::Connection connection;
    FolderStore::open(connection, dir.wfile("f.db"));
    FolderStore::Statement insert = FolderStore::beginScan(connection);
    for (int i = 1; i <= count; ++i) {
      // On a new file the row ids start at 1, so files[i - 1] describes row i. Row 3, for example,
      // is "n3" with 300 bytes.
      files.push_back(fileRecord("n" + std::to_string(i), 100 * i));
      FolderStore::insertFile(insert.get(), *files.back());
    }
    FolderStore::endScan(connection, insert);
  }

  support::TempDir dir;
  // Kept in insertion order, which makes files[rowId - 1] the record behind a row; the tests index
  // it that way.
  std::vector<std::shared_ptr<FileData>> files;
};

TEST_F(FolderStoreTest, TablesAreStoredExactlyAsDefined) {
  FolderStore::Connection connection;
  FolderStore::open(connection, dir.wfile("f.db"));
  ASSERT_TRUE(connection);
  FolderStore::createTables(connection);
  // A second creation fails quietly and changes nothing.
  FolderStore::createTables(connection);
  // Closes the store's connection first, so the check reads what reached the file.
  connection.reset();

  Db db(dir.file("f.db"));
  // SQLite keeps the column text of a definition as it was given, so the odd spaces and tabs are
  // part of the comparison. sqlite_sequence stands second because SQLite adds it by itself with
  // the first autoincrement table, which is files.
  const Rows expected = {
      {"files",
       "CREATE TABLE files( id     integer PRIMARY KEY autoincrement,pid     char(32),pidRoot char(32),nameLoc "
       "varchar(255),pathLoc varchar(255),pathSvr varchar(255),pathRel varchar(255),f_id char(32),lenLoc integer "
       "default 0,lenSvr integer default 0,md5 char(40),complete\tinteger default 0)"},
      {"sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)"},
      {"filesComplete", "CREATE TABLE filesComplete(id integer)"},
      {"folders",
       "CREATE TABLE folders( id integer PRIMARY KEY autoincrement,nameLoc varchar(255),pathLoc varchar(255),pathRel "
       "varchar(255),f_id char(32),f_pid char(32),f_pidRoot char(32))"},
      {"root",
       "CREATE TABLE root( f_id char(32),lenLoc\t\tinteger default 0,lenSvr\t\tinteger default 0,fileCount\t\tinteger "
       "default 0,folderCount\tinteger default 0,cmpCount\t\tinteger default 0,blockSize\t\tinteger default 0)"},
  };
  EXPECT_EQ(db.rows("select name, sql from sqlite_master order by rowid"), expected);
}

TEST_F(FolderStoreTest, ScanRowsFoldersAndRootAreWrittenWhole) {
  FolderStore::Connection connection;
  FolderStore::open(connection, dir.wfile("f.db"));
  FolderStore::Statement insert = FolderStore::beginScan(connection);
  auto a = fileRecord("a b.txt", 5368709120LL);
  a->pathLoc = L"/data/f/\u4e2d a\\b.txt";
  auto empty = fileRecord("", 0);
  empty->pathLoc.clear();
  empty->pathRel.clear();
  empty->pid.clear();
  FolderStore::insertFile(insert.get(), *a);
  FolderStore::insertFile(insert.get(), *empty);
  auto sub = std::make_shared<FileData>();
  sub->nameLoc = L"sub";
  sub->pathLoc = L"/data/f/sub";
  sub->pathRel = L"sub";
  sub->pid = "ROOT";
  sub->pidRoot = "ROOT";
  FolderStore::Statement folderInsert = FolderStore::prepareFolderInsert(connection);
  FolderStore::insertFolder(folderInsert.get(), *sub);
  folderInsert.reset();
  FolderStore::endScan(connection, insert);
  FolderData folder;
  folder.id = "ROOT";
  folder.lenLoc = 5368709120LL;
  folder.fileCount = 2;
  folder.folderCount = 1;
  folder.blockSize = 1048576;
  FolderStore::insertRoot(connection, folder);
  connection.reset();

  Db db(dir.file("f.db"));
  const Rows expectedFiles = {
      {"1(integer)", "P", "ROOT", "a b.txt", "/data/f/\xe4\xb8\xad a\\b.txt", "sub/a b.txt", "sub/a b.txt", a->id,
       "5368709120(integer)", "0(integer)", "", "0(integer)"},
      // Empty texts are stored as texts, never as NULL.
      {"2(integer)", "", "ROOT", "", "", "", "", empty->id, "0(integer)", "0(integer)", "", "0(integer)"},
  };
  EXPECT_EQ(db.rows("select * from files order by id"), expectedFiles);
  EXPECT_EQ(db.rows("select * from folders"),
            (Rows{{"1(integer)", "sub", "/data/f/sub", "sub", sub->id, "ROOT", "ROOT"}}));
  EXPECT_EQ(db.rows("select * from root"),
            (Rows{{"ROOT", "5368709120(integer)", "0(integer)", "2(integer)", "1(integer)", "0(integer)",
                   "1048576(integer)"}}));
}

TEST_F(FolderStoreTest, OpenRefusesPathsItCannotName) {
  struct Case {
    std::wstring path;
    bool opens;
  } cases[] = {
      {dir.wfile("new.db"), true},
      {dir.wfile("missing/dir/x.db"), false},
      {dir.wfile("a") + std::wstring(1, L'\0') + L"b.db", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    FolderStore::Connection connection;
    FolderStore::open(connection, c.path);
    EXPECT_EQ(static_cast<bool>(connection), c.opens);
    // Every operation on a connection that did not open does nothing.
    FolderStore::createTables(connection);
    saveChecksums(connection, {{"x", "y"}});
    FolderStore::PendingCursor cursor = FolderStore::selectPending(connection);
    EXPECT_EQ(FolderStore::nextFile(cursor), nullptr);
  }
  EXPECT_TRUE(std::filesystem::exists(dir.file("new.db")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("a")));
}

TEST_F(FolderStoreTest, LoadRootReadsTotalsFromTheFirstRootRow) {
  scanRows(3);
  {
    Db db(dir.file("f.db"));
    db.exec("insert into root(f_id,lenLoc,fileCount,folderCount,blockSize) values('ROOT',600,3,2,65536)");
    // A second root row with different numbers: if the load read the last row or summed them, 9 or
    // 609 would appear in place of 600.
    db.exec("insert into root(f_id,lenLoc,fileCount,folderCount,blockSize) values('ROOT',9,9,9,9)");
    db.exec("update files set lenSvr=50 where id=1");
    db.exec("update files set lenSvr=300,complete=1 where id=3");
  }
  FolderData folder;
  folder.dbPath = dir.wfile("f.db");
  FolderStore::loadRoot(folder);
  EXPECT_EQ(folder.lenLoc, 600);
  EXPECT_EQ(folder.fileCount, 3);
  EXPECT_EQ(folder.folderCount, 2);
  EXPECT_EQ(folder.blockSize, 65536);
  // Bytes on the server come from the file rows, not from the root row: 50 + 0 + 300 = 350. The
  // completed count likewise comes from the one row marked complete.
  EXPECT_EQ(folder.lenSvr.load(), 350);
  EXPECT_EQ(folder.completes.load(), 1);
}

TEST_F(FolderStoreTest, LoadRootOfMissingEmptyOrForeignFiles) {
  // No database: nothing changes and no file appears.
  FolderData missing;
  missing.dbPath = dir.wfile("none.db");
  // A marker value, so that a load which reset the record would be noticed.
  missing.lenLoc = 7;
  FolderStore::loadRoot(missing);
  EXPECT_EQ(missing.lenLoc, 7);
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.db")));

  // Tables but no rows: the sum over no rows is 0, the root values stay.
  FolderStore::Connection connection;
  FolderStore::open(connection, dir.wfile("empty.db"));
  FolderStore::createTables(connection);
  connection.reset();
  FolderData empty;
  empty.dbPath = dir.wfile("empty.db");
  // Both values are markers with opposite fates: lenSvr must be overwritten by the sum 0, while
  // fileCount must survive because there is no root row to read.
  empty.lenSvr = 5;
  empty.fileCount = 4;
  FolderStore::loadRoot(empty);
  EXPECT_EQ(empty.lenSvr.load(), 0);
  EXPECT_EQ(empty.fileCount, 4);

  // No tables, or not a database at all: the wrapper's exception.
  FolderStore::open(connection, dir.wfile("bare.db"));
  connection.reset();
  std::ofstream(dir.file("text.db")) << "not a database at all, just some text to fill the header page";
  for (const char* name : {"bare.db", "text.db"}) {
    FolderData foreign;
    foreign.dbPath = dir.wfile(name);
    EXPECT_THROW(FolderStore::loadRoot(foreign), SQLite::Exception) << name;
  }
}

TEST_F(FolderStoreTest, PendingCursorYieldsRowsNotInFilesComplete) {
  scanRows(4);
  {
    Db db(dir.file("f.db"));
    // Row 2 is marked complete in files alone and row 3 is listed in filesComplete alone, so the
    // result tells which of the two marks the query obeys.
    db.exec("update files set complete=1, md5='abc', lenSvr=12 where id=2");
    db.exec("insert into filesComplete(id) values(3)");
  }
  FolderStore::Connection connection;
  FolderStore::open(connection, dir.wfile("f.db"));
  FolderStore::PendingCursor cursor = FolderStore::selectPending(connection);
  std::vector<int32_t> ids;
  while (auto file = FolderStore::nextFile(cursor)) {
    ids.push_back(file->rowId);
    // Row ids start at 1 and the vector at 0.
    const auto& scanned = files[static_cast<size_t>(file->rowId - 1)];
    EXPECT_EQ(file->id, scanned->id);
    EXPECT_EQ(file->pid, "P");
    EXPECT_EQ(file->pidRoot, "ROOT");
    EXPECT_EQ(file->nameLoc, scanned->nameLoc);
    EXPECT_EQ(file->pathLoc, scanned->pathLoc);
    // The scan stored the relative path in the pathSvr column too, so both columns read back as
    // the same text until updatePathSvr rewrites them.
    EXPECT_EQ(file->pathSvr, scanned->pathRel);
    EXPECT_EQ(file->pathRel, scanned->pathRel);
    EXPECT_EQ(file->lenLoc, scanned->lenLoc);
    EXPECT_EQ(file->lenSvr.load(), file->rowId == 2 ? 12 : 0);
    EXPECT_EQ(file->md5, file->rowId == 2 ? "abc" : "");
  }
  // Complete rows are pending here; only filesComplete excludes.
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 4}));
  // The end is remembered in the cursor, so asking again gives null once more instead of starting
  // the query over. Calling finish on an exhausted cursor must be harmless too.
  EXPECT_TRUE(cursor.done);
  EXPECT_EQ(FolderStore::nextFile(cursor), nullptr);
  cursor.finish();
}

TEST_F(FolderStoreTest, PagesOfTenUnfinishedRowsAfterTheLastRead) {
  scanRows(27);
  {
    Db db(dir.file("f.db"));
    // One gap inside the first page and two at the very end leave 24 unfinished rows, which makes
    // pages of 10, 10 and 4.
    db.exec("update files set complete=1 where id in (5, 26, 27)");
  }
  std::mutex lock;
  FolderStore::UploadAccess access(lock);
  FolderStore::open(access.connection, dir.wfile("f.db"));
  // The page size counts unfinished rows, not ids. The first page therefore spans ids 1 to 11
  // without 5, and the last one stops at 25 because 26 and 27 are complete.
  struct Page {
    int32_t first, last;
    size_t size;
  } expected[] = {{1, 11, 10}, {12, 21, 10}, {22, 25, 4}};
  std::list<std::shared_ptr<FileData>> pending;
  for (const auto& page : expected) {
    pending.clear();
    FolderStore::loadPage(access, pending);
    ASSERT_EQ(pending.size(), page.size);
    EXPECT_EQ(pending.front()->rowId, page.first);
    EXPECT_EQ(pending.back()->rowId, page.last);
    // The last id read is the starting point for the next page, which is why consecutive calls
    // neither repeat nor skip a row.
    EXPECT_EQ(access.lastRowId, page.last);
    for (const auto& file : pending) EXPECT_NE(file->rowId, 5);
  }
  pending.clear();
  FolderStore::loadPage(access, pending);
  EXPECT_TRUE(pending.empty());
  // An empty page must leave the position alone; otherwise a later call could begin again from the
  // first row.
  EXPECT_EQ(access.lastRowId, 25);
  // The loader holds the lock while it reads: a held lock keeps it out.
  std::unique_lock<std::mutex> held(lock);
  std::atomic<bool> loaded{false};
  // Moves the position back before the first row, so the load in the thread has a full page to
  // return. It is set before the thread starts, so both sides agree on it.
  access.lastRowId = -1;
  std::thread loader([&] {
    FolderStore::loadPage(access, pending);
    loaded = true;
  });
  // Time for the loader to run into the lock. A slow machine can't make the next check fail, as
  // the lock is still held then.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(loaded.load());
  held.unlock();
  // The thread fills pending, so the list may be read only after the join.
  loader.join();
  EXPECT_EQ(pending.size(), 10u);
}

TEST_F(FolderStoreTest, ChecksumsCompletionsAndProgressAreSaved) {
  scanRows(5);
  FolderStore::Connection connection;
  FolderStore::open(connection, dir.wfile("f.db"));

  saveChecksums(connection, {{files[0]->id, "m1"}, {files[1]->id, ""}, {files[2]->id, "m3"}, {"nope", "m9"}});
  CompletedIds none;
  none.reset(0);
  FolderStore::saveCompleted(connection, none);
  CompletedIds completed;
  completed.reset(5);
  completed.append(2);
  completed.append(4);
  completed.append(5);
  completed.count.store(2);  // only the first count ids are written
  FolderStore::saveCompleted(connection, completed);
  ProgressMap progress;
  progress.set(1, 70);
  progress.set(3, 10);
  progress.set(3, 30);
  progress.set(5, 99);
  progress.erase(5);
  FolderStore::saveProgress(connection, progress);
  connection.reset();

  Db db(dir.file("f.db"));
  const Rows expected = {
      {"1(integer)", "m1", "70(integer)", "0(integer)"},  {"2(integer)", "", "200(integer)", "1(integer)"},
      {"3(integer)", "m3", "30(integer)", "0(integer)"},  {"4(integer)", "", "400(integer)", "1(integer)"},
      {"5(integer)", "", "0(integer)", "0(integer)"},
  };
  EXPECT_EQ(db.rows("select id, md5, lenSvr, complete from files order by id"), expected);
}

// A pass's checksums all at once: every row with the pair's file id gets its
// text (two rows sharing one id, as a foreign file may hold, both do), and
// the stored schema is the same afterwards.
TEST_F(FolderStoreTest, ManyChecksumsAtOnceReachEveryRowAndLeaveTheSchema) {
  scanRows(40);
  {
    Db db(dir.file("f.db"));
    db.exec("update files set f_id=(select f_id from files where id=1) where id=2");
  }
  const Rows schema = Db(dir.file("f.db")).rows("select type, name, sql from sqlite_master order by rowid");
  FolderStore::ChecksumList checksums;
  for (size_t i = 39; i > 0; --i) checksums.emplace_back(files[i]->id, "m" + std::to_string(i + 1));
  checksums.emplace_back(files[0]->id, "m1");
  FolderStore::Connection connection;
  FolderStore::open(connection, dir.wfile("f.db"));
  saveChecksums(connection, checksums);
  connection.reset();

  Db db(dir.file("f.db"));
  Rows expected;
  for (int i = 1; i <= 40; ++i) expected.push_back({std::to_string(i) + "(integer)", i == 2 ? "m1" : "m" + std::to_string(i)});
  EXPECT_EQ(db.rows("select id, md5 from files order by id"), expected);
  EXPECT_EQ(db.rows("select type, name, sql from sqlite_master order by rowid"), schema);
}

// The checksum pass's way: batches handed over while the pending rows are
// read on the same connection. Every row is read once, another connection
// sees nothing before the commit and every checksum after it; the schema
// is as it was. A save that goes uncommitted leaves nothing.
TEST_F(FolderStoreTest, ChecksumBatchesBetweenPendingReadsAreStoredAtTheCommit) {
  scanRows(30);
  const Rows schema = Db(dir.file("f.db")).rows("select type, name, sql from sqlite_master order by rowid");
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "left uncommitted");
    FolderStore::Connection connection;
    FolderStore::open(connection, dir.wfile("f.db"));
    FolderStore::PendingCursor cursor = FolderStore::selectPending(connection);
    {
      FolderStore::ChecksumSave save;
      FolderStore::ChecksumList batch;
      int read = 0;
      while (std::shared_ptr<FileData> row = FolderStore::nextFile(cursor)) {
        ++read;
        batch.emplace_back(row->id, "m" + std::to_string(row->rowId));
        if (batch.size() == 10) {
          FolderStore::saveMd5(save, connection, batch);
          batch.clear();
        }
      }
      EXPECT_EQ(read, 30);
      EXPECT_EQ(Db(dir.file("f.db")).one("select count(*) from files where md5<>''"), "0(integer)");
      cursor.finish();
      if (commit) FolderStore::commitMd5(save);
    }
    connection.reset();
    Db db(dir.file("f.db"));
    EXPECT_EQ(db.one("select count(*) from files where md5='m' || id"), commit ? "30(integer)" : "0(integer)");
    EXPECT_EQ(db.rows("select type, name, sql from sqlite_master order by rowid"), schema);
  }
}

TEST_F(FolderStoreTest, ServerPathsJoinTheFolderPathAndEachRelativePath) {
  scanRows(2);
  FolderData folder;
  folder.dbPath = dir.wfile("f.db");
  // The backslash must come out as a slash and one slash must join the parts: "up\load" and
  // "sub/n1" give "up/load/sub/n1".
  folder.pathSvrRoot = L"up\\load";
  FolderStore::updatePathSvr(folder);
  {
    Db db(dir.file("f.db"));
    EXPECT_EQ(db.rows("select pathSvr from files order by id"), (Rows{{"up/load/sub/n1"}, {"up/load/sub/n2"}}));
  }
  FolderData missing;
  missing.dbPath = dir.wfile("none.db");
  missing.pathSvrRoot = L"x";
  // As with loadRoot, a database that does not exist is left alone and must not be created by the
  // attempt.
  FolderStore::updatePathSvr(missing);
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.db")));
}

TEST_F(FolderStoreTest, AWriteWaitsForAnotherConnectionsLock) {
  scanRows(3);
  Db other(dir.file("f.db"));
  other.exec("begin immediate;");
  other.exec("update files set lenSvr=1 where id=1");
  std::atomic<bool> saved{false};
  std::thread writer([&] {
    FolderStore::Connection connection;
    FolderStore::open(connection, dir.wfile("f.db"));
    saveChecksums(connection, {{files[1]->id, "late"}});
    saved = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(saved.load());
  other.exec("commit;");
  writer.join();
  EXPECT_EQ(other.one("select md5 from files where id=2"), "late");
  EXPECT_EQ(other.one("select lenSvr from files where id=1"), "1(integer)");
}

TEST(CompletedIdsTest, GrowsRatherThanWritingPastItsEnd) {
  CompletedIds completed;
  // Room for 2 ids, then 40 appends, so the array must grow and carry its earlier contents along
  // in order.
  completed.reset(2);
  for (int32_t id = 1; id <= 40; ++id) completed.append(id);
  ASSERT_EQ(completed.count.load(), 40);
  EXPECT_GE(completed.capacity(), 40);
  for (int32_t i = 0; i < 40; ++i) EXPECT_EQ(completed.ids[i], i + 1);
  // A reset drops the ids and also sets the capacity to the requested size, even when that is
  // smaller than what growth had reached.
  completed.reset(3);
  EXPECT_EQ(completed.count.load(), 0);
  EXPECT_EQ(completed.capacity(), 3);
}

}  // namespace
