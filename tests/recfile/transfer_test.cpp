// Reads and writes at byte offsets with their retries, the catch-up with
// growth made through another handle, and the stops of a transfer that
// cannot be made, on real record files.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "recfile/locking.h"
#include "recfile/recfile.h"
#include "rig.h"

namespace zunk {
namespace {

using rig::machine;

// Record n starts at kData + (n - 1) * kSize, so a file of three records is 24 + 3 * 20 = 84 bytes
// long and record 4 would begin at 84. Offsets in log entries such as "read 84 20" follow from
// these two values.
constexpr uint16_t kSize = 20;
constexpr int32_t kData = 24;

std::string Line(const char* kind, Status status, const std::string& name) {
  return std::string(kind) + " Error " + std::to_string(status) + " on file " + name + "\r\n";
}

TEST(Transfer, RetriesAroundLocksAndFinalFailures) {
  struct Case {
    const char* Name;
    bool Write;
    std::vector<Status> First;
    // The answers in First are used up one call at a time; Then answers every further call, and
    // left empty it lets the transfer through.
    std::optional<Status> Then;
    std::size_t Attempts;
    // A lock that stays is waited on after the last attempt too: 121 attempts, 121 waits. If
    // attempt 121 succeeds there are 120. A short read at the start adds one uncounted attempt,
    // giving 122 attempts and still 121 waits.
    int Waits;
    Status Reported;   // 0: none, the program goes on
  } cases[] = {
      {"read meets a lock that stays", false, {}, 33, 121, 121, 33},
      {"write meets access denied that stays", true, {}, 5, 121, 121, 5},
      {"read lock lifts at the 121st attempt", false, std::vector<Status>(120, 33), {}, 121, 120, 0},
      {"write lock lifts at the 121st attempt", true, std::vector<Status>(120, 5), {}, 121, 120, 0},
      {"short write is final at once", true, {}, 101, 1, 0, 101},
      {"other failures are final at once", false, {}, 31, 1, 0, 31},
      {"first short read: one catch-up and one retry without a wait", false, {}, 100, 2, 0, 100},
      {"short read after a wait is final", false, {33}, 100, 2, 1, 100},
      {"the retry after a short read neither waits nor counts", false, {100}, 33, 122, 121, 33},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    rig::TempFolder dir;
    rig::Rig r;
    std::string path = dir / "MAIL.HDR";
    rig::MakeRecordFile(path, kSize, kData, 0, 3);
    RecordFile file = rig::OpenForTest(path);
    rig::Script& script = k.Write ? machine.Write : machine.Read;
    // Set after the file is open, so that calls made by opening it neither use up answers nor
    // count as attempts.
    script = rig::Answers(k.First, k.Then);
    uint8_t record[kSize] = {};
    bool went_on = false;
    int code = rig::RunAsProgram([&] {
      if (k.Write) {
        WriteRecord(file, 2, record);
      } else {
        ReadRecord(file, 2, record);
      }
      // Reached only if the transfer returns; a reported failure ends the run with code 2 inside
      // the call.
      went_on = true;
    });
    EXPECT_EQ(script.Calls, k.Attempts);
    EXPECT_EQ(rig::Waits(), k.Waits);
    EXPECT_EQ(code, k.Reported == 0 ? 0 : 2);
    EXPECT_EQ(went_on, k.Reported == 0);
    EXPECT_EQ(machine.Output, k.Reported == 0 ? "" : Line(k.Write ? "WRITE" : "READ", k.Reported, path));
    CloseRecordFile(file);
  }
}

TEST(Transfer, RecordNumbersOutsideTheFile) {
  // Record 4 of three starts exactly at the end, 84, and reads short. Record 0 would land on
  // offset 4, inside the header, so its refusal with 13 cannot rest on the sign of the offset.
  // INT32_MAX gives 24 + 2147483646 * 20 = 42949672944, beyond 32 bits.
  struct Case {
    const char* Name;
    bool Write;
    int32_t Record;
    Status Reported;
  } cases[] = {
      {"beyond the end: short twice", false, 4, 100},
      {"far beyond the end", false, 1000000, 100},
      {"record 0", false, 0, 13},
      {"negative record", false, -1, 13},
      {"most negative record", false, INT32_MIN, 13},
      {"offset past 32 bits", false, INT32_MAX, 13},
      {"write of a negative record", true, -2, 13},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    rig::TempFolder dir;
    rig::Rig r;
    std::string path = dir / "SUBBOARD.SL2";
    rig::MakeRecordFile(path, kSize, kData, 0, 3);
    // Kept to show that no case changes the file, neither the refused write nor the catch-up after
    // a short read.
    std::vector<uint8_t> before = rig::ReadWholeFileBytes(path);
    RecordFile file = rig::OpenForTest(path);
    uint8_t record[kSize] = {};
    int code = rig::RunAsProgram([&] {
      if (k.Write) {
        WriteRecord(file, k.Record, record);
      } else {
        ReadRecord(file, k.Record, record);
      }
    });
    EXPECT_EQ(code, 2);
    EXPECT_EQ(machine.Output, Line(k.Write ? "WRITE" : "READ", k.Reported, path));
    EXPECT_EQ(rig::Waits(), 0);
    EXPECT_EQ(rig::ReadWholeFileBytes(path), before);
    CloseRecordFile(file);
  }
}

TEST(Transfer, CountOfZeroTransfersNothingAndSucceeds) {
  rig::TempFolder dir;
  rig::Rig r;
  std::string path = dir / "CHAT.SL2";
  rig::MakeRecordFile(path, kSize, kData, 0, 1);
  RecordFile file = rig::OpenForTest(path);
  uint8_t byte = 0x77;
  // Both offsets lie far beyond the 44-byte file, so a transfer of even one byte would show up as
  // a short read or a longer file.
  ReadAt(file.File, &byte, 5000, 0);
  WriteAt(file.File, &byte, 6000, 0);
  EXPECT_EQ(byte, 0x77);
  EXPECT_EQ(machine.Output, "");
  EXPECT_EQ(rig::ReadWholeFileBytes(path).size(), static_cast<std::size_t>(kData + kSize));
  CloseRecordFile(file);
}

// Under DOS a handle does not see what other handles appended, nor may a
// network file system's client; the rig plays that for one handle, over the
// real file, opened on a file system that other machines share.
class StaleHandle : public ::testing::Test {
 protected:
  StaleHandle() {
    path_ = dir_ / "MAIL.MSG";
    rig::MakeRecordFile(path_, kSize, kData, 0, 3);
    machine.NetworkFs = true;
    file_ = rig::OpenForTest(path_);
    machine.StaleHandle = file_.File.Handle;
    machine.StaleSize = kData + 3 * kSize;
  }
  ~StaleHandle() override { CloseRecordFile(file_); }

