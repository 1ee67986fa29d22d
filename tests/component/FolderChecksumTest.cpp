// The folder checksum pass: checksums of every file as OpenSSL computes
// them, with a bounded number of files open at once, the folder's percent
// texts, vanished and shrinking files, stops, and the checks that precede
// the pass.
#include <dirent.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <json/value.h>

#include "Biz/Helpers.h"
#include "component/FolderData/FolderScanner.h"
#include "component/FolderFixture.h"
#include "support/SqliteFile.h"

namespace {

using Names = std::vector<std::string>;

// The reference value for these tests: it hashes the bytes in one EVP_Digest call, outside the
// pass under test, so a mistake in how the pass splits files into blocks shows up as a difference.
std::string opensslMd5(const std::string& path) {
  const std::string bytes = support::readWholeFile(path);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // For MD5, length comes back as 16, which limits hexText to the filled part of the larger
  // buffer.
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return hexText(digest, length);
}

// Counts, while it runs, the descriptors of this process open on files
// under `folder`, and keeps the largest count seen.
class OpenFileWatch {
 public:
  // The added "/" limits the prefix match to entries inside the folder. The database lies beside
  // it, as in "photos.<id>.db" next to "photos/", so SQLite's own descriptors are not counted.
  explicit OpenFileWatch(std::string folder) : folder_(std::move(folder) + "/") {
    thread_ = std::thread([this] {
      while (!done_.load()) {
        int open = 0;
        // The listing includes the descriptor opendir has just opened, whose target lies under
        // /proc, and "." and "..", on which readlink fails. None of them adds to the count.
        if (DIR* fds = ::opendir("/proc/self/fd")) {
          while (const dirent* entry = ::readdir(fds)) {
            char target[4096];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            // readlink writes no terminating NUL, so the string below is built from the returned
            // length.
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(folder_, 0) == 0) ++open;
          }
          ::closedir(fds);
        }
        // A separate load and store is enough because this thread is the sole writer of most_.
        if (open > most_.load()) most_.store(open);
      }
    });
  }
  // A failed ASSERT returns from the test before its own stop(). Without the join here, destroying
  // a running std::thread would end the process.
  ~OpenFileWatch() { stop(); }
  // Joins before reading most_, so the round in progress still counts. A second call finds nothing
  // to join and returns the same number, which lets the destructor follow an explicit stop().
  int stop() {
    done_.store(true);
    if (thread_.joinable()) thread_.join();
    return most_.load();
  }

 private:
  std::string folder_;
  std::atomic<bool> done_{false};
  std::atomic<int> most_{0};
  std::thread thread_;
};

class FolderChecksumTest : public foldertest::FolderFixture {
 protected:
  // These settings belong to the first host. A test that replaces host has to set again what it
  // depends on.
  FolderChecksumTest() {
    host->settings.CryptoType = "md5";
    host->settings.maxFileSize = 0;
  }

  // Runs a checksum pass to its end; `onEvent` runs on the pass's threads.
  std::shared_ptr<FdUploader> checkPass(const std::shared_ptr<FolderData>& folder,
                                        std::function<void(FdUploader&, const Json::Value&)> onEvent = {}) {
    auto job = makeJob(folder);
    if (onEvent) {
      // A raw pointer, because the job holds the host and the host holds this callback: a
      // shared_ptr here would close a cycle. The local job outlives the callback, which is cleared
      // before the return.
      FdUploader* raw = job.get();
      host->onEvent = [raw, onEvent](const Json::Value& event) { onEvent(*raw, event); };
    }
    // Counted before check() starts, so a removal left by an earlier pass on the same host cannot
    // end the wait too soon.
    const size_t removed = host->removed().size();
    job->check();
    EXPECT_TRUE(host->waitRemoved(removed + 1, 60000));
    // The callbacks capture locals of the tests by reference, so none may stay in the host after
    // the pass.
    host->onEvent = nullptr;
    return job;
  }

  // The md5 column of every file row, by pathRel.
  std::map<std::string, std::string> storedChecksums(const FolderData& folder) {
    support::SqliteFile db(dbPath(folder));
    std::map<std::string, std::string> result;
    for (const auto& row : db.rows("select pathRel, md5 from files")) result[row[0]] = row[1];
    return result;
  }

  // Copied into Names so that it compares with a braced list. Progress events are not part of it:
  // the tests expect a single name here even after several md5_process events.
  Names outcome() const {
    Names result;
    for (const auto& name : host->outcome()) result.push_back(name);
    return result;
  }
};

