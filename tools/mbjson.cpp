// The message object of zunkmb's JSON, written and read back.
#include "tools/mbjson.h"

#include "msgbase/text.h"
#include "tools/mbfiles.h"

namespace zunk {

// Converts between a message header with its text lines and one flat JSON object, in both
// directions. Writing emits the members in a fixed order, straight into the caller's writer.
// Reading goes through a gate of checks: object kind, member names, the five required strings, the
// optional numbers, then the text, with HostString and Long testing kind and range. The first
// check that fails sets the error and ends the reading, so the message is complete only when true
// is returned.
void JsonMessage(JsonWriter& w, const MessageHeader& h, std::size_t lines,
                 const std::vector<std::string>* text) {
  JsonBeginObject(w);
  JsonKey(w, "number");
  JsonNumber(w, h.Number);
  JsonKey(w, "id");
  JsonNumber(w, h.Id);
  JsonKey(w, "date");
  JsonHostText(w, FormatDate(h.Date));
  JsonKey(w, "time");
  JsonHostText(w, FormatTime(h.Time));
  JsonKey(w, "from");
  JsonHostText(w, h.From.View());
  JsonKey(w, "to");
  JsonHostText(w, h.To.View());
  JsonKey(w, "subject");
  JsonHostText(w, h.Subject.View());
  JsonKey(w, "reply_to");
  JsonNumber(w, h.ReplyTo);
  JsonKey(w, "replies");
  JsonNumber(w, h.ReplyCount);
  JsonKey(w, "lines");
  JsonNumber(w, static_cast<int64_t>(lines));
  // A null pointer leaves the member out, while an empty vector still writes an empty array.
  // MessageFromJson refuses both forms, since it needs at least one line.
  if (text != nullptr) {
    JsonKey(w, "text");
    JsonBeginArray(w);
    for (const std::string& line : *text) JsonHostText(w, line);
    JsonEndArray(w);
  }
  JsonEndObject(w);
}

namespace {

// label names the value in a reason: "\"from\"", "text line 3".
bool HostString(const JsonValue* v, const std::string& label, std::size_t limit, std::string& out,
                std::string& error) {
  // A missing member arrives here as null, so it gets the same reason as one of the wrong kind.
  if (v == nullptr || v->Kind != JsonKind::String) {
    error = label + " must be a string";
    return false;
  }
  if (!HostTextFromUtf8(v->Text, out)) {
    error = label + " holds a character that code page 437 does not have";
    return false;
  }
  // The limit applies after conversion, to code page bytes: an "é" takes two bytes in UTF-8 but
  // counts as one here.
  if (out.size() > limit) {
    error = label + " is longer than " + std::to_string(limit) + " characters";
    return false;
  }
  return true;
}

bool Long(const JsonValue* v, const char* name, int64_t low, int64_t high, int64_t& out,
          std::string& error) {
  // The order matters: null and kind are ruled out before the integer fields are read. Both bounds
  // are inclusive.
  if (v == nullptr || v->Kind != JsonKind::Number || !v->Integer || v->Int < low || v->Int > high) {
    error = std::string("\"") + name + "\" must be a whole number from " + std::to_string(low) +
            " to " + std::to_string(high);
    return false;
  }
  out = v->Int;
  return true;
}

}  // namespace

bool MessageFromJson(const JsonValue& value, ImportedMessage& m, std::string& error) {
  // Lines are appended to Text further down, so a message reused from an earlier call must start
  // empty.
  m = ImportedMessage{};
  if (value.Kind != JsonKind::Object) {
    error = "a message must be a JSON object";
    return false;
  }
  static const char* const kKnown[] = {"number", "id",       "date",    "time",  "from", "to",
                                       "subject", "reply_to", "replies", "lines", "text"};
  // A misspelt optional member such as "replyto" would otherwise be dropped silently and the
  // message read as no reply.
  for (const auto& member : value.Members) {
    bool known = false;
    for (const char* k : kKnown) known = known || member.first == k;
    if (!known) {
      error = "unknown member \"" + member.first + "\"";
      return false;
    }
  }
  std::string from, to, subject, date, time;
  if (!HostString(JsonFind(value, "from"), "\"from\"", 25, from, error) ||
      !HostString(JsonFind(value, "to"), "\"to\"", 25, to, error) ||
      !HostString(JsonFind(value, "subject"), "\"subject\"", 40, subject, error) ||
      !HostString(JsonFind(value, "date"), "\"date\"", 10, date, error) ||
      !HostString(JsonFind(value, "time"), "\"time\"", 5, time, error))
    return false;
  m.Header.From.Assign(from);
  m.Header.To.Assign(to);
  m.Header.Subject.Assign(subject);
  if (!ParseDate(date, m.Header.Date)) {
    error = "\"date\" must be a day from 1980-01-01 to 2079-12-31 as YYYY-MM-DD";
    return false;
  }
  if (!ParseTime(time, m.Header.Time)) {
    error = "\"time\" must be HH:MM from 00:00 to 23:59";
    return false;
  }
  int64_t n = 0;
  // An absent id leaves HasId false. A given id must be at least 1, so 0 cannot stand for "no id"
  // here.
  if (JsonFind(value, "id") != nullptr) {
    if (!Long(JsonFind(value, "id"), "id", 1, INT32_MAX, n, error)) return false;
    m.Header.Id = static_cast<int32_t>(n);
    m.HasId = true;
  }
  // Zero is accepted, unlike for the id, because it means the message answers none.
  if (JsonFind(value, "reply_to") != nullptr) {
    if (!Long(JsonFind(value, "reply_to"), "reply_to", 0, INT32_MAX, n, error)) return false;
    m.ReplyTo = static_cast<int32_t>(n);
  }
  // Informative members: checked for their kind only.
  if (JsonFind(value, "number") != nullptr && !Long(JsonFind(value, "number"), "number", INT32_MIN, INT32_MAX, n, error))
    return false;
  if (JsonFind(value, "replies") != nullptr && !Long(JsonFind(value, "replies"), "replies", INT32_MIN, INT32_MAX, n, error))
    return false;
  const JsonValue* text = JsonFind(value, "text");
  if (text == nullptr || text->Kind != JsonKind::Array) {
    error = "\"text\" must be an array of lines";
    return false;
  }
  // An array holding one empty string passes, as that is one line.
  if (text->Items.empty() || text->Items.size() > static_cast<std::size_t>(MaxLines)) {
    error = "\"text\" must hold 1 to " + std::to_string(MaxLines) + " lines";
    return false;
  }
  for (std::size_t i = 0; i < text->Items.size(); ++i) {
    std::string line;
    std::string name = "text line " + std::to_string(i + 1);
    if (!HostString(&text->Items[i], name, TextLine::Capacity, line, error)) return false;
    // A CR ends each stored line: inside one it would split the line in two.
    if (line.find('\r') != std::string::npos) {
      error = name + " holds a CR";
      return false;
    }
    m.Text.push_back(std::move(line));
  }
  // This comes after the text because it compares with the lines actually read: 4 beside three
  // strings is refused.
  if (JsonFind(value, "lines") != nullptr) {
    if (!Long(JsonFind(value, "lines"), "lines", 0, MaxLines, n, error)) return false;
    if (static_cast<std::size_t>(n) != m.Text.size()) {
      error = "\"lines\" is " + std::to_string(n) + " but \"text\" holds " + std::to_string(m.Text.size());
      return false;
    }
  }
  return true;
}

}  // namespace zunk
