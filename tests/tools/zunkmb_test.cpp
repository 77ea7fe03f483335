// zunkmb against host installations of its own making: init, post, list,
// read (plain and compressed), mailbox and check, and check's verdict on a
// good base with one byte changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/layout.h"
#include "platform/types.h"
#include "tests/tools/host_fixture.h"
#include "tools/json.h"

namespace zunk::testing {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ZunkmbInit, WritesTheInstallationItsOptionsAskFor) {
  struct Case {
    std::vector<std::string> Options;
    int NodeCount, NodeNumber, WaitMethod, Compressed;
  };
  const std::vector<Case> cases = {
      {{}, 1, 1, 0, 0},
      {{"--nodes", "8", "--compressed"}, 8, 1, 0, 1},
      {{"--nodes", "3", "--node-number", "2", "--wait-method", "2"}, 3, 2, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.NodeCount);
    TestHost host = MakeTestHost(c.Options);
    EXPECT_EQ(host.DriveC, host.Dir->Path + "/host");
    EXPECT_EQ(host.HostDir, host.DriveC + "/BBS");
    EXPECT_EQ(host.Base, host.DriveC + "/BBS/MAIL/MAIL");
    std::string config = ReadWholeFile(host.HostDir + "/CONFIG.SL2");
    ASSERT_EQ(config.size(), 6858u);
    const auto* cfg = reinterpret_cast<const uint8_t*>(config.data());
    EXPECT_EQ(GetLE16(cfg + 59), c.NodeCount);
    EXPECT_EQ(GetLE16(cfg + 57), c.NodeNumber);
    EXPECT_EQ(cfg[816], c.WaitMethod);
    EXPECT_EQ(static_cast<uint8_t>(ReadWholeFile(host.Base + ".HDR")[12 + 82]), c.Compressed);

    RunResult list = Zunkmb({"list", host.Base});
    EXPECT_EQ(list.Status, 0) << list.Err;
    EXPECT_TRUE(Has(list.Out, "0 messages")) << list.Out;
    RunResult check = Zunkmb({"check", host.Base});
    EXPECT_EQ(check.Status, 0) << check.Out;
    EXPECT_TRUE(Has(check.Out, "0 messages, 4 members: no faults found")) << check.Out;
  }
}

TEST(ZunkmbInit, AFolderHoldingAHostIsReplacedOnlyWhenForced) {
  TestHost host = MakeTestHost();
  ASSERT_EQ(Post(host, "A", "SYSOP", "s", "kept\n").Status, 0);
  RunResult again = Zunkmb({"init", host.DriveC});
  EXPECT_EQ(again.Status, 1);
  EXPECT_TRUE(Has(again.Err, "already holds a host installation")) << again.Err;
  EXPECT_EQ(ListedNumbers(Zunkmb({"list", host.Base}).Out), std::vector<int32_t>{1});
  RunResult forced = Zunkmb({"init", host.DriveC, "--force"});
  EXPECT_EQ(forced.Status, 0) << forced.Err;
  EXPECT_TRUE(Has(Zunkmb({"list", host.Base}).Out, "0 messages"));
}

TEST(ZunkmbInit, ABaseNameMatchesWithoutRegardToCase) {
  TestHost host = MakeTestHost();
  std::string lower = host.DriveC + "/bbs/mail/mail";
  EXPECT_EQ(Post(host, "A", "SYSOP", "s", "x\n").Status, 0);
  RunResult list = Zunkmb({"list", lower});
  EXPECT_EQ(list.Status, 0) << list.Err;
  EXPECT_EQ(ListedNumbers(list.Out), std::vector<int32_t>{1});
}