TEST_F(FolderChecksumTest, EveryChecksumMatchesOpenSslWithBoundedOpenFiles) {
  std::vector<std::string> rels;
  for (int i = 0; i < 24; ++i) {
    const std::string rel = (i % 3 == 0 ? "sub/" : "") + std::string("f") + std::to_string(i) + ".bin";
    // Sizes from none to several hashing blocks.
    makeFile(rel, i == 5 ? 0 : (i % 4 == 0 ? 2621440 + i : 1000 * i + 7), static_cast<uint64_t>(i));
    rels.push_back(rel);
  }
  for (int32_t threads : {1, 3, 7}) {
    SCOPED_TRACE("Md5Thread " + std::to_string(threads));
    host = std::make_shared<enginetest::EngineHost>();
    host->settings.postReady = true;
    host->settings.CryptoType = "md5";
    host->settings.Md5Thread = threads;
    auto folder = scanned();
    OpenFileWatch watch(root);
    // The workers' events come from the pass's slot threads, never from a
    // thread made for one file.
    std::mutex seenLock;
    std::set<std::thread::id> workerThreads;
    checkPass(folder, [&](FdUploader&, const Json::Value& event) {
      if (event["name"].asString() != "md5_process") return;
      std::lock_guard<std::mutex> guard(seenLock);
      workerThreads.insert(std::this_thread::get_id());
    });
    const int most = watch.stop();
    EXPECT_GE(most, 1);
    EXPECT_LE(most, threads);
    EXPECT_GE(workerThreads.size(), 1u);
    EXPECT_LE(workerThreads.size(), static_cast<size_t>(threads));
    ASSERT_EQ(outcome(), Names{"md5_complete"});

    const auto stored = storedChecksums(*folder);
    ASSERT_EQ(stored.size(), rels.size());
    for (const auto& rel : rels) {
      // A file of 0 bytes is not hashed: its checksum stays empty.
      const std::string expected = rel == "f5.bin" ? "" : opensslMd5(root + "/" + rel);
      EXPECT_EQ(stored.at(rel), expected) << rel;
    }
    const Json::Value complete = host->events().back();
    EXPECT_EQ(complete.getMemberNames(), (Names{"data", "id", "name"}));
    EXPECT_EQ(complete["id"].asString(), folder->id);
    EXPECT_EQ(complete["data"]["files"].size(), rels.size());
    for (const auto& file : complete["data"]["files"]) {
      EXPECT_EQ(file["md5"].asString(), stored.at(file["pathRel"].asString()));
    }
    const Json::Value last = [&] {
      Json::Value found;
      for (const auto& event : host->events()) {
        if (event["name"].asString() == "md5_process") found = event;
      }
      return found;
    }();
    EXPECT_EQ(last["percent"].asString(), "100.00%");
  }
}

TEST_F(FolderChecksumTest, PercentIsTheFolderShareOfAllWorkersBytes) {
  makeFile("a", 100);
  makeFile("b", 200);
  makeFile("c", 700);
  makeFile("d", 0);
  // One worker fixes the order. Of 1000 bytes in total, 100, then 300, then 1000 are done; "d" has
  // no bytes and causes no event.
  host->settings.Md5Thread = 1;
  checkPass(scanned());
  Names percents;
  for (const auto& event : host->events()) {
    if (event["name"].asString() == "md5_process") percents.push_back(event["percent"].asString());
  }
  EXPECT_EQ(percents, (Names{"10.00%", "30.00%", "100.00%"}));
}

