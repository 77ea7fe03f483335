// What zunkmb check and zunkmb repair cost on a sound base, in one run:
//   - the file calls each makes (through the platform table), by kind, in a
//     base of 4 and of 1,000 messages: the reads should grow with the
//     records, not with the 2,048 slots of the two indexes;
//   - their time in a folder of the disk, beside a floor measured in the
//     same run: reading the base's three files whole, once.
// A repair of a sound base reads everything, finds nothing to change and
// runs the check after it. Usage: bench_repair [--runs K] [--disk FOLDER]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/call_tap.h"
#include "msgbase/base.h"
#include "msgbase/install.h"
#include "msgbase/layout.h"
#include "msgbase/post.h"
#include "msgbase/startup.h"
#include "msgbase/text.h"
#include "platform/platform.h"
#include "recfile/locking.h"
#include "tools/cli.h"
#include "tools/mbfiles.h"
#include "tools/zunkmb.h"
#include "figures.h"

namespace {

using namespace zunk;
using bench::Clock;
using bench::Median;
using bench::MicrosSince;

void CheckOr(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_repair: %s failed\n", what);
    std::exit(1);
  }
}

// A base of count messages to SYSOP, every fifth a reply to the one before.
std::string MakeBase(const std::string& parent, int count) {
  std::string pattern = parent + "/zunk-repair-XXXXXX";
  CheckOr(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  HostOptions options;
  HostInstall install;
  std::string error;
  CheckOr(MakeHost(pattern, options, install, error), "making the host");
  CheckOr(OpenBaseFiles(install.MailBase, error), "opening the base");
  MultiNode = false;
  for (int i = 1; i <= count; ++i) {
    LineList* lines = new LineList;
    ClearLineList(*lines);
    AddLine(*lines, "message " + std::to_string(i) + " of the base, a line of some sixty characters");
    AddLine(*lines, "and a second one");
    MessageHeader header;
    header.From.Assign("Bench Caller");
    header.To.Assign("SYSOP");
    header.Subject.Assign("Message " + std::to_string(i));
    header.Date = PackedDate{26, 12, 24};
    header.Time = PackedTime{17, static_cast<uint8_t>(i % 60)};
    header.Id = 0x20000000 + i * 7919;
    CheckOr(PostMessage(*lines, header, i % 5 == 0 ? -(i - 1) : 0, false, false) != 0, "building the base");
    FreeLineList(lines);
  }
  CloseBase();
  return install.MailBase;
}

struct Calls {
  int Reads = 0, Writes = 0, Locks = 0, Total = 0;
};

Calls Counted(const test::ScopedCallTap& tap) {
  Calls c;
  c.Reads = tap.Count(test::FileCall::Read) + tap.Count(test::FileCall::ReadPart);
  c.Writes = tap.Count(test::FileCall::Write);
  c.Locks = tap.Count(test::FileCall::Lock) + tap.Count(test::FileCall::LockWithin);
  c.Total = tap.Total();
  return c;
}

Calls RunCheck(const std::string& stem) {
  std::string error;
  test::ScopedCallTap tap;
  CheckOr(OpenLockedBase(stem, "check", error), "opening the base for the check");
  std::vector<std::pair<std::string, std::string>> faults;
  FaultsOfOpenBase(BaseLabel(stem), faults);
  CloseBase();
  CheckOr(faults.empty(), "a check of a sound base");
  return Counted(tap);
}

Calls RunRepair(const std::string& stem) {
  ParsedArguments args;
  args.Words = {stem};
  test::ScopedCallTap tap;
  CheckOr(CommandRepair(args) == ToolOk, "a repair of a sound base");
  return Counted(tap);
}

double FloorMicros(const std::string& stem) {
  const auto t = Clock::now();
  for (const char* ext : {".HDR", ".MSG", ".MBR"}) {
    std::string bytes;
    CheckOr(Platform().ReadWholeFile((stem + ext).c_str(), &bytes, 0x7FFFFFFF) == StatusOk, "reading a file whole");
  }
  return MicrosSince(t);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 30;
  std::string disk = "/var/tmp";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--disk" && i + 1 < argc) disk = argv[++i];
    else {
      std::fprintf(stderr, "usage: bench_repair [--runs K] [--disk FOLDER]\n");
      return 2;
    }
  }
  StartLibrary();
  std::printf("zunkmb check and repair of a sound base in %s, median of %d runs\n", disk.c_str(), runs);
  for (int count : {4, 1000}) {
    const std::string stem = MakeBase(disk, count);
    const Calls check = RunCheck(stem);
    const Calls repair = RunRepair(stem);
    std::vector<double> floor, check_us, repair_us;
    for (int i = 0; i < runs; ++i) {
      floor.push_back(FloorMicros(stem));
      auto t = Clock::now();
      RunCheck(stem);
      check_us.push_back(MicrosSince(t));
      t = Clock::now();
      RunRepair(stem);
      repair_us.push_back(MicrosSince(t));
    }
    const double f = Median(floor);
    std::printf("  %4d messages: check  %5d calls (%4d reads, %d locks)  %8.0f us  %5.1f x floor\n", count,
                check.Total, check.Reads, check.Locks, Median(check_us), Median(check_us) / f);
    std::printf("                 repair %5d calls (%4d reads, %d writes, %d locks)  %8.0f us  %5.1f x floor\n",
                repair.Total, repair.Reads, repair.Writes, repair.Locks, Median(repair_us), Median(repair_us) / f);
    std::printf("                 floor: the three files read whole once, %.0f us\n", f);
    std::filesystem::remove_all(std::filesystem::path(stem).parent_path().parent_path().parent_path());
  }
  return 0;
}
