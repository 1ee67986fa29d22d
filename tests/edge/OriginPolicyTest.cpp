/*
 * Checks which Origin values a page may present, with tables that pair an origin with the expected
 * answer. A default OriginPolicy is asked first, then one extended through allow(), and last come
 * texts that allow() has to refuse. Policies are built inside the tests, so an origin added in one
 * can't change the result of another.
 */
#include "edge/OriginPolicy.h"

#include <gtest/gtest.h>

namespace {

TEST(OriginPolicyTest, LoopbackPagesAndToolsWithoutOriginArePermitted) {
  const OriginPolicy policy;
  struct Case {
    const char* origin;
    bool permitted;
  };
  const Case cases[] = {
      {"", true},  // no Origin header: not a browser
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:8080", true},
      {"https://127.0.0.1:8443", true},
      {"http://localhost:3000", true},
      {"HTTP://LOCALHOST", true},
      {"https://localhost", true},
      {"http://[::1]:9000", true},
      {"http://[::1]", true},
      {"http://localhost:3000/", true},
      {"https://evil.example", false},
      {"http://localhost.evil.example", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://evil.example/?http://127.0.0.1", false},
      {"http://user@127.0.0.1", false},
      {"http://127.0.0.2", false},
      {"ftp://127.0.0.1", false},
      {"file://", false},
      {"null", false},
      {"http://127.0.0.1, https://evil.example", false},  // two headers folded into one
      {"http://127.0.0.1:0", false},
      {"http://127.0.0.1:65536", false},
      {"http://127.0.0.1:80x", false},
      {"127.0.0.1", false},
      {"chrome-extension://abcdef", false},
  };
  for (const Case& c : cases) EXPECT_EQ(policy.permits(c.origin), c.permitted) << c.origin;
}

TEST(OriginPolicyTest, AddedOriginsAreComparedInTheirNormalForm) {
  OriginPolicy policy;
  ASSERT_TRUE(policy.allow("https://App.Example.com:443/"));
  ASSERT_TRUE(policy.allow("http://intranet:8080"));
  ASSERT_TRUE(policy.allow("chrome-extension://abcdef"));
  struct Case {
    const char* origin;
    bool permitted;
  };
  const Case cases[] = {
      {"https://app.example.com", true},
      {"https://app.example.com:443", true},
      {"http://app.example.com", false},  // another scheme is another site
      {"https://app.example.com:8443", false},
      {"https://sub.app.example.com", false},
      {"http://intranet:8080", true},
      {"http://intranet", false},
      {"chrome-extension://abcdef", true},
      {"null", false},
  };
  for (const Case& c : cases) EXPECT_EQ(policy.permits(c.origin), c.permitted) << c.origin;
}

TEST(OriginPolicyTest, OnlyOriginsCanBeAdded) {
  const char* texts[] = {"",          "app.example.com", "https://",       "https://a b",
                         "https://a/b", "://a",          "1http://a",      "https://[::1",
                         "https://a:", "https://a:99999", "https://a?x",    "https://a#x"};
  for (const char* text : texts) {
    // A new policy for each text keeps an earlier entry from influencing the result.
    OriginPolicy policy;
    EXPECT_FALSE(policy.allow(text)) << text;
  }
  OriginPolicy policy;
  EXPECT_TRUE(policy.allow("null"));  // the user may allow sandboxed and file:// pages
  EXPECT_TRUE(policy.permits("null"));
}

}  // namespace
