// Damaged host files against every zunkmb command that reads them: each ends
// with a clear message of its own or the library's report and the status the
// case expects, never a crash and never a hang (each run has a time limit).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "msgbase/layout.h"
#include "recfile/recfile.h"
#include "recfile/tree.h"
#include "tests/tools/host_fixture.h"

namespace zunk::testing {
namespace {

// Command[0] is the zunkmb command; the test puts the base after it and the remaining words behind
// that, so {"read", "1"} runs as read, base, 1. Text need only occur somewhere in the output.
struct Expect {
  std::vector<std::string> Command;   // after the base
  int Status;
  std::string Text;                    // in standard output or error
};

struct Case {
  std::string Name;
  // Runs once, after two messages have been posted. The commands in Expects then run in order on
  // that same damaged base with no repair between them, which is why a post that succeeds stands
  // last in its list.
  std::function<void(const TestHost&)> Damage;
  std::vector<Expect> Expects;
};

// Links are stored as record numbers, while patches need byte offsets: RecordOf gives the first
// kind, HeaderAt and FirstBlockAt the second. All three read the current fields, so they must run
// before a patch changes what they look up.
int32_t RecordOf(const TestHost& host, int32_t number) { return FindRecord(host.Base + ".HDR", HdrNumberAt, number); }
int64_t HeaderAt(const TestHost& host, int32_t number) { return RecordAt(host.Base + ".HDR", RecordOf(host, number)); }
int64_t FirstBlockAt(const TestHost& host, int32_t number) {
  return RecordAt(host.Base + ".MSG", FileLE32(host.Base + ".HDR", HeaderAt(host, number) + HdrFirstBlockAt));
}

// A member file whose tree is one long chain of left links: SYSOP at the
// root, then 100,000 names in descending order, JOHN Q PUBLIC deepest.
void WriteDeepMemberTree(const TestHost& host) {
  constexpr int32_t kChain = 100000;
  // Record 1 is SYSOP, records 2 to 100001 are the chain and record 100002 is JOHN Q PUBLIC, whose
  // lookup passes through every other record.
  const int32_t total = kChain + 2;
  std::string file(static_cast<std::size_t>(24 + total * MemberRecordSize), '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(file.data());
  FileHeader fh;
  fh.RecordSize = MemberRecordSize;
  fh.DataOffset = 24;
  EncodeFileHeader(fh, bytes);
  PutLE32(bytes + TreeHeaderOffset, 1);
  for (int32_t n = 1; n <= total; ++n) {
    MemberRecord m;
    if (n == 1) {
      m.Name.Assign("SYSOP");
      // The mail links here and in the last record agree with the two messages posted before the
      // damage, to SYSOP and to John Q Public, so check finds no faults.
      m.FirstMail = m.LastMail = 1;
    } else if (n == total) {
      m.Name.Assign("JOHN Q PUBLIC");
      m.FirstMail = m.LastMail = 2;
    } else {
      char name[16];
      // Record 2 becomes M100000 and record 100001 becomes M000001. The zero padding keeps text
      // order equal to number order, so each left link leads to a lower name, with J below M and M
      // below S.
      std::snprintf(name, sizeof name, "M%06d", kChain + 2 - n);
      m.Name.Assign(name);
    }
    m.Left = n < total ? n + 1 : 0;
    EncodeMemberRecord(m, bytes + 24 + static_cast<std::size_t>(n - 1) * MemberRecordSize);
  }
  WriteWholeFile(host.Base + ".MBR", file);
}

const std::string kShort = "too short for a message base file";

TEST(BadHostFiles, EveryCommandEndsCleanly) {
  // Status 2 goes with a file refused for its size or header, or with the library's READ report;
  // status 1 goes with damage that a command meets in the links or contents. Cutting .HDR to 8332
  // + 100 leaves 100 of the first record's 256 bytes, so the file holds 0 whole records.
  const std::vector<Case> cases = {
      {"empty .HDR", [](const TestHost& h) { Truncate(h.Base + ".HDR", 0); },
       {{{"list"}, 2, "MAIL.HDR: " + kShort + " (0 bytes"}, {{"read", "1"}, 2, kShort},
        {{"mailbox", "SYSOP"}, 2, kShort}, {{"check"}, 2, kShort}, {{"post"}, 2, kShort},
        {{"export"}, 2, kShort}}},
      {"empty .MSG", [](const TestHost& h) { Truncate(h.Base + ".MSG", 0); },
       {{{"list"}, 2, "MAIL.MSG: " + kShort}, {{"check"}, 2, kShort}, {{"post"}, 2, kShort}}},
      {".MBR cut inside its tree header", [](const TestHost& h) { Truncate(h.Base + ".MBR", 20); },
       {{{"mailbox", "SYSOP"}, 2, "MAIL.MBR: " + kShort + " (20 bytes"}, {{"post"}, 2, kShort}}},
      {".MSG cut inside its first block", [](const TestHost& h) { Truncate(h.Base + ".MSG", 100); },
       {{{"list"}, 1, "text block 1 does not exist (the file holds 0)"},
        {{"read", "1"}, 1, "text block 1 does not exist"},
        {{"check"}, 1, "leads to block 1, beyond the 0 records"},
        {{"post"}, 2, "READ Error 100 on file "}}},
      {".HDR cut inside its first record", [](const TestHost& h) { Truncate(h.Base + ".HDR", 8332 + 100); },
       {{{"list"}, 2, "READ Error 100 on file "}, {{"read", "1"}, 2, "READ Error 100 on file "},
        {{"export"}, 2, "READ Error 100 on file "},
        {{"mailbox", "SYSOP"}, 2, "READ Error 100"}, {{"check"}, 1, "beyond the 0 records of the file"},
        {{"post"}, 2, "READ Error 100"}}},
      {"DataOffset beyond the file", [](const TestHost& h) { PatchLE32(h.Base + ".HDR", 4, 1000000); },
       {{{"list"}, 2, "DataOffset 1000000 lies beyond the end of the file"},
        {{"check"}, 2, "DataOffset 1000000 lies beyond"}, {{"post"}, 2, "DataOffset 1000000"}}},
      {"DataOffset inside the indexes", [](const TestHost& h) { PatchLE32(h.Base + ".HDR", 4, 4000); },
       {{{"list"}, 2, "DataOffset 4000 lies inside the fixed blocks"}, {{"post"}, 2, "DataOffset 4000"}}},
      {"DataOffset inside the file header", [](const TestHost& h) {
         // DataOffset is four little-endian bytes from offset 4. 12 is 0C 00 00 00; with the upper
         // two bytes set to FF it reads 0xFFFF000C, which is 12 - 65536 = -65524.
         PatchByte(h.Base + ".MSG", 6, 0xFF);   // DataOffset 12 becomes -65524
         PatchByte(h.Base + ".MSG", 7, 0xFF);
       },
       {{{"list"}, 2, "MAIL.MSG: DataOffset -65524 lies inside the fixed blocks (records begin at 12 or later)"},
        {{"check"}, 2, "DataOffset -65524"}, {{"post"}, 2, "DataOffset -65524"}}},
      {"records of no size", [](const TestHost& h) {
         // RecordSize is the little-endian pair at offsets 2 and 3; 256 is stored as 00 01, so
         // clearing the high byte is what makes it 0.
         PatchByte(h.Base + ".HDR", 2, 0);
         PatchByte(h.Base + ".HDR", 3, 0);
       },
       {{{"list"}, 2, "MAIL.HDR: records of 0 bytes, a base's have 256"}, {{"repair"}, 2, "records of 0 bytes"}}},
      {"records of a foreign size", [](const TestHost& h) {
         PatchByte(h.Base + ".MBR", 2, 300 & 0xFF);   // RecordSize 300
         PatchByte(h.Base + ".MBR", 3, 300 >> 8);
       },
       {{{"mailbox", "SYSOP"}, 2, "MAIL.MBR: records of 300 bytes, a base's have 128"},
        {{"check"}, 2, "records of 300 bytes"}, {{"post"}, 2, "records of 300 bytes"}}},
      {"posting order into nowhere",
       [](const TestHost& h) { PatchLE32(h.Base + ".HDR", HeaderAt(h, 1) + HdrNextRecordAt, 5000); },
       {{{"list"}, 1, "header record 5000 does not exist"}, {{"read", "2"}, 0, "a reply"},
        {{"check"}, 1, "the posting order leads to record 5000"}}},
      {"posting order in a cycle",
       [](const TestHost& h) { PatchLE32(h.Base + ".HDR", HeaderAt(h, 2) + HdrNextRecordAt, RecordOf(h, 1)); },
       {{{"list"}, 1, "the chain runs in a cycle"}, {{"check"}, 1, "a second time in the posting order"},
        {{"export"}, 1, "the posting order comes back to message 1 (a cycle); 2 messages written"}}},
      {"number chain in a cycle",
       [](const TestHost& h) {
         const std::string hdr = h.Base + ".HDR";
         // Looked up before the number is patched, since afterwards no record carries number 2.
         const int32_t r2 = RecordOf(h, 2);
         const int64_t at = RecordAt(hdr, r2);
         PatchLE32(hdr, at + HdrNumberAt, 1025);
         PatchLE32(hdr, at + HdrNumberChainAt, r2);
         // Slot 1 now leads to record r2, numbered 1025, whose chain link is itself. A search for
         // message 1 starts there, never meets its record and has to notice the cycle; message 2
         // is gone from the base as well, hence the failing post.
         PatchLE32(hdr, NumberIndexOffset + 4 * 1, r2);
       },
       {{{"list"}, 1, "the first message, number 1, is not in the number index"},
        {{"read", "1"}, 1, "no message number 1"}, {{"check"}, 1, "a second time (a cycle or two chains joined)"},
        {{"post"}, 1, "message 2, the last of the posting order, is not in the base"}}},
      {"text chain in a cycle",
       [](const TestHost& h) {
         // The first block's next link gets the number of that same block, read from the header,
         // so the text never reaches an end.
         PatchLE32(h.Base + ".MSG", FirstBlockAt(h, 2) + BlockNextAt,
                   FileLE32(h.Base + ".HDR", HeaderAt(h, 2) + HdrFirstBlockAt));
       },
       {{{"read", "2"}, 1, "the text chain runs in a cycle"}, {{"list"}, 1, "the text chain runs in a cycle"},
        {{"export"}, 1, "message 2: the text chain runs in a cycle"},
        {{"check"}, 1, "a second time in the text of message 2"}}},
      {"member tree in a cycle",
       [](const TestHost& h) {
         const std::string mbr = h.Base + ".MBR";
         const int32_t root = FileLE32(mbr, TreeHeaderOffset);
         // A name that sorts below the root's goes left and arrives at the root again. The search
         // gives up as not found, so mailbox knows no such member, yet a post to that name still
         // succeeds.
         PatchLE32(mbr, RecordAt(mbr, root) + MbrLeftAt, root);
       },
       {{{"mailbox", "Alice Wonder"}, 1, "no member named"}, {{"check"}, 1, "met a second time in the tree"},
        {{"post", "--to", "Alice Wonder"}, 0, "Posted message 3"}}},
      {"a deep degenerate member tree", WriteDeepMemberTree,
       {{{"mailbox", "John Q Public"}, 0, "1 message"}, {{"check"}, 0, "100002 members: no faults found"},
        {{"post", "--to", "John Q Public"}, 0, "Posted message 3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestHost host = MakeTestHost();
    // A failed ASSERT leaves the test at once: the expected texts name messages 1 and 2 and the
    // next number 3, so without both posts no later result would mean anything.
    ASSERT_EQ(Post(host, "Alice Wonder", "SYSOP", "First", std::string(200, 'x') + "\n" + std::string(99, 'y') + "\n").Status, 0);
    ASSERT_EQ(Post(host, "Bob Builder", "John Q Public", "Second", "a reply\n", {"--reply-to", "-1"}).Status, 0);
    c.Damage(host);
    for (const Expect& e : c.Expects) {
      std::vector<std::string> args = {e.Command[0], host.Base};
      args.insert(args.end(), e.Command.begin() + 1, e.Command.end());
      std::string input;
      if (e.Command[0] == "post") {
        // A bare post is addressed to SYSOP; cases that bring their own --to keep it.
        if (e.Command.size() == 1) args.insert(args.end(), {"--to", "SYSOP"});
        args.insert(args.end(), {"--from", "Tester", "--subject", "After the damage"});
        input = "posted after the damage\n";
      }
      SCOPED_TRACE(args[0] + (args.size() > 2 ? " " + args[2] : ""));
      // The limit turns an endless walk round a cycle into a failed check in place of a hung test
      // run.
      RunResult r = Zunkmb(args, input, 60000);
      EXPECT_FALSE(r.TimedOut);
      EXPECT_EQ(r.Status, e.Status) << r.Out << r.Err;
      EXPECT_NE((r.Out + r.Err).find(e.Text), std::string::npos) << r.Out << r.Err;
    }
  }
}

// The library's report lines go to standard error: standard output keeps
// only the command's data.
TEST(BadHostFiles, ReportLinesGoToStandardError) {
  struct Cut {
    const char* Name;
    const char* File;
    // These sizes pass the check for a minimum length yet cut the first record: with records
    // beginning at 12, the 20 bytes of .MSG leave 8 of its first block.
    int64_t Size;
    std::vector<std::string> Command;
  };
  const Cut cases[] = {
      {"post into a cut .MSG", ".MSG", 20, {"post", "--from", "A", "--to", "SYSOP", "--subject", "S"}},
      {"list of a cut .HDR", ".HDR", 8332 + 100, {"list"}},
      {"export of a cut .HDR", ".HDR", 8332 + 100, {"export"}},
  };
  for (const Cut& c : cases) {
    SCOPED_TRACE(c.Name);
    TestHost host = MakeTestHost();
    ASSERT_EQ(Post(host, "Alice Wonder", "SYSOP", "First", "one\n").Status, 0);
    Truncate(host.Base + c.File, c.Size);
    std::vector<std::string> args = {c.Command[0], host.Base};
    args.insert(args.end(), c.Command.begin() + 1, c.Command.end());
    const RunResult r = Zunkmb(args, "two\n");
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("READ Error 100 on file " + host.Base + c.File), std::string::npos) << r.Err;
    // No part of the report may leak into standard output, where it would mix with the data of
    // list or export.
    EXPECT_EQ(r.Out.find("Error"), std::string::npos) << r.Out;
  }
}

}  // namespace
}  // namespace zunk::testing
