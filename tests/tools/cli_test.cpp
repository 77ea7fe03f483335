// zunkmb's command line as a sysop meets it: help for every command, clear
// complaints and status 64 for a wrong command line, and the encode and
// decode filters, all through the real binary; and standard input cut into
// lines however its reads come.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/tools/host_fixture.h"
#include "tools/cli.h"

namespace zunk::testing {
namespace {

TEST(ZunkmbHelp, EveryCommandExplainsItself) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},           {"help"},           {"init", "--help"},  {"list", "--help"},
      {"read", "-h"},       {"mailbox", "--help"}, {"check", "--help"}, {"post", "--help"},
      {"encode", "--help"}, {"decode", "--help"}, {"export", "--help"}, {"import", "--help"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    RunResult r = Zunkmb(args);
    EXPECT_EQ(r.Status, 0);
    std::string expected = "usage: zunkmb " + (args.size() > 1 ? args[0] : std::string("COMMAND"));
    EXPECT_EQ(r.Out.rfind(expected, 0), 0u) << r.Out;
    EXPECT_EQ(r.Err, "");
  }
}

TEST(ZunkmbHelp, WrongCommandLinesAreRefusedWithAReason) {
  struct Case {
    std::vector<std::string> Args;
    std::string Complaint;
  };
  const std::vector<Case> cases = {
      {{}, "usage: zunkmb COMMAND"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"list"}, "list: expects 1 argument"},
      {{"list", "a", "b"}, "list: expects 1 argument"},
      {{"list", "--bogus", "x"}, "unknown option --bogus"},
      {{"read", "x/MAIL"}, "read: expects 2 arguments"},
      {{"read", "x/MAIL", "seven"}, "\"seven\" is not a message number"},
      {{"read", "x/MAIL", "0"}, "\"0\" is not a message number"},
      {{"mailbox", "x/MAIL"}, "mailbox: expects 2 arguments"},
      {{"check"}, "check: expects the base"},
      {{"init"}, "init: expects"},
      {{"init", "d", "--nodes", "0"}, "--nodes"},
      {{"init", "d", "--wait-method", "x"}, "--wait-method"},
      {{"init", "d", "--compressed=yes"}, "takes no value"},
      {{"post", "x/MAIL", "--to", "SYSOP", "--subject", "s"}, "--from is required"},
      {{"post", "x/MAIL", "--from", "A", "--subject", "s"}, "--to is required"},
      {{"post", "x/MAIL", "--from", "A", "--to", "B"}, "--subject is required"},
      {{"post", "x/MAIL", "--from", std::string(26, 'a'), "--to", "B", "--subject", "s"},
       "--from takes at most 25 characters"},
      {{"post", "x/MAIL", "--from", "A", "--to", "B", "--subject", std::string(41, 's')},
       "--subject takes at most 40 characters"},
      {{"post", "x/MAIL", "--from", "A", "--to", "B", "--subject", "s", "--reply-to", "0"},
       "--reply-to takes"},
      {{"post", "x/MAIL", "--from"}, "option --from needs a value"},
      {{"encode", "extra"}, "encode: takes no arguments"},
      {{"export"}, "export: expects the base"},
      {{"import", "a", "b"}, "import: expects the base"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.Args) name += a + " ";
    SCOPED_TRACE(name);
    RunResult r = Zunkmb(c.Args);
    EXPECT_EQ(r.Status, 64);
    EXPECT_NE(r.Err.find(c.Complaint), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "");
  }
}

TEST(ZunkmbHelp, AMissingBaseIsAFailureNotACrash) {
  struct Case {
    std::vector<std::string> Args;
    int Status;
  };
  const std::vector<Case> cases = {
      {{"list"}, 2}, {{"read", "1"}, 2}, {{"mailbox", "SYSOP"}, 2}, {{"check"}, 2},
      {{"export"}, 2}, {{"import"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[0]);
    std::vector<std::string> args = {c.Args[0], "/nonexistent-zunk-folder/MAIL"};
    args.insert(args.end(), c.Args.begin() + 1, c.Args.end());
    RunResult r = Zunkmb(args);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_NE((r.Out + r.Err).find("MAIL.HDR: no such file"), std::string::npos) << r.Out << r.Err;
  }
}

TEST(ZunkmbEncode, TheWorkedExampleComesOutByteForByte) {
  RunResult r = Zunkmb({"encode"}, "the cat and the dog\n");
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "06 1C E3 12 9E 9C E4 6F 67\n");
}

