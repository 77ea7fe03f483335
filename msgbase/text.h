// A message's text on its way into the base: the list of lines, and their
// storage in the .MSG file as CR-ended lines cut into chained TextBlocks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "msgbase/encode.h"

namespace zunk {

inline constexpr int MaxLines = 400;

struct LineList {
  int16_t Count = 0;
  // Line i (1 <= i <= Count) sits in Lines[i - 1]; slots above Count are empty.
  std::array<std::unique_ptr<TextLine>, MaxLines> Lines;
};

void ClearLineList(LineList& list);
// A copy of the line, cut to 255 characters; a full list takes no more.
void AddLine(LineList& list, std::string_view line);
// Releases the lines and the list (made with new) and sets list to nullptr.
void FreeLineList(LineList*& list);

// Stores the lines (encoded in place first when encode is true) and returns
// the record of the first block, 0 when none was written. With progress, one
// dot for the first, fourth, seventh ... full block and one for a last
// partial block.
int32_t WriteText(LineList& list, bool encode, bool progress);

}  // namespace zunk
