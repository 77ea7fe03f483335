// The test fixture of the message base tests: a temporary folder holding a
// base named MAIL, the subboard list entry that leads OpenBase to it, and a
// platform whose clock, random numbers and terminal the test controls.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base_image.h"
#include "common/call_tap.h"
#include "common/fake_platform.h"
#include "hostcfg/subboard.h"
#include "msgbase/base.h"
#include "msgbase/post.h"
#include "msgbase/text.h"
#include "platform/platform.h"

namespace zunk::test {

struct PlatformControl {
  ClockDate Date{2026, 3, 15};
  ClockTime Time{14, 30, 45, 12};
  uint8_t Random = 5;
  uint8_t RandomStep = 0;      // added after each draw
  uint32_t Seed = 0;
  bool Seeded = false;
  std::string Output;          // everything written to the terminal
  int Reads = 0;               // file reads and writes through the seam
  int Writes = 0;
  bool FailReads = false;      // every read through the seam fails
};
extern PlatformControl Control;

class BaseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the image as MAIL.HDR/.MSG/.MBR and opens it with all three files.
  void OpenImage(const BaseImage& image);
  BaseImage Files() const { return ReadBase(dir_.Path, "MAIL"); }
  std::string Stem() const { return dir_.Path + "/MAIL"; }

  // A header as the door fills it.
  static MessageHeader NewHeader(const std::string& from, const std::string& to, const std::string& subject);
  static LineList* Lines(const std::vector<std::string>& lines);
  // Posts the lines and releases the list.
  int32_t Post(const std::vector<std::string>& lines, MessageHeader& header, int32_t replyTo = 0,
               bool progress = true, bool assignId = true);

  TempFolder dir_;
  SubboardEntry entry_;

 private:
  std::unique_ptr<ScopedFakePlatform> platform_;
  std::unique_ptr<ScopedCallTap> tap_;   // over platform_
};

}  // namespace zunk::test