TEST(ZunkmbEncode, DecodeGivesBackEveryLine) {
  // Dictionary texts, runs (13 long, whose count is stored as 0), folded
  // spaces, a trailing blank, an empty line and a line of 255 characters.
  const std::string text =
      "the cat and the dog\n"
      "\n"
      "thing\n"
      "Note: " + std::string(13, '=') + "\n" +
      "a    b\n"
      "ab \n"
      "--------------------------------\n"
      "x                                y\n"
      "You are reading the CR and LF of it, interesting.\n" +
      std::string(255, 'z') + "\n";
  RunResult encoded = Zunkmb({"encode"}, text);
  ASSERT_EQ(encoded.Status, 0) << encoded.Err;
  EXPECT_NE(encoded.Out.find("\n\n"), std::string::npos);   // the empty line stays empty
  RunResult decoded = Zunkmb({"decode"}, encoded.Out);
  EXPECT_EQ(decoded.Status, 0) << decoded.Err;
  EXPECT_EQ(decoded.Out, text);
}

TEST(ZunkmbEncode, BadInputIsNamedByItsLine) {
  RunResult too_long = Zunkmb({"encode"}, "ok\n" + std::string(256, 'a') + "\n");
  EXPECT_EQ(too_long.Status, 1);
  EXPECT_NE(too_long.Err.find("line 2 is longer than 255"), std::string::npos) << too_long.Err;

  RunResult not_hex = Zunkmb({"decode"}, "61 62\n6G\n");
  EXPECT_EQ(not_hex.Status, 1);
  EXPECT_EQ(not_hex.Out, "ab\n\n");
  EXPECT_NE(not_hex.Err.find("line 2 is not"), std::string::npos) << not_hex.Err;
}

}  // namespace
}  // namespace zunk::testing

namespace zunk {
namespace {

// Standard input as reads of a few bytes each, so that line ends, a CR
// before its LF and a last line without one fall across the reads.
struct ChunkedInput {
  std::string Bytes;
  std::size_t At = 0;
  std::size_t Chunk = 1;
} chunked;

long ChunkedRead(void* buffer, std::size_t size) {
  const std::size_t n = std::min({size, chunked.Chunk, chunked.Bytes.size() - chunked.At});
  std::memcpy(buffer, chunked.Bytes.data() + chunked.At, n);
  chunked.At += n;
  return static_cast<long>(n);
}

TEST(ZunkmbInput, LinesAreCutAtEachLfWhateverTheReadsCarry) {
  struct Case {
    const char* Name;
    std::string Input;
    std::vector<std::string> Lines;
  };
  const std::string longLine(40000, 'x');   // longer than one read
  const std::vector<Case> cases = {
      {"nothing", "", {}},
      {"one line", "a\n", {"a"}},
      {"no LF at the end", "a\nb", {"a", "b"}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"a CR alone stays", "a\rb\n\r", {"a\rb", ""}},
      {"two CRs before the LF", "a\r\r\n", {"a\r"}},
      {"empty lines", "\n\n\nc", {"", "", "", "c"}},
      {"a line longer than a read", longLine + "\r\n" + "y", {longLine, "y"}},
  };
  for (const Case& c : cases) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.Name) + ", reads of " + std::to_string(chunk));
      chunked = ChunkedInput{c.Input, 0, chunk};
      PlatformOps ops = Platform();
      ops.InputRead = ChunkedRead;
      ScopedPlatform guard(ops);
      std::vector<std::string> lines = {"left from before"};
      ASSERT_TRUE(ReadInputLines(lines));
      EXPECT_EQ(lines, c.Lines);
    }
  }
}

}  // namespace
}  // namespace zunk
