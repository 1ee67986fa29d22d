// Folder scan and checksum pass against plain baselines, side by side in one
// run:
// - scan_folder of a tree of small files through brd6.svr (until its
//   scan_complete, which lists every file), and the scanner's walk alone and
//   the form written after it alone in this process, against `find` over
//   the same tree plus a plain SQLite
//   program that inserts the same rows in one transaction; brd6.svr's peak
//   resident memory (VmHWM) against the size of scan_complete, then the
//   same for check_folder and the folder's md5_complete, which lists every
//   file too; the walk's own growth; for two tree sizes;
// - check_folder of 1 MiB files with Md5Thread 3 against three parallel
//   `openssl dgst -md5` processes over the same files, checksums compared.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "Biz/Helpers.h"
#include "bench/Benchmarks.h"
#include "bench/ChildRun.h"
#include "component/FolderData/FolderData.h"
#include "component/FolderData/FolderForm.h"
#include "component/FolderData/FolderScanner.h"
#include "platform/ChildProcess.h"
#include "platform/Encoding.h"
#include "support/LargeFiles.h"
#include "support/PageSession.h"
#include "support/ServerProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLongWaitMs = 30 * 60 * 1000;
constexpr int kFilesPerFolder = 1000;
constexpr int64_t kMiB = 1 << 20;

struct Options {
  int files = 100000;
  int smallFiles = 10000;
  int64_t fileSize = 1024;
  int checkFiles = 1000;
  int repeat = 2;
  int md5Thread = 3;
  std::string dir;
};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// `count` files of `size` bytes in folders of kFilesPerFolder, made once and
// kept for later runs (a marker file says it is complete).
bool prepareTree(const std::string& root, int count, int64_t size) {
  // The marker lies beside the tree and not in it, so neither the scans nor find count it. It is
  // checked only for existence, so a root must stand for one count and one file size.
  const std::string marker = root + ".complete";
  if (std::filesystem::exists(marker)) return true;
  std::printf("writing %d files under %s ...\n", count, root.c_str());
  std::fflush(stdout);
  // Clears what an interrupted run left behind; files from a run with another count would falsify
  // the totals.
  std::filesystem::remove_all(root);
  const std::string bytes(static_cast<size_t>(size), 'x');
  for (int i = 0; i < count; ++i) {
    // Integer division fills one folder after the other: files 0 to 999 go to d0, 1000 to 1999 to
    // d1. The folder is created when its first file comes up.
    const std::string folder = root + "/d" + std::to_string(i / kFilesPerFolder);
    if (i % kFilesPerFolder == 0) std::filesystem::create_directories(folder);
    const std::string path = folder + "/file " + std::to_string(i) + ".txt";
    // The 64-byte files of the scan trees share one text of 'x'; the 1 MiB files of the checksum
    // tree go through writePatternFile() with their number.
    if (size > 4096) {
      if (!support::writePatternFile(path, size, static_cast<uint64_t>(i))) return false;
    } else {
      std::ofstream(path, std::ios::binary) << bytes;
    }
  }
  // Written after the last file, so an interruption leaves no marker and the next run starts over.
  std::ofstream(marker) << count;
  return true;
}

// Reads every file once so that all runs find them in the page cache.
void warmTree(const std::string& root) {
  std::vector<char> buffer(kMiB);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The last, shorter read also fetches its bytes but sets the fail state, which ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
  }
}

// Has the ok and seconds that bench::best() compares. The result is the reply that ended the timed
// command and is filled in only for a completed pass; peakKib stays -1 when it could not be read.
struct ServerPass {
  bool ok = false;
  double seconds = 0;
  long peakKib = -1;
  Json::Value result;
};

// Starts brd6.svr, opens a page with `config` and adds the folder at `root`:
// the scan_folder command of the folder, null when a step failed.
Json::Value openFolder(support::ServerProcess& server, support::PageSession& page, const std::string& root,
                       const Json::Value& config) {
  if (!server.start() || !page.connect(server.port()) || !page.init(config)) {
    std::fprintf(stderr, "folder bench: brd6.svr did not start: %s\n", server.failure().c_str());
    return Json::Value();
  }
  Json::Value add = support::command("add_folder");
  add["pathLoc"] = root;
  if (!page.send(add)) return Json::Value();
  auto opened = page.waitFor("open_folders");
  if (!opened) return Json::Value();
  Json::Value scan = support::command("scan_folder");
  scan["id"] = (*opened)["folders"][0]["id"];
  return scan;
}

