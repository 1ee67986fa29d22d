/*
 * Generates protocol messages from a seeded random generator and plays them against a running
 * server. ProtocolFuzzer builds the JSON as text, which allows duplicate keys and broken nesting
 * that a JSON object could not hold. runProtocolFuzz spreads the messages over several
 * FuzzConnection objects, while a separate probing connection checks that the server still
 * answers. After each round the connections are closed and the process figures are taken once they
 * have settled.
 */
#include "support/ProtocolFuzzer.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include <json/value.h>

#include "Biz/JsonWriter.h"
#include "support/WsClient.h"

namespace support {
namespace {

const char* const kCommands[] = {
    "init",       "open_files",  "open_folders", "add_file",  "add_folder",  "check_file",
    "check_folder", "post_file", "post_folder",  "update_folder", "del_folder", "scan_folder",
    "stop_file",  "stop_queue",  "del_file",     "paste_files", "unknown",   "",
};
const char* const kMembers[] = {"id", "pathLoc", "pathSvr", "lenSvr", "fields", "tip", "config", "files",
                                "folders", "pathRel", "md5", "lenLoc", "blockSize"};
// Keys that config() appends with values of any type. UrlPost and RangeSize are among them, so an
// appended member can repeat one that config() has already set.
const char* const kConfigKeys[] = {
    "FileFilter", "AllowMultiSelect", "InitDir",  "FilesLimit", "FileSizeLimit", "FdChildLimit",
    "FdSizeLimit", "Authenticate",   "AuthName", "AuthPass",   "CryptoType",    "RangeSize",
    "Debug",      "LogFile",         "Cookie",   "UrlPost",    "EncodeType",    "Md5Thread",
    "FolderThread", "BlockMd5",      "IncludeHide", "ProcSaveTm", "edge"};

// The compact writer's text without its trailing newline.
std::string compact(const Json::Value& value) {
  std::string text = writeJson(value);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

ProtocolFuzzer::ProtocolFuzzer(uint64_t seed, std::vector<std::string> files, std::string url)
    : random_(seed), files_(std::move(files)), url_(std::move(url)) {}

std::string ProtocolFuzzer::randomBytes(size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random_());
  return bytes;
}

std::string ProtocolFuzzer::nastyText() {
  switch (below(8)) {
    case 0: return "";
    // The one-character constructor is needed to get a NUL into the text; a plain literal would
    // end at it.
    case 1: return std::string(1, '\0') + "x";
    case 2: return randomBytes(below(40));  // mostly not UTF-8
    case 3: return std::string(below(70000), 'a');
    case 4: return "\xe4\xb8\xad\xe6\x96\x87";
    case 5: return "..";
    case 6: return "\\\\?\\C:\\";
    default: return std::to_string(random_());
  }
}

std::string ProtocolFuzzer::nastyPath() {
  // The empty list is handled apart, because below(0) gives 0 and would index past its end.
  const std::string file = files_.empty() ? "/tmp" : files_[below(files_.size())];
  switch (below(10)) {
    case 0: return file + std::string(1, '\0') + "x";
    case 1: return file + "/../" + file;
    case 2: return file.substr(0, file.rfind('/')) + "/../.";
    case 3: return file + "\\";
    case 4: return "/dev/zero";
    case 5: return "/proc/self/fd/0";
    case 6: return nastyText();
    case 7: return file.substr(0, file.rfind('/'));
    default: return file;  // a real file: real jobs
  }
}

std::string ProtocolFuzzer::nastyId() {
  // Six times in ten an id handed out earlier comes back, so that later commands can refer to
  // items that earlier ones named.
  if (!ids_.empty() && chance(60)) return ids_[below(ids_.size())];
  std::string id;
  switch (below(6)) {
    case 0: id = "../" + std::to_string(below(100)); break;
    case 1: id = "a/b"; break;
    // The explicit length keeps the NUL and the letter after it.
    case 2: id = std::string("n\0l", 3); break;
    case 3: id = nastyText(); break;
    default: id = "id" + std::to_string(below(64)); break;
  }
  // The pool stops growing at 64 ids; later new ids are used once and not remembered.
  if (ids_.size() < 64) ids_.push_back(id);
  return id;
}

// A JSON value of any type, as text.
std::string ProtocolFuzzer::anyValue(int depth) {
  // Beyond depth 3 only the nine scalar cases are drawn, which bounds the recursion. Starting from
  // depth 0, lists and objects nest at most four deep.
  switch (below(depth > 3 ? 9 : 11)) {
    case 0: return "null";
    case 1: return chance(50) ? "true" : "false";
    case 2: return std::to_string(static_cast<int64_t>(random_()));
    case 3: return "18446744073709551615";
    case 4: return "-1.5e308";
    case 5: return "0.5";
    case 6: return compact(Json::Value(nastyText()));
    case 7: return compact(Json::Value(nastyPath()));
    // A number in quotes, the form in which config() writes RangeSize too.
    case 8: return compact(Json::Value(std::to_string(below(1u << 24))));
    case 9: {
      std::string list = "[";
      for (uint64_t i = 0, n = below(4); i < n; ++i) list += (i ? "," : "") + anyValue(depth + 1);
      return list + "]";
    }
    default: {
      std::string object = "{";
      for (uint64_t i = 0, n = below(4); i < n; ++i) {
        object += (i ? "," : "") + compact(Json::Value(kMembers[below(std::size(kMembers))])) + ":" +
                  anyValue(depth + 1);
      }
      return object + "}";
    }
  }
}

std::string ProtocolFuzzer::config() {
  Json::Value config(Json::objectValue);
  config["UrlPost"] = url_;
  static const char* const kRangeSizes[] = {"65536", "1048576", "2097152"};
  config["RangeSize"] = kRangeSizes[below(std::size(kRangeSizes))];
  std::string text = compact(config);
  // Takes off the closing brace so that members can be appended as text. This relies on compact
  // having removed the trailing newline, which would otherwise be the character dropped.
  text.pop_back();
  for (uint64_t i = 0, n = below(5); i < n; ++i) {
    text += "," + compact(Json::Value(kConfigKeys[below(std::size(kConfigKeys))])) + ":" + anyValue(1);
  }
  return text + "}";
}

// Sent by FuzzConnection at the start of most of its connections, whereas the init messages from
// command() may carry a config of any type.
std::string ProtocolFuzzer::initCommand() { return "{\"name\":\"init\",\"config\":" + config() + "}"; }

std::string ProtocolFuzzer::command() {
  const std::string name = kCommands[below(std::size(kCommands))];
  std::string text = "{\"name\":" + compact(Json::Value(name));
  // Mostly well-typed members, so the handlers get past their conversions.
  if (chance(70)) {
    text += ",\"id\":" + compact(Json::Value(nastyId()));
    text += ",\"pathLoc\":" + compact(Json::Value(nastyPath()));
    text += ",\"pathSvr\":" + compact(Json::Value(chance(80) ? "/in" : nastyText()));
    // One of 0, 65536, 131072 and 196608.
    if (chance(50)) text += ",\"lenSvr\":" + std::to_string(below(4) * 65536);
    if (chance(30)) text += ",\"tip\":" + std::string(chance(50) ? "true" : "false");
    if (chance(30)) text += ",\"fields\":{\"k\":" + anyValue(2) + ",\"Content-Length\":\"5\"}";
  }
  if (name == "init" || chance(5)) text += ",\"config\":" + (chance(80) ? config() : anyValue(1));
  // Adds up to two members of any type after the well-typed ones. They may repeat a key, for
  // instance a second "id" that is a list.
  for (uint64_t i = 0, n = below(3); i < n; ++i) {
    text += "," + compact(Json::Value(kMembers[below(std::size(kMembers))])) + ":" + anyValue(0);
  }
  return text + "}";
}

ProtocolFuzzer::Message ProtocolFuzzer::next() {
  Message message;
  // The bands are parts of a thousand: 3% random text, 5% random binary, 5% truncated commands,
  // 0.3% deep nesting, 0.1% a very long path, 4.6% bare values and 82% whole commands.
  const uint64_t kind = below(1000);
  if (kind < 30) {
    message.payload = randomBytes(below(200));  // usually invalid UTF-8: the server drops the connection
  } else if (kind < 80) {
    message.payload = randomBytes(below(200));
    message.binary = true;
  } else if (kind < 130) {
    const std::string whole = command();
    // The length drawn is always below the full size, so at least the closing brace is missing,
    // and the payload may be empty.
    message.payload = whole.substr(0, below(whole.size()));
  } else if (kind < 133) {
    const size_t depth = 1 + below(20000);
    // Half of the time only depth / 2 brackets are closed: a depth of 9 gives 9 opening and 4
    // closing ones.
    message.payload = std::string(depth, '[') + std::string(chance(50) ? depth : depth / 2, ']');
  } else if (kind < 134) {
    message.payload = "{\"name\":\"add_file\",\"pathLoc\":\"" + std::string(1 + below(2u << 20), 'x') + "\"}";
  } else if (kind < 180) {
    message.payload = anyValue(0);
  } else {
    message.payload = command();
    message.binary = chance(10);
  }
  return message;
}

namespace {

using Clock = std::chrono::steady_clock;

// One connection of the fuzz; reconnects when the server dropped it (a
// text frame that is not UTF-8 ends a connection).
class FuzzConnection {
 public:
  FuzzConnection(uint16_t port, std::string init) : port_(port), init_(std::move(init)) {}
  bool send(const ProtocolFuzzer::Message& message) {
    if (!client_ || !client_->open()) {
      client_ = std::make_unique<WsClient>();
      if (!client_->connect(port_)) return false;
      // Most pages configure the connection first, so that uploads run.
      if (++opened_ % 4 != 0) client_->sendText(init_);
    }
    // Replies and events pile up in the client; drop them as they come.
    while (client_->receive(0)) {
    }
    // A send that meets a connection the server is closing is lost, as it
    // would be for a page; only a server that cannot be reached fails.
    if (message.binary) {
      client_->sendBinary(message.payload);
    } else {
      client_->sendText(message.payload);
    }
    return true;
  }
  void close() {
    if (client_) client_->close();
    client_.reset();
  }

