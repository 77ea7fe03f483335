// zunkmb export and import: a base taken out as JSON lines and put into an
// empty base gives the same messages, down to the bytes of the files; bad
// lines are refused before anything is posted; progress of export, import,
// check and repair shows on a terminal and nowhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "msgbase/layout.h"
#include "tests/tools/host_fixture.h"

namespace zunk::testing {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A base of every kind of message: a text of several blocks, a thread of a
// message and two replies (one of them to the first reply), mail to a name
// without a mailbox, code page 437 characters, colour codes, empty lines, a
// line of 255 characters, and dates on both sides of 2000.
void FillBase(const TestHost& host) {
  ASSERT_EQ(Post(host, "Alice Wonder", "SYSOP", "Long one", Lines(30, 70, "Long")).Status, 0);
  ASSERT_EQ(Post(host, "Bob Builder", "Alice Wonder", "Re: Long one", "short\n\n\nreply\n", {"--reply-to", "-1"}).Status, 0);
  ASSERT_EQ(Post(host, "John Q Public", "Nobody Here", "caf\x82 \xB0\xB1\xB2", "\\LGgreen\\NO and \"quotes\" \\ back\n").Status, 0);
  ASSERT_EQ(Post(host, "Alice Wonder", "Bob Builder", "Re: Re: Long one", std::string(255, 'x') + "\n", {"--reply-to", "-2"}).Status, 0);
  ASSERT_EQ(Post(host, "SYSOP", "John Q Public", "Re: Long one", "the second reply to the first\n", {"--reply-to", "-1"}).Status, 0);
  const std::string hdr = host.Base + ".HDR";
  const int64_t at = RecordAt(hdr, FindRecord(hdr, HdrNumberAt, 1)) + HdrDateAt;
  PatchByte(hdr, at, 99);   // 1999-12-31
  PatchByte(hdr, at + 1, 12);
  PatchByte(hdr, at + 2, 31);
}

TEST(ZunkmbExport, ImportIntoAnEmptyBaseGivesTheSameMessages) {
  struct Case {
    bool FromCompressed, IntoCompressed;
  };
  for (const Case& c : std::vector<Case>{{false, false}, {true, true}, {false, true}, {true, false}}) {
    SCOPED_TRACE(std::string(c.FromCompressed ? "compressed" : "plain") + " into " +
                 (c.IntoCompressed ? "compressed" : "plain"));
    TestHost from = MakeTestHost(c.FromCompressed ? std::vector<std::string>{"--compressed"} : std::vector<std::string>{});
    FillBase(from);
    RunResult exported = Zunkmb({"export", from.Base});
    ASSERT_EQ(exported.Status, 0) << exported.Err;
    EXPECT_EQ(exported.Err, "");   // no progress into a pipe
    ASSERT_EQ(std::count(exported.Out.begin(), exported.Out.end(), '\n'), 5);

    TestHost into = MakeTestHost(c.IntoCompressed ? std::vector<std::string>{"--compressed"} : std::vector<std::string>{});
    RunResult imported = Zunkmb({"import", into.Base}, exported.Out);
    ASSERT_EQ(imported.Status, 0) << imported.Err;
    EXPECT_EQ(imported.Out, "Imported 5 messages, numbers 1 to 5\n");
    EXPECT_EQ(imported.Err, "");

    RunResult again = Zunkmb({"export", into.Base});
    EXPECT_EQ(again.Out, exported.Out);
    RunResult check = Zunkmb({"check", into.Base});
    EXPECT_EQ(check.Status, 0) << check.Out;
    for (const char* name : {"SYSOP", "Alice Wonder", "Bob Builder", "John Q Public"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(Zunkmb({"mailbox", into.Base, name}).Out, Zunkmb({"mailbox", from.Base, name}).Out);
    }
    // A base of the same kind is the same to the byte: the same postings in
    // the same order, with the same ids, dates and times.
    if (c.FromCompressed == c.IntoCompressed)
      for (const char* ext : {".HDR", ".MSG", ".MBR"}) {
        SCOPED_TRACE(ext);
        EXPECT_TRUE(ReadWholeFile(into.Base + ext) == ReadWholeFile(from.Base + ext));
      }
  }
}

TEST(ZunkmbExport, ImportKeepsThreadsWhenIdsMustMove) {
  TestHost host = MakeTestHost();
  FillBase(host);
  RunResult exported = Zunkmb({"export", host.Base});
  ASSERT_EQ(exported.Status, 0);
  // The same messages again into the same base: every id is taken, so each
  // moves, and each reply must follow the message it answers.
  RunResult imported = Zunkmb({"import", host.Base}, exported.Out);
  ASSERT_EQ(imported.Status, 0) << imported.Err;
  EXPECT_EQ(imported.Out, "Imported 5 messages, numbers 6 to 10\n");
  RunResult check = Zunkmb({"check", host.Base});
  EXPECT_EQ(check.Status, 0) << check.Out;
  EXPECT_TRUE(Has(check.Out, "10 messages")) << check.Out;
  // The copies answer the copies: 7 and 10 answer 6, 9 answers 7.
  auto reply_to = [&](int number) {
    std::string out = Zunkmb({"read", host.Base, std::to_string(number), "--header"}).Out;
    std::size_t at = out.find("Answers: id ");
    return at == std::string::npos ? std::string() : out.substr(at + 12, out.find('\n', at) - at - 12);
  };
  auto id_of = [&](int number) {
    std::string out = Zunkmb({"read", host.Base, std::to_string(number), "--header"}).Out;
    std::size_t at = out.find("(id ");
    return out.substr(at + 4, out.find(')', at) - at - 4);
  };
  EXPECT_EQ(reply_to(7), id_of(6));
  EXPECT_EQ(reply_to(10), id_of(6));
  EXPECT_EQ(reply_to(9), id_of(7));
  EXPECT_NE(id_of(6), id_of(1));
}

TEST(ZunkmbImport, BadLinesAreNamedAndNothingIsPosted) {
  const std::string good =
      R"({"date":"2026-12-24","time":"10:05","from":"A","to":"SYSOP","subject":"s","text":["x"]})";
  auto with = [&](const std::string& member) {
    return good.substr(0, good.size() - 1) + "," + member + "}";
  };
  struct Case {
    std::string Line, Complaint;
    bool Compressed = false;
  };
  const std::vector<Case> cases = {
      {"not json", "at byte 2: syntax error"},
      {R"({"from":"A","from":"B"})", "the name \"from\" occurs twice"},
      {"[1,2]", "a message must be a JSON object"},
      {R"({"date":"2026-12-24","time":"10:05","to":"SYSOP","subject":"s","text":["x"]})", "\"from\" must be a string"},
      {with(R"("colour":"red")"), "unknown member \"colour\""},
      {R"({"date":"2026-02-30","time":"10:05","from":"A","to":"SYSOP","subject":"s","text":["x"]})", "\"date\" must be"},
      {R"({"date":"2026-12-24","time":"24:00","from":"A","to":"SYSOP","subject":"s","text":["x"]})", "\"time\" must be"},
      {R"({"date":"2026-12-24","time":"10:05","from":"A","to":"SYSOP","subject":")" + std::string(41, 's') + R"(","text":["x"]})",
       "\"subject\" is longer than 40"},
      {R"({"date":"2026-12-24","time":"10:05","from":"A","to":"SYSOP","subject":"s","text":[]})", "\"text\" must hold 1 to 400"},
      {R"({"date":"2026-12-24","time":"10:05","from":"A","to":"SYSOP","subject":"s","text":"x"})", "\"text\" must be an array"},
      {R"({"date":"2026-12-24","time":"10:05","from":"A","to":"SYSOP","subject":"s","text":["a\rb"]})", "text line 1 holds a CR"},
      {R"({"date":"2026-12-24","time":"10:05","from":"A","to":"SYSOP","subject":"s","text":["x",")" + std::string(256, 'y') + R"("]})",
       "text line 2 is longer than 255"},
      {R"({"date":"2026-12-24","time":"10:05","from":"A","to":"SYSOP","subject":"s","text":["5 \u20ac"]})",
       "text line 1 holds a character that code page 437 does not have"},
      {with(R"("lines":2)"), "\"lines\" is 2 but \"text\" holds 1"},
      {with(R"("id":0)"), "\"id\" must be a whole number from 1"},
      {with(R"("reply_to":-1)"), "\"reply_to\" must be a whole number from 0"},
      {with(R"("number":1.5)"), "\"number\" must be a whole number"},
      {R"({"date":"2026-12-24","time":"10:05","from":"A","to":"SYSOP","subject":"s","text":["run \u0001 marker"]})",
       "text line 1 cannot be stored as it stands: it holds the byte 01h", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    TestHost host = MakeTestHost(c.Compressed ? std::vector<std::string>{"--compressed"} : std::vector<std::string>{});
    const std::string hdr = ReadWholeFile(host.Base + ".HDR"), msg = ReadWholeFile(host.Base + ".MSG");
    // The bad line comes third, after a good line and an empty one.
    RunResult r = Zunkmb({"import", host.Base}, good + "\n\n" + c.Line + "\n" + good + "\n");
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(Has(r.Err, "import: line 3: " + c.Complaint)) << r.Err;
    EXPECT_TRUE(Has(r.Err, "nothing posted: 1 line refused")) << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_TRUE(ReadWholeFile(host.Base + ".HDR") == hdr);
    EXPECT_TRUE(ReadWholeFile(host.Base + ".MSG") == msg);
  }
  // The good line alone is posted, with its own date and time.
  TestHost host = MakeTestHost();
  RunResult r = Zunkmb({"import", host.Base}, good + "\n");
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "Imported 1 message, number 1\n");
  EXPECT_TRUE(Has(Zunkmb({"list", host.Base}).Out, " 2026-12-24 10:05 A    SYSOP s ")) << Zunkmb({"list", host.Base}).Out;
}

// No posting stores a link that check would call a fault: a reply to
// itself, to a message the base does not have, or to a line that comes
// later. Each row on a base holding one message of id 5000: the exit status,
// what standard error says, the messages posted, and check afterwards.
TEST(ZunkmbLinks, NoPostingStoresALinkThatCheckWouldFlag) {
  auto line = [](const std::string& members) {
    return R"({"date":"2026-12-24","time":"10:05","from":"A","to":"SYSOP","subject":"s","text":["x"],)" + members +
           "}\n";
  };
  const std::vector<std::string> post = {"post", "BASE", "--from", "A", "--to", "SYSOP", "--subject", "S"};
  auto posting = [&](std::vector<std::string> more) {
    std::vector<std::string> args = post;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::string Input;
    int Status;
    std::string Err;
    int Posted;
  };
  const std::vector<Case> cases = {
      {"import: a reply to itself", {"import", "BASE"}, line(R"("id":6000,"reply_to":6000)"), 1,
       "import: line 1 (id 6000): it answers itself", 0},
      {"import: its id taken, and a reply to it", {"import", "BASE"}, line(R"("id":5000,"reply_to":5000)"), 1,
       "import: line 1 (id 5000): it answers itself", 0},
      {"import: a reply to a missing id", {"import", "BASE"}, line(R"("id":6001,"reply_to":7777)"), 1,
       "import: line 1 (id 6001): it answers id 7777, which neither the base nor an earlier line has", 0},
      {"import: a reply to a later line", {"import", "BASE"},
       line(R"("id":6002,"reply_to":6003)") + line(R"("id":6003)"), 1,
       "import: line 1 (id 6002): it answers id 6003, which neither the base nor an earlier line has", 0},
      {"import: a reply without an id of its own to a missing one", {"import", "BASE"}, line(R"("reply_to":7777)"), 1,
       "import: line 1: it answers id 7777", 0},
      {"import: replies to the base and to an earlier line", {"import", "BASE"},
       line(R"("id":6004,"reply_to":5000)") + line(R"("id":6005,"reply_to":6004)"), 0, "", 2},
      {"post: a reply to a missing id", posting({"--reply-to", "7777"}), "text\n", 1,
       "post: nothing posted: the message answered (id 7777) is not in the base", 0},
      {"post: a reply to a missing number", posting({"--reply-to", "-9"}), "text\n", 1,
       "post: nothing posted: the message answered (number 9) is not in the base", 0},
      {"post: a reply to the base's message", posting({"--reply-to", "5000"}), "text\n", 0, "", 1},
      {"batch: the refused reply, then the rest", {"post", "BASE", "--batch"},
       "From: A\nTo: SYSOP\nSubject: one\nReply-To: 7777\n\nfirst\n.\nFrom: B\nTo: SYSOP\nSubject: two\n\nsecond\n.\n", 1,
       "post: message 1 (line 1): nothing posted: the message answered (id 7777) is not in the base", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestHost host = MakeTestHost();
    ASSERT_EQ(Zunkmb({"import", host.Base}, line(R"("id":5000)")).Status, 0);
    std::vector<std::string> args;
    for (const std::string& a : c.Args) args.push_back(a == "BASE" ? host.Base : a);
    const RunResult r = Zunkmb(args, c.Input);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    if (c.Err.empty()) {
      EXPECT_EQ(r.Err, "");
    } else {
      EXPECT_TRUE(Has(r.Err, c.Err)) << r.Err;
    }
    EXPECT_EQ(ListedNumbers(Zunkmb({"list", host.Base}).Out).size(), static_cast<std::size_t>(1 + c.Posted));
    const RunResult checked = Zunkmb({"check", host.Base});
    EXPECT_EQ(checked.Status, 0) << checked.Out;
  }
}

TEST(ZunkmbExport, ProgressShowsOnATerminalOnly) {
  TestHost host = MakeTestHost();
  FillBase(host);
  const std::string file = host.Dir->Path + "/export.jsonl";
  RunOptions options;
  options.TimeoutMs = 30000;
  // Standard output into a file, standard error on the terminal.
  PtyResult shown = RunInPty({"/bin/sh", "-c", "exec \"$0\" export \"$1\" > \"$2\"", BinaryPath("zunkmb"), host.Base, file},
                             options, {});
  EXPECT_EQ(shown.Status, 0) << shown.Text;
  EXPECT_TRUE(Has(shown.Text, "export MAIL: 5 of 5 messages (100%)")) << shown.Text;
  EXPECT_TRUE(Has(shown.Raw, "\r\x1b[K")) << shown.Raw;   // the line is cleared at the end
  const std::string exported = ReadWholeFile(file);
  EXPECT_EQ(exported, Zunkmb({"export", host.Base}).Out);

  TestHost into = MakeTestHost();
  PtyResult posted = RunInPty({"/bin/sh", "-c", "exec \"$0\" import \"$1\" < \"$2\"", BinaryPath("zunkmb"), into.Base, file},
                              options, {});
  EXPECT_EQ(posted.Status, 0) << posted.Text;
  EXPECT_TRUE(Has(posted.Text, "import MAIL: 5 of 5 messages (100%)")) << posted.Text;
  EXPECT_TRUE(Has(posted.Text, "Imported 5 messages, numbers 1 to 5")) << posted.Text;
  PtyResult checked = RunInPty({BinaryPath("zunkmb"), "check", into.Base}, options, {});
  EXPECT_EQ(checked.Status, 0) << checked.Text;
  EXPECT_TRUE(Has(checked.Text, "check MAIL: ")) << checked.Text;
  EXPECT_TRUE(Has(checked.Text, " records (100%)")) << checked.Text;
  EXPECT_TRUE(Has(checked.Text, "no faults found")) << checked.Text;
  EXPECT_EQ(Zunkmb({"check", into.Base}).Err, "");
  PtyResult repaired = RunInPty({BinaryPath("zunkmb"), "repair", into.Base}, options, {});
  EXPECT_EQ(repaired.Status, 0) << repaired.Text;
  EXPECT_TRUE(Has(repaired.Text, "repair MAIL: ")) << repaired.Text;
  EXPECT_TRUE(Has(repaired.Text, " records (100%)")) << repaired.Text;
  EXPECT_TRUE(Has(repaired.Text, "MAIL: nothing to repair")) << repaired.Text;
  EXPECT_EQ(Zunkmb({"repair", into.Base}).Err, "");
  // In a pipe: the same work, not a byte of progress.
  TestHost piped = MakeTestHost();
  RunResult r = Zunkmb({"import", piped.Base}, exported);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
}

}  // namespace
}  // namespace zunk::testing
