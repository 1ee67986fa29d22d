// Every statement run against a folder's database: the SQLite file beside a
// scanned folder that holds one row per file and subfolder and the folder's
// totals. Other programs and earlier runs rely on its tables as they are
// created here, so the texts below are part of the file format.
//
// Each pass or operation opens its own connection, which one thread uses at
// a time (SQLite does not lock a connection for each call) and which closes
// when its slot goes. Every connection waits up to kBusyTimeoutMs for
// another connection's lock instead of failing at once:
// the jobs' connections and the command thread's (update_folder, the JSON
// form) meet on the same file. Writes report nothing; a failed statement
// leaves the ones after it with nothing to do, and a batch commits what
// succeeded before it. Only loadRoot() throws (SQLite::Exception).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

class CompletedIds;
class FileData;
class FolderData;
class ProgressMap;

class FolderStore {
 public:
  static constexpr int kBusyTimeoutMs = 5000;

  // An open connection, or null when the file could not be opened.
  using Connection = std::unique_ptr<SQLite::Database>;

  struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  // A prepared statement, finalized when it goes; null when it failed to
  // prepare. It must go before its connection.
  using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

  // The rows of files not listed in filesComplete, one at a time.
  struct PendingCursor {
    Statement statement;
    bool done = false;
    // Finalizes the statement; later nextFile() calls yield nothing.
    void finish() {
      statement.reset();
      done = true;
    }
  };

  // What the upload pass reads its pages through: its own connection, the
  // id of the last row read (-1 before the first page) and the job's lock
  // that keeps page reads apart from progress writes.
  struct UploadAccess {
    explicit UploadAccess(std::mutex& lock) : storeLock(lock) {}
    Connection connection;
    int32_t lastRowId = -1;
    std::mutex& storeLock;
  };

  // A pending row's columns as stored (texts as their bytes), for readers
  // that write rows out without making a record of each; nextRow() reuses
  // the texts' room from row to row.
  struct PendingRow {
    int32_t rowId = 0;
    std::string pid, pidRoot, nameLoc, pathLoc, pathSvr, pathRel, fileId;
    int64_t lenLoc = 0;
    int64_t lenSvr = 0;
    std::string md5;
  };

  // The folders rows, one at a time, in table order.
  struct FolderCursor {
    Statement statement;
    bool done = false;
  };
  // A folders row's texts as stored.
  struct FolderRow {
    std::string nameLoc, pathLoc, pathRel, id, pid, pidRoot;
  };

  using ChecksumList = std::vector<std::pair<std::string, std::string>>;  // (file id, checksum)

  // Opens the file for reading and writing, creating it when missing (an
  // empty database without tables). `slot` is null afterwards when the path
  // cannot be opened (no such directory, a NUL in the path, a symbolic link
  // at the name) or holds anything but this component's tables or none: a
  // file of another program at the name is never written.
  static void open(Connection& slot, const std::wstring& path);
  // The same for a database of this component that exists already: `slot`
  // stays null when there is none at the path (a progress write must not
  // bring a deleted database back as an empty file).
  static void openExisting(Connection& slot, const std::wstring& path);
  // openExisting() for a database that also holds its root row, which is
  // what a folder read back from it needs. False when `slot` stays null.
  static bool openReadable(Connection& slot, const std::wstring& path);
  // Deletes the database at `path`, and a journal beside it, when it is this
  // component's or holds no table. True when nothing is left at the name or
  // there was nothing; false for another program's file, left as it is.
  static bool removeOwn(const std::wstring& path);
  // The four tables; one that exists already is left as it is.
  static void createTables(const Connection& connection);

  // The scan's batch: synchronous writes off, one transaction that creates
  // the tables and holds the file rows, and the prepared insert that
  // insertFile() rebinds for each file.
  static Statement beginScan(const Connection& connection);
  static void insertFile(sqlite3_stmt* insert, const FileData& file);
  // The subfolder insert of the scan's batch, which writes each subfolder
  // row as the walk finds it; finalized before endScan().
  static Statement prepareFolderInsert(const Connection& connection);
  static void insertFolder(sqlite3_stmt* insert, const FileData& folder);
  // Finalizes the insert and commits the batch.
  static void endScan(const Connection& connection, Statement& insert);
  static void insertRoot(const Connection& connection, const FolderData& folder);

  // When the database exists, reads the first root row (lenLoc, fileCount,
  // folderCount, blockSize), lenSvr as the sum over the file rows and
  // completes as the number of complete rows, on a read-only connection of
  // its own. Throws SQLite::Exception for a file without those tables or
  // that is no database, after closing it.
  static void loadRoot(FolderData& folder);
  // The folders rows in table order.
  static FolderCursor selectFolders(const Connection& connection);
  // The next folders row into `row`; false once they are exhausted, and
  // then again without stepping.
  static bool nextFolder(FolderCursor& cursor, FolderRow& row);

  static PendingCursor selectPending(const Connection& connection);
  // The next pending row as a new record (its row id in rowId), or null once
  // the rows are exhausted; then null again without stepping.
  static std::shared_ptr<FileData> nextFile(PendingCursor& cursor);
  // The same rows into `row`; false where nextFile() gives null.
  static bool nextRow(PendingCursor& cursor, PendingRow& row);
  // The same rows' lenLoc alone, for a test of the sizes that needs no text.
  static bool nextLenLoc(PendingCursor& cursor, int64_t& lenLoc);

  // Holding the access's lock: appends up to 10 unfinished rows after
  // lastRowId, in id order, and advances lastRowId to the last one read.
  static void loadPage(UploadAccess& access, std::list<std::shared_ptr<FileData>>& pendingRows);

  // The checksum pass's writes: one transaction, begun by the first
  // saveMd5() and committed by commitMd5(), so that the pass hands its
  // checksums over in batches as they come and keeps none of them, while
  // the database gets them all in one commit at the pass's end. A pending
  // cursor of the same connection may be read between the batches. Rolled
  // back when it goes uncommitted; it must go before its connection.
  struct ChecksumSave {
    ChecksumSave() = default;
    ~ChecksumSave();
    ChecksumSave(const ChecksumSave&) = delete;
    ChecksumSave& operator=(const ChecksumSave&) = delete;

    sqlite3* db = nullptr;  // set while the transaction is open
    Statement update;
    bool indexed = false;
  };

  // Within the save's transaction: the checksum of every row with the
  // pair's file id; pairs with an empty checksum are skipped. The first
  // batch decides whether the updates get an index of their own: a pass
  // hands over full batches, but for its last.
  static void saveMd5(ChecksumSave& save, const Connection& connection, const ChecksumList& checksums);
  // Commits what the save wrote, once every cursor of its connection is
  // finished (a commit that fails rolls it back); nothing when it wrote
  // nothing. The connection may go afterwards.
  static void commitMd5(ChecksumSave& save);
  // One transaction: the first `count` rows of `completed` marked complete,
  // their lenSvr set to lenLoc. The caller holds completed.lock. True only
  // when every row was written and the transaction committed: the caller
  // keeps the ids for the next write otherwise.
  static bool saveCompleted(const Connection& connection, const CompletedIds& completed);
  // One transaction: each row's lenSvr from the map. The caller holds
  // progress.lock. True when every row was written and committed.
  static bool saveProgress(const Connection& connection, const ProgressMap& progress);

  // When the database exists and is this component's: every file row's
  // pathSvr becomes the folder's pathSvrRoot (each "\" turned into "/"), "/"
  // and its pathRel.
  static void updatePathSvr(const FolderData& folder);
};
