// The test rig of the record-file tests: real files in a temporary folder,
// the console captured, a tick byte that moves on at every sleep (so that
// the waits can be counted), and platform calls that a test can answer from
// a script before they fall through to the real ones.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/fake_platform.h"
#include "common/temp_folder.h"
#include "platform/platform.h"
#include "platform/types.h"
#include "recfile/recfile.h"

namespace zunk::rig {

using test::TempFolder;
using test::ReadWholeFileBytes;
using test::WriteWholeFile;

// Answers for one kind of call: the First ones in order, then Then for every
// call after them; without Then, and for a First entry of Real, the real call
// is made.
inline constexpr Status Real = 0xFFFF;
struct Script {
  std::vector<Status> First;
  std::optional<Status> Then;
  std::size_t Calls = 0;   // every call, scripted or real
};

inline Script Answers(std::vector<Status> first, std::optional<Status> then = {}) {
  Script s;
  s.First = std::move(first);
  s.Then = then;
  return s;
}

struct Machine {
  std::string Output;           // what reached the console
  int Sleeps = 0;
  uint8_t Tick = 0;
  std::vector<std::string> Log; // locks, transfers, opens, closes, flushes, in order
  Script Lock;                  // LockRegion
  // LockRegionWithin, the wait on a region between two lock attempts: with
  // the rig's clock it answers "the clock came first" unless a test makes it
  // real (Answers({})), when it blocks for at most 2 ms of real time.
  Script LockWait;
  Script Read;                  // ReadFile
  Script Write;                 // WriteFile
  Script Open;                  // OpenFile
  Script Size;                  // FileSize
  Script Close;                 // CloseFile
  Script Commit;                // CommitFile
  Script Refresh;               // RefreshFile (logged as "refresh")
  bool NetworkFs = false;       // what FileSystemOf says of every file
  // A handle that keeps its own idea of the file's size, as under DOS: its
  // size queries give StaleSize, its reads past it come up short, and its
  // writes extend it.
  int StaleHandle = -1;
  int64_t StaleSize = 0;
};
extern Machine machine;

// Installs the fakes for the life of the rig: wait method 2 on the moving tick
// byte (or, with realClock, wait method 0 on the real clock, its sleeps and
// its real waits on a region),
// MultiNode off, DOS 5.0, a fresh Machine.
class Rig {
 public:
  explicit Rig(bool realClock = false);
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

 private:
  test::ScopedFakePlatform guard_;
};

// A 9-tick wait on the rig's clock takes ten sleeps: one to the change that
// starts it, then one before each of its nine readings.
int Waits();

// Runs body as a whole program and returns its exit code.
int RunAsProgram(const std::function<void()>& body);

// Writes a record file: the 12-byte header, owner bytes up to dataOffset
// (filled with 0xA5), and records whose bytes are 0x10 + record number.
void MakeRecordFile(const std::string& path, uint16_t recordSize, int32_t dataOffset,
                    int32_t freeHead, int32_t records, uint16_t reserved = 0x1234);

// Opens a record file through the real platform for a test's own use.
RecordFile OpenForTest(const std::string& path);

}  // namespace zunk::rig
