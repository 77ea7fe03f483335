// The network mode: which files get it, the refresh after each header lock
// and the sync before each unlock that follows a write, and what a failed
// refresh or sync does, on real record files through the platform seam.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/call_tap.h"
#include "common/scoped_env.h"
#include "recfile/locking.h"
#include "recfile/netmode.h"
#include "recfile/recfile.h"
#include "rig.h"

namespace zunk {
namespace {

using rig::machine;

// A lock with a write under it, then a lock with only a read under it.
std::vector<std::string> WriteThenRead(RecordFile& file) {
  machine.Log.clear();
  uint8_t record[20] = {1, 2, 3};
  EXPECT_TRUE(LockHeader(file));
  WriteRecord(file, 1, record);
  UnlockHeader(file);
  FileHeader header;
  ReadFileHeader(file, header);
  return machine.Log;
}

TEST(NetworkMode, SettingAndFileSystemChooseTheMode) {
  const std::vector<std::string> network = {"lock 0 12",   "refresh", "write 12 20", "commit",
                                            "unlock 0 12", "lock 0 12", "refresh", "read 0 12",
                                            "unlock 0 12"};
  const std::vector<std::string> local = {"lock 0 12", "write 12 20", "unlock 0 12",
                                          "lock 0 12", "read 0 12",   "unlock 0 12"};
  struct Case {
    const char* Setting;   // ZUNK_NETWORK, nullptr for unset
    bool NetworkFs;
    bool Network;
  } cases[] = {
      {nullptr, false, false}, {nullptr, true, true}, {"auto", true, true}, {"AUTO", false, false},
      {"on", false, true},     {"off", true, false},  {"Off", true, false},
      {"sometimes", true, true},   // not a setting: auto
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Setting ? c.Setting : "unset") + (c.NetworkFs ? " on a network fs" : " on a local fs"));
    rig::TempFolder dir;
    test::ScopedEnv env("ZUNK_NETWORK", c.Setting);
    rig::Rig r;
    machine.NetworkFs = c.NetworkFs;
    std::string path = dir / "USER.SL2";
    rig::MakeRecordFile(path, 20, 12, 0, 2);
    RecordFile file = rig::OpenForTest(path);
    MultiNode = true;
    EXPECT_EQ(file.File.Network, c.Network);
    EXPECT_EQ(WriteThenRead(file), c.Network ? network : local);
    EXPECT_STREQ(FileSystemModeName(), c.Network ? "network" : "local");
    CloseRecordFile(file);
    EXPECT_EQ(machine.Output, "");
  }
}

TEST(NetworkMode, NestedLocksRefreshAndSyncOnceAndSingleNodeStillSyncs) {
  rig::TempFolder dir;
  test::ScopedEnv env("ZUNK_NETWORK", "on");
  rig::Rig r;
  std::string path = dir / "USER.SL2";
  rig::MakeRecordFile(path, 20, 12, 0, 2);
  RecordFile file = rig::OpenForTest(path);
  // Without MultiNode no region lock reaches the system, but what was
  // written still goes to the server before the lock counts as released.
  machine.Log.clear();
  uint8_t record[20] = {};
  ASSERT_TRUE(LockHeader(file));
  ASSERT_TRUE(LockHeader(file));
  WriteRecord(file, 2, record);
  UnlockHeader(file);
  WriteRecord(file, 1, record);
  UnlockHeader(file);
  EXPECT_EQ(machine.Log, (std::vector<std::string>{"refresh", "write 32 20", "write 12 20", "commit"}));
  CloseRecordFile(file);
}

