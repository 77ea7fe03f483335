// zunkmb post-spool as the sysop's scripts use it: a kept file posts whole
// or not at all, at most once however many runs go at it, through a link
// only when asked, and a door folder's leftovers of killed runs go to its
// spool and into the base.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/kept.h"
#include "tests/tools/host_fixture.h"

namespace zunk::testing {
namespace {

namespace fs = std::filesystem;

KeptFeedback Feedback(const std::string& from, const std::string& text) {
  KeptFeedback kept;
  kept.From = from;
  kept.To = "SYSOP";
  kept.Date = {2026, 12, 24};
  kept.Time = {15, 41, 7, 0};
  kept.Node = 1;
  kept.Text = text;
  return kept;
}

std::string Header(const std::string& date = "2026-12-24") {
  return "ZUNK-SPOOL 1\nFrom: Jane Caller\nTo: SYSOP\nDate: " + date + "\nTime: 15:41:07\n";
}

// Every sender in the sysop's mailbox, in posting order.
std::vector<std::string> Senders(const TestHost& host) {
  RunResult r = Zunkmb({"export", host.Base});
  EXPECT_EQ(r.Status, 0) << r.Err;
  std::vector<std::string> from;
  std::size_t at = 0;
  while ((at = r.Out.find("\"from\":\"", at)) != std::string::npos) {
    at += 8;
    from.push_back(r.Out.substr(at, r.Out.find('"', at) - at));
  }
  return from;
}

TEST(PostSpool, AFilePostsWholeOrNotAtAll) {
  TestHost host = MakeTestHost();
  const std::string good = FormatKept(Feedback("Jane Caller", "Dear sysop,\r\nthe second line.\r\n"));
  struct Case {
    const char* Name;
    std::string Content;
    const char* Error;   // nullptr: posted
  };
  const Case cases[] = {
      {"as the door writes it", good, nullptr},
      {"CRLF line ends", [&] {
         const std::string other = FormatKept(Feedback("Jane Caller", "CRLF header lines.\r\n"));
         std::string crlf;
         for (char c : other.substr(0, other.find("\n\n") + 2)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf + other.substr(other.find("\n\n") + 2);
       }(), nullptr},
      {"without Length and CRC32 (an older door's)", Header() + "Report: x\n\nDear sysop,\r\n", nullptr},
      {"cut inside its text", good.substr(0, good.size() - 5), "cut short: its text has"},
      {"cut inside its header", good.substr(0, 30), "cut short or damaged"},
      {"a byte of its text changed", [&] {
         std::string d = good;
         d[d.size() - 4] = 'X';
         return d;
       }(), "damaged: its text does not agree with its CRC32 line"},
      {"longer than its Length", good + "more\r\n", "damaged: its text has"},
      {"empty From", "ZUNK-SPOOL 1\nFrom: \nTo: SYSOP\nDate: 2026-12-24\nTime: 15:41:07\n\nx\n",
       "its From line is empty"},
      {"empty To", "ZUNK-SPOOL 1\nFrom: A\nTo: \nDate: 2026-12-24\nTime: 15:41:07\n\nx\n", "its To line is empty"},
      {"a From of 26 characters", "ZUNK-SPOOL 1\nFrom: " + std::string(26, 'F') +
                                      "\nTo: SYSOP\nDate: 2026-12-24\nTime: 15:41:07\n\nx\n",
       "its From line is longer than 25 characters"},
      {"a To of 26 characters", "ZUNK-SPOOL 1\nFrom: A\nTo: " + std::string(26, 'T') +
                                    "\nDate: 2026-12-24\nTime: 15:41:07\n\nx\n",
       "its To line is longer than 25 characters"},
      {"the year 2080", Header("2080-01-01") + "\nx\n", "the year 2080, which a message header cannot hold (1980 to 2079)"},
      {"the year 1979", Header("1979-12-31") + "\nx\n", "the year 1979"},
      {"a day the month does not have", Header("2026-02-29") + "\nx\n", "its Date line is not YYYY-MM-DD"},
      {"over 2 MiB", Header() + "\n" + std::string((2u << 20) + 1, 'x'), "more than the 2097152 (2 MiB)"},
  };
  int posted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = host.Dir->Path + "/kept.txt";
    WriteWholeFile(file, c.Content);
    RunResult r = Zunkmb({"post-spool", host.Base, file});
    if (c.Error == nullptr) {
      EXPECT_EQ(r.Status, 0) << r.Err;
      EXPECT_FALSE(fs::exists(file));
      ++posted;
    } else {
      EXPECT_EQ(r.Status, 1);
      EXPECT_NE(r.Err.find(c.Error), std::string::npos) << r.Err;
      EXPECT_NE(r.Err.find("nothing posted, the file kept"), std::string::npos) << r.Err;
      EXPECT_TRUE(fs::exists(file));
    }
    EXPECT_EQ(ListedNumbers(Zunkmb({"list", host.Base}).Out).size(), static_cast<std::size_t>(posted));
  }
  EXPECT_EQ(Zunkmb({"read", host.Base, "1"}).Out, "Dear sysop,\nthe second line.\n");
  EXPECT_EQ(Zunkmb({"read", host.Base, "2"}).Out, "CRLF header lines.\n");
  EXPECT_EQ(Zunkmb({"check", host.Base}).Status, 0);
}

// A run killed after its posting, before the delete, leaves the file: the
// next run finds the message in the mailbox and deletes the file.
TEST(PostSpool, AFileFoundPostedIsDeletedNotPostedAgain) {
  TestHost host = MakeTestHost();
  const std::string file = host.Dir->Path + "/kept.txt";
  const std::string content = FormatKept(Feedback("Jane Caller", "Only once.\r\n"));
  WriteWholeFile(file, content);
  ASSERT_EQ(Zunkmb({"post-spool", host.Base, file, "--keep"}).Status, 0);
  // Another caller's feedback between, and one of the same caller with another text.
  WriteWholeFile(file + ".2", FormatKept(Feedback("Jane Caller", "Another text.\r\n")));
  ASSERT_EQ(Zunkmb({"post-spool", host.Base, file + ".2"}).Status, 0);
  RunResult again = Zunkmb({"post-spool", host.Base, file});
  EXPECT_EQ(again.Status, 0) << again.Err;
  EXPECT_NE(again.Out.find("Found message 1 from Jane Caller to SYSOP posted already"), std::string::npos)
      << again.Out;
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(ListedNumbers(Zunkmb({"list", host.Base}).Out), (std::vector<int32_t>{1, 2}));

  // The door's file of a message it stored all the same: found, deleted.
  KeptFeedback stored = Feedback("Jane Caller", "Only once.\r\n");
  stored.Message = 1;
  WriteWholeFile(file, FormatKept(stored));
  RunResult found = Zunkmb({"post-spool", host.Base, file});
  EXPECT_EQ(found.Status, 0) << found.Err;
  EXPECT_NE(found.Out.find("Found message 1 "), std::string::npos) << found.Out;
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(ListedNumbers(Zunkmb({"list", host.Base}).Out), (std::vector<int32_t>{1, 2}));
}

TEST(PostSpool, ALinkIsPostedOnlyWhenAskedAndTheFileGoesNotTheLink) {
  TestHost host = MakeTestHost();
  const std::string target = host.Dir->Path + "/elsewhere.txt";
  const std::string link = host.Dir->Path + "/kept.txt";
  WriteWholeFile(target, FormatKept(Feedback("Jane Caller", "Through a link.\r\n")));
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  RunResult refused = Zunkmb({"post-spool", host.Base, link});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Err.find("a symbolic link; nothing posted (--follow"), std::string::npos) << refused.Err;
  EXPECT_TRUE(fs::exists(target));