// Posts into a plain and a compressed base and reads everything back.
TEST(ZunkmbPost, PostedMessagesReadBackInBothStoredForms) {
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    TestHost host = MakeTestHost(compressed ? std::vector<std::string>{"--compressed"} : std::vector<std::string>{});
    const std::string first = "the cat and the dog\nsecond line\n\nlast line, after an empty one\n";
    RunResult p1 = Post(host, "John Q Public", "sysop", "Hello there", first);
    ASSERT_EQ(p1.Status, 0) << p1.Err;
    EXPECT_TRUE(Has(p1.Out, "Posted message 1 (id ")) << p1.Out;

    const std::string second = Lines(30, 70, "Reply");   // several blocks
    RunResult p2 = Post(host, "Alice Wonder", "John Q Public", "Re: Hello there", second, {"--reply-to", "-1"});
    ASSERT_EQ(p2.Status, 0) << p2.Err;
    RunResult p3 = Post(host, "Bob Builder", "Nobody Here", "No mailbox", "to a name without one\n");
    ASSERT_EQ(p3.Status, 0) << p3.Err;

    RunResult list = Zunkmb({"list", host.Base});
    ASSERT_EQ(list.Status, 0) << list.Err;
    EXPECT_EQ(ListedNumbers(list.Out), (std::vector<int32_t>{1, 2, 3}));
    // Columns as wide as the longest From (13), To (13) and Subject (15).
    EXPECT_TRUE(Has(list.Out, "From          To            Subject         Lines\n")) << list.Out;
    EXPECT_TRUE(Has(list.Out, " John Q Public sysop         Hello there         4\n")) << list.Out;
    EXPECT_TRUE(Has(list.Out, " Alice Wonder  John Q Public Re: Hello there    30\n")) << list.Out;

    RunResult read1 = Zunkmb({"read", host.Base, "1", "--header"});
    ASSERT_EQ(read1.Status, 0) << read1.Err;
    EXPECT_TRUE(Has(read1.Out, "From:    John Q Public\nTo:      sysop\nSubject: Hello there\n")) << read1.Out;
    EXPECT_TRUE(Has(read1.Out, "\n\n" + first)) << read1.Out;
    EXPECT_EQ(read1.Out.substr(read1.Out.size() - first.size()), first);
    EXPECT_EQ(Zunkmb({"read", host.Base, "1"}).Out, first);   // without --header, the text alone
    RunResult read2 = Zunkmb({"read", host.Base, "2", "--header"});
    ASSERT_EQ(read2.Status, 0) << read2.Err;
    EXPECT_EQ(read2.Out.substr(read2.Out.size() - second.size()), second);
    EXPECT_TRUE(Has(read2.Out, "Answers: id ")) << read2.Out;

    // The stored bytes: the first line in the form the base asks for.
    std::string hdr = host.Base + ".HDR", msg = host.Base + ".MSG";
    int32_t record = FindRecord(hdr, HdrNumberAt, 1);
    ASSERT_NE(record, 0);
    int32_t block = FileLE32(hdr, RecordAt(hdr, record) + HdrFirstBlockAt);
    std::string stored = ReadWholeFile(msg).substr(static_cast<std::size_t>(RecordAt(msg, block)) + 2, 10);
    EXPECT_EQ(stored, compressed ? std::string("\x06\x1C\xE3\x12\x9E\x9C\xE4\x6F\x67\r", 10)
                                 : std::string("the cat an"));

    struct Box {
      std::string Name;
      std::vector<int32_t> Numbers;
    };
    for (const Box& box : std::vector<Box>{{"SYSOP", {1}}, {"john q public", {2}}, {"Alice Wonder", {}}}) {
      SCOPED_TRACE(box.Name);
      RunResult mail = Zunkmb({"mailbox", host.Base, box.Name});
      EXPECT_EQ(mail.Status, 0) << mail.Err;
      EXPECT_EQ(ListedNumbers(mail.Out), box.Numbers) << mail.Out;
    }

    RunResult check = Zunkmb({"check", host.Base});
    EXPECT_EQ(check.Status, 0) << check.Out;
    EXPECT_TRUE(Has(check.Out, "3 messages, 4 members: no faults found")) << check.Out;
  }
}

