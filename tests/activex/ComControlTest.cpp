// The COM control of this build's width under Wine: its registration as regsvr32 writes it
// and reg reads it back, its type library read back through ITypeLib, and
// pages' scripts run by Wine's JScript in a Winelib container that pumps
// messages on the page's thread, against the loopback HTTP server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <json/reader.h>
#include <json/value.h>

#include "ControlIdentity.h"
#ifdef TVRL_PEER_MODULE
#include "PeerIdentity.h"
#endif
#include "activex/WinePrefix.h"
#include "support/FolderTree.h"
#include "support/LargeFiles.h"
#include "support/TempDir.h"
#include "support/VirtualDisplay.h"
#include "support/TestHttpServer.h"

namespace {

using support::WinePrefix;
using support::WineRun;

using control::kAppId;
using control::kDroperClsid;
using control::kDroperIid;
using control::kEventsIid;
using control::kLibId;
using control::kPartitionClsid;
using control::kPartitionIid;

const std::string kPartition = control::kPartitionProgId;
const std::string kDroper = control::kDroperProgId;

// The control is built only where Wine runs: a prefix that cannot be made
// is a failure, not a reason to skip.
#define REQUIRE_WINE() ASSERT_EQ(WinePrefix::instance().unavailable(), "")

// Every key under a root as `reg query /s` lists it: key (upper case, as
// key names compare) -> value name -> data ("(Default)" for the default
// value). A key without values maps to an empty map; the root itself is
// not listed.
using RegistryTree = std::map<std::string, std::map<std::string, std::string>>;

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool keyExists(const std::string& key) { return WinePrefix::instance().wine({"reg", "query", key}, 60).exitCode == 0; }

RegistryTree query(const std::string& root) {
  RegistryTree tree;
  WineRun run = WinePrefix::instance().wine({"reg", "query", root, "/s"}, 60);
  std::istringstream lines(run.out);
  std::string line, key;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("HKEY_", 0) == 0) {
      key = upper(line);
      tree[key];
    } else if (line.rfind("    ", 0) == 0 && !key.empty()) {
      const std::string body = line.substr(4);
      const size_t type = body.find("    REG_");
      if (type == std::string::npos) continue;
      const size_t data = body.find("    ", type + 4);
      tree[key][body.substr(0, type)] = data == std::string::npos ? std::string() : body.substr(data + 4);
    }
  }
  return tree;
}

struct RegistryValue {
  std::string key;    // below the classes root
  std::string name;   // "(Default)" or a value name; empty: the key exists
  std::string data;
};

std::string modulePath() { return WinePrefix::windowsPath(TVRL_ACTIVEX_MODULE); }

