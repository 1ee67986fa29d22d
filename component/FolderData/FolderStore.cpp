#include "component/FolderData/FolderStore.h"

#include <map>

#include <SQLiteCpp/Statement.h>

#include "Biz/Helpers.h"
#include "component/FileData/FileData.h"
#include "component/FolderData/FolderData.h"
#include "component/FolderUploader/CompletedIds.h"
#include "component/FolderUploader/ProgressMap.h"
#include "platform/Encoding.h"
#include "platform/File.h"

namespace {

const char* const kTables[] = {
    "create table files( id     integer PRIMARY KEY autoincrement,pid     char(32),pidRoot char(32),nameLoc "
    "varchar(255),pathLoc varchar(255),pathSvr varchar(255),pathRel varchar(255),f_id char(32),lenLoc integer "
    "default 0,lenSvr integer default 0,md5 char(40),complete\tinteger default 0);",
    "create table filesComplete(id integer);",
    "create table folders( id integer PRIMARY KEY autoincrement,nameLoc varchar(255),pathLoc varchar(255),pathRel "
    "varchar(255),f_id char(32),f_pid char(32),f_pidRoot char(32));",
    "create table root( f_id char(32),lenLoc\t\tinteger default 0,lenSvr\t\tinteger default 0,fileCount\t\tinteger "
    "default 0,folderCount\tinteger default 0,cmpCount\t\tinteger default 0,blockSize\t\tinteger default 0);",
};
const char kSynchronousOff[] = "PRAGMA synchronous = OFF; ";
const char kBegin[] = "begin;";
const char kCommit[] = "commit;";
const char kInsertFile[] =
    "insert into files(pid,pidRoot,nameLoc,pathLoc,pathSvr,pathRel,f_id,lenLoc,md5) values(?,?,?,?,?,?,?,?,?)";
const char kInsertFolder[] = "insert into folders(nameLoc,pathLoc,pathRel,f_id,f_pid,f_pidRoot) values(?,?,?,?,?,?)";
const char kInsertRoot[] = "insert into root(f_id,lenLoc,fileCount,folderCount,blockSize) values(?,?,?,?,?)";
const char kSelectRoot[] = "select lenLoc,fileCount,folderCount,blockSize from root";
const char kSumLenSvr[] = "select sum(lenSvr) from files";
const char kCountComplete[] = "select count(id) from files where complete=1";
const char kSelectFolders[] = "select * from folders";
const char kSelectPending[] =
    "select id,pid,pidRoot,nameLoc,pathLoc,pathSvr,pathRel,f_id,lenLoc,lenSvr,md5 from files where id not "
    "in(select id from filesComplete)";
const char kSelectPage[] =
    "select \t\t\t\t id\t\t\t\t,pid\t\t\t\t,pidRoot\t\t\t\t,nameLoc\t\t\t\t,pathLoc\t\t\t\t,pathSvr\t\t\t\t,pathRel"
    "\t\t\t\t,f_id\t\t\t\t,lenLoc\t\t\t\t,lenSvr\t\t\t\t,md5\t\t\t\t from files where complete<>1 and id>? limit 0,10";
const char kUpdateMd5[] = "update files set md5=@md5 where f_id=@f_id;";
// The files table has no index on f_id, so each checksum update reads the
// whole table: a pass over n files would cost n * n row reads. The pass's
// transaction makes an index of its own for its updates and drops it before
// it commits, so the stored schema stays as it was. A few updates are
// cheaper without.
const char kIndexFileIds[] = "create index tavrel_md5_batch_f_id on files(f_id);";
const char kDropFileIdIndex[] = "drop index tavrel_md5_batch_f_id;";
constexpr size_t kIndexedUpdates = 8;
const char kUpdateComplete[] = "update files set lenSvr=lenLoc,complete=1 where id=?";
const char kUpdateProgress[] = "update files set lenSvr=@lenSvr where id=@id;";
const char kUpdatePathSvr[] = "update files set pathSvr=? || '/' || pathRel";
const char kSelectTables[] = "select name,sql from sqlite_master where type='table' and name<>'sqlite_sequence'";

sqlite3* handleOf(const FolderStore::Connection& connection) {
  return connection ? connection->getHandle() : nullptr;
}

void execute(sqlite3* db, const char* sql) {
  if (db != nullptr) sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// The statement stays null when preparing fails, for example because a table is missing. Callers
// either test for null or rely on the SQLite calls ignoring it.
FolderStore::Statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (db != nullptr) sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  return FolderStore::Statement(statement);
}

// The bind, step and reset calls accept a null statement and do nothing
// with it, which is what a statement that failed to prepare needs.
void bindText(sqlite3_stmt* statement, int index, const std::string& text) {
  // An empty text binds as the empty text, never as NULL.
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void bindWide(sqlite3_stmt* statement, int index, const std::wstring& text) {
  bindText(statement, index, platform::toUtf8(text));
}

void readText(sqlite3_stmt* statement, int index, std::string& out) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  if (text == nullptr) {
    out.clear();
  } else {
    out.assign(text, static_cast<size_t>(sqlite3_column_bytes(statement, index)));
  }
}

// The pending and page selects list the same columns, lenLoc among them.
constexpr int kLenLocColumn = 8;

void readPendingRow(sqlite3_stmt* statement, FolderStore::PendingRow& row) {
  row.rowId = sqlite3_column_int(statement, 0);
  readText(statement, 1, row.pid);
  readText(statement, 2, row.pidRoot);
  readText(statement, 3, row.nameLoc);
  readText(statement, 4, row.pathLoc);
  readText(statement, 5, row.pathSvr);
  readText(statement, 6, row.pathRel);
  readText(statement, 7, row.fileId);
  row.lenLoc = sqlite3_column_int64(statement, kLenLocColumn);
  row.lenSvr = sqlite3_column_int64(statement, 9);
  readText(statement, 10, row.md5);
}

std::shared_ptr<FileData> recordOfRow(sqlite3_stmt* statement) {
  FolderStore::PendingRow row;
  readPendingRow(statement, row);
  auto file = std::make_shared<FileData>(std::move(row.fileId));
  file->rowId = row.rowId;
  file->pid = std::move(row.pid);
  file->pidRoot = std::move(row.pidRoot);
  // A foreign file's malformed UTF-8 reads with replacement characters
  // rather than failing the whole pass.
  file->nameLoc = platform::fromUtf8(row.nameLoc);
  file->pathLoc = platform::fromUtf8(row.pathLoc);
  file->pathSvr = platform::fromUtf8(row.pathSvr);
  file->pathRel = platform::fromUtf8(row.pathRel);
  file->lenLoc = row.lenLoc;
  file->lenSvr.store(row.lenSvr);
  file->md5 = std::move(row.md5);
  return file;
}

// Rolls back a transaction left open on the connection (a commit that
// failed leaves it open).
void rollBackOpen(sqlite3* db) {
  if (db != nullptr && !sqlite3_get_autocommit(db)) execute(db, "rollback;");
}

// One batch of writes: synchronous writes off and "begin;" at the start,
// "commit;" at commit(); a batch left uncommitted (an exception on the way,
// a commit that failed) is rolled back.
class Batch {
 public:
  explicit Batch(sqlite3* db) : db_(db) {
    execute(db_, kSynchronousOff);
    execute(db_, kBegin);
  }
  ~Batch() {
    if (!committed_) rollBackOpen(db_);
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // True when the commit went through.
  bool commit() {
    // A commit refused because of another connection's lock leaves the transaction open.
    // committed_ then stays false and the destructor rolls the batch back.
    committed_ = db_ != nullptr && sqlite3_exec(db_, kCommit, nullptr, nullptr, nullptr) == SQLITE_OK;
    return committed_;
  }

 private:
  sqlite3* db_;
  bool committed_ = false;
};

}  // namespace

namespace {

// What a database holds, as far as this component may touch it.
enum class Content { none, own, foreign };

// One row of kSelectTables: a table's name and its definition.
std::pair<std::string, std::string> tableRow(sqlite3_stmt* select) {
  std::pair<std::string, std::string> row;
  readText(select, 0, row.first);
  readText(select, 1, row.second);
  return row;
}

// The table definitions as SQLite stores them for kTables, read once from a
// database in memory: the exact texts a database of this component holds.
const std::map<std::string, std::string>& ownTables() {
  static const std::map<std::string, std::string> tables = [] {
    std::map<std::string, std::string> found;
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) == SQLITE_OK) {
      for (const char* table : kTables) execute(db, table);
      FolderStore::Statement select = prepare(db, kSelectTables);
      while (select && sqlite3_step(select.get()) == SQLITE_ROW) {
        found.insert(tableRow(select.get()));
      }
    }
    sqlite3_close(db);
    return found;
  }();
  return tables;
}

