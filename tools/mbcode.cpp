// zunkmb encode and decode: the stored form of text lines in a compressed
// base, shown in hexadecimal, and back.
#include <string>
#include <vector>

#include "msgbase/encode.h"
#include "tools/zunkmb.h"

namespace zunk {

int CommandEncode(const ParsedArguments& args) {
  if (!args.Words.empty()) {
    ErrLine("encode: takes no arguments, it reads standard input (see zunkmb encode --help)");
    return ToolUsage;
  }
  std::vector<std::string> input;
  if (!ReadInputLines(input)) {
    ErrLine("encode: cannot read standard input");
    return ToolCannotRun;
  }
  int result = ToolOk;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i].size() > TextLine::Capacity) {
      ErrLine("encode: line " + std::to_string(i + 1) + " is longer than 255 characters");
      OutLine();
      result = ToolFailed;
      continue;
    }
    TextLine line;
    line.Assign(input[i]);
    EncodeLine(line);
    OutLine(HexBytes(line.Chars.data(), line.Length));
  }
  return result;
}

int CommandDecode(const ParsedArguments& args) {
  if (!args.Words.empty()) {
    ErrLine("decode: takes no arguments, it reads standard input (see zunkmb decode --help)");
    return ToolUsage;
  }
  std::vector<std::string> input;
  if (!ReadInputLines(input)) {
    ErrLine("decode: cannot read standard input");
    return ToolCannotRun;
  }
  int result = ToolOk;
  for (std::size_t i = 0; i < input.size(); ++i) {
    std::vector<uint8_t> bytes;
    if (!ParseHexBytes(input[i], bytes) || bytes.size() > TextLine::Capacity) {
      ErrLine("decode: line " + std::to_string(i + 1) + " is not a line of at most 255 hexadecimal bytes");
      OutLine();
      result = ToolFailed;
      continue;
    }
    std::string text;
    if (!DecodeLine(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), text)) {
      ErrLine("decode: line " + std::to_string(i + 1) + " is not the stored form of a plain text line");
      result = ToolFailed;
    }
    OutLine(text);
  }
  return result;
}

}  // namespace zunk
