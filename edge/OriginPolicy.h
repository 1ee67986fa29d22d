// Which web pages may open a connection. The Origin header of the handshake
// names the page's site; without this check any site the user visits could
// drive the component and upload any file the user can read.
//
// Allowed: no Origin at all (browsers always send one, so only local tools
// and tests omit it), pages served from the loopback host (http and https on
// 127.0.0.1, localhost and [::1], any port), and the origins the local user
// adds on the command line. Everything else, "null" included (sandboxed and
// file:// pages), is refused unless added.
// Not thread-safe while origins are added; permits() is const.
#pragma once

#include <set>
#include <string>

class OriginPolicy {
 public:
  // Adds scheme://host[:port] (a trailing "/" is accepted) or "null". False,
  // adding nothing, when the text is no such origin.
  bool allow(const std::string& origin);
  // Whether a handshake carrying this Origin header value may connect.
  bool permits(const std::string& origin) const;

  // The comparable form: lower-case scheme and host, the scheme's default
  // port dropped. False when the text is no origin.
  static bool normalise(const std::string& origin, std::string* normalised);

 private:
  std::set<std::string> allowed_;
};
