// The settings record that init fills from the page's configuration. The
// field names are the configuration keys. One per connection in the local
// server. Written only by init on the command thread, before any job that
// reads it starts; read-only afterwards, so jobs read it without a lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class UploadSettings {
 public:
  UploadSettings() = default;

  // Stores the filter; "*" clears filterList, anything else splits it at
  // every comma (empty pieces kept).
  void setFilter(const std::wstring& filter);
  // True when filterList is empty or the path ends with a piece, ignoring case.
  bool matchesFilter(const std::wstring& path) const;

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
