// What zunkmb shows of a base: full dates across the century, the list
// filters, the JSON of list, read and mailbox parsed back, and the host's
// colour codes on a terminal, in a pipe and raw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/layout.h"
#include "tests/tools/host_fixture.h"
#include "tools/json.h"
#ifdef ZUNK_HAVE_VTERM
#include "tests/e2e/vterm_screen.h"
#endif

namespace zunk::testing {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Sets the stored date of message `number` (year mod 100, month, day).
void SetDate(const TestHost& host, int32_t number, uint8_t year, uint8_t month, uint8_t day) {
  const std::string hdr = host.Base + ".HDR";
  const int64_t at = RecordAt(hdr, FindRecord(hdr, HdrNumberAt, number)) + HdrDateAt;
  PatchByte(hdr, at, year);
  PatchByte(hdr, at + 1, month);
  PatchByte(hdr, at + 2, day);
}

// Four messages dated on both sides of 2000 and at the end of the window.
TestHost DatedHost() {
  TestHost host = MakeTestHost();
  EXPECT_EQ(Post(host, "Alice Wonder", "SYSOP", "One", "1\n").Status, 0);
  EXPECT_EQ(Post(host, "Bob Builder", "SYSOP", "Two", "2\n").Status, 0);
  EXPECT_EQ(Post(host, "alice wonder", "John Q Public", "Three", "3\n").Status, 0);
  EXPECT_EQ(Post(host, "Bob Builder", "Alice Wonder", "Four", "4\n").Status, 0);
  SetDate(host, 1, 99, 12, 31);
  SetDate(host, 2, 0, 1, 1);
  SetDate(host, 3, 26, 2, 28);
  SetDate(host, 4, 79, 12, 31);
  return host;
}

TEST(ZunkmbList, DatesShowTheirCenturyAndFiltersPickMessages) {
  TestHost host = DatedHost();
  RunResult all = Zunkmb({"list", host.Base});
  ASSERT_EQ(all.Status, 0) << all.Err;
  EXPECT_TRUE(Has(all.Out, "Number         Id Date       Time  From")) << all.Out;
  for (const char* date : {" 1999-12-31 ", " 2000-01-01 ", " 2026-02-28 ", " 2079-12-31 "})
    EXPECT_TRUE(Has(all.Out, date)) << date << "\n" << all.Out;

  struct Case {
    std::vector<std::string> Options;
    std::vector<int32_t> Numbers;
  };
  const std::vector<Case> cases = {
      {{}, {1, 2, 3, 4}},
      {{"--from", "ALICE WONDER"}, {1, 3}},
      {{"--to", "sysop"}, {1, 2}},
      {{"--to", "Nobody"}, {}},
      {{"--since", "1999-12-31"}, {1, 2, 3, 4}},
      {{"--since", "2000-01-01"}, {2, 3, 4}},
      {{"--since", "2000-01-02"}, {3, 4}},
      {{"--since", "2079-12-31"}, {4}},
      {{"--last", "2"}, {3, 4}},
      {{"--last", "10"}, {1, 2, 3, 4}},
      {{"--from", "Bob Builder", "--last", "1"}, {4}},
      {{"--from", "alice wonder", "--since", "2000-01-01"}, {3}},
      {{"--to", "SYSOP", "--since", "2026-01-01"}, {}},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& o : c.Options) name += o + " ";
    SCOPED_TRACE(name);
    std::vector<std::string> args = {"list", host.Base};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    RunResult r = Zunkmb(args);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(ListedNumbers(r.Out), c.Numbers) << r.Out;
    EXPECT_TRUE(Has(r.Out, std::to_string(c.Numbers.size()) + (c.Numbers.size() == 1 ? " message\n" : " messages\n")));
  }

  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--since", "1979-12-31"}, {"--since", "2080-01-01"}, {"--since", "2026-02-30"},
           {"--since", "26-12-24"}, {"--since", "2026-1-5"}, {"--last", "0"}, {"--last", "x"}}) {
    SCOPED_TRACE(bad[0] + " " + bad[1]);
    std::vector<std::string> args = {"list", host.Base};
    args.insert(args.end(), bad.begin(), bad.end());
    RunResult r = Zunkmb(args);
    EXPECT_EQ(r.Status, 64);
    EXPECT_TRUE(Has(r.Err, bad[0])) << r.Err;
    EXPECT_EQ(r.Out, "");
  }
}

const JsonValue& Member(const JsonValue& v, const char* name) {
  static const JsonValue none;
  const JsonValue* m = JsonFind(v, name);
  EXPECT_NE(m, nullptr) << name;
  return m != nullptr ? *m : none;
}

JsonValue Parsed(const RunResult& r) {
  JsonValue v;
  std::string error;
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out.back(), '\n');
  EXPECT_TRUE(JsonParse(r.Out, v, error)) << error << "\n" << r.Out;
  return v;
}

