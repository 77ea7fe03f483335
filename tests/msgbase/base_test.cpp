// The record layouts, and opening, closing and the accessors of the open base.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "base_env.h"
#include "platform/program.h"
#include "recfile/recfile.h"

namespace zunk::test {
namespace {

// Every byte of a record survives a decode and encode, whatever it holds.
TEST(Layout, UninterpretedBytesSurviveARewrite) {
  // The fixed seed draws the same records on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  // Draws ints, as the standard distribution is not defined for byte types; the value is narrowed
  // when stored.
  std::uniform_int_distribution<int> byte(0, 255);
  auto random = [&](std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(byte(rng));
    return b;
  };
  for (int round = 0; round < 50; ++round) {
    Bytes in = random(SubboardInfoSize), out(SubboardInfoSize);
    SubboardInfo info;
    DecodeSubboardInfo(in.data(), info);
    EncodeSubboardInfo(info, out.data());
    // Compares whole records, so a byte that belongs to no named field counts as much as the
    // others. Random length bytes of counted strings often exceed the room for text, and those
    // must come back unchanged too.
    ASSERT_EQ(in, out) << "SubboardInfo";
    in = random(MessageHeaderSize);
    // Cleared so that a byte the encoder left out would show as zero and not as a leftover of the
    // previous record.
    out.assign(MessageHeaderSize, 0);
    MessageHeader header;
    DecodeMessageHeader(in.data(), header);
    EncodeMessageHeader(header, out.data());
    ASSERT_EQ(in, out) << "MessageHeader";
    in = random(TextBlockSize);
    out.assign(TextBlockSize, 0);
    TextBlock block;
    DecodeTextBlock(in.data(), block);
    EncodeTextBlock(block, out.data());
    ASSERT_EQ(in, out) << "TextBlock";
    in = random(MemberRecordSize);
    out.assign(MemberRecordSize, 0);
    MemberRecord member;
    DecodeMemberRecord(in.data(), member);
    EncodeMemberRecord(member, out.data());
    ASSERT_EQ(in, out) << "MemberRecord";
  }
}

// Each named field lands at its offset in the record, little-endian, and
// nowhere else.
TEST(Layout, FieldsLieAtTheirOffsets) {
  // One row for each field: Set stores a known value in an otherwise fresh header, and Size
  // selects how the expected bytes are built.
  struct Field {
    const char* Name;
    int Offset;
    int Size;   // 4: a long; 1: a byte; 26/41: a counted string of 25/40
    std::function<void(MessageHeader&)> Set;
  };
  const std::vector<Field> fields = {
      {"Status", 0, 1, [](MessageHeader& h) { h.Status = 0x77; }},
      {"Number", 1, 4, [](MessageHeader& h) { h.Number = 0x11223344; }},
      {"Id", 5, 4, [](MessageHeader& h) { h.Id = 0x11223344; }},
      {"NumberChain", 9, 4, [](MessageHeader& h) { h.NumberChain = 0x11223344; }},
      {"IdChain", 13, 4, [](MessageHeader& h) { h.IdChain = 0x11223344; }},
      {"FirstBlock", 17, 4, [](MessageHeader& h) { h.FirstBlock = 0x11223344; }},
      {"From", 21, 26, [](MessageHeader& h) { h.From.Assign("ABC"); }},
      {"To", 51, 26, [](MessageHeader& h) { h.To.Assign("ABC"); }},
      {"Subject", 81, 41, [](MessageHeader& h) { h.Subject.Assign("ABC"); }},
      {"ReplyCount", 131, 4, [](MessageHeader& h) { h.ReplyCount = 0x11223344; }},
      {"PrevNumber", 198, 4, [](MessageHeader& h) { h.PrevNumber = 0x11223344; }},
      {"NextNumber", 202, 4, [](MessageHeader& h) { h.NextNumber = 0x11223344; }},
      {"ThreadPrev", 206, 4, [](MessageHeader& h) { h.ThreadPrev = 0x11223344; }},
      {"ThreadNext", 210, 4, [](MessageHeader& h) { h.ThreadNext = 0x11223344; }},
      {"ThreadRoot", 214, 4, [](MessageHeader& h) { h.ThreadRoot = 0x11223344; }},
      {"ThreadLast", 218, 4, [](MessageHeader& h) { h.ThreadLast = 0x11223344; }},
      {"ReplyTo", 222, 4, [](MessageHeader& h) { h.ReplyTo = 0x11223344; }},
      {"PrevMail", 226, 4, [](MessageHeader& h) { h.PrevMail = 0x11223344; }},
      {"NextMail", 230, 4, [](MessageHeader& h) { h.NextMail = 0x11223344; }},
      {"NextRecord", 236, 4, [](MessageHeader& h) { h.NextRecord = 0x11223344; }},
      {"NextMailRecord", 240, 4, [](MessageHeader& h) { h.NextMailRecord = 0x11223344; }},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.Name);
    MessageHeader h;
    f.Set(h);
    Bytes out(MessageHeaderSize, 0);
    EncodeMessageHeader(h, out.data());
    // Starts as all zeros, so the comparison also requires that a fresh header encodes to zeros
    // and that the field spills into no neighbour.
    Bytes expected(MessageHeaderSize, 0);
    const auto at = static_cast<std::size_t>(f.Offset);
    if (f.Size == 1) expected[at] = 0x77;
    // The four bytes of the value all differ, so a wrong byte order or a shift shows: 0x11223344
    // must be stored as 44 33 22 11.
    if (f.Size == 4) PutLE32(expected.data() + at, int32_t{0x11223344});
    if (f.Size > 4) {
      // A counted string is its length byte followed by the characters, here 03 41 42 43.
      expected[at] = 3;
      expected[at + 1] = 'A';
      expected[at + 2] = 'B';
      expected[at + 3] = 'C';
    }
    // Compared as hex text, so that a failure prints both records in readable form.
    EXPECT_EQ(ToHex(out, 0, out.size()), ToHex(expected, 0, expected.size()));
  }
  // The packed time and date, and the other three records' fields.
  MessageHeader h;
  h.Time = PackedTime{23, 59};
  h.Date = PackedDate{99, 12, 31};
  Bytes out(MessageHeaderSize, 0);
  EncodeMessageHeader(h, out.data());
  // The time comes before the date, right behind the subject, which ends at 81 + 41 = 122. In hex
  // 23:59 is 17 3B, and 99, 12, 31 is 63 0C 1F.
  EXPECT_EQ(ToHex(out, 122, 5), "17 3B 63 0C 1F");

