// The events a job sends to its page and the error codes they carry. Each
// builder gives a new JSON object with "name" and "id" set; the job hands it
// to its host, which writes the text. The events that list a folder's every
// file come as text instead. Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

class FileData;
class FolderData;

class EngineEvents {
 public:
  // The "value" of post_error (an integer) and of a file's md5_error (its
  // decimal text). 13 is never used.
  enum Code : int32_t {
    kBlockFailed = 0,         // a block failed without a more specific code
    kReceiveError = 1,        // libcurl receive error
    kFileMissing = 2,         // the file cannot be opened or read whole
    kNoUploadUrl = 3,         // init has not stored "UrlPost"
    kTooLarge = 4,            // above FileSizeLimit or maxFileSize
    kEmptyFile = 5,           // the record's size is 0
    kFolderFileMissing = 6,   // a folder's file is missing or its checksum failed
    kTooManyChildren = 7,     // above FdChildLimit
    kFolderTooLarge = 8,      // above FdSizeLimit
    kFolderFileTooLarge = 9,  // a folder's file above maxFileSize
    kTooManyFiles = 10,       // a scan found more than maxFolderFiles
    kBadReply = 11,           // status 500, a reply that is not JSON, a failed preparation
    kCannotConnect = 12,      // libcurl cannot resolve the host or connect
    kRemoteNotFound = 14,     // libcurl CURLE_REMOTE_FILE_NOT_FOUND
    kBlockMd5Mismatch = 15,   // the reply's "md5" differs from the block's
    kRowsExhausted = 16,      // a folder ran out of pending rows or has no database of this component
  };

  // {"name":name,"id":id}
  static Json::Value event(const char* name, const std::string& id);

  static Json::Value md5Process(const std::string& id, int32_t percent);
  static Json::Value md5Complete(const std::string& id, const std::string& checksum);
  // "value" as decimal text.
  static Json::Value md5Error(const std::string& id, int32_t code);
  static Json::Value postProcess(const std::string& id, const std::string& percent, const std::string& time,
                                 int64_t lenSvr, const std::string& lenPost, const std::string& speed);
  static Json::Value postComplete(const std::string& id);
  // "value" as an integer.
  static Json::Value postError(const std::string& id, int32_t code);
  static Json::Value postStoped(const std::string& id);

  // Events that carry a folder's full form (FolderForm), written as text
  // (writeJson's form, newline included) because a tree of every file would
  // take ten times the text. scan_complete: the form with "name" among its
  // members.
  static std::string scanCompleteText(FolderData& folder);
  // A folder's md5_complete: "data" = the form, "id", "name".
  static std::string md5FolderCompleteText(FolderData& folder);

  // Events of folder jobs and their workers; "id" is the folder's.
  // post_process with "fileIndex" (files started) and "fileCount".
  static Json::Value folderPostProcess(const std::string& id, const std::string& percent, const std::string& time,
                                       int64_t lenSvr, const std::string& lenPost, const std::string& speed,
                                       int32_t fileIndex, int32_t fileCount);
  // post_complete with "completes" and "fileCount".
  static Json::Value folderPostComplete(const std::string& id, int32_t completes, int32_t fileCount);
  // md5_error without a value.
  static Json::Value folderMd5Error(const std::string& id);
  // md5_process with the pass's percent text ("12.50%").
  static Json::Value folderMd5Process(const std::string& id, const std::string& percent);
  // A worker's post_error: the file's JSON form when `file` is given, then
  // "name", "value" and the folder's "id" over it.
  static Json::Value folderFileError(const std::string& folderId, int32_t code, FileData* file);
};