TEST_F(FolderChecksumTest, AMissingFileStopsThePassAnyOtherFailureOnlyItsFile) {
  struct Case {
    const char* label;
    // Acts on the file "c", the middle one, at this md5_process of the pass.
    std::function<void(const std::string&)> damage;
    int64_t size;
    int atEvent;
    bool stopsThePass;
  } cases[] = {
      // Before it is opened: at the first file's event.
      {"deleted", [](const std::string& path) { ::unlink(path.c_str()); }, 300, 1, true},
      // Cannot be opened as a file either: missing as far as the pass can tell.
      {"a folder at its name",
       [](const std::string& path) {
         ::unlink(path.c_str());
         std::filesystem::create_directory(path);
       },
       300, 1, true},
      // Before it is opened: it opens, and gives nothing of what the scan saw.
      {"cut to nothing", [](const std::string& path) { ::truncate(path.c_str(), 0); }, 300, 1, false},
      // At its own first block: hashed in windows of 10 MiB, the second
      // window comes up short.
      {"cut short", [](const std::string& path) { ::truncate(path.c_str(), 1048576); }, 25165824, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host = std::make_shared<enginetest::EngineHost>();
    host->settings.postReady = true;
    host->settings.CryptoType = "md5";
    host->settings.Md5Thread = 1;
    std::filesystem::remove_all(root);
    for (const char* name : {"a", "b", "d", "e"}) makeFile(name, 300);
    const std::string damaged = makeFile("c", c.size);
    auto folder = scanned();
    int seen = 0;
    checkPass(folder, [&](FdUploader&, const Json::Value& event) {
      if (event["name"].asString() == "md5_process" && ++seen == c.atEvent) c.damage(damaged);
    });
    ASSERT_EQ(outcome(), c.stopsThePass ? Names{"post_error"} : (Names{"post_error", "md5_complete"}));
    Json::Value error;
    for (const auto& event : host->events()) {
      if (event["name"].asString() == "post_error") error = event;
    }
    EXPECT_EQ(error["value"].asInt(), 6);
    EXPECT_EQ(error["id"].asString(), folder->id);
    EXPECT_EQ(error["pathLoc"].asString(), damaged);
    EXPECT_EQ(error["pathRel"].asString(), "c");
    const auto stored = storedChecksums(*folder);
    // What was hashed before the failure is kept; a failed file has no
    // checksum, never one of part of it.
    for (const char* name : {"a", "b"}) EXPECT_EQ(stored.at(name), opensslMd5(root + "/" + name)) << name;
    EXPECT_EQ(stored.at("c"), "");
    for (const char* name : {"d", "e"}) {
      EXPECT_EQ(stored.at(name), c.stopsThePass ? "" : opensslMd5(root + "/" + name)) << name;
    }
  }
}

TEST_F(FolderChecksumTest, StopKeepsWhatWasHashedAndTellsOnlyWithTip) {
  for (bool tip : {true, false}) {
    SCOPED_TRACE(tip ? "tip" : "no tip");
    host = std::make_shared<enginetest::EngineHost>();
    host->settings.postReady = true;
    host->settings.CryptoType = "md5";
    host->settings.Md5Thread = 1;
    std::filesystem::remove_all(root);
    for (const char* name : {"a", "b", "c", "d", "e"}) makeFile(name, 100);
    auto folder = scanned();
    checkPass(folder, [tip](FdUploader& job, const Json::Value& event) {
      // 60.00% is the event of "c", the third of five files of 100 bytes. Its bytes are already
      // counted, yet it ends without a checksum, while "a" and "b" keep theirs. Events without a
      // percent read as an empty text and do not match.
      if (event["percent"].asString() == "60.00%") job.stop(tip);
    });
    EXPECT_EQ(outcome(), tip ? Names{"post_stoped"} : Names{});
    const auto stored = storedChecksums(*folder);
    EXPECT_EQ(stored.at("a"), opensslMd5(root + "/a"));
    EXPECT_EQ(stored.at("b"), opensslMd5(root + "/b"));
    for (const char* name : {"c", "d", "e"}) EXPECT_EQ(stored.at(name), "") << name;
    Names percents;
    for (const auto& event : host->events()) {
      if (event["name"].asString() == "md5_process") percents.push_back(event["percent"].asString());
    }
    // The stopping worker's own event is the last one.
    EXPECT_EQ(percents, (Names{"20.00%", "40.00%", "60.00%"}));
  }
}

// More files than the pass holds checksums of at once (it hands them to the
// database in batches of 1000): every one is stored and in md5_complete,
// and a pass stopped past the first batch keeps all it had hashed.
TEST_F(FolderChecksumTest, APassOfSeveralBatchesStoresEveryChecksum) {
  constexpr int kFiles = 2500;
  constexpr int kStopAt = 1500;
  for (int i = 0; i < kFiles; ++i) makeFile("d" + std::to_string(i % 7) + "/f" + std::to_string(i), 10 + i % 90, i);
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "to its end");
    host = std::make_shared<enginetest::EngineHost>();
    host->settings.postReady = true;
    host->settings.CryptoType = "md5";
    host->settings.Md5Thread = stop ? 1 : 3;
    auto folder = scanned();
    int seen = 0;
    checkPass(folder, [&](FdUploader& job, const Json::Value& event) {
      if (stop && event["name"].asString() == "md5_process" && ++seen == kStopAt) job.stop(true);
    });
    EXPECT_EQ(outcome(), stop ? Names{"post_stoped"} : Names{"md5_complete"});
    const auto stored = storedChecksums(*folder);
    ASSERT_EQ(stored.size(), static_cast<size_t>(kFiles));
    size_t hashed = 0;
    for (const auto& [rel, checksum] : stored) {
      if (checksum.empty()) continue;
      ++hashed;
      EXPECT_EQ(checksum, opensslMd5(root + "/" + rel)) << rel;
    }
    // A stop within a file's event leaves that file unhashed.
    EXPECT_EQ(hashed, stop ? static_cast<size_t>(kStopAt - 1) : static_cast<size_t>(kFiles));
    if (!stop) {
      const Json::Value files = host->events().back()["data"]["files"];
      ASSERT_EQ(files.size(), static_cast<Json::ArrayIndex>(kFiles));
      for (const auto& file : files) EXPECT_EQ(file["md5"].asString(), stored.at(file["pathRel"].asString()));
    }
  }
}

