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

// CONFIG.SL2, one record of 6858 bytes; the fields this system reads (every
// other byte is carried as read and never written back):
//     57  2   NodeNumber      this node's record in NODES.SL2
//     59  2   NodeCount       nodes of the installation; above 1 is multinode
//     61  2   ConfigVersion   200 or later
//    155  46  DataDirectory   CountedString(45): USER, NODES, SUBBOARD, FILEDIR
//    201  46  ChatDirectory   CountedString(45): CHAT.SL2; empty = DataDirectory
//    816  1   WaitMethod      how lock waits are timed
// The directories are prefixes as stored: empty, or ending in a backslash.
// The host lays its path fields out at one width, as the 46 bytes between
// the two directories show.
inline constexpr int ConfigNodeNumberOffset = 57;
inline constexpr int ConfigNodeCountOffset = 59;
inline constexpr int ConfigVersionOffset = 61;
inline constexpr int ConfigDataDirectoryOffset = 155;
inline constexpr int ConfigChatDirectoryOffset = 201;
inline constexpr int ConfigWaitMethodOffset = 816;
inline constexpr int ConfigDirectoryWidth = 45;
static_assert(ConfigDataDirectoryOffset + 1 + ConfigDirectoryWidth == ConfigChatDirectoryOffset);
static_assert(ConfigChatDirectoryOffset + 1 + ConfigDirectoryWidth <= ConfigWaitMethodOffset);
static_assert(ConfigWaitMethodOffset < HostConfigSize);
// The SLBBS setting is cut to this many characters before the separator.
inline constexpr int ConfigDirectoryLimit = 60;

enum class HostFile : uint8_t { ConfigFile = 0, NodesFile = 1, ChatFile = 2 };
// A set of HostFile members.
using HostFileSet = uint8_t;
constexpr HostFileSet HostFileBit(HostFile f) { return static_cast<HostFileSet>(1u << static_cast<unsigned>(f)); }

// The whole configuration record as read.
extern std::array<uint8_t, HostConfigSize> HostConfig;
// DataDirectory and ChatDirectory as stored (used as prefixes unchanged).
CountedString<ConfigDirectoryWidth> DataDirectory();
CountedString<ConfigDirectoryWidth> ChatDirectory();
extern CountedString<61> ConfigDirectory;
extern int16_t NodeNumber;
extern int16_t NodeCount;
extern int16_t ConfigVersion;
extern std::array<uint8_t, NodeRecordSize> NodeRecord;
extern RecordFile UserFile;

// Start-up steps of the configuration module and of the user-file module.
void InitHostConfig();
void InitUserFile();

// files: HostFileBit(HostFile::ConfigFile) | ... A request without ConfigFile
// reads nothing unless an earlier request left the configuration file open.
bool OpenHostFiles(HostFileSet files);
void CloseHostFiles();
// Whether OpenHostFiles left the file open (its open mark).
bool HostFileIsOpen(HostFile file);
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