// Forgets the process's peak resident set, so that the next VmHWM read
// tells the peak of what came after.
bool resetPeak(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  clear.close();
  return static_cast<bool>(clear);
}

// One scan and one checksum pass of a large folder through a fresh brd6.svr:
// each pass's time, its peak and the size of its last event, whose text
// lists every file. The texts are only measured, never parsed.
struct FullFormPass {
  bool ok = false;
  double seconds = 0;  // scan_folder to scan_complete
  long peakKib = -1;
  size_t bytes = 0;
  int files = -1;  // the form's "filesCount"
  double checkSeconds = 0;  // check_folder to md5_complete
  long checkPeakKib = -1;
  size_t checkBytes = 0;
};

// Sends `command` and reads until the text holding `marker`: its size, the
// time it took and the server's peak resident set since the last reset.
bool timedText(support::PageSession& page, const support::ServerProcess& server, const Json::Value& command,
               const std::string& marker, double* seconds, long* peakKib, size_t* bytes, std::string* text) {
  const Clock::time_point start = Clock::now();
  if (!page.send(command)) return false;
  auto received = page.waitForText(marker, kLongWaitMs);
  *seconds = secondsSince(start);
  *peakKib = bench::vmHwmKib(server.pid());
  if (!received) {
    std::fprintf(stderr, "folder bench: no %s\n", marker.c_str());
    return false;
  }
  *bytes = received->size();
  if (text != nullptr) *text = std::move(*received);
  return true;
}

FullFormPass fullFormPass(const std::string& root, const Json::Value& config) {
  FullFormPass pass;
  support::ServerProcess server;
  support::PageSession page;
  const Json::Value scan = openFolder(server, page, root, config);
  if (scan.isNull()) return pass;
  std::string form;
  if (!timedText(page, server, scan, "\"name\":\"scan_complete\"", &pass.seconds, &pass.peakKib, &pass.bytes,
                 &form)) {
    return pass;
  }
  const size_t count = form.rfind("\"filesCount\":");
  pass.files = count == std::string::npos ? -1 : std::atoi(form.c_str() + count + 13);
  form = std::string();

  Json::Value hash = scan;
  hash["name"] = "check_folder";
  pass.ok = resetPeak(server.pid()) && timedText(page, server, hash, "\"name\":\"md5_complete\"",
                                                 &pass.checkSeconds, &pass.checkPeakKib, &pass.checkBytes, nullptr);
  return pass;
}

// A fresh brd6.svr per measurement: add_folder, scan_folder, then the timed
// check_folder.
ServerPass throughServer(const std::string& root, const Json::Value& config) {
  ServerPass pass;
  support::ServerProcess server;
  support::PageSession page;
  const Json::Value scan = openFolder(server, page, root, config);
  if (scan.isNull()) return pass;
  if (!page.send(scan)) return pass;
  auto done = page.waitFor("scan_complete", kLongWaitMs);
  Json::Value hash = scan;
  hash["name"] = "check_folder";
  const Clock::time_point start = Clock::now();
  if (done) done = page.send(hash) ? page.waitFor("md5_complete", kLongWaitMs) : std::nullopt;
  pass.seconds = secondsSince(start);
  pass.peakKib = bench::vmHwmKib(server.pid());
  if (!done) {
    std::fprintf(stderr, "folder bench: the pass did not complete\n");
    return pass;
  }
  pass.result = *done;
  pass.ok = true;
  return pass;
}

// The folder at `root` scanned by the scanner alone, its database written.
std::shared_ptr<FolderData> scannedFolder(const std::string& root) {
  auto folder = std::make_shared<FolderData>();
  folder->pathLoc = platform::fromUtf8(root);
  FolderScanner scanner;
  scanner.folder = folder;
  scanner.stopFlag = std::make_shared<std::atomic<bool>>(false);
  scanner.settings.maxFolderFiles = 0;
  scanner.scan(folder->pathLoc);
  return folder;
}

