// Shared record files: the header and free-record codecs, opening and
// closing, the nested header lock, transfers that wait out other nodes'
// locks, the catch-up with growth made through other handles, and the free
// list with its growth by runs of records.
#include "recfile/recfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/program.h"
#include "recfile/locking.h"
#include "recfile/stage.h"
#include "recfile/netmode.h"
#include "timing/timing.h"

namespace zunk {
namespace {

// A transfer that meets another node's lock gets 121 attempts, 9 ticks
// apart: about a minute before the program gives up.
constexpr int kTransferRetries = 120;
constexpr int16_t kRetryTicks = 9;
constexpr int32_t kGrowthRun = 16;
// Every transfer carries a 16-bit length.
constexpr std::size_t kLargestTransfer = 0xFFFF;

bool MetALock(Status status) {
  return status == StatusAccessDenied || status == StatusLockViolation;
}

struct Transfer {
  bool Write = false;
  void* Into = nullptr;            // reads
  const void* From = nullptr;      // writes
  int32_t Offset = 0;
  uint16_t Count = 0;
};

// Offsets reach the platform as signed 64-bit numbers: a negative one (a
// damaged link, an offset past 2 GB) is refused there with a status, and
// so fails like any other transfer instead of wrapping round.
Status Attempt(const SharedFile& shared, const Transfer& t) {
  if (t.Write) return Platform().WriteFile(shared.Handle, t.Offset, t.From, t.Count);
  return Platform().ReadFile(shared.Handle, t.Offset, t.Into, t.Count);
}

void RunTransfer(SharedFile& shared, const Transfer& t) {
  int tries = 0;
  bool first = true;
  bool again;
  Status status;
  // Written bytes wait for the sync before the unlock in the network mode.
  if (t.Write && shared.Network) shared.Unsynced = true;
  do {
    again = false;
    status = Attempt(shared, t);
    // A first read that comes up short may only have met a size that this
    // handle has not caught up with; one retry after the catch-up, at once.
    if (!t.Write && status == StatusShortRead && first) {
      ResyncFileSize(shared);
      again = true;
    }
    if (MetALock(status)) {
      WaitTicks(kRetryTicks);
      ++tries;
    }
    first = false;
  } while (again || (MetALock(status) && tries <= kTransferRetries));
  if (status != StatusOk) ReportFileError(shared, t.Write ? ReportKind::Write : ReportKind::Read, status);
}

int64_t SizeOrStop(int handle, const std::string& name) {
  int64_t size = 0;
  Status status = Platform().FileSize(handle, &size);
  if (status != StatusOk) RuntimeError(status, name);
  return size;
}

// The byte offset of record n for a transfer. Numbers below 1 name no
// record, and record 0 and below would land in the header or before the
// file; both they and offsets beyond 32 bits become -1, which the platform
// refuses, so that they end in the READ or WRITE report.
int32_t TransferOffset(const RecordFile& file, int32_t n) {
  if (n < 1) return -1;
  int64_t at = (int64_t{n} - 1) * file.RecordSize + file.DataOffset;
  if (at > INT32_MAX) return -1;
  return static_cast<int32_t>(at);
}

// Closes the second handle of a catch-up when a stop unwinds through it.
struct SecondHandle {
  SharedFile File;
  ~SecondHandle() {
    if (File.Handle >= 0) Platform().CloseFile(File.Handle);
  }
};

// Leaves a file that was opened but must not be used.
void Abandon(RecordFile& file) {
  Platform().CloseFile(file.File.Handle);
  file.File.Handle = -1;
  file.File.HeaderKnown = false;
  file.IsOpen = false;
  file.LockDepth = 0;
}

}  // namespace

// Offsets as in recfile.h.
void DecodeFileHeader(const uint8_t* bytes, FileHeader& header) {
  header.Reserved = GetLE16(bytes + 0);
  header.RecordSize = GetLE16(bytes + 2);
  header.DataOffset = GetLE32(bytes + 4);
  header.FreeHead = GetLE32(bytes + 8);
}

void EncodeFileHeader(const FileHeader& header, uint8_t* bytes) {
  PutLE16(bytes + 0, header.Reserved);
  PutLE16(bytes + 2, header.RecordSize);
  PutLE32(bytes + 4, header.DataOffset);
  PutLE32(bytes + 8, header.FreeHead);
}

void DecodeRecordPrefix(const uint8_t* bytes, RecordPrefix& prefix) {
  prefix.Status = bytes[0];
  prefix.Reserved = bytes[1];
  prefix.NextFree = GetLE32(bytes + 2);
}

void EncodeRecordPrefix(const RecordPrefix& prefix, uint8_t* bytes) {
  bytes[0] = prefix.Status;
  bytes[1] = prefix.Reserved;
  PutLE32(bytes + 2, prefix.NextFree);
}

RecordFile ClosedRecordFile() {
  RecordFile file;
  file.File.Handle = -1;
  file.IsOpen = false;
  file.LockDepth = 0;
  file.RecordSize = 0;
  file.DataOffset = 0;
  file.ProbeHandle = -1;
  return file;
}

bool OpenRecordFile(RecordFile& file) {
  file.IsOpen = false;
  int handle = -1;
  if (Platform().OpenFile(file.File.Name.c_str(), &handle) != StatusOk) return false;
  return OpenRecordFileOn(file, handle);
}

bool OpenRecordFileOn(RecordFile& file, int handle) {
  file.File.Handle = handle;
  const FileMode mode = FileModeFor(handle);
  file.File.Network = mode.Network;
  file.File.LockStays = mode.LockStays;
  file.File.OneSize = !file.File.Network;
  file.File.Unsynced = false;
  file.File.HeaderKnown = false;
  file.IsOpen = true;
  file.LockDepth = 0;
  // The header is read under its lock, so an opening waits for a node that
  // is changing it. Without the lock there is no header, and a record size
  // of 0 would be all the file had to go on: the opening fails instead.
  if (!LockHeader(file)) {
    Abandon(file);
    return false;
  }
  uint8_t bytes[FileHeaderSize];
  ReadAt(file.File, bytes, 0, FileHeaderSize);
  DecodeFileHeader(bytes, file.Header);
  UnlockHeader(file);
  // A record size of 0 would divide by zero, and records starting inside the
  // header would overwrite it: such a file is not a record file.
  if (file.Header.RecordSize == 0 || file.Header.DataOffset < FileHeaderSize) {
    Abandon(file);
    return false;
  }
  file.RecordSize = file.Header.RecordSize;
  file.DataOffset = file.Header.DataOffset;
  return true;
}

void CloseRecordFile(RecordFile& file) {
  if (!file.IsOpen) return;
  // However deep the nesting, the region goes in one step.
  if (file.LockDepth > 0) {
    file.LockDepth = 1;
    UnlockHeader(file);
  }
  // Written without the lock (a catch-up after a short read): the close's
  // own flush would carry it too, and its failures are ignored like those of
  // the close.
  SyncWrites(file.File);
  Platform().CloseFile(file.File.Handle);
  file.File.Handle = -1;
  if (file.ProbeHandle >= 0) Platform().CloseFile(file.ProbeHandle);
  file.ProbeHandle = -1;
  file.IsOpen = false;
}

bool LockHeader(RecordFile& file) {
  if (file.LockDepth > 0) {
    ++file.LockDepth;
    return true;
  }
  Status status = LockRegion(LockOperation::Lock, file.File.Handle, 0, FileHeaderSize);
  if (status != StatusOk) {
    ReportFileError(file.File, ReportKind::Lock, status);
    return false;
  }
  file.LockDepth = 1;
  file.File.HeaderKnown = false;
  RefreshAfterLock(file.File);
  return true;
}

bool HeaderLockStillHeld(RecordFile& file) {
  // The lost lock this guards against is a network file system's: a lock
  // call that answered success while the server did not grant it, or a
  // lease that lapsed. A file system kept by this kernel grants the lock in
  // the table that every other program, and every client of a server that
  // exports the folder, is checked against, and takes it out only when this
  // handle unlocks or is closed; asked here, that table could only repeat
  // what the lock call said.
  if (!MultiNode || file.LockDepth <= 0 || file.File.LockStays) return true;
  // Two questions, since neither alone can tell this handle's lock from
  // another node's. Asked through this handle, which never conflicts with
  // its own lock, a lock on the header is another node's: this handle's
  // lock is gone and the other node has the file. Then whether anybody
  // holds the header at all: nobody means this handle's lock is gone. A
  // local file system's own lock table answers that through this handle;
  // on a network file system it is asked through a second handle, the
  // question whose answer comes from the server's locks as well.
  bool taken = false;
  Status status = Platform().QueryRegionLock(file.File.Handle, 0, FileHeaderSize, &taken);
  if (status == StatusOk && taken) status = StatusLockViolation;
  bool locked = false;
  if (status == StatusOk && !file.File.Network) {
    status = Platform().QueryRegionHeld(file.File.Handle, 0, FileHeaderSize, &locked);
  } else if (status == StatusOk) {
    if (file.ProbeHandle < 0) status = Platform().OpenFile(file.File.Name.c_str(), &file.ProbeHandle);
    if (status == StatusOk) status = Platform().QueryRegionLock(file.ProbeHandle, 0, FileHeaderSize, &locked);
  }
  if (status == StatusOk && !locked) status = StatusLockViolation;
  if (status == StatusOk) return true;
  ReportFileError(file.File, ReportKind::Lock, status);
  return false;
}

bool HeaderLocksStillHeld(RecordFile* const* files, int count) {
  // Asked together where each question is a round trip to a server: every
  // file in the network mode, and no more of them than the questions below
  // hold. Otherwise one file after another.
  constexpr int kMostTogether = 4;
  bool together = MultiNode && count > 1 && count <= kMostTogether;
  for (int i = 0; i < count && together; ++i) together = files[i]->File.Network && files[i]->LockDepth > 0;
  if (!together) {
    for (int i = 0; i < count; ++i) {
      if (!HeaderLockStillHeld(*files[i])) return false;
    }
    return true;
  }
  // Each file's two questions of HeaderLockStillHeld, in its order: through
  // the file's own handle, then through its second handle (when that could
  // be opened); all of them at once, then the answers file by file, the
  // first file whose lock is gone reported as alone it would be.
  int handles[2 * kMostTogether];
  bool answers[2 * kMostTogether] = {};
  int ownAt[kMostTogether], secondAt[kMostTogether];
  Status opened[kMostTogether];
  int asked = 0;
  for (int i = 0; i < count; ++i) {
    RecordFile& file = *files[i];
    opened[i] = StatusOk;
    if (file.ProbeHandle < 0) opened[i] = Platform().OpenFile(file.File.Name.c_str(), &file.ProbeHandle);
    if (opened[i] != StatusOk) file.ProbeHandle = -1;
    ownAt[i] = asked;
    handles[asked++] = file.File.Handle;
    secondAt[i] = opened[i] == StatusOk ? asked : -1;
    if (opened[i] == StatusOk) handles[asked++] = file.ProbeHandle;
  }
  int failedAt = -1;
  const Status batch = Platform().QueryRegionLocks(handles, asked, 0, FileHeaderSize, answers, &failedAt);
  if (batch == StatusOk) failedAt = asked;
  const auto answer = [&](int at, bool* yes) {
    if (at >= failedAt) return batch;
    *yes = answers[at];
    return StatusOk;
  };
  for (int i = 0; i < count; ++i) {
    bool taken = false, locked = false;
    Status status = answer(ownAt[i], &taken);
    if (status == StatusOk && taken) status = StatusLockViolation;
    if (status == StatusOk) status = secondAt[i] < 0 ? opened[i] : answer(secondAt[i], &locked);
    if (status == StatusOk && !locked) status = StatusLockViolation;
    if (status != StatusOk) {
      ReportFileError(files[i]->File, ReportKind::Lock, status);
      return false;
    }
  }
  return true;
}

void OpenLockProbe(RecordFile& file) {
  if (!MultiNode || !file.IsOpen || !file.File.Network || file.ProbeHandle >= 0) return;
  int handle = -1;
  if (Platform().OpenFile(file.File.Name.c_str(), &handle) == StatusOk) file.ProbeHandle = handle;
}

void UnlockHeader(RecordFile& file) {
  if (file.LockDepth <= 0) return;
  --file.LockDepth;
  if (file.LockDepth > 0) return;
  file.File.HeaderKnown = false;
  // In the network mode the writes made under the lock reach the server
  // before another machine can take it. A sync that fails may have lost
  // them: the posting must not count as done, so the program ends with the
  // WRITE report (the region is given up first, as the close would).
  Status synced = SyncWrites(file.File);
  Status status = LockRegion(LockOperation::Unlock, file.File.Handle, 0, FileHeaderSize);
  if (synced != StatusOk) ReportFileError(file.File, ReportKind::Write, synced);
  if (status != StatusOk) ReportFileError(file.File, ReportKind::Unlock, status);
}

void ReadFileHeader(RecordFile& file, FileHeader& header) {
  // Several allocations under one held lock would otherwise each read the
  // header the one before has just written.
  if (file.File.HeaderKnown) {
    header = file.Header;
    return;
  }
  if (!LockHeader(file)) return;
  uint8_t bytes[FileHeaderSize];
  ReadAt(file.File, bytes, 0, FileHeaderSize);
  DecodeFileHeader(bytes, header);
  file.Header = header;
  UnlockHeader(file);
  file.File.HeaderKnown = file.LockDepth > 0;
}

void WriteFileHeader(RecordFile& file, FileHeader header) {
  uint8_t bytes[FileHeaderSize];
  EncodeFileHeader(header, bytes);
  if (!LockHeader(file)) return;
  WriteAt(file.File, bytes, 0, FileHeaderSize);
  file.Header = header;
  UnlockHeader(file);
  file.File.HeaderKnown = file.LockDepth > 0;
}

// 32-bit arithmetic, wrapping as the host's does.
int32_t RecordOffset(const RecordFile& file, int32_t n) {
  return static_cast<int32_t>((static_cast<uint32_t>(n) - 1u) * file.RecordSize +
                              static_cast<uint32_t>(file.DataOffset));
}

void ReadRecord(RecordFile& file, int32_t n, uint8_t* buffer) {
  ReadAt(file.File, buffer, TransferOffset(file, n), file.RecordSize);
}

void WriteRecord(RecordFile& file, int32_t n, const uint8_t* buffer) {
  WriteAt(file.File, buffer, TransferOffset(file, n), file.RecordSize);
}

void ReadRecordPrefix(RecordFile& file, RecordPrefix& prefix, int32_t n) {
  uint8_t bytes[RecordPrefixSize];
  ReadAt(file.File, bytes, TransferOffset(file, n), RecordPrefixSize);
  DecodeRecordPrefix(bytes, prefix);
}

void WriteRecordPrefix(RecordFile& file, RecordPrefix prefix, int32_t n) {
  uint8_t bytes[RecordPrefixSize];
  EncodeRecordPrefix(prefix, bytes);
  WriteAt(file.File, bytes, TransferOffset(file, n), RecordPrefixSize);
}

namespace {

// The file's size as this program's next transfer sees it: staged, or on the disk.
int64_t CurrentSize(RecordFile& file) {
  return file.File.Stage != nullptr ? StagedSize(file.File) : SizeOrStop(file.File.Handle, file.File.Name);
}

int64_t PartialOf(const RecordFile& file, int64_t size) {
  if (size <= file.DataOffset || file.RecordSize == 0) return 0;
  return (size - file.DataOffset) % file.RecordSize;
}

}  // namespace

int32_t RecordCount(RecordFile& file) {
  // Truncates toward zero; a partial record at the end does not count.
  return static_cast<int32_t>((CurrentSize(file) - file.DataOffset) / file.RecordSize);
}

int64_t PartialRecordBytes(RecordFile& file) { return PartialOf(file, CurrentSize(file)); }

Status CutToWholeRecords(RecordFile& file) {
  const int64_t size = SizeOrStop(file.File.Handle, file.File.Name);
  const int64_t past = PartialOf(file, size);
  if (past == 0) return StatusOk;
  return Platform().TruncateFile(file.File.Handle, size - past);
}

void GrowRecordFile(RecordFile& file, int32_t count) {
  if (count < 1) return;
  const std::size_t size = file.RecordSize;
  const std::size_t bytes = size * static_cast<std::size_t>(count);
  // Records shorter than their 6-byte prefix still get one written each, the
  // last reaching past the run's own bytes.
  const std::size_t length = std::max(bytes, (count - 1) * size + RecordPrefixSize);
  // One zeroed block serves every growth of the program: only the prefixes
  // the last growth put in it are cleared again, first, so that a growth
  // cut short (a transfer that gave up) leaves nothing behind that the
  // next one would write.
  static std::vector<uint8_t> block;
  static std::size_t dirty_size = 0;
  static int32_t dirty_count = 0;
  for (int32_t i = 0; i < dirty_count; ++i) {
    std::memset(block.data() + static_cast<std::size_t>(i) * dirty_size, 0, RecordPrefixSize);
  }
  if (block.size() < length) block.resize(length);
  dirty_size = size;
  dirty_count = count;

  // Count what other nodes have appended too, or the run would overwrite it.
  ResyncFileSize(file.File);
  ReadFileHeader(file, file.Header);
  int32_t c = RecordCount(file);

  // A run links forward record by record; its last record takes over the
  // list that the header held before.
  for (int32_t i = 1; i <= count; ++i) {
    RecordPrefix prefix;
    prefix.Status = 0xFF;
    prefix.Reserved = 0;
    prefix.NextFree = i < count ? c + i + 1 : file.Header.FreeHead;
    EncodeRecordPrefix(prefix, block.data() + static_cast<std::size_t>(i - 1) * size);
  }
  int32_t at = TransferOffset(file, c + 1);
  for (std::size_t done = 0; done < bytes;) {
    std::size_t piece = std::min(bytes - done, kLargestTransfer);
    WriteAt(file.File, block.data() + done,
            at < 0 ? at : static_cast<int32_t>(at + static_cast<int64_t>(done)),
            static_cast<uint16_t>(piece));
    done += piece;
  }
  // The new records and the new size must be on the disk before the header
  // names them, or a crash would leave a free list pointing past the end.
  CommitFile(file.File);
  file.Header.FreeHead = c + 1;
  WriteFileHeader(file, file.Header);
}

void AllocateRecord(RecordFile& file, int32_t& n) {
  ReadFileHeader(file, file.Header);
  n = file.Header.FreeHead;
  if (n != 0) {
    RecordPrefix prefix;
    ReadRecordPrefix(file, prefix, n);
    prefix.Status = 0x00;
    WriteRecordPrefix(file, prefix, n);
    file.Header.FreeHead = prefix.NextFree;
    WriteFileHeader(file, file.Header);
  }
  // Growing as soon as the list runs dry keeps a record ready for the next
  // call.
  if (file.Header.FreeHead == 0) GrowRecordFile(file, kGrowthRun);
  if (n == 0) {
    // The list was empty: take the first record of the run just appended; its
    // successor in the run is the next number.
    ReadFileHeader(file, file.Header);
    n = file.Header.FreeHead;
    file.Header.FreeHead = n + 1;
    WriteFileHeader(file, file.Header);
  }
}

void SetFreeList(RecordFile& file, const std::vector<int32_t>& records, const std::vector<RecordPrefix>& current) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    const int32_t n = records[i];
    RecordPrefix prefix = current[static_cast<std::size_t>(n)];
    const int32_t next = i + 1 < records.size() ? records[i + 1] : 0;
    if (prefix.Status == 0xFF && prefix.NextFree == next) continue;
    prefix.Status = 0xFF;
    prefix.NextFree = next;
    WriteRecordPrefix(file, prefix, n);
  }
  FileHeader header;
  ReadFileHeader(file, header);
  const int32_t head = records.empty() ? 0 : records.front();
  if (header.FreeHead == head) return;
  header.FreeHead = head;
  WriteFileHeader(file, header);
}

