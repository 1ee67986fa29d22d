/*
 * Stores what a request will send and its stop flag; the base post() reports success without
 * sending or reading them.
 */
#include "Biz/HttpRequest.h"

#include <utility>

void HttpRequest::setHeader(HttpHeader*) {}

bool HttpRequest::post(const std::wstring&) { return true; }

void HttpRequest::setData(const char* data, int32_t length, int32_t payload) {
  data_ = data;
  length_ = length;
  payload_ = payload;
}

void HttpRequest::setStopFlag(std::shared_ptr<std::atomic<bool>> stopFlag) {
  stopFlag_ = std::move(stopFlag);
}
