// The search tree of the directory and member files, on real tree files:
// the descent and its outputs, an empty tree, damaged links.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/types.h"
#include "recfile/recfile.h"
#include "recfile/tree.h"
#include "rig.h"

namespace zunk {
namespace {

using rig::machine;

constexpr uint16_t kSize = 16;
constexpr int32_t kData = 24;   // FileHeader, TreeHeader
constexpr int kKey = 9;         // the key: one letter behind the links

struct Node {
  char Key;
  int32_t Left;
  int32_t Right;
};

// Record n is nodes[n - 1]; its bytes 10 onward carry the record number, so a
// copied record can be told from the key it replaced.
void MakeTree(const std::string& path, int32_t root, const std::vector<Node>& nodes, uint16_t size = kSize) {
  std::vector<uint8_t> bytes(kData + nodes.size() * size, 0);
  FileHeader h;
  h.RecordSize = size;
  h.DataOffset = kData;
  EncodeFileHeader(h, bytes.data());
  PutLE32(bytes.data() + 12, root);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    uint8_t* r = bytes.data() + kData + i * size;
    PutLE32(r + TreeLeftOffset, nodes[i].Left);
    PutLE32(r + TreeRightOffset, nodes[i].Right);
    r[kKey] = static_cast<uint8_t>(nodes[i].Key);
    for (int b = kKey + 1; b < size; ++b) r[b] = static_cast<uint8_t>(0xE0 + i + 1);
  }
  rig::WriteWholeFile(path, bytes);
}

uint8_t CompareLetters(const uint8_t* key, const uint8_t* node) {
  if (key[kKey] < node[kKey]) return 0;
  if (key[kKey] == node[kKey]) return 1;
  return 2;
}

std::size_t Reads() {
  std::size_t n = 0;
  for (const std::string& e : machine.Log) n += e.rfind("read", 0) == 0;
  return n;
}

// M1 has F2 on its left and T3 on its right; F2 has B4 and H5.
const std::vector<Node> kTree = {{'M', 2, 3}, {'F', 4, 5}, {'T', 0, 0}, {'B', 0, 0}, {'H', 0, 0}};

TEST(Tree, Search) {
  struct Case {
    const char* Name;
    int32_t Root;
    std::vector<Node> Nodes;
    char Key;
    int32_t Position;
    int32_t Parent;
    uint8_t Result;
    std::size_t Visited;
    std::size_t SizeQueries;   // the depth bound costs nothing while the root is the answer
  } cases[] = {
      {"key of the root", 1, kTree, 'M', 1, 0, 1, 1, 0},
      {"key of a child of the root", 1, kTree, 'F', 2, 1, 1, 2, 1},
      {"key two levels down", 1, kTree, 'H', 5, 2, 1, 3, 1},
      {"lower than every key", 1, kTree, 'A', 4, 4, 0, 3, 1},
      {"higher than every key", 1, kTree, 'Z', 3, 3, 2, 2, 1},
      {"would hang left of a leaf", 1, kTree, 'G', 5, 5, 0, 3, 1},
      {"empty tree", 0, kTree, 'M', 0, 0, 0, 0, 0},
      {"chain as deep as the file holds records", 1,
       {{'A', 0, 2}, {'B', 0, 3}, {'C', 0, 4}, {'D', 0, 5}, {'E', 0, 0}}, 'E', 5, 4, 1, 5, 1},
      // T links back to M: the descent stops after 5 steps, not found; the
      // count is taken again before giving up.
      {"cycle", 1, {{'M', 2, 3}, {'F', 4, 5}, {'T', 0, 1}, {'B', 0, 0}, {'H', 0, 0}}, 'Z', 1, 1, 0, 5, 2},
      {"cycle through the root's own link", 1, {{'M', 1, 0}}, 'A', 1, 1, 0, 1, 1},
  };
  // Records of the size of a small test file and of one larger than any
  // the host has.
  for (const uint16_t size : {kSize, uint16_t{600}}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.Name) + ", records of " + std::to_string(size) + " bytes");
      rig::TempFolder dir;
      rig::Rig r;
      std::string path = dir / "MAIL.MBR";
      MakeTree(path, k.Root, k.Nodes, size);
      RecordFile file = rig::OpenForTest(path);
      EXPECT_EQ(TreeRoot(file), k.Root);
      machine.Log.clear();
      machine.Size.Calls = 0;

      std::vector<uint8_t> key(size, 0);
      const std::size_t kLast = size - 1u;
      key[kKey] = static_cast<uint8_t>(k.Key);
      key[kLast] = 0x42;
      int32_t position = -7;
      int32_t parent = -7;
      uint8_t result = 9;
      TreeSearch(file, key.data(), CompareLetters, position, parent, result);
      EXPECT_EQ(position, k.Position);
      EXPECT_EQ(parent, k.Parent);
      EXPECT_EQ(result, k.Result);
      EXPECT_EQ(Reads(), 1 + k.Visited);   // the TreeHeader, then one read a node
      EXPECT_EQ(machine.Size.Calls, k.SizeQueries);
      if (k.Result == 1) {
        // The whole matching record replaces the key.
        EXPECT_EQ(key[kLast], 0xE0 + k.Position);
        EXPECT_EQ(GetLE32(key.data() + TreeLeftOffset), k.Nodes[k.Position - 1].Left);
      } else {
        EXPECT_EQ(key[kLast], 0x42);
        EXPECT_EQ(key[kKey], static_cast<uint8_t>(k.Key));
      }
      EXPECT_EQ(machine.Output, "");
      CloseRecordFile(file);
    }
  }
}

TEST(Tree, LinksOutsideTheFileEndInTheReadReport) {
  struct Case {
    const char* Name;
    std::vector<Node> Nodes;
    char Key;
    Status Reported;
  } cases[] = {
      {"beyond the end", {{'M', 2, 3}, {'F', 0, 0}, {'T', 0, 9}}, 'Z', 100},
      {"negative", {{'M', -3, 0}, {'X', 0, 0}}, 'A', 13},
      {"root of a file without records", {}, 'A', 100},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    rig::TempFolder dir;
    rig::Rig r;
    std::string path = dir / "SUBBOARD.SL2";
    MakeTree(path, 1, k.Nodes);
    RecordFile file = rig::OpenForTest(path);
    uint8_t key[kSize] = {};
    key[kKey] = static_cast<uint8_t>(k.Key);
    int code = rig::RunAsProgram([&] {
      int32_t position = 0;
      int32_t parent = 0;
      uint8_t result = 0;
      TreeSearch(file, key, CompareLetters, position, parent, result);
    });
    EXPECT_EQ(code, 2);
    EXPECT_EQ(machine.Output, "READ Error " + std::to_string(k.Reported) + " on file " + path + "\r\n");
    CloseRecordFile(file);
  }
}

}  // namespace
}  // namespace zunk
