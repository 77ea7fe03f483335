// Key decoding: byte chunks as a terminal or a relay delivers them, and the
// key codes the door reads; then ConReadKey itself over a scripted terminal
// (time limit, hang-up, idle time-out, line input).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/fake_platform.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/platform.h"
#include "platform/program.h"

namespace zunk {
namespace {

// An empty read stands for the time limit passing without a byte.
const std::string kPause;

// Feeds each read to a fresh decoder and collects the keys after each one, as a reader would
// between reads. An empty read acts as the time limit, and then only if the decoder is waiting
// inside a sequence.
std::vector<int> Decode(const std::vector<std::string>& reads, bool utf8) {
  KeyDecoder d;
  KeyDecoderReset(d, utf8);
  std::vector<int> keys;
  for (const std::string& r : reads) {
    if (r.empty()) {
      if (KeyDecoderWaiting(d)) KeyDecoderTimeout(d);
    } else {
      // The bytes go in as unsigned, so values from 0x80 up do not turn negative.
      KeyDecoderFeed(d, reinterpret_cast<const uint8_t*>(r.data()), r.size());
    }
    int k;
    while (KeyDecoderNext(d, &k)) keys.push_back(k);
  }
  return keys;
}

using Keys = std::vector<int>;

struct DecodeCase {
  const char* Name;
  std::vector<std::string> Reads;
  Keys Expected;
  bool Utf8 = false;
};

// Builds strings from byte numbers. It allows zero bytes, which would end a literal, and avoids
// hex escapes that swallow a following letter such as 'a' or 'b'.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// The rows state the decoder's rules. CR, LF and CR LF each give one 13, and an LF right after a
// CR is dropped even if time passes between them. LF CR gives two, since the LF is already an
// Enter by itself. A key without a character comes as 0 followed by its scan code.
const std::vector<DecodeCase>& Cases() {
  // An escape sequence cut off by the limit or by another control byte disappears without leaving
  // its letters behind, while an unfinished telnet command survives the pause. In UTF-8 mode a
  // character is turned into its code page 437 byte: C3 A9 is U+00E9 and gives 130. One without
  // such a byte gives no key.
  static const std::vector<DecodeCase> cases = {
      {"printable", {"aZ~ 1"}, {'a', 'Z', '~', ' ', '1'}},
      {"cr", {"\r"}, {13}},
      {"lf", {"\n"}, {13}},
      {"cr lf", {"\r\n"}, {13}},
      {"cr nul", {Bytes({13, 0})}, {13}},
      {"cr cr", {"\r\r"}, {13, 13}},
      {"lf cr", {"\n\r"}, {13, 13}},
      {"cr lf lf", {"\r\n\n"}, {13, 13}},
      {"cr then text", {"\rab"}, {13, 'a', 'b'}},
      {"cr, time passes, lf", {"\r", kPause, "\n"}, {13}},
      {"cr lf cr lf", {"\r\n\r\n"}, {13, 13}},
      {"stray nul", {Bytes({'a', 0, 'b'})}, {'a', 'b'}},
      {"backspace both ways", {Bytes({8, 127})}, {8, 8}},
      {"tab", {"\t"}, {9}},
      {"control keys arrive", {Bytes({3, 26, 28})}, {3, 26, 28}},
      {"lone esc after the limit", {"\x1b", kPause}, {27}},
      {"esc still waiting", {"\x1b"}, {}},
      {"esc esc", {"\x1b\x1b", kPause}, {27, 27}},
      {"esc then menu letter at once", {"\x1bS"}, {27, 'S'}},
      {"esc then enter", {"\x1b\r"}, {27, 13}},
      {"esc, pause, bracket", {"\x1b", kPause, "[A"}, {27, '[', 'A'}},
      {"modifier ctrl right", {"\x1b[1;5C"}, {0, 77}},
      {"modifier shift delete", {"\x1b[3;2~"}, {0, 83}},
      {"modifier ss3", {"\x1bO5P"}, {0, 59}},
      {"sequence then text", {"\x1b[Dxy"}, {0, 75, 'x', 'y'}},
      {"cursor position report", {"\x1b[12;40Rq"}, {'q'}},
      {"cursor position report at 1;5", {"\x1b[1;5Rq"}, {'q'}},
      {"x10 mouse report", {"\x1b[M !!k"}, {'k'}},
      {"x10 mouse with high bytes", {"\x1b[M#\xff\xfek"}, {'k'}},
      {"sgr mouse press and release", {"\x1b[<0;10;5M\x1b[<0;10;5mk"}, {'k'}},
      {"unknown tilde key", {"\x1b[99~k"}, {'k'}},
      {"device attributes answer", {"\x1b[?1;2ck"}, {'k'}},
      {"unknown final", {"\x1b[5Ak"}, {'k'}},
      {"broken by the limit", {"\x1b[1;5", kPause, "a"}, {'a'}},
      {"broken by a control byte", {"\x1b[2\r"}, {13}},
      {"broken by another esc", {"\x1b[2\x1b[B"}, {0, 80}},
      {"bare csi at the limit", {"\x1b[", kPause, "z"}, {'z'}},
      {"bare ss3 at the limit", {"\x1bO", kPause, "z"}, {'z'}},
      {"overlong sequence", {"\x1b[" + std::string(100, '1') + "Ab"}, {'b'}},
      {"telnet will echo", {Bytes({255, 251, 1}) + "k"}, {'k'}},
      {"telnet do with printable option", {Bytes({255, 253, '"'}) + "k"}, {'k'}},
      {"telnet subnegotiation",
       {Bytes({255, 250, 24, 0}) + "xterm" + Bytes({255, 240}) + "k"}, {'k'}},
      {"telnet subnegotiation with escaped iac",
       {Bytes({255, 250, 31, 255, 255, 0, 80, 0, 24, 255, 240}) + "k"}, {'k'}},
      {"telnet literal 255", {Bytes({255, 255}) + "k"}, {'k'}},
      {"telnet nop", {Bytes({255, 241}) + "k"}, {'k'}},
      {"telnet split across reads", {Bytes({255}), kPause, Bytes({251}), kPause, "\x01k"}, {'k'}},
      {"iac before a non-command", {Bytes({255, 'a'})}, {'a'}},
      {"cp437 high byte", {"\x82\xc9"}, {0x82, 0xC9}},
      {"utf8 bytes in cp437 mode", {"\xc3\xa9"}, {0xC3, 0xA9}},
      {"utf8 accent", {"\xc3\xa9"}, {130}, true},
      {"utf8 box corner", {"\xe2\x95\x94"}, {201}, true},
      {"utf8 no cp437 code", {"\xe2\x82\xac" "k"}, {'k'}, true},
      {"utf8 four bytes", {"\xf0\x9f\x98\x80" "k"}, {'k'}, true},
      {"utf8 overlong", {"\xc0\x80\xe0\x80\x80" "k"}, {'k'}, true},
      {"utf8 surrogate", {"\xed\xa0\x80" "k"}, {'k'}, true},
      {"utf8 stray continuation", {"\x80\xbf" "k"}, {'k'}, true},
      {"utf8 cut short", {"\xe2\x95" "k"}, {'k'}, true},
      {"utf8 cut by esc", {"\xc3\x1b[A"}, {0, 72}, true},
      {"utf8 then cr lf", {"\xc3\xa9\r\n"}, {130, 13}, true},
      {"utf8 iac still telnet", {Bytes({255, 251, 3}) + "k"}, {'k'}, true},
  };
  return cases;
}

struct SequenceCase {
  const char* Bytes;
  // The second of the two codes the decoder gives; the first is 0. ESC [ A gives 0, 72.
  int Scan;
};

// Every variant a caller's terminal may send for the keys the door knows.
const SequenceCase kSequences[] = {
    {"\x1b[A", 72},   {"\x1b[B", 80},   {"\x1b[C", 77},   {"\x1b[D", 75},
    {"\x1bOA", 72},   {"\x1bOB", 80},   {"\x1bOC", 77},   {"\x1bOD", 75},
    {"\x1b[H", 71},   {"\x1bOH", 71},   {"\x1b[1~", 71},  {"\x1b[7~", 71},
    {"\x1b[F", 79},   {"\x1bOF", 79},   {"\x1b[4~", 79},  {"\x1b[8~", 79},
    {"\x1b[K", 79},   {"\x1b[5~", 73},  {"\x1b[V", 73},   {"\x1b[6~", 81},
    {"\x1b[U", 81},   {"\x1b[2~", 82},  {"\x1b[@", 82},   {"\x1b[3~", 83},
    {"\x1b[11~", 59}, {"\x1b[12~", 60}, {"\x1b[13~", 61}, {"\x1b[14~", 62},
    {"\x1b[15~", 63}, {"\x1b[17~", 64}, {"\x1b[18~", 65}, {"\x1b[19~", 66},
    {"\x1b[20~", 67}, {"\x1b[21~", 68}, {"\x1bOP", 59},   {"\x1bOQ", 60},
    {"\x1bOR", 61},   {"\x1bOS", 62},   {"\x1b[[A", 59},  {"\x1b[[B", 60},
    {"\x1b[[C", 61},  {"\x1b[[D", 62},  {"\x1b[[E", 63},  {"\x1b[1;2A", 72},
    {"\x1b[1;3D", 75}, {"\x1b[5;5~", 73}, {"\x1b[21;2~", 68},
};

TEST(KeyDecoder, Table) {
  for (const DecodeCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Decode(c.Reads, c.Utf8), c.Expected);
  }
}

TEST(KeyDecoder, Sequences) {
  for (const SequenceCase& s : kSequences) {
    // The leading escape byte is skipped so that a failure message does not send it to the
    // terminal.
    SCOPED_TRACE(s.Bytes + 1);
    // The key itself, then text that must come through untouched.
    EXPECT_EQ(Decode({std::string(s.Bytes) + "q"}, false), (Keys{0, s.Scan, 'q'}));
    EXPECT_EQ(Decode({std::string(s.Bytes) + "q"}, true), (Keys{0, s.Scan, 'q'}));
  }
}

// A relay may cut the bytes anywhere; without the time limit passing, every
// cut gives the same keys as one read.
TEST(KeyDecoder, SplitAtEveryPoint) {
  std::vector<std::pair<std::string, DecodeCase>> inputs;
  for (const DecodeCase& c : Cases()) {
    std::string all;
    bool paused = false;
    for (const std::string& r : c.Reads) {
      // Rows with a pause are left out, because their result depends on where the time passes and
      // not on the bytes alone.
      paused = paused || r.empty();
      all += r;
    }
    if (!paused) inputs.push_back({all, c});
  }
  for (const SequenceCase& s : kSequences) {
    DecodeCase c{s.Bytes, {}, {0, s.Scan}};
    inputs.push_back({s.Bytes, c});
  }
  for (const auto& [all, c] : inputs) {
    SCOPED_TRACE(c.Name);
    // The keys from one undivided read are the reference for every cut.
    Keys whole = Decode({all}, c.Utf8);
    // The cuts run from 1 to size - 1, so neither half is empty. Decode would take an empty half
    // for the time limit.
    for (std::size_t cut = 1; cut < all.size(); ++cut) {
      SCOPED_TRACE(cut);
      EXPECT_EQ(Decode({all.substr(0, cut), all.substr(cut)}, c.Utf8), whole);
    }
    std::vector<std::string> single;
    for (char ch : all) single.push_back(std::string(1, ch));
    EXPECT_EQ(Decode(single, c.Utf8), whole);
  }
}

TEST(KeyDecoder, CodePageTable) {
  struct {
    uint8_t Cp437;
    uint32_t Unicode;
  } const known[] = {
      {0xC9, 0x2554}, {0xCD, 0x2550}, {0xBB, 0x2557}, {0xBA, 0x2551}, {0xC4, 0x2500},
      {0xC8, 0x255A}, {0xBC, 0x255D}, {0x82, 0x00E9}, {0xE1, 0x00DF}, {0xFF, 0x00A0},
      {0x01, 0x263A}, {0x7F, 0x2302}, {'A', 'A'},     {0x00, ' '},
  };
  for (const auto& k : known) {
    // The cast makes a failure print the number and not the character.
    SCOPED_TRACE(int(k.Cp437));
    EXPECT_EQ(UnicodeFromCp437(k.Cp437), k.Unicode);
  }
  // Every upper character comes back from its code point: no two share one.
  for (int c = 0x80; c < 0x100; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(Cp437FromUnicode(UnicodeFromCp437(static_cast<uint8_t>(c))), c);
  }
  // The euro sign is not in code page 437; 0 is the answer for "no such character".
  EXPECT_EQ(Cp437FromUnicode(0x20AC), 0);
}

// --- ConReadKey over a scripted terminal -------------------------------------

struct Script {
  std::vector<std::string> Reads;   // empty: TermTimeout; past the end: TermHangUp
  std::size_t Next = 0;
  std::vector<int> Timeouts;        // the time limit of each read
  std::vector<std::pair<std::string, std::string>> Env;
  // Simulated milliseconds. Only timed-out reads move it, so idle limits are tested without real
  // waiting.
  uint64_t Clock = 0;
  uint64_t ClockStep = 0;           // how far each timed-out read moves the clock
  std::string Written;
};
// Shared by the replacement calls and the tests. Each test assigns a fresh Script before it runs a
// program, so nothing carries over.
Script script;

int ScriptRead(uint8_t* buffer, std::size_t size, int timeoutMs) {
  // The limit is noted before the end of the script is checked, so the read that hangs up is
  // counted too: 7 scripted reads leave 8 entries.
  script.Timeouts.push_back(timeoutMs);
  if (script.Next >= script.Reads.size()) return TermHangUp;
  const std::string& r = script.Reads[script.Next++];
  if (r.empty()) {
    script.Clock += script.ClockStep;
    return TermTimeout;
  }
  EXPECT_LE(r.size(), size);
  std::copy(r.begin(), r.end(), buffer);
  return static_cast<int>(r.size());
}
bool ScriptEnv(const char* name, std::string* value) {
  for (const auto& [k, v] : script.Env) {
    if (k == name) {
      *value = v;
      return true;
    }
  }
  return false;
}
uint64_t ScriptClock() { return script.Clock; }

void ScriptedCalls(PlatformOps& ops) {
  ops.TermRead = ScriptRead;
  ops.GetEnv = ScriptEnv;
  ops.MonotonicMs = ScriptClock;
}

std::vector<int> keys_read;
bool hung_up_in_handler = false;
// Runs as an exit handler and notes whether HangingUp() is already true while the program is
// ending.
void NoteHangUp() { hung_up_in_handler = HangingUp(); }

int ReadAllKeys(int, char**) {
  RegisterExitHandler(NoteHangUp);
  ConStartScreen();
  // The loop has no exit of its own: when the script ends, ConReadKey ends the program from
  // inside. The keys go to a global because the function never returns.
  for (;;) keys_read.push_back(ConReadKey());
}

// Runs ReadAllKeys over the script until the script's end hangs up.
int RunScript() {
  keys_read.clear();
  hung_up_in_handler = false;
  // The replaced calls must be in place before RunProgram, and the guard holds them for the whole
  // run.
  test::ScopedFakePlatform guard({.Terminal = &script.Written}, ScriptedCalls);
  return RunProgram(ReadAllKeys, 0, nullptr);
}

TEST(ConReadKey, EscapeLimitAndHangUp) {
  script = Script{};
  // ESC and a timeout give 27. ESC, "[" and "A" in three reads give 0, 72, with 13 from the same
  // read as the "A". The "\n" belongs to that CR and gives nothing, then comes "x", and the end of
  // the script hangs up.
  script.Reads = {"\x1b", "", "\x1b", "[", "A\r", "\n", "x"};
  EXPECT_EQ(RunScript(), 0);
  EXPECT_TRUE(hung_up_in_handler);
  EXPECT_EQ(keys_read, (Keys{27, 0, 72, 13, 'x'}));
  // Waiting inside a sequence uses the escape limit; between keys, the idle limit.
  ASSERT_EQ(script.Timeouts.size(), 8u);
  EXPECT_EQ(script.Timeouts[0], 600000);
  EXPECT_EQ(script.Timeouts[1], 50);
  EXPECT_EQ(script.Timeouts[3], 50);
  EXPECT_EQ(script.Timeouts[4], 50);
  EXPECT_EQ(script.Timeouts[5], 600000);
}

TEST(ConReadKey, Settings) {
  script = Script{};
  script.Env = {{"ZUNK_ESC_MS", "120"}, {"ZUNK_IDLE_SECONDS", "0"}, {"ZUNK_CHARSET", "UTF-8"}};
  script.Reads = {"\xc3\xa9\x1b", ""};
  EXPECT_EQ(RunScript(), 0);
  EXPECT_EQ(keys_read, (Keys{130, 27}));
  // An idle setting of 0 becomes a limit of -1, a wait without end. The first read ends in an ESC,
  // so the next one waits 120 ms for the rest of a sequence.
  EXPECT_EQ(script.Timeouts, (std::vector<int>{-1, 120, -1}));
}

TEST(ConReadKey, IdleTimeOutHangsUp) {
  script = Script{};
  script.Env = {{"ZUNK_IDLE_SECONDS", "5"}};
  script.ClockStep = 1000;
  script.Reads = {"a", "", "", "b", "", "", "", "", "", "", "", "c"};
  EXPECT_EQ(RunScript(), 0);
  EXPECT_TRUE(hung_up_in_handler);
  // A key restarts the idle time; five silent seconds after "b" end the run
  // before "c" is read.
  EXPECT_EQ(keys_read, (Keys{'a', 'b'}));
  // The reads taken are "a", two silent ones, "b" and five silent ones, which makes nine. The
  // limit passed to each read is the idle time still left: 5000 ms after "a", then 4000 after one
  // silent second.
  EXPECT_EQ(script.Next, 9u);
  EXPECT_EQ(script.Timeouts[1], 5000);
  EXPECT_EQ(script.Timeouts[2], 4000);
}

TEST(ConReadKey, BytesWithoutAKeyAreIdleTime) {
  const std::string nop = Bytes({255, 241});
  const std::string report = "\x1b[12;40R";
  for (const std::string& noise : {nop, report, std::string("\x1b[<0;3;4M")}) {
    SCOPED_TRACE(noise.substr(1));
    script = Script{};
    script.Env = {{"ZUNK_IDLE_SECONDS", "3"}};
    script.ClockStep = 1000;
    script.Reads = {"", noise, "", noise, "", noise, "c"};
    EXPECT_EQ(RunScript(), 0);
    EXPECT_TRUE(keys_read.empty());
    // The three silent reads add up to the 3 s limit in spite of the noise between them, so the
    // run ends after five reads. Restarting the idle time on any byte would have let "c" through.
    EXPECT_EQ(script.Next, 5u);
  }
}

std::string line_read;
int ReadOneLine(int, char**) {
  ConStartScreen();
  ConWrite("? ");
  line_read = ConReadLine();
  // A value other than 0 shows that the program's own result comes back through RunProgram.
  return 7;
}

TEST(ConReadLine, EchoesAndEdits) {
  script = Script{};
  // 7F erases the "b". The arrow key and the control byte 1 are neither echoed nor stored, "c"
  // takes the place of the "b", and CR ends the line.
  script.Reads = {"ab", "\x7f", "\x1b[Ac\x01", "\r\n"};
  test::ScopedFakePlatform guard({.Terminal = &script.Written}, ScriptedCalls);
  EXPECT_EQ(RunProgram(ReadOneLine, 0, nullptr), 7);
  EXPECT_EQ(line_read, "ac");
  // The echo and the line end are in the model, which screen mode leaves as it was.
  EXPECT_EQ(ConRowText(1).substr(0, 5), "? ac ");
  EXPECT_EQ(ConCursorRow(), 2);
  EXPECT_EQ(ConCursorColumn(), 1);
}

// An echo that wrapped onto the next row, or scrolled the window, is still
// erased character by character.
struct WrapCase {
  const char* Name;
  int Bottom;             // the window is rows 1 to Bottom
  int Column, Row;        // where the reply starts
  const char* Keys;
  const char* Line;
  const char* Row1Tail;   // columns 77 to 80 of row 1 afterwards
  const char* Row2Head;   // columns 1 to 4 of row 2
};
// In the first row a, b and c fill columns 78 to 80 and d wraps to row 2; three backspaces erase
// d, c and b, leaving "a" in column 78. In the last row the wrap past row 2 scrolls the window, so
// "a" and "b" move up to row 1, and the erasing has to follow them there.
const WrapCase kWrapCases[] = {
    {"wrapped, erased back onto row 1", 25, 78, 1, "abcd\b\b\b", "a", " a  ", "    "},
    {"wrapped, half erased", 25, 78, 1, "abcde\b\b", "abc", " abc", "    "},
    {"window scrolled", 2, 79, 2, "abc\b\b", "a", "  a ", "    "},
};

// Hands the case to ReadWrappedLine, whose signature has no room for it. It must be set before
// RunProgram.
const WrapCase* wrap_case = nullptr;
int ReadWrappedLine(int, char**) {
  ConStartScreen();
  ConWindow(1, 1, 80, wrap_case->Bottom);
  ConGotoXY(wrap_case->Column, wrap_case->Row);
  line_read = ConReadLine();
  return 0;
}

TEST(ConReadLine, BackspaceAcrossTheRowEnd) {
  for (const WrapCase& c : kWrapCases) {
    SCOPED_TRACE(c.Name);
    script = Script{};
    script.Reads = {c.Keys, "\r"};
    wrap_case = &c;
    test::ScopedFakePlatform guard({.Terminal = &script.Written}, ScriptedCalls);
    EXPECT_EQ(RunProgram(ReadWrappedLine, 0, nullptr), 0);
    EXPECT_EQ(line_read, c.Line);
    // The string counts from 0, so position 76 is column 77.
    EXPECT_EQ(ConRowText(1).substr(76), c.Row1Tail);
    EXPECT_EQ(ConRowText(2).substr(0, 4), c.Row2Head);
  }
}

}  // namespace
}  // namespace zunk