TEST(ZunkmbPost, WhatCannotBePostedIsRefusedAndChangesNothing) {
  struct Case {
    std::string Name, Input, Complaint;
    bool CompressedOnly = false;
  };
  const std::vector<Case> cases = {
      {"no text", "", "nothing posted: the message has no text"},
      {"401 lines", Lines(401, 10, "x"), "at most 400 lines"},
      {"a line of 256", std::string(256, 'a') + "\n", "line 1 is longer than 255"},
      {"a CR inside a line", "fine\none\rtwo\n", "line 2 cannot be stored as it stands: it holds a CR"},
      {"the run marker", "a\x01" "b\n", "line 1 cannot be stored as it stands: it holds the byte 01h", true},
      {"a first byte read as flags", "ok\n\x04" "ab\n", "line 2 cannot be stored as it stands: its first byte", true},
  };
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    TestHost host = MakeTestHost(compressed ? std::vector<std::string>{"--compressed"} : std::vector<std::string>{});
    for (const Case& c : cases) {
      if (c.CompressedOnly && !compressed) continue;
      SCOPED_TRACE(c.Name);
      RunResult r = Post(host, "A", "SYSOP", "s", c.Input);
      EXPECT_EQ(r.Status, 1);
      EXPECT_TRUE(Has(r.Err, c.Complaint)) << r.Err;
    }
    RunResult check = Zunkmb({"check", host.Base});
    EXPECT_EQ(check.Status, 0) << check.Out;
    EXPECT_TRUE(Has(check.Out, "0 messages")) << check.Out;
    EXPECT_TRUE(ReadWholeFile(host.Base + ".MSG").size() == 12u);   // not one block taken
  }
  // In a plain base those bytes are text like any other.
  TestHost plain = MakeTestHost();
  const std::string odd = "a\x01" "b\n\x04" "ab\n";
  ASSERT_EQ(Post(plain, "A", "SYSOP", "s", odd).Status, 0);
  EXPECT_EQ(Zunkmb({"read", plain.Base, "1"}).Out, odd);
}

// A run of 200 in a line with a folded space once shared its stored form with
// a run of 32 and a folded space; both now read back as they were posted.
TEST(ZunkmbPost, LongRunsReadBackFromACompressedBase) {
  TestHost host = MakeTestHost({"--compressed"});
  const std::string text =
      std::string(200, 'x') + "  \n" + std::string(32, 'H') + "x  \n" + std::string(128, 'z') + "  \n";
  RunResult p = Post(host, "A", "SYSOP", "s", text);
  ASSERT_EQ(p.Status, 0) << p.Err;
  EXPECT_EQ(Zunkmb({"read", host.Base, "1"}).Out, text);
  // The run of 128 has one reading as a line of text: stored as the host
  // stores it, and check has nothing to say of it.
  const std::string hdr = host.Base + ".HDR", msg = host.Base + ".MSG";
  const int32_t record = FindRecord(hdr, HdrNumberAt, 1);
  const std::string blocks = ReadWholeFile(msg).substr(
      static_cast<std::size_t>(RecordAt(msg, FileLE32(hdr, RecordAt(hdr, record) + HdrFirstBlockAt)) + BlockTextAt + 1));
  EXPECT_TRUE(Has(blocks, std::string("\r\x02\x01\x80\x7A\xA0\r")));
  RunResult check = Zunkmb({"check", host.Base});
  EXPECT_EQ(check.Status, 0) << check.Out;
  EXPECT_FALSE(Has(check.Out, "line 3 of message 1")) << check.Out;
}

TEST(ZunkmbRead, MissingMessagesAndMembersAreFailures) {
  TestHost host = MakeTestHost();
  ASSERT_EQ(Post(host, "A", "SYSOP", "s", "x\n").Status, 0);
  RunResult read = Zunkmb({"read", host.Base, "2"});
  EXPECT_EQ(read.Status, 1);
  EXPECT_TRUE(Has(read.Err, "no message number 2 in MAIL")) << read.Err;
  RunResult mail = Zunkmb({"mailbox", host.Base, "Nobody"});
  EXPECT_EQ(mail.Status, 1);
  EXPECT_TRUE(Has(mail.Err, "no member named \"Nobody\"")) << mail.Err;
}

