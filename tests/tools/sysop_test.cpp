// The sysop's side of the real binaries: the line each run of the door
// leaves in the sysop's log, the caller's text kept when a save does not end
// saved and posted back with zunkmb post-spool, the host's drop files, and
// the log's behaviour with many doors at once or when it cannot be written.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/tools/host_fixture.h"

namespace zunk::testing {
namespace {

namespace fs = std::filesystem;

// One line of the log taken apart: "TIME PROGRAM key=value ...", values
// bare or in double quotes with backslash escapes. Ok is false when the
// line does not have that form (a torn or mixed line).
struct LogLine {
  // Stays false until the parser has accepted the whole line. An early return can leave Time,
  // Program and some Fields already filled, so look at Ok before relying on them.
  bool Ok = false;
  std::string Time;
  std::string Program;
  std::vector<std::pair<std::string, std::string>> Fields;

  std::string Get(const std::string& key) const {
    for (const auto& [k, v] : Fields)
      if (k == key) return v;
    return "<none>";
  }
  // Collects the values of a repeated key, such as report, arg or option, in the order they stand
  // on the line. No match gives an empty vector, which a test compares with an empty expected
  // list.
  std::vector<std::string> All(const std::string& key) const {
    std::vector<std::string> values;
    for (const auto& [k, v] : Fields)
      if (k == key) values.push_back(v);
    return values;
  }
};

// Checks the shape only, 19 characters as in "2026-12-24T15:30:00". Ranges are not looked at, so
// "9999-99-99T99:99:99" passes too.
bool IsTime(const std::string& t) {
  if (t.size() != 19) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // The wanted character for position i; '9' stands for any digit, the others must match
    // exactly. Position 4 wants '-', position 10 wants 'T', position 11 a digit.
    const char want = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : '9';
    if (want == '9' ? (t[i] < '0' || t[i] > '9') : t[i] != want) return false;
  }
  return true;
}

// Reads left to right with i on the next unread character, and leaves by an early return with Ok
// false at the first departure from the form. Two spaces are required, one after the time and one
// after the program, so a line cut off before the second is refused.
LogLine ParseLogLine(const std::string& line) {
  LogLine out;
  std::size_t sp1 = line.find(' ');
  if (sp1 == std::string::npos) return out;
  std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos) return out;
  out.Time = line.substr(0, sp1);
  out.Program = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (!IsTime(out.Time) || (out.Program != "zunk" && out.Program != "zunkmb")) return out;
  std::size_t i = sp2 + 1;
  while (i < line.size()) {
    std::size_t eq = line.find('=', i);
    if (eq == std::string::npos) return out;
    std::string key = line.substr(i, eq - i);
    // A space inside the key means that a bare value ran over several words. In "a=b c d=e" the
    // second key would come out as "c d", and the line is refused. A second '=' inside a bare
    // value is accepted: "a=b=c" gives "b=c".
    if (key.empty() || key.find(' ') != std::string::npos) return out;
    std::string value;
    i = eq + 1;
    if (i < line.size() && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < line.size()) {
          char e = line[i++];
          if (e == 'x' && i + 1 < line.size()) {
            value += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
            i += 2;
          } else {
            value += e;
          }
        } else {
          value += c;
        }
      }
      // The line ended inside the quotes, which is how a torn line with a long quoted value shows
      // up.
      if (!closed) return out;
    } else {
      std::size_t end = line.find(' ', i);
      if (end == std::string::npos) end = line.size();
      value = line.substr(i, end - i);
      // An empty value has to be written as two quotes; a bare "key=" is not accepted.
      if (value.empty()) return out;
      i = end;
    }
    out.Fields.emplace_back(key, value);
    // Exactly one space parts two fields. Text stuck to a closing quote fails here; a second space
    // becomes part of the next key and fails there.
    if (i < line.size()) {
      if (line[i] != ' ') return out;
      ++i;
    }
  }
  out.Ok = true;
  return out;
}

// Splits at '\n' and drops it. Empty text gives no lines, and a final '\n' adds no empty line at
// the end.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      // The marker makes an unfinished last line fail in ParseLogLine, even if its fields are
      // whole. After "exit=0" the bare value ends at the marker's first space, and the rest has no
      // '='; after a quoted value the marker's '<' stands where a space must be.
      lines.push_back(text.substr(start) + "<no line end>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Lines that do not parse are reported but still returned, so the callers' counts include them.
// EXPECT rather than ASSERT lets one run name all the bad lines, and a function that returns a
// value cannot use ASSERT.
std::vector<LogLine> ReadLog(const std::string& path) {
  std::vector<LogLine> lines;
  for (const std::string& line : SplitLines(ReadWholeFile(path))) {
    lines.push_back(ParseLogLine(line));
    EXPECT_TRUE(lines.back().Ok) << "not a log line: " << line;
  }
  return lines;
}

// A folder that was not made counts as empty. The directory iterator gives no set order, so
// callers use the count, or the first entry once they know there is just one.
std::vector<std::string> SpoolFiles(const std::string& folder) {
  std::vector<std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().string());
  return files;
}

// A marker given as the keys, recognised by RunDoor and not typed into the door.
const std::string kIdle = "<idle>";

struct DoorRun {
  RunResult Result;
  std::vector<LogLine> Log;
};

// The door on pipes in the host's folder, its keys typed ahead; the log and
// the spool in the folder of the test.
DoorRun RunDoor(const TestHost& host, const std::vector<std::string>& words, const std::string& keys,
                std::vector<std::pair<std::string, std::string>> env = {}, bool withDrive = true) {
  // Reads back the whole log, not just what this run added. Log.size() equals 1 after a run only
  // because the tests call this once for each fresh host.
  RunOptions options;
  options.Dir = host.HostDir;
  options.Input = keys;
  options.TimeoutMs = 60000;
  options.Env = {{"ZUNK_LOG", host.Dir->Path + "/sysop.log"}, {"ZUNK_SPOOL", host.Dir->Path + "/spool"}};
  if (withDrive) options.Env.push_back({"ZUNK_DRIVE_C", host.DriveC});
  // The caller's settings go in after the defaults. The case with the unusable spool folder relies
  // on this: its ZUNK_SPOOL has to win over the one set above.
  for (auto& e : env) options.Env.push_back(e);
  std::vector<std::string> argv = {BinaryPath("zunk")};
  // In the shell's -c form the word after the script becomes $0, here the door's path, and the
  // words appended below become "$@". The sleep holds the pipe's writing end without writing, so
  // the door sees neither a key nor an end of input. The pipeline's status is that of its last
  // command, the door.
  if (keys == kIdle) {
    // Standard input stays open, with nothing typed, for longer than the time-out.
    argv = {"/bin/sh", "-c", "sleep 4 | \"$0\" \"$@\"", BinaryPath("zunk")};
    // The marker must not reach the shell as input.
    options.Input.clear();
  }
  argv.insert(argv.end(), words.begin(), words.end());
  DoorRun run;
  run.Result = testing::Run(argv, options);
  run.Log = ReadLog(host.Dir->Path + "/sysop.log");
  return run;
}

// Spoils the host's files before a run. Names it does not know, the empty one included, change
// nothing, so a case without damage can pass through here as well. For the short text file the
// header file stays whole while the .MSG file loses its second half.
void Damage(const TestHost& host, const std::string& what) {
  if (what == "no drive") return;   // the run goes without ZUNK_DRIVE_C
  if (what == "no base") fs::remove(host.Base + ".HDR");
  if (what == "short text file") {
    Truncate(host.Base + ".MSG", static_cast<int64_t>(fs::file_size(host.Base + ".MSG") / 2));
  }
}

