// zunkmb post's date and time and its log stamp from one reading of the
// clock, with the clock passing midnight at each reading in turn, and a year
// the host's headers cannot hold refused. The tool runs in this process on a
// clock rig; the base is looked at with the real zunkmb afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/midnight_rig.h"
#include "common/scoped_env.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "tests/tools/host_fixture.h"
#include "tools/zunkmb.h"

namespace zunk::testing {
namespace {

std::string input;
std::size_t inputAt = 0;
std::string errors;

long FeedInput(void* buffer, std::size_t size) {
  const std::size_t n = std::min(size, input.size() - inputAt);
  std::memcpy(buffer, input.data() + inputAt, n);
  inputAt += n;
  return static_cast<long>(n);
}
bool KeepOutput(const void*, std::size_t) { return true; }
void KeepErrors(const void* data, std::size_t size) { errors.append(static_cast<const char*>(data), size); }

// zunkmb post in this process on the rig: its exit code.
int PostOnRig(const std::string& base, const std::string& text) {
  input = text;
  inputAt = 0;
  errors.clear();
  PlatformOps ops = Platform();
  test::UseMidnightRig(ops);
  ops.InputRead = FeedInput;
  ops.TermWrite = KeepOutput;
  ops.ErrorWrite = KeepErrors;
  ScopedPlatform rig(ops);
  static std::vector<std::string> words;
  words = {"zunkmb", "post", base, "--from", "Jane Caller", "--to", "SYSOP", "--subject", "Late"};
  static std::vector<char*> argv;
  argv.clear();
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return RunProgram(ZunkmbMain, static_cast<int>(words.size()), argv.data());
}

std::string LastLine(const std::string& text) {
  const std::size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  const std::size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
}

TEST(ToolClock, APostingIsDatedByOneReadingOfTheClock) {
  TestHost host = MakeTestHost();
  const std::string log = host.Dir->Path + "/sysop.log";
  test::ScopedEnv logged("ZUNK_LOG", log.c_str());
  test::Midnight = test::MidnightRig{};
  test::Midnight.Before = 1 << 30;
  ASSERT_EQ(PostOnRig(host.Base, "counting\n"), 0) << errors;
  const int readings = test::Midnight.Readings;
  ASSERT_GE(readings, 2);
  for (int before = 0; before <= readings; ++before) {
    SCOPED_TRACE("midnight after " + std::to_string(before) + " of " + std::to_string(readings) + " readings");
    test::Midnight = test::MidnightRig{};
    test::Midnight.Before = before;
    ASSERT_EQ(PostOnRig(host.Base, "line " + std::to_string(before) + "\n"), 0) << errors;
    const std::vector<int32_t> numbers = ListedNumbers(Zunkmb({"list", host.Base}).Out);
    ASSERT_FALSE(numbers.empty());
    const RunResult read = Zunkmb({"read", host.Base, std::to_string(numbers.back()), "--header"});
    const bool oldDay = read.Out.find("2026-12-31 23:59") != std::string::npos;
    const bool newDay = read.Out.find("2027-01-01 00:00") != std::string::npos;
    EXPECT_TRUE(oldDay != newDay) << read.Out;
    const std::string stamp = LastLine(ReadWholeFile(log)).substr(0, 19);
    EXPECT_TRUE(stamp == "2026-12-31T23:59:59" || stamp == "2027-01-01T00:00:00") << stamp;
  }
}

TEST(ToolClock, AYearTheHostCannotStoreIsRefused) {
  TestHost host = MakeTestHost();
  for (ClockDate day : {ClockDate{2080, 1, 1}, ClockDate{1979, 12, 31}}) {
    SCOPED_TRACE(day.Year);
    test::Midnight = test::MidnightRig{day, day, 0, 0};
    EXPECT_EQ(PostOnRig(host.Base, "far off\n"), 1);
    EXPECT_NE(errors.find("nothing posted: the clock's year " + std::to_string(day.Year) +
                          " cannot be stored in a message header (1980 to 2079)"),
              std::string::npos)
        << errors;
  }
  test::Midnight = test::MidnightRig{{2079, 12, 31}, {2079, 12, 31}, 0, 0};
  EXPECT_EQ(PostOnRig(host.Base, "the last year\n"), 0) << errors;
  EXPECT_EQ(ListedNumbers(Zunkmb({"list", host.Base}).Out), std::vector<int32_t>{1});
  EXPECT_NE(Zunkmb({"read", host.Base, "1", "--header"}).Out.find("2079-12-31"), std::string::npos);
}

}  // namespace
}  // namespace zunk::testing