std::vector<RegistryValue> expectedClassEntries() {
  const std::string module = modulePath();
  const std::string p = std::string("CLSID\\") + kPartitionClsid;
  const std::string d = std::string("CLSID\\") + kDroperClsid;
  return {
      {kPartition + ".1", "(Default)", "HttpPartition Class"},
      {kPartition + ".1\\CLSID", "(Default)", control::kPartitionClsidText},
      {kPartition, "(Default)", "HttpPartition Class"},
      {kPartition + "\\CLSID", "(Default)", control::kPartitionClsidText},
      {kPartition + "\\CurVer", "(Default)", kPartition + ".1"},
      {p, "(Default)", "HttpPartition Class"},
      {p + "\\ProgID", "(Default)", kPartition + ".1"},
      {p + "\\VersionIndependentProgID", "(Default)", kPartition},
      {p + "\\Programmable", "", ""},
      {p + "\\InprocServer32", "(Default)", module},
      {p + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {p + "\\TypeLib", "(Default)", control::kLibIdText},
      {kDroper + ".1", "(Default)", "HttpDroper Class"},
      {kDroper + ".1\\CLSID", "(Default)", kDroperClsid},
      {kDroper, "(Default)", "HttpDroper Class"},
      {kDroper + "\\CurVer", "(Default)", kDroper + ".1"},
      {d, "(Default)", "HttpDroper Class"},
      {d + "\\ProgID", "(Default)", kDroper + ".1"},
      {d + "\\VersionIndependentProgID", "(Default)", kDroper},
      {d + "\\Programmable", "", ""},
      {d + "\\InprocServer32", "(Default)", module},
      {d + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {d + "\\Control", "", ""},
      {d + "\\ToolboxBitmap32", "(Default)", module + ", 104"},
      {d + "\\MiscStatus", "(Default)", "0"},
      {d + "\\MiscStatus\\1", "(Default)", "131473"},
      {d + "\\TypeLib", "(Default)", control::kLibIdText},
      {d + "\\Version", "(Default)", "1.0"},
      {std::string("AppID\\") + kAppId, "(Default)", control::kName},
      {std::string("AppID\\") + control::kName + ".DLL", "AppID", kAppId},
      // The merged proxy/stub of the two dual interfaces.
      {std::string("Interface\\") + kPartitionIid + "\\ProxyStubClsid32", "(Default)", kPartitionIid},
      {std::string("Interface\\") + kDroperIid + "\\ProxyStubClsid32", "(Default)", kPartitionIid},
      {std::string("CLSID\\") + kPartitionIid + "\\InprocServer32", "(Default)", module},
      {std::string("TypeLib\\") + kLibId + "\\1.0\\409\\" + control::kTypeLibPlatform, "(Default)",
       module.substr(0, module.size() - 3)},
      {std::string("TypeLib\\") + kLibId + "\\1.0\\FLAGS", "(Default)", "8"},
      {std::string("TypeLib\\") + kLibId + "\\1.0\\HELPDIR", "(Default)", module.substr(0, module.rfind('\\'))},
      // The interfaces' link to the library, and the events' marshaller.
      {std::string("Interface\\") + kPartitionIid + "\\TypeLib", "(Default)", kLibId},
      {std::string("Interface\\") + kPartitionIid + "\\TypeLib", "Version", "1.0"},
      {std::string("Interface\\") + kDroperIid + "\\TypeLib", "(Default)", kLibId},
      {std::string("Interface\\") + kEventsIid, "(Default)", "_IHttpPartitionEvents"},
      {std::string("Interface\\") + kEventsIid + "\\ProxyStubClsid32", "(Default)",
       "{00020420-0000-0000-C000-000000000046}"},
      {std::string("Interface\\") + kEventsIid + "\\TypeLib", "(Default)", kLibId},
  };
}

// The roots the control writes below, queried once per check.
RegistryTree classesTree(const std::string& classesRoot) {
  RegistryTree all;
  for (const std::string& key :
       {kPartition, kPartition + ".1", kDroper, kDroper + ".1",
        std::string("CLSID\\") + kPartitionClsid, std::string("CLSID\\") + kDroperClsid,
        std::string("CLSID\\") + kPartitionIid, std::string("AppID"), std::string("Interface\\") + kPartitionIid,
        std::string("Interface\\") + kDroperIid, std::string("Interface\\") + kEventsIid,
        std::string("TypeLib\\") + kLibId}) {
    RegistryTree part = query(classesRoot + "\\" + key);
    all.insert(part.begin(), part.end());
  }
  return all;
}

// Checks every expected entry below `classesRoot` (as reg prints it).
void expectRegistered(const RegistryTree& tree, const std::string& classesRoot) {
  for (const RegistryValue& entry : expectedClassEntries()) {
    SCOPED_TRACE(entry.key + " " + entry.name);
    auto key = tree.find(upper(classesRoot + "\\" + entry.key));
    ASSERT_NE(key, tree.end());
    if (entry.name.empty()) continue;
    auto value = key->second.find(entry.name);
    ASSERT_NE(value, key->second.end());
    if (!entry.data.empty()) {
      EXPECT_EQ(value->second, entry.data);
    }
  }
}

void expectUnregistered(const RegistryTree& tree, const std::string& classesRoot) {
  for (const RegistryValue& entry : expectedClassEntries()) {
    SCOPED_TRACE(entry.key);
    EXPECT_EQ(tree.count(upper(classesRoot + "\\" + entry.key)), 0u);
  }
}

// The machine's keys of the control's interfaces, in the native and in the
// 32-bit view of its classes.
RegistryTree interfaceKeys() {
  RegistryTree all;
  for (const char* view : {"HKEY_LOCAL_MACHINE\\Software\\Classes\\Interface\\",
                           "HKEY_LOCAL_MACHINE\\Software\\Classes\\Wow6432Node\\Interface\\"})
    for (const char* iid : {kPartitionIid, kDroperIid, kEventsIid}) {
      RegistryTree part = query(std::string(view) + iid);
      all.insert(part.begin(), part.end());
    }
  return all;
}

TEST(ComRegistration, RegistersUnregistersAndRegistersPerUser) {
  REQUIRE_WINE();
  WinePrefix& wine = WinePrefix::instance();
  const std::string machine = "HKEY_CLASSES_ROOT";
  expectRegistered(classesTree(machine), machine);
  // The server is in the registry view of the control's width: the 64-bit
  // one, or the 32-bit one below Wow6432Node, as the 64-bit reg reads them.
  const std::string view64 = "HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\";
  const std::string view32 = "HKEY_LOCAL_MACHINE\\Software\\Classes\\Wow6432Node\\CLSID\\";
  for (const char* clsid : {kPartitionClsid, kDroperClsid}) {
    const std::string server = std::string(clsid) + "\\InprocServer32";
    SCOPED_TRACE(server);
    EXPECT_EQ(wine.run(TVRL_WINE64_LOADER, {"reg", "query", view64 + server}, 60).exitCode == 0, control::kBits == 64);
    EXPECT_EQ(wine.run(TVRL_WINE64_LOADER, {"reg", "query", view32 + server}, 60).exitCode == 0, control::kBits == 32);
  }
  // The version-independent ProgID of the drop area has no CLSID subkey.
  EXPECT_FALSE(keyExists(machine + "\\" + kDroper + "\\CLSID"));

  ASSERT_EQ(wine.wine({"regsvr32", "/s", "/u", TVRL_ACTIVEX_MODULE}).exitCode, 0);
  RegistryTree removed = classesTree(machine);
  expectUnregistered(removed, machine);
  // The AppID key itself stays.
  EXPECT_TRUE(keyExists(machine + "\\AppID"));
  // Removing what is no longer registered succeeds and changes nothing.
  EXPECT_EQ(wine.wine({"regsvr32", "/s", "/u", TVRL_ACTIVEX_MODULE}).exitCode, 0);
  EXPECT_EQ(classesTree(machine), removed);
  // What the machine's classes hold for the interfaces, in both views, once
  // nothing is registered: a per-user registration must leave it so.
  const RegistryTree machineInterfaces = interfaceKeys();

  // "user", in any case, registers below the current user's classes only;
  // "users" is another word and registers per machine.
  const std::string user = "HKEY_CURRENT_USER\\Software\\Classes";
  for (const char* word : {"user", "USER"}) {
    SCOPED_TRACE(word);
    ASSERT_EQ(wine.wine({"regsvr32", "/s", "/n", std::string("/i:") + word, TVRL_ACTIVEX_MODULE}).exitCode, 0);
    expectRegistered(classesTree(user), user);
    expectUnregistered(query("HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID"), "HKEY_LOCAL_MACHINE\\Software\\Classes");
    EXPECT_EQ(interfaceKeys(), machineInterfaces);
    for (int time = 0; time < 2; ++time)
      ASSERT_EQ(wine.wine({"regsvr32", "/s", "/u", "/n", std::string("/i:") + word, TVRL_ACTIVEX_MODULE}).exitCode, 0)
          << "removal " << time + 1;
    expectUnregistered(classesTree(user), user);
  }
  ASSERT_EQ(wine.wine({"regsvr32", "/s", "/n", "/i:users", TVRL_ACTIVEX_MODULE}).exitCode, 0);
  expectRegistered(classesTree(machine), machine);
  expectUnregistered(classesTree(user), user);
}

// The type library as the container reads it back: "type" lines (index,
// name, kind, flags, GUID, help), "impl" lines and "member" lines (type,
// name, DISPID, invoke kind, vtable offset, return type, parameters as
// name:VARTYPE:flags, help).
TEST(ComTypeLibrary, HoldsTheTypesInOrderWithFlagsAndHelp) {
  REQUIRE_WINE();
  WineRun run = WinePrefix::instance().wine({TVRL_SCRIPT_HOST, "typelib", TVRL_ACTIVEX_MODULE}, 60,
                                            {"LC_ALL=zh_CN.UTF-8"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::set<std::string> lines;
  std::vector<std::string> types;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    lines.insert(line);
    if (line.rfind("type|", 0) == 0) types.push_back(line);
  }
  EXPECT_EQ(lines.count(std::string("library|BrindleAppLib|") + kLibId + "|1.0|1033|" +
                        std::to_string(control::kSyskind) + "|BrindleApp 1.0 类型库|"),
            1u)
      << run.out;
  // TKIND_DISPATCH 4, TKIND_COCLASS 5, TKIND_INTERFACE 3; a dual interface
  // is listed by its dispatch part, whose flags leave out oleautomation,
  // and its interface part (the "vtable" line) carries them all. Flags:
  // FCANCREATE 0x2, FCONTROL 0x20, FDUAL 0x40, FNONEXTENSIBLE 0x80,
  // FOLEAUTOMATION 0x100, FDISPATCHABLE 0x1000.
  const std::vector<std::string> expectedTypes = {
      std::string("type|0|_IHttpPartitionEvents|4|0x1000|") + kEventsIid + "|_IHttpPartitionEvents 接口",
      std::string("type|1|HttpPartition|5|0x2|") + kPartitionClsid + "|HttpPartition Class",
      std::string("type|2|IHttpPartition|4|0x10c0|") + kPartitionIid + "|IHttpPartition 接口",
      "type|3|IDispatchEx|3|0x1000|{A6EF9860-C720-11D0-9337-00A0C90DCAA9}|",
      "type|4|IServiceProvider|3|0x0|{6D5140C1-7436-11CE-8034-00AA006009FA}|",
      std::string("type|5|HttpDroper|5|0x22|") + kDroperClsid + "|",
      std::string("type|6|IHttpDroper|4|0x10c0|") + kDroperIid + "|",
  };
  EXPECT_EQ(types, expectedTypes) << run.out;

  // Members: INVOKE_FUNC 1, PROPERTYGET 2, PROPERTYPUT 4; VT_HRESULT 25,
  // VT_BSTR 8, VT_PTR 26; PARAMFLAG_FIN 1, FOUT|FRETVAL 10. Offsets are
  // those of the slots after IDispatch's seven in a virtual table of the
  // control's width.
  const std::vector<std::string> offsets =
      control::kBits == 64 ? std::vector<std::string>{"56", "64", "72", "80"}
                           : std::vector<std::string>{"28", "32", "36", "40"};
  const std::vector<std::string> expectedMembers = {
      "vtable|IHttpPartition|3|0x11c0",
      "vtable|IHttpDroper|3|0x11c0",
      "impl|HttpPartition|0|IHttpPartition|1",
      "impl|HttpPartition|1|_IHttpPartitionEvents|3",
      "impl|HttpDroper|0|IHttpDroper|1",
      "member|_IHttpPartitionEvents|recvMessage|1|1|0|25|newVal:8:1|方法recvMessage",
      "member|IHttpPartition|postMessage|1|1|" + offsets[0] + "|25|newVal:8:1|方法postMessage",
      "member|IHttpPartition|FireRecvMessage|2|1|" + offsets[1] + "|25|json:8:1|方法FireRecvMessage",
      "member|IHttpPartition|Version|3|2|" + offsets[2] + "|25|val:26:10|属性 Version",
      "member|IHttpPartition|recvMessage|4|4|" + offsets[3] + "|25|:26:1|属性 recvMessage",
      "member|IHttpDroper|recvMessage|1|4|" + offsets[0] + "|25|:26:1|属性 recvMessage",
  };
  for (const std::string& member : expectedMembers) EXPECT_EQ(lines.count(member), 1u) << member << "\n" << run.out;
}

// One page script run by the container; its host.log lines.
struct PageRun {
  WineRun run;
  std::vector<std::string> lines;
  // The page's messages (lines "page:<json>") parsed, in arrival order.
  std::vector<Json::Value> messages(const std::string& prefix = "page:") const {
    std::vector<Json::Value> out;
    for (const std::string& line : lines) {
      if (line.rfind(prefix, 0) != 0) continue;
      Json::Value value;
      Json::Reader reader;
      if (reader.parse(line.substr(prefix.size()), value)) out.push_back(value);
    }
    return out;
  }
  std::vector<std::string> names(const std::string& prefix = "page:") const {
    std::vector<std::string> out;
    for (const Json::Value& m : messages(prefix)) out.push_back(m["name"].asString());
    return out;
  }
};

// Helpers every page script starts with: JSON text of a value, and the
// page object created by its ProgID with its callback logging each message.
// PARTITION_PROGID, set before them, is the ProgID of the control under test.
const char kScriptPrelude[] = R"JS(
function quote(s) { return '"' + String(s).replace(/\\/g, '\\\\').replace(/"/g, '\\"') + '"'; }
function json(v) {
  if (v === null) return 'null';
  if (typeof v == 'string') return quote(v);
  if (typeof v == 'number' || typeof v == 'boolean') return String(v);
  var parts = [];
  if (v instanceof Array) { for (var i = 0; i < v.length; i++) parts.push(json(v[i])); return '[' + parts.join(',') + ']'; }
  for (var k in v) parts.push(quote(k) + ':' + json(v[k]));
  return '{' + parts.join(',') + '}';
}
function parse(text) { return eval('(' + text + ')'); }
function send(obj, message) { obj.postMessage(json(message)); }
// Pumps until test() holds, for at most ms: a wait ends with its event.
function waitUntil(test, ms) {
  var end = new Date().getTime() + ms;
  while (!test() && new Date().getTime() < end) host.pump(20);
  return test();
}
)JS";

// A control of one width with the loader and the container that run it.
struct Width {
  std::string loader;
  std::string scriptHost;
  std::string progId;
};
const Width kOwnWidth{TVRL_WINE_LOADER, TVRL_SCRIPT_HOST, kPartition};

PageRun runPage(const std::string& body, int timeoutMs = 60000, const Width& width = kOwnWidth) {
  const support::TempDir& files = WinePrefix::instance().files();
  static int serial = 0;
  const std::string script = files.file("page" + std::to_string(serial++) + ".js");
  std::ofstream(script) << "var PARTITION_PROGID = '" << width.progId << "';" << kScriptPrelude << body;
  PageRun page;
  page.run = WinePrefix::instance().run(width.loader, {width.scriptHost, "script", script, std::to_string(timeoutMs)},
                                        timeoutMs / 1000 + 30);
  std::istringstream in(page.run.out);
  for (std::string line; std::getline(in, line);) page.lines.push_back(line);
  return page;
}

std::string writeFile(const std::string& name, const std::string& content) {
  const std::string path = WinePrefix::instance().files().file(name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// A text as a script's string literal.
std::string quoted(const std::string& text) { return "'" + std::regex_replace(text, std::regex("\\\\"), "\\\\") + "'"; }

std::string scriptPath(const std::string& nativePath) { return quoted(WinePrefix::windowsPath(nativePath)); }

// A page configuration object (script text) posting to the server.
std::string config(const support::TestHttpServer& server, const std::string& more = "") {
  return "{UrlPost: 'http://127.0.0.1:" + std::to_string(server.port()) + "/upload'" +
         (more.empty() ? "" : ", " + more) + "}";
}

// A page that adds the file at Windows path `windows`, checks it, posts it
// with configuration `configText`, and ends.
std::string uploadPage(const std::string& configText, const std::string& windows) {
  return R"JS(
var p = new ActiveXObject(PARTITION_PROGID);
p.recvMessage = function (text) {
  host.log('page:' + text);
  var m = parse(text);
  if (m.name == 'open_files') { record = m.files[0]; send(p, {name: 'check_file', id: record.id, pathLoc: record.pathLoc}); }
  if (m.name == 'md5_complete') { record.md5 = m.md5; record.name = 'post_file'; send(p, record); }
  if (m.name == 'post_complete' || m.name == 'post_error' || m.name == 'md5_error') host.done();
};
var record;
send(p, {name: 'init', config: )JS" + configText + R"JS(});
send(p, {name: 'add_file', pathLoc: )JS" + "'" + std::regex_replace(windows, std::regex("\\\\"), "\\\\") + "'" +
         R"JS(});
)JS";
}

TEST(ComPage, UploadsAFileThroughCheckAndPostWithEveryEventOnThePagesThread) {
  REQUIRE_WINE();
  support::TestHttpServer server;
  // Five blocks of 64 KiB and a short last one: a block sent to the wrong
  // offset or twice shows in the reassembled file.
  const std::string path = WinePrefix::instance().files().file("big data.bin");
  ASSERT_TRUE(support::writePatternFile(path, 5 * 65536 + 1000));
  const std::string content = support::readWholeFile(path);
  const std::string windows = WinePrefix::windowsPath(path);

  PageRun page = runPage(uploadPage(config(server, "RangeSize: '65536'"), windows));
  ASSERT_EQ(page.run.exitCode, 0) << page.run.out << page.run.err;
  std::vector<Json::Value> messages = page.messages();
  ASSERT_GE(messages.size(), 4u) << page.run.out;

  EXPECT_EQ(messages[0]["name"], "load_complete");
  EXPECT_EQ(messages[0]["browser"], control::kBrowser);
  EXPECT_EQ(messages[0]["version"], "2,7,120,5828");
  ASSERT_EQ(messages[1]["name"], "open_files");
  const Json::Value& record = messages[1]["files"][0];
  // The page sees the file by its Windows path, spaces and all.
  EXPECT_EQ(record["pathLoc"], windows);
  EXPECT_EQ(record["lenLoc"].asInt64(), static_cast<int64_t>(content.size()));
  const std::string id = record["id"].asString();

  std::vector<std::string> names = page.names();
  EXPECT_EQ(names.back(), "post_complete") << page.run.out;
  EXPECT_NE(std::find(names.begin(), names.end(), "md5_process"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "post_process"), names.end());
  for (const Json::Value& m : messages) {
    if (m["name"] == "md5_complete") {
      EXPECT_EQ(m["md5"], support::md5Hex(content));
    }
    if (m["name"] != "load_complete" && m["name"] != "open_files") {
      EXPECT_EQ(m["id"], id) << m.toStyledString();
    }
  }
  EXPECT_EQ(server.fileBytes(id), content);
  EXPECT_EQ(server.requests().size(), 6u);
}

TEST(ComPage, DropsBadCommandsAndKeepsWorking) {
  REQUIRE_WINE();
  // Each bad text is dropped without a reply; init after them still applies,
  // twice, and Version reads through the script.
  PageRun page = runPage(R"JS(
var p = new ActiveXObject(PARTITION_PROGID);
p.recvMessage = function (text) { host.log('page:' + text); };
var bad = ['', '[1]', 'not json', '{"name":5}', '{"name":"Init","config":{"UrlPost":"x"}}',
           '{"name":"check_file","id":{}}', '{"name":"init","config":{"AllowMultiSelect":"false"}}'];
for (var i = 0; i < bad.length; i++) p.postMessage(bad[i]);
host.log('version:' + p.Version);
send(p, {name: 'init', config: {UrlPost: 'http://127.0.0.1:9/a'}});
send(p, {name: 'init', config: {UrlPost: 'http://127.0.0.1:9/b'}});
send(p, {name: 'init'});
p.recvMessage = null;
send(p, {name: 'init', config: {UrlPost: 'http://127.0.0.1:9/c'}});
host.done();
)JS");
  ASSERT_EQ(page.run.exitCode, 0) << page.run.out << page.run.err;
  EXPECT_EQ(page.names(), (std::vector<std::string>{"load_complete", "load_complete"})) << page.run.out;
  EXPECT_NE(std::find(page.lines.begin(), page.lines.end(), "version:2,7,120,5828"), page.lines.end());
}

TEST(ComPage, AdvisedSinkReceivesEveryMessageBeforeThePageFunction) {
  REQUIRE_WINE();
  support::TestHttpServer server;
  const std::string path = writeFile("sink.bin", std::string(70000, 'x'));
  PageRun page = runPage(R"JS(
var p = new ActiveXObject(PARTITION_PROGID);
host.log('cookie:' + host.advise(p));
p.recvMessage = function (text) {
  host.log('page:' + text);
  var m = parse(text);
  if (m.name == 'open_files') send(p, {name: 'check_file', id: m.files[0].id, pathLoc: m.files[0].pathLoc});
  if (m.name == 'md5_complete' || m.name == 'md5_error') host.done();
};
send(p, {name: 'init', config: )JS" + config(server) + R"JS(});
send(p, {name: 'add_file', pathLoc: )JS" + "'" +
                         std::regex_replace(WinePrefix::windowsPath(path), std::regex("\\\\"), "\\\\") + "'" + R"JS(});
)JS");
  ASSERT_EQ(page.run.exitCode, 0) << page.run.out << page.run.err;
  EXPECT_NE(std::find(page.lines.begin(), page.lines.end(), "cookie:1"), page.lines.end()) << page.run.out;
  // Every message, replies and job events alike, comes as "sink:" then "page:".
  std::vector<std::string> delivered;
  for (const std::string& line : page.lines)
    if (line.rfind("sink:", 0) == 0 || line.rfind("page:", 0) == 0) delivered.push_back(line);
  ASSERT_GE(delivered.size(), 6u) << page.run.out;
  ASSERT_EQ(delivered.size() % 2, 0u) << page.run.out;
  for (size_t i = 0; i < delivered.size(); i += 2) {
    EXPECT_EQ(delivered[i].substr(0, 5), "sink:");
    EXPECT_EQ(delivered[i + 1], "page:" + delivered[i].substr(5));
  }
  EXPECT_EQ(page.names("sink:").back(), "md5_complete");
}

// check_file writes its developer trace to the debugger output, the text in
// code page 936 and then a line end, in two calls; the 32-bit build (whose
// module has no "x64" in its name) writes none.
TEST(ComPage, CheckFileWritesItsTraceToTheDebuggerOutput) {
  REQUIRE_WINE();
  const std::string path = writeFile("traced.bin", "abc");
  PageRun page = runPage(R"JS(
var p = new ActiveXObject(PARTITION_PROGID);
p.recvMessage = function (text) {
  host.log('page:' + text);
  var m = parse(text);
  if (m.name == 'md5_complete' || m.name == 'md5_error' || m.name == 'post_error') host.done();
};
send(p, {name: 'init', config: {UrlPost: 'http://127.0.0.1:9/'}});
send(p, {name: 'check_file', id: 'traced', pathLoc: )JS" + scriptPath(path) + R"JS(});
)JS");
  ASSERT_EQ(page.run.exitCode, 0) << page.run.out << page.run.err;
  std::vector<std::string> written;
  for (const std::string& line : page.lines)
    if (line.rfind("debug:", 0) == 0) written.push_back(line.substr(6));
  EXPECT_EQ(page.names().back(), "md5_complete") << page.run.out;
  // 开始检查文件 in code page 936, then "\n" in a call of its own, once.
  const std::string text = "bfaacabcbcecb2e9cec4bcfe";
  const bool traces = std::string(TVRL_ACTIVEX_MODULE).find("x64") != std::string::npos;
  ASSERT_EQ(std::count(written.begin(), written.end(), text), traces ? 1 : 0) << page.run.out;
  if (!traces) return;
  const auto at = std::find(written.begin(), written.end(), text);
  ASSERT_NE(at + 1, written.end()) << page.run.out;
  EXPECT_EQ(at[1], "0a") << page.run.out;
}

TEST(ComPage, ObjectWhoseSiteIsTakenDuringAnUploadGetsNoMoreEvents) {
  REQUIRE_WINE();
  support::TestHttpServer server;
  // Hold every block long enough that the upload is running when the site goes.
  support::ScriptedReply slow;
  slow.stallMs = 300;
  server.setHandler([&](const support::RecordedRequest& request) {
    support::ScriptedReply reply = slow;
    reply.body = "{\"md5\":\"\",\"offset\":" + request.header("blockOffset") + "}";
    return reply;
  });
  const std::string path = writeFile("torn.bin", std::string(5 * 1048576, 'y'));
  PageRun page = runPage(R"JS(
var p = new ActiveXObject(PARTITION_PROGID);
host.setSite(p, true);
p.recvMessage = function (text) {
  host.log('page:' + text);
  var m = parse(text);
  if (m.name == 'open_files') { m.files[0].name = 'post_file'; send(p, m.files[0]); }
  if (m.name == 'post_process') uploading = true;
};
var uploading = false;
send(p, {name: 'init', config: )JS" + config(server) + R"JS(});
send(p, {name: 'add_file', pathLoc: )JS" + scriptPath(path) + R"JS(});
// Outside every callback, so that no call holds the object.
waitUntil(function () { return uploading; }, 60000);
host.setSite(p, false);
host.log('unload:' + host.canUnloadNow());
// Until the upload's thread has ended: every event it made went nowhere.
p = null;
CollectGarbage();
host.log('after:' + waitUntil(function () { return host.canUnloadNow() == 0; }, 60000));
host.done();
)JS");
  ASSERT_EQ(page.run.exitCode, 0) << page.run.out << page.run.err;
  // Nothing reaches the page between the site's removal and the end.
  std::vector<std::string> afterUnload;
  bool unloaded = false;
  for (const std::string& line : page.lines) {
    if (line.rfind("unload:", 0) == 0) {
      unloaded = true;
      // The upload's thread still runs: the module must stay.
      EXPECT_EQ(line, "unload:1");
      continue;
    }
    if (unloaded && line.rfind("page:", 0) == 0) afterUnload.push_back(line);
  }
  EXPECT_TRUE(unloaded) << page.run.out;
  EXPECT_TRUE(afterUnload.empty()) << page.run.out;
  EXPECT_NE(std::find(page.lines.begin(), page.lines.end(), "after:true"), page.lines.end()) << page.run.out;
}

// Two objects in one process share the settings record and the registry;
// the newest receives every job event; once it is torn down, events are
// dropped although the older one lives, and the module stays loaded until
// the last object and the last job thread are gone.
TEST(ComPage, TwoObjectsShareOneRecordAndTheNewestGetsTheEvents) {
  REQUIRE_WINE();
  support::TestHttpServer server;
  const std::string first = WinePrefix::instance().files().file("first.bin");
  const std::string second = WinePrefix::instance().files().file("second.bin");
  ASSERT_TRUE(support::writePatternFile(first, 3 * 65536 + 10, 1));
  ASSERT_TRUE(support::writePatternFile(second, 2 * 65536 + 20, 2));
  // Marked once the server has answered the second file's last block.
  const std::string received = WinePrefix::instance().files().file("second received");
  server.setHandler([&](const support::RecordedRequest& request) {
    support::ScriptedReply reply = support::TestHttpServer::defaultReply(request);
    if (request.header("blockOffset") == "131072" && request.header("blockSize") == "20") {
      std::ofstream(received) << "done";
    }
    return reply;
  });
  PageRun page = runPage(R"JS(
host.log('unload:' + host.canUnloadNow());
var a = new ActiveXObject(PARTITION_PROGID);
host.setSite(a, true);
a.recvMessage = function (text) { host.log('a:' + text); };
var b = new ActiveXObject(PARTITION_PROGID);
host.setSite(b, true);
host.log('unload:' + host.canUnloadNow());
var records = [];
b.recvMessage = function (text) {
  host.log('b:' + text);
  var m = parse(text);
  if (m.name == 'open_files') records.push(m.files[0]);
  if (m.name == 'post_complete') firstDone = true;
};
var firstDone = false;
// The newest object's init sets the block size for jobs started by the older.
send(b, {name: 'init', config: )JS" + config(server, "RangeSize: '65536'") + R"JS(});
send(b, {name: 'add_file', pathLoc: )JS" + scriptPath(first) + R"JS(});
send(b, {name: 'add_file', pathLoc: )JS" + scriptPath(second) + R"JS(});
records[0].name = 'post_file';
send(a, records[0]);
// Outside every callback, so that no call holds an object.
while (!firstDone) host.pump(20);
host.setSite(b, false);
host.log('b gone');
records[1].name = 'post_file';
send(a, records[1]);
// The older object lives on while the server takes the whole second file.
waitUntil(function () { return host.exists()JS" + quoted(WinePrefix::windowsPath(received)) + R"JS(); }, 60000);
host.setSite(a, false);
a = null; b = null;
CollectGarbage();
waitUntil(function () { return host.canUnloadNow() == 0; }, 60000);
host.log('unload:' + host.canUnloadNow());
host.done();
)JS");
  ASSERT_EQ(page.run.exitCode, 0) << page.run.out << page.run.err;
  std::vector<std::string> unload;
  for (const std::string& line : page.lines)
    if (line.rfind("unload:", 0) == 0) unload.push_back(line);
  // Not loaded yet (-1), held by the objects (S_FALSE), free (S_OK).
  EXPECT_EQ(unload, (std::vector<std::string>{"unload:-1", "unload:1", "unload:0"})) << page.run.out;

  EXPECT_TRUE(page.messages("a:").empty()) << page.run.out;
  std::vector<Json::Value> b = page.messages("b:");
  ASSERT_GE(b.size(), 4u) << page.run.out;
  EXPECT_EQ(b[0]["name"], "load_complete");
  const std::string firstId = b[1]["files"][0]["id"].asString();
  const std::string secondId = b[2]["files"][0]["id"].asString();
  EXPECT_EQ(page.names("b:").back(), "post_complete");
  for (size_t i = 3; i < b.size(); ++i) EXPECT_EQ(b[i]["id"], firstId);
  // After the newest went, nothing reached anyone, yet the job ran.
  bool gone = false;
  for (const std::string& line : page.lines) {
    if (line == "b gone") gone = true;
    if (gone) {
      EXPECT_TRUE(line.rfind("a:", 0) != 0 && line.rfind("b:", 0) != 0) << line;
    }
  }
  EXPECT_TRUE(gone);
  EXPECT_EQ(server.fileBytes(firstId), support::readWholeFile(first));
  EXPECT_EQ(server.fileBytes(secondId), support::readWholeFile(second));
  for (const support::RecordedRequest& request : server.requests())
    EXPECT_LE(request.fileBytes.size(), 65536u);
}

// Drops onto the drop area hosted by atl.dll in a window on the prefix's
// virtual display, with OLE's own drag loop (DoDragDrop) from a source in the
// container. Each case: what is dragged, the messages the page's function
// receives (name and the records' names in order) and the drag's effect.
struct DropCase {
  const char* name;
  // Below the test folder, or a whole path ("Z:\\" the drive root, a share
  // without a drive mapping); empty: text only.
  std::vector<std::string> dragged;
  std::vector<std::pair<std::string, std::vector<std::string>>> messages;
  int effect;
};

TEST(ComDropArea, TurnsDroppedFilesAndFoldersIntoRecordsForThePage) {
  REQUIRE_WINE();
  const support::TempDir& files = WinePrefix::instance().files();
  const std::string root = files.file("drops");
  for (const std::string& folder : {root, root + "/照片 2024", root + "/sub", root + "/more"})
    ::mkdir(folder.c_str(), 0700);
  std::ofstream(root + "/a b.txt") << "abc";
  std::ofstream(root + "/c.txt") << "cc";
  const std::string kShareFile = "\\\\nowhere\\share\\docs\\report.txt";
  auto dropped = [&](const std::string& item) {
    return item.find('\\') != std::string::npos ? item : WinePrefix::windowsPath(root + "/" + item);
  };

  const std::vector<DropCase> cases = {
      {"files and folders, the drive root skipped",
       {"a b.txt", "Z:\\", "照片 2024", "c.txt", "sub", "more"},
       {{"open_files", {"a b.txt", "c.txt"}}, {"open_folders", {"照片 2024", "sub", "more"}}},
       1},
      {"folders only", {"sub", "照片 2024"}, {{"open_folders", {"sub", "照片 2024"}}}, 1},
      {"files only", {"c.txt"}, {{"open_files", {"c.txt"}}}, 1},
      {"only the drive root", {"Z:\\"}, {}, 1},
      {"a share without a drive mapping", {kShareFile}, {{"open_files", {kShareFile}}}, 1},
      {"text without a file list", {}, {}, 0},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {TVRL_SCRIPT_HOST, "drop", kDroperClsid};
    args.push_back(c.dragged.empty() ? "text" : "files");
    for (const std::string& item : c.dragged) args.push_back(dropped(item));
    WineRun run = WinePrefix::instance().wine(args, 60);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    PageRun page;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) page.lines.push_back(line);
    std::vector<Json::Value> messages = page.messages("drop:");
    ASSERT_EQ(messages.size(), c.messages.size()) << run.out;
    for (size_t m = 0; m < messages.size(); ++m) {
      EXPECT_EQ(messages[m]["name"], c.messages[m].first);
      const Json::Value& list = messages[m][c.messages[m].first == "open_files" ? "files" : "folders"];
      ASSERT_EQ(list.size(), c.messages[m].second.size()) << run.out;
      for (Json::ArrayIndex r = 0; r < list.size(); ++r) {
        const std::string& item = c.messages[m].second[r];
        EXPECT_EQ(list[r]["nameLoc"], item.substr(item.rfind('\\') + 1));
        EXPECT_EQ(list[r]["pathLoc"], dropped(item));
        EXPECT_EQ(list[r]["id"].asString().size(), 32u);
      }
    }
    const std::string effect = "effect:" + std::to_string(c.effect);
    EXPECT_NE(std::find(page.lines.begin(), page.lines.end(), effect), page.lines.end()) << run.out;
  }
}

// A container that releases the drop area without closing it and then
// destroys the parent window: the window's drop registration held the last
// reference, and the area goes exactly once, leaving the module free.
TEST(ComDropArea, GoesOnceWhenItsParentWindowIsDestroyedAfterTheContainerLetGo) {
  REQUIRE_WINE();
  WineRun run = WinePrefix::instance().wine({TVRL_SCRIPT_HOST, "teardown", TVRL_ACTIVEX_MODULE, kDroperClsid}, 60);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "teardown|activated|0\nteardown|destroyed\nteardown|unload|0\n") << run.err;
}

// paste_files reads the Win32 clipboard's file list: drive roots are
// skipped (a drive's own folder, C:\\, as much as the one Z: maps to), files
// come first, then folders, each with its path as the clipboard wrote it and
// its last component as its name, a share without a drive mapping included.
TEST(ComPickers, PasteFilesReadsTheClipboardsFileList) {
  REQUIRE_WINE();
  const std::string root = WinePrefix::instance().files().file("paste");
  ::mkdir(root.c_str(), 0700);
  ::mkdir((root + "/album").c_str(), 0700);
  std::ofstream(root + "/one.txt") << "1";
  const std::string share = "\\\\nowhere\\share\\docs\\report.txt";
  PageRun page = runPage(R"JS(
var p = new ActiveXObject(PARTITION_PROGID);
p.recvMessage = function (text) { host.log('page:' + text); };
send(p, {name: 'paste_files'});
host.offerFiles('Z:\\', 'C:\\', 'C:\\Windows', )JS" + scriptPath(root + "/album") + ", " + scriptPath(root + "/one.txt") +
                         ", " + quoted(share) + R"JS();
send(p, {name: 'paste_files'});
host.done();
)JS");
  ASSERT_EQ(page.run.exitCode, 0) << page.run.out << page.run.err;
  std::vector<Json::Value> messages = page.messages();
  ASSERT_EQ(messages.size(), 2u) << page.run.out;
  EXPECT_EQ(messages[0]["name"], "open_files");
  const Json::Value& files = messages[0]["files"];
  ASSERT_EQ(files.size(), 2u) << page.run.out;
  EXPECT_EQ(files[0]["pathLoc"], WinePrefix::windowsPath(root + "/one.txt"));
  EXPECT_EQ(files[0]["nameLoc"], "one.txt");
  EXPECT_EQ(files[0]["lenLoc"].asInt(), 1);
  EXPECT_EQ(files[1]["pathLoc"], share);
  EXPECT_EQ(files[1]["nameLoc"], "report.txt");
  EXPECT_EQ(files[1]["lenLoc"].asInt(), 0);
  EXPECT_EQ(messages[1]["name"], "open_folders");
  const Json::Value& folders = messages[1]["folders"];
  ASSERT_EQ(folders.size(), 2u) << page.run.out;
  EXPECT_EQ(folders[0]["pathLoc"], "C:\\Windows");
  EXPECT_EQ(folders[0]["nameLoc"], "Windows");
  EXPECT_EQ(folders[1]["pathLoc"], WinePrefix::windowsPath(root + "/album"));
  EXPECT_EQ(folders[1]["nameLoc"], "album");
}

// A record made from a path the page sent carries that path as the page
// wrote it, whatever its separators and the case of its letters, while the
// engine finds the file or folder it names. Each case: the command and the
// path as written below the test folder (on disk: forms/a/b.txt and
// forms/data/album/x.bin); the name and size the record shows.
TEST(ComPage, RecordsKeepThePathsAsThePageWroteThem) {
  REQUIRE_WINE();
  const std::string root = WinePrefix::instance().files().file("forms");
  for (const std::string& folder : {root, root + "/a", root + "/data", root + "/data/album"})
    ::mkdir(folder.c_str(), 0700);
  std::ofstream(root + "/a/b.txt") << "abc";
  std::ofstream(root + "/data/album/x.bin") << "12345";
  const std::string windows = WinePrefix::windowsPath(root);
  std::string slashes = windows;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  struct Case {
    const char* command;
    std::string path;
    const char* name;
    int size;
  };
  const std::vector<Case> cases = {
      {"add_file", slashes + "/a/b.txt", "b.txt", 3},
      {"add_file", windows + "\\A\\B.TXT", "B.TXT", 3},
      {"add_file", "C:\\Windows", "Windows", 0},
      {"add_folder", windows + "\\DATA\\album", "album", 0},
      {"add_folder", slashes + "/data/Album/", "Album/", 0},
  };
  std::string script = R"JS(
var p = new ActiveXObject(PARTITION_PROGID);
var folders = [];
p.recvMessage = function (text) {
  host.log('page:' + text);
  var m = parse(text);
  if (m.name == 'open_folders') folders.push(m.folders[0]);
  if (m.name == 'scan_complete' || m.name == 'md5_complete' || m.name == 'md5_error' || m.name == 'post_error') left--;
};
)JS";
  for (const Case& c : cases)
    script += "send(p, {name: '" + std::string(c.command) + "', pathLoc: " + quoted(c.path) + "});\n";
  // The engine opens what the written paths name: a scan of the folder and
  // a checksum of the file written in other letters.
  script += "var left = 2;\nsend(p, {name: 'init', config: {UrlPost: 'http://127.0.0.1:9/'}});\n"
            "send(p, {name: 'scan_folder', id: folders[0].id});\n"
            "send(p, {name: 'check_file', id: 'upper', pathLoc: " + quoted(cases[1].path) + "});\n"
            "for (var t = 0; left > 0 && t < 3000; t++) host.pump(20);\nhost.done();\n";
  PageRun page = runPage(script);
  ASSERT_EQ(page.run.exitCode, 0) << page.run.out << page.run.err;
  std::vector<Json::Value> messages = page.messages();
  ASSERT_GE(messages.size(), cases.size()) << page.run.out;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    const bool file = std::string(cases[i].command) == "add_file";
    ASSERT_EQ(messages[i]["name"], file ? "open_files" : "open_folders") << page.run.out;
    const Json::Value& record = messages[i][file ? "files" : "folders"][0];
    EXPECT_EQ(record["pathLoc"], cases[i].path);
    EXPECT_EQ(record["nameLoc"], cases[i].name);
    if (file) {
      EXPECT_EQ(record["lenLoc"].asInt(), cases[i].size);
    }
  }
  bool scanned = false, checked = false;
  for (const Json::Value& m : messages) {
    if (m["name"] == "scan_complete") {
      scanned = true;
      EXPECT_EQ(m["pathLoc"], cases[3].path);
      EXPECT_EQ(m["lenLoc"].asInt(), 5) << m.toStyledString();
      EXPECT_EQ(m["filesCount"].asInt(), 1) << m.toStyledString();
      // Its files are named below the folder as written, with its separator.
      EXPECT_EQ(m["files"][0]["pathLoc"], cases[3].path + "\\x.bin");
    }
    if (m["name"] == "md5_complete") {
      checked = true;
      EXPECT_EQ(m["md5"], support::md5Hex("abc"));
    }
  }
  EXPECT_TRUE(scanned) << page.run.out;
  EXPECT_TRUE(checked) << page.run.out;
}

// open_files shows the Win32 open-file dialog, modal on the page's thread:
// a person (xdotool on the prefix's display) types names and confirms, or
// cancels. Each case: the configuration, the keys, the names expected.
TEST(ComPickers, OpenFilesShowsTheCommonDialog) {
  REQUIRE_WINE();
  const std::string root = WinePrefix::instance().files().file("pick");
  ::mkdir(root.c_str(), 0700);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) std::ofstream(root + "/" + name) << name;
  struct Case {
    const char* name;
    std::string config;
    std::string typed;  // empty: cancel with Escape
    std::vector<std::string> expected;
  };
  const std::string initDir = "InitDir: " + scriptPath(root);
  const std::vector<Case> cases = {
      {"several files", initDir, "\"b.txt\" \"a.txt\" \"c.txt\"", {"b.txt", "a.txt", "c.txt"}},
      {"a files limit", initDir + ", FilesLimit: '2'", "\"c.txt\" \"a.txt\" \"b.txt\"", {"c.txt", "a.txt"}},
      {"one file in a single-selection dialog", initDir + ", AllowMultiSelect: false", "b.txt", {"b.txt"}},
      {"cancelled", initDir, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageRun page;
    std::thread driver([&] {
      std::string window = support::VirtualDisplay::waitForWindow({"--name", "^Open$"}, 30000);
      if (window.empty()) return;
      if (c.typed.empty()) {
        support::VirtualDisplay::pressUntilClosed(window, {"Escape"});
      } else {
        support::VirtualDisplay::typeText(window, c.typed);
        support::VirtualDisplay::pressUntilClosed(window, {"Return"});
      }
    });
    page = runPage(R"JS(
var p = new ActiveXObject(PARTITION_PROGID);
p.recvMessage = function (text) { host.log('page:' + text); };
send(p, {name: 'init', config: {UrlPost: 'http://127.0.0.1:9/', )JS" + c.config + R"JS(}});
send(p, {name: 'open_files'});
host.log('returned');
host.done();
)JS");
    driver.join();
    ASSERT_EQ(page.run.exitCode, 0) << page.run.out << page.run.err;
    EXPECT_NE(std::find(page.lines.begin(), page.lines.end(), "returned"), page.lines.end());
    std::vector<Json::Value> messages = page.messages();
    ASSERT_EQ(messages.size(), c.expected.empty() ? 1u : 2u) << page.run.out;
    if (c.expected.empty()) continue;
    ASSERT_EQ(messages[1]["name"], "open_files");
    const Json::Value& files = messages[1]["files"];
    ASSERT_EQ(files.size(), c.expected.size()) << page.run.out;
    for (Json::ArrayIndex i = 0; i < files.size(); ++i) {
      EXPECT_EQ(files[i]["pathLoc"], WinePrefix::windowsPath(root + "/" + c.expected[i]));
      EXPECT_EQ(files[i]["lenLoc"].asInt(), 5);
    }
  }
}

// What each class's objects answer, made through the module's own class
// factories: the interfaces of each class and no others, one identity, the
// drop area's cursor effects, the type information's references, the
// connection-point enumerators, safety for untrusted callers only,
// aggregation through the inner unknown.
TEST(ComObjects, AnswerTheirInterfacesSafetyAndAggregation) {
  REQUIRE_WINE();
  WineRun run = WinePrefix::instance().wine({TVRL_SCRIPT_HOST, "objects", TVRL_ACTIVEX_MODULE}, 60);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  const std::vector<std::string> interfaces = {
      "IHttpPartition", "IHttpDroper", "IDispatch", "IObjectWithSite", "IObjectSafety",
      "IConnectionPointContainer", "IViewObjectEx", "IViewObject2", "IViewObject", "IOleInPlaceObjectWindowless",
      "IOleInPlaceObject", "IOleWindow", "IOleInPlaceActiveObject", "IOleControl", "IOleObject", "IDataObject",
      "IDropTarget", "IPersistStreamInit", "IProvideClassInfo"};
  const std::map<std::string, std::set<std::string>> answered = {
      {"HttpPartition", {"IHttpPartition", "IDispatch", "IObjectWithSite", "IObjectSafety", "IConnectionPointContainer"}},
      {"HttpDroper",
       {"IHttpDroper", "IDispatch", "IViewObjectEx", "IViewObject2", "IViewObject", "IOleInPlaceObjectWindowless",
        "IOleInPlaceObject", "IOleWindow", "IOleInPlaceActiveObject", "IOleControl", "IOleObject", "IDataObject",
        "IObjectWithSite", "IObjectSafety", "IDropTarget"}},
  };
  std::vector<std::string> expected = {"factory|unknown class|" + std::to_string(static_cast<int32_t>(0x80040111))};
  for (const char* cls : {"HttpPartition", "HttpDroper"}) {
    const std::string c = cls;
    for (const std::string& i : interfaces)
      expected.push_back("qi|" + c + "|" + i + "|" + (answered.at(c).count(i) ? "1" : "0"));
    if (c == "HttpDroper") {
      // Control copies, Shift moves, Control with Shift counts as Control;
      // with no key, or a key whose effect is not allowed: move, else copy,
      // else nothing. Link is never chosen; text is never accepted.
      const int copy = 1, move = 2, link = 4;
      struct Effect {
        int keys, allowed, effect;
      };
      const int control = 0x8, shift = 0x4;  // MK_CONTROL, MK_SHIFT
      const std::vector<Effect> effects = {
          {0, copy | move | link, move}, {0, copy, copy}, {0, move, move}, {0, link, 0},
          {control, copy | move | link, copy}, {control, copy, copy}, {control, move, move}, {control, link, 0},
          {shift, copy | move | link, move}, {shift, copy, copy}, {shift, move, move}, {shift, link, 0},
          {control | shift, copy | move | link, copy}, {control | shift, copy, copy}, {control | shift, move, move},
          {control | shift, link, 0},
      };
      for (const char* data : {"files", "text"})
        for (const Effect& e : effects) {
          const int effect = std::string(data) == "files" ? e.effect : 0;
          expected.push_back(std::string("effect|") + data + "|" + std::to_string(e.keys) + "|" +
                             std::to_string(e.allowed) + "|" + std::to_string(effect) + "|" + std::to_string(effect));
        }
    }
    // Name look-ups and calls keep no reference to the type information.
    expected.push_back("typeinfo|" + c + "|grew|0");
    if (c == "HttpPartition") {
      // One connection point, enumerated as containers and script engines
      // walk it; its connections list the sinks still advised, by cookie.
      for (const std::string& line :
           {std::string("enum|points|0"), std::string("enum|points|next 2|1|1"),
            std::string("enum|points|interface|") + kEventsIid, std::string("enum|points|skip|1"),
            std::string("enum|points|skip after reset|0"), std::string("enum|points|clone next|0|1"),
            std::string("enum|connections|0"), std::string("enum|connections|listed|2:second")})
        expected.push_back(line);
    }
    expected.push_back("safety|" + c + "|get|0|1|0");
    expected.push_back("safety|" + c + "|set caller|0");
    expected.push_back("safety|" + c + "|enabled|1");
    expected.push_back("safety|" + c + "|set data|" + std::to_string(static_cast<int32_t>(0x80004005)));
    expected.push_back("safety|" + c + "|get unanswered|" + std::to_string(static_cast<int32_t>(0x80004002)));
    expected.push_back("factory|" + c + " aggregated for IDispatch|" + std::to_string(static_cast<int32_t>(0x80040110)));
    expected.push_back("factory|" + c + " aggregated|0");
  }
  EXPECT_EQ(lines, expected) << run.out;
}

// A folder through the control: add_folder, scan_folder, update_folder and
// post_folder from the page's script; every file arrives whole under the
// server path, and the page sees the folder by its Windows path.
TEST(ComPage, UploadsAFolderThroughScanAndPost) {
  REQUIRE_WINE();
  support::TestHttpServer server;
  const std::string root = WinePrefix::instance().files().file("tree");
  const std::vector<support::TreeFile> files = {{"empty.bin", 0},
                                                {"one block.bin", 65536},
                                                {"sub/two and a half.bin", 65536 * 5 / 2},
                                                {"sub/deeper/名前 ü.bin", 3 * 65536 + 17},
                                                {"other/x.bin", 65537}};
  ASSERT_TRUE(support::writeTree(root, files));
  PageRun page = runPage(R"JS(
var p = new ActiveXObject(PARTITION_PROGID);
var folder;
p.recvMessage = function (text) {
  host.log('page:' + text);
  var m = parse(text);
  if (m.name == 'open_folders') { folder = m.folders[0]; send(p, {name: 'scan_folder', id: folder.id}); }
  if (m.name == 'scan_complete') {
    send(p, {name: 'update_folder', id: folder.id, pathSvr: '/site/tree'});
    send(p, {name: 'post_folder', id: folder.id, pathLoc: folder.pathLoc, fields: {token: 'folder-token'}});
  }
  if (m.name == 'post_complete' || m.name == 'post_error' || m.name == 'md5_error') host.done();
};
send(p, {name: 'init', config: )JS" + config(server, "RangeSize: '65536', FolderThread: 2") + R"JS(});
send(p, {name: 'add_folder', pathLoc: )JS" + scriptPath(root) + R"JS(});
)JS", 120000);
  ASSERT_EQ(page.run.exitCode, 0) << page.run.out << page.run.err;
  std::vector<Json::Value> messages = page.messages();
  ASSERT_GE(messages.size(), 4u) << page.run.out;
  ASSERT_EQ(messages[1]["name"], "open_folders");
  EXPECT_EQ(messages[1]["folders"][0]["pathLoc"], WinePrefix::windowsPath(root));
  const std::string id = messages[1]["folders"][0]["id"].asString();
  std::vector<std::string> names = page.names();
  EXPECT_NE(std::find(names.begin(), names.end(), "scan_complete"), names.end()) << page.run.out;
  ASSERT_EQ(names.back(), "post_complete") << page.run.out;
  EXPECT_EQ(messages.back()["id"], id);
  EXPECT_EQ(messages.back()["completes"].asInt(), static_cast<int>(files.size()));
  for (const Json::Value& m : messages)
    if (m["name"] == "scan_complete") {
      EXPECT_EQ(m["pathLoc"], WinePrefix::windowsPath(root)) << m.toStyledString();
    }
  EXPECT_EQ(support::treeDifference(support::readTree(root, files), support::serverTree(server, "/site/tree/")), "");
}

// A new record takes its block size from the process's settings record,
// before any init and after each one.
TEST(ComRecords, NewRecordsTakeTheConfiguredBlockSize) {
  REQUIRE_WINE();
  const std::string path = writeFile("block size.txt", "data");
  const std::string add = "send(p, {name: 'add_file', pathLoc: " + scriptPath(path) + "});\n";
  PageRun page = runPage(R"JS(
var p = new ActiveXObject(PARTITION_PROGID);
p.recvMessage = function (text) { host.log('page:' + text); };
)JS" + add + R"JS(
send(p, {name: 'init', config: {UrlPost: 'http://127.0.0.1:9/a', RangeSize: '2097152'}});
)JS" + add + R"JS(
send(p, {name: 'init', config: {UrlPost: 'http://127.0.0.1:9/a'}});
)JS" + add + R"JS(
host.done();
)JS");
  ASSERT_EQ(page.run.exitCode, 0) << page.run.out << page.run.err;
  std::vector<int> blockSizes;
  for (const Json::Value& m : page.messages())
    if (m["name"] == "open_files") blockSizes.push_back(m["files"][0]["blockSize"].asInt());
  EXPECT_EQ(blockSizes, (std::vector<int>{1048576, 2097152, 1048576})) << page.run.out;
}

#ifdef TVRL_PEER_MODULE
// The other width's control registered in the same prefix: each width's
// container creates its own control by ProgID and uploads through it, and
// neither registration disturbs the other's.
TEST(ComSideBySide, BothWidthsRegisteredInOnePrefixUploadThroughTheirOwnControls) {
  REQUIRE_WINE();
  WinePrefix& wine = WinePrefix::instance();
  for (const char* built : {TVRL_PEER_MODULE, TVRL_PEER_SCRIPT_HOST}) {
    struct stat info;
    ASSERT_EQ(::stat(built, &info), 0) << built << " is missing: build the other width first";
  }
  WineRun reg = wine.run(TVRL_PEER_WINE_LOADER, {"regsvr32", "/s", TVRL_PEER_MODULE});
  ASSERT_EQ(reg.exitCode, 0) << reg.out << reg.err;
  const std::string machine = "HKEY_CLASSES_ROOT";
  expectRegistered(classesTree(machine), machine);

  support::TestHttpServer server;
  const std::string content = std::string(100000, 'w') + "side by side";
  const struct {
    Width width;
    const char* browser;
  } widths[] = {
      {kOwnWidth, control::kBrowser},
      {{TVRL_PEER_WINE_LOADER, TVRL_PEER_SCRIPT_HOST, peer::kPartitionProgId}, peer::kBrowser},
  };
  for (const auto& side : widths) {
    SCOPED_TRACE(side.browser);
    const std::string path = writeFile(std::string(side.browser) + ".bin", content);
    PageRun page = runPage(uploadPage(config(server), WinePrefix::windowsPath(path)), 60000, side.width);
    ASSERT_EQ(page.run.exitCode, 0) << page.run.out << page.run.err;
    std::vector<Json::Value> messages = page.messages();
    ASSERT_GE(messages.size(), 2u) << page.run.out;
    EXPECT_EQ(messages[0]["browser"], side.browser);
    EXPECT_EQ(page.names().back(), "post_complete") << page.run.out;
    EXPECT_EQ(server.fileBytes(messages[1]["files"][0]["id"].asString()), content);
  }

  ASSERT_EQ(wine.run(TVRL_PEER_WINE_LOADER, {"regsvr32", "/s", "/u", TVRL_PEER_MODULE}).exitCode, 0);
  expectRegistered(classesTree(machine), machine);
}
#endif

}  // namespace
