// zunkmb's JSON: the streaming writer and the strict reader.
#include "tools/json.h"

#include <cstdio>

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

// The caller must pass a valid code point, since nothing is checked here. U+00E9 takes the
// two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void AppendUtf8(std::string& out, uint32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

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

struct Reader {
  std::string_view Text;
  std::size_t At = 0;
  std::string Error;

  bool Fail(const std::string& what) {
    // The first message is kept, as it is the closest to the cause. Positions count from 1, so At
    // 16 is reported as byte 17. The result is always false, which lets callers return it
    // directly.
    if (Error.empty()) Error = "at byte " + std::to_string(At + 1) + ": " + what;
    return false;
  }
  void SkipBlanks() {
    while (At < Text.size() &&
           (Text[At] == ' ' || Text[At] == '\t' || Text[At] == '\n' || Text[At] == '\r'))
      ++At;
  }
  bool Literal(std::string_view word) {
    // Only the word itself is compared. In "truex" the literal passes, and the x is caught by
    // whichever check comes after the value.
    if (Text.substr(At, word.size()) != word) return Fail("not a JSON value");
    At += word.size();
    return true;
  }
  bool Hex4(uint32_t& u) {
    if (At + 4 > Text.size()) return Fail("a \\u escape needs four hexadecimal digits");
    u = 0;
    for (int k = 0; k < 4; ++k) {
      char c = Text[At++];
      int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (v < 0) return Fail("a \\u escape needs four hexadecimal digits");
      u = u * 16 + static_cast<uint32_t>(v);
    }
    return true;
  }
  bool String(std::string& out) {
    ++At;   // the opening quote
    out.clear();
    for (;;) {
      if (At >= Text.size()) return Fail("the string does not end");
      uint8_t c = static_cast<uint8_t>(Text[At]);
      if (c == '"') {
        ++At;
        return true;
      }
      if (c < 0x20) return Fail("a control character inside a string");
      if (c != '\\') {
        uint32_t u = 0;
        // NextUtf8 is used here to validate and to find the length; the original bytes are then
        // copied unchanged.
        std::size_t start = At;
        if (!NextUtf8(Text, At, u)) return Fail("not UTF-8");
        out.append(Text.substr(start, At - start));
        continue;
      }
      if (++At >= Text.size()) return Fail("the string does not end");
      char e = Text[At++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t u = 0;
          if (!Hex4(u)) return false;
          // A pair must start with the high half. Accepting a lone half would put a surrogate into
          // the output, which is not valid UTF-8.
          if (u >= 0xDC00 && u <= 0xDFFF) return Fail("a low surrogate without its high one");
          if (u >= 0xD800 && u <= 0xDBFF) {
            uint32_t low = 0;
            if (Text.substr(At, 2) != "\\u") return Fail("a high surrogate without its low one");
            At += 2;
            if (!Hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return Fail("a high surrogate without its low one");
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, u);
          break;
        }
        default:
          // Steps back so that the error position names the character after the backslash.
          --At;
          return Fail("an unknown escape");
      }
    }
  }
  // Value calls this with At on a '-' or a digit, so the first read is within the text.
  bool Number(JsonValue& v) {
    std::size_t start = At;
    bool negative = false;
    if (Text[At] == '-') {
      negative = true;
      ++At;
    }
    auto digit = [&]() { return At < Text.size() && Text[At] >= '0' && Text[At] <= '9'; };
    if (!digit()) return Fail("a number needs a digit");
    bool integer = true, fits = true;
    uint64_t magnitude = 0;
    // A leading zero must stand alone: "0.5" and "-0" pass, "01" does not.
    if (Text[At] == '0') {
      ++At;
      if (digit()) return Fail("a number may not begin with 0");
    } else {
      while (digit()) {
        uint64_t d = static_cast<uint64_t>(Text[At++] - '0');
        // Tests for overflow before multiplying. Once fits is false it stays so, and magnitude no
        // longer counts, but the remaining digits are still consumed so that the number's whole
        // text is kept.
        if (magnitude > (UINT64_MAX - d) / 10) fits = false;
        else magnitude = magnitude * 10 + d;
      }
    }
    if (At < Text.size() && Text[At] == '.') {
      integer = false;
      ++At;
      if (!digit()) return Fail("a fraction needs a digit");
      while (digit()) ++At;
    }
    if (At < Text.size() && (Text[At] == 'e' || Text[At] == 'E')) {
      integer = false;
      ++At;
      if (At < Text.size() && (Text[At] == '+' || Text[At] == '-')) ++At;
      if (!digit()) return Fail("an exponent needs a digit");
      while (digit()) ++At;
    }
    v.Kind = JsonKind::Number;
    // The number is kept as written, so one with a fraction or too large for Int is still accepted
    // and can be read from Text.
    v.Text.assign(Text.substr(start, At - start));
    // The negative side reaches one further: 9223372036854775808 fits only with a minus sign.
    // Negating it below as an unsigned value avoids overflowing int64_t.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    v.Integer = integer && fits && magnitude <= limit;
    if (v.Integer)
      v.Int = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
  }
  bool Value(JsonValue& v, int depth) {
    SkipBlanks();
    if (At >= Text.size()) return Fail("a value is missing");
    char c = Text[At];
    // Clears whatever the caller's value held before. The fresh value is already Null, which is
    // why the "null" case below only has to check the word.
    v = JsonValue{};
    if (c == '{' || c == '[') {
      if (depth >= kMaxDepth) return Fail("nested more than " + std::to_string(kMaxDepth) + " deep");
      bool object = c == '{';
      v.Kind = object ? JsonKind::Object : JsonKind::Array;
      ++At;
      SkipBlanks();
      // An empty container is recognised only here. After a comma the loop insists on another
      // item, so "[1,]" and a trailing comma in an object fail.
      if (At < Text.size() && Text[At] == (object ? '}' : ']')) {
        ++At;
        return true;
      }
      for (;;) {
        if (object) {
          SkipBlanks();
          if (At >= Text.size() || Text[At] != '"') return Fail("a name in quotes expected");
          std::string name;
          if (!String(name)) return false;
          for (const auto& m : v.Members)
            if (m.first == name) return Fail("the name \"" + name + "\" occurs twice");
          SkipBlanks();
          if (At >= Text.size() || Text[At] != ':') return Fail("':' expected");
          ++At;
          // The member is added first and its value parsed in place, without a copy. The reference
          // stays valid because nested calls add only to their own containers.
          v.Members.emplace_back(std::move(name), JsonValue{});
          if (!Value(v.Members.back().second, depth + 1)) return false;
        } else {
          v.Items.emplace_back();
          if (!Value(v.Items.back(), depth + 1)) return false;
        }
        SkipBlanks();
        if (At >= Text.size()) return Fail(object ? "'}' expected" : "']' expected");
        if (Text[At] == ',') {
          ++At;
          continue;
        }
        if (Text[At] == (object ? '}' : ']')) {
          ++At;
          return true;
        }
        return Fail(object ? "',' or '}' expected" : "',' or ']' expected");
      }
    }
    if (c == '"') {
      v.Kind = JsonKind::String;
      return String(v.Text);
    }
    if (c == '-' || (c >= '0' && c <= '9')) return Number(v);
    if (c == 't') {
      v.Kind = JsonKind::Bool;
      v.Bool = true;
      return Literal("true");
    }
    if (c == 'f') {
      v.Kind = JsonKind::Bool;
      return Literal("false");
    }
    if (c == 'n') return Literal("null");
    return Fail("not a JSON value");
  }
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
  Reader r;
  r.Text = text;
  // On failure value may be partly filled and should not be used.
  if (!r.Value(value, 0)) {
    error = r.Error;
    return false;
  }
  r.SkipBlanks();
  if (r.At != text.size()) {
    r.Fail("more after the value");
    error = r.Error;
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