// Whether a posting's header locks still hold, asked of its three files in
// the network mode: every question goes out in one call (each a round trip
// to the server alone), each file's own handle and then its second handle,
// in the files' order, and a file whose lock another handle has taken is
// the one reported.
TEST(NetworkMode, TheLockQuestionsOfSeveralFilesGoOutTogether) {
  for (const int taken : {-1, 0, 1, 2}) {
    SCOPED_TRACE("the lock of file " + std::to_string(taken) + " taken");
    rig::TempFolder dir;
    test::ScopedEnv env("ZUNK_NETWORK", "on");
    rig::Rig r;
    std::vector<std::string> paths;
    std::vector<RecordFile> files;
    for (const char* name : {"MAIL.HDR", "MAIL.MSG", "MAIL.MBR"}) {
      paths.push_back(dir / name);
      rig::MakeRecordFile(paths.back(), 20, 12, 0, 2);
      files.push_back(rig::OpenForTest(paths.back()));
    }
    MultiNode = true;
    for (RecordFile& f : files) ASSERT_TRUE(LockHeader(f));
    int other = -1;
    if (taken >= 0) {
      const std::size_t t = static_cast<std::size_t>(taken);
      ASSERT_EQ(Platform().LockRegion(files[t].File.Handle, false, 0, FileHeaderSize), StatusOk);
      ASSERT_EQ(Platform().OpenFile(paths[t].c_str(), &other), StatusOk);
      ASSERT_EQ(Platform().LockRegion(other, true, 0, FileHeaderSize), StatusOk);
    }
    std::vector<int> together;
    int alone = 0;
    bool held = false;
    {
      test::ScopedCallTap tap({.After = [&](const test::TappedCall& call, Status) {
        if (call.Kind == test::FileCall::QueryMany) together.assign(call.Handles, call.Handles + call.Count);
        if (call.Kind == test::FileCall::QueryLock || call.Kind == test::FileCall::QueryHeld) ++alone;
      }});
      RecordFile* asked[] = {&files[0], &files[1], &files[2]};
      held = HeaderLocksStillHeld(asked, 3);
    }
    EXPECT_EQ(held, taken < 0);
    EXPECT_EQ(machine.Output, taken < 0 ? "" : "LOCK Error 33 on file " + paths[static_cast<std::size_t>(taken)] + "\r\n");
    std::vector<int> want;
    for (const RecordFile& f : files) want.insert(want.end(), {f.File.Handle, f.ProbeHandle});
    EXPECT_EQ(together, want);
    EXPECT_EQ(alone, 0);
    if (other >= 0) Platform().CloseFile(other);
    for (RecordFile& f : files) CloseRecordFile(f);
    MultiNode = false;
  }
}

TEST(NetworkMode, FailedRefreshOrSyncEndsTheProgram) {
  struct Case {
    const char* Name;
    bool FailRefresh;
    const char* Report;
  } cases[] = {
      {"refresh", true, "READ Error 31 on file "},
      {"sync", false, "WRITE Error 31 on file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    rig::TempFolder dir;
    test::ScopedEnv env("ZUNK_NETWORK", "on");
    rig::Rig r;
    std::string path = dir / "USER.SL2";
    rig::MakeRecordFile(path, 20, 12, 0, 2);
    RecordFile file = rig::OpenForTest(path);
    MultiNode = true;
    machine.Log.clear();
    if (c.FailRefresh) {
      machine.Refresh = rig::Answers({}, 31);
    } else {
      machine.Commit = rig::Answers({}, 31);
    }
    bool after = false;
    int code = rig::RunAsProgram([&] {
      uint8_t record[20] = {};
      if (!LockHeader(file)) return;
      WriteRecord(file, 1, record);
      UnlockHeader(file);
      after = true;
    });
    EXPECT_EQ(code, 2);
    EXPECT_FALSE(after);
    EXPECT_EQ(machine.Output, std::string(c.Report) + path + "\r\n");
    // The region is given up either way: by the unlock before the WRITE
    // report, or by the close of the end-of-program handlers' kind.
    if (!c.FailRefresh) {
      EXPECT_EQ(machine.Log.back(), "unlock 0 12");
    }
    CloseRecordFile(file);
  }
}

}  // namespace
}  // namespace zunk
