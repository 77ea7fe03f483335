// The main flow: the three endings of the text loop, the line limit, page
// clearing, the "no" answer, the caller hanging up and a temporary file that
// cannot be made.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/door.h"
#include "door/door_internal.h"
#include "door/door_run.h"
#include "door/door_text.h"

namespace zunk {
namespace {

using test::DoorWords;
using test::Letters;
using test::RunDoorProgram;
using test::RunOptions;
using test::RunResult;
using test::Screen;
using test::Script;

using test::Padded;
using test::Posted;

const std::string kAborted = Padded(std::string(27, ' ') + "Message Has Been Aborted!");
const std::string kLimitQuestion = "You Have Reached The MAXIMUM Line Limit -- Save Message? ";

TEST(Endings, StarSavesAndBangAborts) {
  struct Case {
    const char* Name;
    const char* Brag;
    Script Typed;       // after the answer
    std::string Stored; // before any brag line
    bool Saved;
    bool BragWanted;
  };
  const std::vector<Case> cases = {
      {"* on the first line", "N", Script{}.Line("*"), "", true, false},
      {"* on the first line with the brag line", "Y", Script{}.Line("*"), "", true, true},
      {"brag line y", "y", Script{}.Line("one").Line("two").Line("*"), "one\r\ntwo\r\n", true, true},
      {"brag line N", "N", Script{}.Line("one").Line("*"), "one\r\n", true, false},
      {"brag line yes declines", "yes", Script{}.Line("one").Line("*"), "one\r\n", true, false},
      {"! on the first line", "Y", Script{}.Line("!"), "", false, false},
      {"! after text", "Y", Script{}.Line("one").Line("!"), "one\r\n", false, false},
      {"a blank before * is text", "N", Script{}.Line(" *").Line("**").Line("!!").Line("*"),
       " *\r\n**\r\n!!\r\n", true, false},
      {"an empty line is a line", "N", Script{}.Enter().Line("*"), "\r\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Script keys = Script{}.Keys("Y");
    for (const std::string& chunk : c.Typed.Chunks) keys.Keys(chunk);
    keys.Line("never");
    RunResult r = RunDoorProgram(DoorWords("C", c.Brag), keys);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.ChunksRead, keys.Chunks.size() - 1);
    EXPECT_EQ(r.TempName, TempFileName);
    ASSERT_GE(r.TempBytes.size(), c.Stored.size());
    EXPECT_EQ(r.TempBytes.substr(0, c.Stored.size()), c.Stored);
    if (c.BragWanted) {
      test::ExpectBragLine(r.TempBytes.substr(c.Stored.size()));
    } else {
      EXPECT_EQ(r.TempBytes, c.Stored);
    }
    EXPECT_EQ(Posted(r.Final()), c.Saved);
    if (!c.Saved) {
      EXPECT_EQ(r.Final().Row(10), kAborted);
    }
    EXPECT_TRUE(r.FilesAfter.empty());
  }
}

TEST(Endings, LineLimitAsksToSave) {
  struct Case {
    const char* Name;
    const char* MaxLines;
    int Lines;            // typed before the question
    const char* Reply;
    bool Saved;
  };
  const std::vector<Case> cases = {
      {"limit 2, Y", "2", 2, "Y", true},
      {"limit 2, y", "2", 2, "y", true},
      {"limit 2, yes aborts", "2", 2, "yes", false},
      {"limit 2, N", "2", 2, "N", false},
      {"limit 2, nothing", "2", 2, "", false},
      {"limit 1", "1", 1, "Y", true},
      {"limit 0", "0", 1, "Y", true},
      {"limit -5", "-5", 1, "y", true},
      {"limit abc", "abc", 1, "Y", true},
      {"limit 99 by default", "", 99, "Y", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Script keys = Script{}.Keys("Y");
    std::string stored;
    for (int i = 1; i <= c.Lines; ++i) {
      std::string line = "line " + std::to_string(i);
      keys.Line(line);
      stored += line + "\r\n";
    }
    // The reply, then its Enter: the reply is echoed after the question.
    keys.Keys(c.Reply).Enter().Line("never");
    // The brag line is asked for but never comes on this path.
    RunResult r = RunDoorProgram(DoorWords("C", "Y", c.MaxLines), keys);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.ChunksRead, keys.Chunks.size() - 1);
    EXPECT_EQ(r.TempBytes, stored);
    const Screen& asked = r.BeforeChunk[static_cast<std::size_t>(c.Lines) + 1];
    EXPECT_EQ(asked.Row(10), Padded(std::string(11, ' ') + kLimitQuestion));
    EXPECT_EQ(asked.CursorColumn, 12 + static_cast<int>(kLimitQuestion.size()));
    EXPECT_EQ(asked.CursorRow, 10);
    const Screen& replied = r.BeforeChunk[static_cast<std::size_t>(c.Lines) + 2];
    std::string reply = c.Reply;
    EXPECT_EQ(replied.Text(69, 10, reply.size() + 1), reply + " ");
    EXPECT_EQ(replied.CursorColumn, 69 + static_cast<int>(reply.size()));
    EXPECT_EQ(Posted(r.Final()), c.Saved);
    if (!c.Saved) {
      EXPECT_EQ(r.Final().Row(10), kAborted);
    }
    EXPECT_TRUE(r.FilesAfter.empty());
    // No host here: a save ends unsaved, and keeps the lines; an abort keeps nothing.
    ASSERT_EQ(r.Kept.size(), c.Saved ? 1u : 0u);
    if (c.Saved) {
      EXPECT_EQ(r.Kept[0].substr(r.Kept[0].find("\n\n") + 2), stored);
    }
  }
}

TEST(Endings, LineLimitKeepsALongLineWhole) {
  const std::string line = Letters(59) + " " + Letters(10, 'k');
  RunResult r = RunDoorProgram(DoorWords("N", "N", "1"), Script{}.Keys("Y").Keys(line).Line("Y"));
  EXPECT_EQ(r.TempBytes, line + "\r\n");
  EXPECT_TRUE(Posted(r.Final()));
}

TEST(Flow, TextWindowClearsEveryTenLines) {
  Script keys = Script{}.Keys("Y");
  for (int i = 1; i <= 25; ++i) keys.Line("text " + std::to_string(i));
  keys.Line("*");
  RunResult r = RunDoorProgram(DoorWords("N"), keys);
  std::string stored;
  for (int i = 1; i <= 25; ++i) stored += "text " + std::to_string(i) + "\r\n";
  EXPECT_EQ(r.TempBytes, stored);
  // At the first key of line 21: lines 11 to 20 are gone, 21 stands on row 14.
  const Screen& s = r.BeforeChunk[21];
  EXPECT_EQ(s.Row(14), Padded("Ln[21]>"));
  for (int row = 15; row <= 25; ++row) EXPECT_EQ(s.Row(row), std::string(80, ' '));
  // At the first key of line 20: lines 11 to 19 on rows 14 to 22.
  const Screen& t = r.BeforeChunk[20];
  EXPECT_EQ(t.Row(14), Padded("Ln[11]>text 11"));
  EXPECT_EQ(t.Row(22), Padded("Ln[19]>text 19"));
  EXPECT_EQ(t.Row(23), Padded("Ln[20]>"));
  // The header stays.
  EXPECT_EQ(t.Text(8, 12, 3), "1==");
}

TEST(Flow, NoAnswerEndsWithoutFileHeaderOrCredit) {
  for (const char* mode : {"C", "N"}) {
    SCOPED_TRACE(mode);
    RunResult r = RunDoorProgram(DoorWords(mode), Script{}.Keys("n").Line("never"));
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.ChunksRead, 1u);
    EXPECT_TRUE(r.TempName.empty());
    EXPECT_TRUE(r.FilesAfter.empty());
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(r.Final().Row(row), std::string(80, ' '));
    EXPECT_EQ(r.Final().CursorColumn, 1);
    EXPECT_EQ(r.Final().CursorRow, 2);
    // Names are left as given.
    EXPECT_EQ(DoorParameters.UserName.Str(), "John_Q_Public");
  }
}

TEST(Flow, UnderscoresBecomeBlanksWhenTheDoorRuns) {
  RunResult r = RunDoorProgram({"_John__Q_", "C", "1", "1", "N", "The_Sysop_"}, Script{}.Keys("Y").Line("!"));
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(DoorParameters.UserName.Str(), " John  Q ");
  EXPECT_EQ(DoorParameters.SysopName.Str(), "The Sysop ");
}

TEST(Flow, HangingUpAbortsAndLeavesNothing) {
  struct Case {
    const char* Name;
    Script Keys;
  };
  const std::vector<Case> cases = {
      {"at the question", Script{}},
      {"in a line", Script{}.Keys("Y").Line("first").Keys("half a li")},
      {"in the menu", Script{}.Keys("Y").Keys("abc").Escape()},
      {"at the abort question", Script{}.Keys("Y").Keys("abc").Escape().Keys("A")},
      {"at the line limit question", Script{}.Keys("Y").Line("a").Line("b").Keys("Y")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RunResult r = RunDoorProgram(DoorWords("C", "Y", "2"), c.Keys);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.ChunksRead, c.Keys.Chunks.size());
    EXPECT_TRUE(r.FilesAfter.empty());
    EXPECT_FALSE(Posted(r.Final()));
    EXPECT_NE(r.Final().Text(28, 10, 25), "Message Has Been Aborted!");
    EXPECT_TRUE(r.Pauses.empty() || r.Pauses.back().Ms == 500u);   // no closing steps
    EXPECT_EQ(TempFile.LockHandle, -1);
    EXPECT_EQ(TempFile.Handle, -1);
  }
}

Status RefusedCreate(const char*, int*) { return StatusAccessDenied; }

TEST(Flow, TemporaryFileThatCannotBeMadeIsARuntimeError) {
  RunOptions options;
  options.Faults = [](PlatformOps& ops) { ops.CreateNewFile = RefusedCreate; };
  RunResult r = RunDoorProgram(DoorWords("C"), Script{}.Keys("Y").Line("never"), options);
  EXPECT_EQ(r.ExitCode, StatusAccessDenied);
  EXPECT_EQ(r.ChunksRead, 1u);
  std::string report = "Runtime error " + std::to_string(r.ExitCode);
  bool shown = false;
  for (int row = 1; row <= 25; ++row) shown = shown || r.Final().Row(row).find(report) != std::string::npos;
  EXPECT_TRUE(shown) << report;
  EXPECT_TRUE(r.FilesAfter.empty());
}

}  // namespace
}  // namespace zunk
