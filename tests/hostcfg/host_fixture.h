// The fixture of the host-file tests and of the door's posting tests: a
// temporary folder that drive C: stands for, the current folder moved into
// it, SLBBS under the test's control, the terminal's output captured, and a
// way to run a piece of the program as a whole run with its exit code.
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

#include "common/fake_platform.h"
#include "common/scoped_env.h"
#include "common/temp_folder.h"
#include "hostcfg/config.h"
#include "hostcfg/subboard.h"
#include "msgbase/base.h"
#include "msgbase/startup.h"
#include "msgbase/encode.h"
#include "msgbase/layout.h"
#include "platform/console/console.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "recfile/locking.h"
#include "timing/timing.h"
#include "tools/install.h"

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

inline Status WatchedOpen(const char* name, int* handle) {
  if (Seam.OnOpen) Seam.OnOpen(name);
  Seam.Opened.push_back(name);
  return DefaultPlatform().OpenFile(name, handle);
}
inline Status WatchedFind(const char* name, int64_t* size) {
  Seam.Found.push_back(name);
  return DefaultPlatform().FindFile(name, size);
}
inline Status WatchedRead(int handle, int64_t offset, void* buffer, uint32_t count) {
  Seam.ReadOffsets.push_back(offset);
  if (Seam.FailReadsOf != StatusOk && count == Seam.FailCount) return Seam.FailReadsOf;
  return DefaultPlatform().ReadFile(handle, offset, buffer, count);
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
  ops.OpenFile = WatchedOpen;
  ops.FindFile = WatchedFind;
  ops.ReadFile = WatchedRead;
  ops.CurrentDrive = SeamDrive;
  ops.SleepMs = WatchedSleep;
}

inline std::function<void()>& RunBody() {
  static std::function<void()> body;
  return body;
}

// Runs the body as one run of the program after the library's start-up: the
// exit code, and the end-of-program handlers run as at any end.
inline int RunAsProgram(std::function<void()> body) {
  RunBody() = std::move(body);
  int code = RunProgram(
      [](int, char**) {
        StartLibrary();
        RunBody()();
        return 0;
      },
      0, nullptr);
  RunBody() = nullptr;
  return code;
}

// What a message base holds, read from its files' bytes.
struct PostedMessage {
  int32_t Record = 0;
  MessageHeader Header;
  std::vector<std::string> Lines;   // decoded when the base is compressed
};
struct BaseContent {
  SubboardInfo Info;
  std::vector<PostedMessage> Messages;   // in record order
  std::vector<MemberRecord> Members;
};

inline std::vector<std::string> SplitStoredText(const std::string& text, bool compressed) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', start)) {
    std::string line = text.substr(start, cr - start);
    if (compressed) {
      std::string plain;
      EXPECT_TRUE(DecodeLine(line, plain)) << line;
      line = plain;
    }
    lines.push_back(line);
    start = cr + 1;
  }
  EXPECT_EQ(start, text.size()) << "the text ends with a line end";
  return lines;
}

// stem: the base's files without their extension.
inline BaseContent ReadBase(const std::string& stem) {
  BaseContent content;
  const std::string hdr = ReadWholeFile(stem + ".HDR");
  const std::string msg = ReadWholeFile(stem + ".MSG");
  const std::string mbr = ReadWholeFile(stem + ".MBR");
  auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  if (hdr.size() < static_cast<std::size_t>(HeaderDataOffset)) {
    ADD_FAILURE() << "short .HDR";
    return content;
  }
  DecodeSubboardInfo(bytes(hdr) + SubboardInfoOffset, content.Info);
  FileHeader hh, mh, bh;
  DecodeFileHeader(bytes(hdr), hh);
  DecodeFileHeader(bytes(msg), mh);
  DecodeFileHeader(bytes(mbr), bh);
  const std::size_t blocks = (msg.size() - static_cast<std::size_t>(mh.DataOffset)) / TextBlockSize;
  for (std::size_t at = static_cast<std::size_t>(hh.DataOffset); at + MessageHeaderSize <= hdr.size();
       at += MessageHeaderSize) {
    PostedMessage message;
    message.Record = static_cast<int32_t>((at - static_cast<std::size_t>(hh.DataOffset)) / MessageHeaderSize + 1);
    DecodeMessageHeader(bytes(hdr) + at, message.Header);
    if (message.Header.Status != 0) continue;   // a free record
    std::string text;
    std::size_t steps = 0;
    for (int32_t b = message.Header.FirstBlock; b != 0 && steps <= blocks; ++steps) {
      const std::size_t offset = static_cast<std::size_t>(mh.DataOffset) + static_cast<std::size_t>(b - 1) * TextBlockSize;
      if (b < 0 || offset + TextBlockSize > msg.size()) {
        ADD_FAILURE() << "text block " << b << " outside .MSG";
        break;
      }
      TextBlock block;
      DecodeTextBlock(bytes(msg) + offset, block);
      EXPECT_EQ(block.Status, 1);
      text += block.Text.Str();
      b = block.Next;
    }
    message.Lines = SplitStoredText(text, content.Info.Compressed != 0);
    content.Messages.push_back(std::move(message));
  }
  for (std::size_t at = static_cast<std::size_t>(bh.DataOffset); at + MemberRecordSize <= mbr.size();
       at += MemberRecordSize) {
    MemberRecord member;
    DecodeMemberRecord(bytes(mbr) + at, member);
    content.Members.push_back(member);
  }
  return content;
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
    platform_ = std::make_unique<test::ScopedFakePlatform>(WatchedParts(), WatchedCalls);
  }

  void TearDown() override {
    FreeSubboardList();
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
    EXPECT_TRUE(MakeHost(root_, options, install, error)) << error;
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
};

}  // namespace zunk::hosttest
