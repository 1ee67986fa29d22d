// The full form of a folder (the body of scan_complete, the "data" of a
// folder's md5_complete) written as JSON text straight from its database
// rows: the same bytes as writeJson of the form built as a Json::Value, but
// one row at a time, so no tree of every file is ever built. A folder of a
// million files is a message of some 370 MB; the text is the only copy.
//
// Stateless; runs on the thread that builds the event, which reads the rows
// in order on a connection of its own for the call while a few job threads
// measure the files and write their rows, a batch of kBatchRows at a time.
#pragma once

#include <cstddef>
#include <string>

class FolderData;

class FolderForm {
 public:
  // Rows measured and written as one piece of work: enough that handing a
  // batch over costs little next to measuring its files, few enough that
  // the batches in flight stay small next to the text.
  static constexpr size_t kBatchRows = 256;

  // Refreshes the folder's totals from its database (FolderStore::loadRoot;
  // an error there keeps the totals as they were), then appends the form as
  // one JSON object without a newline: "files" (every pending row in the
  // file form, measured on disk now; only when there is one), "filesCount",
  // "folders" (every subfolder row), "foldersCount", "id", "lenLoc",
  // "nameLoc", "pathLoc", "perSvr" ("0%") and "sizeLoc". A non-null
  // `eventName` adds a "name" member in its sorted place.
  static void append(FolderData& folder, std::string& out, const char* eventName = nullptr);
};
