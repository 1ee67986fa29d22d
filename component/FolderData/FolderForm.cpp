#include "component/FolderData/FolderForm.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "Biz/Helpers.h"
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

// A path column as a record's wide text gives it back: malformed UTF-8 of a
// foreign database reads as U+FFFD, as in every record made from a row.
std::string asRecordText(const std::string& stored) {
  return platform::isUtf8(stored) ? stored : platform::toUtf8(platform::fromUtf8(stored));
}

// One pending row in the file form of the record made from it, its members
// in byte order of their keys.
void appendFile(std::string& out, const FolderStore::PendingRow& row, int32_t blockSize, platform::FileMeter& meter) {
  const std::wstring pathLoc = platform::fromUtf8(row.pathLoc);
  // What fileSize() tells: 0 for a file that cannot be read.
  const int64_t onDisk = std::max<int64_t>(meter.readableSize(pathLoc), 0);
  out += '{';
  appendKey(out, "blockSize");
  appendInt(out, blockSize);
  out += ',';
  appendWide(out, "ext", FileData::extensionOf(pathLoc));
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
  appendWide(out, "nameLoc", FileData::nameOf(pathLoc));
  out += ',';
  appendText(out, "pathLoc", asRecordText(row.pathLoc));
  out += ',';
  appendText(out, "pathRel", asRecordText(row.pathRel));
  out += ',';
  appendText(out, "pathSvr", asRecordText(row.pathSvr));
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
  appendText(out, "nameLoc", asRecordText(row.nameLoc));
  out += ',';
  appendText(out, "pathLoc", asRecordText(row.pathLoc));
  out += ',';
  appendText(out, "pathRel", asRecordText(row.pathRel));
  out += ',';
  appendText(out, "pid", row.pid);
  out += ',';
  appendText(out, "pidRoot", row.pidRoot);
  out += '}';
}

}  // namespace

void FolderForm::append(FolderData& folder, std::string& out, const char* eventName) {
  try {
    FolderStore::loadRoot(folder);
  } catch (const std::exception&) {
    // A file that is no folder database: the totals stay as they were.
  }
  // A row's record keeps the block size that a new record starts with.
  const int32_t rowBlockSize = FileData().blockSize;

  FolderStore::Connection connection;
  FolderStore::open(connection, folder.dbPath);
  out += '{';
  {
    FolderStore::PendingCursor cursor = FolderStore::selectPending(connection);
    FolderStore::PendingRow row;
    platform::FileMeter meter;
    // "files" is there only when there is a row.
    bool any = false;
    while (FolderStore::nextRow(cursor, row)) {
      out += any ? "," : "\"files\":[";
      any = true;
      appendFile(out, row, rowBlockSize, meter);
    }
    if (any) out += "],";
  }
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
