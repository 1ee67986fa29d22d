// One scan of a folder: walks its tree depth first, in name order, and
// writes one database row per accepted file and per subfolder and the
// folder's totals into a fresh folder database beside it. Stops early when
// the stop flag is set, by the job or by the scanner itself when a file is
// larger than maxFileSize (error 9) or more than maxFolderFiles files were
// found (error 10); the rows found so far are still written.
//
// Not shared: one object runs one scan on the calling thread, and its
// signals run there, in connection order. Only the stop flag is touched by
// other threads. The settings are a copy taken before the scan starts, so a
// closing connection or a later init cannot change them under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "component/UploadSettings.h"

class FileData;
class FolderData;

class FolderScanner {
 public:
  FolderScanner() = default;
  FolderScanner(const FolderScanner&) = delete;
  FolderScanner& operator=(const FolderScanner&) = delete;

  // (files so far, bytes so far), after each accepted file while not stopped.
  boost::signals2::signal<void(int32_t, int64_t)> progress;
  // A limit ended the scan; the stop flag is already set.
  boost::signals2::signal<void(uint32_t)> error;

  std::shared_ptr<std::atomic<bool>> stopFlag;
  std::wstring rootPath;
  std::shared_ptr<FolderData> folder;
  UploadSettings settings;

  boost::signals2::signal<void(const std::shared_ptr<FileData>&)> folderFound;
  boost::signals2::signal<void(const std::shared_ptr<FileData>&)> fileFound;

  // Sets the folder's path (rootOf the given one), totals and database
  // path, removes an earlier database of the folder, and runs the scan.
  void scan(const std::wstring& path);
  // The path without one trailing "/" ("\" is an ordinary name character
  // here); "/" itself stays.
  static std::wstring rootOf(const std::wstring& path);

 private:
  void walk(const std::wstring& directory, const FileData& parent);
  bool stopped() const { return stopFlag && stopFlag->load(); }
};
