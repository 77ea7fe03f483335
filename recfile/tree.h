// Records linked as an on-disk search tree: the root from the TreeHeader at
// offset 12, and a descent with the caller's comparison.
#pragma once

#include <cstdint>

#include "recfile/recfile.h"

namespace zunk {

// TreeHeader at file offset 12: root record (4 bytes), then 8 carried bytes.
inline constexpr int TreeHeaderOffset = 12;
inline constexpr int TreeHeaderSize = 12;

// Node layout shared by every tree file: 0 Status, 1 Left, 5 Right, 9.. owner's.
inline constexpr int TreeLeftOffset = 1;
inline constexpr int TreeRightOffset = 5;

// 0: key sorts before the node, 1: match, 2: key sorts after the node.
using TreeCompare = uint8_t (*)(const uint8_t* key, const uint8_t* node);

void ReadTreeHeader(RecordFile& file, uint8_t* block);
int32_t TreeRoot(RecordFile& file);
void TreeSearch(RecordFile& file, uint8_t* key, TreeCompare compare, int32_t& position,
                int32_t& parent, uint8_t& result);

}  // namespace zunk
