// The subboard and file-area directories: SUBBOARD.SL2 or FILEDIR.SL2 walked
// in tree order into SubboardList, lookups by name, and the refresh of an
// entry from its message base's information block.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace zunk {

enum class DirectoryKind : uint8_t { Subboards = 0, FileAreas = 1 };

struct SubboardEntry {
  CountedString<8> Name;
  CountedString<60> Directory;
  CountedString<40> InfoText;
  uint16_t InfoWord = 0;
  uint8_t InfoSet[4] = {0, 0, 0, 0};
  uint8_t InfoFlag = 0;
  int32_t RecordNumber = 0;
  SubboardEntry* Next = nullptr;
  // Subboards
  uint8_t InfoSet2[4] = {0, 0, 0, 0};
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
void LoadSubboardList(DirectoryKind kind);
void FreeSubboardList();
// Looks a name up by the prefix pass, then the substring pass; none = nullptr.
SubboardEntry* FindSubboard(std::string_view text);
// info: the 128-byte SubboardInfo block of a message base.
void RefreshSubboardEntry(std::string_view name, const uint8_t* info, std::string_view directory);
int16_t CurrentDrive();

}  // namespace zunk