TEST(ZunkmbJson, ListReadAndMailboxParseBackToTheBase) {
  TestHost host = DatedHost();
  // A reply whose subject and text hold code page 437 characters, quotes,
  // backslashes and a colour code.
  const std::string text = "caf\x82 \"quoted\" back\\slash\n\\LGgreen\\NO \xB0\xB1\xB2\n\n";
  ASSERT_EQ(Post(host, "John Q Public", "Alice Wonder", "Re: One \x84", text, {"--reply-to", "-1"}).Status, 0);

  JsonValue list = Parsed(Zunkmb({"list", host.Base, "--json"}));
  EXPECT_EQ(Member(list, "base").Text, "MAIL");
  EXPECT_EQ(Member(list, "count").Int, 5);
  const std::vector<JsonValue>& messages = Member(list, "messages").Items;
  ASSERT_EQ(messages.size(), 5u);
  const std::vector<std::string> dates = {"1999-12-31", "2000-01-01", "2026-02-28", "2079-12-31"};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Member(messages[i], "number").Int, static_cast<int64_t>(i + 1));
    EXPECT_EQ(Member(messages[i], "date").Text, dates[i]);
    EXPECT_EQ(Member(messages[i], "lines").Int, 1);
    EXPECT_EQ(JsonFind(messages[i], "text"), nullptr);   // the list leaves the text out
  }
  const JsonValue& reply = messages[4];
  EXPECT_EQ(Member(reply, "from").Text, "John Q Public");
  EXPECT_EQ(Member(reply, "to").Text, "Alice Wonder");
  EXPECT_EQ(Member(reply, "subject").Text, "Re: One \xC3\xA4");
  EXPECT_EQ(Member(reply, "reply_to").Int, Member(messages[0], "id").Int);
  EXPECT_EQ(Member(messages[0], "replies").Int, 1);
  EXPECT_EQ(Member(reply, "lines").Int, 3);
  EXPECT_EQ(Member(reply, "time").Text.size(), 5u);
  EXPECT_EQ(Member(reply, "time").Text[2], ':');

  // read: the same message, with its text as stored.
  JsonValue read = Parsed(Zunkmb({"read", host.Base, "5", "--json"}));
  for (const char* name : {"number", "id", "date", "time", "from", "to", "subject", "reply_to", "replies", "lines"}) {
    SCOPED_TRACE(name);
    const JsonValue& a = Member(read, name);
    const JsonValue& b = Member(reply, name);
    EXPECT_EQ(a.Kind, b.Kind);
    EXPECT_EQ(a.Int, b.Int);
    EXPECT_EQ(a.Text, b.Text);
  }
  const std::vector<JsonValue>& lines = Member(read, "text").Items;
  ASSERT_EQ(lines.size(), 3u);
  std::string back;
  std::string joined;
  for (const JsonValue& line : lines) {
    ASSERT_TRUE(HostTextFromUtf8(line.Text, back));
    joined += back + "\n";
  }
  EXPECT_EQ(joined, text);
  EXPECT_EQ(lines[0].Text, "caf\xC3\xA9 \"quoted\" back\\slash");

  // mailbox: the member's name and its mail.
  JsonValue mail = Parsed(Zunkmb({"mailbox", host.Base, "alice wonder", "--json"}));
  EXPECT_EQ(Member(mail, "member").Text, "ALICE WONDER");
  EXPECT_EQ(Member(mail, "count").Int, 2);
  ASSERT_EQ(Member(mail, "messages").Items.size(), 2u);
  EXPECT_EQ(Member(Member(mail, "messages").Items[0], "number").Int, 4);
  EXPECT_EQ(Member(Member(mail, "messages").Items[1], "number").Int, 5);

  // Filters hold for the JSON as for the table.
  JsonValue last = Parsed(Zunkmb({"list", host.Base, "--json", "--last", "1"}));
  EXPECT_EQ(Member(last, "count").Int, 1);
  ASSERT_EQ(Member(last, "messages").Items.size(), 1u);
  EXPECT_EQ(Member(Member(last, "messages").Items[0], "number").Int, 5);

  JsonValue empty = Parsed(Zunkmb({"mailbox", host.Base, "John Q Public", "--json"}));
  EXPECT_EQ(Member(empty, "count").Int, 1);
  JsonValue none = Parsed(Zunkmb({"list", host.Base, "--json", "--to", "nobody"}));
  EXPECT_EQ(Member(none, "count").Int, 0);
  EXPECT_TRUE(Member(none, "messages").Items.empty());
}

// A message with colour codes that hold over a line end, a backslash that
// is no code, and an escape sequence typed into the text.
const std::string kColourText =
    "plain \\LGgreen\\NO plain \\YEyellow\n"
    "still yellow\\NO C:\\BBS\\XX\n"
    "\x1b[2Jcleared?\n"
    "caf\x82 \xB0 end\n";

