#include "component/FolderData/FolderScanner.h"

#include "component/FileData/FileData.h"
#include "component/FolderData/FolderData.h"
#include "component/FolderData/FolderStore.h"
#include "component/Uploader/EngineEvents.h"
#include "platform/DirectoryList.h"

namespace {

// The entry's path relative to the scanned folder, whose own is empty.
std::wstring relativePath(const FileData& parent, const std::wstring& name) {
  return parent.pathRel.empty() ? name : parent.pathRel + L"/" + name;
}

}  // namespace

std::wstring FolderScanner::rootOf(const std::wstring& path) {
  if (path.size() > 1 && path.back() == L'/') return path.substr(0, path.size() - 1);
  return path;
}

void FolderScanner::scan(const std::wstring& path) {
  rootPath = rootOf(path);
  // A folder job settles both paths before its scan thread starts, where
  // other commands read them: they are written only when they differ.
  const std::wstring dbPath = FolderData::databasePath(rootPath, folder->id);
  if (folder->pathLoc != rootPath) folder->pathLoc = rootPath;
  if (folder->dbPath != dbPath) folder->dbPath = dbPath;
  folder->fileCount = 0;
  folder->folderCount = 0;
  folder->lenLoc = 0;

  // A scan starts from an empty database: rows of an earlier scan would
  // otherwise stay beside the new ones under other ids, and an upload would
  // send every file twice. Another program's file at the name stays, and
  // the scan ends without a database.
  FolderStore::Connection connection;
  if (FolderStore::removeOwn(folder->dbPath)) FolderStore::open(connection, folder->dbPath);
  if (!connection) {
    stopFlag->store(true);
    error(EngineEvents::kRowsExhausted);
    return;
  }
  FolderStore::Statement insert = FolderStore::beginScan(connection);
  // Subfolder rows go into the same batch as they are found: the scan keeps
  // no list that grows with the folder.
  FolderStore::Statement folderInsert = FolderStore::prepareFolderInsert(connection);

  int32_t accepted = 0;
  boost::signals2::scoped_connection files = fileFound.connect([&](const std::shared_ptr<FileData>& file) {
    ++accepted;
    FolderStore::insertFile(insert.get(), *file);
    if (settings.maxFileSize > 0 && file->lenLoc > settings.maxFileSize) {
      stopFlag->store(true);
      error(9);
    }
    if (settings.maxFolderFiles > 0 && accepted > settings.maxFolderFiles) {
      stopFlag->store(true);
      error(10);
    }
  });
  boost::signals2::scoped_connection folders = folderFound.connect(
      [&](const std::shared_ptr<FileData>& sub) { FolderStore::insertFolder(folderInsert.get(), *sub); });

  walk(rootPath, *folder);

  folderInsert.reset();
  FolderStore::endScan(connection, insert);
  FolderStore::insertRoot(connection, *folder);
}

void FolderScanner::walk(const std::wstring& directory, const FileData& parent) {
  std::vector<platform::DirectoryEntry> entries;
  if (!platform::listDirectory(directory, entries)) return;
  for (const auto& entry : entries) {
    if (stopped()) return;
    const std::wstring full = platform::childPath(directory, entry.name);
    if (entry.kind == platform::DirectoryEntry::Kind::Directory) {
      auto sub = std::make_shared<FileData>();
      sub->pid = parent.id;
      sub->pidRoot = folder->id;
      sub->pathLoc = full;
      sub->nameLoc = entry.name;
      sub->pathRel = relativePath(parent, entry.name);
      ++folder->folderCount;
      folderFound(sub);
      walk(full, *sub);
      continue;
    }
    // Entries that are neither files nor directories count as system
    // entries: never accepted (opening a FIFO would block).
    if (entry.kind != platform::DirectoryEntry::Kind::File) continue;
    if (entry.hidden && !settings.IncludeHide) continue;
    if (!settings.matchesFilter(full)) continue;
    // Measured by the listing: opening each file once more only to learn
    // its size would cost more than the rest of the walk.
    auto file = std::make_shared<FileData>();
    file->pid = parent.id;
    file->pathLoc = full;
    file->lenLoc = entry.size;
    file->pidRoot = folder->id;
    file->nameLoc = entry.name;
    file->pathRel = relativePath(parent, entry.name);
    file->pathSvr = file->pathRel;
    folder->lenLoc += file->lenLoc;
    ++folder->fileCount;
    fileFound(file);
    if (!stopped()) progress(folder->fileCount, folder->lenLoc);
  }
}
