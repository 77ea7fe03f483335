// zunkmb's command-line plumbing: options, numbers, output, input lines.
#include "tools/cli.h"

#include <cstring>

#include "hostcfg/textutil.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "tools/toollog.h"

namespace zunk {

bool ParseArguments(int argc, char** argv, int first, const OptionSpec* specs, std::size_t count,
                    ParsedArguments& out, std::string& error) {
  out = ParsedArguments{};
  bool options_done = false;
  for (int i = first; i < argc; ++i) {
    std::string_view word = argv[i];
    if (options_done || word.size() < 2 || word[0] != '-' || (word[1] != '-' && word != "-h")) {
      // A lone "-" or a negative number is a word, not an option.
      out.Words.emplace_back(word);
      continue;
    }
    if (word == "--") {
      options_done = true;
      continue;
    }
    if (word == "--help" || word == "-h") {
      out.Help = true;
      continue;
    }
    std::string_view name = word.substr(2);
    std::string_view value;
    bool has_value = false;
    std::size_t eq = name.find('=');
    if (eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const OptionSpec* spec = nullptr;
    for (std::size_t k = 0; k < count; ++k)
      if (name == specs[k].Name) spec = &specs[k];
    if (spec == nullptr) {
      error = "unknown option --" + std::string(name);
      return false;
    }
    if (spec->TakesValue && !has_value) {
      if (i + 1 >= argc) {
        error = "option --" + std::string(name) + " needs a value";
        return false;
      }
      value = argv[++i];
      has_value = true;
    } else if (!spec->TakesValue && has_value) {
      error = "option --" + std::string(name) + " takes no value";
      return false;
    }
    out.Options.push_back({std::string(name), std::string(value)});
  }
  return true;
}

bool FindOption(const ParsedArguments& args, std::string_view name, std::string* value) {
  bool found = false;
  for (const OptionValue& o : args.Options)
    if (o.Name == name) {
      if (value != nullptr) *value = o.Value;
      found = true;
    }
  return found;
}

bool HasOption(const ParsedArguments& args, std::string_view name) {
  return FindOption(args, name, nullptr);
}

bool ParseLong(std::string_view text, int64_t low, int64_t high, int64_t* value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    if (v > (int64_t{1} << 40)) return false;   // far beyond any range asked for
  }
  if (negative) v = -v;
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

void Out(std::string_view text) {
  // A reader that went away (a pipe into head) ends the tool quietly, unless
  // messages were stored meanwhile: then standard error says so.
  if (!text.empty() && !Platform().TermWrite(text.data(), text.size())) ToolOutputLost();
}

void OutLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  Out(line);
}

void Err(std::string_view text) {
  Platform().ErrorWrite(text.data(), text.size());
}

void ErrLine(std::string_view text) {
  std::string line = "zunkmb: ";
  line += text;
  line += '\n';
  Err(line);
}

// Each read's bytes are cut at their line ends whole, not a character at a
// time; the buffer is small enough to sit in the stack's pages the posting
// touches anyway.
bool ReadInputLines(std::vector<std::string>& lines) {
  lines.clear();
  std::string pending;
  char buffer[16384];
  bool any = false;
  for (;;) {
    const long got = Platform().InputRead(buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) break;
    any = true;
    const char* at = buffer;
    const char* const end = buffer + got;
    while (at < end) {
      const auto* nl = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      if (nl == nullptr) {
        pending.append(at, end);
        break;
      }
      pending.append(at, nl);
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      lines.push_back(std::move(pending));
      pending.clear();
      at = nl + 1;
    }
  }
  if (any && !pending.empty()) {
    if (pending.back() == '\r') pending.pop_back();
    lines.push_back(pending);
  }
  return true;
}

std::string HexBytes(const uint8_t* bytes, std::size_t count) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& bytes) {
  bytes.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return false;
    int hi = HexDigitValue(text[i]);
    int lo = HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

}  // namespace zunk