void NextRecordNumber(RecordFile& file, int32_t& n) {
  ReadFileHeader(file, file.Header);
  n = file.Header.FreeHead;
  if (n == 0) {
    ResyncFileSize(file.File);
    n = RecordCount(file) + 1;
  }
}

void ReadAt(SharedFile& shared, void* buffer, int32_t offset, uint16_t count) {
  if (shared.Stage != nullptr) {
    StagedRead(shared, buffer, offset, count);
    return;
  }
  ReadAtOnDisk(shared, buffer, offset, count);
}

void WriteAt(SharedFile& shared, const void* buffer, int32_t offset, uint16_t count) {
  if (offset < FileHeaderSize) shared.HeaderKnown = false;
  if (shared.Stage != nullptr) {
    StagedWrite(shared, buffer, offset, count);
    return;
  }
  WriteAtOnDisk(shared, buffer, offset, count);
}

int64_t OnDiskSize(SharedFile& shared) { return SizeOrStop(shared.Handle, shared.Name); }

bool PeekAt(SharedFile& shared, void* buffer, int32_t offset, uint32_t count) {
  if (offset < 0) return false;
  uint32_t got = 0;
  return Platform().ReadFilePart(shared.Handle, offset, buffer, count, &got) == StatusOk && got == count;
}

