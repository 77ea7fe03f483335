// The on-disk search trees of the host's directory and member files: the root
// from the TreeHeader, and a descent guided by the caller's comparison.
#include "recfile/tree.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/types.h"

namespace zunk {

void ReadTreeHeader(RecordFile& file, uint8_t* block) {
  ReadAt(file.File, block, TreeHeaderOffset, TreeHeaderSize);
}

int32_t TreeRoot(RecordFile& file) {
  uint8_t block[TreeHeaderSize];
  ReadTreeHeader(file, block);
  return GetLE32(block);
}

void TreeSearch(RecordFile& file, uint8_t* key, TreeCompare compare, int32_t& position,
                int32_t& parent, uint8_t& result) {
  // The links lie in the first 9 bytes; a record size below that (a damaged
  // file) reads them as 0 rather than past the buffer.
  // A node of the sizes the host's files have is read into the stack: a
  // posting's search for its recipient allocates nothing.
  constexpr std::size_t kLinksEnd = TreeRightOffset + 4;
  const std::size_t size = file.RecordSize > kLinksEnd ? file.RecordSize : kLinksEnd;
  uint8_t small[512];
  std::vector<uint8_t> large;
  uint8_t* node = small;
  if (size > sizeof small) {
    large.resize(size);
    node = large.data();
  } else {
    std::memset(small, 0, size);
  }
  int32_t current = TreeRoot(file);
  int32_t last = 0;
  position = 0;
  parent = 0;
  result = 0;

  // No path through a sound tree visits more nodes than the file holds, so a
  // longer one has met a cycle in damaged links. The root alone needs no
  // count (a root beyond the end fails as a read), and many searches end
  // there, so the count is taken only when the descent goes further; it is
  // taken again before giving up, in case another node has grown the file
  // meanwhile.
  int32_t limit = 1;
  int32_t steps = 0;
  while (current != 0) {
    if (steps >= limit) limit = RecordCount(file);
    if (steps >= limit) {
      position = last;
      parent = last;
      result = 0;
      return;
    }
    ReadRecord(file, current, node);
    ++steps;
    result = compare(key, node);
    last = current;
    switch (result) {
      case 0:
        current = GetLE32(node + TreeLeftOffset);
        break;
      case 2:
        current = GetLE32(node + TreeRightOffset);
        break;
      default:
        current = 0;
        break;
    }
    if (result != 1) parent = last;
  }
  position = last;
  if (result == 1) std::memcpy(key, node, file.RecordSize);
}

}  // namespace zunk
