// PostFeedback on a real host installation: what reaches the MAIL base from
// the temporary file, the header it gets, the error texts with their places
// and pauses, the retried open of the temporary file, and the outcome row.
#include <fcntl.h>
#include <sys/wait.h>

#include "door/door.h"
#include "door/door_host.h"

namespace zunk::hosttest {
namespace {

// Row 10 as the screen shows it: text from a column, blanks elsewhere.
std::string Row(int column, const std::string& text) {
  std::string row(static_cast<std::size_t>(column - 1), ' ');
  row += text;
  row.resize(ScreenColumns, ' ');
  return row;
}
const std::string kSaved = Row(29, "Message Has Been Saved.");
const std::string kAborted = Row(33, "Message Aborted!");
const std::string kFileError = Row(35, "FILE ERROR -- CONTACT SYSOP!");

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::vector<std::string> Numbered(int count) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back("Line " + std::to_string(i) + " of the feedback.");
  return lines;
}

class PostFeedbackTest : public DoorHostTest {
 protected:
  void SetUp() override {
    DoorHostTest::SetUp();
    DoorParameters = DoorParametersRecord{};
    DoorParameters.UserName.Assign("John Q Public");
    DoorParameters.SysopName.Assign("SYSOP");
    EditorState = EditorStateRecord{};
    TempFile = TempFileRecord{};
    TempFile.Name = "Feedback.Msg";
  }

  // An installation with the door's current folder in it, and the file the
  // editor wrote there (none when text is empty and absent is true).
  HostInstall Prepare(const HostOptions& options, const std::optional<std::string>& text) {
    HostInstall install = Make(options);
    EnterFolder(install.HostDir);
    temp_path_ = install.HostDir + "/" + TempFile.Name;
    if (text) WriteWholeFile(temp_path_, *text);
    return install;
  }

  int Post() {
    EditorState.ErrorCount = 0;   // as the door's state is at the start of a run
    Seam.PauseRows.clear();
    Seam.SleptMs = 0;
    Seam.Opened.clear();
    return RunAsProgram([this] {
      ConStartScreen();
      PostFeedback();
      outcome_ = ConRowText(10);
      errors_ = EditorState.ErrorCount;
    });
  }

  std::string temp_path_;
  std::string outcome_;
  int errors_ = -1;
};

TEST_F(PostFeedbackTest, TheLinesOfTheTemporaryFileAreWhatIsPosted) {
  std::vector<std::string> long90 = {std::string(90, 'x')};
  std::vector<std::string> cut76 = {std::string(76, 'x')};
  struct Case {
    const char* Name;
    std::string File;
    std::vector<std::string> Posted;   // empty: nothing is posted
    const std::string& Outcome;
  };
  const Case cases[] = {
      {"three lines", Lines({"Hello sysop,", "  the door works.", ""}), {"Hello sysop,", "  the door works.", ""},
       kSaved},
      {"one empty line", "\r\n", {""}, kSaved},
      {"405 lines: the first 400", Lines(Numbered(405)), Numbered(400), kSaved},
      {"90 characters: the first 76", Lines(long90), cut76, kSaved},
      {"other line ends, a last line without one", "one\ntwo\rthree\r\n\nfive", {"one", "two", "three", "", "five"},
       kSaved},
      // Nothing stored is no saved message.
      {"no lines at all", "", {}, kAborted},
  };
  for (bool compressed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (compressed ? ", compressed" : ", plain"));
      HostOptions options;
      options.Compressed = compressed;
      HostInstall install = Prepare(options, c.File);
      ASSERT_EQ(Post(), 0);
      EXPECT_EQ(outcome_, c.Outcome);
      EXPECT_EQ(errors_, c.Posted.empty() ? 1 : 0);
      EXPECT_TRUE(Seam.PauseRows.empty());
      BaseContent base = ReadBase(install.MailBase);
      if (c.Posted.empty()) {
        EXPECT_EQ(base.Info.MessageCount, 0);
        EXPECT_TRUE(base.Messages.empty());
        continue;
      }
      ASSERT_EQ(base.Messages.size(), 1u);
      EXPECT_EQ(base.Info.MessageCount, 1);
      EXPECT_EQ(base.Messages[0].Lines, c.Posted);
      EXPECT_FALSE(Base.HeaderFile.IsOpen || Base.TextFile.IsOpen || Base.MemberFile.IsOpen);
      EXPECT_FALSE(UserFile.IsOpen);
      EXPECT_FALSE(HostFileIsOpen(HostFile::ConfigFile) || HostFileIsOpen(HostFile::NodesFile));
    }
  }
}

