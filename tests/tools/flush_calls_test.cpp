// ZUNK_SYNC=full on a local disk, as the real binary makes its system calls
// (strace): the journal is flushed before the first write of the base; then
// every changed file is written and gets an fdatasync of its own before the
// journal is dropped, the write-back of all of them started before the first
// of those waits, and the waits issued together, each on a thread of its own.
// An fdatasync of a changed file that fails, a growth's included, takes the
// posting back and names that file.
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/host_fixture.h"

namespace zunk::testing {
namespace {

struct Call {
  std::string Thread;
  std::string Name;   // pwrite64, fdatasync, sync_file_range
  std::string File;   // the extension of the base file it names: ".HDR"
  bool Drop = false;  // the journal's 8-byte mark of empty
};

// strace -f -y output, one call a line after its process id:
// "1234 fdatasync(4</p/MAIL.MSG>) = 0".
std::vector<Call> ParseCalls(const std::string& trace) {
  std::vector<Call> calls;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t name = line.find_first_not_of("0123456789 ");
    if (name == std::string::npos) continue;
    const std::string thread = line.substr(0, line.find(' '));
    line.erase(0, name);
    const std::size_t paren = line.find('(');
    if (paren == std::string::npos) continue;
    Call c;
    c.Thread = thread;
    c.Name = line.substr(0, paren);
    const std::size_t open = line.find('<', paren), close = line.find('>', paren);
    if (open != std::string::npos && close != std::string::npos && open < close) {
      const std::string path = line.substr(open + 1, close - open - 1);
      const std::size_t dot = path.find_last_of('.');
      if (dot != std::string::npos) c.File = path.substr(dot);
    }
    c.Drop = c.Name == "pwrite64" && c.File == ".JNL" && line.find(", 8, 0)") != std::string::npos;
    calls.push_back(c);
  }
  return calls;
}

RunResult PostTraced(const TestHost& host, const std::string& trace_file, const std::vector<std::string>& more) {
  RunOptions options;
  options.Input = "hello\n";
  options.Env = {{"ZUNK_SYNC", "full"}, {"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"}};
  options.TimeoutMs = 20000;
  std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-qq", "-y", "-o", trace_file,
                                   "-e", "trace=pwrite64,fdatasync,sync_file_range"};
  argv.insert(argv.end(), more.begin(), more.end());
  const std::vector<std::string> post = {BinaryPath("zunkmb"), "post", host.Base, "--from", "A", "--to", "SYSOP",
                                         "--subject", "S"};
  argv.insert(argv.end(), post.begin(), post.end());
  return testing::Run(argv, options);
}

bool NoJournal(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  return bytes.size() < 8 || bytes.compare(0, 8, std::string(8, '\0')) == 0;
}

TEST(FullSyncCalls, EachChangedFileIsFlushedOnItsOwnAfterTheWriteBackOfAllStarted) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  TestHost host = MakeTestHost();
  const std::string trace = host.Dir->Path + "/trace.txt";
  // The first posting grows .HDR and .MSG; the second fits.
  for (const char* name : {"a posting that grows its files", "a posting that fits"}) {
    SCOPED_TRACE(name);
    const RunResult r = PostTraced(host, trace, {});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::vector<Call> calls = ParseCalls(ReadWholeFile(trace));
    std::size_t journal = calls.size(), journal_sync = calls.size(), drop = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const Call& c = calls[i];
      if (c.File != ".JNL") continue;
      if (c.Name == "pwrite64" && !c.Drop && journal == calls.size()) journal = i;
      if (c.Name == "fdatasync" && journal_sync == calls.size()) journal_sync = i;
      if (c.Drop) drop = i;
    }
    ASSERT_LT(journal, journal_sync);
    ASSERT_LT(journal_sync, drop);
    // Per base file: its last write, and its flushes and write-back starts
    // after that and before the drop.
    std::map<std::string, std::size_t> last_write;
    for (std::size_t i = journal_sync; i < drop; ++i)
      if (calls[i].Name == "pwrite64") last_write[calls[i].File] = i;
    for (std::size_t i = 0; i < journal_sync; ++i)
      EXPECT_FALSE(calls[i].Name == "pwrite64" && calls[i].File != ".JNL") << "a base write before the journal's flush";
    EXPECT_EQ(last_write.size(), 3u);
    std::size_t last_of_all = 0;
    for (const auto& [file, at] : last_write) last_of_all = std::max(last_of_all, at);
    std::size_t first_wait = drop;
    std::map<std::string, int> flushed, started;
    std::set<std::string> threads;
    for (std::size_t i = last_of_all + 1; i < drop; ++i) {
      const Call& c = calls[i];
      EXPECT_NE(c.Name, "pwrite64");
      if (c.Name == "fdatasync") {
        ++flushed[c.File];
        threads.insert(c.Thread);
        first_wait = std::min(first_wait, i);
      }
      if (c.Name == "sync_file_range") {
        ++started[c.File];
        EXPECT_LT(i, first_wait) << c.File << "'s write-back started after the first wait";
      }
    }
    for (const auto& [file, at] : last_write) {
      SCOPED_TRACE(file);
      EXPECT_EQ(flushed[file], 1);
    }
    EXPECT_EQ(started.size(), 3u);
    EXPECT_EQ(threads.size(), 3u);
  }
}

