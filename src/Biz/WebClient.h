// HTTP/1.0 POSTs of request bodies through libcurl, on the calling thread,
// without signals (CURLOPT_NOSIGNAL), driven through a multi handle of the
// object's so that a stop ends a request within kStopPollMs even while the
// peer sends nothing. One easy handle serves
// every post() of the object, reset to its defaults before each, so a
// sender of many blocks keeps its libcurl state (and the descriptors that
// come with it) instead of making it anew per request. Each request still
// goes on a connection of its own, closed after it (CURLOPT_FORBID_REUSE),
// and starts a TLS session of its own: nothing of one request's connection
// carries over to the next. The host calls curl_global_init once; this class
// never does.
//
// Only http:// and https:// URLs are accepted, also for redirects (which are
// not followed anyway). HTTPS peers are always verified, certificate chain
// and host name, against the system's CA certificates unless `caFile` names
// another PEM bundle. libcurl sends the body in place from the caller's
// buffer, whole, and may send it again after an authentication challenge;
// progress follows libcurl's count of bytes sent and never counts a resent
// byte twice.
//
// One object serves a sequence of requests and belongs to one thread; only
// the shared stop flag is written elsewhere. status() and body() are the last
// request's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Biz/HttpRequest.h"

class WebClient : public HttpRequest {
 public:
  WebClient();
  ~WebClient() override;

  void setHeader(HttpHeader* header) override;
  bool post(const std::wstring& url) override;

  // The CA bundle new clients start with; empty (the default) means the
  // system's. Thread-safe. Lets tests trust a CA of their own.
  static void setDefaultCaFile(const std::string& path);
  static std::string defaultCaFile();

  // Empty: no HTTP authentication. "ntlm" in any letter case: NTLM. Any
  // other text: whichever method the server offers.
  std::string authType;
  std::string userName;  // UTF-8
  std::string password;  // UTF-8; never logged
  // PEM bundle of trusted CAs; empty: the system's.
  std::string caFile;

 private:
  static size_t onBody(char* bytes, size_t size, size_t count, void* self);
  static size_t onHeader(char* line, size_t size, size_t count, void* self);
  static int onProgress(void* self, int64_t downloadTotal, int64_t downloaded, int64_t uploadTotal,
                        int64_t uploaded);
  // Raises progress for the body bytes libcurl has sent beyond those
  // reported; false when a slot threw.
  bool handedOut(int64_t uploaded);
  // Runs the easy handle's transfer to its end or to a stop; libcurl's
  // result code.
  int perform(void* easy);

  // How long a request waits for its peer before it looks at the stop flag.
  static constexpr int kStopPollMs = 50;

  void* handle_ = nullptr;  // the CURL easy handle, made by the first post()
  void* multi_ = nullptr;   // the CURLM multi handle that drives it
  HttpHeader* header_ = nullptr;
  int32_t readPosition_ = 0;  // body bytes reported by progress
  // Furthest body byte handed out; bytes before it are resends.
  int32_t sentMark_ = 0;
  // payload - length at the start: the framing still to be charged.
  int32_t payloadCounter_ = 0;
};
