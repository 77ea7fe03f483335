// Opening record files (and refusing those that are not), the free list and
// its growth by runs of 16 records, checked byte by byte in real files.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/types.h"
#include "recfile/locking.h"
#include "recfile/recfile.h"
#include "recfile/stage.h"
#include "rig.h"

namespace zunk {
namespace {

using rig::machine;

// Checks opening, allocating and growing record files against the bytes on disk and the log of
// file calls kept in the rig's machine. A test builds a real file, opens it, runs the operation,
// usually with the header locked, and reads the file back through OnDisk. Those helpers work out
// positions from the raw bytes instead of asking the code under test: a header of 12 bytes, the
// owner's bytes up to the data offset, then records numbered from 1.
constexpr uint16_t kSize = 16;
// Leaves 12 owner bytes between the header and record 1, so a growth that damaged them would be
// noticed.
constexpr int32_t kData = 24;

struct OnDisk {
  std::vector<uint8_t> Bytes;
  // The list head is a little-endian 32-bit number at byte 8; 0 means that the list is empty.
  int32_t FreeHead() const { return GetLE32(Bytes.data() + 8); }
  // The division drops an incomplete record at the end. With the defaults, 72 bytes give (72 - 24)
  // / 16 = 3 records.
  int32_t Records(uint16_t size = kSize, int32_t data = kData) const {
    return static_cast<int32_t>((static_cast<int32_t>(Bytes.size()) - data) / size);
  }
  RecordPrefix Prefix(int32_t n, uint16_t size = kSize, int32_t data = kData) const {
    RecordPrefix p;
    // Record 4 of size 16 starts at 24 + 3 * 16 = 72. There is no range check, so n must lie
    // between 1 and Records().
    DecodeRecordPrefix(Bytes.data() + data + (n - 1) * size, p);
    return p;
  }
};

OnDisk Load(const std::string& path) { return {rig::ReadWholeFileBytes(path)}; }

TEST(Open, TakesTheHeaderUnderItsLock) {
  rig::TempFolder dir;
  rig::Rig r;
  std::string path = dir / "MAIL.MBR";
  // The free head 7 lies beyond the 3 records; opening takes it over as it stands.
  rig::MakeRecordFile(path, kSize, kData, 7, 3, 0xBEEF);
  MultiNode = true;
  RecordFile file = ClosedRecordFile();
  file.File.Name = path;
  ASSERT_TRUE(OpenRecordFile(file));
  // The lock covers exactly the 12 header bytes and is released before OpenRecordFile returns.
  EXPECT_EQ(machine.Log, (std::vector<std::string>{"open", "lock 0 12", "read 0 12", "unlock 0 12"}));
  EXPECT_TRUE(file.IsOpen);
  EXPECT_EQ(file.LockDepth, 0);
  EXPECT_EQ(file.RecordSize, kSize);
  EXPECT_EQ(file.DataOffset, kData);
  EXPECT_EQ(file.Header.Reserved, 0xBEEF);
  EXPECT_EQ(file.Header.FreeHead, 7);
  CloseRecordFile(file);
  EXPECT_EQ(file.File.Handle, -1);
}

TEST(Open, RefusesWhatIsNoRecordFile) {
  struct Case {
    const char* Name;
    uint16_t RecordSize;
    // 12, the size of the header, is the smallest offset accepted; 11 is already refused.
    int32_t DataOffset;
    bool Exists;
    std::optional<Status> Lock;   // answer to every lock attempt
    bool Opened;
    // Two calls are one lock and its unlock. A header that stays locked costs 46 attempts and no
    // unlock, since nothing was obtained.
    std::size_t LockCalls;
    const char* Output;
  } cases[] = {
      {"sound file", 20, 12, true, {}, true, 2, ""},
      {"record size 0", 0, 24, true, {}, false, 2, ""},
      {"data offset inside the header", 20, 11, true, {}, false, 2, ""},
      {"negative data offset", 20, -1, true, {}, false, 2, ""},
      {"missing file", 20, 24, false, {}, false, 0, ""},
      {"header locked elsewhere", 20, 24, true, 33, false, 46, "LOCK Error 33 on file {name}\r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    rig::TempFolder dir;
    rig::Rig r;
    std::string path = dir / "SUBBOARD.SL2";
    if (k.Exists) rig::MakeRecordFile(path, k.RecordSize, k.DataOffset < 12 ? 12 : k.DataOffset, 0, 2);
    if (k.Exists && k.DataOffset < 12) {
      // Written by hand: the maker lays the owner bytes out by the offset.
      std::vector<uint8_t> bytes = rig::ReadWholeFileBytes(path);
      PutLE32(bytes.data() + 4, k.DataOffset);
      rig::WriteWholeFile(path, bytes);
    }
    MultiNode = true;
    machine.Lock.Then = k.Lock;
    RecordFile file = ClosedRecordFile();
    file.File.Name = path;
    EXPECT_EQ(OpenRecordFile(file), k.Opened);
    EXPECT_EQ(file.IsOpen, k.Opened);
    EXPECT_EQ(file.LockDepth, 0);
    EXPECT_EQ(machine.Lock.Calls, k.LockCalls);
    std::string output = k.Output;
    // The path is known only at run time, so the table holds a mark of 6 characters in its place.
    if (std::size_t at = output.find("{name}"); at != std::string::npos) output.replace(at, 6, path);
    EXPECT_EQ(machine.Output, output);
    if (k.Opened) {
      CloseRecordFile(file);
    } else if (k.Exists) {
      // The handle went back at once.
      EXPECT_EQ(machine.Log.back(), "close");
      EXPECT_EQ(file.File.Handle, -1);
    }
  }
}

TEST(Open, FileShorterThanItsHeaderIsAReadFailure) {
  rig::TempFolder dir;
  rig::Rig r;
  std::string path = dir / "USER.SL2";
  rig::WriteWholeFile(path, {1, 2, 3, 4, 5});
  RecordFile file = ClosedRecordFile();
  file.File.Name = path;
  // A short read ends the program instead of returning false, so the open has to run inside a
  // program to catch the exit code.
  int code = rig::RunAsProgram([&] { OpenRecordFile(file); });
  EXPECT_EQ(code, 2);
  EXPECT_EQ(machine.Output, "READ Error 100 on file " + path + "\r\n");
  CloseRecordFile(file);
}

// c records and an empty list: the first allocation grows the file by 16 and
// takes c + 1; the next 15 follow the links; the one that takes the last of
// the run finds the list empty and grows again before it returns.
TEST(Allocate, RunsOf16ByTheLinks) {
  constexpr int32_t c = 3;
  rig::TempFolder dir;
  rig::Rig r;
  std::string path = dir / "MAIL.HDR";
  rig::MakeRecordFile(path, kSize, kData, 0, c);
  std::vector<uint8_t> original = rig::ReadWholeFileBytes(path);
  RecordFile file = rig::OpenForTest(path);
  MultiNode = true;
  ASSERT_TRUE(LockHeader(file));
  // Forgets the lock just taken, so that the count below covers AllocateRecord alone.
  machine.Log.clear();

  int32_t n = 0;
  AllocateRecord(file, n);
  EXPECT_EQ(n, c + 1);
  OnDisk disk = Load(path);
  // With c = 3 the file grows to 19 records. The run is 4 to 19, the caller gets 4, and the list
  // starts at 5.
  EXPECT_EQ(disk.Records(), c + 16);
  EXPECT_EQ(disk.FreeHead(), c + 2);
  for (int32_t i = 1; i <= 16; ++i) {
    SCOPED_TRACE(i);
    RecordPrefix p = disk.Prefix(c + i);
    EXPECT_EQ(p.Status, 0xFF);   // c + 1 too: taken from the run, not the list
    EXPECT_EQ(p.Reserved, 0x00);
    // The list was empty before the growth, so the last record of the run ends it with 0.
    EXPECT_EQ(p.NextFree, i < 16 ? c + i + 1 : 0);
  }
  // Nested inside the caller's lock: no further lock calls.
  EXPECT_EQ(std::count_if(machine.Log.begin(), machine.Log.end(),
                          [](const std::string& e) { return e.rfind("lock", 0) == 0 || e.rfind("unlock", 0) == 0; }),
            0);

  // Takes records 5 to 19. Taking 19 empties the list, so that same call appends 20 to 35 and
  // leaves 20 as the head.
  for (int32_t expect = c + 2; expect <= c + 16; ++expect) {
    SCOPED_TRACE(expect);
    AllocateRecord(file, n);
    EXPECT_EQ(n, expect);
    disk = Load(path);
    EXPECT_EQ(disk.Prefix(expect).Status, 0x00);
    EXPECT_EQ(disk.Prefix(expect).NextFree, expect < c + 16 ? expect + 1 : 0);
    EXPECT_EQ(disk.Records(), expect < c + 16 ? c + 16 : c + 32);
  }
  EXPECT_EQ(disk.FreeHead(), c + 17);
  EXPECT_EQ(disk.Prefix(c + 32).NextFree, 0);
  EXPECT_EQ(disk.Prefix(c + 17).Status, 0xFF);

  // The growth was done by the previous call, so this one takes 20 from the list and the file
  // keeps its 35 records.
  AllocateRecord(file, n);
  EXPECT_EQ(n, c + 17);
  disk = Load(path);
  EXPECT_EQ(disk.FreeHead(), c + 18);
  EXPECT_EQ(disk.Records(), c + 32);

  // The header's carried bytes, the owner's bytes and the old records survive.
  EXPECT_EQ(std::vector<uint8_t>(disk.Bytes.begin(), disk.Bytes.begin() + 8),
            std::vector<uint8_t>(original.begin(), original.begin() + 8));
  // Bytes 8 to 11 are left out of both comparisons because they hold the free head, which has
  // changed. This part runs from byte 12 to the old end of the file at 72.
  EXPECT_EQ(std::vector<uint8_t>(disk.Bytes.begin() + 12, disk.Bytes.begin() + kData + c * kSize),
            std::vector<uint8_t>(original.begin() + 12, original.end()));
  EXPECT_EQ(machine.Output, "");
  UnlockHeader(file);
  CloseRecordFile(file);
}

TEST(Grow, OneWriteThenFlushThenHeader) {
  struct Case {
    const char* Name;
    uint16_t RecordSize;
    bool Multi;
    uint8_t Major;
    uint8_t Minor;
    bool NetworkFs;
    std::vector<std::string> Log;
    bool Locked = true;   // under the caller's header lock
  } cases[] = {
      {"DOS 5.0 under the caller's lock", 16, true, 5, 0, false,
       {"read 0 12", "write 56 256", "commit", "write 0 12"}},
      {"DOS 3.20 flushes through a duplicate", 16, false, 3, 20, false,
       {"read 0 12", "write 56 256", "dup", "close", "write 0 12"}},
      {"a run of 64 KB or more goes in pieces", 5000, false, 5, 0, false,
       {"read 0 12", "write 10024 65535", "write 75559 14465", "commit", "write 0 12"}},
      // Where handles can disagree on the size, the growth first catches up
      // with what other machines appended, through a second handle; under
      // the caller's lock the refresh after it has brought the server's size
      // already, and nobody else grows the file until the unlock.
      {"the network mode under the caller's lock", 16, true, 5, 0, true,
       {"read 0 12", "write 56 256", "commit", "write 0 12"}},
      {"the network mode without a lock", 16, true, 5, 0, true,
       {"open", "close", "lock 0 12", "refresh", "read 0 12", "unlock 0 12", "write 56 256", "commit",
        "lock 0 12", "refresh", "write 0 12", "commit", "unlock 0 12"},
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    constexpr int32_t c = 2;
    rig::TempFolder dir;
    rig::Rig r;
    std::string path = dir / "MAIL.MSG";
    // The list already holds record 2: the run's last record links to it.
    rig::MakeRecordFile(path, k.RecordSize, kData, 2, c);
    machine.NetworkFs = k.NetworkFs;
    RecordFile file = rig::OpenForTest(path);
    MultiNode = k.Multi;
    DosVersion = {k.Major, k.Minor};
    if (k.Locked) {
      ASSERT_TRUE(LockHeader(file));
    }
    machine.Log.clear();
    GrowRecordFile(file, 16);
    EXPECT_EQ(machine.Log, k.Log);
    OnDisk disk = Load(path);
    EXPECT_EQ(disk.Records(k.RecordSize), c + 16);
    EXPECT_EQ(disk.FreeHead(), c + 1);
    EXPECT_EQ(disk.Prefix(c + 1, k.RecordSize).NextFree, c + 2);
    EXPECT_EQ(disk.Prefix(c + 16, k.RecordSize).NextFree, 2);
    EXPECT_EQ(disk.Prefix(c + 16, k.RecordSize).Status, 0xFF);
    if (k.Locked) UnlockHeader(file);
    CloseRecordFile(file);
  }
}

// Growths of files with different record sizes, one after another in one
// program: each new record holds its prefix and nothing but zeros after it,
// whatever the growths before it put where.
TEST(Grow, NewRecordsAreZeroPastTheirPrefixes) {
  rig::TempFolder dir;
  rig::Rig r;
  const std::vector<uint16_t> sizes = {16, 64, 7, 16, 300, 16};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const uint16_t size = sizes[i];
    SCOPED_TRACE(size);
    const std::string path = dir / ("F" + std::to_string(i) + ".MSG");
    rig::MakeRecordFile(path, size, kData, 0, 1);
    RecordFile file = rig::OpenForTest(path);
    ASSERT_TRUE(LockHeader(file));
    GrowRecordFile(file, 16);
    UnlockHeader(file);
    CloseRecordFile(file);
    const OnDisk disk = Load(path);
    ASSERT_EQ(disk.Records(size), 17);
    for (int32_t n = 2; n <= 17; ++n) {
      const std::size_t start = kData + static_cast<std::size_t>(n - 1) * size;
      for (std::size_t at = start + RecordPrefixSize; at < start + size; ++at) {
        ASSERT_EQ(disk.Bytes[at], 0) << "record " << n << ", byte " << at - start;
      }
    }
  }
}

TEST(Allocate, NextRecordNumberIsWhatAllocationReturns) {
  rig::TempFolder dir;
  rig::Rig r;
  std::string path = dir / "MAIL.MSG";
  rig::MakeRecordFile(path, kSize, kData, 0, 5);
  RecordFile file = rig::OpenForTest(path);
  ASSERT_TRUE(LockHeader(file));
  // Twenty rounds take records 6 to 25. The first meets an empty list, where the next number is
  // the record count plus 1, and taking 21 causes a second growth, so the answer is checked across
  // both.
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    int32_t next = 0;
    int32_t taken = 0;
    NextRecordNumber(file, next);
    AllocateRecord(file, taken);
    EXPECT_EQ(next, taken);
    EXPECT_EQ(taken, 6 + i);
  }
  UnlockHeader(file);
  CloseRecordFile(file);
}

// Allocations under one held lock read the header once: each takes the
// list's head the one before it wrote.
TEST(Allocate, UnderOneHeldLockTheHeaderIsReadOnce) {
  constexpr int32_t c = 3;
  rig::TempFolder dir;
  rig::Rig r;
  std::string path = dir / "MAIL.MSG";
  rig::MakeRecordFile(path, kSize, kData, 0, c);
  RecordFile file = rig::OpenForTest(path);
  MultiNode = true;
  ASSERT_TRUE(LockHeader(file));
  machine.Log.clear();
  for (int32_t expect = c + 1; expect <= c + 5; ++expect) {
    int32_t n = 0;
    AllocateRecord(file, n);
    EXPECT_EQ(n, expect);
  }
  EXPECT_EQ(std::count(machine.Log.begin(), machine.Log.end(), "read 0 12"), 1);
  EXPECT_EQ(Load(path).FreeHead(), c + 6);
  UnlockHeader(file);
  CloseRecordFile(file);
}

// Another node's change of the list's head, made on the disk.
void PutFreeHeadOnDisk(const std::string& path, int32_t head) {
  std::vector<uint8_t> bytes = rig::ReadWholeFileBytes(path);
  PutLE32(bytes.data() + 8, head);
  rig::WriteWholeFile(path, bytes);
}

void WriteFreeHead13(RecordFile& file, const std::string&) {
  FileHeader header = file.Header;
  header.FreeHead = 13;
  uint8_t bytes[FileHeaderSize];
  EncodeFileHeader(header, bytes);
  WriteAt(file.File, bytes, 0, FileHeaderSize);
}

// What else may have changed the header since it was last read or written
// is read again: another node between two holds of the lock, a write over
// the header's bytes other than the allocation's own, a stage whose changes
// were dropped. The first allocation grows the file by records 4 to 19 and
// leaves 5 at the list's head.
TEST(Allocate, TheHeaderIsReadAgainWhereItMayHaveChanged) {
  constexpr int32_t c = 3;
  struct Case {
    const char* Name;
    void (*Between)(RecordFile& file, const std::string& path);
    bool Staged;      // a second allocation goes to a stage before Between
    int32_t Expected;
  };
  const Case cases[] = {
      {"another node, between two holds of the lock",
       [](RecordFile& file, const std::string& path) {
         UnlockHeader(file);
         PutFreeHeadOnDisk(path, 13);
         ASSERT_TRUE(LockHeader(file));
       },
       false, 13},
      {"a write over the header under the held lock", WriteFreeHead13, false, 13},
      {"the same write to a stage", WriteFreeHead13, true, 13},
      // The stage took 5 and left 6 at its head; the file still has 5.
      {"a stage ended unwritten", [](RecordFile& file, const std::string&) { EndStage(file.File); }, true, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    rig::TempFolder dir;
    rig::Rig r;
    std::string path = dir / "MAIL.MSG";
    rig::MakeRecordFile(path, kSize, kData, 0, c);
    RecordFile file = rig::OpenForTest(path);
    MultiNode = true;
    ASSERT_TRUE(LockHeader(file));
    int32_t n = 0;
    AllocateRecord(file, n);
    ASSERT_EQ(n, c + 1);
    FileStage stage;
    if (k.Staged) {
      BeginStage(file.File, stage);
      AllocateRecord(file, n);
      ASSERT_EQ(n, c + 2);
    }
    k.Between(file, path);
    AllocateRecord(file, n);
    EXPECT_EQ(n, k.Expected);
    UnlockHeader(file);
    CloseRecordFile(file);
  }
}

TEST(Allocate, SkippedWhenTheHeaderCannotBeLocked) {
  rig::TempFolder dir;
  rig::Rig r;
  std::string path = dir / "MAIL.HDR";
  rig::MakeRecordFile(path, kSize, kData, 0, 3);
  std::vector<uint8_t> before = rig::ReadWholeFileBytes(path);
  RecordFile file = rig::OpenForTest(path);
  MultiNode = true;
  machine.Lock.Then = StatusLockViolation;
  FileHeader h = file.Header;
  // 99 differs from the 0 in the file, so both a write that slipped through and a later read into
  // the caller's copy would show.
  h.FreeHead = 99;
  WriteFileHeader(file, h);
  EXPECT_EQ(machine.Output, "LOCK Error 33 on file " + path + "\r\n");
  EXPECT_EQ(machine.Lock.Calls, 46u);
  // Each of the 46 failed attempts is followed by a wait, the last one too.
  EXPECT_EQ(rig::Waits(), 46);
  EXPECT_EQ(rig::ReadWholeFileBytes(path), before);

  // A header read skipped the same way leaves the caller's copy as it was.
  machine.Output.clear();
  machine.Log.clear();
  FileHeader seen = h;
  ReadFileHeader(file, seen);
  EXPECT_EQ(seen.FreeHead, 99);
  EXPECT_EQ(std::count(machine.Log.begin(), machine.Log.end(), "read 0 12"), 0);
  EXPECT_EQ(machine.Output, "LOCK Error 33 on file " + path + "\r\n");
  // A lock that was not obtained must not count, or a later LockHeader would take itself for a
  // nested one.
  EXPECT_EQ(file.LockDepth, 0);
  // Lets locks succeed again before the file is closed.
  machine.Lock.Then.reset();
  CloseRecordFile(file);
}

}  // namespace
}  // namespace zunk
