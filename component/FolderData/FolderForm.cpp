#include "component/FolderData/FolderForm.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "Biz/Helpers.h"
#include "Biz/JobPool.h"
#include "Biz/JsonWriter.h"
#include "component/FileData/FileData.h"
#include "component/FolderData/FolderData.h"
#include "component/FolderData/FolderStore.h"
#include "platform/Encoding.h"
#include "platform/FileMeter.h"

namespace {

// Appends `"key":`; keys are plain ASCII and need no escapes.
void appendKey(std::string& out, const char* key) {
  out += '"';
  out += key;
  out += "\":";
}

void appendInt(std::string& out, int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void appendText(std::string& out, const char* key, const std::string& text) {
  appendKey(out, key);
  appendJsonString(out, text);
}

void appendWide(std::string& out, const char* key, const std::wstring& text) {
  appendText(out, key, platform::toUtf8(text));
}

// A path column as a record's wide text gives it back: the stored text
// itself, or, for malformed UTF-8 of a foreign database, the text with
// U+FFFD that every record made from the row holds, kept in `room`.
const std::string& recordText(const std::string& stored, std::string& room) {
  if (platform::isUtf8(stored)) return stored;
  room = platform::toUtf8(platform::fromUtf8(stored));
  return room;
}

void appendRecordText(std::string& out, const char* key, const std::string& stored) {
  std::string room;
  appendText(out, key, recordText(stored, room));
}

// One pending row in the file form of the record made from it, its members
// in byte order of their keys.
void appendFile(std::string& out, const FolderStore::PendingRow& row, int32_t blockSize, platform::FileMeter& meter) {
  // Measured and split as UTF-8 text: the path crosses to the OS through
  // the same rule as the record's wide path would.
  std::string room;
  const std::string& pathLoc = recordText(row.pathLoc, room);
  // What fileSize() tells: 0 for a file that cannot be read.
  const int64_t onDisk = std::max<int64_t>(meter.readableSize(pathLoc), 0);
  out += '{';
  appendKey(out, "blockSize");
  appendInt(out, blockSize);
  out += ',';
  appendText(out, "ext", FileData::extensionOf(pathLoc));
  // A row carries no extra fields.
  out += ",\"fields\":null,";
  appendText(out, "id", row.fileId);
  out += ',';
  appendKey(out, "lenLoc");
  appendInt(out, onDisk);
  out += ',';
  appendKey(out, "lenSvr");
  appendInt(out, row.lenSvr);
  out += ',';
  appendText(out, "md5", row.md5);
  out += ',';
  appendText(out, "nameLoc", FileData::nameOf(pathLoc));
  out += ',';
  appendText(out, "pathLoc", pathLoc);
  out += ',';
  appendRecordText(out, "pathRel", row.pathRel);
  out += ',';
  appendRecordText(out, "pathSvr", row.pathSvr);
  out += ',';
  appendText(out, "pid", row.pid);
  out += ',';
  appendText(out, "pidRoot", row.pidRoot);
  out += ',';
  appendWide(out, "sizeLoc", formatSize(onDisk));
  out += '}';
}

void appendFolder(std::string& out, const FolderStore::FolderRow& row) {
  out += '{';
  appendText(out, "id", row.id);
  out += ',';
  appendRecordText(out, "nameLoc", row.nameLoc);
  out += ',';
  appendRecordText(out, "pathLoc", row.pathLoc);
  out += ',';
  appendRecordText(out, "pathRel", row.pathRel);
  out += ',';
  appendText(out, "pid", row.pid);
  out += ',';
  appendText(out, "pidRoot", row.pidRoot);
  out += '}';
}

// Refreshes the folder's totals from its database.
void readTotals(FolderData& folder) {
  try {
    FolderStore::loadRoot(folder);
  } catch (const std::exception&) {
    // A file that is no folder database: the totals stay as they were.
  }
}

// Job threads that measure and write the file rows. Measuring a file is a
// system call of a few microseconds, most of a row's cost; the rows
// themselves come one after another from the one cursor.
constexpr int kWriterThreads = 4;
// Batches in flight: every writer has one to work on while the next waits.
constexpr size_t kBatches = 2 * kWriterThreads;

// The form's pass: the folder's totals read on a connection of their own
// and the "files" rows measured on disk and written to text on job
// threads, a batch of consecutive rows at a time, while the calling thread
// reads the rows in order and appends the batches' texts in that order. At
// most kBatches batches are held, whatever the size of the folder.
//
// Lives on the stack of FolderForm::append, on its thread. Thread-safety: a
// batch belongs to the calling thread until it is posted and again once it
// is written; the flags that say so are guarded by lock_.
class FormPass {
 public:
  // Starts the job threads and the read of the totals.
  explicit FormPass(FolderData& folder);
  FormPass(const FormPass&) = delete;
  FormPass& operator=(const FormPass&) = delete;

  // Appends `"files":[...],` with every row of the cursor, nothing when it
  // has none.
  void appendFiles(FolderStore::PendingCursor& cursor, std::string& out);
  // Waits until the folder's totals are read.
  void waitForTotals();

 private:
  struct Batch {
    // The first `count` rows are the batch's; the rows' room is reused.
    std::vector<FolderStore::PendingRow> rows;
    size_t count = 0;
    std::string text;  // the rows' file forms, "," between them
    platform::FileMeter meter;
    bool written = false;  // guarded by lock_
  };

  // Runs `task` on a job thread, or here when the pool has none.
  void run(std::function<void()> task);
  // On a job thread: the batch's text.
  void write(Batch& batch);
  // Waits for the text of the batch read as number `index` (from 0) and
  // appends it.
  void appendWritten(size_t index, std::string& out);

  FolderData& folder_;
  // A row's record keeps the block size that a new record starts with.
  const int32_t rowBlockSize_ = FileData().blockSize;
  std::mutex lock_;
  std::condition_variable done_;  // a batch written or the totals read
  bool totalsRead_ = false;       // guarded by lock_
  std::array<Batch, kBatches> batches_;
  // Last: it goes first and lets its threads finish with the members above.
  Tavrel::Threading::JobPool pool_{kWriterThreads};
};

FormPass::FormPass(FolderData& folder) : folder_(folder) {
  run([this] {
    readTotals(folder_);
    {
      std::lock_guard<std::mutex> guard(lock_);
      totalsRead_ = true;
    }
    done_.notify_one();
  });
}

void FormPass::run(std::function<void()> task) {
  if (pool_.threads() == 0) {
    task();
  } else {
    pool_.post(std::move(task));
  }
}

void FormPass::appendFiles(FolderStore::PendingCursor& cursor, std::string& out) {
  size_t read = 0;      // batches read and posted
  size_t appended = 0;  // batches appended, the oldest first
  for (;;) {
    Batch& batch = batches_[read % kBatches];
    // Every batch in flight: this one, the oldest, goes out first.
    if (read - appended == kBatches) appendWritten(appended++, out);
    batch.rows.resize(FolderForm::kBatchRows);
    batch.count = 0;
    while (batch.count < batch.rows.size() && FolderStore::nextRow(cursor, batch.rows[batch.count])) ++batch.count;
    if (batch.count == 0) break;
    {
      std::lock_guard<std::mutex> guard(lock_);
      batch.written = false;
    }
    run([this, &batch] { write(batch); });
    ++read;
  }
  while (appended < read) appendWritten(appended++, out);
  if (read > 0) out += "],";
}

void FormPass::write(Batch& batch) {
  batch.text.clear();
  for (size_t i = 0; i < batch.count; ++i) {
    if (i > 0) batch.text += ',';
    appendFile(batch.text, batch.rows[i], rowBlockSize_, batch.meter);
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    batch.written = true;
  }
  done_.notify_one();
}

void FormPass::appendWritten(size_t index, std::string& out) {
  const Batch& batch = batches_[index % kBatches];
  {
    std::unique_lock<std::mutex> guard(lock_);
    done_.wait(guard, [&batch] { return batch.written; });
  }
  out += index == 0 ? "\"files\":[" : ",";
  out += batch.text;
}

void FormPass::waitForTotals() {
  std::unique_lock<std::mutex> guard(lock_);
  done_.wait(guard, [this] { return totalsRead_; });
}

}  // namespace

void FolderForm::append(FolderData& folder, std::string& out, const char* eventName) {
  FormPass pass(folder);
  FolderStore::Connection connection;
  FolderStore::open(connection, folder.dbPath);
  out += '{';
  {
    FolderStore::PendingCursor cursor = FolderStore::selectPending(connection);
    pass.appendFiles(cursor, out);
  }
  pass.waitForTotals();
  appendKey(out, "filesCount");
  appendInt(out, folder.fileCount);
  out += ",\"folders\":[";
  {
    FolderStore::FolderCursor cursor = FolderStore::selectFolders(connection);
    FolderStore::FolderRow row;
    for (bool first = true; FolderStore::nextFolder(cursor, row); first = false) {
      if (!first) out += ',';
      appendFolder(out, row);
    }
  }
  out += "],";
  appendKey(out, "foldersCount");
  appendInt(out, folder.folderCount);
  out += ',';
  appendText(out, "id", folder.id);
  out += ',';
  appendKey(out, "lenLoc");
  appendInt(out, folder.lenLoc);
  out += ',';
  if (eventName != nullptr) {
    appendText(out, "name", eventName);
    out += ',';
  }
  appendWide(out, "nameLoc", FileData::nameOf(folder.pathLoc));
  out += ',';
  appendWide(out, "pathLoc", folder.pathLoc);
  out += ",\"perSvr\":\"0%\",";
  appendWide(out, "sizeLoc", formatSize(folder.lenLoc));
  out += '}';
}
