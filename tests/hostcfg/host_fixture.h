// The fixture of the host-file tests: a temporary folder that drive C:
// stands for, the current folder moved into it, SLBBS under the test's
// control, the terminal's output captured, and a way to run a piece of the
// program as a whole run with its exit code. The tests of the layers above
// (tests/door/door_host.h) put their own start-up and installation in.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/call_tap.h"
#include "common/fake_platform.h"
#include "common/scoped_env.h"
#include "common/temp_folder.h"
#include "hostcfg/config.h"
#include "hostcfg/install.h"
#include "hostcfg/subboard.h"
#include "platform/console/console.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "recfile/locking.h"
#include "timing/timing.h"

namespace zunk::hosttest {

using test::ReadWholeFile;
using test::ScopedEnv;
using test::TempFolder;
using test::WriteWholeFile;

inline int64_t SizeOf(const std::string& path) {
  std::error_code code;
  auto size = std::filesystem::file_size(path, code);
  return code ? -1 : static_cast<int64_t>(size);
}

// What the platform seam saw and what it answers differently from Linux.
struct SeamControl {
  std::string Output;                  // everything written to the terminal
  bool CallerGone = false;             // terminal writes fail (still recorded)
  std::vector<std::string> Opened;     // names given to OpenFile, in order
  std::vector<std::string> Found;      // names given to FindFile
  std::vector<int64_t> ReadOffsets;    // offsets of every file read
  int Drive = 3;                       // the default drive, C
  Status FailReadsOf = StatusOk;       // non-zero: reads of FailCount bytes fail so
  uint32_t FailCount = 0;
  ClockDate Date{2026, 7, 4};
  ClockTime Time{9, 41, 30, 0};
  uint32_t SleptMs = 0;
  // Row 10 of the screen at the start of each second of pausing.
  std::vector<std::string> PauseRows;
  std::function<void(uint32_t sleptMs)> OnSleep;     // before each slice
  std::function<void(const std::string&)> OnOpen;    // before each OpenFile
};
inline SeamControl Seam;

// The file calls the seam watches, seen through the tap on the table.
inline Status WatchFileCall(const test::TappedCall& call) {
  switch (call.Kind) {
    case test::FileCall::Open:
      if (Seam.OnOpen) Seam.OnOpen(call.Name);
      Seam.Opened.push_back(call.Name);
      break;
    case test::FileCall::Find:
      Seam.Found.push_back(call.Name);
      break;
    case test::FileCall::Read:
      Seam.ReadOffsets.push_back(call.Offset);
      if (Seam.FailReadsOf != StatusOk && call.Count == Seam.FailCount) return Seam.FailReadsOf;
      break;
    default:
      break;
  }
  return StatusOk;
}
inline int SeamDrive() { return Seam.Drive; }
inline void WatchedSleep(uint32_t ms) {
  if (Seam.OnSleep) Seam.OnSleep(Seam.SleptMs);
  if (Seam.SleptMs % 1000 == 0 && ConScreenMode()) Seam.PauseRows.push_back(ConRowText(10));
  Seam.SleptMs += ms;
}

// The platform every test of this fixture runs with.
inline test::FakeParts WatchedParts() {
  return {.Terminal = &Seam.Output, .CallerGone = &Seam.CallerGone, .Date = &Seam.Date, .Time = &Seam.Time};
}
inline void WatchedCalls(PlatformOps& ops) {
  ops.CurrentDrive = SeamDrive;
  ops.SleepMs = WatchedSleep;
}

// The start-up of the layers up to the host's files, in the library's order.
inline void StartHostLayers() {
  InitMultitasker();
  InitRecordFiles();
  InitHostConfig();
  InitUserFile();
  InitSubboards();
}

// What the fixture builds on, by layer: the start-up of every run and what
// Make writes. A fixture of a layer above puts its own in after SetUp.
struct FixtureLayers {
  void (*StartUp)() = StartHostLayers;
  bool (*MakeInstallation)(const std::string& dir, const HostOptions& options, HostInstall& install,
                           std::string& error) = MakeHostFiles;
};
inline FixtureLayers Layers;

inline std::function<void()>& RunBody() {
  static std::function<void()> body;
  return body;
}

// Runs the body as one run of the program after the layers' start-up: the
// exit code, and the end-of-program handlers run as at any end.
inline int RunAsProgram(std::function<void()> body) {
  RunBody() = std::move(body);
  int code = RunProgram(
      [](int, char**) {
        Layers.StartUp();
        RunBody()();
        return 0;
      },
      0, nullptr);
  RunBody() = nullptr;
  return code;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<TempFolder>();
    root_ = folder_->Path;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    drive_ = std::make_unique<ScopedEnv>("ZUNK_DRIVE_C", root_.c_str());
    slbbs_ = std::make_unique<ScopedEnv>("SLBBS", nullptr);
    Seam = SeamControl{};
    Layers = FixtureLayers{};
    platform_ = std::make_unique<test::ScopedFakePlatform>(WatchedParts(), WatchedCalls);
    tap_ = std::make_unique<test::ScopedCallTap>(test::CallTap{.Before = WatchFileCall});
  }

  void TearDown() override {
    FreeSubboardList();
    tap_.reset();
    platform_.reset();
    MultiNode = false;
    WaitMethod = 0;
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    folder_.reset();
    slbbs_.reset();
    drive_.reset();
  }

  // A host installation in the temporary folder.
  HostInstall Make(const HostOptions& options = HostOptions()) {
    HostInstall install;
    std::string error;
    EXPECT_TRUE(Layers.MakeInstallation(root_, options, install, error)) << error;
    return install;
  }

  void EnterFolder(const std::string& path) {
    std::filesystem::create_directories(path);
    ASSERT_EQ(chdir(path.c_str()), 0) << path;
  }

  void SetSlbbs(const char* value) {
    slbbs_.reset();   // the old value back first, then the new one over it
    slbbs_ = std::make_unique<ScopedEnv>("SLBBS", value);
  }

  std::string root_;

 private:
  std::unique_ptr<TempFolder> folder_;
  std::string old_cwd_;
  std::unique_ptr<ScopedEnv> drive_;
  std::unique_ptr<ScopedEnv> slbbs_;
  std::unique_ptr<test::ScopedFakePlatform> platform_;
  std::unique_ptr<test::ScopedCallTap> tap_;   // over platform_
};

}  // namespace zunk::hosttest
