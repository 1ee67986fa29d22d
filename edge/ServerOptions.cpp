/*
 * Reads the port from the first argument, then collects the allowed origins from the rest,
 * stopping at the first error. On failure the error text is set and what was read before it stays
 * in the object.
 */
#include "edge/ServerOptions.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ServerOptions::portFromArgument(const std::string& argument, uint16_t* port,
                                     std::string* error) {
  // "//" then any non-digits then digits: only the first "//" can start the
  // first match, and it matches when any digit follows it.
  const size_t slashes = argument.find("//");
  // Without "//" begin is npos, which skips the loop and lands in the default-port case;
  // "a//b9200/7" gives 9200.
  size_t begin = slashes == std::string::npos ? std::string::npos : slashes + 2;
  while (begin < argument.size() && !isDigit(argument[begin])) ++begin;
  if (begin >= argument.size()) {
    *port = kDefaultPort;
    return true;
  }
  size_t end = begin;
  while (end < argument.size() && isDigit(argument[end])) ++end;
  const std::string digits = argument.substr(begin, end - begin);
  uint32_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Stopping here keeps a long run of digits from wrapping round: value is at most 65535 * 10 +
    // 9.
    if (value > 65535) break;
  }
  if (value < 1 || value > 65535) {
    *error = "the port " + digits + " in \"" + argument + "\" is not between 1 and 65535";
    return false;
  }
  *port = static_cast<uint16_t>(value);
  return true;
}

bool ServerOptions::parse(int argc, const char* const argv[], std::string* error) {
  if (!portFromArgument(argv[1], &port_, error)) return false;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) != "--allow-origin") continue;
    if (i + 1 >= argc) {
      *error = "--allow-origin needs an origin such as https://app.example.com";
      return false;
    }
    // Steps past the value, so an origin is not read as an option itself.
    const std::string origin = argv[++i];
    if (!origins_.allow(origin)) {
      *error = "\"" + origin + "\" is not an origin such as https://app.example.com";
      return false;
    }
  }
  return true;
}
