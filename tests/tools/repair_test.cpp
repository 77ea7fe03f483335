// zunkmb repair and what zunkmb check says about a base a posting cut short
// left. An older version wrote a posting in place, record by record: the
// text blocks, the new header and its index entries, the thread, posting
// order and mailbox links, the counters last. Every state a kill between
// two of those writes can leave is made here from the files before and
// after a posting, then repaired.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include "common/call_tap.h"
#include "msgbase/base.h"
#include "msgbase/layout.h"
#include "msgbase/post.h"
#include "msgbase/text.h"
#include "recfile/locking.h"
#include "recfile/recfile.h"
#include "tests/common/temp_folder.h"
#include "tests/tools/host_fixture.h"
#include "tools/cli.h"
#include "tools/mbfiles.h"
#include "tools/zunkmb.h"

namespace zunk::testing {
namespace {

using test::ReadWholeFile;
using test::WriteWholeFile;

struct Image {
  std::string Hdr, Msg, Mbr;
  bool operator==(const Image&) const = default;
};

Image ReadImage(const std::string& base) {
  return {ReadWholeFile(base + ".HDR"), ReadWholeFile(base + ".MSG"), ReadWholeFile(base + ".MBR")};
}

void WriteImage(const std::string& base, const Image& image) {
  WriteWholeFile(base + ".HDR", image.Hdr);
  WriteWholeFile(base + ".MSG", image.Msg);
  WriteWholeFile(base + ".MBR", image.Mbr);
}

// One stretch of one file that a posting changed, and when the in-place
// posting wrote it.
struct Piece {
  int File;   // 0 .HDR, 1 .MSG, 2 .MBR
  std::size_t Offset, Size;
  int Stage;
};

std::string& FileOf(Image& image, int file) { return file == 0 ? image.Hdr : file == 1 ? image.Msg : image.Mbr; }
const std::string& FileOf(const Image& image, int file) {
  return file == 0 ? image.Hdr : file == 1 ? image.Msg : image.Mbr;
}

// The stretches of a file by its structure (file header, fixed blocks,
// 4-byte buckets, records), those that differ between before and after.
std::vector<Piece> ChangedPieces(const Image& before, const Image& after, int file, int32_t new_record) {
  const std::string& a = FileOf(before, file);
  const std::string& b = FileOf(after, file);
  std::vector<std::pair<std::size_t, std::size_t>> cuts;   // offset, size
  const std::size_t data = static_cast<std::size_t>(GetLE32(reinterpret_cast<const uint8_t*>(b.data()) + 4));
  const std::size_t record = file == 2 ? MemberRecordSize : 256;
  cuts.emplace_back(0, FileHeaderSize);
  if (file == 0) {
    cuts.emplace_back(SubboardInfoOffset, SubboardInfoSize);
    for (std::size_t at = NumberIndexOffset; at < HeaderDataOffset; at += 4) cuts.emplace_back(at, 4);
  } else if (data > FileHeaderSize) {
    cuts.emplace_back(FileHeaderSize, data - FileHeaderSize);
  }
  for (std::size_t at = data; at < b.size(); at += record) cuts.emplace_back(at, record);
  std::vector<Piece> pieces;
  for (auto [offset, size] : cuts) {
    const std::string was = offset < a.size() ? a.substr(offset, size) : std::string();
    if (was == b.substr(offset, size)) continue;
    // The in-place order: .MSG, then the new .HDR record with its index
    // entries and allocation, then the older headers, then .MBR, and the
    // information block last.
    int stage = 0;
    if (file == 1) stage = 0;
    else if (file == 2) stage = 4;
    else if (offset == SubboardInfoOffset) stage = 5;
    else if (offset < HeaderDataOffset) stage = 1;
    else if ((offset - data) / record + 1 == static_cast<std::size_t>(new_record)) stage = 1;
    else stage = 3;
    pieces.push_back({file, offset, size, stage});
  }
  return pieces;
}

Image Apply(const Image& before, const Image& after, const std::vector<Piece>& pieces, std::size_t count) {
  Image out = before;
  for (std::size_t i = 0; i < count; ++i) {
    const Piece& p = pieces[i];
    std::string& f = FileOf(out, p.File);
    const std::string& b = FileOf(after, p.File);
    if (f.size() < p.Offset + p.Size) f.resize(std::max(f.size(), std::min(b.size(), p.Offset + p.Size)));
    f.replace(p.Offset, p.Size, b.substr(p.Offset, p.Size));
  }
  return out;
}

int Count(const std::string& text, const std::string& word) {
  int n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

TEST(ZunkmbRepair, EveryStateAnInPlacePostingCutShortLeavesIsMended) {
  struct Case {
    const char* Name;
    std::vector<std::string> More;   // options of the posting cut short
    std::string Text;
  };
  const std::vector<Case> cases = {
      {"a reply of several blocks", {"--reply-to", "-1"}, [] { std::string t; for (int i = 0; i < 6; ++i) t += std::string(200, static_cast<char>('p' + i)) + "\n"; return t; }()},
      {"a new thread", {}, "short\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestHost host = MakeTestHost();
    ASSERT_EQ(Post(host, "Alice Wonder", "SYSOP", "First", "one\n").Status, 0);
    ASSERT_EQ(Post(host, "Bob Builder", "SYSOP", "Second", "two\n", {"--reply-to", "-1"}).Status, 0);
    const Image before = ReadImage(host.Base);
    RunResult posted = Post(host, "Carol", "SYSOP", "Cut short", c.Text, c.More);
    ASSERT_EQ(posted.Status, 0) << posted.Err;
    const Image after = ReadImage(host.Base);
    const int32_t new_record = FindRecord(host.Base + ".HDR", HdrNumberAt, 3);
    std::vector<Piece> pieces;
    for (int f = 0; f < 3; ++f) {
      std::vector<Piece> more = ChangedPieces(before, after, f, new_record);
      pieces.insert(pieces.end(), more.begin(), more.end());
    }
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.Stage < b.Stage; });
    ASSERT_GE(pieces.size(), 6u);
    for (std::size_t k = 1; k < pieces.size(); ++k) {
      SCOPED_TRACE("the first " + std::to_string(k) + " of " + std::to_string(pieces.size()) + " writes");
      const Image cut = Apply(before, after, pieces, k);
      WriteImage(host.Base, cut);
      const RunResult dry = Zunkmb({"repair", host.Base, "--dry-run"});
      const RunResult check_before = Zunkmb({"check", host.Base});
      EXPECT_EQ(ReadImage(host.Base), cut) << "a dry run changed the base";
      const RunResult repair = Zunkmb({"repair", host.Base});
      EXPECT_EQ(repair.Status, 0) << repair.Out << repair.Err;
      EXPECT_FALSE(std::regex_search(repair.Out, std::regex(R"(\b(-?\d+) -> \1\b)"))) << repair.Out;
      if (check_before.Status == 0) {
        EXPECT_EQ(dry.Status, 0) << dry.Out;
        EXPECT_TRUE(Count(repair.Out, "nothing to repair") == 1) << repair.Out;
      } else {
        EXPECT_EQ(dry.Status, 1) << dry.Out;
        EXPECT_EQ(Count(repair.Out, "copies of the three files before the repair: " + host.Base + ".repair-"), 1)
            << repair.Out;
      }
      const RunResult check = Zunkmb({"check", host.Base});
      EXPECT_EQ(check.Status, 0) << check.Out << "\nafter repair:\n" << repair.Out << "\nbefore:\n" << check_before.Out;
      const RunResult again = Zunkmb({"repair", host.Base});
      EXPECT_EQ(again.Status, 0);
      EXPECT_NE(again.Out.find("nothing to repair"), std::string::npos) << again.Out;
      // The messages before are all there, the one cut short at most once.
      const RunResult list = Zunkmb({"list", host.Base});
      EXPECT_EQ(Count(list.Out, "First"), 1) << list.Out;
      EXPECT_EQ(Count(list.Out, "Second"), 1) << list.Out;
      EXPECT_LE(Count(list.Out, "Cut short"), 1) << list.Out;
    }
  }
}

// A writer that knows nothing of the journal, as the host's own programs
// post: every record written in place as the posting goes, the free-list
// allocations and growths included. Run in a child process that ends
// itself just before its write number cut + 1 to the base's files; its exit
// code is how many writes it made (when it was not cut).
int PostInPlaceCutAfter(const std::string& base, const std::string& text, int32_t reply_to, int cut) {
  const pid_t child = fork();
  if (child == 0) {
    InitRecordFiles();
    InitMessageBase();
    // The id's random part decides which bucket and chain the new header
    // joins, and so how many writes the posting makes: every run of one
    // case, cut or not, must make the same posting.
    Platform().SeedRandom(4711);
    MultiNode = true;
    std::string error;
    if (!OpenBaseFiles(base, error)) _exit(255);
    const int handles[3] = {Base.HeaderFile.File.Handle, Base.TextFile.File.Handle, Base.MemberFile.File.Handle};
    int writes = 0;
    test::ScopedCallTap tap({[&](const test::TappedCall& call) {
                               if (call.Kind == test::FileCall::Write &&
                                   std::find(std::begin(handles), std::end(handles), call.Handle) != std::end(handles) &&
                                   ++writes > cut)
                                 _exit(0);
                               return StatusOk;
                             },
                             nullptr});
    if (!LockHeader(Base.HeaderFile) || !LockHeader(Base.TextFile)) _exit(254);
    ReadSubboardInfo();
    MessageHeader header;
    header.From.Assign("Carol");
    header.To.Assign("SYSOP");
    header.Subject.Assign("Cut short");
    header.Date = {26, 12, 31};
    header.Time = {23, 59};
    header.Number = Base.Info.HighestNumber + 1;
    header.Id = MakeMessageId(header);
    LineList* lines = new LineList;
    ClearLineList(*lines);
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      AddLine(*lines, std::string_view(text).substr(at, end - at));
    const int32_t n = StoreMessage(header, *lines, Base.Info.Compressed != 0, false);
    if (n == 0 || LinkMessage(header, reply_to, n) != LinkOutcome::Linked) _exit(253);
    Base.Info.MessageCount += 1;
    Base.Info.HighestNumber = header.Number;
    if (Base.Info.FirstNumber == 0) Base.Info.FirstNumber = header.Number;
    Base.Info.LastNumber = header.Number;
    WriteSubboardInfo();
    _exit(writes > 250 ? 250 : writes);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What zunkmb check reads of a base: a child runs the check of an open
// base and gives back how many reads it made (250 or more: a fault found).
int ReadsOfACheck(const std::string& base) {
  const pid_t child = fork();
  if (child == 0) {
    InitRecordFiles();
    InitMessageBase();
    std::string error;
    if (!OpenLockedBase(base, "check", error)) _exit(255);
    test::ScopedCallTap tap;
    std::vector<std::pair<std::string, std::string>> faults;
    FaultsOfOpenBase(BaseLabel(base), faults);
    const int reads = tap.Count(test::FileCall::Read) + tap.Count(test::FileCall::ReadPart);
    _exit(!faults.empty() ? 251 : std::min(reads, 250));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The check reads each index table in one call, and the records in runs:
// its reads grow with the records, a handful per file, and not with the
// 2,048 slots of the indexes.
TEST(ZunkmbCheck, ReadsTheIndexesWholeAndTheRecordsInRuns) {
  TestHost host = MakeTestHost();
  std::string batch;
  for (int i = 1; i <= 4; ++i) batch += "Subject: S" + std::to_string(i) + "\n\ntext\n.\n";
  RunResult posted = Zunkmb({"post", host.Base, "--batch", "--from", "A", "--to", "SYSOP"}, batch);
  ASSERT_EQ(posted.Status, 0) << posted.Out << posted.Err;
  const int small = ReadsOfACheck(host.Base);
  EXPECT_GT(small, 0);
  EXPECT_LE(small, 24);
  batch.clear();
  for (int i = 5; i <= 1000; ++i) batch += "Subject: S" + std::to_string(i) + "\n\ntext\n.\n";
  posted = Zunkmb({"post", host.Base, "--batch", "--from", "A", "--to", "SYSOP"}, batch);
  ASSERT_EQ(posted.Status, 0) << posted.Out << posted.Err;
  const int large = ReadsOfACheck(host.Base);
  // 996 more headers and blocks: four more runs of each file at most.
  EXPECT_GE(large, small);
  EXPECT_LE(large, small + 10);
}

// Cut after each of its writes, in plain and compressed bases, a reply of
// several blocks and a new thread: every state is mended, the messages
// before are all there and the one cut short is there at most once.
TEST(ZunkmbRepair, AWriterWithoutTheJournalCutAfterAnyWriteIsMended) {
  struct Case {
    const char* Name;
    std::vector<std::string> Init;
    int32_t ReplyTo;
    std::string Text;
  };
  const std::string long_text = Lines(12, 70, "Cut");
  const std::vector<Case> cases = {
      {"a reply of several blocks", {}, -1, long_text},
      {"a new thread", {}, 0, "short\n"},
      {"a compressed reply of several blocks", {"--compressed"}, -2, long_text},
      {"a compressed new thread", {"--compressed"}, 0, "short\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestHost host = MakeTestHost(c.Init);
    ASSERT_EQ(Post(host, "Alice Wonder", "SYSOP", "First", "one\n").Status, 0);
    ASSERT_EQ(Post(host, "Bob Builder", "SYSOP", "Second", "two\n", {"--reply-to", "-1"}).Status, 0);
    const Image before = ReadImage(host.Base);
    const int writes = PostInPlaceCutAfter(host.Base, c.Text, c.ReplyTo, INT_MAX);
    ASSERT_GT(writes, 5);
    ASSERT_LT(writes, 250);
    const RunResult whole = Zunkmb({"check", host.Base});
    ASSERT_EQ(whole.Status, 0) << whole.Out;
    int mended = 0;
    for (int cut = 1; cut < writes; ++cut) {
      SCOPED_TRACE("cut after write " + std::to_string(cut) + " of " + std::to_string(writes));
      WriteImage(host.Base, before);
      ASSERT_EQ(PostInPlaceCutAfter(host.Base, c.Text, c.ReplyTo, cut), 0);
      const RunResult repair = Zunkmb({"repair", host.Base});
      EXPECT_EQ(repair.Status, 0) << repair.Out;
      const RunResult check = Zunkmb({"check", host.Base});
      EXPECT_EQ(check.Status, 0) << check.Out << "\nafter repair:\n" << repair.Out;
      const RunResult list = Zunkmb({"list", host.Base});
      EXPECT_EQ(Count(list.Out, "First"), 1) << list.Out;
      EXPECT_EQ(Count(list.Out, "Second"), 1) << list.Out;
      EXPECT_LE(Count(list.Out, "Cut short"), 1) << list.Out;
      const RunResult posted = Post(host, "Dave", "SYSOP", "Later", "later\n");
      EXPECT_EQ(posted.Status, 0) << posted.Out << posted.Err;
      mended += repair.Status == 0 && check.Status == 0 && Zunkmb({"check", host.Base}).Status == 0;
    }
    RecordProperty(std::string(c.Name) + " mended", std::to_string(mended) + " of " + std::to_string(writes - 1));
  }
}

// Lost records and blocks are named as what a posting cut short leaves,
// apart from other damage; a mailbox whose links run against the posting
// order is a fault.
TEST(ZunkmbCheck, CrashLeftoversAndMailboxOrderAreNamed) {
  TestHost host = MakeTestHost();
  for (const char* subject : {"One", "Two", "Three"})
    ASSERT_EQ(Post(host, "Alice Wonder", "SYSOP", subject, "text\n").Status, 0);
  const std::string hdr = host.Base + ".HDR", mbr = host.Base + ".MBR";
  const Image good = ReadImage(host.Base);
  const int32_t r1 = FindRecord(hdr, HdrNumberAt, 1), r2 = FindRecord(hdr, HdrNumberAt, 2),
                r3 = FindRecord(hdr, HdrNumberAt, 3);
  const int32_t sysop = FindRecord(mbr, MbrFirstMailAt, 1);

  // SYSOP's mail linked 2, 1, 3.
  PatchLE32(mbr, RecordAt(mbr, sysop) + MbrFirstMailAt, 2);
  PatchLE32(hdr, RecordAt(hdr, r2) + HdrPrevMailAt, 0);
  PatchLE32(hdr, RecordAt(hdr, r2) + HdrNextMailAt, 1);
  PatchLE32(hdr, RecordAt(hdr, r2) + HdrNextMailRecordAt, r1);
  PatchLE32(hdr, RecordAt(hdr, r1) + HdrPrevMailAt, 2);
  PatchLE32(hdr, RecordAt(hdr, r1) + HdrNextMailAt, 3);
  PatchLE32(hdr, RecordAt(hdr, r1) + HdrNextMailRecordAt, r3);
  PatchLE32(hdr, RecordAt(hdr, r3) + HdrPrevMailAt, 1);
  RunResult order = Zunkmb({"check", host.Base});
  EXPECT_EQ(order.Status, 1);
  EXPECT_NE(order.Out.find("message 1 follows message 2 in the mailbox of SYSOP but comes before it in the "
                           "posting order"),
            std::string::npos)
      << order.Out;
  RunResult mended = Zunkmb({"repair", host.Base});
  EXPECT_EQ(mended.Status, 0) << mended.Out;
  EXPECT_EQ(ReadImage(host.Base), good) << mended.Out;

  // A record taken from the free list and never written: a lost record.
  const int32_t taken = LoseFreeRecord(hdr);
  RunResult lost = Zunkmb({"check", host.Base});
  EXPECT_EQ(lost.Status, 1);
  EXPECT_NE(lost.Out.find("MAIL.HDR record " + std::to_string(taken) +
                          ": left by a posting cut short: neither free nor a message of the posting order (a lost "
                          "record)"),
            std::string::npos)
      << lost.Out;
  EXPECT_NE(lost.Out.find("MAIL: 1 fault found\nMAIL: 1 of them a record or block that a posting cut short left lost"),
            std::string::npos)
      << lost.Out;
  RunResult freed = Zunkmb({"repair", host.Base});
  EXPECT_EQ(freed.Status, 0) << freed.Out << freed.Err;
  EXPECT_NE(freed.Out.find("MAIL.HDR record " + std::to_string(taken) + ": a lost record put on the free list"),
            std::string::npos)
      << freed.Out;
  EXPECT_EQ(Zunkmb({"check", host.Base}).Status, 0);
}

// Only a counter, a key or a link is wrong and every message is whole:
// repair keeps every message and makes the base it was again, byte for byte,
// saying what it changed.
TEST(ZunkmbRepair, EveryMessageThatReadsIsKeptAndTheBaseMadeAsItWas) {
  TestHost host = MakeTestHost();
  ASSERT_EQ(Post(host, "Alice Wonder", "SYSOP", "One", "text one\n").Status, 0);
  ASSERT_EQ(Post(host, "Bob Builder", "John Q Public", "Two", "text two\n", {"--reply-to", "-1"}).Status, 0);
  ASSERT_EQ(Post(host, "Carol", "SYSOP", "Three", Lines(6, 70, "Three")).Status, 0);
  ASSERT_EQ(Post(host, "Dave", "SYSOP", "Four", "text four\n", {"--reply-to", "-3"}).Status, 0);
  const std::string hdr = host.Base + ".HDR", msg = host.Base + ".MSG";
  const Image good = ReadImage(host.Base);
  const int32_t r1 = FindRecord(hdr, HdrNumberAt, 1), r2 = FindRecord(hdr, HdrNumberAt, 2),
                r3 = FindRecord(hdr, HdrNumberAt, 3);
  const int64_t b3 = RecordAt(msg, FileLE32(hdr, RecordAt(hdr, r3) + HdrFirstBlockAt));
  const int32_t free_head = FileLE32(hdr, 8);
  int32_t free_last = free_head;
  while (FileLE32(hdr, RecordAt(hdr, free_last) + 2) != 0) free_last = FileLE32(hdr, RecordAt(hdr, free_last) + 2);
  ASSERT_NE(free_head, free_last);
  struct Case {
    const char* Name;
    std::vector<std::pair<int64_t, int32_t>> Longs;   // .HDR offset, value
    int64_t ByteAt;                                   // -1: none
    const std::string* ByteFile;
    uint8_t Byte;
    std::string Line;   // what repair says of it
  };
  const std::vector<Case> cases = {
      {"FirstNumber 0", {{SubboardInfoOffset + FirstNumberAt, 0}}, -1, nullptr, 0, "FirstNumber 0 -> 1"},
      {"two headers with one number", {{RecordAt(hdr, r3) + HdrNumberAt, 2}}, -1, nullptr, 0,
       "MAIL.HDR record " + std::to_string(r3) + ": message 2 shares its number with MAIL.HDR record " +
           std::to_string(r2) + "; it becomes message 3\n"},
      {"a wrong NextRecord", {{RecordAt(hdr, r1) + HdrNextRecordAt, r3}}, -1, nullptr, 0,
       "NextRecord " + std::to_string(r3) + " -> " + std::to_string(r2)},
      {"a NextNumber pointing nowhere", {{RecordAt(hdr, r3) + HdrNextNumberAt, 99}}, -1, nullptr, 0,
       "NextNumber 99 -> 4"},
      {"a message left out of the posting order",
       {{RecordAt(hdr, r1) + HdrNextNumberAt, 3}, {RecordAt(hdr, r1) + HdrNextRecordAt, r3}}, -1, nullptr, 0,
       "NextNumber 3 -> 2"},
      {"a header Status that is not 0", {}, RecordAt(hdr, r2) + HdrStatusAt, &hdr, 7, "Status 7 -> 0"},
      {"a header marked free", {}, RecordAt(hdr, r2) + HdrStatusAt, &hdr, 0xFF, "Status 255 -> 0"},
      {"a text block marked free", {}, b3 + BlockStatusAt, &msg, 0xFF, "block of message 3: Status 255 -> 1"},
      {"a free list in a cycle", {{RecordAt(hdr, free_last) + 2, free_head}}, -1, nullptr, 0,
       "the free list ran in a cycle at record " + std::to_string(free_head) + "; the list ends here (NextFree " +
           std::to_string(free_head) + " -> 0)"},
      {"a free record marked in use", {}, RecordAt(hdr, free_head), &hdr, 0,
       "MAIL.HDR record " + std::to_string(free_head) + ": on the free list with status 0 -> 255\n"},
      {"FreeHead at a message", {{8, r1}}, -1, nullptr, 0,
       "the free list ran into record " + std::to_string(r1) + ", which a message holds; FreeHead " +
           std::to_string(r1) + " -> "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteImage(host.Base, good);
    for (auto [offset, value] : c.Longs) PatchLE32(hdr, offset, value);
    if (c.ByteAt >= 0) PatchByte(*c.ByteFile, c.ByteAt, c.Byte);
    EXPECT_EQ(Zunkmb({"check", host.Base}).Status, 1);
    const RunResult repair = Zunkmb({"repair", host.Base});
    EXPECT_EQ(repair.Status, 0) << repair.Out;
    EXPECT_NE(repair.Out.find(c.Line), std::string::npos) << repair.Out;
    EXPECT_EQ(ReadImage(host.Base), good) << repair.Out;
    EXPECT_NE(Zunkmb({"repair", host.Base}).Out.find("nothing to repair"), std::string::npos);
  }
}

// Two messages that share a number and are not in the order their numbers
// give: both stay, and the later of the two takes the next number free.
TEST(ZunkmbRepair, TheLaterOfTwoMessagesWithOneNumberTakesTheNextFreeNumber) {
  TestHost host = MakeTestHost();
  for (const char* subject : {"One", "Two", "Three", "Four"})
    ASSERT_EQ(Post(host, "Alice Wonder", "SYSOP", subject, std::string(subject) + " text\n").Status, 0);
  const std::string hdr = host.Base + ".HDR";
  const int32_t r2 = FindRecord(hdr, HdrNumberAt, 2), r3 = FindRecord(hdr, HdrNumberAt, 3);
  PatchLE32(hdr, RecordAt(hdr, r2) + HdrNumberAt, 3);
  const RunResult repair = Zunkmb({"repair", host.Base});
  EXPECT_EQ(repair.Status, 0) << repair.Out;
  EXPECT_NE(repair.Out.find("MAIL.HDR record " + std::to_string(r3) + ": message 3 shares its number with MAIL.HDR "
                            "record " + std::to_string(r2) + "; it becomes message 5\n"),
            std::string::npos)
      << repair.Out;
  const RunResult check = Zunkmb({"check", host.Base});
  EXPECT_EQ(check.Status, 0) << check.Out;
  const RunResult list = Zunkmb({"list", host.Base});
  EXPECT_EQ(ListedNumbers(list.Out), (std::vector<int32_t>{1, 3, 5, 4})) << list.Out;
  for (const char* subject : {"One", "Two", "Three", "Four"}) EXPECT_EQ(Count(list.Out, subject), 1) << list.Out;
  // The next posting numbers on from the highest number given out.
  ASSERT_EQ(Post(host, "Bob Builder", "SYSOP", "Five", "five\n").Status, 0);
  EXPECT_EQ(ListedNumbers(Zunkmb({"list", host.Base}).Out), (std::vector<int32_t>{1, 3, 5, 4, 6}));
  EXPECT_EQ(Zunkmb({"check", host.Base}).Status, 0);
}

// Damage that repair has no mend for is named, and the base is not called
// clean, with --dry-run or without.
TEST(ZunkmbRepair, DamageItCannotMendIsNamedAndFails) {
  TestHost host = MakeTestHost();
  for (const char* subject : {"One", "Two", "Three", "Four", "Five"})
    ASSERT_EQ(Post(host, "Alice Wonder", "SYSOP", subject, "text\n").Status, 0);
  // The last CR of message 5's text overwritten.
  const std::string msg = host.Base + ".MSG";
  const std::string text = ReadWholeFile(msg);
  const std::size_t cr = text.rfind("text\r");
  ASSERT_NE(cr, std::string::npos);
  PatchByte(msg, static_cast<int64_t>(cr + 4), 'X');
  for (const std::vector<std::string>& more : {std::vector<std::string>{"--dry-run"}, std::vector<std::string>{}}) {
    std::vector<std::string> args = {"repair", host.Base};
    args.insert(args.end(), more.begin(), more.end());
    SCOPED_TRACE(more.empty() ? "repair" : "repair --dry-run");
    const RunResult r = Zunkmb(args);
    EXPECT_EQ(r.Status, 1) << r.Out;
    EXPECT_NE(r.Out.find("MAIL.MSG record 5: not mended: the text of message 5 does not end in CR\n"),
              std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("MAIL: 1 fault not mended\n"), std::string::npos) << r.Out;
  }
  EXPECT_EQ(Zunkmb({"check", host.Base}).Status, 1);
}

// Two messages with one id both stay, the later with the next free id
// below; a message whose text does not read from its first block is given
// up, named with where its header lies, and the backup keeps it.
TEST(ZunkmbRepair, OneIdTwiceIsMovedAndAMessageWithoutTextIsGivenUpAndNamed) {
  TestHost host = MakeTestHost();
  for (const char* subject : {"One", "Two", "Three", "Four"})
    ASSERT_EQ(Post(host, "Alice Wonder", "SYSOP", subject, std::string(subject) + " text\n").Status, 0);
  const std::string hdr = host.Base + ".HDR";
  const int32_t r2 = FindRecord(hdr, HdrNumberAt, 2), r4 = FindRecord(hdr, HdrNumberAt, 4);
  const int32_t id2 = FileLE32(hdr, RecordAt(hdr, r2) + HdrIdAt);
  PatchLE32(hdr, RecordAt(hdr, r4) + HdrIdAt, id2);
  RunResult repair = Zunkmb({"repair", host.Base});
  EXPECT_EQ(repair.Status, 0) << repair.Out;
  EXPECT_NE(repair.Out.find("MAIL.HDR record " + std::to_string(r4) + ": message 4 shares its id " +
                            std::to_string(id2) + " with MAIL.HDR record " + std::to_string(r2) + "; it gets id "),
            std::string::npos)
      << repair.Out;
  EXPECT_LT(FileLE32(hdr, RecordAt(hdr, r4) + HdrIdAt), id2);
  RunResult check = Zunkmb({"check", host.Base});
  EXPECT_EQ(check.Status, 0) << check.Out;
  EXPECT_EQ(ListedNumbers(Zunkmb({"list", host.Base}).Out), (std::vector<int32_t>{1, 2, 3, 4}));

  const int32_t r3 = FindRecord(hdr, HdrNumberAt, 3);
  PatchLE32(hdr, RecordAt(hdr, r3) + HdrFirstBlockAt, 9999);
  const std::string header3 = ReadWholeFile(hdr).substr(static_cast<std::size_t>(RecordAt(hdr, r3)), 256);
  repair = Zunkmb({"repair", host.Base});
  EXPECT_EQ(repair.Status, 1) << repair.Out;
  const std::string named = "MAIL.HDR record " + std::to_string(r3) + ": given up: message 3 (\"Three\"): its text "
                            "does not read from its first block 9999; its header lies at byte " +
                            std::to_string(RecordAt(hdr, r3)) + " of MAIL.HDR in the backup\n";
  EXPECT_NE(repair.Out.find(named), std::string::npos) << repair.Out;
  const std::string prefix = "copies of the three files before the repair: ";
  const std::size_t at = repair.Out.find(prefix);
  ASSERT_NE(at, std::string::npos) << repair.Out;
  const std::string backup = repair.Out.substr(at + prefix.size(), repair.Out.find(".HDR,", at) - at - prefix.size());
  EXPECT_EQ(ReadWholeFile(backup + ".HDR").substr(static_cast<std::size_t>(RecordAt(hdr, r3)), 256), header3);
  check = Zunkmb({"check", host.Base});
  EXPECT_EQ(check.Status, 0) << check.Out;
  EXPECT_EQ(ListedNumbers(Zunkmb({"list", host.Base}).Out), (std::vector<int32_t>{1, 2, 4}));
  ASSERT_EQ(Post(host, "Bob Builder", "SYSOP", "Five", "five\n").Status, 0);
  EXPECT_EQ(Zunkmb({"check", host.Base}).Status, 0);
}

// zunkmb repair run in a child whose every truncation of a file fails; its
// exit code.
int RepairWithTruncateFailing(const std::string& base) {
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    InitRecordFiles();
    InitMessageBase();
    test::ScopedCallTap tap({[](const test::TappedCall& call) {
                               return call.Kind == test::FileCall::Truncate ? StatusAccessDenied : StatusOk;
                             },
                             nullptr});
    ParsedArguments args;
    args.Words = {base};
    _exit(CommandRepair(args));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file cut short leaves a partial record at its end and its free list
// leading past its end; repair cuts the file to its whole records, ends the
// list at that link, and the base takes postings again.
TEST(ZunkmbRepair, AFileCutShortIsCutToItsWholeRecordsAndItsFreeListEndedThere) {
  struct Case {
    const char* Name;
    const char* File;
    int32_t KeepRecords;   // whole records left; the cut ends inside the next, or -1: bytes added to the end
    std::string Line;
  };
  const std::vector<Case> cases = {
      {".HDR cut inside its third record", ".HDR", 2,
       "MAIL.HDR: the free list led to record 6, beyond the 2 records of the file; FreeHead 6 -> 0\n"},
      {".HDR cut inside its free records", ".HDR", 8,
       "MAIL.HDR record 8: the free list led to record 9, beyond the 8 records of the file; the list ends here "
       "(NextFree 9 -> 0)\n"},
      {".MSG cut inside its free blocks", ".MSG", 8,
       "MAIL.MSG record 8: the free list led to record 9, beyond the 8 records of the file; the list ends here "
       "(NextFree 9 -> 0)\n"},
      {".MBR with part of a record added", ".MBR", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestHost host = MakeTestHost();
    for (const char* subject : {"One", "Two", "Three", "Four", "Five"})
      ASSERT_EQ(Post(host, "Alice Wonder", "SYSOP", subject, "text\n").Status, 0);
    const std::string path = host.Base + c.File;
    const int64_t record_size = c.File == std::string(".MBR") ? MemberRecordSize : 256;
    const int64_t data = FileLE32(path, 4);
    const int64_t whole = (static_cast<int64_t>(ReadWholeFile(path).size()) - data) / record_size;
    const int32_t keep = c.KeepRecords >= 0 ? c.KeepRecords : static_cast<int32_t>(whole);
    if (c.KeepRecords >= 0) Truncate(path, RecordAt(path, keep + 1) + 100);
    else WriteWholeFile(path, ReadWholeFile(path) + std::string(100, '\x5A'));
    const std::string part = "ends in a partial record of 100 bytes behind record " + std::to_string(keep) + "\n";
    RunResult check = Zunkmb({"check", host.Base});
    EXPECT_EQ(check.Status, 1);
    EXPECT_NE(check.Out.find(std::string("MAIL") + c.File + ": " + part), std::string::npos) << check.Out;
    const Image cut = ReadImage(host.Base);
    EXPECT_EQ(Zunkmb({"repair", host.Base, "--dry-run"}).Status, 1);
    EXPECT_EQ(ReadImage(host.Base), cut) << "a dry run changed the base";
    // A cut the file system refuses changes nothing and is no success.
    EXPECT_EQ(RepairWithTruncateFailing(host.Base), ToolCannotRun);
    EXPECT_EQ(ReadImage(host.Base), cut);
    const RunResult repair = Zunkmb({"repair", host.Base});
    EXPECT_EQ(repair.Status, 0) << repair.Out;
    EXPECT_NE(repair.Out.find(c.Line), std::string::npos) << repair.Out;
    EXPECT_NE(repair.Out.find(std::string("MAIL") + c.File + ": the partial record of 100 bytes behind record " +
                              std::to_string(keep) + " cut away (the backup keeps it)\n"),
              std::string::npos)
        << repair.Out;
    EXPECT_EQ(static_cast<int64_t>(ReadWholeFile(path).size()), data + keep * record_size);
    // A change names only the fields whose values change.
    EXPECT_FALSE(std::regex_search(repair.Out, std::regex(R"(\b(-?\d+) -> \1\b)"))) << repair.Out;
    check = Zunkmb({"check", host.Base});
    EXPECT_EQ(check.Status, 0) << check.Out;
    const RunResult posted = Post(host, "Bob Builder", "SYSOP", "After", "more\n");
    EXPECT_EQ(posted.Status, 0) << posted.Out << posted.Err;
    check = Zunkmb({"check", host.Base});
    EXPECT_EQ(check.Status, 0) << check.Out;
  }
}

}  // namespace
}  // namespace zunk::testing