// `none` for a database without any table (a new file, an empty one),
// `own` when its tables are exactly those of kTables as created there,
// `foreign` for anything else, including a file that is no database, a
// folder, and a database whose schema cannot be read (locked past the wait).
Content contentOf(sqlite3* db) {
  if (db == nullptr) return Content::foreign;
  FolderStore::Statement select = prepare(db, kSelectTables);
  if (!select) return Content::foreign;
  std::map<std::string, std::string> tables;
  int step;
  while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
    tables.insert(tableRow(select.get()));
  }
  if (step != SQLITE_DONE) return Content::foreign;
  if (tables.empty()) return Content::none;
  return tables == ownTables() ? Content::own : Content::foreign;
}

bool hasRootRow(sqlite3* db) {
  FolderStore::Statement select = prepare(db, kSelectRoot);
  return select && sqlite3_step(select.get()) == SQLITE_ROW;
}

// Every connection refuses a symbolic link at the database's name: a link
// planted there would lead the writes into another database. A connection
// is used by one thread at a time, so SQLite need not lock it for each call
// (a row read column by column took a lock per column).
void openWith(FolderStore::Connection& slot, const std::wstring& path, int flags) {
  slot.reset();
  std::string osPath;
  if (!platform::osPath(path, &osPath)) return;
  try {
    slot = std::make_unique<SQLite::Database>(osPath, flags | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                                              FolderStore::kBusyTimeoutMs);
  } catch (const SQLite::Exception&) {
    slot.reset();
  }
}

}  // namespace