  // Another node appends records through a handle of its own.
  void AppendElsewhere(int32_t records) {
    std::vector<uint8_t> bytes = rig::ReadWholeFileBytes(path_);
    int32_t have = static_cast<int32_t>((bytes.size() - kData) / kSize);
    // Record n is filled with 0x10 + n, so record 4 is twenty bytes of 0x14 and cannot be mistaken
    // for a zeroed buffer.
    for (int32_t n = have + 1; n <= have + records; ++n) bytes.insert(bytes.end(), kSize, static_cast<uint8_t>(0x10 + n));
    rig::WriteWholeFile(path_, bytes);
  }

  rig::TempFolder dir_;
  rig::Rig rig_;
  std::string path_;
  RecordFile file_;
};

TEST_F(StaleHandle, RecordAppendedElsewhereIsReadAfterCatchingUpWithoutAWait) {
  AppendElsewhere(1);
  std::vector<uint8_t> after_append = rig::ReadWholeFileBytes(path_);
  machine.Log.clear();
  uint8_t record[kSize] = {};
  ReadRecord(file_, 4, record);
  EXPECT_EQ(std::vector<uint8_t>(record, record + kSize), std::vector<uint8_t>(kSize, 0x14));
  // Short read, second handle, its read of the new stretch, the write-back
  // through this handle, the close, and the retry.
  EXPECT_EQ(machine.Log, (std::vector<std::string>{"read 84 20", "open", "read 84 20", "write 84 20",
                                                   "close", "read 84 20"}));
  // The write-back through the old handle is what moves its view of the size from 84 to 104.
  EXPECT_EQ(machine.StaleSize, kData + 4 * kSize);
  EXPECT_EQ(rig::Waits(), 0);
  EXPECT_EQ(machine.Output, "");
  EXPECT_EQ(rig::ReadWholeFileBytes(path_), after_append);
}

TEST_F(StaleHandle, NextRecordNumberCountsAfterCatchingUp) {
  AppendElsewhere(2);
  int32_t n = 0;
  NextRecordNumber(file_, n);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(RecordCount(file_), 5);

  // With a free record in the list, that is the number, and no catch-up:
  // the header read under its lock, after the network mode's refresh.
  FileHeader h = file_.Header;
  h.FreeHead = 2;
  WriteFileHeader(file_, h);
  machine.Log.clear();
  NextRecordNumber(file_, n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(machine.Log, (std::vector<std::string>{"refresh", "read 0 12"}));
}

TEST_F(StaleHandle, FailuresOfTheCatchUp) {
  struct Case {
    const char* Name;
    rig::Script Open;
    // The catch-up asks for the size of this handle first, then of the second one: rig::Real at
    // the front of the answers lets the first query through, so the failure hits the second.
    rig::Script Size;
    rig::Script Close;
    std::string Output;
    int Code;
  } cases[] = {
      // Nothing copied, nothing said; the retry comes up short again.
      {"second handle cannot be opened", rig::Answers({StatusTooManyOpenFiles}, {}), {}, {},
       Line("READ", 100, "{name}"), 2},
      {"size of this handle", {}, rig::Answers({}, 6), {}, "Runtime error 6", 6},
      {"size of the second handle", {}, rig::Answers({rig::Real}, 5), {}, "Runtime error 5", 5},
      {"close of the second handle", {}, {}, rig::Answers({}, 31), "Runtime error 31", 31},
  };
  AppendElsewhere(1);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    // A case that gets as far as the write-back moves StaleSize on, so it is put back to 84 to
    // hide record 4 again.
    machine.StaleSize = kData + 3 * kSize;
    machine.Output.clear();
    machine.Open = k.Open;
    machine.Size = k.Size;
    machine.Close = k.Close;
    uint8_t record[kSize] = {};
    int code = rig::RunAsProgram([&] { ReadRecord(file_, 4, record); });
    EXPECT_EQ(code, k.Code);
    std::string expected = k.Output;
    if (std::size_t at = expected.find("{name}"); at != std::string::npos) expected.replace(at, 6, path_);
    // A runtime error's line is ours past its number.
    EXPECT_EQ(machine.Output.substr(0, expected.size()), expected);
    EXPECT_EQ(machine.Output.substr(machine.Output.size() - 2), "\r\n");
    EXPECT_EQ(machine.Output.find("\r\n"), machine.Output.size() - 2);
    // Cleared before the fixture closes the file, which would otherwise meet the scripted failure
    // of Close.
    machine.Open = machine.Size = machine.Close = rig::Script{};
  }
}

// A read past the end catches up through a second handle only where handles
// can disagree on the size: on a file system that other machines share.
// Outside the network mode every handle of the machine sees the one size,
// and the retry follows the short read at once.
TEST(Transfer, AShortReadOpensASecondHandleOnlyInTheNetworkMode) {
  struct Case {
    const char* Name;
    bool NetworkFs;
    std::vector<std::string> Log;
  } cases[] = {
      {"a local file system", false, {"read 84 20", "read 84 20"}},
      {"a network file system", true, {"read 84 20", "open", "close", "read 84 20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    rig::TempFolder dir;
    rig::Rig r;
    std::string path = dir / "MAIL.MSG";
    rig::MakeRecordFile(path, kSize, kData, 0, 3);
    machine.NetworkFs = c.NetworkFs;
    RecordFile file = rig::OpenForTest(path);
    machine.Log.clear();
    uint8_t record[kSize] = {};
    EXPECT_EQ(rig::RunAsProgram([&] { ReadRecord(file, 4, record); }), 2);
    EXPECT_EQ(machine.Log, c.Log);
    EXPECT_EQ(machine.Output.rfind("READ Error 100 on file " + path, 0), 0u) << machine.Output;
    CloseRecordFile(file);
  }
}

TEST(Transfer, FailedSizeQueryOfARecordCountIsFatal) {
  rig::TempFolder dir;
  rig::Rig r;
  std::string path = dir / "USER.SL2";
  rig::MakeRecordFile(path, kSize, kData, 0, 3);
  RecordFile file = rig::OpenForTest(path);
  EXPECT_EQ(RecordCount(file), 3);
  machine.Size.Then = StatusInvalidHandle;
  int code = rig::RunAsProgram([&] { RecordCount(file); });
  EXPECT_EQ(code, 6);
  EXPECT_EQ(machine.Output.rfind("Runtime error 6", 0), 0u) << machine.Output;
  CloseRecordFile(file);
}

TEST(Transfer, RecordCountIgnoresAPartialRecord) {
  rig::TempFolder dir;
  rig::Rig r;
  std::string path = dir / "USER.SL2";
  rig::MakeRecordFile(path, kSize, kData, 0, 3);
  std::vector<uint8_t> bytes = rig::ReadWholeFileBytes(path);
  // The 19 added bytes are one short of a record: (103 - 24) / 20 is 3, the remainder dropped. The
  // offset of record 4, 84, is therefore where the partial one starts.
  bytes.resize(bytes.size() + kSize - 1, 0);
  rig::WriteWholeFile(path, bytes);
  RecordFile file = rig::OpenForTest(path);
  EXPECT_EQ(RecordCount(file), 3);
  EXPECT_EQ(RecordOffset(file, 1), kData);
  EXPECT_EQ(RecordOffset(file, 4), kData + 3 * kSize);
  CloseRecordFile(file);
}

}  // namespace
}  // namespace zunk