TEST(ZunkmbRead, ColourCodesAreColoursOnATerminalAndGoneInAPipe) {
  TestHost host = MakeTestHost();
  ASSERT_EQ(Post(host, "A", "SYSOP", "colours", kColourText).Status, 0);

  RunResult raw = Zunkmb({"read", host.Base, "1", "--raw"});
  EXPECT_EQ(raw.Status, 0);
  EXPECT_EQ(raw.Out, kColourText);
  RunResult piped = Zunkmb({"read", host.Base, "1"});
  EXPECT_EQ(piped.Status, 0);
  EXPECT_EQ(piped.Out, "plain green plain yellow\nstill yellow C:\\BBS\\XX\n\x1b[2Jcleared?\ncaf\x82 \xB0 end\n");

  RunOptions options;
  options.TimeoutMs = 30000;
  options.Env = {{"LC_ALL", "C.UTF-8"}};
  PtyResult shown = RunInPty({BinaryPath("zunkmb"), "read", host.Base, "1"}, options, {{" end", ""}});
  EXPECT_EQ(shown.Status, 0);
  EXPECT_EQ(shown.Failed, "") << shown.Text;
  // Light green and yellow are bright: bold with the colour, and the bright
  // colour itself; every line ends with the colours reset.
  EXPECT_TRUE(Has(shown.Raw, "plain \x1b[0;1;32;92mgreen\x1b[0m plain \x1b[0;1;33;93myellow\x1b[0m\r\n"))
      << shown.Raw;
  EXPECT_TRUE(Has(shown.Raw, "\x1b[0;1;33;93mstill yellow\x1b[0m C:\\BBS\\XX\r\n")) << shown.Raw;
  // The typed escape is shown, not obeyed.
  EXPECT_TRUE(Has(shown.Raw, "?[2Jcleared?")) << shown.Raw;
  EXPECT_FALSE(Has(shown.Raw, "\x1b[2J"));
  // A UTF-8 terminal gets the code page's characters in UTF-8.
  EXPECT_TRUE(Has(shown.Raw, "caf\xC3\xA9 \xE2\x96\x91 end\r\n")) << shown.Raw;
#ifdef ZUNK_HAVE_VTERM
  VtScreen screen(false);
  screen.Feed(shown.Raw);
  EXPECT_EQ(screen.RowText(1).substr(0, 24), "plain green plain yellow");
  EXPECT_EQ(screen.Cell(1, 1).Foreground, -1);    // "plain"
  EXPECT_EQ(screen.Cell(7, 1).Foreground, 10);    // "green"
  EXPECT_EQ(screen.Cell(13, 1).Foreground, -1);   // "plain"
  EXPECT_EQ(screen.Cell(19, 1).Foreground, 14);   // "yellow"
  EXPECT_EQ(screen.Cell(1, 2).Foreground, 14);    // "still yellow", the next line
  EXPECT_EQ(screen.Cell(14, 2).Foreground, -1);   // after \NO
#endif

  // On a terminal but with NO_COLOR, or with --raw, no colour is sent; a
  // terminal whose locale is not UTF-8 gets the stored bytes.
  RunOptions no_colour = options;
  no_colour.Env = {{"NO_COLOR", "1"}, {"LC_ALL", "C"}};
  PtyResult plain = RunInPty({BinaryPath("zunkmb"), "read", host.Base, "1"}, no_colour, {{" end", ""}});
  EXPECT_TRUE(Has(plain.Raw, "caf\x82 \xB0 end\r\n")) << plain.Raw;
  EXPECT_TRUE(Has(plain.Raw, "plain green plain yellow\r\nstill yellow C:\\BBS\\XX\r\n?[2Jcleared?")) << plain.Raw;
  EXPECT_FALSE(Has(plain.Raw, "\x1b"));
  PtyResult kept = RunInPty({BinaryPath("zunkmb"), "read", host.Base, "1", "--raw"}, options, {{" end", ""}});
  EXPECT_TRUE(Has(kept.Raw, "plain \\LGgreen\\NO plain \\YEyellow\r\n")) << kept.Raw;
  EXPECT_TRUE(Has(kept.Raw, "\x1b[2Jcleared?\r\ncaf\x82 \xB0 end")) << kept.Raw;

  // The listing on a terminal: the subject's characters as the terminal
  // takes them, the columns kept.
  ASSERT_EQ(Post(host, "B\x1b[2J", "SYSOP", "caf\x82", "x\n").Status, 0);
  PtyResult listed = RunInPty({BinaryPath("zunkmb"), "list", host.Base}, options, {{"2 messages", ""}});
  EXPECT_TRUE(Has(listed.Raw, " B?[2J SYSOP caf\xC3\xA9    ")) << listed.Raw;
  EXPECT_TRUE(Has(Zunkmb({"list", host.Base}).Out, " B\x1b[2J SYSOP caf\x82    "));
}

}  // namespace
}  // namespace zunk::testing
