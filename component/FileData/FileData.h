// The record of one local file that the page may check or upload, its JSON
// form, and the state file that keeps an unfinished upload's record beside
// the file ("<pathLoc>.<id>.cfg").
//
// Always created with std::make_shared and held through shared pointers.
// Thread-safety: a record is filled on one thread before it is shared;
// afterwards only `lenSvr` changes (atomic), and toJson() may run on any
// thread that holds the record. save() and load() run on one thread at a
// time (the registry runs no two jobs of one id together).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Json {
class Value;
}

class FileData : public std::enable_shared_from_this<FileData> {
 public:
  // A record with a new random id.
  FileData();
  // A record with an id it already has, as one read back from a folder's
  // rows: making a random id first would seed a generator on each new
  // thread that reads rows, which costs more than the rows.
  explicit FileData(std::string knownId);
  virtual ~FileData() = default;
  FileData(const FileData&) = delete;
  FileData& operator=(const FileData&) = delete;

  // A record for a file found by a folder scan: `pid` = parentId, `pathLoc`
  // = path, `lenLoc` = its size on disk.
  static std::shared_ptr<FileData> createForPath(const std::wstring& path, const std::string& parentId);

  // The name part of a path (after the last separator, "/" or where the
  // host's paths are Windows paths also "\"; a trailing separator stays
  // with the name) and its extension (from the last "." of the name, empty
  // when there is none).
  static std::wstring nameOf(const std::wstring& path);
  static std::wstring extensionOf(const std::wstring& path);
  // The same for the well-formed UTF-8 text of a path: the separators and
  // "." are single bytes there, which no other character contains.
  static std::string nameOf(const std::string& utf8Path);
  static std::string extensionOf(const std::string& utf8Path);

  // A count read from a message or a server reply: an
  // integral number within the signed 64-bit range gives its value, a text
  // its leading decimal digits (leading blanks and one sign allowed; none or
  // out of range: 0); anything else 0.
  static int64_t readInt64(const Json::Value& value);

  // Adds every member of `fields` (an object, or null) as text, keeping
  // entries already present. False, with `fields` partly filled, when it is
  // neither an object nor null or a member is an array or an object.
  bool setFields(const Json::Value& fields);
  // Fills the record from a post_file message ("lenSvr", "pathLoc",
  // "pathSvr", "id", "fields"), measures the file, sets cfgPath (only for a
  // safe id) and merges the state file. False when the message or the state
  // file holds a value of the wrong kind or malformed UTF-8: the caller then
  // drops the command and the record.
  bool fromJson(const Json::Value& message);

  // False when `id` holds "/" or NUL: a path formed from such an id would
  // point into another folder or be cut short. Commands that form a path
  // from the id drop it.
  bool hasSafeId() const;

  // Sets the members of the JSON form in `out` (an object or null), reading
  // the size on disk now.
  virtual void toJson(Json::Value& out);
  // The "fields" member of the JSON forms: an object of the extra fields as
  // texts, null when there are none.
  Json::Value fieldsToJson() const;
  // Writes the JSON form to cfgPath; a failure is ignored. Nothing without
  // a cfgPath.
  virtual void save();
  // Merges the state file at cfgPath when it exists; the larger lenSvr
  // wins. A state file that cannot be read as a record (no JSON, no object,
  // a member of the wrong kind, an unsafe id) is renamed aside to
  // "<cfgPath>.bad" (or .bad1, .bad2, ...) with one trace line, and the
  // record keeps the message's values. True unless a subclass fails.
  virtual bool load();
  // Deletes the state file; a failure is ignored.
  void removeState();

  int32_t rowId = 0;
  std::atomic<int64_t> lenSvr{0};
  int64_t lenLoc = 0;
  std::wstring pathLoc;
  std::wstring nameLoc;
  std::wstring pathSvr;
  std::wstring pathRel;
  std::wstring cfgPath;
  std::string md5;
  std::string id;
  std::string pid;
  std::string pidRoot;
  int32_t blockSize = 0;
  std::map<std::string, std::string> fields;

 private:
  // Takes the stored record in `text` over this one; false, changing
  // nothing, when it is no record.
  bool mergeState(const char* text, size_t size);
  void setStateAside();
};
