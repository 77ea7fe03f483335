// JSON for zunkmb: a writer that streams one document (or one line of JSON
// lines) into standard output, and a strict reader for the lines "zunkmb
// import" takes, on the parser of the nlohmann JSON library. The host's texts are code page 437 bytes; in JSON they are
// Unicode text in UTF-8, each byte above 127 as its code page character, so
// that every byte comes back as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zunk {

// --- Writing. Commas and colons are put in by the writer; Flush hands what
// has been written so far to standard output (Out) and keeps the nesting.
struct JsonLevel {
  bool Object = false;
  bool Empty = true;
  bool AfterKey = false;
};

struct JsonWriter {
  std::string Text;
  std::vector<JsonLevel> Levels;
};

void JsonBeginObject(JsonWriter& w);
void JsonEndObject(JsonWriter& w);
void JsonBeginArray(JsonWriter& w);
void JsonEndArray(JsonWriter& w);
void JsonKey(JsonWriter& w, std::string_view key);
void JsonNumber(JsonWriter& w, int64_t value);
void JsonBool(JsonWriter& w, bool value);
// A text of the host's files (code page 437).
void JsonHostText(JsonWriter& w, std::string_view cp437);
// A text already in UTF-8 (a path given on the command line); bytes that
// are not UTF-8 become U+FFFD.
void JsonUtf8Text(JsonWriter& w, std::string_view utf8);
// Writes Text to standard output and empties it.
void JsonFlush(JsonWriter& w);

// The JSON string literal of a host text, quotes included.
std::string JsonHostString(std::string_view cp437);

// --- Reading (RFC 8259, strictly: no comments, no trailing commas, no
// duplicate names, valid UTF-8 only, nothing after the value but blanks).
enum class JsonKind { Null, Bool, Number, String, Array, Object };

struct JsonValue {
  JsonKind Kind = JsonKind::Null;
  bool Bool = false;
  bool Integer = false;   // a number without fraction or exponent within 64 bits
  int64_t Int = 0;
  std::string Text;       // a string's characters, UTF-8
  std::vector<JsonValue> Items;
  std::vector<std::pair<std::string, JsonValue>> Members;

  // Made where the type is complete (json.cpp): a pair holding the type
  // itself needs that with clang's library checks.
  JsonValue();
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();
};

// False with error when text is not one JSON value: "at byte 17: ..." for a
// fault of the grammar, the name for a name given twice.
bool JsonParse(std::string_view text, JsonValue& value, std::string& error);
// The member of an object by name, nullptr when absent.
const JsonValue* JsonFind(const JsonValue& object, std::string_view name);
// A UTF-8 text back into code page 437 bytes; false when a character has no
// place in the code page.
bool HostTextFromUtf8(std::string_view utf8, std::string& cp437);

}  // namespace zunk
