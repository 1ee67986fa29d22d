/*
 * Helpers for tests that compare a folder on disk with what a test server received and with the
 * rows of a database. writeTree makes the files, readTree and serverTree bring both sides into the
 * same form, a map from path to bytes, and treeDifference reports where two such maps differ.
 * holdBlockOf and waitForBlock let a test stop a transfer at a chosen block, and the last
 * functions read or change the database directly.
 */
#include "support/FolderTree.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "support/LargeFiles.h"
#include "support/TestHttpServer.h"

namespace support {

bool writeTree(const std::string& root, const std::vector<TreeFile>& files) {
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) return false;
  // Seeds run 11, 12, 13 in list order, so each file has its own and the same list gives the same
  // seeds again.
  uint64_t seed = 11;
  for (const auto& file : files) {
    const std::filesystem::path path = std::filesystem::path(root) / file.rel;
    std::filesystem::create_directories(path.parent_path(), error);
    // The error code is checked and not the return value, which is also false when the folder
    // already exists.
    if (error || !writePatternFile(path.string(), file.size, seed++)) return false;
  }
  return true;
}

std::map<std::string, std::string> readTree(const std::string& root, const std::vector<TreeFile>& files) {
  std::map<std::string, std::string> tree;
  // Only the listed files are read; others under the root don't appear in the result.
  for (const auto& file : files) tree[file.rel] = readWholeFile(root + "/" + file.rel);
  return tree;
}

// Returns an empty string when both trees are equal, otherwise one line per differing path, such
// as "a.txt: expected 3 bytes, got missing".
std::string treeDifference(const std::map<std::string, std::string>& expected,
                           const std::map<std::string, std::string>& actual) {
  std::string out;
  auto describe = [](const std::map<std::string, std::string>& tree, const std::string& path) {
    const auto found = tree.find(path);
    return found == tree.end() ? std::string("missing") : std::to_string(found->second.size()) + " bytes";
  };
  // Used as a sorted set of the paths on either side: one found in both is reported once, and the
  // lines come out in path order.
  std::map<std::string, bool> paths;
  for (const auto& entry : expected) paths[entry.first] = true;
  for (const auto& entry : actual) paths[entry.first] = true;
  for (const auto& [path, unused] : paths) {
    const auto a = expected.find(path);
    const auto b = actual.find(path);
    if (a != expected.end() && b != actual.end() && a->second == b->second) continue;
    out += path + ": expected " + describe(expected, path) + ", got " + describe(actual, path) +
           (a != expected.end() && b != actual.end() ? " (content differs)" : "") + "\n";
  }
  return out;
}

// Undoes form encoding: "a+b%2Fc" becomes "a b/c". A percent sign with fewer than two characters
// behind it is kept as it is.
std::string formDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::map<std::string, std::string> serverIds(const TestHttpServer& server, const std::string& prefix) {
  std::map<std::string, std::string> ids;
  for (const auto& request : server.requests()) {
    const auto field = request.fields.find("pathSvr");
    if (field == request.fields.end()) continue;
    const std::string path = formDecode(field->second);
    // With the prefix "/up/", the path "/up/x/a.txt" gets the key "x/a.txt". A file can have many
    // requests; the "id" header of the last one in the list wins.
    if (path.compare(0, prefix.size(), prefix) == 0) ids[path.substr(prefix.size())] = request.header("id");
  }
  return ids;
}

std::map<std::string, std::string> serverTree(const TestHttpServer& server, const std::string& prefix) {
  std::map<std::string, std::string> tree;
  // End the prefix with a slash to get relative keys like those of readTree, which treeDifference
  // can then match.
  for (const auto& [path, id] : serverIds(server, prefix)) tree[path] = server.fileBytes(id);
  return tree;
}

std::function<ScriptedReply(const RecordedRequest&)> holdBlockOf(const std::string& serverPath,
                                                                 const std::string& blockIndex) {
  // The strings are captured by value because the function is called long after the arguments may
  // be gone.
  return [serverPath, blockIndex](const RecordedRequest& request) {
    ScriptedReply reply = TestHttpServer::defaultReply(request);
    const auto field = request.fields.find("pathSvr");
    // Other requests get the default reply unheld. The block index is compared as text, so it must
    // be written just as the header has it.
    reply.holdUntilReleased = field != request.fields.end() && formDecode(field->second) == serverPath &&
                              request.header("blockIndex") == blockIndex;
    return reply;
  };
}

bool waitForBlock(const TestHttpServer& server, const std::string& serverPath, const std::string& blockIndex,
                  int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Uses the same test as holdBlockOf, so a test can hold a block and then wait until its
    // request has arrived. The list is searched before the time is checked, so even a timeout of 0
    // looks once.
    for (const auto& request : server.requests()) {
      const auto field = request.fields.find("pathSvr");
      if (field != request.fields.end() && formDecode(field->second) == serverPath &&
          request.header("blockIndex") == blockIndex) {
        return true;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::map<std::string, FolderRow> folderRows(const std::string& database) {
  std::map<std::string, FolderRow> out;
  // Waits up to 5000 ms for a lock held by another connection, as the code under test may have the
  // database open. Opening read-only does not create a missing file; SQLiteCpp throws instead.
  SQLite::Database db(database, SQLite::OPEN_READONLY, 5000);
  SQLite::Statement query(db, "select pathRel,lenLoc,lenSvr,complete,f_id from files");
  while (query.executeStep()) {
    FolderRow row;
    row.lenLoc = query.getColumn(1).getInt64();
    row.lenSvr = query.getColumn(2).getInt64();
    // Only the value 1 counts as complete.
    row.complete = query.getColumn(3).getInt() == 1;
    row.fileId = query.getColumn(4).getString();
    out[query.getColumn(0).getString()] = row;
  }
  return out;
}

std::set<std::string> completeFileIds(const std::string& database) {
  std::set<std::string> ids;
  for (const auto& [rel, row] : folderRows(database)) {
    // A set holds each id once, so rows that share a file id add one entry.
    if (row.complete) ids.insert(row.fileId);
  }
  return ids;
}

void alterDatabase(const std::string& database, const std::string& sql) {
  // Without the create flag a wrong path throws and leaves no new, empty database behind.
  SQLite::Database db(database, SQLite::OPEN_READWRITE, 5000);
  db.exec(sql);
}

}  // namespace support
