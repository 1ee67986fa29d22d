// The header set of one upload request. Entries are kept in plain byte order
// of their names (case-sensitive), which is the order they go on the wire.
// Starts with "Accept: */*" and the multipart Content-Type carrying the
// process's boundary.
//
// Not thread-safe: one object belongs to the thread that sends the request.
#pragma once

#include <map>
#include <string>

class HttpHeader {
 public:
  HttpHeader();
  virtual ~HttpHeader() = default;

  // Adds the entry or replaces its value. An empty value changes nothing.
  // An entry that could break the request framing is refused as well: an
  // empty name, a name holding control bytes, blanks or ':', a value holding
  // CR, LF or NUL; and the names that frame or route the request
  // (Content-Length, Transfer-Encoding, Host, Expect, in any letter case),
  // which only the HTTP client writes. True when the entry was stored.
  bool set(const std::string& name, const std::string& value);

  const std::map<std::string, std::string>& headers() const { return headers_; }
  const std::string& contentType() const { return contentType_; }

 private:
  std::string contentType_ = "multipart/form-data";
  std::map<std::string, std::string> headers_;
};
