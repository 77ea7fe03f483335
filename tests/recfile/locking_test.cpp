// The header lock and its region-lock retries, the file-sharing stops, the
// failure reports and the flush, on real record files with the lock answers
// scripted where another node or a missing SHARE must be played.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console/console.h"
#include "recfile/locking.h"
#include "recfile/recfile.h"
#include "rig.h"

namespace zunk {
namespace {

using rig::machine;

std::string WithName(std::string text, const std::string& name) {
  for (std::size_t at; (at = text.find("{name}")) != std::string::npos;) text.replace(at, 6, name);
  return text;
}

TEST(Locking, HeaderLockRetriesStopsAndReports) {
  struct Case {
    const char* Name;
    bool Unlock;                  // the answers are for the release of a held lock
    std::vector<Status> First;
    std::optional<Status> Then;
    std::size_t Calls;            // region lock calls
    int Waits;
    const char* Output;
    int Code;
    int16_t Depth;                // LockDepth afterwards, when the program goes on
  } cases[] = {
      {"held elsewhere through 46 attempts", false, {}, 33, 46, 46,
       "LOCK Error 33 on file {name}\r\n", 0, 0},
      {"released before the 46th attempt", false, std::vector<Status>(45, 33), {}, 46, 45, "", 0, 1},
      {"access denied is retried too", false, {}, 5, 46, 46, "LOCK Error 5 on file {name}\r\n", 0, 0},
      {"share not loaded", false, {}, 1, 1, 0,
       "\r\nShare not detected.  Load SHARE.EXE or equivalent.\r\n", 2, 0},
      {"invalid handle", false, {}, 6, 1, 0, "\r\nInvalid file handle\r\n", 2, 0},
      {"share buffer overflow after a wait", false, {33, 36}, {}, 2, 1,
       "\r\nSHARE buffer overflow\r\n", 2, 0},
      {"unlock refused through 46 attempts", true, {StatusOk}, 33, 47, 46,
       "UNLOCK Error 33 on file {name}\r\n", 0, 0},
      {"unlock without share", true, {StatusOk}, 1, 2, 0,
       "\r\nShare not detected.  Load SHARE.EXE or equivalent.\r\n", 2, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    rig::TempFolder dir;
    rig::Rig r;
    std::string path = dir / "USER.SL2";
    rig::MakeRecordFile(path, 20, 12, 0, 2);
    RecordFile file = rig::OpenForTest(path);
    MultiNode = true;
    machine.Lock = rig::Answers(k.First, k.Then);
    bool went_on = false;
    bool held = false;
    int code = rig::RunAsProgram([&] {
      held = LockHeader(file);
      if (k.Unlock) UnlockHeader(file);
      went_on = true;
    });
    EXPECT_EQ(machine.Lock.Calls, k.Calls);
    EXPECT_EQ(rig::Waits(), k.Waits);
    EXPECT_EQ(machine.Output, WithName(k.Output, path));
    EXPECT_EQ(code, k.Code);
    EXPECT_EQ(went_on, k.Code == 0);
    if (k.Code == 0) {
      EXPECT_EQ(held, k.Unlock || k.Depth == 1);
      EXPECT_EQ(file.LockDepth, k.Depth);
    }
    CloseRecordFile(file);
  }
}

TEST(Locking, DosVersionGatesMultinodeLocks) {
  struct Case {
    const char* Name;
    bool Multi;
    uint8_t Major;
    uint8_t Minor;
    std::size_t Calls;
    const char* Output;
    int Code;
  } cases[] = {
      {"3.20 multinode", true, 3, 20, 0, "DOS 3.3 or higher is required for running multinode systems.\r\n", 2},
      {"2.11 multinode", true, 2, 11, 0, "DOS 3.3 or higher is required for running multinode systems.\r\n", 2},
      {"3.30 multinode", true, 3, 30, 2, "", 0},
      {"4.00 multinode", true, 4, 0, 2, "", 0},
      {"2.00 single node: no lock call at all", false, 2, 0, 0, "", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    rig::TempFolder dir;
    rig::Rig r;
    std::string path = dir / "NODES.SL2";
    rig::MakeRecordFile(path, 20, 12, 0, 1);
    RecordFile file = rig::OpenForTest(path);
    MultiNode = k.Multi;
    DosVersion = {k.Major, k.Minor};
    int code = rig::RunAsProgram([&] {
      EXPECT_TRUE(LockHeader(file));
      UnlockHeader(file);
    });
    EXPECT_EQ(machine.Lock.Calls, k.Calls);
    EXPECT_EQ(machine.Output, k.Output);
    EXPECT_EQ(code, k.Code);
    CloseRecordFile(file);
  }
}

TEST(Locking, NestedLocksCostOneRegionLockAndOneUnlock) {
  rig::TempFolder dir;
  rig::Rig r;
  std::string path = dir / "MAIL.HDR";
  rig::MakeRecordFile(path, 20, 12, 0, 1);
  RecordFile file = rig::OpenForTest(path);
  MultiNode = true;
  machine.Log.clear();

  UnlockHeader(file);   // not held: nothing
  EXPECT_EQ(file.LockDepth, 0);
  EXPECT_TRUE(LockHeader(file));
  EXPECT_TRUE(LockHeader(file));
  EXPECT_TRUE(LockHeader(file));
  EXPECT_EQ(file.LockDepth, 3);
  UnlockHeader(file);
  UnlockHeader(file);
  EXPECT_EQ(machine.Log, (std::vector<std::string>{"lock 0 12"}));
  UnlockHeader(file);
  EXPECT_EQ(file.LockDepth, 0);
  EXPECT_EQ(machine.Log, (std::vector<std::string>{"lock 0 12", "unlock 0 12"}));

  // Closing at depth 3 releases the region in one step before the close.
  machine.Log.clear();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(LockHeader(file));
  CloseRecordFile(file);
  EXPECT_EQ(machine.Log, (std::vector<std::string>{"lock 0 12", "unlock 0 12", "close"}));
  EXPECT_FALSE(file.IsOpen);
  EXPECT_EQ(file.LockDepth, 0);
  CloseRecordFile(file);   // closed already: nothing
  EXPECT_EQ(machine.Log.size(), 3u);
  EXPECT_EQ(machine.Output, "");
}

TEST(Locking, FailureReportLines) {
  struct Case {
    const char* Name;
    ReportKind Kind;
    Status Reported;
    std::string FileName;
    std::string Output;
    int Code;
  } cases[] = {
      {"lock goes on", ReportKind::Lock, 33, "C:\\BBS\\MAIL.HDR",
       "> LOCK Error 33 on file C:\\BBS\\MAIL.HDR\r\nafter", 0},
      {"unlock goes on", ReportKind::Unlock, 5, "mail.mbr", "> UNLOCK Error 5 on file mail.mbr\r\nafter", 0},
      {"read stops", ReportKind::Read, 100, "D:\\SL\\USER.SL2", "> READ Error 100 on file D:\\SL\\USER.SL2\r\n", 2},
      {"write stops", ReportKind::Write, 101, "X", "> WRITE Error 101 on file X\r\n", 2},
      {"a long name is cut at 255", ReportKind::Lock, 1, std::string(300, 'N'),
       "> LOCK Error 1 on file " + std::string(255, 'N') + "\r\nafter", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    rig::Rig r;
    SharedFile shared{-1, k.FileName};
    int code = rig::RunAsProgram([&] {
      ConWrite("> ");
      ReportFileError(shared, k.Kind, k.Reported);
      ConWrite("after");
    });
    EXPECT_EQ(machine.Output, k.Output);
    EXPECT_EQ(code, k.Code);
  }
}

TEST(Locking, CommitByServiceOrByClosingADuplicate) {
  struct Case {
    uint8_t Major;
    uint8_t Minor;
    std::vector<std::string> Log;
  } cases[] = {
      {5, 0, {"commit"}},
      {3, 30, {"commit"}},
      {3, 20, {"dup", "close"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.Major) + "." + std::to_string(k.Minor));
    rig::TempFolder dir;
    rig::Rig r;
    std::string path = dir / "MAIL.MSG";
    rig::MakeRecordFile(path, 20, 12, 0, 1);
    RecordFile file = rig::OpenForTest(path);
    DosVersion = {k.Major, k.Minor};
    machine.Log.clear();
    CommitFile(file.File);
    EXPECT_EQ(machine.Log, k.Log);
    // The handle in use stays open.
    uint8_t record[20];
    ReadRecord(file, 1, record);
    EXPECT_EQ(record[19], 0x11);
    CloseRecordFile(file);
  }
}

}  // namespace
}  // namespace zunk