// A compressed base whose lines earlier writers stored with one run of 128
// or more in a folded line: the line that only such a run can explain is a
// fault; the one a run of 32 explains as well is named and not a fault.
TEST(ZunkmbCheck, StoredLinesWithASecondReadingAreNamed) {
  TestHost host = MakeTestHost({"--compressed"});
  const std::string text = std::string(32, 'H') + "x  \n" + "a b" + std::string(120, 'x') + "\n";
  ASSERT_EQ(Post(host, "A", "SYSOP", "s", text).Status, 0);
  const std::string hdr = host.Base + ".HDR", msg = host.Base + ".MSG";
  const int32_t record = FindRecord(hdr, HdrNumberAt, 1);
  const int64_t stored = RecordAt(msg, FileLE32(hdr, RecordAt(hdr, record) + HdrFirstBlockAt)) + BlockTextAt + 1;
  // 02 01 C8 78 A0 CR, then 02 61 E2 01 78 78 CR: the second run's count.
  ASSERT_EQ(ReadWholeFile(msg).substr(static_cast<std::size_t>(stored), 13),
            std::string("\x02\x01\xC8\x78\xA0\r\x02\x61\xE2\x01\x78\x78\r"));
  RunResult before = Zunkmb({"check", host.Base});
  EXPECT_EQ(before.Status, 0) << before.Out;
  EXPECT_TRUE(Has(before.Out, "MAIL.HDR record " + std::to_string(record) +
                                  ": note: line 1 of message 1 reads back as 35 characters, but an earlier "
                                  "zunkmb post stored a line of 202 characters with a long run the same way"))
      << before.Out;

  PatchByte(msg, stored + 10, 0xF8);   // as a run of 248 was stored
  RunResult after = Zunkmb({"check", host.Base});
  EXPECT_EQ(after.Status, 1) << after.Out;
  EXPECT_TRUE(Has(after.Out, "line 2 of message 1 is stored as an earlier zunkmb post stored a line of 251 "
                             "characters with a long run, and reads back as a different text"))
      << after.Out;
  EXPECT_TRUE(Has(after.Out, "MAIL: 1 fault found")) << after.Out;
}

