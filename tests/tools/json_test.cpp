// The tool's JSON: the strict reader on documents it must take and refuse,
// and the writer's host texts read back to the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/json.h"

namespace zunk {
namespace {

TEST(JsonReader, TakesWhatTheGrammarAllowsAndNothingElse) {
  struct Case {
    std::string Text;
    bool Valid;
  };
  const std::vector<Case> cases = {
      {R"({"a":[1,-2,3.5e1,true,false,null,"x"]})", true},
      {" \t\r\n0 \n", true},
      {R"("\/\b\f\n\r\t\"\\")", true},
      {"\"\\u00e9\\ud83d\\ude00\"", true},
      {"\"\xC3\xA9\xF0\x9F\x98\x80\"", true},
      {"[]", true},
      {"{}", true},
      {"-0.5E-3", true},
      {"", false},
      {"   ", false},
      {R"({"a":1,})", false},
      {"[1,]", false},
      {"[,1]", false},
      {R"({"a":1,"a":2})", false},
      {R"({"a" 1})", false},
      {R"({a:1})", false},
      {"'a'", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"-", false},
      {"+1", false},
      {"1e", false},
      {"NaN", false},
      {"nul", false},
      {"truex", false},
      {"{} x", false},
      {"1 2", false},
      {"// note\n1", false},
      {R"("\x")", false},
      {R"("\u12")", false},
      {R"("\ud800")", false},
      {R"("\ud800\u0041")", false},
      {R"("\udc00")", false},
      {"\"a\tb\"", false},          // a raw control character
      {"\"\xC3\"", false},          // cut short
      {"\"\xC0\xAF\"", false},      // overlong
      {"\"\xED\xA0\x80\"", false},  // a surrogate in UTF-8
      {"\"\xF4\x90\x80\x80\"", false},   // beyond U+10FFFF
      {"\"\xFF\"", false},
      {"\"abc", false},
      {std::string(32, '[') + std::string(32, ']'), true},
      {std::string(33, '[') + std::string(33, ']'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    JsonValue v;
    std::string error;
    EXPECT_EQ(JsonParse(c.Text, v, error), c.Valid) << error;
    // The grammar's faults by their place; a name given twice and too deep
    // a nesting by what they are.
    if (!c.Valid && error.find("occurs twice") == std::string::npos && error.find("deep") == std::string::npos) {
      EXPECT_EQ(error.rfind("at byte ", 0), 0u) << error;
    }
  }
}

TEST(JsonReader, GivesValuesAndWholeNumbers) {
  JsonValue v;
  std::string error;
  ASSERT_TRUE(JsonParse(R"({"n":-9223372036854775808,"m":9223372036854775807,"big":9223372036854775808,)"
                        R"("f":1e2,"s":"a\u00e9\ud83d\ude00","l":[true,null]})",
                        v, error))
      << error;
  ASSERT_EQ(v.Kind, JsonKind::Object);
  ASSERT_NE(JsonFind(v, "n"), nullptr);
  EXPECT_TRUE(JsonFind(v, "n")->Integer);
  EXPECT_EQ(JsonFind(v, "n")->Int, INT64_MIN);
  EXPECT_TRUE(JsonFind(v, "m")->Integer);
  EXPECT_EQ(JsonFind(v, "m")->Int, INT64_MAX);
  EXPECT_FALSE(JsonFind(v, "big")->Integer);
  EXPECT_EQ(JsonFind(v, "big")->Kind, JsonKind::Number);
  EXPECT_FALSE(JsonFind(v, "f")->Integer);
  EXPECT_EQ(JsonFind(v, "s")->Text, "a\xC3\xA9\xF0\x9F\x98\x80");
  ASSERT_EQ(JsonFind(v, "l")->Items.size(), 2u);
  EXPECT_TRUE(JsonFind(v, "l")->Items[0].Bool);
  EXPECT_EQ(JsonFind(v, "l")->Items[1].Kind, JsonKind::Null);
  EXPECT_EQ(JsonFind(v, "absent"), nullptr);
}

TEST(JsonWriter, EveryByteOfAHostTextComesBack) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  JsonWriter w;
  JsonBeginObject(w);
  JsonKey(w, "text");
  JsonBeginArray(w);
  JsonHostText(w, all);
  JsonHostText(w, "");
  JsonEndArray(w);
  JsonKey(w, "n");
  JsonNumber(w, -7);
  JsonKey(w, "path");
  JsonUtf8Text(w, "a\xC3\xA9/\xFF");
  JsonEndObject(w);

  JsonValue v;
  std::string error;
  ASSERT_TRUE(JsonParse(w.Text, v, error)) << error << "\n" << w.Text;
  const JsonValue* text = JsonFind(v, "text");
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->Items.size(), 2u);
  std::string back;
  ASSERT_TRUE(HostTextFromUtf8(text->Items[0].Text, back));
  EXPECT_EQ(back, all);
  EXPECT_EQ(text->Items[1].Text, "");
  EXPECT_EQ(JsonFind(v, "n")->Int, -7);
  EXPECT_EQ(JsonFind(v, "path")->Text, "a\xC3\xA9/\xEF\xBF\xBD");   // the stray byte as U+FFFD
  // Code page 437 characters in UTF-8, and one it lacks.
  EXPECT_EQ(JsonHostString("caf\x82 \xB0"), "\"caf\xC3\xA9 \xE2\x96\x91\"");
  EXPECT_FALSE(HostTextFromUtf8("\xE2\x82\xAC", back));   // the euro sign
}

}  // namespace
}  // namespace zunk