// The walk alone, timed in this process (a fork would pay for copying the
// pages it writes) or measured for memory in a child of its own: the number
// of files it found.
bench::Run walkAlone(const std::string& root, bool inChild) {
  return (inChild ? bench::inChild : bench::inProcess)([&root] {
    const std::shared_ptr<FolderData> folder = scannedFolder(root);
    ::unlink(platform::toUtf8(folder->dbPath).c_str());
    return std::to_string(folder->fileCount);
  });
}

// The full form of a scanned folder written in this process, the step of
// scan_complete after the walk: the best of `repeat` runs and the size of
// the text.
bench::Run formAlone(const std::string& root, int repeat) {
  const std::shared_ptr<FolderData> folder = scannedFolder(root);
  const bench::Run run = bench::best(repeat, [&folder] {
    bench::Run once;
    const Clock::time_point start = Clock::now();
    std::string text;
    FolderForm::append(*folder, text);
    once.seconds = secondsSince(start);
    once.text = std::to_string(text.size());
    once.ok = !text.empty();
    return once;
  });
  ::unlink(platform::toUtf8(folder->dbPath).c_str());
  return run;
}

// `find` lists the tree with sizes, then one transaction inserts its rows
// into a table of the same shape: the number of rows inserted.
bench::Run findAndInsert(const std::string& root, const std::string& dbPath) {
  bench::Run run;
  // Starts before find, so the baseline pays for listing the tree as well as for the inserts.
  const Clock::time_point start = Clock::now();
  const auto listing =
      platform::ChildProcess::run({"find", root, "-type", "f", "-printf", "%s\t%P\n"}, 0, size_t{512} << 20);
  if (!listing.succeeded()) return run;
  ::unlink(dbPath.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(dbPath.c_str(), &db);
  sqlite3_exec(db,
               "create table files(id integer primary key autoincrement, pid char(32), pidRoot char(32), nameLoc "
               "varchar(255), pathLoc varchar(255), pathSvr varchar(255), pathRel varchar(255), f_id char(32), lenLoc "
               "integer default 0, lenSvr integer default 0, md5 char(40), complete integer default 0);"
               "PRAGMA synchronous = OFF; begin;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "insert into files(pid,pidRoot,nameLoc,pathLoc,pathSvr,pathRel,f_id,lenLoc,md5) "
                     "values(?,?,?,?,?,?,?,?,?)",
                     -1, &insert, nullptr);
  std::istringstream lines(listing.output);
  std::string line;
  int rows = 0;
  const std::string parent(32, 'p');
  while (std::getline(lines, line)) {
    // A line such as "64, tab, d0/file 5.txt" splits at the tab into the length 64 and the
    // relative path; atoll() below stops at the tab by itself.
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string rel = line.substr(tab + 1);
    const std::string path = root + "/" + rel;
    // Without a slash rfind() gives npos, and npos + 1 is 0, so a file directly under the root
    // keeps its whole relative path as the name.
    const std::string name = rel.substr(rel.rfind('/') + 1);
    const std::string id = newGuidText();
    // A statement that has been stepped must be reset before it takes new values; on the first
    // pass this does nothing.
    sqlite3_reset(insert);
    sqlite3_bind_text(insert, 1, parent.data(), static_cast<int>(parent.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, parent.data(), static_cast<int>(parent.size()), SQLITE_STATIC);
    // SQLite copies these texts, as the strings end with each pass while the statement lives on.
    // The parent text outlives the loop and is bound without a copy.
    sqlite3_bind_text(insert, 3, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 5, rel.data(), static_cast<int>(rel.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 6, rel.data(), static_cast<int>(rel.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 7, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 8, std::atoll(line.c_str()));
    sqlite3_bind_text(insert, 9, "", 0, SQLITE_STATIC);
    // Only completed inserts count, so a failed one shows up as a wrong number of rows in
    // scanBench().
    rows += sqlite3_step(insert) == SQLITE_DONE ? 1 : 0;
  }
  // The statement has to go first: sqlite3_close() refuses to close a connection that still has
  // one.
  sqlite3_finalize(insert);
  sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ::unlink(dbPath.c_str());
  run.seconds = secondsSince(start);
  run.text = std::to_string(rows);
  run.ok = true;
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs of brd6.svr and of the baseline alternate, so that a change of load
// on the machine falls on both; medians of each.
bool scanBench(const Options& options) {
  bool good = true;
  std::printf("scan: files of %lld bytes in folders of %d, medians of %d interleaved runs each\n",
              static_cast<long long>(options.fileSize), kFilesPerFolder, options.repeat);
  for (int count : {options.smallFiles, options.files}) {
    const std::string root =
        options.dir + "/scan-" + std::to_string(count) + "-" + std::to_string(options.fileSize);
    if (!prepareTree(root, count, options.fileSize)) return false;
    warmTree(root);
    Json::Value config(Json::objectValue);
    config["UrlPost"] = "http://127.0.0.1:9/";
    config["CryptoType"] = "md5";
    std::vector<double> ours, checks, bases;
    FullFormPass server;
    bench::Run base;
    for (int i = 0; i < options.repeat && good; ++i) {
      const FullFormPass run = fullFormPass(root, config);
      base = findAndInsert(root, options.dir + "/baseline.db");
      if (!run.ok || !base.ok || run.files != count || base.text != std::to_string(count)) {
        std::printf("  %d files: failed (server %s, %d files, baseline %s rows)\n", count,
                    run.ok ? "ran" : "failed", run.files, base.text.c_str());
        good = false;
        break;
      }
      ours.push_back(run.seconds);
      checks.push_back(run.checkSeconds);
      bases.push_back(base.seconds);
      // The highest peaks of the runs: memory must hold on every one.
      if (i == 0 || run.peakKib > server.peakKib) server.peakKib = run.peakKib;
      if (i == 0 || run.checkPeakKib > server.checkPeakKib) server.checkPeakKib = run.checkPeakKib;
      server.bytes = run.bytes;
      server.checkBytes = run.checkBytes;
    }
    if (!good) continue;
    const bench::Run walk = bench::best(options.repeat, [&] { return walkAlone(root, false); });
    const bench::Run walkMemory = walkAlone(root, true);
    if (!walk.ok || walk.text != std::to_string(count)) {
      std::printf("  %d files: the walk alone failed (%s files)\n", count, walk.text.c_str());
      good = false;
      continue;
    }
    const bench::Run form = formAlone(root, options.repeat);
    const double baseSeconds = median(bases);
    const double scanMiB = static_cast<double>(server.bytes) / kMiB;
    const double checkMiB = static_cast<double>(server.checkBytes) / kMiB;
    std::printf("  %7d files: find+sqlite %.3f s | walk alone %.3f s, ratio %.2f, growth %.1f MiB\n", count,
                baseSeconds, walk.seconds, walk.seconds / baseSeconds, walkMemory.growthMiB);
    std::printf("  %7d files: form alone (the text after the walk) %.3f s, %.1f MiB\n", count, form.seconds,
                static_cast<double>(std::atoll(form.text.c_str())) / kMiB);
    std::printf("  %7d files: brd6.svr scan_folder to scan_complete %.3f s, ratio %.2f (goal <= 2.00)\n", count,
                median(ours), median(ours) / baseSeconds);
    std::printf("  %7d files:   scan_complete %.1f MiB, peak RSS %.1f MiB (goal <= 24 + 2 x %.1f = %.1f MiB)\n",
                count, scanMiB, server.peakKib / 1024.0, scanMiB, 24 + 2 * scanMiB);
    std::printf("  %7d files: brd6.svr check_folder to md5_complete %.3f s, md5_complete %.1f MiB, peak RSS %.1f MiB\n",
                count, median(checks), checkMiB, server.checkPeakKib / 1024.0);
  }
  return good;
}

// Three openssl processes, each over a third of the files: "checksum path"
// lines by path.
bench::Run threeOpenssl(const std::vector<std::string>& paths, std::map<std::string, std::string>& sums) {
  bench::Run run;
  std::vector<platform::ChildProcess::Result> results(3);
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::string> argv = {"openssl", "dgst", "-md5", "-r"};
      // Every third path starting at t: of seven paths the first process gets 0, 3 and 6, the
      // second 1 and 4, the third 2 and 5.
      for (size_t i = t; i < paths.size(); i += 3) argv.push_back(paths[i]);
      // Each thread writes its own element of a vector sized beforehand, so no lock is needed; the
      // results are read only after the joins.
      results[t] = platform::ChildProcess::run(argv);
    });
  }
  for (auto& thread : threads) thread.join();
  run.seconds = secondsSince(start);
  for (const auto& result : results) {
    if (!result.succeeded()) return run;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
      const size_t space = line.find(' ');
      // With -r a line is the checksum, a space, a marker character and the path, so the path
      // begins two after the first space. Spaces within the path, as in "file 5.txt", do no harm.
      if (space != std::string::npos && space + 2 <= line.size()) sums[line.substr(space + 2)] = line.substr(0, space);
    }
  }
  // The paths are the keys, so equal sizes mean one checksum per file, provided the caller passes
  // an empty map.
  run.ok = sums.size() == paths.size();
  return run;
}

bool checksumBench(const Options& options) {
  const std::string root = options.dir + "/check-" + std::to_string(options.checkFiles);
  if (!prepareTree(root, options.checkFiles, kMiB)) return false;
  warmTree(root);
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) paths.push_back(entry.path().string());
  }
  Json::Value config(Json::objectValue);
  config["UrlPost"] = "http://127.0.0.1:9/";
  config["Md5Thread"] = options.md5Thread;
  config["CryptoType"] = "md5";
  const ServerPass ours = bench::best(options.repeat, [&] { return throughServer(root, config); });
  std::map<std::string, std::string> sums;
  bench::Run base;
  for (int i = 0; i < options.repeat; ++i) {
    sums.clear();
    bench::Run run = threeOpenssl(paths, sums);
    if (!run.ok) break;
    if (i == 0 || run.seconds < base.seconds) base = run;
  }
  if (!ours.ok || !base.ok) {
    std::printf("checksum: failed (ours %s, openssl %s)\n", ours.ok ? "ran" : "failed", base.ok ? "ran" : "failed");
    return false;
  }
  size_t matching = 0;
  for (const auto& file : ours.result["data"]["files"]) {
    auto found = sums.find(file["pathLoc"].asString());
    matching += found != sums.end() && found->second == file["md5"].asString() ? 1 : 0;
  }
  const double mib = static_cast<double>(paths.size());
  std::printf("checksum: %zu files of 1 MiB in the page cache, best of %d runs each\n", paths.size(), options.repeat);
  std::printf("  brd6.svr check_folder, Md5Thread %d: %.0f MiB/s (%.3f s), peak RSS %.1f MiB\n", options.md5Thread,
              mib / ours.seconds, ours.seconds, ours.peakKib / 1024.0);
  std::printf("  3 x openssl dgst -md5:              %.0f MiB/s (%.3f s)\n", mib / base.seconds, base.seconds);
  std::printf("  ratio %.2f (goal >= 0.90), checksums equal: %zu of %zu\n", base.seconds / ours.seconds, matching,
              paths.size());
  return matching == paths.size();
}

