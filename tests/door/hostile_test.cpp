// Whatever bytes arrive, the door neither crashes nor lets a line grow past
// 70 characters, and it ends when the input ends.
#include <random>
#include <string_view>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/door.h"
#include "door/door_internal.h"
#include "door/door_run.h"

namespace zunk {
namespace {

using test::DoorWords;
using test::RunDoorProgram;
using test::RunOptions;
using test::RunResult;
using test::Script;

// Random bytes, weighted towards what the decoder and the editor react to:
// the starts of escape sequences, their parameters, line ends, editing keys,
// telnet commands, and plain text. Without endings, ESC only starts
// sequences and the letters that end a run are left out, so that the run
// goes on to the end of the input.
Script RandomInput(uint32_t seed, std::size_t bytes, bool answerFirst, bool endings) {
  std::mt19937 random(seed);
  const std::string special = endings
      ? "\x1b\x1b\x1b[[[OO~~;;0123456789ABCDHFPQRS\r\r\n\b\x7f\t*!SsAaYyNnCc\xff\xfb\xfa\xf0"
      : "[[[OO~~;;0123456789BDHFPQR\r\r\n\b\x7f\t\xff\xfb\xfa\xf0";
  auto allowed = [endings](char c) {
    return endings || std::string_view("SsAa*!\x1b").find(c) == std::string_view::npos;
  };
  Script s;
  if (answerFirst) s.Keys("Y");
  std::string chunk;
  for (std::size_t i = 0; i < bytes; ++i) {
    uint32_t kind = random() % 8;
    char c;
    if (kind < 3) {
      c = special[random() % special.size()];
    } else if (kind < 6) {
      c = static_cast<char>(' ' + random() % 95);
    } else {
      c = static_cast<char>(random() % 256);
    }
    if (!endings && random() % 12 == 0) chunk += random() % 2 ? "\x1b[" : "\x1bO";
    if (allowed(c)) chunk.push_back(c);
    if (random() % 16 == 0) {
      s.Keys(chunk);
      chunk.clear();
      if (random() % 4 == 0) s.Keys("");   // a pause between packets
    }
  }
  if (!chunk.empty()) s.Keys(chunk);
  return s;
}

int reads = 0;
int faults = 0;

void CheckEditorState() {
  ++reads;
  const EditorStateRecord& e = EditorState;
  bool ok = e.Line.Length <= 70 && e.Remainder.Length <= 70 && e.Column >= e.Line.Length &&
            ConCursorColumn() >= 1 && ConCursorColumn() <= 80 && ConCursorRow() >= 1 && ConCursorRow() <= 25;
  if (!ok && faults++ < 5) {
    ADD_FAILURE() << "line " << int{e.Line.Length} << " column " << e.Column << " remainder "
                  << int{e.Remainder.Length} << " cursor " << ConCursorColumn() << "," << ConCursorRow();
  }
}

TEST(HostileInput, RandomBytesNeverBreakTheDoor) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const char* modes[] = {"C", "M", "N", "x"};
    bool answer = seed % 5 != 0;
    bool endings = seed % 2 == 0;
    Script input = RandomInput(seed, 6000, answer, endings);
    RunOptions options;
    options.KeepScreens = false;
    options.AtRead = CheckEditorState;
    reads = 0;
    faults = 0;
    RunResult r = RunDoorProgram(DoorWords(modes[seed % 4], seed % 2 ? "Y" : "N", seed % 3 == 0 ? "12" : "400"),
                                 input, options);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_GT(reads, 0);
    // Either the input ran out (a hang-up) or the door ended by itself
    // through one of its outcomes; in both cases nothing is left behind.
    bool ended = r.ChunksRead == input.Chunks.size();
    std::string row10 = r.Final().Row(10);
    bool outcome = row10.find("Message Has Been Aborted!") != std::string::npos ||
                   row10.find("Message Aborted!") != std::string::npos ||
                   row10.find("Message Has Been Saved.") != std::string::npos ||
                   EditorState.Answer != 'Y';
    EXPECT_TRUE(ended || outcome) << r.ChunksRead << " of " << input.Chunks.size();
    bool limited = seed % 3 == 0;
    if (!endings && answer && !limited) {
      EXPECT_TRUE(ended);
      EXPECT_GT(EditorState.LineNumber, 100);
    }
    EXPECT_TRUE(r.FilesAfter.empty());
    EXPECT_EQ(TempFile.LockHandle, -1);
  }
}

TEST(HostileInput, BrokenSequencesNeverTypeText) {
  // Unfinished and unknown sequences, reports and telnet commands between
  // two letters: only the letters reach the line.
  const std::vector<std::string> noise = {
      "\x1b[", "\x1b[1;5", "\x1b[99~", "\x1b[12;40R", "\x1b[M !!", "\x1bO", "\x1b[[",
      "\xff\xfb\x01", "\xff\xfa\x18\x01\xff\xf0", "\x1b[<0;10;5M", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20x",
  };
  for (const std::string& n : noise) {
    SCOPED_TRACE(testing::PrintToString(n));
    RunResult r = RunDoorProgram(DoorWords("C"), Script{}.Keys("Y").Keys("a").Keys(n).Keys("").Keys("b\r").Line("*"));
    EXPECT_EQ(r.TempBytes, "ab\r\n");
  }
}

}  // namespace
}  // namespace zunk