// A good base of three messages (the first of two text blocks, the second
// a reply to it), then one byte changed at a time.
TEST(ZunkmbCheck, OneChangedByteIsFoundAndNamed) {
  TestHost host = MakeTestHost();
  ASSERT_EQ(Post(host, "Alice Wonder", "SYSOP", "First", Lines(5, 59, "First")).Status, 0);
  ASSERT_EQ(Post(host, "Bob Builder", "John Q Public", "Re: First", "a reply\n", {"--reply-to", "-1"}).Status, 0);
  ASSERT_EQ(Post(host, "John Q Public", "SYSOP", "Third", "the third\n").Status, 0);
  const std::string hdr = host.Base + ".HDR", msg = host.Base + ".MSG", mbr = host.Base + ".MBR";
  RunResult good = Zunkmb({"check", host.Base});
  ASSERT_EQ(good.Status, 0) << good.Out;

  const std::string hdr_image = ReadWholeFile(hdr), msg_image = ReadWholeFile(msg), mbr_image = ReadWholeFile(mbr);
  const int64_t r1 = RecordAt(hdr, FindRecord(hdr, HdrNumberAt, 1));
  const int64_t r3 = RecordAt(hdr, FindRecord(hdr, HdrNumberAt, 3));
  const int32_t rec3 = FindRecord(hdr, HdrNumberAt, 3);
  const int64_t b1 = RecordAt(msg, FileLE32(hdr, r1 + HdrFirstBlockAt));
  const int64_t b3 = RecordAt(msg, FileLE32(hdr, r3 + HdrFirstBlockAt));
  int32_t sysop = 0;
  for (int32_t n = 1; n <= 4; ++n)
    if (mbr_image.compare(static_cast<std::size_t>(RecordAt(mbr, n)) + MbrNameAt, 6, "\x05SYSOP") == 0) sysop = n;
  ASSERT_NE(sysop, 0);
  const int64_t m = RecordAt(mbr, sysop);

  struct Case {
    std::string Name, File;
    int64_t Offset;
    uint8_t Value;
    std::string Fault;
    std::string Kind;   // the check that finds it, in the JSON
  };
  const std::vector<Case> cases = {
      {"MessageCount", hdr, 12 + MessageCountAt, 4, "MessageCount is 4 but the posting order holds 3 messages", "posted-messages"},
      {"HighestNumber", hdr, 12 + HighestNumberAt, 2, "HighestNumber is 2 but message 3 exists", "posted-messages"},
      {"LastNumber", hdr, 12 + LastNumberAt, 2, "LastNumber is 2 but the posting order ends with message 3", "posting-order"},
      {"NextRecord", hdr, r1 + HdrNextRecordAt, static_cast<uint8_t>(rec3), "message 1 has NextNumber 2 but NextRecord", "posting-order"},
      {"NumberIndex bucket", hdr, NumberIndexOffset + 4 * 2, 0, "message 2 is missing from NumberIndex", "posted-messages"},
      {"Id", hdr, r3 + HdrIdAt, static_cast<uint8_t>(hdr_image[static_cast<std::size_t>(r3) + HdrIdAt] + 1), "belongs in bucket", "indexes"},
      {"text Next", msg, b1 + BlockNextAt, 200, "the text of message 1 leads to block 200, beyond", "text-chains"},
      {"text Status", msg, b3 + BlockStatusAt, 0xFF, "block of message 3 has status 255, not 1", "text-chains"},
      {"ReplyCount", hdr, r1 + HdrReplyCountAt, 0, "message 1 has ReplyCount 0 but 1 replies", "thread-links"},
      // The ids come from the clock; the patch flips bits so it always changes the byte.
      {"ThreadNext", hdr, r1 + HdrThreadNextAt + 1,
       static_cast<uint8_t>(hdr_image[static_cast<std::size_t>(r1) + HdrThreadNextAt + 1] ^ 0x5A),
       "message 1 has ThreadNext", "thread-links"},
      {"LastMail", mbr, m + MbrLastMailAt, 1, "LastMail is 1 but the mailbox ends with message 3", "mailboxes"},
      {"PrevMail", hdr, r3 + HdrPrevMailAt, 2, "message 3 has PrevMail 2, the mail before it is 1", "mailboxes"},
      {"FreeHead", hdr, 8, 1, "on the free list with status 0, not 255", "free-lists"},
      {"member name", mbr, m + MbrNameAt + 1, 'A', "\"AYSOP\" does not sort after \"JOHN Q PUBLIC\"", "member-tree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteWholeFile(hdr, hdr_image);
    WriteWholeFile(msg, msg_image);
    WriteWholeFile(mbr, mbr_image);
    PatchByte(c.File, c.Offset, c.Value);
    RunResult r = Zunkmb({"check", host.Base});
    EXPECT_EQ(r.Status, 1) << r.Out;
    EXPECT_TRUE(Has(r.Out, c.Fault)) << r.Out;
    EXPECT_TRUE(Has(r.Out, "found\n")) << r.Out;

    // The same findings as JSON: each with its check, place and message.
    RunResult j = Zunkmb({"check", host.Base, "--json"});
    EXPECT_EQ(j.Status, 1);
    JsonValue v;
    std::string error;
    ASSERT_TRUE(JsonParse(j.Out, v, error)) << error << "\n" << j.Out;
    ASSERT_NE(JsonFind(v, "findings"), nullptr);
    int faults = 0;
    bool named = false;
    for (const JsonValue& f : JsonFind(v, "findings")->Items) {
      ASSERT_NE(JsonFind(f, "severity"), nullptr);
      ASSERT_NE(JsonFind(f, "location"), nullptr);
      faults += JsonFind(f, "severity")->Text == "fault";
      const std::string line = JsonFind(f, "location")->Text + ": " + JsonFind(f, "message")->Text;
      EXPECT_TRUE(Has(r.Out, line + "\n")) << line;   // the report's own line
      if (Has(line, c.Fault)) {
        named = true;
        EXPECT_EQ(JsonFind(f, "kind")->Text, c.Kind) << line;
      }
    }
    EXPECT_TRUE(named) << j.Out;
    EXPECT_GE(faults, 1);
    EXPECT_EQ(JsonFind(v, "faults")->Int, faults);
    EXPECT_TRUE(Has(r.Out, "MAIL: " + std::to_string(faults) + (faults == 1 ? " fault" : " faults") + " found\n"))
        << r.Out;
  }
}

}  // namespace
}  // namespace zunk::testing
