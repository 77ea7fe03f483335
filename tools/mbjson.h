// A message as JSON, the one shape that list, mailbox, read and export write
// and import reads back:
//   {"number":1,"id":123,"date":"2026-12-24","time":"15:30","from":"...",
//    "to":"...","subject":"...","reply_to":0,"replies":0,"lines":4,
//    "text":["...", ...]}
// "text" only where the text is asked for (read, export).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "msgbase/layout.h"
#include "tools/json.h"

namespace zunk {

void JsonMessage(JsonWriter& w, const MessageHeader& h, std::size_t lines,
                 const std::vector<std::string>* text);

// A message to post, as import reads it from one line.
struct ImportedMessage {
  MessageHeader Header;              // From, To, Subject, Date, Time; Id when given
  bool HasId = false;
  int32_t ReplyTo = 0;               // the id answered, 0 = none
  std::vector<std::string> Text;     // code page 437 lines
};

// Reads a message object; false with the reason when a member is missing,
// of the wrong kind, out of range, unknown, or a text does not fit the base.
bool MessageFromJson(const JsonValue& value, ImportedMessage& message, std::string& error);

}  // namespace zunk
