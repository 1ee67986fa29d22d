// A folder tree on disk for the folder scan and checksum tests, and the
// host their folder jobs run under.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "component/FolderData/FolderData.h"
#include "component/FolderData/FolderScanner.h"
#include "component/FolderUploader/FdUploader.h"
#include "component/EngineHost.h"
#include "platform/Encoding.h"
#include "support/LargeFiles.h"
#include "support/TempDir.h"

namespace foldertest {

class FolderFixture : public ::testing::Test {
 protected:
  FolderFixture() : root(dir.file("photos")) {
    std::filesystem::create_directory(root);
    host = std::make_shared<enginetest::EngineHost>();
    host->settings.UrlPost = L"http://127.0.0.1:9/up";
    host->settings.postReady = true;
  }

  // A file of `size` pattern bytes at `rel` under the root, folders made.
  std::string makeFile(const std::string& rel, int64_t size, uint64_t seed = 3) {
    const std::string path = root + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(support::writePatternFile(path, size, seed)) << path;
    return path;
  }

  // The opened folder record of the root, as add_folder makes it.
  std::shared_ptr<FolderData> openFolder(const std::string& path) {
    auto folder = std::make_shared<FolderData>();
    folder->pathLoc = platform::fromUtf8(path);
    folder->blockSize = 65536;
    return folder;
  }

  // The opened folder of the root, scanned with the scanner alone (hidden
  // files included).
  std::shared_ptr<FolderData> scanned() {
    auto folder = openFolder(root);
    FolderScanner scanner;
    scanner.folder = folder;
    scanner.stopFlag = std::make_shared<std::atomic<bool>>(false);
    scanner.settings.IncludeHide = true;
    scanner.scan(folder->pathLoc);
    return folder;
  }

  std::shared_ptr<FdUploader> makeJob(const std::shared_ptr<FolderData>& folder) {
    auto job = std::make_shared<FdUploader>();
    job->host = host;
    job->setFileData(folder);
    return job;
  }

  // Runs a scan pass to its end (its registry removal).
  std::shared_ptr<FdUploader> scanPass(const std::shared_ptr<FolderData>& folder) {
    auto job = makeJob(folder);
    const size_t removed = host->removed().size();
    job->scan();
    EXPECT_TRUE(host->waitRemoved(removed + 1));
    return job;
  }

  std::string dbPath(const FolderData& folder) const { return platform::toUtf8(folder.dbPath); }

  support::TempDir dir;
  std::string root;
  std::shared_ptr<enginetest::EngineHost> host;
};

}  // namespace foldertest