// Every way a run ends, and the line it leaves: the outcome, the fields that
// go with it, the reports the caller was shown and the exit code.
TEST(SysopLog, EachOutcomeLeavesItsLine) {
  struct Case {
    const char* Name;
    std::vector<std::string> Words;
    std::string Keys;
    std::vector<std::pair<std::string, std::string>> Env;
    std::string Damage;
    std::map<std::string, std::string> Expect;
    std::vector<std::string> Reports;
    bool Spooled;
  };
  const std::vector<std::string> caller = {"John_Q_Public", "C", "10", "0", "N", "SYSOP"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> w = caller;
    w.insert(w.end(), more.begin(), more.end());
    return w;
  };
  const Case cases[] = {
      {"no parameters", {}, "", {}, "",
       {{"outcome", "parameter-error"}, {"reason", "0 of 6 parameters given"}, {"exit", "0"}}, {}, false},
      {"five parameters", {"A", "C", "10", "0", "N"}, "", {}, "",
       {{"outcome", "parameter-error"}, {"reason", "5 of 6 parameters given"}, {"caller", "A"}}, {}, false},
      {"help", {"?"}, "\r", {}, "", {{"outcome", "help"}, {"exit", "0"}}, {}, false},
      {"level too low", {"A", "C", "10", "30", "N", "SYSOP"}, "", {}, "",
       {{"outcome", "refused"}, {"level", "10"}, {"required", "30"}}, {}, false},
      // The caller's name as the message would store it, whatever the outcome.
      {"answer no", caller, "N", {}, "", {{"outcome", "no"}, {"caller", "John Q Public"}}, {}, false},
      {"saved", caller, "YHello sysop\r*\r", {}, "",
       {{"outcome", "saved"}, {"message", "1"}, {"node", "1"}, {"caller", "John Q Public"},
        {"mode", "local"}, {"exit", "0"}},
       {}, false},
      {"aborted with !", caller, "YHello\r!\r", {}, "", {{"outcome", "aborted"}}, {}, false},
      {"line limit declined", with({"1"}), "YOnly line\rN\r", {}, "", {{"outcome", "line-limit"}}, {}, false},
      {"hang-up in the editor", caller, "YHalf a line", {}, "", {{"outcome", "hang-up"}}, {}, false},
      {"idle", caller, kIdle, {{"ZUNK_IDLE_SECONDS", "1"}}, "", {{"outcome", "idle"}}, {}, false},
      {"config not found", caller, "YLost?\r*\r", {}, "no drive",
       {{"outcome", "not-saved"}, {"exit", "0"}},
       {"CONFIG FILE ERROR -- CONTACT SYSOP! (open NODES.SL2: No such file or directory)"}, true},
      {"base missing", caller, "YLost?\r*\r", {}, "no base",
       {{"outcome", "not-saved"}, {"node", "1"}},
       {"SUBBOARD ERROR -- CONTACT SYSOP! (open C:\\BBS\\MAIL\\MAIL.HDR: No such file or directory)"}, true},
      {"read error", caller, "YLost?\r*\r", {}, "short text file",
       {{"outcome", "stopped"}, {"exit", "2"}},
       {"READ Error 100 on file C:\\BBS\\MAIL\\MAIL.MSG (C:\\BBS\\MAIL\\MAIL.MSG: read past the end of the file "
        "(status 100))"},
       true},
      // The spool folder cannot be made (a file stands in its path): the log
      // says where the text could not be kept, and why.
      {"spool folder unusable", caller, "YLost?\r*\r", {{"ZUNK_SPOOL", "CONFIG.SL2/spool"}}, "no drive",
       {{"outcome", "not-saved"}, {"spool-error", "cannot make the folder CONFIG.SL2/spool (status 3)"}},
       {"CONFIG FILE ERROR -- CONTACT SYSOP! (open NODES.SL2: No such file or directory)"}, false},
  };
  // The runs wait through the door's pauses; they run side by side.
  constexpr std::size_t kCases = std::size(cases);
  std::vector<TestHost> hosts;
  for (const Case& c : cases) {
    hosts.push_back(MakeTestHost());
    Damage(hosts.back(), c.Damage);
  }
  std::vector<DoorRun> runs(kCases);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kCases; ++i)
    threads.emplace_back([&, i] {
      runs[i] = RunDoor(hosts[i], cases[i].Words, cases[i].Keys, cases[i].Env, cases[i].Damage != "no drive");
    });
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < kCases; ++i) {
    const Case& c = cases[i];
    const TestHost& host = hosts[i];
    const DoorRun& run = runs[i];
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(run.Result.Err, "");
    ASSERT_EQ(run.Log.size(), 1u);
    const LogLine& line = run.Log[0];
    EXPECT_EQ(line.Program, "zunk");
    for (const auto& [key, value] : c.Expect) EXPECT_EQ(line.Get(key), value) << key;
    EXPECT_EQ(line.Get("exit"), std::to_string(run.Result.Status));
    EXPECT_EQ(line.All("report"), c.Reports);
    const std::vector<std::string> kept = SpoolFiles(host.Dir->Path + "/spool");
    if (c.Spooled) {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(line.Get("spool"), kept[0]);
    } else {
      EXPECT_TRUE(kept.empty());
      EXPECT_EQ(line.Get("spool"), "<none>");
    }
  }
}

// Each kind of failed save keeps the caller's text, and zunkmb post-spool
// posts it into the mended base as the door would have: same sender,
// recipient, subject, date, time and text; the file goes once posted.
TEST(SysopSpool, KeptFeedbackIsPostedBack) {
  for (const char* damage : {"no drive", "no base", "short text file"}) {
    SCOPED_TRACE(damage);
    TestHost host = MakeTestHost();
    // Both files are copied before Damage touches them, because they are written back later to
    // mend the base.
    const std::string hdr = ReadWholeFile(host.Base + ".HDR");
    const std::string msg = ReadWholeFile(host.Base + ".MSG");
    Damage(host, damage);
    const std::string text = "Dear sysop,\rthe second line.\r*\r";
    DoorRun run = RunDoor(host, {"Jane_Caller", "C", "10", "0", "Y", "SYSOP"}, "Y" + text, {},
                          std::string(damage) != "no drive");
    const std::vector<std::string> kept = SpoolFiles(host.Dir->Path + "/spool");
    ASSERT_EQ(kept.size(), 1u);
    const std::string spool = ReadWholeFile(kept[0]);
    // The first 42 characters are 13 for the first line, 18 for the From line, 10 for the To line
    // and the D of the Date line. The comparison stops there because the date itself changes from
    // run to run.
    EXPECT_EQ(spool.substr(0, 42), "ZUNK-SPOOL 1\nFrom: Jane Caller\nTo: SYSOP\nD");
    // An empty line ends the header, and the text after it has CR LF line ends, although the
    // caller typed bare CRs.
    EXPECT_NE(spool.find("\n\nDear sysop,\r\n"), std::string::npos) << spool;
    EXPECT_NE(spool.find("Zunkamatic (ZUNK) v.4.95 Beta"), std::string::npos);   // the brag line

    // The base mended as it was before the damage; the spool posted into it.
    WriteWholeFile(host.Base + ".HDR", hdr);
    WriteWholeFile(host.Base + ".MSG", msg);
    RunOptions tool;
    tool.Env = {{"ZUNK_LOG", host.Dir->Path + "/sysop.log"}};
    RunResult posted = testing::Run({BinaryPath("zunkmb"), "post-spool", host.Base, kept[0]}, tool);
    ASSERT_EQ(posted.Status, 0) << posted.Err;
    // The file goes away after a posting that succeeded, so running the command again cannot post
    // the same text twice.
    EXPECT_FALSE(fs::exists(kept[0]));
    RunResult read = Zunkmb({"read", host.Base, "1", "--header"});
    EXPECT_NE(read.Out.find("From:    Jane Caller\nTo:      SYSOP\nSubject: User Feedback \n"),
              std::string::npos)
        << read.Out;
    // The date and time of the save, to the minute, in either spelling of the year.
    const std::string date = spool.substr(spool.find("Date: ") + 6, 10);   // "2026-12-24"
    // Both labels are six characters long, hence the + 6. Taking five characters leaves out the
    // seconds: "15:30:07" becomes "15:30". Below, date.substr(2) turns "2026-12-24" into
    // "26-12-24" for the short spelling.
    const std::string time = spool.substr(spool.find("Time: ") + 6, 5);    // "15:30"
    EXPECT_TRUE(read.Out.find(date + " " + time) != std::string::npos ||
                read.Out.find(date.substr(2) + " " + time) != std::string::npos)
        << read.Out << spool;
    EXPECT_NE(read.Out.find("\nDear sysop,\nthe second line.\n\n\n\n"), std::string::npos) << read.Out;
    // Finding the message through the recipient's mailbox, and not just by its number, shows that
    // posting linked it into the member's mail; check then confirms that the base as a whole is
    // consistent.
    EXPECT_EQ(ListedNumbers(Zunkmb({"mailbox", host.Base, "SYSOP"}).Out), std::vector<int32_t>{1});
    EXPECT_EQ(Zunkmb({"check", host.Base}).Status, 0);

    // The posting is in the log, after the door's line.
    std::vector<LogLine> log = ReadLog(host.Dir->Path + "/sysop.log");
    // The door and post-spool were given the same log path, so both lines stand in one file, in
    // the order the programs ran. The read, mailbox and check calls between them must add nothing
    // to it.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].Program, "zunkmb");
    EXPECT_EQ(log[1].Get("command"), "post-spool");
    EXPECT_EQ(log[1].Get("message"), "1");
    EXPECT_EQ(log[1].Get("outcome"), "done");
  }
}

