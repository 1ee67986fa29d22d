// The parts of a folder's road through brd6.svr that the end-to-end folder
// tests share: a patterned tree in a temporary folder, the receiving test
// HTTP server, the server program as a child process, a page connected to
// it, and a look into the folder's database as the program left it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "edge/FileRoadFixture.h"
#include "support/FolderTree.h"

namespace road {

// The folder's server path that update_folder sets.
inline const std::string kServerRoot = "/site/tree";

// Nested folders, empty files, files of exactly one block and of two and a
// half, names beyond ASCII.
inline std::vector<support::TreeFile> standardTree() {
  return {{"empty.bin", 0},
          {"one block.bin", kBlock},
          {"sub/two and a half.bin", kBlock * 5 / 2},
          {"sub/deeper/ünïcødé 名前.bin", 3 * kBlock + 17},
          {"sub/deeper/small.txt", 100},
          {"sub/empty too.bin", 0},
          {"other/x.bin", kBlock + 1}};
}

// n files of `size` bytes spread over a few folders.
inline std::vector<support::TreeFile> manyFiles(int n, int64_t size) {
  std::vector<support::TreeFile> files;
  for (int i = 0; i < n; ++i) files.push_back({"d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin", size});
  return files;
}

class FolderUploadRoadTest : public FileRoadTest {
 protected:
  Json::Value folderConfig(const support::TestHttpServer& http, int folderThread, int procSaveTm = 60) const {
    Json::Value config = this->config(http);
    config["FolderThread"] = folderThread;
    config["ProcSaveTm"] = procSaveTm;
    return config;
  }

  // Writes the tree under a new folder `name` of the test's folder.
  std::string makeTree(const std::string& name, const std::vector<support::TreeFile>& files) {
    const std::string root = dir_.file(name);
    EXPECT_TRUE(support::writeTree(root, files));
    return root;
  }

  // add_folder, scan_folder and update_folder on `page`: the folder's id,
  // empty when a step failed.
  std::string openScanAndPlace(support::PageSession& page, const std::string& root) {
    Json::Value add = support::command("add_folder");
    add["pathLoc"] = root;
    if (!page.send(add)) return {};
    auto opened = page.waitFor("open_folders");
    if (!opened || (*opened)["folders"].size() != 1) return {};
    const std::string id = (*opened)["folders"][0]["id"].asString();
    Json::Value scan = support::command("scan_folder");
    scan["id"] = id;
    if (!page.send(scan) || !page.waitFor("scan_complete", 20000, id)) return {};
    Json::Value place = support::command("update_folder");
    place["id"] = id;
    place["pathSvr"] = kServerRoot;
    if (!page.send(place)) return {};
    return id;
  }

  static Json::Value postFolderCommand(const std::string& id, const std::string& root) {
    Json::Value message = support::command("post_folder");
    message["id"] = id;
    message["pathLoc"] = root;
    message["fields"]["token"] = "folder-token";
    return message;
  }

  static Json::Value stopCommand(const std::string& id, bool tip) {
    Json::Value message = support::command("stop_file");
    message["id"] = id;
    message["tip"] = tip;
    return message;
  }

  static std::string databasePath(const std::string& root, const std::string& id) { return root + "." + id + ".db"; }

  static std::map<std::string, support::FolderRow> rows(const std::string& database) {
    return support::folderRows(database);
  }
  static std::set<std::string> completeIds(const std::string& database) { return support::completeFileIds(database); }
  static void alter(const std::string& database, const std::string& sql) { support::alterDatabase(database, sql); }

  // The last post_error of the folder and every post_error value, in order.
  static std::vector<int> errorValues(const support::PageSession& page) {
    std::vector<int> values;
    for (const auto& received : page.named("post_error")) values.push_back(received.message["value"].asInt());
    return values;
  }
};

}  // namespace road
