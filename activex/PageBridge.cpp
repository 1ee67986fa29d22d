#include "activex/PageBridge.h"

#include <utility>

#include <json/reader.h>
#include <json/value.h>

#include "Biz/JsonWriter.h"
#include "controller/UploaderNat.h"
#include "platform/Encoding.h"

namespace {

// Rewrites every local path of a message in place, at any depth: records
// travel alone, in lists and inside events.
void convertPaths(Json::Value& value, const PageBridge::PathConverter& convert) {
  if (value.isArray()) {
    for (Json::Value& item : value) convertPaths(item, convert);
    return;
  }
  if (!value.isObject()) return;
  for (const std::string& key : value.getMemberNames()) {
    Json::Value& member = value[key];
    const bool isPath = key == "pathLoc" || (key == "path" && value.get("name", "").asString() == "add_folder_error");
    if (isPath && member.isString()) {
      member = platform::toUtf8(convert(platform::fromUtf8(member.asString())));
    } else {
      convertPaths(member, convert);
    }
  }
}

}  // namespace

PageBridge::PageBridge(TextSink sink) : controller_(std::make_shared<UploaderNat>()) {
  controller_->registry().setOwner(controller_);
  controller_->setTextSender(std::move(sink));
}

PageBridge::~PageBridge() {
  controller_->setTextSender(nullptr);
}

void PageBridge::postMessage(const std::string& utf8, const PathConverter& toNative) {
  try {
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(utf8, root, true) || !root.isObject()) return;
    convertPaths(root, toNative);
    controller_->dispatch(std::move(root));
  } catch (...) {
    // A member of the wrong type or a failing handler ends the command;
    // what it did so far stays done.
  }
}

std::string PageBridge::toPageText(const std::string& text, const PathConverter& toPage) {
  try {
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(text, root, false)) return text;
    convertPaths(root, toPage);
    return writeJson(root);
  } catch (...) {
    return text;
  }
}
