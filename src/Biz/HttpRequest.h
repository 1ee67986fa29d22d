// The state of one upload request: the body to send (borrowed, not copied),
// the shared stop flag, the HTTP status and reply text, and the two signals
// a transfer raises. The base class sends nothing; WebClient does.
//
// Signals are raised synchronously on the thread that calls post(), inside
// the transfer. Only the stop flag may be touched by other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/signals2/signal.hpp>

class HttpHeader;

class HttpRequest {
 public:
  HttpRequest() = default;
  virtual ~HttpRequest() = default;
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // The header set to send; borrowed, it must outlive post().
  virtual void setHeader(HttpHeader* header);
  // Sends the request; true only for a completed transfer with status 200.
  virtual bool post(const std::wstring& url);

  // `data` holds `length` body bytes, `payload` of them file bytes (the rest
  // is multipart framing). Borrowed: the caller keeps it alive until post()
  // returns.
  void setData(const char* data, int32_t length, int32_t payload);
  // A flag shared with the job; once set, post() sends nothing and a running
  // transfer ends within a few tens of milliseconds. Set it before post().
  void setStopFlag(std::shared_ptr<std::atomic<bool>> stopFlag);

  // HTTP status of the last response, 0 until one was received.
  int32_t status() const { return status_; }
  // Body of the final response.
  const std::string& body() const { return body_; }

  // libcurl result code of a failed transfer.
  boost::signals2::signal<void(uint32_t)> error;
  // Body bytes handed out so far, bytes in this piece, file bytes in this
  // piece. Over one request the file bytes add up to the payload exactly,
  // even when the body is sent again after an authentication challenge.
  boost::signals2::signal<void(uint32_t, uint32_t, uint32_t)> progress;

 protected:
  bool stopRequested() const { return stopFlag_ && stopFlag_->load(); }

  int32_t status_ = 0;
  std::string body_;
  std::shared_ptr<std::atomic<bool>> stopFlag_;
  const char* data_ = nullptr;
  int32_t length_ = 0;
  int32_t payload_ = 0;
};
