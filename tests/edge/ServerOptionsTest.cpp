/*
 * Checks how the server's command line becomes a port and a list of allowed origins. One half
 * passes single arguments to the static portFromArgument; the other hands whole argument arrays to
 * parse and then asks the filled object for its port and which origins it permits. Both calls
 * return false on bad input and leave a reason in the error string.
 */
#include "edge/ServerOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ServerOptionsTest, PortIsTheFirstDigitsAfterTheFirstDoubleSlash) {
  struct Case {
    const char* argument;
    uint16_t port;
  };
  const Case cases[] = {
      {"x://9100/", 9100},
      {"x://port=9200", 9200},
      {"x:9300", 9100},                // no "//"
      {"x://abc//123x", 123},          // non-digits, even "//", before the digits
      {"x://", 9100},                  // no digits
      {"", 9100},
      {"ws://localhost:8123/", 8123},
      {"ws://127.0.0.1:9100", 127},    // the first digits win
      {"9400//", 9100},                // digits before "//" do not count
      {"a//b//c", 9100},
      {"//1", 1},
      {"//65535", 65535},
      {"//00080", 80},
      {"brd6://\xe7\xab\xaf\xe5\x8f\xa3""5000", 5000},  // UTF-8 text before the digits
  };
  for (const Case& c : cases) {
    // No case expects 0, so a call that returns true without writing the port fails the
    // comparison.
    uint16_t port = 0;
    std::string error;
    EXPECT_TRUE(ServerOptions::portFromArgument(c.argument, &port, &error)) << c.argument;
    EXPECT_EQ(port, c.port) << c.argument;
  }
}

TEST(ServerOptionsTest, PortsOutsideOneTo65535AreRefusedWithAReason) {
  // Several of these would look harmless after truncation: 99999 cut to 16 bits is 34463, a valid
  // port, and 4294967296 cut to 32 bits is 0. The range check therefore has to come before any
  // narrowing, even for digits beyond 64 bits.
  const char* arguments[] = {"x://0", "x://65536", "x://99999", "x://4294967296",
                             "x://123456789012345678901234567890", "x://000"};
  for (const char* argument : arguments) {
    uint16_t port = 7;
    std::string error;
    EXPECT_FALSE(ServerOptions::portFromArgument(argument, &port, &error)) << argument;
    EXPECT_NE(error.find("65535"), std::string::npos) << error;
  }
}

TEST(ServerOptionsTest, AllowedOriginsFollowTheFirstArgument) {
  // Unlike main's argv, this array has no closing null pointer, so parse must go by the count of
  // 7.
  const char* argv[] = {"brd6.svr", "x://9100/", "--allow-origin", "https://app.example.com",
                        "ignored", "--allow-origin", "HTTP://Other.example:8080/"};
  ServerOptions options;
  std::string error;
  ASSERT_TRUE(options.parse(7, argv, &error)) << error;
  EXPECT_EQ(options.port(), 9100);
  EXPECT_TRUE(options.origins().permits("https://app.example.com"));
  // The argument was given with capitals and a closing slash, yet the plain lower-case form
  // matches.
  EXPECT_TRUE(options.origins().permits("http://other.example:8080"));
  // Differs from the allowed origin in scheme and port, so the same host alone is not enough.
  EXPECT_FALSE(options.origins().permits("https://other.example"));
  EXPECT_FALSE(options.origins().permits("https://evil.example"));
}

TEST(ServerOptionsTest, BadOriginArgumentsAreRefused) {
  // In order: an option without its value, an origin without a scheme, an origin with a path, and
  // a good origin behind a port above 65535.
  const std::vector<std::vector<const char*>> commandLines = {
      {"brd6.svr", "x://9100", "--allow-origin"},
      {"brd6.svr", "x://9100", "--allow-origin", "app.example.com"},
      {"brd6.svr", "x://9100", "--allow-origin", "https://app.example.com/path"},
      {"brd6.svr", "x://70000", "--allow-origin", "https://app.example.com"},
  };
  for (const auto& argv : commandLines) {
    ServerOptions options;
    std::string error;
    EXPECT_FALSE(options.parse(static_cast<int>(argv.size()), argv.data(), &error)) << argv.back();
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
