#include "component/FileData/FileData.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <utility>

#include <json/reader.h>
#include <json/value.h>

#include "Biz/Helpers.h"
#include "Biz/JsonWriter.h"
#include "platform/File.h"
#include "platform/HostPaths.h"
#include "platform/Trace.h"

namespace {

// Texts read from messages and state files follow jsoncpp's conversion: a
// string its bytes, null "", a boolean "true"/"false", a number its decimal
// text; an array or object throws.
std::string textOf(const Json::Value& value) { return value.asString(); }

bool separates(wchar_t c) { return platform::isPathSeparator(c); }
bool separates(char c) { return platform::isPathSeparator(static_cast<unsigned char>(c)); }

// nameOf() and extensionOf() for wide and UTF-8 text alike.
template <typename Text>
Text nameIn(const Text& path) {
  size_t start = 0;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (separates(path[i]) && !separates(path[i + 1])) start = i + 1;
  }
  return path.substr(start);
}

template <typename Text>
Text extensionIn(const Text& path) {
  const Text name = nameIn(path);
  const size_t dot = name.rfind('.');
  return dot == Text::npos ? Text() : name.substr(dot);
}

}  // namespace

FileData::FileData() : FileData(newGuidText()) {}

FileData::FileData(std::string knownId) : id(std::move(knownId)) {}

std::shared_ptr<FileData> FileData::createForPath(const std::wstring& path, const std::string& parentId) {
  auto record = std::make_shared<FileData>();
  record->pid = parentId;
  record->pathLoc = path;
  record->lenLoc = fileSize(path);
  return record;
}

std::wstring FileData::nameOf(const std::wstring& path) { return nameIn(path); }

std::wstring FileData::extensionOf(const std::wstring& path) { return extensionIn(path); }

std::string FileData::nameOf(const std::string& utf8Path) { return nameIn(utf8Path); }

std::string FileData::extensionOf(const std::string& utf8Path) { return extensionIn(utf8Path); }

int64_t FileData::readInt64(const Json::Value& value) {
  if (value.isString()) {
    const std::string text = value.asString();
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : static_cast<int64_t>(parsed);
  }
  if (value.isNumeric() && value.isInt64()) return value.asInt64();
  return 0;
}

bool FileData::setFields(const Json::Value& object) {
  if (object.isNull()) return true;
  if (!object.isObject()) return false;
  try {
    for (const std::string& name : object.getMemberNames()) {
      fields.emplace(name, textOf(object[name]));
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool FileData::hasSafeId() const {
  return id.find_first_of(std::string("/\0", 2)) == std::string::npos &&
         ansiToWide(id).find(L'/') == std::wstring::npos;
}

bool FileData::fromJson(const Json::Value& message) {
  try {
    const int64_t held = readInt64(message["lenSvr"]);
    const std::string pathText = textOf(message["pathLoc"]);
    const std::string serverPath = textOf(message["pathSvr"]);
    id = textOf(message["id"]);
    lenSvr.store(held);
    pathLoc = utf8ToWide(pathText);
    pathSvr = utf8ToWide(serverPath);
    // An id that could leave the file's folder gets no state file at all.
    cfgPath = hasSafeId() ? pathLoc + L"." + ansiToWide(id) + L".cfg" : std::wstring();
    lenLoc = fileSize(pathLoc);
    if (!setFields(message["fields"])) return false;
    fields.emplace("lenLoc", int64ToText(lenLoc));
    fields.emplace("pathLoc", pathText);
  } catch (const std::exception&) {
    return false;
  }
  return load();
}

void FileData::toJson(Json::Value& out) {
  out["nameLoc"] = wideToUtf8(nameOf(pathLoc));
  out["ext"] = wideToUtf8(extensionOf(pathLoc));
  // Measured once: both members tell the same size.
  const int64_t onDisk = fileSize(pathLoc);
  out["lenLoc"] = Json::Int64(onDisk);
  out["lenSvr"] = Json::Int64(lenSvr.load());
  out["sizeLoc"] = wideToUtf8(formatSize(onDisk));
  out["pathLoc"] = wideToUtf8(pathLoc);
  out["pathSvr"] = wideToUtf8(pathSvr);
  out["pathRel"] = wideToUtf8(pathRel);
  out["md5"] = md5;
  out["id"] = id;
  out["pid"] = pid;
  out["pidRoot"] = pidRoot;
  out["blockSize"] = blockSize;
  out["fields"] = fieldsToJson();
}

Json::Value FileData::fieldsToJson() const {
  Json::Value extra(Json::nullValue);
  for (const auto& field : fields) extra[field.first] = field.second;
  return extra;
}

void FileData::save() {
  if (cfgPath.empty()) return;
  Json::Value record(Json::objectValue);
  toJson(record);
  writeFile(cfgPath, writeJson(record));
}

bool FileData::load() {
  if (cfgPath.empty()) return true;
  // No state file, or one that is no regular file: the message's values stand.
  const auto bytes = readFile(cfgPath);
  if (!bytes) return true;
  if (!mergeState(bytes->data(), bytes->size())) setStateAside();
  return true;
}

bool FileData::mergeState(const char* text, size_t size) {
  Json::Value stored;
  Json::Reader reader;
  if (!reader.parse(text, text + size, stored, false) || !stored.isObject()) return false;
  // Everything is converted before anything is stored, so a record that
  // fails half-way leaves this one as the message built it.
  std::wstring storedPath, storedServerPath;
  std::string storedMd5, storedId;
  int64_t storedSize = 0, storedHeld = 0;
  int32_t storedBlockSize = 0;
  try {
    storedPath = utf8ToWide(textOf(stored["pathLoc"]));
    storedServerPath = utf8ToWide(textOf(stored["pathSvr"]));
    storedMd5 = textOf(stored["md5"]);
    storedId = textOf(stored["id"]);
    storedSize = stored["lenLoc"].asInt64();
    storedHeld = stored["lenSvr"].asInt64();
    storedBlockSize = stored["blockSize"].asInt();
  } catch (const std::exception&) {
    return false;
  }
  const std::string keptId = std::exchange(id, storedId);
  if (!hasSafeId()) {
    id = keptId;
    return false;
  }
  pathLoc = std::move(storedPath);
  pathSvr = std::move(storedServerPath);
  md5 = std::move(storedMd5);
  lenLoc = storedSize;
  if (lenSvr.load() <= storedHeld) lenSvr.store(storedHeld);
  blockSize = storedBlockSize;
  return true;
}

void FileData::setStateAside() {
  // Kept for whoever wants to look at it, under the first free name.
  std::wstring target = cfgPath + L".bad";
  for (int n = 1; n < 100 && platform::File::exists(target); ++n) target = cfgPath + L".bad" + std::to_wstring(n);
  const bool moved = platform::File::rename(cfgPath, target);
  platform::trace(std::string(moved ? "unreadable state file set aside: " : "unreadable state file left: ") +
                  wideToUtf8(moved ? target : cfgPath) + "\n");
}

void FileData::removeState() {
  if (!cfgPath.empty()) platform::File::remove(cfgPath);
}
