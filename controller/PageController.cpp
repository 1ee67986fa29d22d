#include "controller/PageController.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "Biz/Helpers.h"
#include "Biz/Log/Log.h"
#include "component/FileData/FileData.h"
#include "component/UploadSettings.h"

namespace {

// "All Files", NUL, "*.*", NUL, NUL: the filter of a dialog nobody configured.
const std::wstring kDefaultDialogFilter(L"All Files\0*.*\0\0", 15);

// Configuration texts are read the way atoi reads them: leading blanks and a
// sign, then digits up to the first other character; no digits give 0.
// Values beyond the type's range stop at its limits.
int64_t decimal64(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// Clamps while the value is still 64 bits wide, because a bare cast would change it: "3000000000"
// becomes 2147483647, not a negative number.
int32_t decimal32(const std::string& text) {
  return static_cast<int32_t>(std::clamp<int64_t>(decimal64(text), INT32_MIN, INT32_MAX));
}

// The fallback stands in only for a missing key. An empty text stays empty, and a number is turned
// into its text, so 1048576 and "1048576" read alike.
std::string readText(const Json::Value& config, const char* key, const char* fallback) {
  return config.get(key, Json::Value(fallback)).asString();
}

}  // namespace

PageController::PageController(UploadSettings& settings, UploadRegistry& registry, JsonCallback reply,
                               HostPolicy policy)
    : settings_(settings),
      registry_(registry),
      reply_(std::move(reply)),
      policy_(std::move(policy)),
      dialogFilter_(kDefaultDialogFilter) {
  fillCommandTable();
}

std::shared_ptr<FileData> PageController::fileRecord(const std::wstring& path) const {
  std::shared_ptr<FileData> file = FileData::createForPath(path, std::string());
  // init writes the record on this thread too, so it is read without a lock.
  if (policy_.recordBlockSize) file->blockSize = settings_.RangeSize;
  return file;
}

void PageController::fillCommandTable() {
  const std::pair<const char*, void (PageController::*)(Json::Value&)> handlers[] = {
      {"init", &PageController::onInit},
      {"open_files", &PageController::onOpenFiles},
      {"open_folders", &PageController::onOpenFolders},
      {"add_file", &PageController::onAddFile},
      {"add_folder", &PageController::onAddFolder},
      {"check_file", &PageController::onCheckFile},
      {"check_folder", &PageController::onCheckFolder},
      {"post_file", &PageController::onPostFile},
      {"post_folder", &PageController::onPostFolder},
      {"update_folder", &PageController::onUpdateFolder},
      {"del_folder", &PageController::onDelFolder},
      {"scan_folder", &PageController::onScanFolder},
      {"stop_file", &PageController::onStopFile},
      {"stop_queue", &PageController::onStopQueue},
      {"del_file", &PageController::onDelFile},
      {"paste_files", &PageController::onPasteFiles},
  };
  // The table lives inside this controller, so a raw this cannot dangle.
  for (const auto& [name, handler] : handlers) {
    if (!policy_.delFolder && handler == &PageController::onDelFolder) continue;
    // The init-capture copies the member pointer into the closure; C++17 does not let a lambda
    // capture a structured binding by its name.
    commandTable_.emplace(name, [this, handler = handler](Json::Value& message) {
      (this->*handler)(message);
    });
  }
}

void PageController::dispatch(Json::Value command) {
  const std::string name = command.get("name", "").asString();
  const auto entry = commandTable_.find(name);
  if (entry == commandTable_.end()) return;
  entry->second(command);
  // Reached only when the handler returned, so a command that throws does not by itself close the
  // page to a later init.
  initDone_ = true;
}

void PageController::reply(Json::Value& message) {
  if (reply_) reply_(message);
}

void PageController::initFirst(Json::Value& message) {
  if (policy_.initFirst) onInit(message);
}

// The result is the label, a NUL, a pattern such as *.jpg; for each piece, and one stored NUL. The
// terminator std::wstring keeps after its contents makes the second NUL of the closing pair.
std::wstring PageController::makeDialogFilter(const std::wstring& fileFilter) {
  std::wstring filter = fileFilter;
  filter += L'\0';
  bool first = true;
  for (const std::wstring& piece : UploadSettings::splitFilter(fileFilter)) {
    if (!first) filter += L';';
    first = false;
    filter += L"*." + piece + L";";
  }
  filter += L'\0';
  return filter;
}

void PageController::onInit(Json::Value& message) {
  if (policy_.initOnce && initDone_) return;
  // The const operator[] returns a null value for a missing key, where the non-const one would
  // insert "config" into the message that the calling handler goes on to read.
  const Json::Value& config = std::as_const(message)["config"];
  if (config.empty()) return;

  // Everything is read and converted before anything is stored: a key of a
  // type that cannot be converted (or text that is not UTF-8) throws and
  // abandons the command with the record untouched.
  const std::string fileFilter = readText(config, "FileFilter", "*");
  const bool allowMultiSelect = config.get("AllowMultiSelect", true).asBool();
  const std::string initDir = readText(config, "InitDir", "");
  const std::string filesLimit = readText(config, "FilesLimit", "0");
  // The fallback is 20 * 1024 * 1024 * 1024, too large for 32 bits, so this limit goes through
  // decimal64.
  const std::string fileSizeLimit = readText(config, "FileSizeLimit", "21474836480");
  // Unlike the limits read as text, which are clamped, asInt and asInt64 throw on a number outside
  // their range.
  const int32_t fdChildLimit = config.get("FdChildLimit", 0).asInt();
  const int64_t fdSizeLimit = config.get("FdSizeLimit", 0).asInt64();
  const std::string authenticate = readText(config, "Authenticate", "");
  const std::string authName = readText(config, "AuthName", "");
  const std::string authPass = readText(config, "AuthPass", "");
  const std::string cryptoType = readText(config, "CryptoType", "md5");
  const std::string rangeSize = readText(config, "RangeSize", "1048576");
  const bool debug = config.get("Debug", false).asBool();
  const std::string logFile = readText(config, "LogFile", "");
  const std::string cookie = readText(config, "Cookie", "");
  const std::string urlPost = readText(config, "UrlPost", "");
  const std::string encodeType = readText(config, "EncodeType", "utf-8");
  const int32_t md5Thread = config.get("Md5Thread", 3).asInt();
  const int32_t folderThread = config.get("FolderThread", 3).asInt();
  const bool blockMd5 = config.get("BlockMd5", false).asBool();
  const bool includeHide = config.get("IncludeHide", false).asBool();
  // A missing key keeps the record's present value, whereas the record's other fields return to
  // their fallbacks when an applied configuration omits them.
  const int32_t procSaveTm = config.get("ProcSaveTm", settings_.ProcSaveTm).asInt();
  // There is no console window to hide here; the flag is still checked.
  if (policy_.readEdgeVisible) config["edge"].get("visible", true).asBool();

  const std::wstring wideFileFilter = utf8ToWide(fileFilter);
  const std::wstring wideInitDir = utf8ToWide(initDir);
  const std::wstring wideLogFile = utf8ToWide(logFile);
  const std::wstring wideUrlPost = utf8ToWide(urlPost);
  const std::wstring wideAuthenticate = utf8ToWide(authenticate);
  const std::wstring wideAuthName = utf8ToWide(authName);
  const std::wstring wideAuthPass = utf8ToWide(authPass);

  allowMultiSelect_ = allowMultiSelect;
  // "*" leaves the dialog's present filter in place, though the record below still takes it.
  if (fileFilter != "*") dialogFilter_ = makeDialogFilter(wideFileFilter);
  if (!initDir.empty()) initDir_ = wideInitDir;
  // A missing key arrives as "0" and sets 0; only an explicit empty text keeps the earlier limit.
  if (!filesLimit.empty()) filesLimit_ = decimal32(filesLimit);
  {
    // Where jobs may copy the record meanwhile, they copy it under this lock.
    std::unique_lock<std::mutex> lock;
    // Held to the end of the block, so a job copying under this mutex gets the old record or the
    // whole new one, never a mixture.
    if (policy_.settingsLock) lock = std::unique_lock<std::mutex>(*policy_.settingsLock);
    settings_.FileSizeLimit = decimal64(fileSizeLimit);
    settings_.setFilter(wideFileFilter);
    settings_.FdSizeLimit = fdSizeLimit;
    settings_.FdChildLimit = fdChildLimit;
    settings_.Md5Thread = UploadSettings::clampThreads(md5Thread);
    settings_.FolderThread = UploadSettings::clampThreads(folderThread);
    settings_.BlockMd5 = blockMd5;
    settings_.ProcSaveTm = procSaveTm;
    settings_.IncludeHide = includeHide;
    settings_.UrlPost = wideUrlPost;
    settings_.postReady = true;
    settings_.CryptoType = cryptoType;
    settings_.Cookie = cookie;
    settings_.Authenticate = wideAuthenticate;
    settings_.AuthName = wideAuthName;
    settings_.AuthPass = wideAuthPass;
    settings_.setRangeSize(decimal32(rangeSize));
    settings_.EncodeType = encodeType;
  }
  // A later connection's init replaces the earlier log file.
  if (debug && !wideLogFile.empty()) Log::init(wideLogFile);

  // Set here as well as in dispatch: if a command that ran init first throws afterwards, the
  // stored configuration still counts as applied.
  initDone_ = true;
  Json::Value reply;
  reply["name"] = "load_complete";
  reply["browser"] = policy_.browser;
  reply["version"] = "2,7,120,5828";
  // The local value hides the member function of the same name, hence this->.
  this->reply(reply);
}