void FolderStore::open(Connection& slot, const std::wstring& path) {
  openWith(slot, path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  if (slot && contentOf(handleOf(slot)) == Content::foreign) slot.reset();
}

void FolderStore::openExisting(Connection& slot, const std::wstring& path) {
  openWith(slot, path, SQLite::OPEN_READWRITE);
  if (slot && contentOf(handleOf(slot)) != Content::own) slot.reset();
}

bool FolderStore::openReadable(Connection& slot, const std::wstring& path) {
  openExisting(slot, path);
  if (slot && !hasRootRow(handleOf(slot))) slot.reset();
  return slot != nullptr;
}

bool FolderStore::removeOwn(const std::wstring& path) {
  if (!platform::File::exists(path)) return true;
  Connection connection;
  openWith(connection, path, SQLite::OPEN_READONLY);
  const Content content = contentOf(handleOf(connection));
  connection.reset();
  if (content == Content::foreign) return false;
  // A journal left by a crash goes with its database.
  platform::File::remove(path + L"-journal");
  return platform::File::remove(path);
}

void FolderStore::createTables(const Connection& connection) {
  for (const char* table : kTables) execute(handleOf(connection), table);
}

// Batch is not used because the transaction must outlive this call; endScan commits it.
FolderStore::Statement FolderStore::beginScan(const Connection& connection) {
  sqlite3* db = handleOf(connection);
  execute(db, kSynchronousOff);
  execute(db, kBegin);
  // Inside the batch: four tables created on their own would each wait for
  // the disk, which costs a small folder's scan more than its rows.
  createTables(connection);
  // Prepared only after the tables exist, since SQLite checks table and column names while
  // preparing.
  return prepare(db, kInsertFile);
}

void FolderStore::insertFile(sqlite3_stmt* insert, const FileData& file) {
  // A statement that has been stepped must be reset before it accepts new values. Reset keeps the
  // old bindings, but all nine are set again below, so nothing carries over from the previous
  // file.
  sqlite3_reset(insert);
  bindText(insert, 1, file.pid);
  bindText(insert, 2, file.pidRoot);
  bindWide(insert, 3, file.nameLoc);
  bindWide(insert, 4, file.pathLoc);
  // pathSvr and pathRel both start as the relative path. updatePathSvr later puts the server root
  // in front of the first and leaves the second as it is.
  const std::string relative = platform::toUtf8(file.pathRel);
  bindText(insert, 5, relative);
  bindText(insert, 6, relative);
  bindText(insert, 7, file.id);
  sqlite3_bind_int64(insert, 8, file.lenLoc);
  bindText(insert, 9, file.md5);
  sqlite3_step(insert);
}

void FolderStore::endScan(const Connection& connection, Statement& insert) {
  // The statement is finalized before the commit, and the caller's insert is null afterwards, so a
  // late insertFile would write nothing.
  insert.reset();
  execute(handleOf(connection), kCommit);
}

FolderStore::Statement FolderStore::prepareFolderInsert(const Connection& connection) {
  return prepare(handleOf(connection), kInsertFolder);
}

void FolderStore::insertFolder(sqlite3_stmt* insert, const FileData& folder) {
  sqlite3_reset(insert);
  bindWide(insert, 1, folder.nameLoc);
  bindWide(insert, 2, folder.pathLoc);
  bindWide(insert, 3, folder.pathRel);
  bindText(insert, 4, folder.id);
  bindText(insert, 5, folder.pid);
  bindText(insert, 6, folder.pidRoot);
  sqlite3_step(insert);
}

void FolderStore::insertRoot(const Connection& connection, const FolderData& folder) {
  // A single insert outside a batch commits by itself. The lenSvr and cmpCount columns keep their
  // default of 0.
  Statement insert = prepare(handleOf(connection), kInsertRoot);
  bindText(insert.get(), 1, folder.id);
  sqlite3_bind_int64(insert.get(), 2, folder.lenLoc);
  sqlite3_bind_int(insert.get(), 3, folder.fileCount);
  sqlite3_bind_int(insert.get(), 4, folder.folderCount);
  sqlite3_bind_int(insert.get(), 5, folder.blockSize);
  sqlite3_step(insert.get());
}

void FolderStore::loadRoot(FolderData& folder) {
  std::string osPath;
  if (!platform::File::exists(folder.dbPath) || !platform::osPath(folder.dbPath, &osPath)) return;
  // Statements go before the database: declared after it.
  SQLite::Database db(osPath, SQLite::OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, kBusyTimeoutMs);
  {
    SQLite::Statement root(db, kSelectRoot);
    if (root.executeStep()) {
      folder.lenLoc = root.getColumn(0).getInt64();
      folder.fileCount = root.getColumn(1).getInt();
      folder.folderCount = root.getColumn(2).getInt();
      folder.blockSize = root.getColumn(3).getInt();
    }
  }
  {
    SQLite::Statement sum(db, kSumLenSvr);
    if (sum.executeStep()) folder.lenSvr.store(sum.getColumn(0).getInt64());
  }
  {
    SQLite::Statement complete(db, kCountComplete);
    if (complete.executeStep()) folder.completes.store(complete.getColumn(0).getInt());
  }
}

FolderStore::FolderCursor FolderStore::selectFolders(const Connection& connection) {
  return FolderCursor{prepare(handleOf(connection), kSelectFolders)};
}

bool FolderStore::nextFolder(FolderCursor& cursor, FolderRow& row) {
  if (cursor.done) return false;
  if (!cursor.statement || sqlite3_step(cursor.statement.get()) != SQLITE_ROW) {
    cursor.done = true;
    return false;
  }
  // Column 0, the row id, is not part of the record.
  sqlite3_stmt* select = cursor.statement.get();
  readText(select, 1, row.nameLoc);
  readText(select, 2, row.pathLoc);
  readText(select, 3, row.pathRel);
  readText(select, 4, row.id);
  readText(select, 5, row.pid);
  readText(select, 6, row.pidRoot);
  return true;
}

FolderStore::PendingCursor FolderStore::selectPending(const Connection& connection) {
  PendingCursor cursor;
  cursor.statement = prepare(handleOf(connection), kSelectPending);
  return cursor;
}

namespace {

// Steps to the cursor's next row; false, and never again a step, once the
// rows are exhausted.
bool stepPending(FolderStore::PendingCursor& cursor) {
  if (cursor.done) return false;
  if (!cursor.statement || sqlite3_step(cursor.statement.get()) != SQLITE_ROW) {
    cursor.done = true;
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<FileData> FolderStore::nextFile(PendingCursor& cursor) {
  return stepPending(cursor) ? recordOfRow(cursor.statement.get()) : nullptr;
}

bool FolderStore::nextRow(PendingCursor& cursor, PendingRow& row) {
  if (!stepPending(cursor)) return false;
  readPendingRow(cursor.statement.get(), row);
  return true;
}

bool FolderStore::nextLenLoc(PendingCursor& cursor, int64_t& lenLoc) {
  if (!stepPending(cursor)) return false;
  lenLoc = sqlite3_column_int64(cursor.statement.get(), kLenLocColumn);
  return true;
}

// With unfinished rows 1 to 25 and lastRowId at -1, successive calls append rows 1 to 10, 11 to 20
// and 21 to 25, and then nothing. A caller can tell the end by the list not growing.
void FolderStore::loadPage(UploadAccess& access, std::list<std::shared_ptr<FileData>>& pendingRows) {
  std::lock_guard<std::mutex> guard(access.storeLock);
  Statement select = prepare(handleOf(access.connection), kSelectPage);
  sqlite3_bind_int(select.get(), 1, access.lastRowId);
  while (select && sqlite3_step(select.get()) == SQLITE_ROW) {
    std::shared_ptr<FileData> file = recordOfRow(select.get());
    access.lastRowId = file->rowId;
    pendingRows.push_back(std::move(file));
  }
}

FolderStore::ChecksumSave::~ChecksumSave() {
  update.reset();
  rollBackOpen(db);
}

void FolderStore::saveMd5(ChecksumSave& save, const Connection& connection, const ChecksumList& checksums) {
  if (save.db == nullptr) {
    sqlite3* db = handleOf(connection);
    if (db == nullptr) return;
    save.db = db;
    execute(db, kSynchronousOff);
    execute(db, kBegin);
    save.indexed = checksums.size() > kIndexedUpdates &&
                   sqlite3_exec(db, kIndexFileIds, nullptr, nullptr, nullptr) == SQLITE_OK;
    save.update = prepare(db, kUpdateMd5);
  }
  for (const auto& [fileId, checksum] : checksums) {
    if (checksum.empty()) continue;
    sqlite3_reset(save.update.get());
    bindText(save.update.get(), 1, checksum);
    bindText(save.update.get(), 2, fileId);
    sqlite3_step(save.update.get());
  }
}

void FolderStore::commitMd5(ChecksumSave& save) {
  if (save.db == nullptr) return;
  save.update.reset();
  // An index cannot be dropped while a statement of its connection runs.
  if (save.indexed) execute(save.db, kDropFileIdIndex);
  if (sqlite3_exec(save.db, kCommit, nullptr, nullptr, nullptr) != SQLITE_OK) rollBackOpen(save.db);
  save.db = nullptr;
}

bool FolderStore::saveCompleted(const Connection& connection, const CompletedIds& completed) {
  sqlite3* db = handleOf(connection);
  Batch batch(db);
  Statement update = prepare(db, kUpdateComplete);
  bool written = update != nullptr;
  // The count is read once, so the loop's bound stays fixed.
  const int32_t count = completed.count.load();
  // After a failed row (a lock that outlasted the wait) the others would
  // wait and fail the same way; the caller writes them all again later.
  for (int32_t i = 0; i < count && written; ++i) {
    sqlite3_reset(update.get());
    sqlite3_bind_int(update.get(), 1, completed.ids[i]);
    // SQLITE_DONE means the update ran without error; an id that matches no row also counts as
    // written.
    written = sqlite3_step(update.get()) == SQLITE_DONE;
  }
  update.reset();
  // The commit stands first so that it runs even after a failed row. Rows written before the
  // failure are then kept while the result is false; writing them again later sets the same
  // values.
  return batch.commit() && written;
}

bool FolderStore::saveProgress(const Connection& connection, const ProgressMap& progress) {
  sqlite3* db = handleOf(connection);
  Batch batch(db);
  Statement update = prepare(db, kUpdateProgress);
  bool written = update != nullptr;
  for (auto row = progress.rows.begin(); row != progress.rows.end() && written; ++row) {
    sqlite3_reset(update.get());
    // The map holds each row's total, not an increase, so repeating a write that failed does not
    // count bytes twice.
    sqlite3_bind_int64(update.get(), 1, row->second);
    sqlite3_bind_int(update.get(), 2, row->first);
    written = sqlite3_step(update.get()) == SQLITE_DONE;
  }
  update.reset();
  return batch.commit() && written;
}

void FolderStore::updatePathSvr(const FolderData& folder) {
  if (!platform::File::exists(folder.dbPath)) return;
  Connection connection;
  openExisting(connection, folder.dbPath);
  std::wstring root = folder.pathSvrRoot;
  for (auto& c : root) {
    if (c == L'\\') c = L'/';
  }
  Statement update = prepare(handleOf(connection), kUpdatePathSvr);
  bindWide(update.get(), 1, root);
  sqlite3_step(update.get());
}
