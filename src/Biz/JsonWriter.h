// The compact JSON text of every reply, event and state file: the layout of
// jsoncpp's FastWriter (members in byte order of their keys, its number
// formats and escapes, one trailing newline), except that text is written as
// raw UTF-8 instead of \u escapes. Malformed UTF-8 in a string becomes the
// escape \ufffd, so the output is always valid UTF-8 (a WebSocket text
// message must be).
// Stateless; may be called from any thread.
#pragma once

#include <string>

namespace Json {
class Value;
}

std::string writeJson(const Json::Value& value);

// Appends `text` as a JSON string, quotes included, exactly as writeJson
// writes a string value: for texts written straight from stored rows, where
// building a Json::Value of every row first would cost more than the text.
void appendJsonString(std::string& out, const std::string& text);
