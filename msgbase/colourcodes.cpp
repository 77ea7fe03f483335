// The host's colour codes in message text.
#include "msgbase/colourcodes.h"

namespace zunk {
namespace {

struct ColourCode {
  const char* Name;
  int Colour;
};
const ColourCode kColourCodes[17] = {
    {"BK", 0},  {"BL", 1},  {"GR", 2},  {"CY", 3},  {"RE", 4},  {"MA", 5},
    {"BR", 6},  {"GY", 7},  {"DG", 8},  {"LB", 9},  {"LG", 10}, {"LC", 11},
    {"LR", 12}, {"LM", 13}, {"YE", 14}, {"WH", 15}, {"NO", -1},
};

}  // namespace

int ColourCodeAt(std::string_view text, std::size_t i) {
  if (i + 2 >= text.size() || text[i] != '\\') return -2;
  for (const ColourCode& code : kColourCodes)
    if (text[i + 1] == code.Name[0] && text[i + 2] == code.Name[1]) return code.Colour;
  return -2;
}

std::string WithoutColourCodes(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (ColourCodeAt(line, i) != -2) {
      i += 2;
    } else {
      out += line[i];
    }
  }
  return out;
}

}  // namespace zunk