// One host serves all the cases because a refusal must leave the base as it was; the listing after
// the loop checks that for all of them together.
TEST(SysopSpool, PostSpoolRefusesWhatIsNotKeptFeedback) {
  TestHost host = MakeTestHost();
  struct Case {
    const char* Name;
    std::string Content;
    const char* Error;
  };
  // Each content goes one step further than a random text: a first line but no end of header, a
  // date in the wrong form, a missing Time, and last a complete header with a Message line, which
  // marks text already stored and is refused unless --again is given.
  const Case cases[] = {
      {"any text", "Hello\n", "not a file of kept feedback"},
      {"no end of header", "ZUNK-SPOOL 1\nFrom: A\nTo: B\n", "do not end in an empty line"},
      {"bad date", "ZUNK-SPOOL 1\nFrom: A\nTo: B\nDate: 24.12.2026\nTime: 10:00:00\n\nx\n", "Date"},
      {"no time", "ZUNK-SPOOL 1\nFrom: A\nTo: B\nDate: 2026-12-24\n\nx\n", "lacks one of"},
      {"stored already", "ZUNK-SPOOL 1\nFrom: A\nTo: B\nDate: 2026-12-24\nTime: 10:00:00\nMessage: 4\n\nx\n",
       "--again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = host.Dir->Path + "/kept.txt";
    WriteWholeFile(file, c.Content);
    RunResult r = Zunkmb({"post-spool", host.Base, file});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find(c.Error), std::string::npos) << r.Err;
    // The caller's text may exist nowhere else, so a refusal has to leave the file in place.
    EXPECT_TRUE(fs::exists(file));
  }
  EXPECT_TRUE(ListedNumbers(Zunkmb({"list", host.Base}).Out).empty());
}

// Doors on many nodes end at once: every line arrives whole, none mixed
// with another, however long (a drop file's path in the reason makes each
// line about a page long).
TEST(SysopLog, ManyDoorsAppendingAtOnceNeverTearALine) {
  TestHost host = MakeTestHost();
  const std::string log = host.Dir->Path + "/many.log";
  std::string deep = host.Dir->Path;
  // Nineteen parts of a slash and 200 letters, from a to s, give 3819 characters, which is why the
  // reasons below must be longer than 3800. The folders are not created: each run is meant to fail
  // on the missing drop file and write the long path into its line.
  for (int i = 0; i < 19; ++i) deep += "/" + std::string(200, static_cast<char>('a' + i));
  constexpr int kWorkers = 8;
  constexpr int kRuns = 25;
  std::vector<std::thread> workers;
  std::vector<RunResult> results(kWorkers);
  for (int w = 0; w < kWorkers; ++w) {
    // Each worker has its own node number in the path, so a line can be traced back to the worker
    // that caused it. The worker number is captured by value, as the loop changes it.
    workers.emplace_back([&, w] {
      RunOptions options;
      options.Dir = host.HostDir;
      options.Env = {{"ZUNK_LOG", log}, {"ZUNK_DROPFILE", deep + "/node" + std::to_string(w)},
                     {"ZUNK", BinaryPath("zunk")}, {"W", std::to_string(w)}};
      // The "-" as first parameter makes the door ask for the drop file. The loop stops with
      // status 1 at the first run that fails, so a status of 0 means that all 25 runs ended with
      // 0.
      results[w] = testing::Run({"/bin/sh", "-c",
                        "i=0; while [ $i -lt " + std::to_string(kRuns) +
                            " ]; do \"$ZUNK\" - C 10 0 N SYSOP </dev/null >/dev/null || exit 1; i=$((i+1)); done"},
                       options);
    });
  }
  for (std::thread& t : workers) t.join();
  for (const RunResult& r : results) EXPECT_EQ(r.Status, 0) << r.Err;
  std::vector<LogLine> lines = ReadLog(log);
  // 8 workers with 25 runs each make 200 lines. A lost line lowers the count, and two lines run
  // together fail in ReadLog or here.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kWorkers * kRuns));
  std::map<std::string, int> per_node;
  for (const LogLine& line : lines) {
    const std::string reason = line.Get("reason");
    EXPECT_GT(reason.size(), 3800u);
    std::size_t at = reason.find("/node");
    ASSERT_NE(at, std::string::npos) << reason.substr(0, 80);
    // Cuts out the piece from "/node" up to the colon that follows the path, for example "/node3".
    // Counting by node shows which worker's lines went missing, and would reveal a line carrying
    // another worker's path.
    ++per_node[reason.substr(at, reason.find(':', at) - at)];
  }
  for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(per_node["/node" + std::to_string(w)], kRuns);
}

// A log that cannot be written changes nothing the caller or the host sees.
TEST(SysopLog, AnUnwritableLogChangesNothingElse) {
  TestHost host = MakeTestHost();
  fs::create_directories(host.Dir->Path + "/a-folder");
  const std::vector<std::string> words = {"A", "C", "10", "0", "N", "SYSOP"};
  auto run = [&](const std::string& logSetting, const std::string& keys) {
    RunOptions options;
    options.Dir = host.HostDir;
    options.Input = keys;
    options.Env = {{"ZUNK_LOG", logSetting}, {"ZUNK_SPOOL", host.Dir->Path + "/spool"}};
    options.TimeoutMs = 30000;
    std::vector<std::string> argv = {BinaryPath("zunk")};
    argv.insert(argv.end(), words.begin(), words.end());
    return testing::Run(argv, options);   // without ZUNK_DRIVE_C: the save fails and is kept
  };
  // Planted by another user where the log goes: a link to a file of the
  // BBS's user, a dangling link (which would make a file where it points), a
  // FIFO that nobody reads, a device.
  const std::string victim = host.Dir->Path + "/victim";
  WriteWholeFile(victim, "the BBS user's own file\n");
  ASSERT_EQ(symlink(victim.c_str(), (host.Dir->Path + "/linked.log").c_str()), 0);
  ASSERT_EQ(symlink((host.Dir->Path + "/made-through-a-link").c_str(), (host.Dir->Path + "/dangling.log").c_str()), 0);
  ASSERT_EQ(mkfifo((host.Dir->Path + "/fifo.log").c_str(), 0666), 0);
  const std::vector<std::string> settings = {"off", host.Dir->Path + "/no/such/folder/zunk.log",
                                             host.Dir->Path + "/a-folder", "/proc/version",
                                             host.Dir->Path + "/linked.log", host.Dir->Path + "/dangling.log",
                                             host.Dir->Path + "/fifo.log", "/dev/null"};
  const std::vector<std::string> keys = {"N", "YText\r*\r"};
  std::vector<RunResult> results(settings.size() * keys.size());
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < keys.size(); ++k)
    for (std::size_t s = 0; s < settings.size(); ++s)
      threads.emplace_back([&, k, s] { results[k * settings.size() + s] = run(settings[s], keys[k]); });
  for (std::thread& t : threads) t.join();
  for (std::size_t k = 0; k < keys.size(); ++k) {
    SCOPED_TRACE(keys[k]);
    const RunResult& quiet = results[k * settings.size()];
    for (std::size_t s = 1; s < settings.size(); ++s) {
      SCOPED_TRACE(settings[s]);
      const RunResult& r = results[k * settings.size() + s];
      EXPECT_FALSE(r.TimedOut);
      EXPECT_EQ(r.Status, quiet.Status);
      EXPECT_EQ(r.Err, "");
      EXPECT_EQ(StripEscapes(r.Out), StripEscapes(quiet.Out));
    }
  }
  EXPECT_FALSE(fs::exists(host.HostDir + "/zunk.log"));   // "off" means none
  EXPECT_EQ(SpoolFiles(host.Dir->Path + "/spool").size(), 8u);   // each failed save kept all the same
  EXPECT_EQ(ReadWholeFile(victim), "the BBS user's own file\n");
  EXPECT_FALSE(fs::exists(host.Dir->Path + "/made-through-a-link"));
}