bool parse(int argc, char** argv, Options* options) {
  const char* tmp = std::getenv("TMPDIR");
  options->dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tvrl-bench";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (arg == "--files") {
      options->files = std::atoi(value);
    } else if (arg == "--small-files") {
      options->smallFiles = std::atoi(value);
    } else if (arg == "--file-size") {
      options->fileSize = std::atoll(value);
    } else if (arg == "--check-files") {
      options->checkFiles = std::atoi(value);
    } else if (arg == "--md5-thread") {
      options->md5Thread = std::atoi(value);
    } else if (arg == "--repeat") {
      options->repeat = std::atoi(value);
    } else if (arg == "--dir") {
      options->dir = value;
    } else {
      return false;
    }
  }
  return options->files > 0 && options->smallFiles > 0 && options->fileSize >= 0 && options->checkFiles >= 0 &&
         options->repeat > 0;
}

}  // namespace

int runFolderBench(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: tvrl_bench folder [--files N] [--small-files N] [--file-size BYTES] [--check-files N] "
                 "[--repeat N] [--md5-thread N] [--dir PATH]\n(--check-files 0: no checksum run of its own)\n");
    return 2;
  }
  std::filesystem::create_directories(options.dir);
  const bool scanned = scanBench(options);
  const bool hashed = options.checkFiles == 0 || checksumBench(options);
  return scanned && hashed ? 0 : 1;
}
