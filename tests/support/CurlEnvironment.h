// Including this header in a test program sets up libcurl's global state
// once before its tests run and cleans it up after, as the hosts do.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace support {

class CurlEnvironment : public testing::Environment {
 public:
  void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
  void TearDown() override { curl_global_cleanup(); }
};

// One registration per program, however many files include the header.
inline testing::Environment* const curlEnvironment =
    testing::AddGlobalTestEnvironment(new CurlEnvironment);

}  // namespace support
