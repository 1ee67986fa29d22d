#include "controller/UploaderNat.h"

#include <utility>

#include "Biz/JsonWriter.h"

UploaderNat::UploaderNat(Token)
    : page_(settings_, registry_, [this](Json::Value& message) { sendJson(message); }, HostPolicy::edge()) {}

std::shared_ptr<UploaderNat> UploaderNat::create() {
  auto controller = std::make_shared<UploaderNat>(Token());
  // Done after make_shared because the weak owner needs an existing shared reference.
  controller->registry_.setOwner(controller);
  return controller;
}

UploaderNat::~UploaderNat() = default;

void UploaderNat::setTextSender(TextSender sender) {
  std::lock_guard<std::mutex> lock(sendLock_);
  sender_ = std::move(sender);
}

void UploaderNat::sendJson(Json::Value& message) { sendText(writeJson(message)); }

void UploaderNat::sendText(std::string text) {
  std::lock_guard<std::mutex> lock(sendLock_);
  if (sender_) sender_(std::move(text));
}

void UploaderNat::removeJob(const std::string& id, const std::shared_ptr<Uploader>& self) {
  registry_.remove(id, self);
}
