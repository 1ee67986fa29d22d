// The settings record that init fills from the page's configuration. The
// field names are the configuration keys. It lives in the engine's layer
// because jobs read it (limits, block size, URL, filter of a folder scan);
// the host owns it: one per connection in the local server, written only by
// init on the command thread before any job that reads it starts and
// read-only afterwards, so jobs read it without a lock; one per process in
// the in-process hosts (instance()), written and copied under its lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class UploadSettings {
 public:
  // Block sizes must be multiples of the mapped-file granularity and leave
  // room in a request body (32-bit sizes) for its framing and for the 64 KiB
  // the memory file adds when it grows.
  static constexpr int32_t kMaxRangeSize = 0x7ffe0000;
  // Worker counts of a folder job.
  static constexpr int32_t kMinThreads = 1;
  static constexpr int32_t kMaxThreads = 10;

  UploadSettings() = default;

  // The one record of the in-process hosts, shared by every host instance of
  // the process and built on first use (thread-safe). A later init may
  // write it while jobs run: both hold instanceLock() meanwhile.
  static UploadSettings& instance();
  static std::mutex& instanceLock();

  // Stores the filter; "*" clears filterList, anything else splits it at
  // every comma (empty pieces kept, no trimming).
  void setFilter(const std::wstring& filter);
  // The pieces of a filter text between commas, empty pieces included.
  static std::vector<std::wstring> splitFilter(const std::wstring& filter);
  // True when filterList is empty or the path ends with a piece, ignoring case.
  bool matchesFilter(const std::wstring& path) const;

  // Takes a block size only when it is a positive multiple of the mapped-file
  // granularity no larger than kMaxRangeSize; false leaves RangeSize as it was.
  bool setRangeSize(int32_t bytes);
  // A worker count clamped to kMinThreads..kMaxThreads.
  static int32_t clampThreads(int32_t count);

  std::string EncodeType;
  std::wstring UrlPost;
  std::wstring Authenticate;
  std::wstring AuthName;
  std::wstring AuthPass;
  std::wstring FileFilter = L"*";
  std::string Cookie;
  std::string CryptoType;
  int32_t RangeSize = 1048576;
  int32_t Md5Thread = 3;
  int32_t FolderThread = 3;
  int32_t maxFolderFiles = 2000000;
  int32_t ProcSaveTm = 60;
  bool postReady = false;
  bool BlockMd5 = false;
  bool IncludeHide = false;
  int64_t maxFileSize = 107374182400LL;
  int64_t FileSizeLimit = 0;
  int32_t FdChildLimit = 0;
  int64_t FdSizeLimit = 0;
  std::vector<std::wstring> filterList;
};
