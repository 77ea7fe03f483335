// A small host installation written from scratch, the host's own files:
// the folders, the configuration, node, user and subboard files. The MAIL
// base beside them is written by msgbase/install.h, which makes the whole
// installation for tests, benchmarks and "zunkmb init". The host's files name
// their folders on drive C:, which the platform maps to the installation's
// folder through ZUNK_DRIVE_C.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostcfg/subboard.h"
#include "recfile/tree.h"

namespace zunk {

// Record size of the directory files made here (the host allows up to 312).
inline constexpr uint16_t MadeDirectoryRecordSize = 160;
// Records of USER.SL2 are carried by this system, never read; these hold a
// status byte and the user's name as a CountedString(25).
inline constexpr uint16_t MadeUserRecordSize = 256;

struct HostOptions {
  int16_t NodeCount = 1;
  int16_t NodeNumber = 1;
  uint8_t WaitMethod = 0;
  int16_t ConfigVersion = 200;
  bool Compressed = false;   // the MAIL base stores its lines encoded
  // SUBBOARD.SL2, inserted into its tree in this order (the first is the
  // root; an equal name goes to the right). Every subboard lives in
  // C:\BBS\MSGS\ except MAIL, in C:\BBS\MAIL\, whose base is made.
  std::vector<std::string> Subboards = {"MAIL", "GENERAL", "MAILBAG", "ANNOUNCE", "SYSOP"};
  // The users of USER.SL2 and the mailboxes of MAIL.MBR (names upper-cased
  // there), inserted into the member tree in this order.
  std::vector<std::string> Members = {"SYSOP", "JOHN Q PUBLIC", "ALICE WONDER", "BOB BUILDER"};
};

// Where the pieces lie, as host paths.
struct HostInstall {
  std::string DriveC;     // the ZUNK_DRIVE_C setting: the folder, absolute
  std::string HostDir;    // DriveC/BBS (C:\BBS\): CONFIG.SL2; run the door here
  std::string Slbbs;      // "C:\BBS", the SLBBS setting for a door run elsewhere
  std::string DataDir;    // DriveC/BBS/DATA (C:\BBS\DATA\)
  std::string MailDir;    // DriveC/BBS/MAIL (C:\BBS\MAIL\)
  std::string MailBase;   // DriveC/BBS/MAIL/MAIL, the base's files without extension
};

// Fills in where the pieces lie, makes the folders (dir too, when missing)
// and writes CONFIG.SL2, NODES.SL2, USER.SL2 and SUBBOARD.SL2, replacing files
// of the same names. False with a message when a file cannot be written.
bool MakeHostFiles(const std::string& dir, const HostOptions& options, HostInstall& install,
                   std::string& error);

// The pieces, for files of a shape of one's own.
// CONFIG.SL2: 6858 bytes, DataDirectory C:\BBS\DATA\, ChatDirectory empty.
std::vector<uint8_t> ConfigImage(const HostOptions& options);
// An empty record file: its FileHeader, zeros up to dataOffset.
std::vector<uint8_t> RecordFileImage(uint16_t recordSize, int32_t dataOffset);
// Directory records by their names, byte by byte, a name before the longer
// names it begins: 0 when key comes first, 1 for the same name, 2 after.
uint8_t CompareDirectoryNames(const uint8_t* key, const uint8_t* node);
// A record file of equal records behind the FileHeader and the TreeHeader,
// linked into a search tree in the order given, by the comparison given;
// records are renumbered from 1.
std::vector<uint8_t> TreeFileImage(uint16_t recordSize, std::vector<std::vector<uint8_t>> records,
                                   TreeCompare compare = CompareDirectoryNames);
// One directory record of the kind, recordSize bytes.
std::vector<uint8_t> DirectoryRecordBytes(const DirectoryRecord& record, DirectoryKind kind,
                                          uint16_t recordSize = MadeDirectoryRecordSize);
// Writes the bytes as the whole file at a host path.
bool WriteFileImage(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace zunk
