/*
 * Covers the generic JSON tree and the builder that writes JSON text. parseJson fills a JsonValue,
 * whose members are reached through find and items, while numbers stay as text until integer or
 * number converts them. The builder's output is parsed again at the end, which ties the two halves
 * together.
 */
#include "core/json_value.h"

#include <gtest/gtest.h>

namespace possum {
namespace {

TEST(JsonValue, ReadsEveryKindAndKeepsNumbersAsWritten) {
  JsonValue value;
  ASSERT_TRUE(parseJson(R"( {"a":[1,-0.50,2e3,true,false,null],"b":{"c":"x\u00e9\ud83d\ude00\n"}} )",
                        value));
  ASSERT_TRUE(value.isObject());
  const JsonValue* a = value.find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->items.size(), 6u);
  EXPECT_EQ(a->items[0].integer(), 1);
  EXPECT_EQ(a->items[1].text, "-0.50");
  // The fraction rules out an integer, yet the text above keeps its trailing zero.
  EXPECT_EQ(a->items[1].integer(), std::nullopt);
  EXPECT_EQ(a->items[2].number(), 2000.0);
  EXPECT_TRUE(a->items[3].isBool() && a->items[3].boolean);
  EXPECT_TRUE(a->items[4].isBool() && !a->items[4].boolean);
  EXPECT_TRUE(a->items[5].isNull());
  EXPECT_EQ(value.find("b")->find("c")->text, "x\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ(value.find("missing"), nullptr);
}

// Stricter than decodeJson: repeated keys, lone surrogates and broken UTF-8 are errors here.
TEST(JsonValue, RefusesWhatIsNotStrictJson) {
  const char* cases[] = {
      "",          "{",          "{}x",          "[1,]",        "{\"a\":1,}",     "01",
      "1.",        ".5",         "1e",           "+1",          "'a'",            "{a:1}",
      "\"\x01\"",  "\"\\x\"",    "\"\\ud800\"",  "\"\\udc00\"", "\"\xC3\"",       "nul",
      "{\"a\":1,\"a\":2}",       "[1 2]",        "\"abc",       "NaN",            "Infinity",
  };
  for (const char* text : cases) {
    JsonValue value;
    EXPECT_FALSE(parseJson(text, value)) << "text: " << text;
  }
  std::string deep(kMaxJsonDepth + 1, '[');
  deep += std::string(kMaxJsonDepth + 1, ']');
  JsonValue value;
  EXPECT_FALSE(parseJson(deep, value));
  // Cutting off the outermost pair leaves exactly kMaxJsonDepth levels, so the limit itself is
  // still allowed.
  EXPECT_TRUE(parseJson(deep.substr(1, deep.size() - 2), value));
}

TEST(JsonValue, IntegersOutside64BitsAreNoIntegers) {
  JsonValue value;
  ASSERT_TRUE(parseJson("[9223372036854775807,9223372036854775808,1e999]", value));
  EXPECT_EQ(value.items[0].integer(), INT64_MAX);
  // An oversized number is valid JSON, so parsing succeeds and only the conversion comes back
  // empty.
  EXPECT_EQ(value.items[1].integer(), std::nullopt);
  EXPECT_EQ(value.items[2].number(), std::nullopt);
}

TEST(JsonBuilder, PutsTheCommasInAndEscapes) {
  JsonBuilder json;
  json.beginObject().key("a").integer(-3).key("b").beginArray().string("<\"x\">").boolean(true)
      .null().numberLiteral("1.5").beginObject().endObject().endArray().key("c").beginArray()
      .endArray().endObject();
  EXPECT_EQ(json.text(), R"({"a":-3,"b":["\u003c\"x\"\u003e",true,null,1.5,{}],"c":[]})");
  JsonValue back;
  EXPECT_TRUE(parseJson(json.text(), back));
}

}  // namespace
}  // namespace possum