  RunResult followed = Zunkmb({"post-spool", host.Base, link, "--follow"});
  EXPECT_EQ(followed.Status, 0) << followed.Err;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(link));
  // The link leads nowhere now: nothing to post again.
  EXPECT_EQ(Zunkmb({"post-spool", host.Base, link, "--follow"}).Status, 1);
  EXPECT_EQ(ListedNumbers(Zunkmb({"list", host.Base}).Out), std::vector<int32_t>{1});

  // A FIFO is refused at once, and the files after it are posted.
  const std::string fifo = host.Dir->Path + "/fifo.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  WriteWholeFile(host.Dir->Path + "/after.txt", FormatKept(Feedback("Jane Caller", "After the FIFO.\r\n")));
  RunResult r = Zunkmb({"post-spool", host.Base, fifo, host.Dir->Path + "/after.txt"}, "", 10000);
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("not a regular file"), std::string::npos) << r.Err;
  EXPECT_EQ(ListedNumbers(Zunkmb({"list", host.Base}).Out), (std::vector<int32_t>{1, 2}));
}

// Two and eight runs at once over the same spool folder: every file is
// posted exactly once, each run exits 0, and the spool is empty afterwards.
TEST(PostSpool, RunsAtOnceEachPostEveryFileExactlyOnce) {
  for (int runs : {2, 8}) {
    SCOPED_TRACE(std::to_string(runs) + " runs");
    TestHost host = MakeTestHost();
    const std::string spool = host.Dir->Path + "/spool";
    fs::create_directories(spool);
    constexpr int kFiles = 12;
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) {
      KeptFeedback kept = Feedback("Caller " + std::to_string(i), "Text " + std::to_string(i) + ".\r\n");
      kept.Time.Second = static_cast<uint8_t>(i);
      files.push_back(spool + "/feedback-" + std::to_string(100 + i) + ".txt");
      WriteWholeFile(files.back(), FormatKept(kept));
    }
    std::vector<RunResult> results(static_cast<std::size_t>(runs));
    std::vector<std::thread> threads;
    for (int r = 0; r < runs; ++r) {
      threads.emplace_back([&, r] {
        // Half of them name the files, half the folder.
        std::vector<std::string> args = {"post-spool", host.Base};
        if (r % 2 == 0) {
          args.insert(args.end(), files.begin(), files.end());
        } else {
          args.push_back(spool);
        }
        results[static_cast<std::size_t>(r)] = Zunkmb(args);
      });
    }
    for (std::thread& t : threads) t.join();
    // A run given the folder exits 0; one given the names may find a name
    // gone, posted and deleted by another run, and says so.
    for (int r = 0; r < runs; ++r) {
      const RunResult& result = results[static_cast<std::size_t>(r)];
      if (r % 2 == 1) {
        EXPECT_EQ(result.Status, 0) << result.Err;
        continue;
      }
      std::size_t at = 0;
      for (std::size_t end; (end = result.Err.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = result.Err.substr(at, end - at);
        EXPECT_TRUE(line.find(": no such file (posted and deleted by another run") != std::string::npos ||
                    line.find(": gone (posted by another run meanwhile)") != std::string::npos ||
                    line.find(": another run is posting it; left to that run") != std::string::npos)
            << line;
      }
    }
    std::map<std::string, int> count;
    for (const std::string& from : Senders(host)) ++count[from];
    EXPECT_EQ(count.size(), static_cast<std::size_t>(kFiles));
    for (const auto& [from, n] : count) EXPECT_EQ(n, 1) << from;
    EXPECT_TRUE(fs::is_empty(spool));
    EXPECT_EQ(Zunkmb({"check", host.Base}).Status, 0);
  }
}

