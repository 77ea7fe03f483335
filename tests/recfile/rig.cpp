// The fakes of the record-file tests; see rig.h.
#include "rig.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/program.h"
#include "recfile/locking.h"
#include "timing/timing.h"

namespace zunk::rig {

Machine machine;

namespace {

std::optional<Status> Answer(Script& s) {
  std::size_t i = s.Calls++;
  if (i < s.First.size()) {
    if (s.First[i] == Real) return std::nullopt;
    return s.First[i];
  }
  return s.Then;
}

const PlatformOps& Real() { return DefaultPlatform(); }

Status FakeLockRegion(int handle, bool lock, uint32_t offset, uint32_t length) {
  machine.Log.push_back(std::string(lock ? "lock " : "unlock ") + std::to_string(offset) + " " +
                        std::to_string(length));
  if (auto a = Answer(machine.Lock)) return *a;
  return Real().LockRegion(handle, lock, offset, length);
}

Status FakeReadFile(int handle, int64_t offset, void* buffer, uint32_t count) {
  machine.Log.push_back("read " + std::to_string(offset) + " " + std::to_string(count));
  if (auto a = Answer(machine.Read)) return *a;
  if (handle == machine.StaleHandle && offset + count > machine.StaleSize) return StatusShortRead;
  return Real().ReadFile(handle, offset, buffer, count);
}

Status FakeWriteFile(int handle, int64_t offset, const void* buffer, uint32_t count) {
  machine.Log.push_back("write " + std::to_string(offset) + " " + std::to_string(count));
  if (auto a = Answer(machine.Write)) return *a;
  Status s = Real().WriteFile(handle, offset, buffer, count);
  if (s == StatusOk && handle == machine.StaleHandle) {
    machine.StaleSize = std::max<int64_t>(machine.StaleSize, offset + count);
  }
  return s;
}

Status FakeFileSize(int handle, int64_t* size) {
  if (auto a = Answer(machine.Size)) return *a;
  if (handle == machine.StaleHandle) {
    *size = machine.StaleSize;
    return StatusOk;
  }
  return Real().FileSize(handle, size);
}

Status FakeOpenFile(const char* name, int* handle) {
  machine.Log.push_back("open");
  if (auto a = Answer(machine.Open)) return *a;
  return Real().OpenFile(name, handle);
}

// The descriptor is closed whatever the script says, so that no test leaks it.
Status FakeCloseFile(int handle) {
  machine.Log.push_back("close");
  Status real = Real().CloseFile(handle);
  if (auto a = Answer(machine.Close)) return *a;
  return real;
}

Status FakeCommitFile(int handle) {
  machine.Log.push_back("commit");
  if (auto a = Answer(machine.Commit)) return *a;
  return Real().CommitFile(handle);
}

Status FakeRefreshFile(int handle) {
  machine.Log.push_back("refresh");
  if (auto a = Answer(machine.Refresh)) return *a;
  return Real().RefreshFile(handle);
}

Status FakeFileSystemOf(const char* name, FileSystemInfo* info) {
  Status s = Real().FileSystemOf(name, info);
  info->Network = machine.NetworkFs;
  return s;
}

Status FakeFileSystemOfHandle(int handle, FileSystemInfo* info) {
  Status s = Real().FileSystemOfHandle(handle, info);
  info->Network = machine.NetworkFs;
  return s;
}

Status FakeDuplicateHandle(int handle, int* duplicate) {
  machine.Log.push_back("dup");
  return Real().DuplicateHandle(handle, duplicate);
}

void FakeSleep(int) {
  ++machine.Sleeps;
  ++machine.Tick;
}

// The span of one sleep of a wait on a region: it counts as a sleep, and
// the clock has moved on once it is over.
constexpr int64_t kRigSpanMicros = 2000;
int64_t FakeSpan(int) {
  FakeSleep(0);
  return kRigSpanMicros;
}

Status FakeLockRegionWithin(int handle, uint32_t offset, uint32_t length, int64_t micros) {
  if (auto a = Answer(machine.LockWait)) return *a;
  return Real().LockRegionWithin(handle, offset, length, micros);
}
uint8_t FakeTickByte() { return machine.Tick; }

void FakeOps(PlatformOps& ops, bool realClock) {
  ops.LockRegion = FakeLockRegion;
  ops.ReadFile = FakeReadFile;
  ops.WriteFile = FakeWriteFile;
  ops.FileSize = FakeFileSize;
  ops.OpenFile = FakeOpenFile;
  ops.CloseFile = FakeCloseFile;
  ops.CommitFile = FakeCommitFile;
  ops.RefreshFile = FakeRefreshFile;
  ops.FileSystemOf = FakeFileSystemOf;
  ops.FileSystemOfHandle = FakeFileSystemOfHandle;
  ops.DuplicateHandle = FakeDuplicateHandle;
  ops.LockRegionWithin = FakeLockRegionWithin;
  if (!realClock) {
    ops.SleepUntilClockChange = FakeSleep;
    ops.MicrosToClockChange = FakeSpan;
    ops.TickByte = FakeTickByte;
  }
  ops.DosMajor = 5;
  ops.DosMinor = 0;
}

std::function<void()> program_body;

int Trampoline(int, char**) {
  program_body();
  return 0;
}

}  // namespace

Rig::Rig(bool realClock)
    : guard_({.Terminal = &machine.Output}, [realClock](PlatformOps& ops) { FakeOps(ops, realClock); }) {
  machine = Machine{};
  if (!realClock) machine.LockWait.Then = StatusLockViolation;
  InitMultitasker();
  InitRecordFiles();
  WaitMethod = realClock ? 0 : 2;
}

Rig::~Rig() {
  MultiNode = false;
  WaitMethod = 0;
}

int Waits() {
  EXPECT_EQ(machine.Sleeps % 10, 0) << "a wait was cut short";
  return machine.Sleeps / 10;
}

int RunAsProgram(const std::function<void()>& body) {
  program_body = body;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  int code = RunProgram(Trampoline, 1, argv);
  program_body = nullptr;
  return code;
}

void MakeRecordFile(const std::string& path, uint16_t recordSize, int32_t dataOffset,
                    int32_t freeHead, int32_t records, uint16_t reserved) {
  std::vector<uint8_t> bytes(static_cast<std::size_t>(dataOffset), 0xA5);
  FileHeader h;
  h.Reserved = reserved;
  h.RecordSize = recordSize;
  h.DataOffset = dataOffset;
  h.FreeHead = freeHead;
  if (bytes.size() < FileHeaderSize) bytes.resize(FileHeaderSize);
  EncodeFileHeader(h, bytes.data());
  for (int32_t r = 1; r <= records; ++r) {
    bytes.insert(bytes.end(), recordSize, static_cast<uint8_t>(0x10 + r));
  }
  WriteWholeFile(path, bytes);
}

RecordFile OpenForTest(const std::string& path) {
  RecordFile file = ClosedRecordFile();
  file.File.Name = path;
  EXPECT_TRUE(OpenRecordFile(file)) << path;
  return file;
}

}  // namespace zunk::rig
