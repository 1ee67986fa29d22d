#include "Biz/JsonWriter.h"

#include <json/value.h>
#include <json/writer.h>

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// Length of the well-formed UTF-8 sequence at `p` (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), 0 when there is none.
size_t sequenceLength(const unsigned char* p, const unsigned char* end) {
  const size_t left = static_cast<size_t>(end - p);
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return 1;
  if (b0 >= 0xc2 && b0 <= 0xdf) return left >= 2 && isContinuation(p[1]) ? 2 : 0;
  if (b0 >= 0xe0 && b0 <= 0xef) {
    if (left < 3 || !isContinuation(p[1]) || !isContinuation(p[2])) return 0;
    if (b0 == 0xe0 && p[1] < 0xa0) return 0;  // overlong
    if (b0 == 0xed && p[1] > 0x9f) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xf0 && b0 <= 0xf4) {
    if (left < 4 || !isContinuation(p[1]) || !isContinuation(p[2]) || !isContinuation(p[3]))
      return 0;
    if (b0 == 0xf0 && p[1] < 0x90) return 0;  // overlong
    if (b0 == 0xf4 && p[1] > 0x8f) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Replaces every byte that starts no well-formed sequence by the escape
// \ufffd. Outside strings JSON text is ASCII, so such bytes only stand
// inside a string, where the escape is valid.
void repairUtf8(std::string& text) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  const auto* p = begin;
  size_t length;
  while (p < end && (length = sequenceLength(p, end)) != 0) p += length;
  if (p == end) return;  // the usual case: nothing to copy

  std::string repaired(text, 0, static_cast<size_t>(p - begin));
  while (p < end) {
    length = sequenceLength(p, end);
    if (length == 0) {
      repaired += "\\ufffd";
      ++p;
    } else {
      repaired.append(reinterpret_cast<const char*>(p), length);
      p += length;
    }
  }
  text.swap(repaired);
}

// FastWriter's layout, with text as raw UTF-8 instead of \u escapes.
Json::StreamWriterBuilder compactUtf8() {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["commentStyle"] = "None";
  builder["emitUTF8"] = true;
  return builder;
}

}  // namespace

void appendJsonString(std::string& out, const std::string& text) {
  static const char hex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  out += '"';
  while (p < end) {
    // Runs of bytes that need no escape are copied at once.
    const auto* run = p;
    size_t length;
    while (p < end && *p >= 0x20 && *p != '"' && *p != '\\' && (length = sequenceLength(p, end)) != 0) p += length;
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (p == end) break;
    // The writer's escapes for ASCII, then the repair of malformed UTF-8.
    switch (*p) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (*p < 0x20) {
          out += "\\u00";
          out += hex[*p >> 4];
          out += hex[*p & 0xf];
        } else {
          out += "\\ufffd";
        }
    }
    ++p;
  }
  out += '"';
}

std::string writeJson(const Json::Value& value) {
  static const Json::StreamWriterBuilder builder = compactUtf8();
  std::string text = Json::writeString(builder, value);
  repairUtf8(text);
  text += '\n';
  return text;
}
