// The whole road in one process: the door started as the host starts it,
// fed with a caller's keys, posting into a host installation; the MAIL base
// then holds exactly what was typed, in the sysop's mailbox.
#include <filesystem>

#include "door/door.h"
#include "door/door_internal.h"
#include "door/door_host.h"

namespace zunk::hosttest {
namespace {

// The caller's keys, one byte per read; the end of the script is a hang-up.
struct KeyScript {
  std::string Bytes;
  // Index of the next byte to hand out; it never passes the end of Bytes.
  std::size_t Pos = 0;
};
// Kept outside the functions because ScriptRead has no parameter through which a script could
// reach it.
KeyScript Keys;

// The time limit is ignored and a time-out is never reported, so these scripts cannot express a
// pause between keys.
int ScriptRead(uint8_t* buffer, std::size_t size, int) {
  if (Keys.Pos >= Keys.Bytes.size() || size == 0) return TermHangUp;
  buffer[0] = static_cast<uint8_t>(Keys.Bytes[Keys.Pos++]);
  return 1;
}

int RunDoorWith(const std::vector<std::string>& args, const std::string& keys) {
  // The script is rewound before the door starts, so keys left over from an earlier run cannot
  // leak into this one.
  Keys = KeyScript{keys, 0};
  PlatformOps ops = Platform();
  ops.TermRead = ScriptRead;
  ScopedPlatform scripted(ops);
  // argv needs writable strings, so the words are copied. The copy must not grow or shrink once
  // its pointers have been taken.
  std::vector<std::string> words = args;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  // The closing null is not counted in argc: eight words give argc 8 and argv[8] null.
  argv.push_back(nullptr);
  return RunProgram(DoorMain, static_cast<int>(words.size()), argv.data());
}

using WholeRoadTest = DoorHostTest;

TEST_F(WholeRoadTest, TypedLinesReachTheSysopsMailbox) {
  // The empty line and the line with leading blanks check that neither is dropped or trimmed on
  // the way to the base.
  const std::vector<std::string> typed = {"Hello Sysop,", "", "the new door works fine.", "  -- John"};
  std::string keys = "Y";
  for (const std::string& line : typed) keys += line + "\r";
  keys += "*\r";
  std::vector<std::string> withBrag = typed;
  // With the brag line on, three empty lines separate the caller's text from BragLines.
  withBrag.insert(withBrag.end(), {"", "", ""});
  for (const char* line : BragLines) withBrag.push_back(line);

  struct Case {
    const char* Name;
    const char* Brag;
    bool Compressed;
    bool FromElsewhere;   // the door runs in a folder of its own, CONFIG.SL2 through SLBBS
    std::vector<std::string> Posted;
  };
  const Case cases[] = {
      {"plain, no brag line", "N", false, false, typed},
      {"plain, brag line", "Y", false, false, withBrag},
      {"compressed, no brag line", "N", true, false, typed},
      {"compressed, brag line", "y", true, false, withBrag},
      {"compressed, brag line, through SLBBS", "Y", true, true, withBrag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HostOptions options;
    options.Compressed = c.Compressed;
    HostInstall install = Make(options);
    const std::string folder = c.FromElsewhere ? install.HostDir + "/DOORS/ZUNK" : install.HostDir;
    EnterFolder(folder);
    // Set for every case, with null when the door runs in the host's own folder, so the choice
    // never depends on the case before.
    SetSlbbs(c.FromElsewhere ? install.Slbbs.c_str() : nullptr);
    const int code = RunDoorWith({"ZUNK", "John_Q_Public", "C", "10", "0", c.Brag, "SYSOP", "99"}, keys);
    EXPECT_EQ(code, 0);
    BaseContent base = ReadBase(install.MailBase);
    ASSERT_EQ(base.Messages.size(), 1u);
    const PostedMessage& message = base.Messages[0];
    EXPECT_EQ(message.Lines, c.Posted);
    // The door was given John_Q_Public; underscores in the name word become blanks in the posted
    // header.
    EXPECT_EQ(message.Header.From.Str(), "John Q Public");
    EXPECT_EQ(message.Header.To.Str(), "SYSOP");
    // The blank at the end belongs to the expected subject.
    EXPECT_EQ(message.Header.Subject.Str(), "User Feedback ");
    EXPECT_EQ(base.Info.MessageCount, 1);
    // With a single message in the base, the first and last numbers and the sysop's first mail
    // must all be that message's number.
    EXPECT_EQ(base.Info.FirstNumber, message.Header.Number);
    EXPECT_EQ(base.Info.LastNumber, message.Header.Number);
    ASSERT_FALSE(base.Members.empty());
    EXPECT_EQ(base.Members[0].Name.Str(), "SYSOP");
    EXPECT_EQ(base.Members[0].FirstMail, message.Header.Number);
    EXPECT_FALSE(std::filesystem::exists(folder + "/Feedback.Msg")) << "the temporary file is gone";
    // Pos stops at the end even if the door asks for more, so this shows that no key was left
    // unread, not that the door made no further read.
    EXPECT_EQ(Keys.Pos, keys.size()) << "every key was read";
  }
}

// Each case gets a fresh installation, so an empty base cannot be the work of another case. In the
// last one the limit of 3 is reached with "three", and the "n" that follows turns down the save.
TEST_F(WholeRoadTest, AnAbortedOrDeclinedVisitPostsNothing) {
  struct Case {
    const char* Name;
    std::string Keys;
  };
  const Case cases[] = {
      {"answer no", "N"},
      {"abort with !", "Yfirst line\r!\r"},
      {"line limit, not saved", "Yone\rtwo\rthree\rn\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HostInstall install = Make();
    EnterFolder(install.HostDir);
    EXPECT_EQ(RunDoorWith({"ZUNK", "John_Q_Public", "C", "10", "0", "Y", "SYSOP", "3"}, c.Keys), 0);
    BaseContent base = ReadBase(install.MailBase);
    EXPECT_EQ(base.Info.MessageCount, 0);
    EXPECT_TRUE(base.Messages.empty());
  }
}

TEST_F(WholeRoadTest, TheLineLimitSavesEveryLineTyped) {
  HostInstall install = Make();
  EnterFolder(install.HostDir);
  // No "*" is typed: the third line meets the limit of 3 and the "Y" after it does the saving. The
  // brag word is "Y" too, yet the message holds only the typed lines.
  EXPECT_EQ(RunDoorWith({"ZUNK", "John_Q_Public", "M", "10", "0", "Y", "SYSOP", "3"},
                        "Yone\rtwo\rthree\rY\r"),
            0);
  BaseContent base = ReadBase(install.MailBase);
  ASSERT_EQ(base.Messages.size(), 1u);
  // The extra parentheses keep the commas of the braced list from being split into separate macro
  // arguments.
  EXPECT_EQ(base.Messages[0].Lines, (std::vector<std::string>{"one", "two", "three"}))
      << "no brag line on this path";
}

}  // namespace
}  // namespace zunk::hosttest
