// Files of fixed-size records behind a 12-byte header, shared between nodes:
// addressing, reads and writes with retries around other nodes' locks,
// file-size resynchronisation, the nested header lock and free-list allocation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace zunk {

struct FileStage;

// An open byte-addressed handle and the name as the opener gave it. While
// Stage is set, reads and writes go to the stage (recfile/stage.h) and the
// file is not written.
struct SharedFile {
  int Handle = -1;
  std::string Name;
  FileStage* Stage = nullptr;
  bool Network = false;    // opened in the network mode (recfile/netmode.h)
  bool Unsynced = false;   // written to since the last sync (network mode only)
  // Refreshed after its header lock was taken, until the lock is given up
  // (network mode only): the handle's size is the server's, and no other
  // machine can change it meanwhile.
  bool Fresh = false;
  // Opened as a record file outside the network mode: every handle of it on
  // this machine sees the one size, so ResyncFileSize has nothing to do.
  bool OneSize = false;
  // Opened outside the network mode on a file system whose locks are this
  // kernel's own (FileSystemInfo::OwnLockTable): a header lock taken through
  // the handle stays until the handle gives it up, so there is no lost lock
  // to ask about.
  bool LockStays = false;
  // The RecordFile's Header is what the file's header holds: read or
  // written last through ReadFileHeader or WriteFileHeader under a header
  // lock that is still held, with nothing written over the header since.
  // The lock keeps every other writer out; its release, a stage begun or
  // ended and any other write over the header's bytes end it.
  bool HeaderKnown = false;
};

// FileHeader, the first 12 bytes of every record file:
//   0  2  Reserved    (carried)
//   2  2  RecordSize  unsigned
//   4  4  DataOffset  byte offset of record 1
//   8  4  FreeHead    first free record, 0 = none
inline constexpr int FileHeaderSize = 12;
struct FileHeader {
  uint16_t Reserved = 0;
  uint16_t RecordSize = 0;
  int32_t DataOffset = 0;
  int32_t FreeHead = 0;
};
void DecodeFileHeader(const uint8_t* bytes, FileHeader& header);
void EncodeFileHeader(const FileHeader& header, uint8_t* bytes);

// RecordPrefix, the first 6 bytes of a free record:
//   0  1  Status    FFh free, 00h taken
//   1  1  Reserved
//   2  4  NextFree
inline constexpr int RecordPrefixSize = 6;
struct RecordPrefix {
  uint8_t Status = 0;
  uint8_t Reserved = 0;
  int32_t NextFree = 0;
};
void DecodeRecordPrefix(const uint8_t* bytes, RecordPrefix& prefix);
void EncodeRecordPrefix(const RecordPrefix& prefix, uint8_t* bytes);

struct RecordFile {
  SharedFile File;
  bool IsOpen = false;
  int16_t LockDepth = 0;
  uint16_t RecordSize = 0;
  int32_t DataOffset = 0;
  FileHeader Header;
  // A second handle of the file, through which HeaderLockStillHeld asks
  // whether this handle's lock is still there in the network mode; -1 until
  // opened (by OpenLockProbe or when first asked), and always in the local
  // mode, where the handle itself can be asked.
  int ProbeHandle = -1;
};

// The closed state every owner copies into its RecordFile at start-up.
RecordFile ClosedRecordFile();

bool OpenRecordFile(RecordFile& file);
// The same for a file already opened by its name (File.Name) through
// handle, which the record file takes over: closed with it, or at once when
// the opening fails.
bool OpenRecordFileOn(RecordFile& file, int handle);
void CloseRecordFile(RecordFile& file);
bool LockHeader(RecordFile& file);
// Whether the header lock that this program holds is still in force: no
// other handle holds a lock on the header, asked through this one, and the
// header is locked at all (through a second handle of the file in the
// network mode, through this one otherwise). A lock that
// has gone (whether another node has it now or nobody does), or that cannot
// be asked about, gets the LOCK report. Without region locks (MultiNode false)
// there is nothing to lose, and where the lock stays (File.LockStays) nothing
// can take it: the answer is true without a question.
bool HeaderLockStillHeld(RecordFile& file);
// HeaderLockStillHeld of count files in their order, the first whose lock
// is gone reported; in the network mode every question of every file is
// asked at once, rather than each waiting for the answer before it.
bool HeaderLocksStillHeld(RecordFile* const* files, int count);
// Opens the second handle HeaderLockStillHeld asks through, so that a caller
// can have it before it takes the lock rather than while it holds it. Only
// with region locks, an open file and the network mode (the local mode asks
// without one); an opening that fails is left to
// HeaderLockStillHeld, which tries again and reports as it always does.
void OpenLockProbe(RecordFile& file);
void UnlockHeader(RecordFile& file);
// Both leave the header in the file's Header as well. Under a lock the
// caller holds, a header read or written before is not read again.
void ReadFileHeader(RecordFile& file, FileHeader& header);
void WriteFileHeader(RecordFile& file, FileHeader header);
int32_t RecordOffset(const RecordFile& file, int32_t n);
void ReadRecord(RecordFile& file, int32_t n, uint8_t* buffer);
void WriteRecord(RecordFile& file, int32_t n, const uint8_t* buffer);
void ReadRecordPrefix(RecordFile& file, RecordPrefix& prefix, int32_t n);
void WriteRecordPrefix(RecordFile& file, RecordPrefix prefix, int32_t n);
int32_t RecordCount(RecordFile& file);
// The bytes behind the file's last whole record (0 when it ends on a record's
// end), and the file cut to its whole records: a record written part-way,
// which RecordCount already leaves out. The cut goes straight to the file.
int64_t PartialRecordBytes(RecordFile& file);
Status CutToWholeRecords(RecordFile& file);
void GrowRecordFile(RecordFile& file, int32_t count);
void AllocateRecord(RecordFile& file, int32_t& n);
// Makes the file's free list the records given, in this order: each one
// marked free (FFh) and linked to the next, the last ending the list, and
// FreeHead naming the first. current holds each record's prefix as it is
// now (from 1), so that only the prefixes that change are written.
void SetFreeList(RecordFile& file, const std::vector<int32_t>& records, const std::vector<RecordPrefix>& current);
void NextRecordNumber(RecordFile& file, int32_t& n);

void ReadAt(SharedFile& shared, void* buffer, int32_t offset, uint16_t count);
void WriteAt(SharedFile& shared, const void* buffer, int32_t offset, uint16_t count);
void ResyncFileSize(SharedFile& shared);

// The transfers and the size themselves, past any stage: with the retries
// and reports of ReadAt and WriteAt; a failed size query is a fatal stop.
void ReadAtOnDisk(SharedFile& shared, void* buffer, int32_t offset, uint16_t count);
void WriteAtOnDisk(SharedFile& shared, const void* buffer, int32_t offset, uint16_t count);
int64_t OnDiskSize(SharedFile& shared);
// One read of count bytes at offset, past any stage, without retries and
// without a report: true when every byte came. For looking at a file
// without its lock, where a failure only means knowing less.
bool PeekAt(SharedFile& shared, void* buffer, int32_t offset, uint32_t count);

}  // namespace zunk
