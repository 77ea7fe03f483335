// The cause of a failure at the tool's start, as the sysop reads it: EIO
// injected with strace into each stat, open and read of each of a base's
// files in turn, on the real binary. A call whose failure the tool meets
// names the file and the system's words on standard error and in the log,
// never "no such file" or another node's lock, and leaves the base as it
// was; a call whose failure it does not meet (a name matched on the way)
// lets the posting through whole.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/host_fixture.h"

namespace zunk::testing {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const std::size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

TEST(ZunkmbCauses, AnIoErrorAtTheToolsStartNamesTheFileAndTheSystemsWords) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  TestHost host = MakeTestHost();
  const std::string log = host.Dir->Path + "/causes.log";
  for (const char* ext : {".HDR", ".MSG", ".MBR"}) {
    for (const char* call : {"statx", "newfstatat", "openat", "pread64"}) {
      int failed = 0;
      for (int when = 1; when <= 4; ++when) {
        const std::string file = host.Base + ext;
        const std::string row = std::string(ext + 1) + " " + call + " #" + std::to_string(when);
        SCOPED_TRACE(row);
        const std::string hdr = ReadWholeFile(host.Base + ".HDR"), msg = ReadWholeFile(host.Base + ".MSG"),
                          mbr = ReadWholeFile(host.Base + ".MBR");
        std::filesystem::remove(log);
        RunOptions options;
        options.Input = "text\n";
        // LeakSanitizer cannot run under ptrace: the sanitizer build checks
        // these runs for everything else.
        options.Env = {{"ZUNK_LOG", log}, {"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"}};
        options.TimeoutMs = 20000;
        const RunResult r = testing::Run({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", file, "-e",
                                 std::string("trace=") + call, "-e",
                                 std::string("inject=") + call + ":error=EIO:when=" + std::to_string(when),
                                 BinaryPath("zunkmb"), "post", host.Base, "--from", "A", "--to", "SYSOP",
                                 "--subject", "S"},
                                options);
        const std::string logged = ReadWholeFile(log);
        std::cout << "  " << row << ": exit " << r.Status << ", " << (r.Err.empty() ? LastLine(r.Out) : LastLine(r.Err))
                  << "\n";
        if (r.Status == 0) {
          EXPECT_TRUE(Has(r.Out, "Posted message ")) << r.Out;
          EXPECT_TRUE(Has(logged, " outcome=done ")) << logged;
          continue;
        }
        ++failed;
        EXPECT_EQ(r.Status, 2) << r.Err;
        EXPECT_TRUE(Has(r.Err, file)) << r.Err;
        EXPECT_TRUE(Has(r.Err, ": Input/output error")) << r.Err;
        EXPECT_FALSE(Has(r.Err, "no such file")) << r.Err;
        EXPECT_FALSE(Has(r.Err, "locked by another node")) << r.Err;
        EXPECT_TRUE(Has(logged, " outcome=stopped ")) << logged;
        // A report the tool showed goes into the log with its cause.
        if (Has(r.Err, "READ Error")) {
          EXPECT_TRUE(Has(logged, ": Input/output error)\"")) << logged;
        }
        EXPECT_TRUE(ReadWholeFile(host.Base + ".HDR") == hdr);
        EXPECT_TRUE(ReadWholeFile(host.Base + ".MSG") == msg);
        EXPECT_TRUE(ReadWholeFile(host.Base + ".MBR") == mbr);
      }
      // The injection reached the file each time: some call of the kind
      // was the tool's own.
      EXPECT_GT(failed, 0) << ext << " " << call;
    }
  }
  const RunResult checked = Zunkmb({"check", host.Base});
  EXPECT_EQ(checked.Status, 0) << checked.Out;
}

// A link planted where a base's journal goes (by a user who may write into
// the base's folder) is never written through: the posting stops with the
// WRITE report and its cause, and the file it leads to keeps its bytes.
TEST(ZunkmbPlanted, AJournalThatIsALinkIsNeverWrittenThrough) {
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "a dangling link" : "a link to a file of the BBS's user");
    TestHost host = MakeTestHost();
    const std::string victim = host.Dir->Path + "/victim";
    if (!dangling) WriteWholeFile(victim, "the BBS user's own file\n");
    std::filesystem::create_symlink(victim, host.Base + ".JNL");
    const std::string hdr = ReadWholeFile(host.Base + ".HDR");
    const RunResult r = Post(host, "A", "SYSOP", "S", "text\n");
    EXPECT_EQ(r.Status, 2);
    EXPECT_TRUE(Has(r.Err, "Error 5 on file " + host.Base + ".JNL (open " + host.Base +
                               ".JNL: a symbolic link, which is not followed)"))
        << r.Err;
    EXPECT_EQ(std::filesystem::exists(victim), !dangling);
    if (!dangling) {
      EXPECT_EQ(ReadWholeFile(victim), "the BBS user's own file\n");
    }
    EXPECT_TRUE(ReadWholeFile(host.Base + ".HDR") == hdr);
  }
}

}  // namespace
}  // namespace zunk::testing
