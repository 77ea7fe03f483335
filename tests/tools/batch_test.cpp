// zunkmb post --batch against host installations of its own making: every
// message of the input posted on its own, the ones that cannot be posted
// reported by their place and skipped, and the exit status telling whether
// all went in; with another node holding the base's lock for a while.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/proc_locks.h"
#include "tests/tools/host_fixture.h"

namespace zunk::testing {
namespace {

// Builds batch inputs as strings, runs zunkmb post --batch on them and judges the run from outside
// by its exit status and its output. A table of inputs is run through pipes, and the base is then
// examined with the tool's own list, read and check commands. A second test types the input at a
// pseudo-terminal, where progress is drawn. The third forks a child that holds the header lock:
// the child must report the lock taken before the batch starts, and it is reaped after the batch
// has ended. Each run gets a new host, so message numbers start at 1.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One message in batch form. The text must be empty or end in a newline, or the closing dot would
// not stand on a line of its own. A text line that begins with a dot has to be given with the dot
// doubled: "..starts" is posted as ".starts".
std::string Message(const std::string& headers, const std::string& text) {
  return headers + "\n\n" + text + ".\n";
}

std::string ManyLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "x\n";
  return text;
}

struct Expected {
  // Names are compared as typed: "to: sysop" must come back as "sysop", although the header word
  // itself may be in either case.
  std::string From, To, Subject, Text;   // a message that must be posted
};

TEST(ZunkmbBatch, EachMessageIsPostedOrReportedByItsPlace) {
  struct Case {
    const char* Name;
    std::string Input;
    std::vector<std::string> Options;
    std::vector<Expected> Posted;          // in posting order
    std::vector<std::string> Complaints;   // on standard error, in order
    std::string Summary;
    int Status;
  } cases[] = {
      {"all posted, dots and empty lines kept in the text",
       Message("From: Jane Doe\nTo: SYSOP\nSubject: First", "Hello\n..starts with a dot\n\nafter an empty line\n") +
           "\n\n" + Message("FROM: Bob\nsubject: Second\nto: sysop", "one line\n"),
       {},
       {{"Jane Doe", "SYSOP", "First", "Hello\n.starts with a dot\n\nafter an empty line\n"},
        {"Bob", "sysop", "Second", "one line\n"}},
       {},
       "Posted 2 of 2 messages\n",
       0},
      {"headers from the command line where a message gives none",
       Message("Subject: Own subject", "a\n") + Message("From: Other\nTo: Someone", "b\n"),
       {"--from", "Default Sender", "--to", "SYSOP", "--subject", "Default subject"},
       {{"Default Sender", "SYSOP", "Own subject", "a\n"}, {"Other", "Someone", "Default subject", "b\n"}},
       {},
       "Posted 2 of 2 messages\n",
       0},
      {"the failed ones are reported and the rest go on",
       Message("From: A\nTo: SYSOP\nSubject: good one", "1\n") +                          // line 1
           Message("From: B\nTo: SYSOP\nSubject: s\nColour: red", "2\n") +               // line 7
           Message("From: C\nTo: SYSOP\nSubject: " + std::string(41, 's'), "3\n") +      // line 14
           Message("From: D\nTo: SYSOP\nSubject: s", ManyLines(401)) +                   // line 20
           Message("From: E\nSubject: no recipient", "5\n") +                            // line 426
           Message("From: F\nTo: SYSOP\nSubject: s", "") +                               // line 431
           "From: G\nTo: SYSOP\nSubject: s\n.\n" +                                       // line 436
           Message("From: H\nTo: SYSOP\nSubject: s\nFrom: H again", "8\n") +             // line 440
           Message("From: I\nTo: SYSOP\nSubject: good too", "9\n") +                     // line 447
           "From: J\nTo: SYSOP\nSubject: cut off\n\nthe input ends here\n",              // line 453
       {},
       {{"A", "SYSOP", "good one", "1\n"}, {"I", "SYSOP", "good too", "9\n"}},
       {"post: message 2 (line 7): unknown header Colour",
        "post: message 3 (line 14): Subject takes at most 40 characters",
        "post: message 4 (line 20): a message holds at most 400 lines, the input has 401",
        "post: message 5 (line 426): no To header (and no --to)",
        "post: message 6 (line 431): nothing posted: the message has no text",
        "post: message 7 (line 436): no empty line between the headers and the text",
        "post: message 8 (line 440): the header From is given twice",
        "post: message 10 (line 453): the input ends before the message's closing \".\" line"},
       "Posted 2 of 10 messages, 8 failed\n",
       1},
      {"an empty input posts nothing and fails nothing", "\n\n", {}, {}, {}, "Posted 0 of 0 messages\n", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    // A base shared between the cases would carry numbers over and break the count from 1 below.
    TestHost host = MakeTestHost();
    std::vector<std::string> args = {"post", host.Base, "--batch"};
    args.insert(args.end(), k.Options.begin(), k.Options.end());
    RunResult r = Zunkmb(args, k.Input);
    EXPECT_EQ(r.Status, k.Status) << r.Err;
    EXPECT_EQ(r.Out, k.Summary);
    std::size_t at = 0;
    for (const std::string& complaint : k.Complaints) {
      // Searching on from the previous find makes the order of the complaints count, not just
      // their presence.
      std::size_t found = r.Err.find(complaint, at);
      EXPECT_NE(found, std::string::npos) << complaint << "\nin:\n" << r.Err;
      if (found != std::string::npos) at = found;
    }
    // One newline for each expected complaint, so an extra report fails the case; with no
    // complaints expected, standard error may hold no line.
    EXPECT_EQ(static_cast<std::size_t>(std::count(r.Err.begin(), r.Err.end(), '\n')), k.Complaints.size()) << r.Err;
    EXPECT_FALSE(Has(r.Err, "\r")) << "progress shown in a pipe";

    RunResult list = Zunkmb({"list", host.Base});
    std::vector<int32_t> numbers;
    // A failed message uses up no number: in the third case, message 9 of the input becomes number
    // 2 in the base.
    for (std::size_t i = 1; i <= k.Posted.size(); ++i) numbers.push_back(static_cast<int32_t>(i));
    EXPECT_EQ(ListedNumbers(list.Out), numbers) << list.Out;
    for (std::size_t i = 0; i < k.Posted.size(); ++i) {
      const Expected& e = k.Posted[i];
      RunResult read = Zunkmb({"read", host.Base, std::to_string(i + 1), "--header"});
      EXPECT_TRUE(Has(read.Out, "From:    " + e.From + "\nTo:      " + e.To + "\nSubject: " + e.Subject + "\n"))
          << read.Out;
      // Without --header the output is the text alone, so the comparison is exact, empty lines
      // included.
      EXPECT_EQ(Zunkmb({"read", host.Base, std::to_string(i + 1)}).Out, e.Text);
    }
    // Skipped messages must not leave half-written records behind, which the listing alone might
    // not show.
    RunResult check = Zunkmb({"check", host.Base});
    EXPECT_EQ(check.Status, 0) << check.Out;
  }
}

TEST(ZunkmbBatch, ProgressOnATerminalIsClearedBeforeTheSummary) {
  TestHost host = MakeTestHost();
  std::string input = Message("From: A\nTo: SYSOP\nSubject: s", "one\n") +
                      Message("From: B\nTo: SYSOP\nSubject: " + std::string(41, 's'), "two\n") +
                      Message("From: C\nTo: SYSOP\nSubject: s", "three\n");
  RunOptions options;
  options.TimeoutMs = 30000;
  // Typed at the terminal, ended with Ctrl-D.
  PtyResult shown = RunInPty({BinaryPath("zunkmb"), "post", host.Base, "--batch"}, options,
                             {{"", input + "\x04"}, {"Posted 2 of 3 messages, 1 failed", ""}});
  EXPECT_EQ(shown.Failed, "") << shown.Raw;
  EXPECT_EQ(shown.Status, 1);
  // The report has a line of its own, the last count is shown, and the line
  // is cleared before the summary.
  const std::string report = "zunkmb: post: message 2 (line 7): Subject takes at most 40";
  // The report may follow a finished line or a progress line just erased by a carriage return and
  // ESC[K; in both cases no leftover progress stands before it.
  EXPECT_TRUE(Has(shown.Raw, "\n" + report) || Has(shown.Raw, "\r\x1b[K" + report)) << shown.Raw;
  // Progress counts the messages dealt with, the failed one included, so it reaches 3 of 3 while
  // the summary says 2 of 3.
  EXPECT_TRUE(Has(shown.Raw, "\rpost MAIL: 3 of 3 messages (100%)\x1b[K\r\x1b[KPosted 2 of 3")) << shown.Raw;
}

using test::WaiterBlockedOn;

TEST(ZunkmbBatch, WaitsForAnotherNodesLockAndGoesOnWhenItLetsGo) {
  // With two nodes the base is shared, and changes to it are made under the lock.
  TestHost host = MakeTestHost({"--nodes", "2"});
  const std::string hdr = host.Base + ".HDR";
  // Carries one byte from the child once its lock attempt is over; without this handshake the
  // batch could finish before the lock was taken.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    // Another node: the .HDR header lock through a description of its own,
    // given up once a request is seen blocked on it (or after 10 s).
    int fd = open(hdr.c_str(), O_RDWR);
    // Zeroed as a whole: l_start must be 0 for the range to begin at the header, and
    // open-file-description locks require l_pid to be 0.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 12;
    char ok = fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    struct stat st {};
    // The inode number is what the search for a blocked waiter goes by.
    fstat(fd, &st);
    bool seen = false;
    for (int i = 0; i < 10000 && !seen; ++i) {
      seen = WaiterBlockedOn(st.st_ino);
      if (!seen) usleep(1000);
    }
    // Exiting closes the descriptor and so drops the lock. _exit also keeps the forked copy of the
    // test program from running its exit handlers.
    _exit(seen ? 0 : 1);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(ok, 'y');

  std::string input;
  for (int i = 1; i <= 3; ++i) input += Message("From: N" + std::to_string(i) + "\nTo: SYSOP\nSubject: s", "t\n");
  RunResult r = Zunkmb({"post", host.Base, "--batch", "--stats"}, input);
  int status = 0;
  waitpid(holder, &status, 0);
  // Exit code 0 from the holder proves that a request was really blocked; without it, a batch that
  // ignored the lock could pass unnoticed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the batch never blocked on the lock";
  EXPECT_EQ(r.Status, 0) << r.Err;
  // The holder takes the lock once and never again, so one wait is expected. The comma keeps a
  // count such as 10 from matching.
  EXPECT_TRUE(Has(r.Out, "stats: lock-waits 1,")) << r.Out;
  EXPECT_TRUE(Has(r.Out, "Posted 3 of 3 messages\n")) << r.Out;
  EXPECT_EQ(ListedNumbers(Zunkmb({"list", host.Base}).Out), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(Zunkmb({"check", host.Base}).Status, 0);
}

}  // namespace
}  // namespace zunk::testing
