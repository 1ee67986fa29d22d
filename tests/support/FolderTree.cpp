#include "support/FolderTree.h"

#include <filesystem>

#include "support/LargeFiles.h"
#include "support/TestHttpServer.h"

namespace support {

bool writeTree(const std::string& root, const std::vector<TreeFile>& files) {
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) return false;
  uint64_t seed = 11;
  for (const auto& file : files) {
    const std::filesystem::path path = std::filesystem::path(root) / file.rel;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error || !writePatternFile(path.string(), file.size, seed++)) return false;
  }
  return true;
}

std::map<std::string, std::string> readTree(const std::string& root, const std::vector<TreeFile>& files) {
  std::map<std::string, std::string> tree;
  for (const auto& file : files) tree[file.rel] = readWholeFile(root + "/" + file.rel);
  return tree;
}

std::string formDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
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
    std::string path = formDecode(field->second);
    if (path.compare(0, prefix.size(), prefix) == 0) path = path.substr(prefix.size());
    ids[path] = request.header("id");
  }
  return ids;
}

std::map<std::string, std::string> serverTree(const TestHttpServer& server, const std::string& prefix) {
  std::map<std::string, std::string> tree;
  for (const auto& [path, id] : serverIds(server, prefix)) tree[path] = server.fileBytes(id);
  return tree;
}

}  // namespace support
