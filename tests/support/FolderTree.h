// Folder trees for folder-upload tests and benchmarks: a tree of patterned
// files written under a root, and the same tree as a receiving test HTTP
// server holds it, keyed by each file's server path. Free functions; each
// call works on its own files and may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace support {

class TestHttpServer;
struct RecordedRequest;
struct ScriptedReply;

struct TreeFile {
  std::string rel;  // path below the root, "/" between the parts
  int64_t size;
};

// Creates the root, the folders the files need and every file, with a
// pattern seeded by its position in the list. False when one cannot be
// written.
bool writeTree(const std::string& root, const std::vector<TreeFile>& files);

// The tree as it lies under `root`: relative path to the file's bytes.
std::map<std::string, std::string> readTree(const std::string& root, const std::vector<TreeFile>& files);

// Empty when both trees hold the same paths with the same bytes; else the
// paths that differ, with the sizes on each side (for a short message).
std::string treeDifference(const std::map<std::string, std::string>& expected,
                           const std::map<std::string, std::string>& actual);

// The form-URL-encoded text decoded: "+" is a blank, "%XY" a byte.
std::string formDecode(const std::string& text);

// What the server reassembled, by the decoded "pathSvr" field of the blocks
// (files stored under their "id" header), for the paths that begin with
// `prefix`, given without it.
std::map<std::string, std::string> serverTree(const TestHttpServer& server, const std::string& prefix);

// The "id" header each decoded server path was sent under.
std::map<std::string, std::string> serverIds(const TestHttpServer& server, const std::string& prefix);

// The handler of a server that answers correctly, except that it holds the
// block `blockIndex` (1-based, as on the wire) of the file whose decoded
// "pathSvr" is `serverPath` until the server is released.
std::function<ScriptedReply(const RecordedRequest&)> holdBlockOf(const std::string& serverPath,
                                                                 const std::string& blockIndex);
// Waits until that block has reached the server; false after `timeoutMs`.
bool waitForBlock(const TestHttpServer& server, const std::string& serverPath, const std::string& blockIndex,
                  int timeoutMs = 20000);

// One file row of a folder's database.
struct FolderRow {
  int64_t lenLoc = 0;
  int64_t lenSvr = 0;
  bool complete = false;
  std::string fileId;
};

// The file rows by relative path, read on a connection of the caller's own.
std::map<std::string, FolderRow> folderRows(const std::string& database);
// The file ids of the rows marked complete.
std::set<std::string> completeFileIds(const std::string& database);
// Runs SQL on the database, as a damaged or foreign file would hold it.
void alterDatabase(const std::string& database, const std::string& sql);

}  // namespace support