// The flush that fails is a file's growth's, in a posting into an empty
// base, or the changed files' one, in a posting that fits.
TEST(FullSyncCalls, AFailedFlushOfAChangedFileTakesThePostingBackAndNamesTheFile) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* Ext;
    bool Growth;
  };
  const Case cases[] = {{".HDR", true}, {".MSG", true}, {".HDR", false}, {".MSG", false}, {".MBR", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Ext) + (c.Growth ? " growth" : " changed files"));
    TestHost host = MakeTestHost();
    if (!c.Growth) {
      ASSERT_EQ(Post(host, "Alice Wonder", "SYSOP", "First", "one\n").Status, 0);
    }
    const std::string trace = host.Dir->Path + "/trace.txt";
    const std::string file = host.Base + c.Ext;
    const std::string hdr = ReadWholeFile(host.Base + ".HDR"), msg = ReadWholeFile(host.Base + ".MSG"),
                      mbr = ReadWholeFile(host.Base + ".MBR");
    // The file's flushes, counted in the same posting made first and then
    // undone: a growth's is its first, the changed files' its last.
    const bool had_journal = std::filesystem::exists(host.Base + ".JNL");
    const std::string journal = had_journal ? ReadWholeFile(host.Base + ".JNL") : "";
    ASSERT_EQ(PostTraced(host, trace, {}).Status, 0);
    int flushes = 0;
    for (const Call& call : ParseCalls(ReadWholeFile(trace)))
      if (call.Name == "fdatasync" && call.File == c.Ext) ++flushes;
    WriteWholeFile(host.Base + ".HDR", hdr);
    WriteWholeFile(host.Base + ".MSG", msg);
    WriteWholeFile(host.Base + ".MBR", mbr);
    if (had_journal) {
      WriteWholeFile(host.Base + ".JNL", journal);
    } else {
      std::filesystem::remove(host.Base + ".JNL");
    }
    ASSERT_EQ(flushes, c.Growth ? 2 : 1);
    const int when = c.Growth ? 1 : flushes;
    const RunResult r =
        PostTraced(host, trace, {"-P", file, "-e", "inject=fdatasync:error=EIO:when=" + std::to_string(when)});
    EXPECT_EQ(r.Status, 2) << r.Out << r.Err;
    EXPECT_NE(r.Err.find(file), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("WRITE Error"), std::string::npos) << r.Err;
    EXPECT_TRUE(ReadWholeFile(host.Base + ".HDR") == hdr);
    EXPECT_TRUE(ReadWholeFile(host.Base + ".MSG") == msg);
    EXPECT_TRUE(ReadWholeFile(host.Base + ".MBR") == mbr);
    EXPECT_TRUE(NoJournal(host.Base + ".JNL"));
  }
}

}  // namespace
}  // namespace zunk::testing