TEST_F(PostFeedbackTest, HeaderFromToSubjectAndTheMomentAfterReading) {
  struct Case {
    std::string User;
    std::string Sysop;
    std::string From;
    std::string To;
    bool Mailbox;   // the recipient has a member record
  };
  const std::string thirty = "Abcdefghij Klmnopqrst Uvwxyz12";
  const Case cases[] = {
      {"John Q Public", "SYSOP", "John Q Public", "SYSOP", true},
      {"John Q Public", "Sysop", "John Q Public", "Sysop", true},
      {thirty, thirty, thirty.substr(0, 25), thirty.substr(0, 25), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.User + " to " + c.Sysop);
    DoorParameters.UserName.Assign(c.User);
    DoorParameters.SysopName.Assign(c.Sysop);
    HostInstall install = Prepare(HostOptions(), Lines({"Thanks."}));
    Seam.Time = ClockTime{9, 41, 30, 0};
    // The clock moves on while the file is read back; the header takes the later time.
    Seam.OnOpen = [](const std::string& name) {
      if (name == "FEEDBACK.MSG") {
        Seam.Time = ClockTime{23, 59, 58, 0};
        Seam.Date = ClockDate{2027, 12, 31};
      }
    };
    ASSERT_EQ(Post(), 0);
    Seam.OnOpen = nullptr;
    Seam.Date = ClockDate{2026, 7, 4};
    EXPECT_EQ(outcome_, kSaved);
    BaseContent base = ReadBase(install.MailBase);
    ASSERT_EQ(base.Messages.size(), 1u);
    const MessageHeader& header = base.Messages[0].Header;
    EXPECT_EQ(header.From.Str(), c.From);
    EXPECT_EQ(header.To.Str(), c.To);
    EXPECT_EQ(header.Subject.Str(), "User Feedback ");
    EXPECT_EQ(header.Number, 1);
    EXPECT_EQ(header.Time.Hour, 23);
    EXPECT_EQ(header.Time.Minute, 59);
    EXPECT_EQ(header.Date.Year, 27);
    EXPECT_EQ(header.Date.Month, 12);
    EXPECT_EQ(header.Date.Day, 31);
    EXPECT_EQ(header.ReplyTo, 0);
    EXPECT_EQ(base.Members[0].Name.Str(), "SYSOP");
    EXPECT_EQ(base.Members[0].FirstMail, c.Mailbox ? 1 : 0);
    EXPECT_EQ(base.Members[0].LastMail, c.Mailbox ? 1 : 0);
  }
}

