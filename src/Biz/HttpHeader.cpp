#include "Biz/HttpHeader.h"

#include <strings.h>

#include "Biz/MemFile.h"

namespace {

// Headers that frame or route the request are libcurl's own: a second
// Content-Length or Transfer-Encoding would make the server read another
// body than the one sent, another Host would send the block elsewhere, and
// the empty Expect entry is what keeps libcurl from waiting for 100-continue.
bool framingName(const std::string& name) {
  for (const char* reserved : {"Content-Length", "Transfer-Encoding", "Host", "Expect"}) {
    if (::strcasecmp(name.c_str(), reserved) == 0) return true;
  }
  return false;
}

// Control bytes, blanks and ':' in a name would end the header early, fold
// it into the previous one or start a new one. Other bytes pass unchanged.
bool validName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c == 0x7F || c == ':') return false;
  }
  return true;
}

// CR or LF would let a value smuggle further headers into the request.
bool validValue(const std::string& value) {
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

HttpHeader::HttpHeader() {
  headers_["Content-Type"] = contentType_ + "; boundary=" + multipartBoundary();
  headers_["Accept"] = "*/*";
}

bool HttpHeader::set(const std::string& name, const std::string& value) {
  if (value.empty() || !validName(name) || !validValue(value) || framingName(name)) return false;
  headers_[name] = value;
  return true;
}
