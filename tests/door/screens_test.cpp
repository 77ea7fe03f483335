// The question, the headers with their ruler, the line prompts and the
// closing credit, in each graphics mode, as they stand on the screen.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/door.h"
#include "door/door_internal.h"
#include "door/door_run.h"

namespace zunk {
namespace {

using test::RunDoorProgram;
using test::RunOptions;
using test::RunResult;
using test::Screen;
using test::Script;
using test::DoorWords;

// Runs the door on scripted keys and compares the text, colours, cursor and pauses it leaves on an
// 80 by 25 screen with fixed expectations. Each run takes the door's words for a mode and a
// Script, and its RunResult is then read: BeforeChunk[i] is the screen just before key chunk i is
// taken, Pauses holds the length and screen of each wait, and Final() is the last screen.
// EditorScreen and AtLine wrap such a run for the header and prompt tests. The question tests also
// read EditorState.Answer, which outlives a run and is shared by all runs, so it must be checked
// before the next one starts.
constexpr char kQuestion[] = "Would you like to leave Feedback to the Sysop?";
constexpr char kPlainQuestion[] = "Would you like to leave Feedback to the Sysop (Y/N) ? ";

// Colours are compared by number: {15, 1} is the white on blue of the colour highlight, {0, 7} the
// black on light grey of the mono one.
struct Colours {
  int Foreground;
  int Background;
};

// The trace puts the column and row into a failure message, because many calls come from loops
// over tables where the source line alone does not tell which cell was wrong.
void ExpectColours(const Screen& s, int column, int row, Colours c) {
  SCOPED_TRACE("column " + std::to_string(column) + " row " + std::to_string(row));
  EXPECT_EQ(s.Cell(column, row).Foreground, c.Foreground);
  EXPECT_EQ(s.Cell(column, row).Background, c.Background);
}

// Which choice the selector shows highlighted: +1 Yes, -1 No, 0 neither.
int Highlighted(const Screen& s, Colours highlight) {
  // A cell counts as lit only if both of its colours match, and only row 1, where the question
  // stands, is looked at.
  auto lit = [&](int column) {
    return s.Cell(column, 1).Foreground == highlight.Foreground &&
           s.Cell(column, 1).Background == highlight.Background;
  };
  // The question takes 46 columns and two blanks follow, so " Yes " covers columns 49 to 53 and "
  // No " columns 54 to 57. Testing both ends of each shows that the blanks around the word are
  // highlighted too.
  bool yes = lit(49) && lit(53);
  bool no = lit(54) && lit(57);
  // Both lit or neither lit gives 0, so a selector that failed to clear the old highlight matches
  // neither +1 nor -1.
  if (yes && !no) return 1;
  if (no && !yes) return -1;
  return 0;
}

// Cases that expect Yes from a scan code first move to No, so that the answer cannot simply be the
// starting choice. Cases for ignored keys also move to No and then press Enter: an N shows that
// none of the keys between moved the highlight or settled the question.
TEST(Question, SelectorSettlesOnKeysAndScanCodes) {
  struct Case {
    const char* Name;
    const char* Mode;
    Script Keys;
    // Codes handed over through StuffedKeys instead of the terminal, taken before the script's
    // keys. A 0 announces a scan code, so {0, 77, 0, 74} is two keys: 77 moves to No, as the right
    // arrow does, and 74 settles Yes.
    std::deque<int> Stuffed;
    char Answer;
  };
  // The scan codes are picked at the edges of what settles: 14 does and 15 does not, 73 does not
  // and 74 does, 78 does and 79 does not, 140 does not and 141 does. A changed comparison in the
  // selector shows up at one of these pairs.
  const std::vector<Case> cases = {
      {"Enter at once", "C", Script{}.Enter(), {}, 'Y'},
      {"right arrow, Enter", "C", Script{}.Right().Enter(), {}, 'N'},
      {"right, left, Enter", "C", Script{}.Right().Left().Enter(), {}, 'Y'},
      {"SS3 arrows", "C", Script{}.Keys("\x1bOC").Enter(), {}, 'N'},
      {"y", "C", Script{}.Keys("y"), {}, 'Y'},
      {"Y after right arrow", "M", Script{}.Right().Keys("Y"), {}, 'Y'},
      {"n", "M", Script{}.Keys("n"), {}, 'N'},
      {"N", "C", Script{}.Keys("N"), {}, 'N'},
      {"ignored keys, then Enter on No",
       "C",
       Script{}.Right().Keys("x1 \x1b[A\x1b[B\x1b[H\x1b[F\x1b[5~\x1b[6~\x1b[2~\x1b[3~\x1bOP\x1b[21~q\t\x08").Enter(),
       {},
       'N'},
      {"scan code 74 settles Yes", "C", Script{}, {0, 77, 0, 74}, 'Y'},
      {"scan code 76 settles Yes", "M", Script{}, {0, 77, 0, 76}, 'Y'},
      {"scan code 78 settles Yes", "C", Script{}, {0, 77, 0, 78}, 'Y'},
      {"scan code 0 settles Yes", "C", Script{}, {0, 77, 0, 0}, 'Y'},
      {"scan code 14 settles Yes", "C", Script{}, {0, 77, 0, 14}, 'Y'},
      {"scan code 141 settles Yes", "C", Script{}, {0, 77, 0, 141}, 'Y'},
      {"scan codes 15, 73, 79, 140 are ignored", "C", Script{}.Enter(), {0, 77, 0, 15, 0, 73, 0, 79, 0, 140}, 'N'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RunOptions options;
    options.StuffedKeys = c.Stuffed;
    // After the answer: "!" ends a yes at once; a no needs nothing.
    Script keys = c.Keys;
    keys.Line("!");
    RunResult r = RunDoorProgram(DoorWords(c.Mode), keys, options);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(EditorState.Answer, c.Answer);
  }
}

TEST(Question, SelectorScreenAndPauses) {
  // Colour: Yes highlighted white on blue at first, No after the right arrow.
  RunResult r = RunDoorProgram(DoorWords("C"), Script{}.Right().Enter());
  // Both screens are indexed below, so the test stops here if the door took fewer than two chunks.
  ASSERT_GE(r.BeforeChunk.size(), 2u);
  const Screen& first = r.BeforeChunk[0];
  // 46 columns of question and 11 of choices make the 57 compared here.
  EXPECT_EQ(first.Text(1, 1, 57), std::string(kQuestion) + "   Yes  No ");
  EXPECT_EQ(Highlighted(first, {15, 1}), 1);
  ExpectColours(first, 1, 1, {15, 0});
  // Column 58 is the first one past " No "; white on black there shows that the highlight's
  // background does not run on.
  ExpectColours(first, 58, 1, {15, 0});
  // The cursor rests just behind " Yes ", whose last column is 53.
  EXPECT_EQ(first.CursorColumn, 54);
  EXPECT_EQ(Highlighted(r.BeforeChunk[1], {15, 1}), -1);
  EXPECT_EQ(EditorState.Answer, 'N');
  // Enter settles without a pause; the question screen is gone.
  EXPECT_TRUE(r.Pauses.empty());
  EXPECT_EQ(r.Final().Row(1), std::string(80, ' '));
  EXPECT_EQ(r.Final().CursorRow, 2);
  EXPECT_EQ(r.Final().CursorColumn, 1);

  // Mono, "n": No highlighted black on light grey for half a second.
  r = RunDoorProgram(DoorWords("M"), Script{}.Keys("n"));
  // The screen before the key still has Yes lit, so the change to No seen in the pause below comes
  // from the "n" itself. The local first points into the earlier result, which the new run has
  // replaced, and must not be used from here on.
  EXPECT_EQ(Highlighted(r.BeforeChunk[0], {0, 7}), 1);
  ASSERT_EQ(r.Pauses.size(), 1u);
  EXPECT_EQ(r.Pauses[0].Ms, 500u);
  EXPECT_EQ(Highlighted(r.Pauses[0].Shown, {0, 7}), -1);
  EXPECT_EQ(r.Pauses[0].Shown.Text(49, 1, 9), " Yes  No ");
  EXPECT_TRUE(r.FilesAfter.empty());

  // A settling scan code: Yes without redraw or pause.
  RunOptions options;
  options.StuffedKeys = {0, 77, 0, 76};
  r = RunDoorProgram(DoorWords("C"), Script{}.Line("!"), options);
  EXPECT_EQ(EditorState.Answer, 'Y');
  // A selector pause would come first and last 500 ms, so 1500 in first place shows there was
  // none. With no pauses at all the 0 fails the comparison instead of indexing an empty list.
  EXPECT_EQ(r.Pauses.empty() ? 0u : r.Pauses[0].Ms, 1500u);   // only the closing pauses follow
}

// Modes are matched by exact case: "c" gets the plain question although "C" gets the selector, and
// so do the empty and unknown modes. Enter, which takes the highlighted choice in the selector,
// has no default here: it leaves Answer at 0 and the run ends as after a no.
TEST(Question, PlainFormForEveryOtherMode) {
  struct Case {
    const char* Mode;
    Script Keys;
    char Answer;
  };
  const std::vector<Case> cases = {
      {"N", Script{}.Keys("y"), 'Y'},  {"N", Script{}.Keys("Y"), 'Y'},
      {"c", Script{}.Keys("n"), 'N'},  {"", Script{}.Keys("N"), 'N'},
      {"N", Script{}.Enter(), 0},      {"x", Script{}.Keys("a \x1b[C\x1b[3~q").Keys("y"), 'Y'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("mode \"") + c.Mode + "\"");
    Script keys = c.Keys;
    keys.Line("!");
    RunResult r = RunDoorProgram(DoorWords(c.Mode), keys);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(EditorState.Answer, c.Answer);
    ASSERT_FALSE(r.BeforeChunk.empty());
    const Screen& asked = r.BeforeChunk[0];
    // The plain question is 54 characters long; the six blanks after it reach column 60 and so
    // cover the place where the selector would draw its choices.
    EXPECT_EQ(asked.Text(1, 1, 60), std::string(kPlainQuestion) + "      ");
    ExpectColours(asked, 1, 1, {7, 0});
    EXPECT_EQ(asked.CursorColumn, 55);
    // No settles the run: nothing but the cleared question screen.
    if (c.Answer != 'Y') {
      EXPECT_TRUE(r.FilesAfter.empty());
      EXPECT_TRUE(r.Pauses.empty());
      for (int row = 1; row <= 25; ++row) EXPECT_EQ(r.Final().Row(row), std::string(80, ' '));
    }
  }
}

// 71 characters, drawn from column 8 to 78. A prompt of seven columns puts the first typed
// character in column 8 as well, so position n of a line stands under column 7 + n of the ruler:
// the "10" starts in column 17 and the "70" in column 77.
const std::string kRuler = "1========10========20========30========40========50========60========70";

// One row of the box, 58 characters wide with its two edges. The codes are above 127, hence the
// casts from uint8_t to char to match the bytes held by the screen text.
std::string Box(uint8_t left, uint8_t fill, uint8_t right) {
  return std::string(1, static_cast<char>(left)) + std::string(56, static_cast<char>(fill)) +
         std::string(1, static_cast<char>(right));
}

std::string Centred(const std::string& text) {
  // An odd remainder puts the extra blank on the right: 33 characters get 11 before and 12 after.
  // The text must not exceed 56 characters, since the unsigned subtraction would wrap round.
  std::size_t before = (56 - text.size()) / 2;
  return std::string(before, ' ') + text + std::string(56 - before - text.size(), ' ');
}

// The screen at the first key of line 1, after "Y" (or Enter) was answered.
Screen EditorScreen(const std::string& mode, const std::string& maxLines = "") {
  RunResult r = RunDoorProgram(DoorWords(mode, "N", maxLines), Script{}.Keys("Y").Line("!"));
  EXPECT_GE(r.BeforeChunk.size(), 2u);
  // The expectation above records a failure but does not return, and an ASSERT cannot be used in a
  // function with a result, so a blank screen stands in for the missing one.
  return r.BeforeChunk.size() >= 2 ? r.BeforeChunk[1] : Screen{};
}

TEST(Header, BoxedHeadersInColourAndMono) {
  const std::string v(1, static_cast<char>(186));
  const std::string title = "   Zunkamatic (ZUNK) v.4.95 Beta  ";
  for (const char* mode : {"C", "M"}) {
    SCOPED_TRACE(mode);
    Screen s = EditorScreen(mode, "400");
    // The box fills columns 12 to 69, which leaves 11 blank columns on either side of it.
    EXPECT_EQ(s.Text(12, 1, 58), Box(201, 205, 187));
    EXPECT_EQ(s.Text(12, 2, 58), v + title + std::string(56 - title.size(), ' ') + v);
    EXPECT_EQ(s.Text(12, 3, 58), v + Centred(HeaderCredit) + v);
    EXPECT_EQ(s.Text(12, 4, 58), Box(186, 196, 186));
    EXPECT_EQ(s.Text(12, 5, 58), v + "   Please Enter Your Message Below:  (Max. 400 Lines)   " + v);
    EXPECT_EQ(s.Text(12, 6, 58), v + "            Text Will Wrap At 70 Characters             " + v);
    EXPECT_EQ(s.Text(12, 7, 58), v + "                  Press ESC When Done                   " + v);
    EXPECT_EQ(s.Text(12, 8, 58), Box(200, 205, 188));
    for (int row = 1; row <= 8; ++row) {
      EXPECT_EQ(s.Text(1, row, 11), std::string(11, ' '));
      EXPECT_EQ(s.Text(70, row, 11), std::string(11, ' '));
    }
    EXPECT_EQ(s.Row(9), std::string(80, ' '));
    EXPECT_EQ(s.Row(10), std::string(80, ' '));
    EXPECT_EQ(s.Row(11), std::string(80, ' '));
    EXPECT_EQ(s.Text(1, 12, 80), std::string(7, ' ') + kRuler + "  ");
    EXPECT_EQ(s.Row(13), std::string(80, ' '));
  }

  Screen c = EditorScreen("C", "400");
  struct Spot {
    int Column, Row;
    Colours Want;
  };
  // Spots lie on both sides of each colour change. In row 5 the number occupies columns 56 to 58,
  // so 55 and 59 must still have the colour of the words around it; in row 7 the change to white
  // starts at the blank before ESC, in column 36.
  const Spot colour[] = {
      {12, 1, {15, 1}}, {40, 1, {15, 1}}, {69, 1, {15, 1}},
      {12, 2, {15, 1}}, {16, 2, {14, 1}}, {68, 2, {14, 1}}, {69, 2, {15, 1}},
      {12, 3, {15, 1}}, {40, 3, {15, 1}}, {69, 3, {15, 1}},
      {20, 4, {15, 1}},
      {12, 5, {15, 1}}, {16, 5, {11, 1}}, {55, 5, {11, 1}}, {56, 5, {15, 1}}, {58, 5, {15, 1}},
      {59, 5, {11, 1}}, {68, 5, {11, 1}}, {69, 5, {15, 1}},
      {30, 6, {10, 1}}, {69, 6, {15, 1}},
      {31, 7, {12, 1}}, {35, 7, {12, 1}}, {36, 7, {15, 1}}, {39, 7, {15, 1}}, {40, 7, {12, 1}}, {69, 7, {15, 1}},
      {12, 8, {15, 1}}, {11, 1, {15, 0}}, {70, 5, {15, 0}},
      // The ruler: digits white, runs of "=" red, on black.
      {8, 12, {15, 0}}, {9, 12, {4, 0}}, {16, 12, {4, 0}}, {17, 12, {15, 0}}, {18, 12, {15, 0}},
      {19, 12, {4, 0}}, {77, 12, {15, 0}}, {78, 12, {15, 0}},
  };
  for (const Spot& spot : colour) ExpectColours(c, spot.Column, spot.Row, spot.Want);

  Screen m = EditorScreen("M", "400");
  // Mono is checked at the same places with Want left aside: everything, the "=" of the ruler
  // included, is white on black.
  for (const Spot& spot : colour) ExpectColours(m, spot.Column, spot.Row, {15, 0});
}

TEST(Header, LineLimitInTheBox) {
  struct Case {
    const char* MaxLines;
    const char* Gap;   // columns 55 to 59 of row 5
  };
  // The number is padded on the right to three columns, so "Lines" begins in column 60 and the box
  // edge stays put for 5 as for 400. An empty word shows 99, and a negative limit is shown as
  // given.
  const Case cases[] = {{"400", " 400 "}, {"5", " 5   "}, {"", " 99  "}, {"-5", " -5  "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.MaxLines);
    Screen s = EditorScreen("C", c.MaxLines);
    EXPECT_EQ(s.Text(55, 5, 5), c.Gap);
    EXPECT_EQ(s.Text(60, 5, 5), "Lines");
  }
}

TEST(Header, PlainHeader) {
  Screen s = EditorScreen("N", "30");
  EXPECT_EQ(s.Row(1), std::string(15, ' ') + "Zunkamatic (ZUNK) v.4.95 Beta " + std::string(35, ' '));
  std::string credit = HeaderCredit;
  EXPECT_EQ(s.Row(2), std::string(31, ' ') + credit + std::string(49 - credit.size(), ' '));
  EXPECT_EQ(s.Row(3), std::string(80, ' '));
  EXPECT_EQ(s.Row(4), std::string(80, ' '));
  const std::string limit = "Please Enter Your Message Below:  (Max: 30 Lines)";
  EXPECT_EQ(s.Row(5), std::string(16, ' ') + limit + std::string(64 - limit.size(), ' '));
  EXPECT_EQ(s.Text(1, 6, 80), std::string(13, ' ') + "On a BLANK Line, Enter: * to SAVE or ! to ABORT Message" +
                                   std::string(12, ' '));
  EXPECT_EQ(s.Text(1, 12, 80), std::string(7, ' ') + kRuler + "  ");
  // Column 9 holds the first "=", red in colour mode but white here like the digits.
  for (int column : {8, 9, 17, 78}) ExpectColours(s, column, 12, {15, 0});
  ExpectColours(s, 16, 1, {15, 0});
}

TEST(Header, NoneForAnotherMode) {
  // "CM" shows that a word merely starting with a known mode does not count as that mode.
  for (const char* mode : {"c", "", "CM"}) {
    SCOPED_TRACE(mode);
    Screen s = EditorScreen(mode);
    for (int row = 1; row <= 13; ++row) EXPECT_EQ(s.Row(row), std::string(80, ' '));
    // Even without a header the first prompt stands in row 14, so line positions do not depend on
    // the mode.
    EXPECT_EQ(s.Text(1, 14, 8), " Ln[1]> ");
    ExpectColours(s, 2, 14, {7, 0});
  }
}

// Types n lines of "a" and returns the screen at the first key of the next.
Screen AtLine(const std::string& mode, int n) {
  Script keys = Script{}.Keys("Y");
  for (int i = 0; i < n - 1; ++i) keys.Line("a");
  keys.Line("!");
  RunResult r = RunDoorProgram(DoorWords(mode, "N", "400"), keys);
  EXPECT_GE(r.BeforeChunk.size(), static_cast<std::size_t>(n + 1));
  return r.BeforeChunk.size() > static_cast<std::size_t>(n) ? r.BeforeChunk[static_cast<std::size_t>(n)]
                                                             : Screen{};
}

TEST(Prompt, PositionsAndColoursOfLines) {
  struct Case {
    int Line;
    int Row;
    const char* Prompt;
    int Blank;   // colour of the blank before the prompt; 0 for none
  };
  // Line 1's blank is written in the text window's reset colours, the later
  // ones after the flow's yellow.
  const Case cases[] = {
      {1, 14, " Ln[1]>", 15}, {2, 15, " Ln[2]>", 14}, {9, 22, " Ln[9]>", 14}, {10, 23, "Ln[10]>", 0},
      {11, 14, "Ln[11]>", 0}, {21, 14, "Ln[21]>", 0}, {99, 22, "Ln[99]>", 0}, {100, 23, "Ln[100]>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    Screen s = AtLine("C", c.Line);
    std::string prompt = c.Prompt;
    EXPECT_EQ(s.Text(1, c.Row, 80), prompt + std::string(80 - prompt.size(), ' '));
    EXPECT_EQ(s.CursorColumn, static_cast<int>(prompt.size()) + 1);
    EXPECT_EQ(s.CursorRow, c.Row);
    // Ln[ yellow, the number light cyan, ]> yellow.
    std::size_t bracket = prompt.find('[');
    ExpectColours(s, static_cast<int>(bracket) + 1, c.Row, {14, 0});
    ExpectColours(s, static_cast<int>(bracket) + 2, c.Row, {11, 0});
    ExpectColours(s, static_cast<int>(prompt.size()) - 2, c.Row, {11, 0});
    ExpectColours(s, static_cast<int>(prompt.size()) - 1, c.Row, {14, 0});
    ExpectColours(s, static_cast<int>(prompt.size()), c.Row, {14, 0});
    if (c.Blank != 0) ExpectColours(s, 1, c.Row, {c.Blank, 0});
    // Lines of the page before this one's are gone when it starts a page.
    if (c.Line % 10 == 1 && c.Line > 1) {
      for (int row = 15; row <= 25; ++row) EXPECT_EQ(s.Row(row), std::string(80, ' '));
    }
  }
}

TEST(Prompt, TypingColoursByMode) {
  struct Case {
    const char* Mode;
    Colours Prompt;
    Colours Typed;
  };
  const Case cases[] = {{"C", {14, 0}, {15, 0}}, {"M", {15, 0}, {15, 0}}, {"N", {7, 0}, {7, 0}}, {"z", {7, 0}, {7, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Mode);
    RunResult r = RunDoorProgram(DoorWords(c.Mode), Script{}.Keys("Y").Keys("ab").Line("!"));
    ASSERT_GE(r.BeforeChunk.size(), 3u);
    // Chunk 0 answers the question and chunk 1 types "ab", so this screen shows the text before
    // "!" arrives.
    const Screen& s = r.BeforeChunk[2];
    EXPECT_EQ(s.Text(1, 14, 10), " Ln[1]>ab ");
    ExpectColours(s, 2, 14, c.Prompt);
    ExpectColours(s, 8, 14, c.Typed);
    ExpectColours(s, 9, 14, c.Typed);
  }
}

TEST(ClosingCredit, CreditPausesAndTheLastWindow) {
  struct Case {
    const char* Mode;
    Colours Credit;
  };
  const Case cases[] = {{"C", {13, 1}}, {"M", {15, 0}}, {"N", {15, 0}}, {"q", {15, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Mode);
    RunResult r = RunDoorProgram(DoorWords(c.Mode), Script{}.Keys("Y").Line("text").Line("!"));
    EXPECT_EQ(r.ExitCode, 0);
    // 1500 ms with the outcome, then 1500 ms with the credit (after the
    // half second of the selector's "Y").
    ASSERT_GE(r.Pauses.size(), 2u);
    std::size_t last = r.Pauses.size() - 1;
    // In C and M the selector's half second comes first and makes three pauses; the plain question
    // has none. The std::string is needed because comparing two char pointers would compare
    // addresses.
    EXPECT_EQ(r.Pauses.size(), c.Mode == std::string("C") || c.Mode == std::string("M") ? 3u : 2u);
    EXPECT_EQ(r.Pauses[last - 1].Ms, 1500u);
    EXPECT_EQ(r.Pauses[last].Ms, 1500u);
    // During the first closing pause row 3 still reads as it did at the last key, so the credit
    // must not be drawn before the second.
    EXPECT_EQ(r.Pauses[last - 1].Shown.Text(15, 3, 20), r.BeforeChunk.back().Text(15, 3, 20));
    const Screen& credit = r.Pauses[last].Shown;
    std::string text = ClosingCredit;
    EXPECT_EQ(credit.Text(15, 3, text.size()), text);
    ExpectColours(credit, 15, 3, c.Credit);
    ExpectColours(credit, 14 + static_cast<int>(text.size()), 3, c.Credit);
    // The box's right edge is in column 69, which leaves the credit at most 54 characters from
    // column 15.
    EXPECT_LE(14 + text.size(), 68u);   // inside the box
    EXPECT_EQ(credit.Text(28, 10, 25), "Message Has Been Aborted!");
    // Rows 24 and 25 cleared; the cursor at the start of row 24.
    const Screen& end = r.Final();
    EXPECT_EQ(end.Row(24), std::string(80, ' '));
    EXPECT_EQ(end.Row(25), std::string(80, ' '));
    EXPECT_EQ(end.CursorColumn, 1);
    EXPECT_EQ(end.CursorRow, 24);
    EXPECT_EQ(end.Text(15, 3, text.size()), text);
    // The typed line is still on the screen at the end; only the two bottom rows were wiped.
    EXPECT_EQ(end.Text(1, 14, 12), " Ln[1]>text ");
  }
}

}  // namespace
}  // namespace zunk
