// zunkmb's JSON: the streaming writer, and the strict reader on the JSON
// library's parser.
#include "tools/json.h"

#include <cstdint>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/console/keyboard.h"
#include "tools/cli.h"

namespace zunk {

// Builds JSON text piece by piece in a buffer, and reads one JSON value from a text by recursive
// descent. On the writing side a stack of open levels decides where commas go, so begin and end
// calls must pair up and a key must come before each value in an object. The text collects in the
// writer until it is flushed. On the reading side one position moves forward through the text, and
// the first error stops the parse. Both sides share the UTF-8 helpers, and host texts are
// converted to and from code page 437 at the edges.
JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue& other) = default;
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& other) = default;
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
JsonValue::~JsonValue() = default;
namespace {

// Bounds the recursion of Reader::Value, and with it the stack a hostile or broken input can use.
// The outermost container has depth 0, so 32 nested containers are accepted and the 33rd fails.
constexpr int kMaxDepth = 32;

// One character below 128 inside a string literal.
void AppendAscii(std::string& out, uint8_t c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  if (c < 0x20 || c == 0x7F) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", c);
    out += text;
  } else {
    out += static_cast<char>(c);
  }
}

// Decodes one UTF-8 character at text[i]; false on a malformed, overlong or
// surrogate sequence. i moves past it.
bool NextUtf8(std::string_view text, std::size_t& i, uint32_t& u) {
  // The caller makes sure that i is inside the text. The cast matters because char may be signed,
  // which would make bytes above 127 negative in the tests below.
  const auto b = [&](std::size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t c = b(i);
  int more = 0;
  // The smallest code point that needs this many bytes. It exposes overlong forms: C0 80 decodes
  // to 0, which is below 0x80.
  uint32_t min = 0;
  if (c < 0x80) {
    u = c;
    ++i;
    return true;
  } else if ((c & 0xE0) == 0xC0) {
    u = c & 0x1F;
    more = 1;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    u = c & 0x0F;
    more = 2;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    u = c & 0x07;
    more = 3;
    min = 0x10000;
  } else {
    return false;
  }
  if (i + static_cast<std::size_t>(more) >= text.size()) return false;   // cut short
  for (int k = 1; k <= more; ++k) {
    uint8_t n = b(i + static_cast<std::size_t>(k));
    if ((n & 0xC0) != 0x80) return false;
    u = (u << 6) | (n & 0x3F);
  }
  if (u < min || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
  // i moves only on success; after a failure it still points at the lead byte, while u may hold a
  // partial value.
  i += static_cast<std::size_t>(more) + 1;
  return true;
}

// The pointer is into the Levels vector, so it must not be used after a level is pushed or popped.
JsonLevel* Top(JsonWriter& w) { return w.Levels.empty() ? nullptr : &w.Levels.back(); }

// Before a value: the comma between items of an array, nothing after a key.
void BeforeValue(JsonWriter& w) {
  JsonLevel* top = Top(w);
  // Outside any container no separator is written, so one writer can hold several documents in a
  // row.
  if (top == nullptr) return;
  if (top->Object) {
    // In an object JsonKey has already written the comma, so none is added here.
    top->AfterKey = false;
    return;
  }
  if (!top->Empty) w.Text += ',';
  top->Empty = false;
}

// The value as the JSON library reads it. The library lexes and checks the
// text (RFC 8259 strictly: no comments, no trailing commas, valid UTF-8
// only, nothing after the value); the builder keeps what import's reasons
// need, the members in their order and whole numbers apart from others, and
// refuses the two things the library would take: a name given twice, and
// nesting deeper than kMaxDepth.
// The library takes any type with its event functions; none is inherited.
class Builder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  explicit Builder(JsonValue& root) : root_(root) {}
  const std::string& Error() const { return error_; }

  bool null() { return Put(JsonValue{}); }
  bool boolean(bool value) {
    JsonValue v;
    v.Kind = JsonKind::Bool;
    v.Bool = value;
    return Put(std::move(v));
  }
  bool number_integer(number_integer_t value) {
    JsonValue v;
    v.Kind = JsonKind::Number;
    v.Integer = true;
    v.Int = value;
    v.Text = std::to_string(value);
    return Put(std::move(v));
  }
  bool number_unsigned(number_unsigned_t value) {
    JsonValue v;
    v.Kind = JsonKind::Number;
    v.Text = std::to_string(value);
    v.Integer = value <= static_cast<uint64_t>(INT64_MAX);
    if (v.Integer) v.Int = static_cast<int64_t>(value);
    return Put(std::move(v));
  }
  // A fraction or an exponent: a number, never a whole one.
  bool number_float(number_float_t, const string_t& text) {
    JsonValue v;
    v.Kind = JsonKind::Number;
    v.Text = text;
    return Put(std::move(v));
  }
  bool string(string_t& text) {
    JsonValue v;
    v.Kind = JsonKind::String;
    v.Text = std::move(text);
    return Put(std::move(v));
  }
  bool binary(binary_t&) { return Fail("binary data is no JSON text"); }
  bool start_object(std::size_t) { return Open(JsonKind::Object); }
  bool key(string_t& name) {
    for (const auto& m : open_.back()->Members)
      if (m.first == name) return Fail("the name \"" + name + "\" occurs twice");
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(JsonKind::Array); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // The library's words without its own prefix ("[json.exception...]
    // parse error at line 1, column 2: "): the line is the input's, named
    // by the caller.
    std::string what = ex.what();
    const std::size_t colon = what.find(": ");
    if (colon != std::string::npos) what = what.substr(colon + 2);
    at_ = position;
    return Fail(what);
  }

 private:
  bool Fail(const std::string& what) {
    if (error_.empty()) error_ = (at_ > 0 ? "at byte " + std::to_string(at_) + ": " : std::string()) + what;
    return false;
  }
  // The next value's place: the root, the next item of the array being
  // filled, or the member named by the last key.
  JsonValue* Place() {
    if (open_.empty()) return &root_;
    JsonValue* top = open_.back();
    if (top->Kind == JsonKind::Array) {
      top->Items.emplace_back();
      return &top->Items.back();
    }
    top->Members.emplace_back(std::move(key_), JsonValue{});
    return &top->Members.back().second;
  }
  bool Put(JsonValue&& value) {
    *Place() = std::move(value);
    return true;
  }
  bool Open(JsonKind kind) {
    if (open_.size() >= static_cast<std::size_t>(kMaxDepth))
      return Fail("nested more than " + std::to_string(kMaxDepth) + " deep");
    JsonValue* v = Place();
    v->Kind = kind;
    // Only the innermost open value grows, so the places of the outer ones
    // stay where they are.
    open_.push_back(v);
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  JsonValue& root_;
  std::vector<JsonValue*> open_;
  std::string key_;
  std::string error_;
  std::size_t at_ = 0;
};

}  // namespace

void JsonBeginObject(JsonWriter& w) {
  BeforeValue(w);
  w.Text += '{';
  // Pushed after BeforeValue, so that the comma is decided by the enclosing level and not by the
  // new, empty one.
  w.Levels.push_back({true, true, false});
}

void JsonEndObject(JsonWriter& w) {
  w.Text += '}';
  // The enclosing level was marked as non-empty when this object began, so it needs no update.
  w.Levels.pop_back();
}

void JsonBeginArray(JsonWriter& w) {
  BeforeValue(w);
  w.Text += '[';
  w.Levels.push_back({false, true, false});
}

void JsonEndArray(JsonWriter& w) {
  w.Text += ']';
  w.Levels.pop_back();
}

void JsonKey(JsonWriter& w, std::string_view key) {
  JsonLevel* top = Top(w);
  // The innermost open level must be an object. Its first key gets no comma; each later one does.
  if (top->Object && !top->Empty) w.Text += ',';
  top->Empty = false;
  top->AfterKey = true;
  w.Text += '"';
  // Keys are expected to be ASCII: a byte above 127 would be copied without conversion.
  for (char c : key) AppendAscii(w.Text, static_cast<uint8_t>(c));
  w.Text += "\":";
}

void JsonNumber(JsonWriter& w, int64_t value) {
  BeforeValue(w);
  w.Text += std::to_string(value);
}

void JsonBool(JsonWriter& w, bool value) {
  BeforeValue(w);
  w.Text += value ? "true" : "false";
}

// Needs no writer, so it can be used for a literal on its own. Byte 0x82, é in code page 437,
// comes out as C3 A9.
std::string JsonHostString(std::string_view cp437) {
  std::string out = "\"";
  for (char ch : cp437) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (c < 0x80) AppendAscii(out, c);
    else AppendUtf8(out, UnicodeFromCp437(c));
  }
  out += '"';
  return out;
}

