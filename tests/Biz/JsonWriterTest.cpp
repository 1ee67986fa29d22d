#include "Biz/JsonWriter.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value)) << text;
  return value;
}

std::string fast(const Json::Value& value) {
  Json::FastWriter writer;
  return writer.write(value);
}

// On ASCII text the writer must be FastWriter byte for byte: every reply,
// event and state file keeps the layout peers and stored files rely on.
TEST(JsonWriterTest, AsciiDocumentsMatchFastWriter) {
  const char* documents[] = {
      R"({"name":"load_complete","browser":"edge","version":"2,7,120,5828"})",
      R"({"b":1,"a":2,"B":3,"_":4,"aa":5,"a0":6,"":7})",
      R"([1,-1,0,2147483647,-2147483648,4294967295,9223372036854775807,-9223372036854775808,18446744073709551615])",
      R"([0.5,1.0,-0.0,1e300,1.5e-300,3.141592653589793,100.0,1e21,123456789012345678901234567890])",
      R"({"s":"quote\" backslash\\ slash/ tab\t nl\n cr\r ff\f bs\b ctl\u0001\u001f del\u007f"})",
      R"({"nested":{"z":[true,false,null,{}],"a":[[],[[]]],"e":{"":""}}})",
      R"("just a string")",
      "null",
      "true",
      "-12",
      "[]",
      "{}",
      R"({"k\u0000ey":"nul\u0000inside"})",
      // Comments that the reader keeps are never written.
      "// before\n{\"a\":1 /* after a */,\"b\":[2 // after 2\n]}",
      // Long arrays and arrays of containers, which a styled writer breaks
      // into lines.
      "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30]",
      R"([{"a":[1]},[{"b":{}}],"x"])",
  };
  for (const char* document : documents) {
    const Json::Value value = parse(document);
    EXPECT_EQ(writeJson(value), fast(value)) << document;
  }
}

TEST(JsonWriterTest, NumbersBuiltInCodeMatchFastWriter) {
  const double reals[] = {0.0,  -0.0, 1.0, 0.1, 1.0 / 3.0, 2.5e-8, 1e17, 4503599627370496.5,
                          -7.25, std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::max(), std::numeric_limits<double>::min()};
  for (double real : reals) {
    const Json::Value value(real);
    EXPECT_EQ(writeJson(value), fast(value)) << real;
  }
  const Json::Value integers[] = {Json::Value(Json::Int64(-5)), Json::Value(Json::UInt64(7)),
                                  Json::Value(Json::Value::maxLargestInt),
                                  Json::Value(Json::Value::minLargestInt),
                                  Json::Value(Json::Value::maxLargestUInt)};
  for (const Json::Value& value : integers) EXPECT_EQ(writeJson(value), fast(value));
}

// Members come out in ascending byte order of their keys whatever order
// they were set in; a key that is a prefix of another comes first.
TEST(JsonWriterTest, MembersInByteOrderOfKeys) {
  Json::Value message;
  message["version"] = "2,7,120,5828";
  message["name"] = "load_complete";
  message["browser"] = "edge";
  message["Zeta"] = 1;
  message["name2"] = 2;
  EXPECT_EQ(writeJson(message),
            "{\"Zeta\":1,\"browser\":\"edge\",\"name\":\"load_complete\",\"name2\":2,"
            "\"version\":\"2,7,120,5828\"}\n");
}

TEST(JsonWriterTest, WellFormedUtf8IsWrittenRaw) {
  struct Case {
    std::string text;
    const char* label;
  };
  const Case cases[] = {
      {"\xe6\x97\xa5\xe5\xbf\x97.txt", "CJK"},
      {"caf\xc3\xa9", "two-byte"},
      {"\xf0\x9f\x98\x80", "outside the BMP"},
      {"\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", "boundaries"},
  };
  for (const Case& c : cases) {
    Json::Value value;
    value["pathLoc"] = c.text;
    value[c.text] = 1;  // keys too
    const std::string key = "\"" + c.text + "\":1";
    const std::string member = "\"pathLoc\":\"" + c.text + "\"";
    // Keys compare as unsigned bytes, as memcmp does.
    const std::string expected =
        (c.text < "pathLoc" ? "{" + key + "," + member : "{" + member + "," + key) + "}\n";
    EXPECT_EQ(writeJson(value), expected) << c.label;
    // The same value as FastWriter sees it.
    EXPECT_EQ(parse(writeJson(value)), parse(fast(value))) << c.label;
  }
}

// Bytes that are no UTF-8 would make a WebSocket text message invalid and
// the browser drop the connection: each becomes \ufffd, the rest stays.
TEST(JsonWriterTest, MalformedUtf8BecomesReplacementEscapes) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"a\xff" "b", "a\\ufffdb"},
      {"\xc3", "\\ufffd"},                              // truncated at the end
      {"\xc3(", "\\ufffd("},                            // bad continuation
      {"\xc0\xaf", "\\ufffd\\ufffd"},                   // overlong slash
      {"\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},        // overlong, three bytes
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},        // surrogate
      {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // above U+10FFFF
      {"\x80" "\xe6\x97\xa5", "\\ufffd\xe6\x97\xa5"},  // stray continuation, then valid
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writeJson(Json::Value(c.text)), "\"" + c.written + "\"\n");
  }
}

// Texts written straight from stored rows must come out as writeJson
// writes the same string in a Json::Value: every escape, the repair of
// malformed UTF-8, and everything next to them.
TEST(JsonWriterTest, AppendedStringsMatchTheWriter) {
  std::string everyByte;
  for (int c = 0; c < 256; ++c) everyByte += static_cast<char>(c);
  const std::string texts[] = {
      "",
      "plain name.txt",
      everyByte,
      std::string("nul\0inside\0", 12),
      "quote\" backslash\\ slash/ \b\f\n\r\t\x01\x1f\x7f",
      "\xe6\x97\xa5\xe5\xbf\x97 caf\xc3\xa9 \xf0\x9f\x98\x80",
      "a\xff" "b\xc3",
      "\xc3\"",               // a lead byte cut short by an escaped quote
      "\xe6\x97\\",         // and by an escaped backslash
      "\xed\xa0\x80\xf4\x90\x80\x80\xc0\xaf",
      "\x80\n\xe6\x97\xa5\x01",
  };
  for (const std::string& text : texts) {
    std::string appended = "[";
    appendJsonString(appended, text);
    appended += "]\n";
    Json::Value array(Json::arrayValue);
    array.append(text);
    EXPECT_EQ(appended, writeJson(array)) << text;
  }
}

TEST(JsonWriterTest, DeepNestingWithinReaderLimit) {
  std::string text;
  for (int i = 0; i < 450; ++i) text += "{\"a\":[";
  text += "1";
  for (int i = 0; i < 450; ++i) text += "]}";
  const Json::Value value = parse(text);
  EXPECT_EQ(writeJson(value), text + "\n");
}

}  // namespace
