/*
 * Builds one file block as a multipart/form-data POST and sends it through libcurl on a connection
 * that is not reused. The body is assembled in the caller's buffer, while the block's position and
 * progress travel as request headers. libcurl reads both during the transfer, so neither may
 * change until it ends.
 */
#include "bench/PlainBlockPost.h"

namespace bench {
namespace {

// Returning the full size tells libcurl that the data was taken; a smaller number would abort the
// transfer. Without a callback the reply would go to standard output.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

bool postPlainBlock(CURL* curl, const PlainBlock& block, std::string& body) {
  static const std::string boundary = "---------------------------0123456789abc";
  body.clear();
  body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"pathSvr\"\r\n\r\n" + block.pathSvrField +
          "\r\n";
  body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + block.fileName +
          "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  body.append(block.bytes, static_cast<size_t>(block.n));
  body += "\r\n--" + boundary + "--\r\n";

  // Bytes of the file covered once this block arrives. Offset 1048576 with n 524288 gives 1572864;
  // for a 2097152-byte file perSvr is then 75%, rounded down. An empty file reports 0%.
  const int64_t held = block.offset + block.n;
  std::vector<std::string> headers = {
      "Connection: Close",
      "Content-Type: multipart/form-data; boundary=" + boundary,
      "blockCount: " + std::to_string(block.count),
      "blockIndex: " + std::to_string(block.index + 1),
      "blockOffset: " + std::to_string(block.offset),
      "blockSize: " + std::to_string(block.n),
      "complete: " + std::string(block.index + 1 == block.count ? "true" : "false"),
      "id: " + block.id,
      "lenLoc: " + std::to_string(block.lenLoc),
      "lenSvr: " + std::to_string(held),
      "perSvr: " + std::to_string(block.lenLoc > 0 ? held * 100 / block.lenLoc : 0) + "%",
  };
  headers.insert(headers.end(), block.extraHeaders.begin(), block.extraHeaders.end());
  curl_slist* list = nullptr;
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  // Clears the previous block's options, including its pointer to a header list that has since
  // been freed.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, block.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // libcurl keeps only the pointer. The size is passed separately because file bytes may contain
  // zeros, which would end a C string.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  long status = 0;
  const bool ok = curl_easy_perform(curl) == CURLE_OK &&
                  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  curl_slist_free_all(list);
  return ok;
}

}  // namespace bench
