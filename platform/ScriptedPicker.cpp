/*
 * Parses a script into three queues of path lists, one per kind of request, and serves each picker
 * call from the front of its queue. The overrides format a line describing the call and pass it
 * with their queue to answer(), which records it and takes the next entry under one lock. Loading
 * takes no lock, because it finishes before the picker is handed out.
 */
#include "platform/ScriptedPicker.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/Encoding.h"

namespace platform {
namespace {

// A trailing separator adds no empty field: "files" and a tab give just "files", and an empty line
// gives no fields at all.
std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, separator)) fields.push_back(field);
  return fields;
}

// A filter of "All Files", NUL, "*.*", NUL, NUL becomes "All Files|*.*||".
std::string shown(const std::wstring& text) {
  std::string utf8 = toUtf8(text);
  for (char& c : utf8) {
    if (c == '\0') c = '|';
  }
  return utf8;
}

}  // namespace

ScriptedPicker::ScriptedPicker(const std::wstring& scriptPath) {
  std::ifstream in(toUtf8(scriptPath), std::ios::binary);
  load(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

std::shared_ptr<ScriptedPicker> ScriptedPicker::fromText(const std::string& script) {
  // The default constructor is private, which rules out std::make_shared here.
  std::shared_ptr<ScriptedPicker> picker(new ScriptedPicker());
  picker->load(script);
  return picker;
}

void ScriptedPicker::load(const std::string& script) {
  for (const std::string& line : split(script, '\n')) {
    std::vector<std::string> fields = split(line, '\t');
    if (fields.empty()) continue;
    std::vector<std::wstring> paths;
    for (size_t i = 1; i < fields.size(); ++i) paths.push_back(fromUtf8(fields[i]));
    // An entry without paths is queued as an empty list, so it uses up one call as a cancel.
    if (fields[0] == "files") files_.push_back(paths);
    if (fields[0] == "folder") folders_.push_back(paths);
    if (fields[0] == "clipboard") clipboard_.push_back(paths);
    if (fields[0] == "log" && fields.size() > 1) logPath_ = fields[1];
  }
}

std::vector<std::string> ScriptedPicker::calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_;
}

std::vector<std::wstring> ScriptedPicker::answer(const std::string& call,
                                                 std::deque<std::vector<std::wstring>>& queue) {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.push_back(call);
  // The temporary stream closes at the end of the statement, so the line is handed to the system
  // before the call returns.
  if (!logPath_.empty()) std::ofstream(logPath_, std::ios::app) << call << '\n';
  if (queue.empty()) return {};
  std::vector<std::wstring> next = std::move(queue.front());
  queue.pop_front();
  return next;
}

bool ScriptedPicker::showOpenFile(const OpenFileOptions& options, std::vector<std::wstring>* paths) {
  *paths = answer("files\t" + std::string(options.multiSelect ? "1" : "0") + "\t" + shown(options.initialDir) +
                      "\t" + shown(options.filter),
                  files_);
  return !paths->empty();
}

bool ScriptedPicker::showFolder(const FolderOptions& options, std::wstring* path) {
  std::vector<std::wstring> chosen =
      answer("folder\t" + shown(options.initialDir) + "\t" + shown(options.title), folders_);
  // On a cancel the output is left as it was.
  if (chosen.empty()) return false;
  *path = chosen.front();
  return true;
}

bool ScriptedPicker::readClipboardFiles(std::vector<std::wstring>* paths) {
  *paths = answer("clipboard", clipboard_);
  return !paths->empty();
}

}  // namespace platform
