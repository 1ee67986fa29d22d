// The request the server program sends for one block, built the plain way
// for the baselines: the "pathSvr" field and the file part in a multipart
// body, the block's description in headers, an HTTP/1.0 connection of its
// own. Free function; one CURL handle per calling thread.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct PlainBlock {
  std::string url;
  std::string fileName;      // of the file part: the local path
  std::string pathSvrField;  // form-URL-encoded
  std::string id;
  int64_t lenLoc = 0;
  int64_t offset = 0;
  int64_t index = 0;  // from 0
  int64_t count = 1;
  const char* bytes = nullptr;
  int64_t n = 0;
  std::vector<std::string> extraHeaders;  // "name: value", the record's fields
};

// Sends the block, building its body in `body` (kept for the next block);
// true when the server answered 200.
bool postPlainBlock(CURL* curl, const PlainBlock& block, std::string& body);

}  // namespace bench