void ReadAtOnDisk(SharedFile& shared, void* buffer, int32_t offset, uint16_t count) {
  Transfer t;
  t.Into = buffer;
  t.Offset = offset;
  t.Count = count;
  RunTransfer(shared, t);
}

void WriteAtOnDisk(SharedFile& shared, const void* buffer, int32_t offset, uint16_t count) {
  if (offset < FileHeaderSize) shared.HeaderKnown = false;
  Transfer t;
  t.Write = true;
  t.From = buffer;
  t.Offset = offset;
  t.Count = count;
  RunTransfer(shared, t);
}

// Under DOS each handle keeps its own idea of the file's size and does not
// see growth written through other handles; a read past that stale size
// comes up short although the bytes are on the disk. Writing the grown
// stretch back through this handle brings its size up to date. Where every
// handle sees the current size, the two sizes agree and nothing is copied.
// A record file outside the network mode has every handle of this machine
// seeing the one size the kernel keeps for it, so there is nothing to catch
// up with and no second handle is opened; on a file system that other
// machines share, the opening is what makes the client ask the server,
// except while the file's header lock is held: the refresh after the lock
// asked already, and no other machine grows the file before the unlock.
void ResyncFileSize(SharedFile& shared) {
  if (shared.OneSize || shared.Fresh) return;
  int32_t old_size = static_cast<int32_t>(SizeOrStop(shared.Handle, shared.Name));
  SecondHandle second;
  second.File.Name = shared.Name;
  int handle = -1;
  if (Platform().OpenFile(shared.Name.c_str(), &handle) != StatusOk) return;
  second.File.Handle = handle;
  int32_t new_size = static_cast<int32_t>(SizeOrStop(second.File.Handle, second.File.Name));
  if (new_size > old_size) {
    const std::size_t grown = static_cast<std::size_t>(new_size - old_size);
    std::vector<uint8_t> block(grown);
    for (std::size_t done = 0; done < grown;) {
      std::size_t piece = std::min(grown - done, kLargestTransfer);
      ReadAt(second.File, block.data() + done, old_size + static_cast<int32_t>(done),
             static_cast<uint16_t>(piece));
      done += piece;
    }
    for (std::size_t done = 0; done < grown;) {
      std::size_t piece = std::min(grown - done, kLargestTransfer);
      WriteAt(shared, block.data() + done, old_size + static_cast<int32_t>(done),
              static_cast<uint16_t>(piece));
      done += piece;
    }
  }
  second.File.Handle = -1;
  Status status = Platform().CloseFile(handle);
  if (status != StatusOk) RuntimeError(status, shared.Name);
}

}  // namespace zunk
