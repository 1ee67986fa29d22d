/*
 * Turns the text of a web origin into one comparable form and decides with it which handshakes may
 * connect. Adding an origin and checking one both pass through parseOrigin, so letter case, a
 * trailing slash or a spelled-out default port make no difference to the set lookup. Text that
 * does not parse is neither added nor permitted, except that an empty origin is permitted before
 * any parsing. Loopback pages need no entry in the set.
 */
#include "edge/OriginPolicy.h"

#include <cctype>

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

bool isHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

bool isLoopbackHost(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// For "null" only text is filled, so the empty scheme keeps it out of the loopback rule and it
// takes an entry in the set to admit it.
struct Origin {
  std::string scheme;
  std::string host;
  std::string text;  // the comparable form
};

bool parseOrigin(const std::string& origin, Origin* parsed) {
  if (origin == "null") {
    parsed->text = origin;
    return true;
  }
  const size_t separator = origin.find("://");
  if (separator == std::string::npos || separator == 0) return false;
  const std::string scheme = lower(origin.substr(0, separator));
  if (std::isalpha(static_cast<unsigned char>(scheme[0])) == 0) return false;
  for (char c : scheme)
    if (!isSchemeChar(c)) return false;

  std::string rest = origin.substr(separator + 3);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string host;
  std::string portText;
  // A bracketed IPv6 host contains colons itself, so the port is looked for after the closing
  // bracket.
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos || close == 1) return false;
    host = rest.substr(0, close + 1);
    for (size_t i = 1; i < close; ++i)
      if (std::isxdigit(static_cast<unsigned char>(rest[i])) == 0 && rest[i] != ':' && rest[i] != '.')
        return false;
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return false;
      portText = rest.substr(close + 2);
      if (portText.empty()) return false;
    }
  } else {
    const size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      portText = rest.substr(colon + 1);
      if (portText.empty()) return false;
    }
    if (host.empty()) return false;
    for (char c : host)
      if (!isHostChar(c)) return false;
  }
  host = lower(host);

  // Five digits at most, so the sum below stays under 100000 and cannot overflow; port 0 is left
  // to the range check.
  if (portText.size() > 5) return false;
  long port = 0;
  for (char c : portText) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
    port = port * 10 + (c - '0');
  }
  if (!portText.empty() && (port < 1 || port > 65535)) return false;
  // With scheme http, port text "0080" is dropped and "08080" is appended as ":8080".
  const bool defaultPort = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);

  parsed->scheme = scheme;
  parsed->host = host;
  parsed->text = scheme + "://" + host;
  if (!portText.empty() && !defaultPort) parsed->text += ":" + std::to_string(port);
  return true;
}

}  // namespace

bool OriginPolicy::normalise(const std::string& origin, std::string* normalised) {
  Origin parsed;
  if (!parseOrigin(origin, &parsed)) return false;
  *normalised = parsed.text;
  return true;
}

bool OriginPolicy::allow(const std::string& origin) {
  std::string normalised;
  if (!normalise(origin, &normalised)) return false;
  allowed_.insert(normalised);
  return true;
}

bool OriginPolicy::permits(const std::string& origin) const {
  if (origin.empty()) return true;
  Origin parsed;
  if (!parseOrigin(origin, &parsed)) return false;
  if (allowed_.count(parsed.text) != 0) return true;
  return (parsed.scheme == "http" || parsed.scheme == "https") && isLoopbackHost(parsed.host);
}
