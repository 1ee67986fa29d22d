// The controller of one page connection of the local server: a thin
// WebSocket adapter around a PageController. It owns the connection's
// settings record and upload registry, sends the page's messages through
// the connection's sender, and is the host of every job its registry starts.
//
// Always made by create(): the server's connection map holds the strong
// reference, jobs hold weak ones. Threads: commands run on the server's
// network thread (dispatch(), the page controller and its picker state).
// settings_ is written only by init on that thread, before any job that
// reads it exists, and read by job threads through uploadSettings()
// afterwards. registry_ locks itself; sendJson() may be called from any
// thread and is serialised by sendLock_, which guards sender_.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <json/value.h>

#include "component/UploadHost.h"
#include "component/UploadSettings.h"
#include "controller/PageController.h"
#include "controller/UploadRegistry.h"

class UploaderNat : public UploadHost, public std::enable_shared_from_this<UploaderNat> {
 public:
  // Hands one text message to the connection; set by the server when the
  // connection opens and cleared when it closes. It must not block and must
  // not hold the controller (the server posts the text to its own thread).
  // Takes the text by value: the one copy of a large event moves on.
  using TextSender = std::function<void(std::string text)>;

  // A controller whose registry gives its jobs this controller as host.
  static std::shared_ptr<UploaderNat> create();

 private:
  struct Token {
    explicit Token() = default;
  };

 public:
  // Only through create(), which make_shared needs to reach.
  explicit UploaderNat(Token);
  ~UploaderNat() override;

  UploaderNat(const UploaderNat&) = delete;
  UploaderNat& operator=(const UploaderNat&) = delete;

  // The command through the page controller (PageController::dispatch).
  void dispatch(Json::Value command) { page_.dispatch(std::move(command)); }

  // An empty sender drops every later message.
  void setTextSender(TextSender sender);
  // Writes the message as compact JSON (writeJson) and sends it.
  void sendJson(Json::Value& message) override;
  void sendText(std::string text) override;

  const UploadSettings& uploadSettings() const override { return settings_; }
  void removeJob(const std::string& id, const std::shared_ptr<Uploader>& self) override;

  UploadSettings& settings() { return settings_; }
  UploadRegistry& registry() { return registry_; }
  PageController& page() { return page_; }

 private:
  std::mutex sendLock_;
  TextSender sender_;  // guarded by sendLock_
  UploadSettings settings_;
  UploadRegistry registry_;  // destroyed before the settings
  PageController page_;      // borrows both; destroyed first
};