// The door's folder given: a killed run's temporary file and caller file go
// to the spool and are posted with the caller and time of the save.
TEST(PostSpool, TheDoorsFolderGivesUpTheLeftoversOfKilledRuns) {
  TestHost host = MakeTestHost();
  const std::string door = host.Dir->Path + "/door";
  fs::create_directories(door);
  WriteWholeFile(door + "/Feedback.Msg", "Typed before the kill.\r\n");
  WriteWholeFile(door + "/FEEDBACK.WHO", Header() + "Node: 3\n");
  RunOptions options;
  options.Env = {{"ZUNK_SPOOL", ""}};
  RunResult r = testing::Run({BinaryPath("zunkmb"), "post-spool", host.Base, "--door", door}, options);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("Moved " + door + "/Feedback.Msg of a run killed before its end to "), std::string::npos)
      << r.Out;
  EXPECT_FALSE(fs::exists(door + "/Feedback.Msg"));
  EXPECT_FALSE(fs::exists(door + "/FEEDBACK.WHO"));
  EXPECT_TRUE(fs::is_empty(door + "/spool"));
  RunResult read = Zunkmb({"read", host.Base, "1", "--header"});
  EXPECT_NE(read.Out.find("From:    Jane Caller\nTo:      SYSOP\n"), std::string::npos) << read.Out;
  EXPECT_NE(read.Out.find("15:41"), std::string::npos) << read.Out;
  EXPECT_NE(read.Out.find("\nTyped before the kill.\n"), std::string::npos) << read.Out;
}

// A door folder with nothing kept says so, whether its spool was ever made.
TEST(PostSpool, TheDoorsFolderWithNothingKeptSaysSo) {
  for (bool made : {false, true}) {
    SCOPED_TRACE(made ? "an empty spool" : "no spool yet");
    TestHost host = MakeTestHost();
    const std::string door = host.Dir->Path + "/door";
    fs::create_directories(made ? door + "/spool" : door);
    RunOptions options;
    options.Env = {{"ZUNK_SPOOL", ""}};
    RunResult r = testing::Run({BinaryPath("zunkmb"), "post-spool", host.Base, "--door", door}, options);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "Nothing kept in " + door + "/spool to post\n");
    EXPECT_EQ(r.Err, "");
  }
  // A file where the spool should be is named, and the run fails.
  TestHost host = MakeTestHost();
  const std::string door = host.Dir->Path + "/door";
  fs::create_directories(door);
  WriteWholeFile(door + "/spool", "not a folder\n");
  RunOptions options;
  options.Env = {{"ZUNK_SPOOL", ""}};
  RunResult r = testing::Run({BinaryPath("zunkmb"), "post-spool", host.Base, "--door", door}, options);
  EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
  EXPECT_EQ(r.Err, "zunkmb: post-spool: " + door + "/spool: the spool is a file, not a folder\n");
  EXPECT_EQ(r.Out, "");
}

}  // namespace
}  // namespace zunk::testing
