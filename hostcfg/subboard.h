// The subboard and file-area directories: SUBBOARD.SL2 or FILEDIR.SL2 walked
// in tree order into SubboardList, lookups by name, and the refresh of an
// entry from its message base's information block.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/types.h"

namespace zunk {

enum class DirectoryKind : uint8_t { Subboards = 0, FileAreas = 1 };

// DirectoryRecord, a record and tree node of SUBBOARD.SL2 and FILEDIR.SL2
// (the file's RecordSize, at most 312 bytes; both kinds share the first 114):
//      0  1   Status      RecordPrefix status, not read
//      1  4   Left        tree link to the names that sort before
//      5  4   Right       tree link to the names that sort after
//      9  8   -
//     17  9   Name        CountedString(8), the tree's key
//     26  41  Directory   CountedString(40)
//     67  41  InfoText    CountedString(40)
//    108  2   InfoWord
//    110  4   InfoSet
//   subboards:                      file areas:
//    114  26  InfoName  CS(25)       114  39  FilePath  CountedString(38)
//    140  1   InfoByte               153  1   AreaByte1
//    141  4   InfoSet2               154  1   AreaByte2
//    145  1   InfoFlag               155  2   AreaWord1
//                                    157  2   AreaWord2
//                                    159  1   InfoFlag (non-zero read as 1)
inline constexpr int DirectoryRecordMax = 312;
inline constexpr int DirLeftAt = 1;
inline constexpr int DirRightAt = 5;
inline constexpr int DirNameAt = 17;
inline constexpr int DirDirectoryAt = 26;
inline constexpr int DirInfoTextAt = 67;
inline constexpr int DirInfoWordAt = 108;
inline constexpr int DirInfoSetAt = 110;
inline constexpr int DirInfoNameAt = 114;
inline constexpr int DirInfoByteAt = 140;
inline constexpr int DirInfoSet2At = 141;
inline constexpr int DirInfoFlagAt = 145;
inline constexpr int DirFilePathAt = 114;
inline constexpr int DirAreaByte1At = 153;
inline constexpr int DirAreaByte2At = 154;
inline constexpr int DirAreaWord1At = 155;
inline constexpr int DirAreaWord2At = 157;
inline constexpr int DirAreaFlagAt = 159;
// The bytes a record must hold for every field of its kind.
inline constexpr int SubboardRecordMin = DirInfoFlagAt + 1;
inline constexpr int FileAreaRecordMin = DirAreaFlagAt + 1;
static_assert(DirRightAt + 4 + 8 == DirNameAt && DirNameAt + 9 == DirDirectoryAt);
static_assert(DirDirectoryAt + 41 == DirInfoTextAt && DirInfoTextAt + 41 == DirInfoWordAt);
static_assert(DirInfoWordAt + 2 == DirInfoSetAt && DirInfoSetAt + 4 == DirInfoNameAt);
static_assert(DirInfoNameAt + 26 == DirInfoByteAt && DirInfoByteAt + 1 == DirInfoSet2At);
static_assert(DirInfoSet2At + 4 == DirInfoFlagAt);
static_assert(DirFilePathAt + 39 == DirAreaByte1At && DirAreaByte2At + 1 == DirAreaWord1At);
static_assert(DirAreaWord1At + 2 == DirAreaWord2At && DirAreaWord2At + 2 == DirAreaFlagAt);
static_assert(FileAreaRecordMin <= DirectoryRecordMax);

struct DirectoryRecord {
  int32_t Left = 0;
  int32_t Right = 0;
  CountedString<8> Name;
  CountedString<40> Directory;
  CountedString<40> InfoText;
  uint16_t InfoWord = 0;
  std::array<uint8_t, 4> InfoSet{};
  // Subboards
  CountedString<25> InfoName;
  uint8_t InfoByte = 0;
  std::array<uint8_t, 4> InfoSet2{};
  // File areas
  CountedString<38> FilePath;
  uint8_t AreaByte1 = 0;
  uint8_t AreaByte2 = 0;
  uint16_t AreaWord1 = 0;
  uint16_t AreaWord2 = 0;
  // Both, each at its kind's offset.
  uint8_t InfoFlag = 0;
};
// bytes: a whole record of at least SubboardRecordMin or FileAreaRecordMin bytes.
void DecodeDirectoryRecord(const uint8_t* bytes, DirectoryKind kind, DirectoryRecord& record);
// Writes the named fields of the kind over bytes; the others stay as they are.
void EncodeDirectoryRecord(const DirectoryRecord& record, DirectoryKind kind, uint8_t* bytes);

struct SubboardEntry {
  CountedString<8> Name;
  CountedString<60> Directory;
  CountedString<40> InfoText;
  uint16_t InfoWord = 0;
  std::array<uint8_t, 4> InfoSet{};
  uint8_t InfoFlag = 0;
  int32_t RecordNumber = 0;
  SubboardEntry* Next = nullptr;
  // Subboards
  std::array<uint8_t, 4> InfoSet2{};
  CountedString<25> InfoName;
  uint8_t InfoByte = 0;
  // File areas
  CountedString<38> FilePath;
  uint8_t AreaByte1 = 0;
  uint8_t AreaByte2 = 0;
  uint16_t AreaWord1 = 0;
  uint16_t AreaWord2 = 0;
  bool PathDiffers = false;
  int16_t Drive = 0;
};

extern SubboardEntry* SubboardList;
extern int32_t SubboardCount;

void InitSubboards();
// The list in the tree's order. The walk visits at most as many nodes as the
// file holds records, so links that loop end it (what was listed is kept).
void LoadSubboardList(DirectoryKind kind);
void FreeSubboardList();
// Looks a name up by the prefix pass, then the substring pass; none = nullptr.
SubboardEntry* FindSubboard(std::string_view text);
// The fields of a message base's SubboardInfo block that the entry of its
// subboard carries, as the message base has decoded them.
struct CarriedInfo {
  uint16_t InfoWord = 0;
  std::array<uint8_t, 4> InfoSet{};
  CountedString<40> InfoText;
  CountedString<25> InfoName;
  uint8_t InfoByte = 0;
  std::array<uint8_t, 4> InfoSet2{};
  uint8_t InfoFlag = 0;
};
// Copies the carried fields into the entry the name finds, and the
// directory when one is given (cut to 60).
void RefreshSubboardEntry(std::string_view name, const CarriedInfo& info, std::string_view directory);
int16_t CurrentDrive();

}  // namespace zunk
