// The host's configuration, node, chat and user files: finding and checking
// CONFIG.SL2, extending NODES.SL2 and CHAT.SL2, opening USER.SL2.
#pragma once

#include <array>
#include <cstdint>

#include "platform/types.h"
#include "recfile/recfile.h"

namespace zunk {

inline constexpr int HostConfigSize = 6858;
inline constexpr int HostConfigVersionRequired = 200;
inline constexpr int NodeRecordSize = 128;
inline constexpr int ChatRecordSize = 512;

// CONFIG.SL2 offsets of the fields this system reads.
inline constexpr int ConfigNodeNumberOffset = 57;
inline constexpr int ConfigNodeCountOffset = 59;
inline constexpr int ConfigVersionOffset = 61;
inline constexpr int ConfigDataDirectoryOffset = 155;   // CountedString(45)
inline constexpr int ConfigChatDirectoryOffset = 201;   // CountedString
inline constexpr int ConfigWaitMethodOffset = 816;

enum class HostFile : uint8_t { ConfigFile = 0, NodesFile = 1, ChatFile = 2 };
// A set of HostFile members.
using HostFileSet = uint8_t;
constexpr HostFileSet HostFileBit(HostFile f) { return static_cast<HostFileSet>(1u << static_cast<unsigned>(f)); }

// The whole configuration record as read.
extern std::array<uint8_t, HostConfigSize> HostConfig;
// DataDirectory and ChatDirectory as stored (used as prefixes unchanged).
CountedString<45> DataDirectory();
CountedString<45> ChatDirectory();
extern CountedString<61> ConfigDirectory;
extern int16_t NodeNumber;
extern int16_t NodeCount;
extern int16_t ConfigVersion;
extern std::array<uint8_t, NodeRecordSize> NodeRecord;
extern RecordFile UserFile;

// Start-up steps of the configuration module and of the user-file module.
void InitHostConfig();
void InitUserFile();

bool OpenHostFiles(HostFileSet files);
void CloseHostFiles();
void ReadHostConfig();
int16_t NodeRecordCount();
void ReadNodeRecord(uint8_t* buffer, int16_t n);
void WriteNodeRecord(const uint8_t* buffer, int16_t n);
int16_t ChatRecordCount();
void WriteChatRecord(const uint8_t* buffer, int16_t n);
template <std::size_t N>
void AddDirectorySeparator(CountedString<N>& directory) {
  if (directory.Length == 0) return;
  uint8_t last = directory.Chars[directory.Length - 1];
  if (last == ':' || last == '\\') return;
  directory.Append('\\');
}
bool OpenUserFile();
void CloseUserFile();

}  // namespace zunk
