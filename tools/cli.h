// The plumbing of zunkmb's command line: words and options of a subcommand,
// strict number parsing, output to standard output through the platform's
// terminal entry, errors to standard error, and standard input as lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zunk {

// Exit statuses of the tool, the same for every command. The library's READ
// and WRITE reports end it with 2 as well; any other stop of the library (a
// runtime error, exhausted memory) is given back as 2 by the tool's main.
inline constexpr int ToolOk = 0;
inline constexpr int ToolFailed = 1;     // the command ran and found faults, or its operation failed
inline constexpr int ToolCannotRun = 2;  // the base or the input could not be used at all
// Messages were stored (or init made its installation, or repair its
// changes), but what came after
// could not be done: their report on standard output or the line in the
// sysop's log could not be written, or a stop ended a batch after some.
// Standard error says how many and which, so that a script does not post
// them again.
inline constexpr int ToolPostedUnreported = 3;
inline constexpr int ToolUsage = 64;     // the command line was wrong

struct OptionSpec {
  const char* Name;     // without the leading "--"
  bool TakesValue;
};

struct OptionValue {
  std::string Name;
  std::string Value;
};

struct ParsedArguments {
  std::vector<std::string> Words;
  std::vector<OptionValue> Options;
  bool Help = false;    // --help or -h was given
};

// Splits argv[first..argc) into words and known options ("--name value",
// "--name=value", flags without value; "--" ends the options). On an unknown
// option or a missing value, error says which and the result is false.
bool ParseArguments(int argc, char** argv, int first, const OptionSpec* specs, std::size_t count,
                    ParsedArguments& out, std::string& error);
// The value of an option given last on the line; false when absent.
bool FindOption(const ParsedArguments& args, std::string_view name, std::string* value);
bool HasOption(const ParsedArguments& args, std::string_view name);

// A whole decimal number with an optional sign, within [low, high].
bool ParseLong(std::string_view text, int64_t low, int64_t high, int64_t* value);

// Standard output, written whole through Platform().TermWrite.
void Out(std::string_view text);
void OutLine(std::string_view text = {});
// Standard error, for the tool's own complaints.
void Err(std::string_view text);
void ErrLine(std::string_view text);

// Reads all of standard input and splits it into lines at LF, dropping one CR
// before each LF; a last line without LF counts. False on a read error.
bool ReadInputLines(std::vector<std::string>& lines);

// "%02X" bytes separated by blanks, and back (blanks optional between pairs).
std::string HexBytes(const uint8_t* bytes, std::size_t count);
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& bytes);

}  // namespace zunk
