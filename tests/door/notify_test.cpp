// The forwarded copy of a saved feedback: the command line split without a
// shell, and the Internet message made of the posting.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/door_internal.h"

namespace zunk {
namespace {

TEST(NotifyCommand, SplitsLikePlainShellWordsAndNothingMore) {
  struct Case {
    const char* Text;
    std::vector<std::string> Words;   // empty: refused
  };
  const Case cases[] = {
      {"msmtp sysop@localhost", {"msmtp", "sysop@localhost"}},
      {"  /usr/bin/msmtp\t --port=2525   a ", {"/usr/bin/msmtp", "--port=2525", "a"}},
      {"mail -s 'User Feedback' root", {"mail", "-s", "User Feedback", "root"}},
      {"cmd \"a \\\"b\\\" c\" d", {"cmd", "a \"b\" c", "d"}},
      {"cmd 'it''s' x\\ y \"\"", {"cmd", "its", "x y", ""}},
      // What a shell would expand stays text.
      {"cmd $HOME `id` ; rm -rf / | x > y *", {"cmd", "$HOME", "`id`", ";", "rm", "-rf", "/", "|", "x", ">", "y", "*"}},
      {"cmd 'open", {}},
      {"cmd \"open", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<std::string> words = {"left over"};
    std::string error;
    const bool ok = SplitCommand(c.Text, words, error);
    EXPECT_EQ(ok, !c.Words.empty());
    EXPECT_EQ(words, c.Words);
    EXPECT_EQ(error.empty(), ok) << error;
  }
}

NotifyMessageInfo Message() {
  NotifyMessageInfo m;
  m.From = "John Q Public";
  m.To = "SYSOP";
  m.FromAddress = "zunk@bbs.example";
  m.ToAddress = "sysop@bbs.example";
  m.Subject = "User Feedback";
  m.Date = {2026, 12, 31};
  m.Time = {20, 5, 9, 0};
  m.UtcOffsetMinutes = 60;
  m.Node = 3;
  m.MessageNumber = 17;
  m.Lines = {"Hello sysop,", "", "caf\x82 \xC9\xCD\xBB \x01", "\\LGgreen\\NO, \\XYkept \\"};
  return m;
}

TEST(NotifyMessage, HeadersThenTheTextInUtf8) {
  EXPECT_EQ(NotifyMessage(Message()),
            "From: \"John Q Public\" <zunk@bbs.example>\n"
            "To: \"SYSOP\" <sysop@bbs.example>\n"
            "Subject: User Feedback\n"
            "Date: Thu, 31 Dec 2026 20:05:09 +0100\n"
            "Message-ID: <zunk.20261231200509.n3.m17@bbs.example>\n"
            "X-Zunk-Node: 3\n"
            "X-Zunk-Message: 17\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=UTF-8\n"
            "Content-Transfer-Encoding: 8bit\n"
            "\n"
            "Hello sysop,\n"
            "\n"
            "caf\u00e9 \u2554\u2550\u2557 \u263a\n"
            "green, \\XYkept \\\n");
}

// Names are header text: quoted when plain, an encoded word when they hold
// more than ASCII, never a raw 8-bit byte or a quote that ends them early.
TEST(NotifyMessage, NamesAndDatesInTheirHeaderForms) {
  struct Case {
    const char* Name;
    std::string From;
    ClockDate Date;
    int Offset;
    std::string FromLine;
    std::string DateLine;
  };
  const Case cases[] = {
      {"plain", "Al", {2027, 1, 1}, 0, "From: \"Al\" <zunk@bbs.example>", "Date: Fri, 1 Jan 2027 20:05:09 +0000"},
      {"quote and backslash", "Al \"The\" \\ One", {2024, 2, 29}, -300,
       "From: \"Al \\\"The\\\" \\\\ One\" <zunk@bbs.example>", "Date: Thu, 29 Feb 2024 20:05:09 -0500"},
      {"code page 437 letters", "J\x81rgen", {2000, 3, 1}, 330,
       "From: =?UTF-8?B?SsO8cmdlbg==?= <zunk@bbs.example>", "Date: Wed, 1 Mar 2000 20:05:09 +0530"},
      {"no name", "", {1999, 12, 31}, 0, "From: <zunk@bbs.example>", "Date: Fri, 31 Dec 1999 20:05:09 +0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    NotifyMessageInfo m = Message();
    m.From = c.From;
    m.Date = c.Date;
    m.UtcOffsetMinutes = c.Offset;
    const std::string text = NotifyMessage(m);
    EXPECT_NE(text.find(c.FromLine + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(c.DateLine + "\n"), std::string::npos) << text;
    const std::string headers = text.substr(0, text.find("\n\n"));
    for (char ch : headers) EXPECT_LT(static_cast<unsigned char>(ch), 128u);
  }
}

}  // namespace
}  // namespace zunk
