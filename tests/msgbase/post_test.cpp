// Storing a message's text in blocks, and posting: numbering, ids, both hash
// indexes, the thread, posting order and mailbox links, and the counters,
// compared with expected file images.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "base_env.h"
#include "common/call_tap.h"
#include "common/scoped_env.h"
#include "msgbase/journal.h"
#include "platform/program.h"
#include "recfile/locking.h"
#include "recfile/netmode.h"
#include "recfile/recfile.h"

namespace zunk::test {
namespace {

// 2026-03-15 14:30 with R = 5: 19 BD CF 05, bucket 305h of IdIndex.
constexpr int32_t FixtureId = 0x19BDCF05;
constexpr int FixtureIdBucket = 0x305;

int Dots(const std::string& output) {
  int n = 0;
  for (char c : output) n += c == '.';
  return n;
}

// The text of a message from its first block along the links, and the blocks.
std::string ChainText(const BaseImage& base, int32_t first, std::vector<int32_t>* blocks = nullptr) {
  std::string text;
  for (int32_t n = first, steps = 0; n != 0 && steps < 100; ++steps) {
    const TextBlock b = BlockAt(base, n);
    EXPECT_EQ(b.Status, 1);
    text += b.Text.Str();
    if (blocks != nullptr) blocks->push_back(n);
    n = b.Next;
  }
  return text;
}

TEST(MakeMessageId, PacksDateTimeAndRandom) {
  struct Case {
    const char* Name;
    PackedDate Date;
    PackedTime Time;
    uint8_t Random;
    uint32_t Id;
  };
  const std::vector<Case> cases = {
      {"31 December 99, 23:59, R 127", {99, 12, 31}, {23, 59}, 127, 0x667EFDFFu},
      {"1 January 07, 00:00, R 0: bit 31 set", {7, 1, 1}, {0, 0}, 0, 0x7F7C0000u},
      {"15 March 26, 14:30, R 5", {26, 3, 15}, {14, 30}, 5, static_cast<uint32_t>(FixtureId)},
      {"1 January 87, R 1", {87, 1, 1}, {0, 0}, 1, 0x00840001u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    static uint8_t random;
    random = c.Random;
    PlatformOps ops = Platform();
    ops.Random128 = [] { return random; };
    ScopedPlatform guard(ops);
    MessageHeader h;
    h.Date = c.Date;
    h.Time = c.Time;
    EXPECT_EQ(static_cast<uint32_t>(MakeMessageId(h)), c.Id);
  }
}

TEST(LineList, HoldsCopiesUpToItsSlots) {
  auto* list = new LineList;
  ClearLineList(*list);
  AddLine(*list, "first");
  AddLine(*list, std::string(300, 'x'));
  ASSERT_EQ(list->Count, 2);
  EXPECT_EQ(list->Lines[0]->Str(), "first");
  EXPECT_EQ(list->Lines[1]->Length, 255);
  for (int i = 2; i < MaxLines + 5; ++i) AddLine(*list, "more");
  EXPECT_EQ(list->Count, MaxLines);   // the 401st line has no slot
  ClearLineList(*list);
  EXPECT_EQ(list->Count, 0);
  EXPECT_EQ(list->Lines[0], nullptr);
  FreeLineList(list);
  EXPECT_EQ(list, nullptr);
}

// Texts cut into 250-byte blocks: the links, the predicted link rewritten
// when the text ends with a full block, and the dots.
TEST_F(BaseTest, WriteTextCutsTheTextIntoChainedBlocks) {
  struct Case {
    const char* Name;
    std::vector<std::string> Lines;
    int Blocks;
    int Dots;
  };
  const std::vector<Case> cases = {
      {"empty list", {}, 0, 0},
      {"one empty line", {""}, 1, 1},
      {"exactly 250 bytes", {std::string(100, 'a'), std::string(148, 'b')}, 1, 1},
      {"251 bytes", {std::string(250, 'c')}, 2, 2},
      {"1000 bytes", {std::string(249, 'd'), std::string(249, 'e'), std::string(249, 'f'), std::string(249, 'g')}, 4, 2},
      {"1001 bytes", {std::string(249, 'd'), std::string(249, 'e'), std::string(249, 'f'), std::string(250, 'g')}, 5, 3},
      {"255 bytes behind 100", {std::string(99, 'h'), std::string(255, 'i')}, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder dir;
    entry_.Directory.Assign(dir.Path + "/");
    WriteBase(dir.Path, "MAIL", NewBase(false, {}));
    ASSERT_TRUE(OpenBase("MAIL", AllBaseFiles));
    Control.Output.clear();
    LineList* list = Lines(c.Lines);
    const int32_t first = WriteText(*list, false, true);
    FreeLineList(list);
    CloseBase();
    const BaseImage after = ReadBase(dir.Path, "MAIL");
    EXPECT_EQ(Dots(Control.Output), c.Dots);
    EXPECT_EQ(Control.Output, std::string(static_cast<std::size_t>(c.Dots), '.'));
    if (c.Blocks == 0) {
      EXPECT_EQ(first, 0);
      EXPECT_EQ(after.Msg, NewBase(false, {}).Msg);
      continue;
    }
    std::string expected;
    for (const auto& l : c.Lines) expected += l + "\r";
    std::vector<int32_t> blocks;
    EXPECT_EQ(ChainText(after, first, &blocks), expected);
    ASSERT_EQ(static_cast<int>(blocks.size()), c.Blocks);
    for (int i = 0; i < c.Blocks; ++i) {
      EXPECT_EQ(blocks[static_cast<std::size_t>(i)], i + 1);
      EXPECT_EQ(BlockAt(after, i + 1).Text.Length, i + 1 < c.Blocks ? 250 : (expected.size() - 1) % 250 + 1);
    }
    // The record after the last block was predicted but never taken.
    EXPECT_EQ(FreeHeadOf(after.Msg), c.Blocks + 1);
    EXPECT_EQ(BlockAt(after, c.Blocks + 1).Status, 0xFF);
  }
}

TEST_F(BaseTest, WriteTextLeavesTheBytesOfTheChunkBeforeBehindTheLastChunk) {
  OpenImage(NewBase(false, {}));
  LineList* list = Lines({std::string(99, 'h'), std::string(255, 'i')});
  ASSERT_EQ(WriteText(*list, false, false), 1);
  FreeLineList(list);
  const BaseImage after = Files();
  const Bytes first = RecordAt(after.Msg, 256, TextDataOffset, 1);
  const Bytes second = RecordAt(after.Msg, 256, TextDataOffset, 2);
  EXPECT_EQ(second[1], 106);   // 105 bytes and the CR
  EXPECT_EQ(ToHex(second, 2 + 106, 144), ToHex(first, 2 + 106, 144));
  EXPECT_TRUE(Control.Output.empty());   // no progress asked for
}

TEST_F(BaseTest, WriteTextEncodesTheListInPlace) {
  OpenImage(NewBase(true, {}));
  LineList* list = Lines({"the cat and the dog", "thing"});
  const int32_t first = WriteText(*list, true, false);
  const std::string stored0 = list->Lines[0]->Str();
  const std::string stored1 = list->Lines[1]->Str();
  FreeLineList(list);
  EXPECT_EQ(ToHex(Bytes(stored0.begin(), stored0.end()), 0, 9), "06 1C E3 12 9E 9C E4 6F 67");
  EXPECT_EQ(ToHex(Bytes(stored1.begin(), stored1.end()), 0, 3), "04 03 1F");
  EXPECT_EQ(ChainText(Files(), first), stored0 + "\r" + stored1 + "\r");
}

// The header the fixtures post: what the door fills in, all else zero.
MessageHeader FixtureHeader() {
  MessageHeader h;
  h.From.Assign("John Q Public");
  h.To.Assign("SYSOP");
  h.Subject.Assign("User Feedback ");
  h.Date = PackedDate{26, 3, 15};
  h.Time = PackedTime{14, 30};
  return h;
}

const std::vector<std::string> FixtureLines = {"the cat and the dog", "Hello"};

Bytes FixtureText(bool compressed) {
  if (compressed) return FromHex("06 1C E3 12 9E 9C E4 6F 67 0D  48 65 6C 6C 6F 0D");
  const std::string plain = "the cat and the dog\rHello\r";
  return Bytes(plain.begin(), plain.end());
}

Bytes Block(const Bytes& text, int32_t next) {
  Bytes b(TextBlockSize, 0);
  b[0] = 1;
  b[1] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), b.begin() + 2);
  PutLE32(b.data() + 252, next);
  return b;
}

class PostFixture : public BaseTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PostFixture, FirstMessageOfAnEmptyBase) {
  const bool compressed = GetParam();
  const BaseImage before = NewBase(compressed, {"ALICE", "SYSOP"});
  OpenImage(before);
  MessageHeader h = FixtureHeader();
  ASSERT_EQ(Post(FixtureLines, h, 0), 1);
  EXPECT_EQ(Control.Output, "Saving.");
  CloseBase();
  const BaseImage after = Files();