TEST_F(FolderChecksumTest, RowsListedCompleteAreNotHashed) {
  makeFile("a", 100);
  auto folder = scanned();
  {
    // The inner block closes this connection before the pass works on the same database.
    support::SqliteFile db(dbPath(*folder));
    db.exec("insert into filesComplete(id) select id from files");
  }
  checkPass(folder);
  // names() includes progress events, so this also shows that no md5_process was sent.
  EXPECT_EQ(host->names(), Names{"md5_complete"});
  // With nothing hashed, the member is left out instead of being an empty array.
  EXPECT_FALSE(host->events()[0]["data"].isMember("files"));
}

// The tree has 400 bytes and 3 children, 2 files and 1 folder. A value equal to its limit passes.
// FileSizeLimit 399 fails although the larger file has 300 bytes, so it is held against the
// folder's total, whereas maxFileSize is held against single files.
TEST_F(FolderChecksumTest, ChecksBeforeThePass) {
  makeFile("a", 100);
  makeFile("sub/b", 300);
  struct Case {
    const char* label;
    std::function<void(UploadSettings&)> configure;
    bool removeFolder;
    Names outcome;
    // The value of the post_error; 0 means that no error number is expected.
    int32_t value;
  } cases[] = {
      {"no upload address", [](UploadSettings& s) { s.postReady = false; }, false, {"post_error"}, 3},
      {"above FileSizeLimit", [](UploadSettings& s) { s.FileSizeLimit = 399; }, false, {"post_error"}, 4},
      {"folder missing", [](UploadSettings&) {}, true, {"md5_error"}, 0},
      {"at FdSizeLimit", [](UploadSettings& s) { s.FdSizeLimit = 400; }, false, {"md5_complete"}, 0},
      {"above FdSizeLimit", [](UploadSettings& s) { s.FdSizeLimit = 399; }, false, {"post_error"}, 8},
      {"at FdChildLimit", [](UploadSettings& s) { s.FdChildLimit = 3; }, false, {"md5_complete"}, 0},
      {"above FdChildLimit", [](UploadSettings& s) { s.FdChildLimit = 2; }, false, {"post_error"}, 7},
      {"a file at maxFileSize", [](UploadSettings& s) { s.maxFileSize = 300; }, false, {"md5_complete"}, 0},
      {"a file above it", [](UploadSettings& s) { s.maxFileSize = 299; }, false, {"post_error"}, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host = std::make_shared<enginetest::EngineHost>();
    host->settings.postReady = true;
    host->settings.maxFileSize = 0;
    c.configure(host->settings);
    auto folder = scanned();
    // Moved away after the scan, so the database exists and the folder itself is what the pass
    // misses. It is moved back below for the next case.
    if (c.removeFolder) std::filesystem::rename(root, root + ".moved");
    checkPass(folder);
    if (c.removeFolder) std::filesystem::rename(root + ".moved", root);
    EXPECT_EQ(outcome(), c.outcome);
    // The job leaves the registry exactly once, whether the checks let the pass run or not.
    EXPECT_EQ(host->removed(), Names{folder->id});
    const Json::Value last = host->events().back();
    if (c.value != 0) {
      EXPECT_EQ(last["value"].asInt(), c.value);
    } else if (c.outcome[0] == "md5_error") {
      EXPECT_EQ(last.getMemberNames(), (Names{"id", "name"}));
    }
  }
}

}  // namespace
