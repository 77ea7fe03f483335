// The reads of one zunk post process, traced with strace on the real binary.
// A read that comes up short where a base file ends is the end on a local
// file system: no second read is made to hear the file say nothing. Where the
// file system cannot be asked (every fstatfs failing, injected), the end is
// still confirmed by a read that returns nothing. Either way the posting is
// made and the base checks clean.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/host_fixture.h"

namespace zunk::testing {
namespace {

struct Reads {
  int Short = 0;   // reads of a base file that returned fewer bytes than asked, none included
  int Empty = 0;   // reads of a base file that returned none
};

// strace -f -y lines: "1234 pread64(3</p/MAIL.HDR>, "..."..., 4614, 263820) = 1214".
Reads CountReads(const std::string& trace) {
  Reads r;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const std::size_t call = line.find("pread64(");
    if (call == std::string::npos) continue;
    const std::size_t open = line.find('<', call), close = line.find('>', call);
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string path = line.substr(open + 1, close - open - 1);
    bool base = false;
    for (const char* ext : {".HDR", ".MSG", ".MBR", ".JNL"}) base = base || path.ends_with(ext);
    if (!base) continue;
    const std::size_t equals = line.rfind(" = ");
    const std::size_t comma = line.rfind(", ", equals);
    const std::size_t asked_at = line.rfind(", ", comma - 1);
    if (equals == std::string::npos || comma == std::string::npos || asked_at == std::string::npos) continue;
    if (line.compare(equals + 3, 1, "-") == 0) continue;
    const long got = std::stol(line.substr(equals + 3));
    const long asked = std::stol(line.substr(asked_at + 2, comma - asked_at - 2));
    if (got == 0 && asked > 0) ++r.Empty;
    if (got > 0 && got < asked) ++r.Short;
  }
  return r;
}

TEST(ZunkmbReads, AShortReadAtABaseFilesEndIsTheEndWhereTheFileSystemIsKnown) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* Name;
    std::vector<std::string> Inject;
    bool Confirmed;   // the end is confirmed by an empty read
  };
  const std::vector<Case> cases = {
      {"a local file system", {}, false},
      {"a file system that cannot be asked", {"-e", "inject=fstatfs:error=EIO"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestHost host = MakeTestHost();
    // The journal's file is there after a first posting, as for every later one.
    ASSERT_EQ(Post(host, "A", "SYSOP", "First", "text\n").Status, 0);
    const std::string trace = host.Dir->Path + "/trace.txt";
    RunOptions options;
    options.Input = Lines(20, 60, "T");
    options.Env = {{"ZUNK_LOG", ""}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    options.TimeoutMs = 20000;
    std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-qq", "-y", "-o", trace, "-e", "trace=pread64,fstatfs"};
    argv.insert(argv.end(), c.Inject.begin(), c.Inject.end());
    const std::vector<std::string> post = {BinaryPath("zunkmb"), "post", host.Base, "--from", "A", "--to", "SYSOP",
                                           "--subject", "Second"};
    argv.insert(argv.end(), post.begin(), post.end());
    const RunResult r = testing::Run(argv, options);
    ASSERT_EQ(r.Status, 0) << r.Err;
    const Reads reads = CountReads(ReadWholeFile(trace));
    EXPECT_GE(reads.Short, 2);   // .HDR and .MSG are read up to their ends
    if (c.Confirmed) {
      EXPECT_GE(reads.Empty, reads.Short);
    } else {
      EXPECT_EQ(reads.Empty, 0);
    }
    const RunResult check = Zunkmb({"check", host.Base});
    EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
    const RunResult list = Zunkmb({"list", host.Base});
    EXPECT_NE(list.Out.find("First"), std::string::npos) << list.Out;
    EXPECT_NE(list.Out.find("Second"), std::string::npos) << list.Out;
  }
}

}  // namespace
}  // namespace zunk::testing