  BaseImage expected = before;
  // .HDR: sixteen records grown, the first taken; the counters; one bucket in
  // each index; the header.
  AppendFreeRun(expected.Hdr, 256, HeaderDataOffset, 16);
  SetFreeHead(expected.Hdr, 2);
  SubboardInfo info = InfoOf(before);
  info.MessageCount = info.HighestNumber = info.FirstNumber = info.LastNumber = 1;
  SetInfo(expected, info);
  SetBucket(expected, NumberIndex, 1, 1);
  SetBucket(expected, IdIndex, FixtureIdBucket, 1);
  const Bytes header = FromHex(R"(
      00                      # Status
      01 00 00 00             # Number 1
      05 CF BD 19             # Id
      00 00 00 00 00 00 00 00 # NumberChain, IdChain: ends of their chains
      01 00 00 00             # FirstBlock
      0D 4A 6F 68 6E 20 51 20 50 75 62 6C 69 63  00*12   # From "John Q Public"
      00*4
      05 53 59 53 4F 50  00*20                           # To "SYSOP"
      00*4
      0E 55 73 65 72 20 46 65 65 64 62 61 63 6B 20  00*26 # Subject "User Feedback "
      0E 1E                   # Time 14:30
      1A 03 0F                # Date 26-03-15
      00*4
      00 00 00 00             # ReplyCount
      00*63
      00 00 00 00  00 00 00 00  # PrevNumber, NextNumber: alone in posting order
      00 00 00 00  00 00 00 00  # ThreadPrev, ThreadNext
      05 CF BD 19  05 CF BD 19  # ThreadRoot, ThreadLast: its own Id
      00 00 00 00               # ReplyTo
      00 00 00 00  00 00 00 00  # PrevMail, NextMail: the first mail of SYSOP
      00 00
      00 00 00 00  00 00 00 00  # NextRecord, NextMailRecord
      00*12
  )");
  ASSERT_EQ(header.size(), 256u);
  PutRecord(expected.Hdr, 256, HeaderDataOffset, 1, header.data());
  // .MSG: sixteen records grown, the first holding the text.
  AppendFreeRun(expected.Msg, 256, TextDataOffset, 16);
  SetFreeHead(expected.Msg, 2);
  PutRecord(expected.Msg, 256, TextDataOffset, 1, Block(FixtureText(compressed), 0).data());
  // .MBR: SYSOP's mailbox holds the message.
  MemberRecord sysop = MemberAt(before, 2);
  ASSERT_EQ(sysop.Name.Str(), "SYSOP");
  sysop.FirstMail = sysop.LastMail = 1;
  SetMember(expected, 2, sysop);