  SubboardInfo info;
  info.Compressed = 1;
  info.MessageCount = 0x01020304;
  info.HighestNumber = 0x05060708;
  info.FirstNumber = 0x090A0B0C;
  info.LastNumber = 0x0D0E0F10;
  Bytes block(SubboardInfoSize, 0);
  EncodeSubboardInfo(info, block.data());
  // One flag byte and four longs make 17 bytes. ToHex starts a new line after 16, hence the line
  // break before the last byte.
  EXPECT_EQ(ToHex(block, 82, 17), "01 04 03 02 01 08 07 06 05 0C 0B 0A 09 10 0F 0E\n0D");

  TextBlock text;
  text.Status = 1;
  text.Text.Assign("hi");
  text.Next = 0x01020304;
  Bytes record(TextBlockSize, 0);
  EncodeTextBlock(text, record.data());
  // Status 1, then length 2 and the letters h and i. The link to the next block lies at 252, well
  // behind the text.
  EXPECT_EQ(ToHex(record, 0, 4), "01 02 68 69");
  EXPECT_EQ(ToHex(record, 252, 4), "04 03 02 01");

  MemberRecord member;
  member.Left = 2;
  member.Right = 3;
  member.Name.Assign("SYSOP");
  member.FirstMail = 0x0A;
  member.LastMail = 0x0B;
  Bytes node(MemberRecordSize, 0);
  EncodeMemberRecord(member, node.data());
  EXPECT_EQ(GetLE32(node.data() + 1), 2);
  EXPECT_EQ(GetLE32(node.data() + 5), 3);
  // The length 5 and the letters of SYSOP start at 17, behind the status byte, the two tree links
  // and what follows them.
  EXPECT_EQ(ToHex(node, 17, 6), "05 53 59 53 4F 50");
  EXPECT_EQ(GetLE32(node.data() + 53), 0x0A);
  EXPECT_EQ(GetLE32(node.data() + 57), 0x0B);
}

TEST(Layout, BucketsAreTheNonNegativeRemainder) {
  const std::vector<std::pair<int32_t, int32_t>> cases = {
      {0, 0}, {1, 1}, {1023, 1023}, {1024, 0}, {2048, 0}, {2049, 1}, {-1, 1023}, {-1024, 0},
      {-1019, 5}, {INT32_MIN, 0}, {INT32_MAX, 1023}};
  // The C++ remainder of a negative number is negative or zero, which would point in front of the
  // table. With 1024 buckets, -1 has to become 1023 and -1019 has to become 5.
  for (const auto& [key, bucket] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(BucketOf(key), bucket);
  }
}

TEST_F(BaseTest, StartUpSeedsTheIdGeneratorFromTheTimeOfDay) {
  EXPECT_TRUE(Control.Seeded);
  // The clock stands at 14:30:45.12, and the seed is that time in hundredths of a second: 52245
  // seconds * 100 + 12 = 5224512.
  EXPECT_EQ(Control.Seed, ((14u * 60u + 30u) * 60u + 45u) * 100u + 12u);
}

TEST_F(BaseTest, TheEndOfTheProgramClosesTheBase) {
  WriteBase(dir_.Path, "MAIL", NewBase(false, {"SYSOP"}));
  const int code = RunProgram(
      [](int, char**) {
        // Needed again in this run, because the handlers from the start-up in SetUp ran when that
        // run ended.
        InitMessageBase();
        if (!OpenBase("MAIL", AllBaseFiles)) return 9;
        // A stop in the middle of a posting, with the header lock held.
        if (!LockHeader(Base.HeaderFile)) return 8;
        // Leaves the lambda without returning from it. Code 2 therefore differs from the 9 and 8
        // that report a failed open or lock.
        EndProgram(2);
      },
      0, nullptr);
  EXPECT_EQ(code, 2);
  EXPECT_FALSE(Base.HeaderFile.IsOpen);
  EXPECT_FALSE(Base.TextFile.IsOpen);
  EXPECT_FALSE(Base.MemberFile.IsOpen);
  // The lock held at the stop has to be given up along with the file.
  EXPECT_EQ(Base.HeaderFile.LockDepth, 0);
}

TEST_F(BaseTest, OpensAllThreeFilesAndCarriesTheInfoIntoTheEntry) {
  BaseImage image = NewBase(true, {"SYSOP"});
  SubboardInfo info = InfoOf(image);
  // Values that differ from each other, so that a mix-up between fields on the way into the entry
  // would show.
  info.MessageCount = 3;
  info.InfoWord = 0x1234;
  info.InfoFlag = 9;
  SetInfo(image, info);
  OpenImage(image);
  EXPECT_TRUE(Base.HeaderFile.IsOpen);
  EXPECT_TRUE(Base.TextFile.IsOpen);
  EXPECT_TRUE(Base.MemberFile.IsOpen);
  EXPECT_EQ(Base.HeaderFile.File.Name, Stem() + ".HDR");
  EXPECT_EQ(Base.TextFile.File.Name, Stem() + ".MSG");
  EXPECT_EQ(Base.MemberFile.File.Name, Stem() + ".MBR");
  EXPECT_EQ(Base.Info.MessageCount, 3);
  EXPECT_EQ(Base.Info.Compressed, 1);
  EXPECT_EQ(entry_.InfoText.Str(), "Private mail");
  EXPECT_EQ(entry_.InfoName.Str(), "Mail");
  EXPECT_EQ(entry_.InfoWord, 0x1234);
  EXPECT_EQ(entry_.InfoFlag, 9);
  // Carrying the info over must leave the entry's own directory as it was.
  EXPECT_EQ(entry_.Directory.Str(), dir_.Path + "/");
  CloseBase();
  CloseBase();   // the second does nothing
  EXPECT_FALSE(Base.HeaderFile.IsOpen);
}

TEST_F(BaseTest, AnUnknownSubboardOpensNothing) {
  WriteBase(dir_.Path, "MAIL", NewBase(false, {}));
  // The files are in the folder, but the list has an entry only for MAIL, so the lookup of the
  // name has to fail before a file is opened.
  EXPECT_FALSE(OpenBase("NEWS", AllBaseFiles));
  EXPECT_FALSE(Base.HeaderFile.IsOpen);
  EXPECT_FALSE(Base.TextFile.IsOpen);
  EXPECT_FALSE(Base.MemberFile.IsOpen);
}

// A missing file, or a file whose header does not describe the record it
// must hold, stops the opening there: the files before it stay open, the
// failing one and those after it are not open.
TEST_F(BaseTest, AFileThatFailsStopsTheOpening) {
  // The files open in the order .HDR, .MSG, .MBR. There is no column for the member file: it comes
  // last, so it is closed after each of these failures.
  struct Case {
    const char* Name;
    std::function<void(BaseImage&)> Damage;
    bool HeaderOpen;
    bool TextOpen;
  };
  const std::vector<Case> cases = {
      {".MSG missing", [](BaseImage& b) { b.Msg.clear(); }, true, false},
      {".HDR missing", [](BaseImage& b) { b.Hdr.clear(); }, false, false},
      {".MBR missing", [](BaseImage& b) { b.Mbr.clear(); }, true, true},
      {".HDR records of 128", [](BaseImage& b) { PutLE16(b.Hdr.data() + 2, 128); }, false, false},
      {".HDR records inside the indexes",
       [](BaseImage& b) { PutLE32(b.Hdr.data() + 4, int32_t{IdIndexOffset}); }, false, false},
      {".MSG records of 512", [](BaseImage& b) { PutLE16(b.Msg.data() + 2, 512); }, true, false},
      {".MSG records over its header", [](BaseImage& b) { PutLE32(b.Msg.data() + 4, int32_t{4}); }, true, false},
      {".MBR records of 256", [](BaseImage& b) { PutLE16(b.Mbr.data() + 2, 256); }, true, true},
      {".MBR records over its tree header", [](BaseImage& b) { PutLE32(b.Mbr.data() + 4, int32_t{12}); }, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh folder for each case, because WriteBase skips an empty image without deleting, and a
    // file from the case before would stand in for the missing one.
    TempFolder dir;
    entry_.Directory.Assign(dir.Path + "/");
    BaseImage image = NewBase(false, {"SYSOP"});
    SubboardInfo info = InfoOf(image);
    // The case name travels as the info text, so the entry shows whether this very file was read.
    info.InfoText.Assign(c.Name);
    SetInfo(image, info);
    // Comes after SetInfo, which writes into the header image and needs it to be there; the damage
    // may empty it.
    c.Damage(image);
    WriteBase(dir.Path, "MAIL", image);
    // A known old value: if it is still there afterwards, no info was carried over.
    entry_.InfoText.Assign("before");
    EXPECT_FALSE(OpenBase("MAIL", AllBaseFiles));
    EXPECT_EQ(Base.HeaderFile.IsOpen, c.HeaderOpen);
    EXPECT_EQ(Base.TextFile.IsOpen, c.TextOpen);
    EXPECT_FALSE(Base.MemberFile.IsOpen);
    // The info is read and carried whenever the .HDR file opened.
    EXPECT_EQ(entry_.InfoText.Str(), c.HeaderOpen ? c.Name : "before");
    // The later files are named all the same.
    EXPECT_EQ(Base.MemberFile.File.Name, dir.Path + "/MAIL.MBR");
    // A failed opening can leave files open, and they must not reach into the next case.
    CloseBase();
  }
}

TEST_F(BaseTest, ReopeningTheHeaderFileClosesTheBaseFirst) {
  OpenImage(NewBase(false, {"SYSOP"}));
  // Asks for the header file alone. The text and member files were open and must now be closed,
  // although the call does not name them.
  ASSERT_TRUE(OpenBase("MAIL", FileSetOf(BaseFile::HeaderFile)));
  EXPECT_TRUE(Base.HeaderFile.IsOpen);
  EXPECT_FALSE(Base.TextFile.IsOpen);
  EXPECT_FALSE(Base.MemberFile.IsOpen);
}

TEST_F(BaseTest, OpeningWithoutTheHeaderFileReadsNoInfo) {
  OpenImage(NewBase(false, {"SYSOP"}));
  // A value the file does not hold, so a fresh read of the info would overwrite it.
  Base.Info.MessageCount = 77;
  ASSERT_TRUE(OpenBase("MAIL", FileSetOf(BaseFile::MemberFile)));
  // Without the header file in the set nothing is closed first, so the other two files stay open
  // from before.
  EXPECT_TRUE(Base.HeaderFile.IsOpen);
  EXPECT_TRUE(Base.TextFile.IsOpen);
  EXPECT_TRUE(Base.MemberFile.IsOpen);
  EXPECT_EQ(Base.Info.MessageCount, 77);
}

TEST_F(BaseTest, BucketsAndMembersAreReadAndWrittenInPlace) {
  BaseImage image = NewBase(false, {"SYSOP", "ALICE"});
  // The id table starts at 4236, and 4236 + 4 * 1023 = 8328.
  PutLE32(image.Hdr.data() + 8328, int32_t{0x0BADCAFE});   // IdIndex bucket 1023
  PutLE32(image.Hdr.data() + 140, int32_t{42});            // NumberIndex bucket 0
  OpenImage(image);
  EXPECT_EQ(ReadBucket(IdIndex, 1023), 0x0BADCAFE);
  EXPECT_EQ(ReadBucket(NumberIndex, 0), 42);
  // The last bucket of the number table, at 140 + 4 * 1023 = 4232, borders on the first of the id
  // table at 4236. Writing both shows an index that is off by one.
  WriteBucket(NumberIndex, 1023, 7);
  WriteBucket(IdIndex, 0, 8);
  MemberRecord m;
  // Members are numbered from 1 in the order given to NewBase, so ALICE is record 2 wherever she
  // hangs in the tree.
  ReadMember(2, m);
  EXPECT_EQ(m.Name.Str(), "ALICE");
  m.LastMail = 99;
  WriteMember(2, m);
  // Read back from disk while the base is still open, so the writes must have reached the files by
  // now.
  const BaseImage after = Files();
  EXPECT_EQ(GetLE32(after.Hdr.data() + 140 + 4 * 1023), 7);
  EXPECT_EQ(GetLE32(after.Hdr.data() + 4236), 8);
  EXPECT_EQ(MemberAt(after, 2).LastMail, 99);
  EXPECT_EQ(MemberAt(after, 2).Raw[100], 2);   // the rest of the record as it was

  // Record numbers of 0 and below touch no file.
  Control.Reads = Control.Writes = 0;
  MemberRecord untouched;
  untouched.Name.Assign("KEEP");
  // INT32_MIN is the extreme case: an offset worked out from n - 1 would already overflow.
  for (int32_t n : {0, -1, INT32_MIN}) {
    ReadMember(n, untouched);
    WriteMember(n, untouched);
  }
  EXPECT_EQ(Control.Reads, 0);
  EXPECT_EQ(Control.Writes, 0);
  // A skipped read leaves the caller's record as it was and does not clear it.
  EXPECT_EQ(untouched.Name.Str(), "KEEP");
}

}  // namespace
}  // namespace zunk::test