void JsonHostText(JsonWriter& w, std::string_view cp437) {
  BeforeValue(w);
  w.Text += JsonHostString(cp437);
}

void JsonUtf8Text(JsonWriter& w, std::string_view utf8) {
  BeforeValue(w);
  w.Text += '"';
  for (std::size_t i = 0; i < utf8.size();) {
    uint8_t c = static_cast<uint8_t>(utf8[i]);
    if (c < 0x80) {
      AppendAscii(w.Text, c);
      ++i;
      continue;
    }
    std::size_t start = i;
    uint32_t u = 0;
    if (NextUtf8(utf8, i, u)) {
      w.Text.append(utf8.substr(start, i - start));
    } else {
      AppendUtf8(w.Text, 0xFFFD);
      // Only one byte is given up for each replacement character, and decoding resumes at the
      // next. C3 followed by "A" gives U+FFFD and then "A", so good text after a bad byte
      // survives.
      i = start + 1;
    }
  }
  w.Text += '"';
}

void JsonFlush(JsonWriter& w) {
  Out(w.Text);
  // Without this the next flush would write the same text again. Levels is untouched, so commas
  // carry on correctly.
  w.Text.clear();
}

bool JsonParse(std::string_view text, JsonValue& value, std::string& error) {
  value = JsonValue{};
  Builder builder(value);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const nlohmann::json::exception& e) {
    error = e.what();
    return false;
  }
  if (!ok) {
    error = builder.Error().empty() ? std::string("not a JSON value") : builder.Error();
    return false;
  }
  return true;
}

const JsonValue* JsonFind(const JsonValue& object, std::string_view name) {
  // A parsed value that is no object has no members, so the result is nullptr for it too. The
  // pointer refers into object and lasts only as long as that stays unchanged.
  for (const auto& m : object.Members)
    if (m.first == name) return &m.second;
  return nullptr;
}

bool HostTextFromUtf8(std::string_view utf8, std::string& cp437) {
  cp437.clear();
  for (std::size_t i = 0; i < utf8.size();) {
    uint32_t u = 0;
    if (!NextUtf8(utf8, i, u)) return false;
    if (u < 0x80) {
      cp437 += static_cast<char>(u);
      continue;
    }
    uint8_t c = Cp437FromUnicode(u);
    // A character outside ASCII must land in the upper half of the code page; a lower result
    // counts as no place for it. On failure cp437 holds what was converted so far.
    if (c < 0x80) return false;
    cp437 += static_cast<char>(c);
  }
  return true;
}

}  // namespace zunk
