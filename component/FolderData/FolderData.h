// The record of one local folder that the page opened: a file record whose
// id, path and extra fields describe the folder, with the folder's totals and
// the path of its database.
//
// Its full form, which lists every file, is written as text by FolderForm.
//
// Always held by shared_ptr (make_shared). Filled on the thread that builds
// it before it is shared; afterwards only `completes` and `lenSvr` change
// (atomically) while several threads hold it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <json/value.h>

#include "component/FileData/FileData.h"

class FolderData : public FileData {
 public:
  // A new id; counts 0, both paths empty.
  FolderData();

  // A folder keeps its progress in its database, never in a state file.
  void save() override;
  bool load() override;

  // Fills the record from a post_folder message ("id", "pathLoc", "fields")
  // and loads its totals and block size from its database. Never throws:
  // false for a member of the wrong kind (the record keeps what was set
  // before it). An id that could lead the database path elsewhere ("/", "\"
  // or NUL), or a path holding a NUL, gets no database path, and so does a
  // database whose totals cannot be read (not one of this component's,
  // locked past the wait).
  bool fromJson(const Json::Value& message);

  // The element of an "open_folders" list: "id", "nameLoc", "pathLoc" and
  // "fields" (null when there are none).
  void toShortJson(Json::Value& out) const;

  // Where the database of the folder at `pathLoc` with `id` lives: beside the
  // folder, named after it ("<pathLoc>.<id>.db"). `pathLoc` is taken as it
  // is: the callers strip its trailing separator first.
  static std::wstring databasePath(const std::wstring& pathLoc, const std::string& id);

  int32_t fileCount = 0;
  int32_t folderCount = 0;
  std::atomic<int32_t> completes{0};
  std::wstring dbPath;
  std::wstring pathSvrRoot;
};
