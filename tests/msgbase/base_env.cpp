// The message base tests' fixture.
#include "base_env.h"

#include "platform/program.h"
#include "recfile/locking.h"
#include "timing/timing.h"

namespace zunk::test {

PlatformControl Control;

namespace {

void RecordSeed(uint32_t seed) {
  Control.Seed = seed;
  Control.Seeded = true;
}
uint8_t DrawRandom() {
  const uint8_t r = Control.Random;
  Control.Random = static_cast<uint8_t>((Control.Random + Control.RandomStep) & 127);
  return r;
}
Status CountAndFail(const TappedCall& call) {
  switch (call.Kind) {
    case FileCall::Read:
    case FileCall::ReadPart:
      ++Control.Reads;
      return Control.FailReads ? StatusAccessDenied : StatusOk;
    case FileCall::Write: ++Control.Writes; return StatusOk;
    default: return StatusOk;
  }
}

}  // namespace

void BaseTest::SetUp() {
  Control = PlatformControl{};
  platform_ = std::make_unique<ScopedFakePlatform>(
      FakeParts{.Terminal = &Control.Output, .Date = &Control.Date, .Time = &Control.Time},
      [](PlatformOps& ops) {
        ops.SeedRandom = RecordSeed;
        ops.Random128 = DrawRandom;
      });
  tap_ = std::make_unique<ScopedCallTap>(CallTap{.Before = CountAndFail});
  MultiNode = false;
  WaitMethod = 7;   // no waits between attempts
  // Start-up as the door makes it; the handlers run at the end of this run.
  RunProgram(
      [](int, char**) {
        InitRecordFiles();
        InitMessageBase();
        return 0;
      },
      0, nullptr);
  entry_.Name.Assign("MAIL");
  entry_.Directory.Assign(dir_.Path + "/");
  entry_.Next = nullptr;
  SubboardList = &entry_;
  Control.Output.clear();
}

void BaseTest::TearDown() {
  CloseBase();
  SubboardList = nullptr;
  MultiNode = false;
  tap_.reset();
  platform_.reset();
}

void BaseTest::OpenImage(const BaseImage& image) {
  WriteBase(dir_.Path, "MAIL", image);
  ASSERT_TRUE(OpenBase("MAIL", AllBaseFiles));
}

MessageHeader BaseTest::NewHeader(const std::string& from, const std::string& to, const std::string& subject) {
  MessageHeader h;
  h.From.Assign(from);
  h.To.Assign(to);
  h.Subject.Assign(subject);
  h.Date = PackedDate{static_cast<uint8_t>(Control.Date.Year % 100), Control.Date.Month, Control.Date.Day};
  h.Time = PackedTime{Control.Time.Hour, Control.Time.Minute};
  return h;
}

LineList* BaseTest::Lines(const std::vector<std::string>& lines) {
  auto* list = new LineList;
  ClearLineList(*list);
  for (const auto& l : lines) AddLine(*list, l);
  return list;
}

int32_t BaseTest::Post(const std::vector<std::string>& lines, MessageHeader& header, int32_t replyTo,
                       bool progress, bool assignId) {
  LineList* list = Lines(lines);
  const int32_t n = PostMessage(*list, header, replyTo, progress, assignId);
  FreeLineList(list);
  return n;
}

}  // namespace zunk::test
