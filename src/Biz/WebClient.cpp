#include "Biz/WebClient.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "Biz/Helpers.h"
#include "Biz/HttpHeader.h"

namespace {

std::mutex& caFileLock() {
  static std::mutex lock;
  return lock;
}

std::string& caFileDefault() {
  static std::string path;
  return path;
}

struct ListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Collects the first failing option, so that a request is never sent with
// a safety option silently missing.
class Options {
 public:
  explicit Options(CURL* handle) : handle_(handle) {}

  template <typename T>
  void set(CURLoption option, T value) {
    const CURLcode code = curl_easy_setopt(handle_, option, value);
    if (result_ == CURLE_OK) result_ = code;
  }
  CURLcode result() const { return result_; }

 private:
  CURL* handle_;
  CURLcode result_ = CURLE_OK;
};

}  // namespace

WebClient::WebClient() : caFile(defaultCaFile()) {}

WebClient::~WebClient() {
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

void WebClient::setDefaultCaFile(const std::string& path) {
  std::lock_guard<std::mutex> guard(caFileLock());
  caFileDefault() = path;
}

std::string WebClient::defaultCaFile() {
  std::lock_guard<std::mutex> guard(caFileLock());
  return caFileDefault();
}

void WebClient::setHeader(HttpHeader* header) { header_ = header; }

bool WebClient::post(const std::wstring& url) {
  status_ = 0;
  body_.clear();
  if (stopRequested()) return false;
  if (!data_ || length_ < 0) length_ = 0;
  payload_ = std::clamp(payload_, 0, length_);
  payloadCounter_ = payload_ - length_;
  readPosition_ = 0;
  sentMark_ = 0;

  if (handle_) {
    curl_easy_reset(static_cast<CURL*>(handle_));
  } else {
    handle_ = curl_easy_init();
    if (!handle_) return false;
  }
  CURL* curl = static_cast<CURL*>(handle_);

  const std::string target = wideToUtf8(url);
  std::unique_ptr<curl_slist, ListCleanup> list;
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    list.release();  // the same list, now one entry longer
    list.reset(grown);
    return true;
  };
  if (header_) {
    for (const auto& entry : header_->headers()) {
      if (!append(entry.first + ": " + entry.second)) return false;
    }
  }
  // Nothing after the colon: libcurl sends no Expect header of its own.
  if (!append("Expect: ")) return false;

  Options options(curl);
  options.set(CURLOPT_URL, target.c_str());
  // The URL comes from the page: nothing but HTTP(S) may be reached with it.
  options.set(CURLOPT_PROTOCOLS_STR, "http,https");
  options.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  options.set(CURLOPT_NOSIGNAL, 1L);
  options.set(CURLOPT_POST, 1L);
  // The whole body at once, read in place: libcurl sends a small one in
  // the same write as the request's headers.
  options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length_));
  options.set(CURLOPT_POSTFIELDS, length_ > 0 ? data_ : "");
  options.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  // The handle outlives the request, its connection and TLS session do not.
  options.set(CURLOPT_FORBID_REUSE, 1L);
  options.set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
  options.set(CURLOPT_SSL_VERIFYPEER, 1L);
  options.set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) options.set(CURLOPT_CAINFO, caFile.c_str());
  options.set(CURLOPT_XFERINFOFUNCTION, &WebClient::onProgress);
  options.set(CURLOPT_XFERINFODATA, this);
  options.set(CURLOPT_NOPROGRESS, 0L);
  options.set(CURLOPT_WRITEFUNCTION, &WebClient::onBody);
  options.set(CURLOPT_WRITEDATA, this);
  options.set(CURLOPT_HEADERFUNCTION, &WebClient::onHeader);
  options.set(CURLOPT_HEADERDATA, this);
  if (!authType.empty()) {
    const bool ntlm = strcasecmp(authType.c_str(), "ntlm") == 0;
    options.set(CURLOPT_HTTPAUTH, static_cast<long>(ntlm ? CURLAUTH_NTLM : CURLAUTH_ANY));
    // Separate options: a colon in the user name must not move into the password.
    options.set(CURLOPT_USERNAME, userName.c_str());
    options.set(CURLOPT_PASSWORD, password.c_str());
  }
  options.set(CURLOPT_HTTPHEADER, list.get());

  CURLcode result = options.result();
  if (result == CURLE_OK) result = static_cast<CURLcode>(perform(curl));
  // The list dies with this call; the handle must not keep pointing at it.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  if (result != CURLE_OK) {
    error(static_cast<uint32_t>(result));
    return false;
  }
  // The last bytes may have gone out after libcurl's last progress call.
  curl_off_t uploaded = 0;
  if (curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK) handedOut(uploaded);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  status_ = static_cast<int32_t>(code);
  return status_ == 200;
}

int WebClient::perform(void* easy) {
  CURL* curl = static_cast<CURL*>(easy);
  if (!multi_) multi_ = curl_multi_init();
  CURLM* multi = static_cast<CURLM*>(multi_);
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  int running = 1;
  for (;;) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) break;
    // While the peer is silent libcurl asks the progress function only
    // about once a second; a stop must end the request sooner.
    if (stopRequested()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, kStopPollMs, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  if (running == 0) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl) result = message->data.result;
    }
  }
  curl_multi_remove_handle(multi, curl);
  return result;
}

bool WebClient::handedOut(int64_t uploaded) {
  // libcurl counts from 0 again when it sends the body anew (after an
  // authentication challenge).
  if (uploaded < readPosition_) readPosition_ = 0;
  if (uploaded <= readPosition_) return true;
  const int32_t start = readPosition_;
  const int32_t end = static_cast<int32_t>(std::min<int64_t>(uploaded, length_));
  // Only bytes past the furthest point handed out before are new.
  const int32_t fresh = std::max(0, end - std::max(start, sentMark_));
  const int32_t old = payloadCounter_;
  payloadCounter_ = old + fresh;
  const int32_t fileBytes = std::max(0, old < 0 ? old + fresh : fresh);
  sentMark_ = std::max(sentMark_, end);
  readPosition_ = end;
  try {
    progress(static_cast<uint32_t>(end), static_cast<uint32_t>(end - start), static_cast<uint32_t>(fileBytes));
  } catch (...) {
    // Nothing may unwind through libcurl.
    return false;
  }
  return true;
}

size_t WebClient::onBody(char* bytes, size_t size, size_t count, void* self) {
  auto* client = static_cast<WebClient*>(self);
  const size_t n = size * count;
  try {
    client->body_.append(bytes, n);
  } catch (...) {
    return 0;  // out of memory: abort the transfer
  }
  return n;
}

size_t WebClient::onHeader(char* line, size_t size, size_t count, void* self) {
  auto* client = static_cast<WebClient*>(self);
  const size_t n = size * count;
  // A new status line starts a new response (after a challenge, say): the
  // reply text is the final response's body alone.
  if (n >= 5 && std::memcmp(line, "HTTP/", 5) == 0) client->body_.clear();
  return n;
}

int WebClient::onProgress(void* self, int64_t, int64_t, int64_t, int64_t uploaded) {
  auto* client = static_cast<WebClient*>(self);
  if (!client->handedOut(uploaded)) return 1;
  return client->stopRequested() ? 1 : 0;
}