 private:
  uint16_t port_;
  // Kept for the life of the object, so that a reconnect sends the same init text again.
  std::string init_;
  uint64_t opened_ = 0;
  std::unique_ptr<WsClient> client_;
};

// Whether the server answers add_file of a real file within 5 s.
bool probe(WsClient& client, const std::string& file) {
  // Clears what is already waiting, so that an answer to an earlier probe is not taken for this
  // one.
  while (client.receive(0)) {
  }
  Json::Value add(Json::objectValue);
  add["name"] = "add_file";
  add["pathLoc"] = file;
  if (!client.sendText(writeJson(add))) return false;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    // Short waits let the loop notice a closed connection well before the 5 s are over.
    const auto text = client.receive(200);
    if (text && text->find("\"open_files\"") != std::string::npos) return true;
    if (!client.open()) return false;
  }
  return false;
}

}  // namespace

bool runProtocolFuzz(const FuzzOptions& options, FuzzFigures* figures) {
  const auto begin = Clock::now();
  WsClient prober;
  if (!prober.connect(options.port)) {
    figures->failure = "cannot connect";
    return false;
  }
  if (!probe(prober, options.probeFile)) {
    figures->failure = "no answer before the fuzz";
    return false;
  }
  // Read while the prober is connected. The prober stays open through all rounds, so its
  // descriptor counts in this baseline and in the later figures alike.
  readProcessFigures(options.pid, &figures->start);
  // The division drops a remainder: 10 messages in 4 rounds send 2 per round, 8 in all. rounds,
  // connections and burst serve as divisors and must be at least 1.
  const uint64_t perRound = options.messages / static_cast<uint64_t>(options.rounds);
  for (int round = 0; round < options.rounds; ++round) {
    // Each round draws from its own seed, from the same mix.
    ProtocolFuzzer fuzzer(options.seed * 1000003u + static_cast<uint64_t>(round), options.files, options.url);
    // Connections are picked with a generator of their own, so the choice takes no draws from the
    // message stream.
    std::mt19937 pick(static_cast<uint32_t>(options.seed + round));
    std::vector<FuzzConnection> connections;
    for (int i = 0; i < options.connections; ++i) connections.emplace_back(options.port, fuzzer.initCommand());
    for (uint64_t n = 0; n < perRound; ++n) {
      const ProtocolFuzzer::Message message =
          options.plainOnly ? ProtocolFuzzer::Message{"{\"name\":\"stop_queue\"}", false} : fuzzer.next();
      if (!connections[pick() % connections.size()].send(message)) {
        figures->failure = "cannot reach the server after " + std::to_string(figures->sent) + " messages";
        return false;
      }
      ++figures->sent;
      // Counting from 1 puts the probes after full bursts: with a burst of 2000 they follow
      // messages 2000, 4000 and so on of the round.
      if ((n + 1) % static_cast<uint64_t>(options.burst) == 0 && !probe(prober, options.probeFile)) {
        figures->failure = "no answer within 5 s after " + std::to_string(figures->sent) + " messages";
        return false;
      }
    }
    // The fuzz connections must be closed before settleProcess runs, or their descriptors would
    // keep the count above the baseline until its wait runs out.
    for (auto& connection : connections) connection.close();
    if (!probe(prober, options.probeFile)) {
      figures->failure = "no answer at the end of round " + std::to_string(round + 1);
      return false;
    }
    figures->afterRound.push_back(settleProcess(options.pid, figures->start));
    // The kernel's peak is a high-water mark, so the last round's figure also covers the rounds
    // before it.
    figures->peakRssKib = figures->afterRound.back().peakRssKib;
  }
  figures->seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  return true;
}

}  // namespace support