  EXPECT_EQ(ToHex(after.Hdr, 0, 12), ToHex(expected.Hdr, 0, 12));
  EXPECT_EQ(ToHex(after.Hdr, 12, 128), ToHex(expected.Hdr, 12, 128));
  EXPECT_EQ(ToHex(after.Hdr, HeaderDataOffset, 256), ToHex(expected.Hdr, HeaderDataOffset, 256));
  EXPECT_EQ(ToHex(after.Msg, TextDataOffset, 256), ToHex(expected.Msg, TextDataOffset, 256));
  EXPECT_EQ(after.Hdr, expected.Hdr);
  EXPECT_EQ(after.Msg, expected.Msg);
  EXPECT_EQ(after.Mbr, expected.Mbr);
}

// Two messages before: 1 -> 2 in posting order and in SYSOP's mailbox, and
// both ids in the new message's IdIndex bucket, above and below its id.
BaseImage TwoMessageBase(bool compressed) {
  BaseImage base = NewBase(compressed, {"SYSOP"});
  AppendFreeRun(base.Hdr, 256, HeaderDataOffset, 16);
  AppendFreeRun(base.Msg, 256, TextDataOffset, 16);
  for (int32_t n = 1; n <= 2; ++n) {
    MessageHeader h;
    for (int at : {47, 77, 127, 135, 160, 197, 234, 244, 255}) h.Raw[static_cast<std::size_t>(at)] = static_cast<uint8_t>(0x40 + n);
    h.Number = n;
    h.Id = n == 1 ? FixtureId - 1024 : FixtureId + 1024;
    h.FirstBlock = n;
    h.From.Assign(n == 1 ? "ALICE" : "BOB");
    h.To.Assign("SYSOP");
    h.Subject.Assign("Hi");
    h.ThreadRoot = h.ThreadLast = h.Id;
    h.PrevNumber = n == 1 ? 0 : 1;
    h.NextNumber = n == 1 ? 2 : 0;
    h.NextRecord = n == 1 ? 2 : 0;
    h.PrevMail = n == 1 ? 0 : 1;
    h.NextMail = n == 1 ? 2 : 0;
    h.NextMailRecord = n == 1 ? 2 : 0;
    h.IdChain = n == 1 ? 0 : 1;
    SetHeader(base, n, h);
    SetBucket(base, NumberIndex, n, n);
    const std::string text = n == 1 ? "one\r" : "two\r";
    PutRecord(base.Msg, 256, TextDataOffset, n, Block(Bytes(text.begin(), text.end()), 0).data());
  }
  SetBucket(base, IdIndex, FixtureIdBucket, 2);
  SetFreeHead(base.Hdr, 3);
  SetFreeHead(base.Msg, 3);
  SubboardInfo info = InfoOf(base);
  info.MessageCount = 2;
  info.HighestNumber = 2;
  info.FirstNumber = 1;
  info.LastNumber = 2;
  SetInfo(base, info);
  MemberRecord sysop = MemberAt(base, 1);
  sysop.FirstMail = 1;
  sysop.LastMail = 2;
  SetMember(base, 1, sysop);
  return base;
}

TEST_P(PostFixture, NextMessageOfABaseWithMessages) {
  const bool compressed = GetParam();
  const BaseImage before = TwoMessageBase(compressed);
  OpenImage(before);
  MessageHeader h = FixtureHeader();
  ASSERT_EQ(Post(FixtureLines, h, 0), 3);
  CloseBase();
  const BaseImage after = Files();

  BaseImage expected = before;
  SetFreeHead(expected.Hdr, 4);
  SetFreeHead(expected.Msg, 4);
  SubboardInfo info = InfoOf(before);
  info.MessageCount = 3;
  info.HighestNumber = 3;
  info.LastNumber = 3;
  SetInfo(expected, info);
  SetBucket(expected, NumberIndex, 3, 3);
  // Message 2 gains its successor in posting order, in the mailbox, and in
  // the IdIndex chain, which runs 2 -> 3 -> 1 by descending id.
  MessageHeader two = HeaderAt(before, 2);
  two.NextNumber = 3;
  two.NextRecord = 3;
  two.NextMail = 3;
  two.NextMailRecord = 3;
  two.IdChain = 3;
  SetHeader(expected, 2, two);
  MessageHeader three = FixtureHeader();
  three.Number = 3;
  three.Id = FixtureId;
  three.IdChain = 1;
  three.FirstBlock = 3;
  three.ThreadRoot = three.ThreadLast = FixtureId;
  three.PrevNumber = 2;
  three.PrevMail = 2;
  SetHeader(expected, 3, three);
  PutRecord(expected.Msg, 256, TextDataOffset, 3, Block(FixtureText(compressed), 0).data());
  MemberRecord sysop = MemberAt(before, 1);
  sysop.LastMail = 3;
  SetMember(expected, 1, sysop);

  EXPECT_EQ(ToHex(after.Hdr, HeaderDataOffset + 256, 256), ToHex(expected.Hdr, HeaderDataOffset + 256, 256));
  EXPECT_EQ(ToHex(after.Hdr, HeaderDataOffset + 512, 256), ToHex(expected.Hdr, HeaderDataOffset + 512, 256));
  EXPECT_EQ(after.Hdr, expected.Hdr);
  EXPECT_EQ(after.Msg, expected.Msg);
  EXPECT_EQ(after.Mbr, expected.Mbr);
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, PostFixture, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Compressed" : "Plain"; });

TEST_F(BaseTest, AnEmptyListPostsNothing) {
  const BaseImage before = TwoMessageBase(false);
  OpenImage(before);
  MessageHeader h = FixtureHeader();
  EXPECT_EQ(Post({}, h, 0), 0);
  EXPECT_EQ(Control.Output, "Saving");
  CloseBase();
  const BaseImage after = Files();
  EXPECT_EQ(after.Hdr, before.Hdr);
  EXPECT_EQ(after.Msg, before.Msg);
  EXPECT_EQ(after.Mbr, before.Mbr);
}

TEST_F(BaseTest, NumbersSharingABucketChainByDescendingNumber) {
  // Message 1024 in bucket 0; the base's next number is 2048.
  BaseImage base = NewBase(false, {});
  MessageHeader old;
  old.Number = 1024;
  old.Id = 77;
  SetHeader(base, 1, old);
  SetBucket(base, NumberIndex, 0, 1);
  SetBucket(base, IdIndex, 77, 1);
  SubboardInfo info = InfoOf(base);
  info.HighestNumber = 2047;
  info.MessageCount = info.FirstNumber = info.LastNumber = 1024;
  SetInfo(base, info);
  OpenImage(base);
  MessageHeader h = FixtureHeader();
  const int32_t n = Post({"x"}, h, 0);
  ASSERT_NE(n, 0);
  EXPECT_EQ(h.Number, 2048);
  const BaseImage after = Files();
  EXPECT_EQ(BucketAt(after, NumberIndex, 0), n);
  EXPECT_EQ(HeaderAt(after, n).NumberChain, 1);
  EXPECT_EQ(HeaderAt(after, 1).NumberChain, 0);
  MessageHeader found;
  EXPECT_EQ(FindHeader(NumberIndex, 1024, found), 1);
  EXPECT_EQ(FindHeader(NumberIndex, 2048, found), n);
  EXPECT_EQ(FindHeader(NumberIndex, 0, found), 0);
  EXPECT_EQ(FindHeader(NumberIndex, 3072, found), 0);
}

TEST_F(BaseTest, CollidingIdsMoveToTheNextFreeIdBelow) {
  OpenImage(NewBase(false, {}));
  std::vector<int32_t> ids;
  for (int i = 0; i < 3; ++i) {
    MessageHeader h = FixtureHeader();   // the same minute and R each time
    ASSERT_EQ(Post({"x"}, h, 0), i + 1);
    ids.push_back(h.Id);
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{FixtureId, FixtureId - 1, FixtureId - 2}));
  const BaseImage after = Files();
  for (int32_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    // The header on disk carries the id it was indexed under.
    EXPECT_EQ(HeaderAt(after, n).Id, ids[static_cast<std::size_t>(n - 1)]);
    EXPECT_EQ(BucketAt(after, IdIndex, BucketOf(ids[static_cast<std::size_t>(n - 1)])), n);
  }
}

// Another node posts between the opening and this posting: the counters
// are read again under the lock, not taken from the opening.
TEST_F(BaseTest, TheCountersAreReadAfreshUnderTheLock) {
  BaseImage base = TwoMessageBase(false);
  OpenImage(base);
  SubboardInfo info = InfoOf(base);
  info.MessageCount = 5;
  info.HighestNumber = 9;
  SetInfo(base, info);
  WriteWholeFile(Stem() + ".HDR", base.Hdr);
  MessageHeader h = FixtureHeader();
  ASSERT_EQ(Post({"x"}, h, 0), 3);
  EXPECT_EQ(h.Number, 10);
  const BaseImage after = Files();
  EXPECT_EQ(InfoOf(after).MessageCount, 6);
  EXPECT_EQ(InfoOf(after).HighestNumber, 10);
  EXPECT_EQ(InfoOf(after).FirstNumber, 1);
  EXPECT_EQ(InfoOf(after).LastNumber, 10);
  EXPECT_EQ(HeaderAt(after, 2).NextNumber, 10);
  EXPECT_EQ(HeaderAt(after, 3).PrevNumber, 2);
}

TEST_F(BaseTest, ALaggingHighestNumberMovesToTheNextFreeNumber) {
  OpenImage(NewBase(false, {}));
  Control.RandomStep = 1;
  for (int i = 0; i < 3; ++i) {
    MessageHeader h = FixtureHeader();
    ASSERT_NE(Post({"x"}, h, 0), 0);
  }
  Base.Info.HighestNumber = 1;   // messages 2 and 3 exist
  WriteSubboardInfo();
  MessageHeader h = FixtureHeader();
  const int32_t n = Post({"x"}, h, 0);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(h.Number, 4);
  const BaseImage after = Files();
  EXPECT_EQ(HeaderAt(after, 4).Number, 4);
  EXPECT_EQ(InfoOf(after).HighestNumber, 4);
  EXPECT_EQ(InfoOf(after).LastNumber, 4);
  EXPECT_EQ(InfoOf(after).MessageCount, 4);
  EXPECT_EQ(HeaderAt(after, 3).NextNumber, 4);
  EXPECT_EQ(HeaderAt(after, 4).PrevNumber, 3);
}

TEST_F(BaseTest, RepliesTakeTheirPlaceInThreadOrder) {
  OpenImage(NewBase(false, {}));
  Control.RandomStep = 1;
  MessageHeader a = FixtureHeader();
  ASSERT_EQ(Post({"a"}, a, 0), 1);
  MessageHeader b = FixtureHeader();
  ASSERT_EQ(Post({"b"}, b, a.Id), 2);        // first reply to A
  MessageHeader c = FixtureHeader();
  ASSERT_EQ(Post({"c"}, c, -a.Number), 3);   // second reply, A by its Number
  MessageHeader d = FixtureHeader();
  ASSERT_EQ(Post({"d"}, d, b.Id), 4);        // a reply to B, which C follows
  MessageHeader e = FixtureHeader();
  ASSERT_EQ(Post({"e"}, e, 999), 5);         // answers nothing there is
  const BaseImage after = Files();
  const MessageHeader A = HeaderAt(after, 1), B = HeaderAt(after, 2), C = HeaderAt(after, 3),
                      D = HeaderAt(after, 4), E = HeaderAt(after, 5);
  // Thread order A B D C, each knowing its neighbours by Id.
  EXPECT_EQ(A.ThreadPrev, 0);
  EXPECT_EQ(A.ThreadNext, B.Id);
  EXPECT_EQ(B.ThreadPrev, A.Id);
  EXPECT_EQ(B.ThreadNext, D.Id);
  EXPECT_EQ(D.ThreadPrev, B.Id);
  EXPECT_EQ(D.ThreadNext, C.Id);
  EXPECT_EQ(C.ThreadPrev, D.Id);
  EXPECT_EQ(C.ThreadNext, 0);
  // Roots, answers, counts, and the newest reply behind each parent only.
  for (const MessageHeader* m : {&A, &B, &C, &D}) EXPECT_EQ(m->ThreadRoot, A.Id);
  EXPECT_EQ(A.ReplyTo, 0);
  EXPECT_EQ(B.ReplyTo, A.Id);
  EXPECT_EQ(C.ReplyTo, A.Id);
  EXPECT_EQ(D.ReplyTo, B.Id);
  EXPECT_EQ(A.ReplyCount, 2);
  EXPECT_EQ(B.ReplyCount, 1);
  EXPECT_EQ(C.ReplyCount, 0);
  EXPECT_EQ(A.ThreadLast, C.Id);
  EXPECT_EQ(B.ThreadLast, D.Id);
  EXPECT_EQ(C.ThreadLast, C.Id);
  EXPECT_EQ(D.ThreadLast, D.Id);
  // A reply to a message that is not there starts a thread of its own.
  EXPECT_EQ(E.ThreadRoot, E.Id);
  EXPECT_EQ(E.ReplyTo, 0);
  EXPECT_EQ(E.ThreadPrev, 0);
  EXPECT_EQ(E.ThreadNext, 0);
}

// A message never becomes its own parent: asked for by its own id, or by
// the id it is moved down to because its own was taken, the posting writes
// nothing and says why.
TEST_F(BaseTest, AMessageThatWouldAnswerItselfIsNotPosted) {
  struct Case {
    const char* Name;
    int32_t Id;        // the new message's id, kept as given
    int32_t ReplyTo;
  };
  const std::vector<Case> cases = {
      {"its own id", 5000, 5000},
      {"the id below its taken one", 4000, 3999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    OpenImage(NewBase(false, {}));
    MessageHeader first = FixtureHeader();
    first.Id = 4000;
    ASSERT_EQ(Post({"first"}, first, 0, true, false), 1);
    const BaseImage before = Files();
    MessageHeader h = FixtureHeader();
    h.Id = c.Id;
    EXPECT_EQ(Post({"answers itself"}, h, c.ReplyTo, true, false), 0);
    EXPECT_NE(PostRefusal().find("would answer itself"), std::string::npos) << PostRefusal();
    const BaseImage after = Files();
    EXPECT_TRUE(after.Hdr == before.Hdr && after.Msg == before.Msg && after.Mbr == before.Mbr);
    CloseBase();
  }
}

TEST_F(BaseTest, MailboxesLinkTheRecipientsMail) {
  OpenImage(NewBase(false, {"SYSOP", "ALICE", "A VERY LONG NAME OF 25 CH"}));
  Control.RandomStep = 1;
  struct Mail {
    const char* To;
    int32_t Member;   // record of the recipient, 0 = none
  };
  const std::vector<Mail> mails = {
      {"SYSOP", 1},          // an empty mailbox
      {"sysop", 1},          // lower case finds the upper-case name
      {"Alice", 2},
      {"NOBODY", 0},         // no member record: no link
      {"", 0},               // no recipient
      {"SYSOP", 1},
      {"A very long name of 25 characters and more", 3},
  };
  for (const auto& m : mails) {
    MessageHeader h = FixtureHeader();
    h.To.Assign(m.To);
    // What the caller set stays where no mailbox link is made.
    h.PrevMail = 55;
    h.NextMail = 66;
    h.NextMailRecord = 77;
    ASSERT_NE(Post({"x"}, h, 0), 0) << m.To;
  }
  const BaseImage after = Files();
  EXPECT_EQ(MemberAt(after, 1).FirstMail, 1);
  EXPECT_EQ(MemberAt(after, 1).LastMail, 6);
  EXPECT_EQ(MemberAt(after, 2).FirstMail, 3);
  EXPECT_EQ(MemberAt(after, 2).LastMail, 3);
  EXPECT_EQ(MemberAt(after, 3).FirstMail, 7);
  EXPECT_EQ(MemberAt(after, 3).LastMail, 7);
  EXPECT_EQ(MemberAt(after, 2).Raw[100], 2);   // the rest of the record as it was
  struct Links {
    int32_t Prev, Next, NextRecord;
  };
  const std::vector<Links> links = {
      {0, 2, 2}, {1, 6, 6}, {0, 0, 0}, {55, 66, 77}, {55, 66, 77}, {2, 0, 0}, {0, 0, 0}};
  for (int32_t n = 1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    const MessageHeader h = HeaderAt(after, n);
    const Links& l = links[static_cast<std::size_t>(n - 1)];
    EXPECT_EQ(h.PrevMail, l.Prev);
    EXPECT_EQ(h.NextMail, l.Next);
    EXPECT_EQ(h.NextMailRecord, l.NextRecord);
  }
  MemberRecord found;
  EXPECT_EQ(FindMember("a very long name of 25 chXYZ", found), 3);
  EXPECT_EQ(FindMember("ALIC", found), 0);
  EXPECT_EQ(FindMember("ALICEE", found), 0);
}

TEST(CompareMemberNames, OrdersCountedStringsByUnsignedBytes) {
  struct Case {
    const char* Key;
    const char* Node;
    uint8_t Result;
  };
  const std::vector<Case> cases = {
      {"SYSOP", "SYSOP", 1}, {"ALICE", "SYSOP", 0}, {"ZED", "SYSOP", 2},
      {"SYS", "SYSOP", 0},   {"SYSOPS", "SYSOP", 2}, {"", "A", 0},
      {"\x80", "z", 2},      {"", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + " / " + c.Node);
    uint8_t key[MemberRecordSize] = {};
    uint8_t node[MemberRecordSize] = {};
    CountedString<25> a, b;
    a.Assign(c.Key);
    b.Assign(c.Node);
    a.Store(key + 17);
    b.Store(node + 17);
    node[17 + 1 + b.Length] = 'Q';   // bytes behind the length do not count
    EXPECT_EQ(CompareMemberNames(key, node), c.Result);
  }
}

// Damaged links: every walk ends. Where the walk was looking for a message
// the posting links to (the base's last message, the recipient's last mail)
// the posting writes nothing and names the damage; elsewhere it goes on as
// for a record that is not there.
TEST_F(BaseTest, DamagedChainsEndAndThePostingGoesOn) {
  // Records 1 and 2 (numbers 2053 and 1029, ids 3077 and 2053: bucket 5 of
  // both indexes) link to each other in both chains.
  auto cyclic = [](BaseImage& base) {
    for (int32_t n = 1; n <= 2; ++n) {
      MessageHeader h;
      h.Number = n == 1 ? 2053 : 1029;
      h.Id = n == 1 ? 3077 : 2053;
      h.NumberChain = h.IdChain = 3 - n;
      h.To.Assign("SYSOP");
      SetHeader(base, n, h);
    }
    SetBucket(base, NumberIndex, 5, 1);
    SetBucket(base, IdIndex, 5, 1);
  };
  struct Case {
    const char* Name;
    std::function<void(BaseImage&)> Damage;
    int32_t ReplyTo;
    std::function<void(const BaseImage&, int32_t n, const MessageHeader&)> Check;
    const char* Refusal = nullptr;   // the damage named when nothing is posted
  };
  const std::vector<Case> cases = {
      {"the new number's chain is a cycle",
       [&](BaseImage& b) {
         cyclic(b);
         SubboardInfo i = InfoOf(b);
         i.HighestNumber = 4;
         SetInfo(b, i);
       },
       0,
       [](const BaseImage& b, int32_t n, const MessageHeader& h) {
         // The new header closes the chain where the walk ended.
         EXPECT_EQ(h.Number, 5);
         EXPECT_EQ(HeaderAt(b, n).NumberChain, 0);
         EXPECT_TRUE(HeaderAt(b, 1).NumberChain == n || HeaderAt(b, 2).NumberChain == n);
       }},
      {"the mailbox's last mail lies behind a cycle",
       [&](BaseImage& b) {
         cyclic(b);
         MemberRecord m = MemberAt(b, 1);
         m.FirstMail = 3;
         m.LastMail = 5;
         SetMember(b, 1, m);
       },
       0, nullptr, "message 5, the last mail of SYSOP, is not in the base"},
      {"the message answered lies behind a cycle", cyclic, 5,
       [](const BaseImage&, int32_t, const MessageHeader& h) {
         EXPECT_EQ(h.ReplyTo, 0);
         EXPECT_EQ(h.ThreadRoot, h.Id);
       }},
      {"the last message of the base lies behind a cycle",
       [&](BaseImage& b) {
         cyclic(b);
         SubboardInfo i = InfoOf(b);
         i.LastNumber = 5;
         i.FirstNumber = 5;
         SetInfo(b, i);
       },
       0, nullptr, "message 5, the last of the posting order, is not in the base"},
      {"a negative number in a bucket",
       [](BaseImage& b) {
         // Message -1019 belongs to bucket 5: -1019 = -1 x 1024 + 5.
         MessageHeader h;
         h.Number = -1019;
         h.Id = 9;
         SetHeader(b, 1, h);
         SetBucket(b, NumberIndex, 5, 1);
         SetBucket(b, IdIndex, 9, 1);
         SubboardInfo i = InfoOf(b);
         i.FirstNumber = i.LastNumber = -1019;
         SetInfo(b, i);
       },
       0,
       [](const BaseImage& b, int32_t n, const MessageHeader& h) {
         EXPECT_EQ(HeaderAt(b, 1).NextNumber, h.Number);
         EXPECT_EQ(HeaderAt(b, 1).NextRecord, n);
         EXPECT_EQ(HeaderAt(b, n).PrevNumber, -1019);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder dir;
    entry_.Directory.Assign(dir.Path + "/");
    BaseImage base = NewBase(false, {"SYSOP"});
    c.Damage(base);
    WriteBase(dir.Path, "MAIL", base);
    ASSERT_TRUE(OpenBase("MAIL", AllBaseFiles));
    MessageHeader h = FixtureHeader();
    Control.Output.clear();
    const int32_t n = Post({"x"}, h, c.ReplyTo);
    CloseBase();
    const BaseImage after = ReadBase(dir.Path, "MAIL");
    if (c.Refusal != nullptr) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(Control.Output, "Saving.Damaged base " + dir.Path + "/MAIL.HDR: " + c.Refusal +
                                    "; nothing posted (zunkmb repair mends it)\r\n");
      EXPECT_EQ(after.Hdr, base.Hdr);
      EXPECT_EQ(after.Msg, base.Msg);
      EXPECT_EQ(after.Mbr, base.Mbr);
      continue;
    }
    ASSERT_NE(n, 0);
    // The fixed blocks in front of the records keep their size.
    EXPECT_EQ(GetLE32(after.Hdr.data() + 4), HeaderDataOffset);
    c.Check(after, n, HeaderAt(after, n));
  }
}

// A link to a record the file does not hold, past its end or below 1, is
// followed like any other: the read fails and the posting ends with the READ
// report and exit code 2, nothing written, the base closed and its locks
// released.
TEST_F(BaseTest, ALinkIntoNowhereEndsThePostingWithTheReadReport) {
  struct Case {
    const char* Name;
    int32_t Bucket;   // bucket 5 of NumberIndex
    int32_t Chain;    // NumberChain of record 1, number 1029 of bucket 5
  };
  const std::vector<Case> cases = {
      {"a bucket past the end of the file", 99, 0},
      {"a bucket of FFFFFFFF", -1, 0},
      {"a chain link below 1", 1, -3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder dir;
    entry_.Directory.Assign(dir.Path + "/");
    BaseImage base = NewBase(false, {"SYSOP"});
    MessageHeader old;
    old.Number = 1029;
    old.Id = 9;
    old.NumberChain = c.Chain;
    SetHeader(base, 1, old);
    SetBucket(base, IdIndex, 9, 1);
    SetBucket(base, NumberIndex, 5, c.Bucket);
    WriteBase(dir.Path, "MAIL", base);
    Control.Output.clear();
    // The stop unwinds past the posting: the list is the test's to release.
    static LineList* list;
    list = Lines({"x"});
    // The reply looks the message answered up by its Number, 5.
    const int code = RunProgram(
        [](int, char**) {
          InitMessageBase();
          if (!OpenBase("MAIL", AllBaseFiles)) return 9;
          MessageHeader h = FixtureHeader();
          PostMessage(*list, h, -5, true, true);
          return 0;
        },
        0, nullptr);
    FreeLineList(list);
    // The read failed before anything was written.
    const BaseImage after = ReadBase(dir.Path, "MAIL");
    EXPECT_EQ(after.Hdr, base.Hdr);
    EXPECT_EQ(after.Msg, base.Msg);
    EXPECT_EQ(after.Mbr, base.Mbr);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(Control.Output.rfind("Saving.READ Error ", 0), 0u) << Control.Output;
    EXPECT_NE(Control.Output.find(" on file " + dir.Path + "/MAIL.HDR"), std::string::npos) << Control.Output;
    EXPECT_FALSE(Base.HeaderFile.IsOpen);
    EXPECT_EQ(Base.HeaderFile.LockDepth, 0);
    EXPECT_EQ(Base.TextFile.LockDepth, 0);
  }
}

// A child that locks the header of path when told to, says so, and holds the
// lock until the go pipe closes.
pid_t StartTaker(const std::string& path, int* go, int* done) {
  int to[2], from[2];
  if (pipe(to) != 0 || pipe(from) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(to[1]);
    close(from[0]);
    char b;
    if (read(to[0], &b, 1) != 1) _exit(1);
    const int fd = open(path.c_str(), O_RDWR);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = FileHeaderSize;
    const char ok = fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 'y' : 'n';
    if (write(from[1], &ok, 1) != 1) _exit(1);
    while (read(to[0], &b, 1) > 0) {
    }
    _exit(0);
  }
  close(to[0]);
  close(from[1]);
  *go = to[1];
  *done = from[0];
  return child;
}

// Another node holds one of the header locks. The posting reports it,
// writes nothing, and gives 0 with every lock it took released; "Saving" is
// shown only when the lock that failed is the .MBR one, taken after it. A
// posting that went on without its mailbox link would be missing from the
// mailbox through which the sysop reads it.
TEST_F(BaseTest, AHeaderLockHeldByAnotherNodeStopsThePosting) {
  struct Case {
    const char* Extension;
    bool Saving;
  };
  const std::vector<Case> cases = {{".HDR", false}, {".MSG", false}, {".MBR", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Extension);
    TempFolder dir;
    entry_.Directory.Assign(dir.Path + "/");
    const BaseImage before = TwoMessageBase(false);
    WriteBase(dir.Path, "MAIL", before);
    ASSERT_TRUE(OpenBase("MAIL", AllBaseFiles));
    Control.Output.clear();
    const std::string path = dir.Path + "/MAIL" + c.Extension;
    int go = -1, done = -1;
    const pid_t child = StartTaker(path, &go, &done);
    ASSERT_GT(child, 0);
    char ok = 0;
    ASSERT_EQ(write(go, "g", 1), 1);
    ASSERT_EQ(read(done, &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    MultiNode = true;
    MessageHeader h = FixtureHeader();
    const int32_t n = Post({"x"}, h, 0);
    MultiNode = false;
    close(go);
    close(done);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(Base.HeaderFile.LockDepth, 0);
    EXPECT_EQ(Base.TextFile.LockDepth, 0);
    EXPECT_EQ(Base.MemberFile.LockDepth, 0);
    CloseBase();
    const BaseImage after = ReadBase(dir.Path, "MAIL");
    const std::string report = "LOCK Error 33 on file " + path + "\r\n";
    EXPECT_EQ(after.Mbr, before.Mbr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(Control.Output, (c.Saving ? "Saving." : "") + report);
    EXPECT_EQ(after.Hdr, before.Hdr);
    EXPECT_EQ(after.Msg, before.Msg);
  }
}

// A header lock lost while the posting works, as a network file system may
// drop a client's lock without a word: at the posting's first question
// whether its locks still hold, which comes just before its first write,
// its lock on one file really goes, and in half the cases a child process
// really takes it. Whoever has the header now, nobody or another node, the
// posting writes nothing, reports the LOCK error and gives 0.
struct LostLock {
  int Handle = -1;        // the posting's handle whose lock goes
  pid_t Taker = -1;       // the child that takes it, or -1
  int Go = -1, Done = -1; // the pipes to and from the taker
  bool Lost = false;
  int WritesBefore = -1;  // the posting's writes when the lock went
} lost;
PlatformOps beneath;

void LoseTheLock() {
  if (!lost.Lost) {
    lost.Lost = true;
    lost.WritesBefore = Control.Writes;
    EXPECT_EQ(beneath.LockRegion(lost.Handle, false, 0, FileHeaderSize), StatusOk);
    if (lost.Taker > 0) {
      char ok = 0;
      EXPECT_EQ(write(lost.Go, "g", 1), 1);
      EXPECT_EQ(read(lost.Done, &ok, 1), 1);
      EXPECT_EQ(ok, 'y') << "the child could not take the lock";
    }
  }
}
Status LoseLockAtFirstQuestion(int handle, uint32_t offset, uint32_t length, bool* locked) {
  LoseTheLock();
  return beneath.QueryRegionLock(handle, offset, length, locked);
}
// The network mode asks its questions together.
Status LoseLockAtFirstQuestions(const int* handles, int count, uint32_t offset, uint32_t length, bool* locked,
                                int* failed) {
  LoseTheLock();
  return beneath.QueryRegionLocks(handles, count, offset, length, locked, failed);
}

// The questions are asked through the seam, which counts them.
int questions = 0;
Status CountedHeldQuestion(int handle, uint32_t offset, uint32_t length, bool* held) {
  ++questions;
  return beneath.QueryRegionHeld(handle, offset, length, held);
}
Status CountedLockQuestion(int handle, uint32_t offset, uint32_t length, bool* locked) {
  ++questions;
  return LoseLockAtFirstQuestion(handle, offset, length, locked);
}
Status CountedLockQuestions(const int* handles, int count, uint32_t offset, uint32_t length, bool* locked,
                            int* failed) {
  questions += count;
  return LoseLockAtFirstQuestions(handles, count, offset, length, locked, failed);
}
// A local file system whose locks are not this kernel's alone (an overlay,
// whose layers' file systems hold them).
Status OverlayKind(int handle, FileSystemInfo* info) {
  const Status status = beneath.FileSystemOfHandle(handle, info);
  info->Magic = 0x794C7630;
  info->Network = false;
  info->OwnLockTable = false;
  return status;
}
// An NFS mount, used outside the network mode when the sysop says so.
Status NfsKind(int handle, FileSystemInfo* info) {
  const Status status = beneath.FileSystemOfHandle(handle, info);
  info->Magic = 0x6969;
  info->Network = true;
  info->OwnLockTable = false;
  return status;
}

TEST_F(BaseTest, AHeaderLockLostBeforeTheFirstWriteStopsThePosting) {
  enum class Kind : uint8_t {
    Asked,     // a local file system whose locks are not this kernel's alone
    Network,   // the network mode, which asks through second handles
    Off,       // an NFS mount with the network mode set off
    Kept,      // the folder's own file system, which keeps the locks itself
  };
  struct Case {
    const char* Extension;
    bool Taken;          // another process holds the header now
    Kind Where;
    const char* Parent;  // the folder the base is made in
  };
  std::vector<Case> cases;
  for (const Kind where : {Kind::Asked, Kind::Network, Kind::Off})
    for (const char* extension : {".HDR", ".MSG", ".MBR"})
      for (const bool taken : {false, true}) cases.push_back({extension, taken, where, "/tmp"});
  // Where the lock table is the kernel's own, nothing can take the lock and
  // nothing is asked: the posting goes in.
  for (const char* parent : {"/tmp", "/dev/shm"})
    for (const char* extension : {".HDR", ".MSG", ".MBR"}) cases.push_back({extension, false, Kind::Kept, parent});
  for (const auto& c : cases) {
    const bool asks = c.Where != Kind::Kept;
    SCOPED_TRACE(std::string(c.Extension) + (c.Taken ? ", taken by another" : ", held by nobody") +
                 (c.Where == Kind::Network ? ", network mode"
                  : c.Where == Kind::Asked ? ", a local file system that keeps no lock table of its own"
                  : c.Where == Kind::Off   ? ", NFS with the network mode off"
                                           : std::string(", the lock table of ") + c.Parent + "'s file system"));
    if (!std::filesystem::is_directory(c.Parent)) continue;
    NetworkChoice = c.Where == Kind::Network ? NetworkSetting::On
                    : c.Where == Kind::Off   ? NetworkSetting::Off
                                             : NetworkSetting::Auto;
    std::string pattern = std::string(c.Parent) + "/zunk-lost-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    entry_.Directory.Assign(folder + "/");
    const BaseImage before = TwoMessageBase(false);
    WriteBase(folder, "MAIL", before);
    beneath = Platform();
    PlatformOps ops = beneath;
    ops.QueryRegionLock = CountedLockQuestion;
    ops.QueryRegionLocks = CountedLockQuestions;
    ops.QueryRegionHeld = CountedHeldQuestion;
    if (c.Where == Kind::Asked) ops.FileSystemOfHandle = OverlayKind;
    if (c.Where == Kind::Off) ops.FileSystemOfHandle = NfsKind;
    const std::string path = folder + "/MAIL" + c.Extension;
    lost = LostLock{};
    questions = 0;
    Control.Output.clear();
    Control.Writes = 0;
    int32_t n = -1;
    {
      ScopedPlatform guard(ops);
      ASSERT_TRUE(OpenBase("MAIL", AllBaseFiles));
      ASSERT_EQ(Base.HeaderFile.File.Network, c.Where == Kind::Network);
      FileSystemInfo kind;
      kind.MountDetails = false;
      ASSERT_EQ(Platform().FileSystemOfHandle(Base.HeaderFile.File.Handle, &kind), StatusOk);
      if (c.Where == Kind::Kept && !kind.OwnLockTable) {
        // A folder on a file system of another kind says nothing here.
        CloseBase();
        std::filesystem::remove_all(folder);
        continue;
      }
      lost.Handle = std::string(c.Extension) == ".HDR"   ? Base.HeaderFile.File.Handle
                    : std::string(c.Extension) == ".MSG" ? Base.TextFile.File.Handle
                                                         : Base.MemberFile.File.Handle;
      if (c.Taken) {
        lost.Taker = StartTaker(path, &lost.Go, &lost.Done);
        ASSERT_GT(lost.Taker, 0);
      }
      MultiNode = true;
      MessageHeader h = FixtureHeader();
      n = Post({"x"}, h, 0);
      MultiNode = false;
    }
    if (c.Taken) {
      close(lost.Go);
      close(lost.Done);
      int status = 0;
      waitpid(lost.Taker, &status, 0);
    }
    EXPECT_EQ(lost.Lost, asks);
    EXPECT_EQ(Base.HeaderFile.LockDepth, 0);
    EXPECT_EQ(Base.TextFile.LockDepth, 0);
    EXPECT_EQ(Base.MemberFile.LockDepth, 0);
    CloseBase();
    const BaseImage after = ReadBase(folder, "MAIL");
    if (asks) {
      EXPECT_GT(questions, 0);
      EXPECT_EQ(lost.WritesBefore, 0);
      EXPECT_EQ(n, 0);
      EXPECT_EQ(Control.Writes, 0);
      EXPECT_EQ(Control.Output, "Saving.LOCK Error 33 on file " + path + "\r\n");
      EXPECT_EQ(after.Hdr, before.Hdr);
      EXPECT_EQ(after.Msg, before.Msg);
      EXPECT_EQ(after.Mbr, before.Mbr);
      EXPECT_FALSE(std::filesystem::exists(folder + "/MAIL.JNL"));
    } else {
      EXPECT_EQ(questions, 0);
      EXPECT_NE(n, 0);
      EXPECT_GT(Control.Writes, 0);
      EXPECT_EQ(Control.Output, "Saving.");
      EXPECT_NE(after.Hdr, before.Hdr);
      EXPECT_NE(after.Mbr, before.Mbr);   // into the recipient's mailbox
    }
    NetworkChoice = NetworkSetting::Auto;
    std::filesystem::remove_all(folder);
  }
}

// Two machines sharing the base in the network mode. This machine's posting
// was killed in its commit, leaving its journal pending; the other machine
// rolled it back and posted. This machine's cache of the journal is
// modelled: until the journal's handle is refreshed, its reads give the
// journal as this machine last saw it, still pending. Its next posting must
// read the journal afresh under its locks and go in, rather than refuse a
// roll-back that the other machine has long done.
struct StaleJournal {
  std::vector<uint8_t> Cached;   // the journal as this machine last saw it
  int Handle = -1;
  bool Refreshed = false;
  int StaleReads = 0;
} stale;

Status OpenNotingJournal(const char* name, int* handle) {
  const Status s = beneath.OpenOwnFile(name, handle);
  const std::string n = name;
  if (s == StatusOk && n.size() >= 4 && n.compare(n.size() - 4, 4, ".JNL") == 0) stale.Handle = *handle;
  return s;
}
Status ReadThroughCache(int handle, int64_t offset, void* buffer, uint32_t count, uint32_t* got) {
  if (handle != stale.Handle || stale.Refreshed) return beneath.ReadFilePart(handle, offset, buffer, count, got);
  ++stale.StaleReads;
  const auto size = static_cast<int64_t>(stale.Cached.size());
  *got = static_cast<uint32_t>(std::clamp<int64_t>(size - offset, 0, count));
  if (*got > 0) std::memcpy(buffer, stale.Cached.data() + offset, *got);
  return StatusOk;
}
Status RefreshDroppingCache(int handle) {
  if (handle == stale.Handle) stale.Refreshed = true;
  return beneath.RefreshFile(handle);
}
Status KillAtFirstBaseWrite(int handle, int64_t offset, const void* buffer, uint32_t count) {
  if (handle == Base.HeaderFile.File.Handle) kill(getpid(), SIGKILL);
  return beneath.WriteFile(handle, offset, buffer, count);
}

Status KillAtFirstTextWrite(int handle, int64_t offset, const void* buffer, uint32_t count) {
  if (handle == Base.TextFile.File.Handle) kill(getpid(), SIGKILL);
  return beneath.WriteFile(handle, offset, buffer, count);
}

// post, run by a child process on the host's multinode locks over the base
// in the folder, which killer ends at the write it picks.
void PostKilledBy(Status (*killer)(int, int64_t, const void*, uint32_t), const std::function<void()>& post) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!OpenBase("MAIL", AllBaseFiles)) _exit(1);
    beneath = Platform();
    PlatformOps ops = beneath;
    ops.WriteFile = killer;
    ScopedPlatform guard(ops);
    MultiNode = true;
    post();
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the posting was not killed";
}

// A posting killed once its .HDR was written, file header and all: the
// roll-back under the next program's locks puts the header back, and that
// program, which read the header the posting left before the roll-back,
// reads it again rather than keep what it knew.
TEST_F(BaseTest, AHeaderPutBackByTheRollBackIsReadAgain) {
  WriteBase(dir_.Path, "MAIL", TwoMessageBase(false));
  ASSERT_TRUE(OpenBase("MAIL", AllBaseFiles));
  FileHeader before;
  ReadFileHeader(Base.HeaderFile, before);
  CloseBase();
  ASSERT_NO_FATAL_FAILURE(PostKilledBy(KillAtFirstTextWrite, [this] {
    MessageHeader h = FixtureHeader();
    Post({"killed"}, h, 0);
  }));
  MultiNode = true;
  ASSERT_TRUE(OpenBase("MAIL", AllBaseFiles));
  ASSERT_TRUE(LockHeader(Base.HeaderFile));
  ASSERT_TRUE(LockHeader(Base.TextFile));
  FileHeader left;
  ReadFileHeader(Base.HeaderFile, left);
  ASSERT_NE(left.FreeHead, before.FreeHead) << "the killed posting left the header as it was";
  EXPECT_EQ(RecoverPendingJournal(), Recovery::RolledBack);
  FileHeader after;
  ReadFileHeader(Base.HeaderFile, after);
  EXPECT_EQ(after.FreeHead, before.FreeHead);
  UnlockHeader(Base.TextFile);
  UnlockHeader(Base.HeaderFile);
  CloseBase();
  MultiNode = false;
}

TEST_F(BaseTest, ANetworkPostingReadsTheJournalAfreshUnderItsLocks) {
  WriteBase(dir_.Path, "MAIL", TwoMessageBase(false));
  const std::string journal = dir_.Path + "/MAIL.JNL";
  // A first posting leaves the journal's file, as on any base in use.
  ASSERT_TRUE(OpenBase("MAIL", AllBaseFiles));
  MessageHeader first = FixtureHeader();
  ASSERT_NE(Post({"first"}, first, 0), 0);
  CloseBase();
  // This machine's posting, killed after its journal's write.
  ASSERT_NO_FATAL_FAILURE(PostKilledBy(KillAtFirstBaseWrite, [this] {
    MessageHeader h = FixtureHeader();
    Post({"killed"}, h, 0);
  }));
  stale = StaleJournal{};
  {
    std::ifstream in(journal, std::ios::binary);
    stale.Cached.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  Journal pending;
  ASSERT_TRUE(DecodeJournal(stale.Cached, pending));
  MultiNode = true;
  NetworkChoice = NetworkSetting::On;
  // The other machine: the roll-back and a posting of its own.
  ASSERT_TRUE(OpenBase("MAIL", AllBaseFiles));
  ASSERT_TRUE(LockHeader(Base.HeaderFile));
  ASSERT_TRUE(LockHeader(Base.TextFile));
  EXPECT_EQ(RecoverPendingJournal(), Recovery::RolledBack);
  UnlockHeader(Base.TextFile);
  UnlockHeader(Base.HeaderFile);
  MessageHeader other = FixtureHeader();
  ASSERT_NE(Post({"from the other machine"}, other, 0), 0);
  CloseBase();
  // This machine, its cache still holding the pending journal.
  Control.Output.clear();
  beneath = Platform();
  PlatformOps ops = beneath;
  ops.OpenOwnFile = OpenNotingJournal;
  ops.ReadFilePart = ReadThroughCache;
  ops.RefreshFile = RefreshDroppingCache;
  int32_t n = 0;
  {
    ScopedPlatform guard(ops);
    ASSERT_TRUE(OpenBase("MAIL", AllBaseFiles));
    MessageHeader h = FixtureHeader();
    n = Post({"after the roll-back"}, h, 0);
    EXPECT_GE(stale.Handle, 0);
    EXPECT_TRUE(stale.Refreshed);
    EXPECT_EQ(stale.StaleReads, 0);
    CloseBase();
  }
  NetworkChoice = NetworkSetting::Auto;
  MultiNode = false;
  EXPECT_NE(n, 0);
  EXPECT_EQ(Control.Output.find("not rolled back"), std::string::npos) << Control.Output;
  const BaseImage after = ReadBase(dir_.Path, "MAIL");
  EXPECT_EQ(InfoOf(after).MessageCount, 5);
}

// The order of a posting as the other nodes see it: .HDR, .MSG and .MBR
// locked in this order and released in the reverse one, "Saving" only once
// both outer locks are held; every read made before the first write; the
// journal written before the base and dropped (marked empty) after it, all
// under the locks.
std::vector<std::string> events;
std::vector<FileCall> traced_calls;   // the kinds of file call traced
PlatformOps traced;                   // beneath the terminal's trace
std::string FileOf(int handle) {
  if (handle == Base.HeaderFile.File.Handle) return ".HDR";
  if (handle == Base.TextFile.File.Handle) return ".MSG";
  if (handle == Base.MemberFile.File.Handle) return ".MBR";
  return ".JNL";   // the only other file a posting writes
}
std::string TraceName(const char* name) {
  const std::string n = name;
  return n.substr(n.size() >= 4 ? n.size() - 4 : 0);
}
// Consecutive transfers of one kind to one file are one event.
void Event(const std::string& e) {
  if (events.empty() || events.back() != e) events.push_back(e);
}
Status TraceCall(const TappedCall& call) {
  if (std::find(traced_calls.begin(), traced_calls.end(), call.Kind) == traced_calls.end()) return StatusOk;
  switch (call.Kind) {
    case FileCall::Lock: events.push_back((call.Locking ? "lock " : "unlock ") + FileOf(call.Handle)); break;
    case FileCall::Read:
    case FileCall::ReadPart: Event("read " + FileOf(call.Handle)); break;
    case FileCall::Write: Event("write " + FileOf(call.Handle)); break;
    case FileCall::Truncate:
      events.push_back("truncate " + FileOf(call.Handle) + " to " + std::to_string(call.Offset));
      break;
    case FileCall::Commit: events.push_back("sync " + FileOf(call.Handle)); break;
    case FileCall::CommitMany: {
      std::string e = "sync";
      for (uint32_t i = 0; i < call.Count; ++i) e += " " + FileOf(call.Handles[i]);
      events.push_back(e);
      break;
    }
    case FileCall::SyncFolder: events.push_back("sync folder"); break;
    case FileCall::Open:
    case FileCall::OpenOwn: events.push_back("open " + TraceName(call.Name)); break;
    case FileCall::CreateNew: events.push_back("make " + TraceName(call.Name)); break;
    case FileCall::Find: events.push_back("find " + TraceName(call.Name)); break;
    default: ADD_FAILURE() << "no event for call " << static_cast<int>(call.Kind);
  }
  return StatusOk;
}
bool TraceTerm(const void* data, std::size_t size) {
  events.emplace_back(static_cast<const char*>(data), size);
  return traced.TermWrite(data, size);
}

// Posts the fixture message on a multinode host with the locks and writes
// traced, and the calls of the kinds in `more`, into `events`; with terminal,
// the caller's screen too.
class TracedPostTest : public BaseTest {
 protected:
  void PostTraced(std::vector<FileCall> more, bool terminal = false) {
    events.clear();
    traced_calls = {FileCall::Lock, FileCall::Write};
    traced_calls.insert(traced_calls.end(), more.begin(), more.end());
    traced = Platform();
    PlatformOps ops = traced;
    if (terminal) ops.TermWrite = TraceTerm;
    MultiNode = true;
    {
      ScopedPlatform guard(ops);
      ScopedCallTap tap({.Before = TraceCall});
      MessageHeader h = FixtureHeader();
      EXPECT_NE(Post(FixtureLines, h, 0), 0);
    }
    MultiNode = false;
  }
};

TEST_F(TracedPostTest, ThePostingLocksInOrderAndReleasesInReverse) {
  struct Case {
    const char* Name;
    BaseImage Before;
  };
  const std::vector<Case> cases = {
      {"first message of an empty base", NewBase(false, {"SYSOP"})},
      {"a base with messages", TwoMessageBase(false)},
  };
  // Reads left out: they all come before the first write (checked below).
  const std::vector<std::string> expected = {
      "lock .HDR", "lock .MSG", "Saving", ".", "lock .MBR",
      "write .JNL", "write .HDR", "write .MSG", "write .MBR", "write .JNL",   // the journal, then its drop
      "unlock .MBR", "unlock .MSG", "unlock .HDR"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder dir;
    entry_.Directory.Assign(dir.Path + "/");
    WriteBase(dir.Path, "MAIL", c.Before);
    ASSERT_TRUE(OpenBase("MAIL", AllBaseFiles));
    PostTraced({FileCall::Read, FileCall::ReadPart, FileCall::Truncate}, true);
    std::vector<std::string> without_reads;
    bool written = false;
    for (const std::string& e : events) {
      if (e.rfind("write ", 0) == 0) written = true;
      if (e.rfind("read ", 0) == 0) {
        EXPECT_FALSE(written) << e << " after the first write";
        continue;
      }
      without_reads.push_back(e);
    }
    EXPECT_EQ(without_reads, expected);
    CloseBase();
  }
}

// A program that has just opened the base has neither the journal's file
// nor, in the network mode, the second handles that ask whether its locks
// still hold: the posting opens them before its first lock, so that no
// other node waits on the openings. The local mode asks its own handles and
// opens nothing more. Only the journal's making, on the base's first
// posting, is left under the locks, where it is looked for.
TEST_F(BaseTest, APostingOpensItsOtherHandlesBeforeItsFirstLock) {
  struct Case {
    const char* Name;
    bool Journal;   // a posting before has left the journal's file
    bool Network;
    std::vector<std::string> Expected;
  };
  const std::vector<std::string> after = {"unlock .MBR", "unlock .MSG", "unlock .HDR"};
  const auto join = [&](bool network, std::vector<std::string> middle) {
    std::vector<std::string> all = {"open .JNL"};
    if (network) all.insert(all.end(), {"open .HDR", "open .MSG", "open .MBR"});
    all.insert(all.end(), {"lock .HDR", "lock .MSG"});
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), after.begin(), after.end());
    return all;
  };
  const std::vector<Case> cases = {
      {"a base with its journal's file", true, false, join(false, {"lock .MBR"})},
      {"a base without one yet", false, false, join(false, {"find .JNL", "lock .MBR", "open .JNL", "make .JNL"})},
      {"the network mode, a base with its journal's file", true, true, join(true, {"lock .MBR"})},
      {"the network mode, a base without one yet", false, true,
       join(true, {"find .JNL", "lock .MBR", "open .JNL", "make .JNL"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    NetworkChoice = c.Network ? NetworkSetting::On : NetworkSetting::Auto;
    TempFolder dir;
    entry_.Directory.Assign(dir.Path + "/");
    WriteBase(dir.Path, "MAIL", TwoMessageBase(false));
    if (c.Journal) {
      ASSERT_TRUE(OpenBase("MAIL", AllBaseFiles));
      MessageHeader first = FixtureHeader();
      ASSERT_NE(Post(FixtureLines, first, 0), 0);
      CloseBase();
    }
    // Opened afresh, as by the next program.
    ASSERT_TRUE(OpenBase("MAIL", AllBaseFiles));
    events.clear();
    traced_calls = {FileCall::Lock, FileCall::Open, FileCall::OpenOwn, FileCall::CreateNew, FileCall::Find};
    MultiNode = true;
    {
      ScopedCallTap tap({.Before = TraceCall});
      MessageHeader h = FixtureHeader();
      EXPECT_NE(Post(FixtureLines, h, 0), 0);
    }
    MultiNode = false;
    EXPECT_EQ(events, c.Expected);
    CloseBase();
    NetworkChoice = NetworkSetting::Auto;
  }
}

// On a multinode host a compressed base's lines are encoded before the
// locks, as the counters read at the opening say; what is stored is what the
// counters read under the lock say. Another program that turned the
// compression off or on since is obeyed, and a base found as it was opened
// gets the bytes that encoding under the lock gives.
TEST_F(BaseTest, TheTextIsStoredAsTheCountersReadUnderTheLockSay) {
  struct Case {
    const char* Name;
    bool Opened;      // compressed when the base was opened
    bool Posted;      // compressed when the posting takes its locks
    bool Nodes;       // a multinode host
  };
  const std::vector<Case> cases = {
      {"compressed throughout", true, true, true},
      {"turned plain after the opening", true, false, true},
      {"turned compressed after the opening", false, true, true},
      {"plain throughout", false, false, true},
      {"compressed, a single node", true, true, false},
      {"turned plain after the opening, a single node", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder dir;
    entry_.Directory.Assign(dir.Path + "/");
    WriteBase(dir.Path, "MAIL", TwoMessageBase(c.Opened));
    ASSERT_TRUE(OpenBase("MAIL", AllBaseFiles));
    BaseImage changed = ReadBase(dir.Path, "MAIL");
    SubboardInfo info = InfoOf(changed);
    info.Compressed = c.Posted ? 1 : 0;
    SetInfo(changed, info);
    WriteBase(dir.Path, "MAIL", changed);
    MultiNode = c.Nodes;
    MessageHeader h = FixtureHeader();
    EXPECT_EQ(Post(FixtureLines, h, 0), 3);
    MultiNode = false;
    CloseBase();
    const BaseImage after = ReadBase(dir.Path, "MAIL");
    EXPECT_EQ(ToHex(after.Msg, TextDataOffset + 2 * 256, 256), ToHex(Block(FixtureText(c.Posted), 0), 0, 256));
    EXPECT_EQ(InfoOf(after).Compressed, c.Posted ? 1 : 0);
  }
}

// A process that keeps the base open looks ahead of its first lock for the
// ids a minute new to it has given out only while its postings meet taken
// ids: at a board's pace, its last id free at the first try, the look would
// read nothing that the search under the lock does not read anyway.
TEST_F(BaseTest, APostingLooksAheadOfItsLockOnlyAfterMeetingATakenId) {
  struct Step {
    const char* Name;
    uint8_t Minute;
    bool LooksAhead;   // reads before its first lock
    bool Moved;        // its id stepped down past a taken one
  };
  const std::vector<Step> steps = {
      {"the process's first posting", 30, true, false},
      {"a minute later, its last id free at once", 31, false, false},
      {"in that minute again, the same id drawn", 31, false, true},
      {"a minute later, its last id taken", 32, true, false},
      {"a minute later again", 33, false, false},
  };
  WriteBase(dir_.Path, "MAIL", TwoMessageBase(false));
  ASSERT_TRUE(OpenBase("MAIL", AllBaseFiles));
  MultiNode = true;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.Name);
    MessageHeader h = FixtureHeader();
    h.Time.Minute = s.Minute;
    Control.Random = 5;
    const int32_t drawn = MakeMessageId(h);
    Control.Random = 5;
    int reads_ahead = 0;
    bool locked = false;
    int32_t n = 0;
    {
      ScopedCallTap tap({.Before = [&](const TappedCall& call) {
        if (call.Kind == FileCall::Lock && call.Locking) locked = true;
        if (!locked && (call.Kind == FileCall::Read || call.Kind == FileCall::ReadPart)) ++reads_ahead;
        return StatusOk;
      }});
      n = Post(FixtureLines, h, 0);
    }
    EXPECT_NE(n, 0);
    EXPECT_EQ(reads_ahead > 0, s.LooksAhead) << reads_ahead;
    EXPECT_EQ(h.Id != drawn, s.Moved);
  }
  MultiNode = false;
  CloseBase();
}

// With ZUNK_SYNC=full, and in the network mode, the journal is on the disk
// before the base changes and the changes, flushed at once, before the
// journal is dropped; the growths of the files, flushed at once, are on the
// disk before anything that names their records is written. A power cut at any point leaves the posting whole, with or
// without its journal, or a journal that rolls back a posting never reported
// saved. In the network mode the drop cuts the journal's file, which the
// server has done before the call returns, so that it cannot reach the
// server after another machine's next journal. By default nothing is
// flushed: on a local disk every process sees each write and each new
// length at once.
TEST_F(TracedPostTest, AGrowingPostingFlushesOnlyWhereItsModeAsks) {
  struct Case {
    const char* Name;
    const char* Sync;
    const char* Network;
    std::vector<std::string> Expected;
  };
  const std::vector<Case> cases = {
      {"default", nullptr, "off",
       {"make .JNL", "write .JNL", "write .HDR", "write .MSG", "write .MBR", "write .JNL"}},
      {"ZUNK_SYNC=full", "full", "off",
       {"make .JNL", "sync folder", "write .JNL", "sync .JNL", "write .HDR", "write .MSG", "sync .HDR .MSG",
        "write .HDR", "write .MSG", "write .MBR", "sync .HDR .MSG .MBR", "write .JNL"}},
      {"network mode", nullptr, "on",
       {"make .JNL", "sync folder", "write .JNL", "sync .JNL", "write .HDR", "write .MSG", "sync .HDR .MSG",
        "write .HDR", "write .MSG", "write .MBR", "sync .HDR .MSG .MBR", "truncate .JNL to 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScopedEnv sync("ZUNK_SYNC", c.Sync);
    ScopedEnv network("ZUNK_NETWORK", c.Network);
    InitNetworkMode();
    TempFolder dir;
    entry_.Directory.Assign(dir.Path + "/");
    // No free record in any file: the posting grows .HDR and .MSG.
    WriteBase(dir.Path, "MAIL", NewBase(false, {"SYSOP"}));
    ASSERT_TRUE(OpenBase("MAIL", AllBaseFiles));
    PostTraced({FileCall::Commit, FileCall::CommitMany, FileCall::SyncFolder, FileCall::CreateNew,
                FileCall::Truncate});
    CloseBase();
    std::vector<std::string> writes;
    for (const std::string& e : events)
      if (e.rfind("lock", 0) != 0 && e.rfind("unlock", 0) != 0) writes.push_back(e);
    EXPECT_EQ(writes, c.Expected);
  }
  InitNetworkMode();
}

// A posting that takes the last free record of .HDR and .MSG, at each
// file's end, and grows both by a run right behind it. By default nothing
// is flushed, so nothing orders the growth before the records beside it:
// each stretch goes out in one write, and no two writes of a file in the
// posting meet or overlap. Where the growths are flushed first, a growth is
// written apart, before the record that ends at the old end. Either way the
// files end up with the same bytes.
TEST_F(BaseTest, ByDefaultTheRecordsThatGrowAFileGoOutInOneWriteWithThoseBesideThem) {
  struct Write {
    int64_t Offset;
    int64_t End;
  };
  const char* const modes[] = {nullptr, "full"};
  BaseImage made[2];
  for (int m = 0; m < 2; ++m) {
    SCOPED_TRACE(modes[m] == nullptr ? "default" : "ZUNK_SYNC=full");
    ScopedEnv sync("ZUNK_SYNC", modes[m]);
    TempFolder dir;
    entry_.Directory.Assign(dir.Path + "/");
    WriteBase(dir.Path, "MAIL", NewBase(false, {"SYSOP"}));
    ASSERT_TRUE(OpenBase("MAIL", AllBaseFiles));
    // Each posting takes a record of .HDR and a block of .MSG: after 31 of
    // them the last free record of each run is the file's last record.
    for (int i = 0; i < 31; ++i) {
      MessageHeader h = FixtureHeader();
      h.Time.Minute = static_cast<uint8_t>(i);
      ASSERT_NE(Post(FixtureLines, h, 0), 0);
    }
    const int64_t old_end[2] = {static_cast<int64_t>(std::filesystem::file_size(dir.Path + "/MAIL.HDR")),
                                static_cast<int64_t>(std::filesystem::file_size(dir.Path + "/MAIL.MSG"))};
    std::vector<Write> writes[2];   // .HDR's and .MSG's, in the order made
    {
      ScopedCallTap tap({.Before = [&](const TappedCall& call) {
        if (call.Kind != FileCall::Write) return StatusOk;
        const int64_t end = call.Offset + static_cast<int64_t>(call.Count);
        if (call.Handle == Base.HeaderFile.File.Handle) writes[0].push_back({call.Offset, end});
        if (call.Handle == Base.TextFile.File.Handle) writes[1].push_back({call.Offset, end});
        return StatusOk;
      }});
      MessageHeader h = FixtureHeader();
      h.Time = PackedTime{15, 45};
      ASSERT_NE(Post(FixtureLines, h, 0), 0);
    }
    CloseBase();
    made[m] = ReadBase(dir.Path, "MAIL");
    const int64_t new_end[2] = {static_cast<int64_t>(made[m].Hdr.size()), static_cast<int64_t>(made[m].Msg.size())};
    for (int f = 0; f < 2; ++f) {
      SCOPED_TRACE(f == 0 ? ".HDR" : ".MSG");
      ASSERT_GT(new_end[f], old_end[f]) << "the posting must grow the file";
      const auto growth = std::find_if(writes[f].begin(), writes[f].end(),
                                       [&](const Write& w) { return w.Offset <= old_end[f] && w.End > old_end[f]; });
      ASSERT_NE(growth, writes[f].end()) << "no write reaches past the old end";
      const auto before = std::find_if(writes[f].begin(), writes[f].end(),
                                       [&](const Write& w) { return w.Offset < old_end[f] && w.End >= old_end[f]; });
      if (modes[m] == nullptr) {
        // The record before the old end and the growth: one write.
        EXPECT_TRUE(before == growth && growth->Offset < old_end[f])
            << "the growth written from " << growth->Offset << ", old end " << old_end[f];
        std::vector<Write> sorted = writes[f];
        std::sort(sorted.begin(), sorted.end(), [](const Write& a, const Write& b) { return a.Offset < b.Offset; });
        for (std::size_t i = 1; i < sorted.size(); ++i)
          EXPECT_GT(sorted[i].Offset, sorted[i - 1].End) << "writes meet at " << sorted[i].Offset;
      } else {
        EXPECT_EQ(growth->Offset, old_end[f]);
        ASSERT_NE(before, writes[f].end());
        EXPECT_LT(growth - writes[f].begin(), before - writes[f].begin()) << "the growth goes first";
      }
    }
  }
  EXPECT_EQ(made[0].Hdr, made[1].Hdr);
  EXPECT_EQ(made[0].Msg, made[1].Msg);
  EXPECT_EQ(made[0].Mbr, made[1].Mbr);
}

// ZUNK_SYNC is asked once for each opening of the base: a change of it
// while the base stays open reaches the postings only once the base is
// opened again.
TEST_F(TracedPostTest, TheSyncSettingHoldsFromOneOpeningOfTheBaseToTheNext) {
  struct Case {
    const char* Name;
    const char* AtOpening;
    const char* Later;
    bool Flushed;         // the postings of the opening flush
    bool FlushedReopened; // the posting after the base is opened again
  };
  const std::vector<Case> cases = {
      {"full, then unset", "full", nullptr, true, false},
      {"unset, then full", nullptr, "full", false, true},
  };
  const auto flushed = [this] {
    PostTraced({FileCall::Commit, FileCall::CommitMany});
    for (const std::string& e : events)
      if (e.rfind("sync", 0) == 0) return true;
    return false;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder dir;
    entry_.Directory.Assign(dir.Path + "/");
    WriteBase(dir.Path, "MAIL", TwoMessageBase(false));
    {
      ScopedEnv sync("ZUNK_SYNC", c.AtOpening);
      ASSERT_TRUE(OpenBase("MAIL", AllBaseFiles));
      EXPECT_EQ(flushed(), c.Flushed);
    }
    ScopedEnv sync("ZUNK_SYNC", c.Later);
    EXPECT_EQ(flushed(), c.Flushed);
    CloseBase();
    ASSERT_TRUE(OpenBase("MAIL", AllBaseFiles));
    EXPECT_EQ(flushed(), c.FlushedReopened);
    CloseBase();
  }
}

// A posting into a base kept open, from a new minute (its id looked up ahead
// of the locks): it asks the system no file's size, since what it needs to
// know of the sizes its reads tell it, and outside the network mode it opens
// nothing under its locks even when it grows the files, since every handle
// of the machine sees the one size. Nor in the network mode, where the
// refresh after each lock has brought the server's size and no other
// machine grows a file while its lock is held.
TEST_F(BaseTest, APostingKeptOpenAsksNoSizeAndOpensNothingUnderItsLocks) {
  struct Case {
    const char* Name;
    const char* Network;
    int Before;   // postings made before it
    bool Grows;   // it takes the last free record of .HDR and .MSG and grows them
    int Sizes;    // size questions in the posting
    bool OpensUnderLocks;
  };
  const Case cases[] = {
      {"free records, a local file system", "off", 20, false, 0, false},
      {"a growth, a local file system", "off", 31, true, 0, false},
      {"a growth, the network mode", "on", 31, true, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScopedEnv network("ZUNK_NETWORK", c.Network);
    InitNetworkMode();
    TempFolder dir;
    entry_.Directory.Assign(dir.Path + "/");
    WriteBase(dir.Path, "MAIL", NewBase(false, {"SYSOP"}));
    ASSERT_TRUE(OpenBase("MAIL", AllBaseFiles));
    MultiNode = true;
    // Each posting takes a record of .HDR and a block of .MSG, and the one
    // that takes a run's last free record grows the file by the next run
    // of 16: after 31 of them one free record is left in each.
    for (int i = 0; i < c.Before; ++i) {
      MessageHeader h = FixtureHeader();
      h.Time.Minute = static_cast<uint8_t>(i);
      ASSERT_NE(Post(FixtureLines, h, 0), 0);
    }
    int sizes = 0;
    int opens_locked = 0;
    bool held = false;
    {
      ScopedCallTap tap({.Before = [&](const TappedCall& call) {
        if (call.Kind == FileCall::Lock && call.Handle == Base.HeaderFile.File.Handle) held = call.Locking;
        if (call.Kind == FileCall::Size) ++sizes;
        if (held && call.Kind == FileCall::Open) ++opens_locked;
        return StatusOk;
      }});
      MessageHeader h = FixtureHeader();
      h.Time = PackedTime{15, 45};   // a minute of its own
      const std::uintmax_t before = std::filesystem::file_size(dir.Path + "/MAIL.HDR");
      EXPECT_NE(Post(FixtureLines, h, 0), 0);
      EXPECT_EQ(std::filesystem::file_size(dir.Path + "/MAIL.HDR") > before, c.Grows);
    }
    MultiNode = false;
    CloseBase();
    if (c.Sizes >= 0) {
      EXPECT_EQ(sizes, c.Sizes);
    }
    EXPECT_EQ(opens_locked > 0, c.OpensUnderLocks) << opens_locked;
  }
  InitNetworkMode();
}

// The commit's states as the disk sees them: the journal written in
// JournalWriting, the base in BaseWriting, the drop in BaseWritten, and Idle
// again once the posting returns, whether it wrote or not.
TEST_F(BaseTest, TheCommitPassesThroughItsStatesInOrder) {
  static const char* const kState[] = {"idle", "staged", "journal", "base", "written"};
  static std::vector<std::string> seen;
  seen.clear();
  ScopedEnv sync("ZUNK_SYNC", "full");
  OpenImage(TwoMessageBase(false));
  {
    ScopedCallTap tap({.Before = [](const TappedCall& call) {
      const char* what = call.Kind == FileCall::Write        ? "write "
                         : call.Kind == FileCall::Commit     ? "sync "
                         : call.Kind == FileCall::CommitMany ? "sync all "
                                                             : nullptr;
      if (what == nullptr) return StatusOk;
      // Consecutive writes of one file in one state are one entry.
      const std::string e = what + FileOf(call.Handle) + " " + kState[static_cast<int>(CurrentCommitState())];
      if (seen.empty() || seen.back() != e) seen.push_back(e);
      return StatusOk;
    }});
    MessageHeader h = FixtureHeader();
    ASSERT_NE(Post(FixtureLines, h, 0), 0);
    EXPECT_EQ(CurrentCommitState(), CommitState::Idle);
    MessageHeader empty = FixtureHeader();
    EXPECT_EQ(Post({}, empty, 0), 0);
    EXPECT_EQ(CurrentCommitState(), CommitState::Idle);
  }
  const std::vector<std::string> expected = {
      "write .JNL journal", "sync .JNL journal", "write .HDR base", "write .MSG base",
      "write .MBR base",    "sync all .HDR base", "write .JNL written"};
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace zunk::test