// The host's hang-up signal in the middle of typing: the run ends as an
// abort, with its line.
TEST(SysopLog, AHangUpSignalIsLogged) {
  for (int sig : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    TestHost host = MakeTestHost();
    const std::string log = host.Dir->Path + "/signal.log";
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    // Forking here gives the test the process id to signal and live pipe ends while the door is
    // still running.
    pid_t pid = fork();
    if (pid == 0) {
      // _exit leaves the child at once, without running the test program's own exit handlers or
      // flushing its buffers a second time. The codes 126 and 127 would show up in the exit status
      // check at the end.
      if (chdir(host.HostDir.c_str()) != 0) _exit(126);
      dup2(in[0], 0);
      dup2(out[1], 1);
      // The door keeps just the copies on 0 and 1. If it also held in[1], its own standard input
      // could not reach its end while it ran.
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      setenv("ZUNK_LOG", log.c_str(), 1);
      setenv("ZUNK_DRIVE_C", host.DriveC.c_str(), 1);
      const std::string door = BinaryPath("zunk");
      execl(door.c_str(), "zunk", "Sig_Caller", "C", "10", "0", "N", "SYSOP", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent gives up the ends that belong to the child. With out[1] still open here, the
    // draining loop further down would not see the end of the output and would wait for good.
    close(in[0]);
    close(out[1]);
    ASSERT_EQ(write(in[1], "YHalf a line", 12), 12);
    // Until the editor has echoed the typed text: the caller is in the editor.
    std::string shown;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The echo can come in pieces, so the text is gathered before it is searched. The short poll
    // of 100 ms lets the loop look at the deadline again when nothing arrives; an end of output
    // breaks it off.
    while (shown.find("Half a line") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{out[0], POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      ssize_t got = read(out[0], buffer, sizeof buffer);
      if (got <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(got));
    }
    // An EXPECT, so that even on failure the test goes on to signal the child and wait for it
    // instead of leaving it running.
    EXPECT_NE(shown.find("Half a line"), std::string::npos);
    kill(pid, sig);
    // The door's last screen output, drained so that it never blocks on the pipe.
    while (read(out[0], buffer, sizeof buffer) > 0) {
    }
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Closed only after the door has ended. Closing it earlier would give the door an end of
    // input, which is logged as a hang-up too, and the test would no longer show that the signal
    // caused it.
    close(in[1]);
    // A true result means that the door caught the signal and left by itself; the default action
    // of either signal would have killed it, with no normal exit status.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<LogLine> lines = ReadLog(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Get("outcome"), "hang-up");
    EXPECT_EQ(lines[0].Get("caller"), "Sig Caller");
    EXPECT_EQ(lines[0].Get("exit"), "0");
    // The half-typed line must not have become a message.
    EXPECT_TRUE(ListedNumbers(Zunkmb({"list", host.Base}).Out).empty());
  }
}

// A DOOR32.SYS: line 6 the real name, line 7 the handle.
std::string Door32(const std::string& real, const std::string& level, const std::string& node,
                   const std::string& handle = "msue") {
  return "2\r\n5\r\n38400\r\nTest BBS 1.0\r\n7\r\n" + real + "\r\n" + handle + "\r\n" + level +
         "\r\n55\r\n1\r\n" + node + "\r\n";
}

// A DOOR.SYS: line 10 the real name, line 36 the handle (52-line files).
std::string DoorSys(const std::string& name, const std::string& level, const std::string& node,
                    int lines = 52, const std::string& handle = "bobby") {
  std::vector<std::string> l(static_cast<std::size_t>(lines), "0");
  l[0] = "COM0:";
  l[3] = node;
  l[9] = name;
  if (lines >= 15) l[14] = level;
  if (lines >= 36) l[35] = handle;
  std::string text;
  for (const std::string& s : l) text += s + "\r\n";
  return text;
}

// Drop files of both kinds fill a "-" for parameter 1 or 3, the real name
// from either unless the handle is asked for; a damaged or missing one shows
// the parameter error screen and says why in the log.
TEST(SysopDropFile, NameLevelAndNodeComeFromTheDropFile) {
  const std::string kError = "<ERROR> -- Hmm..Seems we have a problem!";
  struct Case {
    const char* Name;
    std::string Content;   // "" : no file at all
    std::vector<std::string> Words;
    std::string Keys;
    std::map<std::string, std::string> Expect;
    std::string Reason;    // part of the reason of a parameter error
    std::map<std::string, std::string> Env = {};
  };
  const std::vector<std::string> dashes = {"-", "C", "-", "10", "N", "SYSOP", "99"};
  const std::map<std::string, std::string> handle = {{"ZUNK_DROPFILE_NAME", "handle"}};
  const Case cases[] = {
      {"DOOR32.SYS", Door32("Mary Sue", "100", "3"), dashes, "N",
       {{"outcome", "no"}, {"caller", "Mary Sue"}, {"node", "3"}}, ""},
      {"DOOR32.SYS, the handle asked for", Door32("Mary Sue", "100", "3"), dashes, "N",
       {{"outcome", "no"}, {"caller", "msue"}}, "", handle},
      {"DOOR32.SYS, no real name: the handle", Door32("", "100", "3"), dashes, "N",
       {{"outcome", "no"}, {"caller", "msue"}}, ""},
      {"DOOR32.SYS, level too low", Door32("Mary Sue", "5", "3"), dashes, "",
       {{"outcome", "refused"}, {"level", "5"}, {"required", "10"}}, ""},
      {"DOOR.SYS, LF line ends", DoorSys("Bob Smith", "50", "2"), dashes, "N",
       {{"outcome", "no"}, {"caller", "Bob Smith"}, {"node", "2"}}, ""},
      {"DOOR.SYS, the handle asked for", DoorSys("Bob Smith", "50", "2"), dashes, "N",
       {{"outcome", "no"}, {"caller", "bobby"}}, "", handle},
      {"DOOR.SYS of 31 lines, the handle asked for: the name", DoorSys("Bob Smith", "50", "2", 31), dashes, "N",
       {{"outcome", "no"}, {"caller", "Bob Smith"}}, "", handle},
      {"DOOR.SYS, only the level", DoorSys("Bob Smith", "50", "2"), {"Bob_S", "C", "-", "10", "N", "SYSOP"}, "N",
       {{"outcome", "no"}, {"caller", "Bob S"}, {"node", "2"}}, ""},
      {"no dash: the file is not needed", "garbage", {"Al", "C", "20", "10", "N", "SYSOP"}, "N",
       {{"outcome", "no"}, {"caller", "Al"}}, ""},
      {"missing", "", dashes, "", {{"outcome", "parameter-error"}}, ": no such file"},
      // Nobody writes into it: refused at once, never waited on.
      {"a FIFO", "<fifo>", dashes, "", {{"outcome", "parameter-error"}}, ": not a regular file but a FIFO"},
      {"a folder", "<folder>", dashes, "", {{"outcome", "parameter-error"}}, ": not a regular file but a folder"},
      {"empty", "\r\n", dashes, "", {{"outcome", "parameter-error"}}, "neither a DOOR32.SYS nor a DOOR.SYS"},
      {"DOOR32.SYS, level not a number", Door32("Mary", "high", "3"), dashes, "",
       {{"outcome", "parameter-error"}}, "DOOR32.SYS line 8 (security level) is not a number"},
      {"DOOR32.SYS, no name at all", Door32("", "10", "3", ""), dashes, "",
       {{"outcome", "parameter-error"}}, "DOOR32.SYS line 6 (caller's name) is empty"},
      {"DOOR32.SYS, cut short", Door32("Mary", "10", "3").substr(0, 30), dashes, "",
       {{"outcome", "parameter-error"}}, "neither"},
      {"DOOR.SYS, cut short", DoorSys("Bob", "10", "2", 12), dashes, "",
       {{"outcome", "parameter-error"}}, "DOOR.SYS has 12 lines, at least 15 expected"},
      {"DOOR.SYS, node not a number", DoorSys("Bob", "10", "two"), dashes, "",
       {{"outcome", "parameter-error"}}, "DOOR.SYS line 4 (node) is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestHost host = MakeTestHost();
    const std::string drop = host.Dir->Path + "/node1/door.sys";
    fs::create_directories(host.Dir->Path + "/node1");
    std::string content = c.Content;
    if (std::string(c.Name).find("LF line ends") != std::string::npos) {
      std::string lf;
      for (char ch : content)
        if (ch != '\r') lf += ch;
      content = lf;
    }
    if (content == "<fifo>")
      ASSERT_EQ(mkfifo(drop.c_str(), 0666), 0);
    else if (content == "<folder>")
      fs::create_directories(drop);
    else if (!content.empty())
      WriteWholeFile(drop, content);
    std::vector<std::pair<std::string, std::string>> env(c.Env.begin(), c.Env.end());
    env.emplace_back("ZUNK_DROPFILE", drop);
    DoorRun run = RunDoor(host, c.Words, c.Keys, env);
    EXPECT_EQ(run.Result.Status, 0);
    EXPECT_EQ(run.Result.Err, "");
    ASSERT_EQ(run.Log.size(), 1u);
    for (const auto& [key, value] : c.Expect) EXPECT_EQ(run.Log[0].Get(key), value) << key;
    const bool refused = run.Log[0].Get("outcome") != "no";
    EXPECT_EQ(StripEscapes(run.Result.Out).find(kError) != std::string::npos, refused) << run.Result.Out;
    if (!c.Reason.empty()) {
      EXPECT_NE(run.Log[0].Get("reason").find(c.Reason), std::string::npos) << run.Log[0].Get("reason");
      EXPECT_NE(run.Log[0].Get("reason").find(drop), std::string::npos);
    }
  }
}

// --help and --version answer the sysop at a shell: plain text, exit 0, no
// screen, no log line, whatever follows them.
TEST(SysopFlags, HelpAndVersionComeBeforeEverything) {
  TestHost host = MakeTestHost();
  const std::string log = host.Dir->Path + "/flags.log";
  RunOptions options;
  options.Env = {{"ZUNK_LOG", log}, {"ZUNK_DROPFILE", host.Dir->Path + "/missing.sys"}};
  struct Case {
    std::vector<std::string> Words;
    std::vector<std::string> Shows;
  };
  const Case cases[] = {
      {{"--version"}, {"zunk (ZUNK) v.4.95 Beta\n"}},
      {{"--help"}, {"Usage: zunk NAME MODE LEVEL REQUIRED BRAG SYSOP [LINES]", "%a", "%f",
                    "{userNameRaw}", "{dropFilePath}", "ZUNK_NOTIFY", "ZUNK_REFUSAL_SECONDS"}},
      {{"--help", "-", "C", "-", "10", "Y", "SYSOP"}, {"Usage: zunk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Words[0] + " with " + std::to_string(c.Words.size() - 1) + " more");
    std::vector<std::string> argv = {BinaryPath("zunk")};
    argv.insert(argv.end(), c.Words.begin(), c.Words.end());
    RunResult r = testing::Run(argv, options);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
    for (const std::string& part : c.Shows) EXPECT_NE(r.Out.find(part), std::string::npos) << part;
    EXPECT_EQ(r.Out.find('\x1b'), std::string::npos) << "a screen was drawn";
    if (c.Words[0] == "--version") {
      EXPECT_EQ(r.Out, c.Shows[0]);
    }
  }
  EXPECT_FALSE(fs::exists(log));
}

// The name from the drop file is the one posted.
TEST(SysopDropFile, TheDropFilesCallerIsTheSender) {
  TestHost host = MakeTestHost();
  const std::string drop = host.Dir->Path + "/door32.sys";
  WriteWholeFile(drop, Door32("Mary Sue", "100", "4"));
  // Both the name and the level are dashes, so the sender can come from nowhere but the file;
  // level 100 meets the required 10 and lets the caller through to the editor.
  DoorRun run = RunDoor(host, {"-", "C", "-", "10", "N", "SYSOP", "99"}, "YFrom the drop file.\r*\r",
                        {{"ZUNK_DROPFILE", drop}});
  ASSERT_EQ(run.Log.size(), 1u);
  EXPECT_EQ(run.Log[0].Get("outcome"), "saved");
  EXPECT_EQ(run.Log[0].Get("node"), "4");
  RunResult read = Zunkmb({"read", host.Base, "1", "--header"});
  EXPECT_NE(read.Out.find("From:    Mary Sue\n"), std::string::npos) << read.Out;
}

// zunkmb post and init leave their line too; --version agrees with the door.
TEST(SysopLog, TheToolLogsWhatChangesABase) {
  TestHost host = MakeTestHost();
  const std::string log = host.Dir->Path + "/tool.log";
  RunOptions options;
  options.Input = "A line.\n";
  options.Env = {{"ZUNK_LOG", log}};
  RunResult posted = testing::Run({BinaryPath("zunkmb"), "post", host.Base, "--from", "Tester", "--to", "SYSOP",
                          "--subject", "Hi"},
                         options);
  ASSERT_EQ(posted.Status, 0) << posted.Err;
  options.Input.clear();
  // This init is expected to fail, to show that a command that would change a base leaves its line
  // even then, with the outcome failed and its exit code.
  RunResult refused = testing::Run({BinaryPath("zunkmb"), "init", host.Dir->Path + "/host"}, options);
  EXPECT_EQ(refused.Status, 1);
  RunResult listed = testing::Run({BinaryPath("zunkmb"), "list", host.Base}, options);
  EXPECT_EQ(listed.Status, 0);
  std::vector<LogLine> lines = ReadLog(log);
  ASSERT_EQ(lines.size(), 2u);   // list changes nothing
  EXPECT_EQ(lines[0].Get("command"), "post");
  // Plain arguments and options are logged under different keys. An option given as two words,
  // "--from" and "Tester", is joined into "--from=Tester".
  EXPECT_EQ(lines[0].All("arg"), std::vector<std::string>{host.Base});
  EXPECT_EQ(lines[0].All("option"), (std::vector<std::string>{"--from=Tester", "--to=SYSOP", "--subject=Hi"}));
  EXPECT_EQ(lines[0].Get("message"), "1");
  EXPECT_EQ(lines[0].Get("outcome"), "done");
  EXPECT_EQ(lines[1].Get("command"), "init");
  EXPECT_EQ(lines[1].Get("outcome"), "failed");
  EXPECT_EQ(lines[1].Get("exit"), "1");

  RunResult version = Zunkmb({"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out, "zunkmb (ZUNK) v.4.95 Beta\n");
}

// A dry run of repair changes nothing, and its line says so and what a
// repair would do; the repair itself is done.
TEST(SysopLog, ARepairDryRunIsLoggedAsADryRun) {
  TestHost host = MakeTestHost();
  for (const char* subject : {"One", "Two"}) ASSERT_EQ(Post(host, "Alice", "SYSOP", subject, "text\n").Status, 0);
  const std::string hdr = host.Base + ".HDR";
  LoseFreeRecord(hdr);
  const std::string log = host.Dir->Path + "/repair.log";
  struct Case {
    std::vector<std::string> More;
    std::map<std::string, std::string> Fields;
  } cases[] = {
      {{"--dry-run"}, {{"outcome", "dry-run"}, {"would-change", "1"}, {"not-mended", "0"}, {"exit", "1"}}},
      {{}, {{"outcome", "done"}, {"would-change", "<none>"}, {"exit", "0"}}},
      {{"--dry-run"}, {{"outcome", "dry-run"}, {"would-change", "0"}, {"exit", "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.More.empty() ? "repair" : "repair --dry-run");
    fs::remove(log);
    const std::string before = ReadWholeFile(hdr);
    RunOptions options;
    options.Env = {{"ZUNK_LOG", log}};
    std::vector<std::string> argv = {BinaryPath("zunkmb"), "repair", host.Base};
    argv.insert(argv.end(), c.More.begin(), c.More.end());
    testing::Run(argv, options);
    if (!c.More.empty()) {
      EXPECT_EQ(ReadWholeFile(hdr), before);
    }
    const std::vector<LogLine> lines = ReadLog(log);
    ASSERT_EQ(lines.size(), 1u);
    for (const auto& [key, value] : c.Fields) EXPECT_EQ(lines[0].Get(key), value) << key;
  }
}

// The commands that the tool's help says write a log line are exactly those
// that do, whether they succeed or fail.
// The log lines the guide shows are the program's: for each outcome shown,
// a real run of that outcome writes the same fields in the same order (the
// node apart, which depends on where a run learns it) and the same reports.
TEST(SysopLog, TheGuidesExampleLinesAreTheProgramsLines) {
  std::vector<LogLine> examples;
  const std::string guide = ReadWholeFile(std::string(ZUNK_SOURCE_DIR) + "/docs/sysop-guide.md");
  for (const std::string& line : SplitLines(guide)) {
    if (line.rfind("    2026-", 0) != 0 || line.find(" zunk ") == std::string::npos) continue;
    examples.push_back(ParseLogLine(line.substr(4)));
    EXPECT_TRUE(examples.back().Ok) << line;
  }
  ASSERT_EQ(examples.size(), 4u);

  std::vector<LogLine> real;
  {
    TestHost host = MakeTestHost();
    real.push_back(RunDoor(host, {"John_Q_Public", "C", "10", "0", "N", "SYSOP"}, "YDear sysop.\r*\r",
                           {{"ZUNK_NOTIFY", "true"}})
                       .Log.at(0));
  }
  {
    TestHost host = MakeTestHost();
    fs::remove(host.HostDir + "/CONFIG.SL2");
    real.push_back(RunDoor(host, {"Jane", "C", "10", "0", "N", "SYSOP"}, "YDear sysop.\r*\r").Log.at(0));
  }
  {
    TestHost host = MakeTestHost();
    const std::string drop = host.Dir->Path + "/door32.sys";
    WriteWholeFile(drop, Door32("Mary", "high", "2"));
    real.push_back(
        RunDoor(host, {"-", "C", "-", "10", "N", "SYSOP", "99"}, "", {{"ZUNK_DROPFILE", drop}}).Log.at(0));
  }
  {
    TestHost host = MakeTestHost();
    real.push_back(RunDoor(host, {"Low_Caller", "C", "5", "10", "N", "SYSOP"}, "").Log.at(0));
  }
  auto keys = [](const LogLine& line) {
    std::vector<std::string> k;
    for (const auto& [key, value] : line.Fields)
      if (key != "node") k.push_back(key);
    return k;
  };
  for (const LogLine& example : examples) {
    SCOPED_TRACE(example.Get("outcome"));
    const LogLine* match = nullptr;
    for (const LogLine& r : real)
      if (r.Get("outcome") == example.Get("outcome")) match = &r;
    ASSERT_NE(match, nullptr) << "no run of this outcome";
    EXPECT_EQ(keys(*match), keys(example));
    EXPECT_EQ(match->All("report"), example.All("report"));
    for (const char* key : {"level", "required", "notify", "mode", "exit"}) {
      EXPECT_EQ(match->Get(key), example.Get(key)) << key;
    }
    const std::string reason = example.Get("reason");
    if (reason != "<none>") {
      EXPECT_TRUE(match->Get("reason").ends_with(reason.substr(reason.find(": ")))) << match->Get("reason");
    }
  }
}

// The commands that the tool's help says write a log line are exactly those
// that do, whether they succeed or fail.
TEST(SysopLog, TheHelpNamesTheCommandsThatLog) {
  TestHost host = MakeTestHost();
  RunResult help = Zunkmb({"--help"});
  ASSERT_EQ(help.Status, 0);
  const std::size_t end = help.Out.find(" write a line to the sysop's log");
  ASSERT_NE(end, std::string::npos) << help.Out;
  // Searches backwards from the phrase for the nearest blank line, so that named holds just the
  // start of that paragraph, with the commands listed before the phrase.
  const std::size_t start = help.Out.rfind("\n\n", end);
  ASSERT_NE(start, std::string::npos);
  std::string named = help.Out.substr(start, end - start);
  // Commas and line breaks become spaces, and one more is added at the end, so that a command can
  // be looked for as a whole word between spaces. Otherwise "post" would be found inside
  // "post-spool".
  for (char& c : named)
    if (c == '\n' || c == ',') c = ' ';
  named += ' ';

  const std::string dir = host.Dir->Path;
  // The commands that change a base come first, then those that just look at one. The post-spool
  // case names a file that does not exist and so covers a command that fails but must still log.
  struct Case {
    std::vector<std::string> Args;
    std::string Input;
  } cases[] = {
      {{"init", dir + "/fresh"}, ""},
      {{"post", host.Base, "--from", "A", "--to", "SYSOP", "--subject", "S"}, "Text.\n"},
      {{"post-spool", host.Base, dir + "/no-such-spool.txt"}, ""},
      {{"repair", host.Base, "--dry-run"}, ""},
      {{"repair", host.Base}, ""},
      {{"import", host.Base}, ""},
      {{"list", host.Base}, ""},
      {{"read", host.Base, "1"}, ""},
      {{"mailbox", host.Base, "SYSOP"}, ""},
      {{"check", host.Base}, ""},
      {{"export", host.Base}, ""},
      {{"doctor", dir}, ""},
  };
  for (const Case& c : cases) {
    const std::string& command = c.Args[0];
    SCOPED_TRACE(command + " " + c.Args.back());
    const std::string log = dir + "/" + command + ".log";
    // The log is named after the command, and repair comes twice, so a line left by the first
    // would otherwise count for the second.
    fs::remove(log);
    RunOptions options;
    options.Input = c.Input;
    options.Env = {{"ZUNK_LOG", log}};
    std::vector<std::string> argv = {BinaryPath("zunkmb")};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    RunResult run = testing::Run(argv, options);
    // 64 is the status for wrong usage. A run turned away for its arguments would say nothing
    // about whether the command itself logs.
    EXPECT_NE(run.Status, 64) << run.Err;
    const bool logged = fs::exists(log) && !ReadLog(log).empty();
    const bool said = named.find(" " + command + " ") != std::string::npos;
    // Comparing the two for equality catches both mistakes: a command that logs but is not in the
    // help, and one that the help names but that leaves no line.
    EXPECT_EQ(logged, said) << "help names: " << named;
  }
}

// Once a message is stored, no failure after it reads as "nothing posted":
// standard output on a full disk or closed, the log a planted link or a
// FIFO. Each row: the exit status, what standard error says, the log line
// and the messages in the base afterwards.
TEST(SysopExits, AStoredMessageIsNeverReportedAsNotPosted) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;   // after "zunkmb", BASE standing for the base
    std::string Input;
    std::string Stdout;              // "full", "closed" or "" (a pipe)
    std::string Log;                 // "link", "fifo" or "" (a file)
    int Status;
    std::string Err;                 // what standard error holds ("" for nothing)
    std::string Outcome;             // the log line's, "" for no line
    int Messages;                    // in the base afterwards
    bool LostRecord = false;         // two messages posted and a record lost, for repair
  };
  const std::string kBatch = "From: A\nTo: SYSOP\nSubject: one\n\nfirst\n.\n\nFrom: B\nTo: SYSOP\nSubject: two\n\nsecond\n.\n";
  const std::string kOneBad = "From: A\nTo: SYSOP\nSubject: one\n\nfirst\n.\nFrom: " + std::string(30, 'x') +
                              "\nTo: SYSOP\nSubject: two\n\nsecond\n.\n";
  const std::string kImport =
      "{\"date\":\"2026-01-02\",\"time\":\"10:00\",\"from\":\"A\",\"to\":\"SYSOP\",\"subject\":\"s\",\"text\":[\"x\"]}\n"
      "{\"date\":\"2026-01-02\",\"time\":\"10:01\",\"from\":\"B\",\"to\":\"SYSOP\",\"subject\":\"t\",\"text\":[\"y\"]}\n";
  const std::vector<std::string> post = {"post", "BASE", "--from", "A", "--to", "SYSOP", "--subject", "S"};
  const Case cases[] = {
      {"post, all well", post, "text\n", "", "", 0, "", "done", 1},
      {"post, output on a full disk", post, "text\n", "full", "", 3,
       "zunkmb: post: standard output cannot be written, but 1 message was posted (number 1)\n",
       "posted-unreported", 1},
      {"post, output closed", post, "text\n", "closed", "", 3,
       "zunkmb: post: standard output cannot be written, but 1 message was posted (number 1)\n",
       "posted-unreported", 1},
      {"post, the log a planted link", post, "text\n", "", "link", 3,
       "cannot be written: open LOG: a symbolic link, which is not followed; this run is logged nowhere\n"
       "zunkmb: post: 1 message was posted (number 1)\n",
       "", 1},
      {"post, the log a FIFO", post, "text\n", "", "fifo", 3, "not a regular file", "", 1},
      {"post, the log a planted link and no output", post, "text\n", "full", "link", 3,
       "standard output cannot be written, but 1 message was posted (number 1)", "", 1},
      {"batch, output on a full disk", {"post", "BASE", "--batch"}, kBatch, "full", "", 3,
       "zunkmb: post: standard output cannot be written, but 2 messages were posted (numbers 1, 2)\n",
       "posted-unreported", 2},
      {"batch with one refused, output closed", {"post", "BASE", "--batch"}, kOneBad, "closed", "", 3,
       "but 1 message was posted (number 1)", "posted-unreported", 1},
      {"import, output on a full disk", {"import", "BASE"}, kImport, "full", "", 3,
       "zunkmb: import: standard output cannot be written, but 2 messages were posted (numbers 1, 2)\n",
       "posted-unreported", 2},
      // The kept feedback is deleted before the report that fails, so it is
      // never posted twice.
      {"post-spool, output on a full disk", {"post-spool", "BASE", "SPOOL"}, "", "full", "", 3,
       "zunkmb: post-spool: standard output cannot be written, but 1 message was posted (number 1)\n",
       "posted-unreported", 1},
      // Its plan is reported before anything is written: it stops with the
      // base as it was, and no report lands in a file it opened on the
      // closed descriptor's number.
      {"repair, output closed", {"repair", "BASE"}, "", "closed", "", 1, "", "failed", 2, true},
      {"init, output on a full disk", {"init", "DIR"}, "", "full", "", 3,
       "zunkmb: init: standard output cannot be written, but a host installation was made in ", "done-unreported",
       0},
      // Nothing stored: the plain failure, said nowhere.
      {"list, output on a full disk", {"list", "BASE"}, "", "full", "", 1, "", "", 0},
      {"post of nothing, output closed", {"post", "BASE", "--batch"}, "", "closed", "", 1, "", "failed", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestHost host = MakeTestHost();
    if (c.LostRecord) {
      for (const char* subject : {"One", "Two"}) ASSERT_EQ(Post(host, "Alice", "SYSOP", subject, "text\n").Status, 0);
      LoseFreeRecord(host.Base + ".HDR");
    }
    const std::string log = host.Dir->Path + "/tool.log";
    const std::string victim = host.Dir->Path + "/victim";
    WriteWholeFile(victim, "not the log\n");
    if (c.Log == "link") {
      ASSERT_EQ(symlink(victim.c_str(), log.c_str()), 0);
    } else if (c.Log == "fifo") {
      ASSERT_EQ(mkfifo(log.c_str(), 0666), 0);
    }
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     c.Stdout == "full"     ? "exec \"$0\" \"$@\" >/dev/full"
                                     : c.Stdout == "closed" ? "exec \"$0\" \"$@\" >&-"
                                                            : "exec \"$0\" \"$@\"",
                                     BinaryPath("zunkmb")};
    const std::string spool = host.Dir->Path + "/feedback.txt";
    WriteWholeFile(spool, "ZUNK-SPOOL 1\nFrom: Kept Caller\nTo: SYSOP\nDate: 2026-01-02\nTime: 10:00:00\n\nkept\n");
    for (const std::string& a : c.Args)
      argv.push_back(a == "BASE" ? host.Base : a == "SPOOL" ? spool : a == "DIR" ? host.Dir->Path + "/other" : a);
    RunOptions options;
    options.Input = c.Input;
    options.Env = {{"ZUNK_LOG", log}};
    options.TimeoutMs = 20000;
    const RunResult r = testing::Run(argv, options);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    std::string err = c.Err;
    for (std::size_t at; (at = err.find("LOG")) != std::string::npos;) err.replace(at, 3, log);
    if (err.empty()) {
      EXPECT_EQ(r.Err, "");
    } else {
      EXPECT_NE(r.Err.find(err), std::string::npos) << r.Err;
    }
    if (c.Log.empty()) {
      const std::vector<LogLine> lines = ReadLog(log);
      if (c.Outcome.empty()) {
        EXPECT_TRUE(lines.empty());
      } else {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].Get("outcome"), c.Outcome);
        EXPECT_EQ(lines[0].Get("exit"), std::to_string(c.Status));
      }
    }
    EXPECT_EQ(ReadWholeFile(victim), "not the log\n");
    EXPECT_EQ(fs::exists(spool), c.Args[0] != "post-spool");
    const RunResult listed = Zunkmb({"list", host.Base, "--json"});
    EXPECT_NE(listed.Out.find("\"count\":" + std::to_string(c.Messages) + "}"), std::string::npos)
        << listed.Out << listed.Err;
  }
}

// A stop that ends the door names its cause in the log, and only there: the
// caller's screen keeps the report line alone. EIO and EACCES injected with
// strace into the real door's first read of a host file.
TEST(SysopLog, AStopIsLoggedWithItsCause) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* Name;
    std::string File;    // under the host folder
    const char* Error;
    int Status;
    std::string Report;  // as the log holds it, HOST for the host folder
    std::string Shown;   // on the screen
  };
  const Case cases[] = {
      {"CONFIG.SL2 unreadable", "CONFIG.SL2", "EACCES", 5, "Runtime error 5 (read CONFIG.SL2: Permission denied)",
       "Runtime error 5"},
      {"the text file's read fails", "MAIL/MAIL.MSG", "EIO", 2,
       "READ Error 31 on file C:\\BBS\\MAIL\\MAIL.MSG (read C:\\BBS\\MAIL\\MAIL.MSG: Input/output error)",
       "READ Error 31 on file C:\\BBS\\MAIL\\MAIL.MSG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestHost host = MakeTestHost();
    RunOptions options;
    options.Dir = host.HostDir;
    options.Input = "YLost?\r*\r";
    options.TimeoutMs = 30000;
    // LeakSanitizer cannot run under ptrace: the sanitizer build checks
    // these runs for everything else.
    options.Env = {{"ZUNK_LOG", host.Dir->Path + "/sysop.log"}, {"ZUNK_SPOOL", host.Dir->Path + "/spool"},
                   {"ZUNK_DRIVE_C", host.DriveC}, {"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"}};
    const RunResult r = testing::Run({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", host.HostDir + "/" + c.File,
                                      "-e", "trace=pread64", "-e", std::string("inject=pread64:error=") + c.Error + ":when=1",
                                      BinaryPath("zunk"), "A_Caller", "N", "10", "0", "N", "SYSOP"},
                                     options);
    EXPECT_EQ(r.Status, c.Status);
    const std::vector<LogLine> log = ReadLog(host.Dir->Path + "/sysop.log");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].All("report"), std::vector<std::string>{c.Report});
    EXPECT_EQ(log[0].Get("caller"), "A Caller");
    const std::string shown = StripEscapes(r.Out);
    EXPECT_NE(shown.find(c.Shown), std::string::npos) << shown;
    EXPECT_EQ(shown.find(c.Shown + " ("), std::string::npos) << shown;
    EXPECT_EQ(SpoolFiles(host.Dir->Path + "/spool").size(), 1u);   // the text is kept
  }
}

// A posting refused for damage carries the refusal's words into the log,
// from the door and from the tool alike.
TEST(SysopLog, ARefusalForDamageCarriesItsWordsIntoTheLog) {
  for (const bool door : {true, false}) {
    SCOPED_TRACE(door ? "the door" : "zunkmb post");
    TestHost host = MakeTestHost();
    ASSERT_EQ(Post(host, "A", "SYSOP", "first", "text\n").Status, 0);
    // The posting order's last message named as 7, which the base lacks.
    PatchLE32(host.Base + ".HDR", 12 + 95, 7);
    const std::string log = host.Dir->Path + "/sysop.log";
    std::vector<LogLine> lines;
    if (door) {
      lines = RunDoor(host, {"A_Caller", "N", "10", "0", "N", "SYSOP"}, "YHello\r*\r").Log;
    } else {
      RunOptions options;
      options.Input = "text\n";
      options.Env = {{"ZUNK_LOG", log}};
      testing::Run({BinaryPath("zunkmb"), "post", host.Base, "--from", "A", "--to", "SYSOP", "--subject", "S"}, options);
      lines = ReadLog(log);
    }
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<std::string> reports = lines[0].All("report");
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(reports[0].find("Damaged base "), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("message 7, the last of the posting order, is not in the base; nothing posted"),
              std::string::npos)
        << reports[0];
  }
}

// --- Forwarding through ZUNK_NOTIFY -------------------------------------------

// A mail server on the loopback address (Debian's aiosmtpd) that stores
// every message it accepts in a maildir; stopped by its pid.
struct MailServer {
  pid_t Pid = -1;
  int Port = 0;
  std::string Maildir;
  MailServer() = default;
  MailServer(const MailServer&) = delete;
  MailServer& operator=(const MailServer&) = delete;
  ~MailServer() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
  }
};

bool Connects(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  close(fd);
  return ok;
}

void StartMailServer(MailServer& server, const std::string& folder) {
  // A port the kernel had free a moment ago.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t length = sizeof at;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length), 0);
  server.Port = ntohs(at.sin_port);
  close(fd);
  server.Maildir = folder + "/maildir";
  const std::string listen = "127.0.0.1:" + std::to_string(server.Port);
  server.Pid = fork();
  ASSERT_GE(server.Pid, 0);
  if (server.Pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl("/usr/bin/python3", "python3", "-m", "aiosmtpd", "-n", "-l", listen.c_str(), "-c",
          "aiosmtpd.handlers.Mailbox", server.Maildir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 200 && !Connects(server.Port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(Connects(server.Port)) << "aiosmtpd did not start (scripts/setup.sh installs python3-aiosmtpd)";
}

std::vector<std::string> Delivered(const MailServer& server) {
  std::vector<std::string> mails;
  if (!fs::exists(server.Maildir + "/new")) return mails;
  for (const auto& entry : fs::directory_iterator(server.Maildir + "/new"))
    mails.push_back(ReadWholeFile(entry.path().string()));
  return mails;
}

std::string Header(const std::string& mail, const std::string& name) {
  const std::string head = mail.substr(0, mail.find("\n\n") + 1);
  const std::size_t at = head.find("\n" + name + ": ") != std::string::npos ? head.find("\n" + name + ": ") + 1
                         : head.rfind(name + ": ", 0) == 0                ? 0
                                                                          : std::string::npos;
  if (at == std::string::npos) return "<none>";
  const std::size_t start = at + name.size() + 2;
  return head.substr(start, head.find('\n', start) - start);
}

// A save with ZUNK_NOTIFY set to msmtp: the server on the loopback address
// receives the posted message, headers and text, converted to UTF-8; the
// posting and the caller's screen are those of a run without it.
TEST(SysopNotify, ASavedFeedbackArrivesByMail) {
  TestHost host = MakeTestHost();
  MailServer server;
  StartMailServer(server, host.Dir->Path);
  const std::string command = "msmtp --host=127.0.0.1 --port=" + std::to_string(server.Port) +
                              " --from=zunk@bbs.example sysop@bbs.example";
  const std::string keys = "YDear sysop,\r\rthe door works; \"quoted\" and 100% sure.\r*\r";
  DoorRun run = RunDoor(host, {"John_Q_Public", "C", "10", "0", "Y", "SYSOP"}, keys,
                        {{"ZUNK_NOTIFY", command}, {"ZUNK_NOTIFY_FROM", "zunk@bbs.example"},
                         {"ZUNK_NOTIFY_TO", "sysop@bbs.example"}});
  EXPECT_EQ(run.Result.Status, 0);
  EXPECT_EQ(run.Result.Err, "");
  ASSERT_EQ(run.Log.size(), 1u);
  EXPECT_EQ(run.Log[0].Get("outcome"), "saved");
  EXPECT_EQ(run.Log[0].Get("notify"), "exit-0");
  EXPECT_EQ(run.Log[0].Get("notify-said"), "<none>");

  const std::vector<std::string> mails = Delivered(server);
  ASSERT_EQ(mails.size(), 1u);
  const std::string& mail = mails[0];
  EXPECT_EQ(Header(mail, "From"), "\"John Q Public\" <zunk@bbs.example>");
  EXPECT_EQ(Header(mail, "To"), "\"SYSOP\" <sysop@bbs.example>");
  EXPECT_EQ(Header(mail, "Subject"), "User Feedback");
  EXPECT_EQ(Header(mail, "X-Zunk-Node"), "1");
  EXPECT_EQ(Header(mail, "X-Zunk-Message"), "1");
  EXPECT_EQ(Header(mail, "X-RcptTo"), "sysop@bbs.example");
  EXPECT_EQ(Header(mail, "Content-Type"), "text/plain; charset=UTF-8");
  const std::string id = Header(mail, "Message-ID");
  EXPECT_TRUE(id.starts_with("<zunk.") && id.ends_with(".n1.m1@bbs.example>")) << id;
  // The time of the save, local time: a few seconds before the log line,
  // which the run writes at its end.
  const std::string date = Header(mail, "Date");   // "Thu, 31 Dec 2026 21:14:58 +0000"
  const std::size_t colon = date.find(':');
  ASSERT_NE(colon, std::string::npos) << date;
  auto seconds = [](const std::string& hms) {
    return std::stoi(hms.substr(0, 2)) * 3600 + std::stoi(hms.substr(3, 2)) * 60 + std::stoi(hms.substr(6, 2));
  };
  const int before = (seconds(run.Log[0].Time.substr(11, 8)) - seconds(date.substr(colon - 2, 8)) + 86400) % 86400;
  EXPECT_LE(before, 30) << date << " against the log's " << run.Log[0].Time;

  // The text is the posted text, line for line.
  RunResult read = Zunkmb({"read", host.Base, "1"});
  ASSERT_EQ(read.Status, 0);
  std::string body = mail.substr(mail.find("\n\n") + 2);
  EXPECT_EQ(body, read.Out);
  EXPECT_NE(body.find("Zunkamatic (ZUNK) v.4.95 Beta"), std::string::npos);   // the brag line too

  // The same run without the command shows the same screens.
  TestHost plain = MakeTestHost();
  DoorRun without = RunDoor(plain, {"John_Q_Public", "C", "10", "0", "Y", "SYSOP"}, keys);
  EXPECT_EQ(StripEscapes(without.Result.Out), StripEscapes(run.Result.Out));
}

// Whatever the command does, the caller's save stands: a failing, missing,
// mis-quoted or hanging command is logged and costs the run no more than
// its time limit; a save that did not end saved forwards nothing.
TEST(SysopNotify, TheCommandNeverCostsTheCaller) {
  struct Case {
    const char* Name;
    std::string Command;   // %F: a file of the test's folder
    std::vector<std::pair<std::string, std::string>> Env;
    std::map<std::string, std::string> Expect;
    bool RemoveBase = false;
  };
  const Case cases[] = {
      {"fails, saying why", "sh -c 'cat > \"$0\"; echo shown-nowhere; echo \"relay refused\" >&2; exit 75' %F", {},
       {{"outcome", "saved"}, {"notify", "exit-75"}, {"notify-said", "relay refused"}}},
      {"no such program", "/nonexistent/zunk-notify %F", {},
       {{"outcome", "saved"}, {"notify", "not-started"},
        {"notify-error", "/nonexistent/zunk-notify: no such program"}}},
      {"an open quote", "sh -c 'cat > %F", {},
       {{"outcome", "saved"}, {"notify", "not-started"}, {"notify-error", "ZUNK_NOTIFY a single quote is not closed"}}},
      {"hangs past its time", "sh -c 'echo $$ > \"$0\"; exec sleep 30' %F", {{"ZUNK_NOTIFY_SECONDS", "1"}},
       {{"outcome", "saved"}, {"notify", "killed-after-1s"}}},
      {"the save did not end saved", "sh -c 'cat > \"$0\"' %F", {},
       {{"outcome", "not-saved"}, {"notify", "<none>"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestHost host = MakeTestHost();
    const std::string file = host.Dir->Path + "/notified";
    std::string command = c.Command;
    command.replace(command.find("%F"), 2, file);
    std::vector<std::pair<std::string, std::string>> env = c.Env;
    env.emplace_back("ZUNK_NOTIFY", command);
    if (c.RemoveBase) fs::remove(host.Base + ".HDR");
    const auto start = std::chrono::steady_clock::now();
    DoorRun run = RunDoor(host, {"Jane_Caller", "C", "10", "0", "N", "SYSOP"}, "YKept whatever happens.\r*\r", env);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.Result.Status, 0);
    EXPECT_EQ(run.Result.Err, "");
    EXPECT_EQ(run.Result.Out.find("shown-nowhere"), std::string::npos);
    ASSERT_EQ(run.Log.size(), 1u);
    for (const auto& [key, value] : c.Expect) EXPECT_EQ(run.Log[0].Get(key), value) << key;
    // The closing screens take 3 s; the command adds at most its limit.
    EXPECT_LT(took, std::chrono::milliseconds(3000 + 1000 + 2000));
    if (c.RemoveBase) {
      EXPECT_FALSE(fs::exists(file));
      continue;
    }
    EXPECT_EQ(ListedNumbers(Zunkmb({"list", host.Base}).Out), std::vector<int32_t>{1});
    if (c.Expect.at("notify") == "exit-75") {
      EXPECT_TRUE(ReadWholeFile(file).starts_with("From: \"Jane Caller\" <zunk@localhost>\n"));
    }
    if (c.Expect.at("notify") == "killed-after-1s") {
      const pid_t pid = static_cast<pid_t>(std::stol(ReadWholeFile(file)));
      EXPECT_EQ(kill(pid, 0), -1) << "the hanging command is still there";
    }
  }
}

// In the caller's terminal the command still has none: its own session, its
// input a pipe, and the line closes when the door ends, not when it does.
TEST(SysopNotify, TheCommandIsAwayFromTheCallersTerminal) {
  TestHost host = MakeTestHost();
  const std::string file = host.Dir->Path + "/where";
  RunOptions options;
  options.Dir = host.HostDir;
  options.Env = {{"ZUNK_DRIVE_C", host.DriveC}, {"ZUNK_LOG", host.Dir->Path + "/sysop.log"},
                 {"ZUNK_NOTIFY",
                  "sh -c 'exec 2>/dev/null; r=; if (: < /dev/tty); then r=tty; else r=no-tty; fi; "
                  "[ -p /dev/stdin ] && r=\"$r pipe\"; echo \"$r\" > \"$0\"; exec sleep 20' " + file},
                 {"ZUNK_NOTIFY_SECONDS", "10"}};
  options.TimeoutMs = 30000;
  const auto start = std::chrono::steady_clock::now();
  PtyResult shown = RunInPty({BinaryPath("zunk"), "Pty_Caller", "C", "10", "0", "N", "SYSOP"}, options,
                             {{"Would you like", "Y"}, {"Ln[", "From a terminal.\r*\r"}});
  EXPECT_EQ(shown.Failed, "");
  EXPECT_EQ(shown.Status, 0);
  EXPECT_NE(shown.Text.find("Message Has Been Saved."), std::string::npos);
  EXPECT_EQ(ReadWholeFile(file), "no-tty pipe\n");
  // The door waited for the command, 10 s at most from the save; the line
  // closed with the door, not 20 s later.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(16));
  std::vector<LogLine> log = ReadLog(host.Dir->Path + "/sysop.log");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Get("notify"), "killed-after-10s");
}

}  // namespace
}  // namespace zunk::testing