TEST_F(PostFeedbackTest, TroublesAreShownOnRowTenCountedAndEndInMessageAborted) {
  struct Case {
    const char* Name;
    std::vector<std::string> Subboards;
    std::function<void(const HostInstall&)> Damage;
    std::vector<std::string> Pauses;   // row 10 at each pause of 1000 ms
    bool SubboardsRead;
    bool HostFilesLeftOpen;
  };
  const HostOptions defaults;
  const Case cases[] = {
      {"no configuration", defaults.Subboards,
       [](const HostInstall& h) { std::filesystem::remove(h.HostDir + "/CONFIG.SL2"); },
       {Row(23, "CONFIG FILE ERROR -- CONTACT SYSOP!")}, false, false},
      {"no user file", defaults.Subboards,
       [](const HostInstall& h) { std::filesystem::remove(h.DataDir + "/USER.SL2"); },
       {Row(23, "CONFIG FILE ERROR -- CONTACT SYSOP!")}, false, true},
      {"MAILBOX but no MAIL", {"GENERAL", "MAILBOX"}, [](const HostInstall&) {},
       {Row(35, "SUBBOARD ERROR - CONTACT SYSOP!")}, true, false},
      {"no subboards at all", defaults.Subboards,
       [](const HostInstall& h) { std::filesystem::remove(h.DataDir + "/SUBBOARD.SL2"); },
       {Row(35, "SUBBOARD ERROR - CONTACT SYSOP!")}, true, false},
      {"the base's text file missing", defaults.Subboards,
       [](const HostInstall& h) { std::filesystem::remove(h.MailBase + ".MSG"); },
       {Row(16, "SUBBOARD ERROR -- CONTACT SYSOP!")}, true, false},
      {"the temporary file gone", defaults.Subboards,
       [](const HostInstall&) { std::filesystem::remove("Feedback.Msg"); },
       {kFileError, kFileError, kFileError, kFileError, kFileError}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HostOptions options;
    options.Subboards = c.Subboards;
    HostInstall install = Prepare(options, Lines({"Lost words."}));
    c.Damage(install);
    ASSERT_EQ(Post(), 0);
    EXPECT_EQ(outcome_, kAborted);
    EXPECT_EQ(errors_, static_cast<int>(c.Pauses.size()));
    EXPECT_EQ(Seam.PauseRows, c.Pauses);
    EXPECT_EQ(Seam.SleptMs, 1000u * c.Pauses.size());
    bool subboards = false;
    for (const std::string& name : Seam.Opened) subboards = subboards || name.find("SUBBOARD.SL2") != std::string::npos;
    EXPECT_EQ(subboards, c.SubboardsRead);
    EXPECT_EQ(HostFileIsOpen(HostFile::ConfigFile), c.HostFilesLeftOpen);
    EXPECT_FALSE(UserFile.IsOpen);
    EXPECT_FALSE(Base.HeaderFile.IsOpen) << "closed by the posting or at the end of the run";
    if (std::filesystem::exists(install.MailBase + ".MSG")) {
      EXPECT_EQ(ReadBase(install.MailBase).Info.MessageCount, 0);
    }
    CloseHostFiles();
  }
}

// The line is written in the one-row posting window, whose line end scrolls
// it away at once: the caller's terminal must still have been sent it.
TEST_F(PostFeedbackTest, AConfigurationOfTheWrongShapeReachesTheCallersTerminal) {
  struct Case {
    const char* Name;
    int SizeChange;
    int16_t Version;
  };
  const Case cases[] = {{"one byte short", -1, 200}, {"version 199", 0, 199}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HostOptions options;
    options.ConfigVersion = c.Version;
    HostInstall install = Prepare(options, Lines({"Never posted."}));
    std::string config = ReadWholeFile(install.HostDir + "/CONFIG.SL2");
    config.resize(static_cast<std::size_t>(HostConfigSize + c.SizeChange), '\0');
    WriteWholeFile(install.HostDir + "/CONFIG.SL2", config);
    Seam.Output.clear();
    EXPECT_EQ(Post(), 1);
    EXPECT_NE(Seam.Output.find("Version mismatch -- Please run CONFIG program"), std::string::npos);
    EXPECT_FALSE(HostFileIsOpen(HostFile::ConfigFile));
  }
}

// A failure report written in the one-row posting window scrolls away with
// its own line end; the caller's terminal must still have been sent it.
TEST_F(PostFeedbackTest, AReadFailureReportReachesTheCallersTerminal) {
  HostOptions options;
  options.NodeNumber = 5;   // NODES.SL2 holds records 0 and 1 only
  Prepare(options, Lines({"Never posted."}));
  Seam.Output.clear();
  EXPECT_EQ(Post(), 2);
  EXPECT_NE(Seam.Output.find("READ Error 100 on file C:\\BBS\\DATA\\NODES.SL2"), std::string::npos);
}

// "Saving" and its dots go to the caller's terminal while the header locks
// are held; a caller who has hung up meanwhile must not cut the posting short.
TEST_F(PostFeedbackTest, ACallerGoneWhileSavingDoesNotCutThePostingShort) {
  HostInstall install = Prepare(HostOptions(), Lines(std::vector<std::string>(40, std::string(60, 'x'))));
  // The caller goes once the text is being read back, right before the posting.
  Seam.OnOpen = [](const std::string& name) {
    if (name == "FEEDBACK.MSG") Seam.CallerGone = true;
  };
  EXPECT_EQ(Post(), 0);
  EXPECT_NE(Seam.Output.find("Saving"), std::string::npos);
  BaseContent base = ReadBase(install.MailBase);
  ASSERT_EQ(base.Messages.size(), 1u);
  EXPECT_EQ(base.Info.MessageCount, 1);
  EXPECT_EQ(base.Messages[0].Lines.size(), 40u);
}

TEST_F(PostFeedbackTest, TheTemporaryFileIsTriedAgainAndAFileFoundLateIsPosted) {
  HostInstall install = Prepare(HostOptions(), std::nullopt);
  const std::string path = temp_path_;
  // The file turns up during the second pause.
  Seam.OnSleep = [path](uint32_t slept) {
    if (slept == 1000) WriteWholeFile(path, Lines({"Late but here."}));
  };
  ASSERT_EQ(Post(), 0);
  Seam.OnSleep = nullptr;
  EXPECT_EQ(Seam.PauseRows, (std::vector<std::string>{kFileError, kFileError}));
  EXPECT_EQ(errors_, 2);
  EXPECT_EQ(outcome_, kAborted) << "every error text counts, even when the message went in";
  BaseContent base = ReadBase(install.MailBase);
  ASSERT_EQ(base.Messages.size(), 1u);
  EXPECT_EQ(base.Messages[0].Lines, (std::vector<std::string>{"Late but here."}));
}

TEST_F(PostFeedbackTest, ANameOfItsOwnIsReadBackUnderThatName) {
  TempFile.Name = "FEEDBK7.MSG";
  HostInstall install = Prepare(HostOptions(), Lines({"From the second door."}));
  WriteWholeFile(install.HostDir + "/Feedback.Msg", Lines({"Another caller's text."}));
  ASSERT_EQ(Post(), 0);
  EXPECT_EQ(outcome_, kSaved);
  BaseContent base = ReadBase(install.MailBase);
  ASSERT_EQ(base.Messages.size(), 1u);
  EXPECT_EQ(base.Messages[0].Lines, (std::vector<std::string>{"From the second door."}));
}

TEST_F(PostFeedbackTest, AReadErrorOnTheTemporaryFileEndsTheRun) {
  // No other read of the posting asks for this many bytes.
  const std::string text = Lines({"A line of feedback, then a fault."});
  HostInstall install = Prepare(HostOptions(), text);
  Seam.FailReadsOf = StatusAccessDenied;
  Seam.FailCount = static_cast<uint32_t>(text.size());
  EXPECT_EQ(Post(), 5);
  Seam.FailReadsOf = StatusOk;
  EXPECT_FALSE(Base.HeaderFile.IsOpen);
  EXPECT_FALSE(UserFile.IsOpen);
  EXPECT_EQ(ReadBase(install.MailBase).Info.MessageCount, 0);
  CloseHostFiles();
}

// Another node holds the header lock of one of the base's files from the
// moment the text is read back: the posting stores nothing, and the caller
// is not told it was saved. A posting without its .MBR lock would miss the
// mailbox through which the sysop reads feedback.
TEST_F(PostFeedbackTest, AHeaderLockHeldByAnotherNodeIsNoSavedMessage) {
  for (const char* extension : {".HDR", ".MSG", ".MBR"}) {
    SCOPED_TRACE(extension);
    HostOptions options;
    options.NodeCount = 2;     // multinode: region locks are taken
    options.WaitMethod = 7;    // and their retries do not wait
    HostInstall install = Prepare(options, Lines({"Blocked."}));
    int go[2];
    int ready[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    const std::string locked = install.MailBase + extension;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(go[1]);
      close(ready[0]);
      char byte;
      int fd = open(locked.c_str(), O_RDWR);
      if (read(go[0], &byte, 1) != 1) _exit(1);
      struct flock lock{};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = 0;
      lock.l_len = 12;
      if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0) _exit(2);
      if (write(ready[1], "L", 1) != 1) _exit(3);
      while (read(go[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    close(go[0]);
    close(ready[1]);
    const int goFd = go[1];
    const int readyFd = ready[0];
    Seam.OnOpen = [goFd, readyFd](const std::string& name) {
      if (name != "FEEDBACK.MSG") return;
      char byte = 'G';
      ASSERT_EQ(write(goFd, &byte, 1), 1);
      ASSERT_EQ(read(readyFd, &byte, 1), 1);
    };
    const int code = Post();
    Seam.OnOpen = nullptr;
    close(goFd);
    close(readyFd);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(outcome_, kAborted);
    EXPECT_EQ(errors_, 1);
    EXPECT_EQ(ReadBase(install.MailBase).Info.MessageCount, 0);
  }
}

}  // namespace
}  // namespace zunk::hosttest
