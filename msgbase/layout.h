// The three files of a message base (.HDR, .MSG, .MBR): the fixed offsets of
// the .HDR file and the records SubboardInfo, MessageHeader, TextBlock and
// MemberRecord, each decoded from and encoded over the raw bytes it was read
// from, so that bytes no field names go back to the file as they were.
#pragma once

#include <array>
#include <cstdint>

#include "hostcfg/textutil.h"
#include "platform/types.h"

namespace zunk {

// Layout of the .HDR file:
//      0    12  FileHeader
//     12   128  SubboardInfo
//    140  4096  NumberIndex: 1024 buckets of 4 bytes
//   4236  4096  IdIndex: 1024 buckets of 4 bytes
//   8332        MessageHeader records begin at DataOffset, here or behind
inline constexpr int32_t SubboardInfoOffset = 12;
inline constexpr int SubboardInfoSize = 128;
inline constexpr int BucketCount = 1024;
inline constexpr int BucketSize = 4;
inline constexpr int32_t NumberIndexOffset = 140;
inline constexpr int32_t IdIndexOffset = 4236;
inline constexpr int32_t HeaderDataOffset = 8332;
static_assert(SubboardInfoOffset + SubboardInfoSize == NumberIndexOffset);
static_assert(NumberIndexOffset + BucketCount * BucketSize == IdIndexOffset);
static_assert(IdIndexOffset + BucketCount * BucketSize == HeaderDataOffset);

// Record sizes the base is read and written with.
inline constexpr int MessageHeaderSize = 256;
inline constexpr int TextBlockSize = 256;
inline constexpr int MemberRecordSize = 128;

// The .MBR file carries the tree header (root, 8 carried bytes) at offset 12.
inline constexpr int32_t MemberDataOffsetMin = 24;

// The two hash indexes of the .HDR file.
inline constexpr int NumberIndex = 0;
inline constexpr int IdIndex = 1;

// SubboardInfo (128 bytes at file offset 12 of the .HDR file):
//     0  2   InfoWord        carried into the SubboardEntry
//     2  4   InfoSet         32 flags, carried
//     6  41  InfoText        CountedString(40), carried
//    47  26  InfoName        CountedString(25), carried
//    73  7   -
//    80  1   InfoByte        carried
//    81  1   -
//    82  1   Compressed      non-zero: lines stored encoded
//    83  4   MessageCount
//    87  4   HighestNumber   the next message gets HighestNumber + 1
//    91  4   FirstNumber     first of the posting order, 0 = empty base
//    95  4   LastNumber      last of the posting order, 0 = empty base
//    99  9   -
//   108  4   InfoSet2        32 flags, carried
//   112  1   InfoFlag        carried
//   113  15  -
// The longs lie at odd offsets: the block has no padding.
inline constexpr int InfoWordAt = 0;
inline constexpr int InfoSetAt = 2;
inline constexpr int InfoTextAt = 6;
inline constexpr int InfoNameAt = 47;
inline constexpr int InfoByteAt = 80;
inline constexpr int CompressedAt = 82;
inline constexpr int MessageCountAt = 83;
inline constexpr int HighestNumberAt = 87;
inline constexpr int FirstNumberAt = 91;
inline constexpr int LastNumberAt = 95;
inline constexpr int InfoSet2At = 108;
inline constexpr int InfoFlagAt = 112;
static_assert(InfoSetAt + 4 == InfoTextAt && InfoTextAt + 41 == InfoNameAt);
static_assert(InfoNameAt + 26 + 7 == InfoByteAt && InfoByteAt + 2 == CompressedAt);
static_assert(CompressedAt + 1 == MessageCountAt && LastNumberAt + 4 + 9 == InfoSet2At);
static_assert(InfoFlagAt + 1 + 15 == SubboardInfoSize);

struct SubboardInfo {
  std::array<uint8_t, SubboardInfoSize> Raw{};
  uint16_t InfoWord = 0;
  std::array<uint8_t, 4> InfoSet{};
  CountedString<40> InfoText;
  CountedString<25> InfoName;
  uint8_t InfoByte = 0;
  uint8_t Compressed = 0;
  int32_t MessageCount = 0;
  int32_t HighestNumber = 0;
  int32_t FirstNumber = 0;
  int32_t LastNumber = 0;
  std::array<uint8_t, 4> InfoSet2{};
  uint8_t InfoFlag = 0;
};
void DecodeSubboardInfo(const uint8_t* bytes, SubboardInfo& info);
// Writes Raw, then every named field over it.
void EncodeSubboardInfo(const SubboardInfo& info, uint8_t* bytes);

// MessageHeader (256 bytes, a record of the .HDR file):
//     0  1   Status          RecordPrefix status, 0 when written here
//     1  4   Number          key of NumberIndex
//     5  4   Id              key of IdIndex
//     9  4   NumberChain     next record of the NumberIndex chain
//    13  4   IdChain         next record of the IdIndex chain
//    17  4   FirstBlock      first TextBlock in .MSG, 0 = no text
//    21  26  From            CountedString(25)
//    47  4   -
//    51  26  To              CountedString(25), empty = no mailbox link
//    77  4   -
//    81  41  Subject         CountedString(40)
//   122  2   Time            hour, minute
//   124  3   Date            year mod 100, month, day
//   127  4   -
//   131  4   ReplyCount
//   135  63  -
//   198  4   PrevNumber      posting order, by Number
//   202  4   NextNumber
//   206  4   ThreadPrev      thread order, by Id
//   210  4   ThreadNext
//   214  4   ThreadRoot
//   218  4   ThreadLast
//   222  4   ReplyTo         Id of the message answered
//   226  4   PrevMail        mailbox order, by Number
//   230  4   NextMail
//   234  2   -
//   236  4   NextRecord      posting order, by .HDR record
//   240  4   NextMailRecord  mailbox order, by .HDR record
//   244  12  -
inline constexpr int HdrStatusAt = 0;
inline constexpr int HdrNumberAt = 1;
inline constexpr int HdrIdAt = 5;
inline constexpr int HdrNumberChainAt = 9;
inline constexpr int HdrIdChainAt = 13;
inline constexpr int HdrFirstBlockAt = 17;
inline constexpr int HdrFromAt = 21;
inline constexpr int HdrToAt = 51;
inline constexpr int HdrSubjectAt = 81;
inline constexpr int HdrTimeAt = 122;
inline constexpr int HdrDateAt = 124;
inline constexpr int HdrReplyCountAt = 131;
inline constexpr int HdrPrevNumberAt = 198;
inline constexpr int HdrNextNumberAt = 202;
inline constexpr int HdrThreadPrevAt = 206;
inline constexpr int HdrThreadNextAt = 210;
inline constexpr int HdrThreadRootAt = 214;
inline constexpr int HdrThreadLastAt = 218;
inline constexpr int HdrReplyToAt = 222;
inline constexpr int HdrPrevMailAt = 226;
inline constexpr int HdrNextMailAt = 230;
inline constexpr int HdrNextRecordAt = 236;
inline constexpr int HdrNextMailRecordAt = 240;
static_assert(HdrFirstBlockAt + 4 == HdrFromAt && HdrFromAt + 26 + 4 == HdrToAt);
static_assert(HdrToAt + 26 + 4 == HdrSubjectAt && HdrSubjectAt + 41 == HdrTimeAt);
static_assert(HdrTimeAt + 2 == HdrDateAt && HdrDateAt + 3 + 4 == HdrReplyCountAt);
static_assert(HdrReplyCountAt + 4 + 63 == HdrPrevNumberAt && HdrPrevNumberAt + 4 * 8 == HdrNextMailAt);
static_assert(HdrNextMailAt + 4 + 2 == HdrNextRecordAt);
static_assert(HdrNextMailRecordAt + 4 + 12 == MessageHeaderSize);

struct MessageHeader {
  std::array<uint8_t, MessageHeaderSize> Raw{};
  uint8_t Status = 0;
  int32_t Number = 0;
  int32_t Id = 0;
  int32_t NumberChain = 0;
  int32_t IdChain = 0;
  int32_t FirstBlock = 0;
  CountedString<25> From;
  CountedString<25> To;
  CountedString<40> Subject;
  PackedTime Time;
  PackedDate Date;
  int32_t ReplyCount = 0;
  int32_t PrevNumber = 0;
  int32_t NextNumber = 0;
  int32_t ThreadPrev = 0;
  int32_t ThreadNext = 0;
  int32_t ThreadRoot = 0;
  int32_t ThreadLast = 0;
  int32_t ReplyTo = 0;
  int32_t PrevMail = 0;
  int32_t NextMail = 0;
  int32_t NextRecord = 0;
  int32_t NextMailRecord = 0;
};
// bytes may be the header's own Raw: a record read straight into it.
void DecodeMessageHeader(const uint8_t* bytes, MessageHeader& header);
void EncodeMessageHeader(const MessageHeader& header, uint8_t* bytes);
// The key of a header in one of the two indexes, and its chain field.
int32_t HeaderKey(const MessageHeader& header, int index);
int32_t& HeaderChain(MessageHeader& header, int index);

// TextBlock (256 bytes, a record of the .MSG file):
//     0  1    Status  1 when written here (FFh: a free record)
//     1  251  Text    CountedString(250), a chunk of the message text
//   252  4    Next    next block of the same message, 0 = last
inline constexpr int TextBlockCapacity = 250;
inline constexpr int BlockStatusAt = 0;
inline constexpr int BlockTextAt = 1;
inline constexpr int BlockNextAt = 252;
static_assert(BlockTextAt + TextBlockCapacity + 1 == BlockNextAt && BlockNextAt + 4 == TextBlockSize);

struct TextBlock {
  std::array<uint8_t, TextBlockSize> Raw{};
  uint8_t Status = 0;
  CountedString<TextBlockCapacity> Text;
  int32_t Next = 0;
};
void DecodeTextBlock(const uint8_t* bytes, TextBlock& block);
void EncodeTextBlock(const TextBlock& block, uint8_t* bytes);

// MemberRecord (128 bytes, a record and tree node of the .MBR file):
//     0  1   Status     RecordPrefix status, not changed here
//     1  4   Left       tree link to the names that sort before
//     5  4   Right      tree link to the names that sort after
//     9  8   -
//    17  26  Name       CountedString(25), upper case: the tree's key
//    43  10  -
//    53  4   FirstMail  Number of the first message, 0 = empty mailbox
//    57  4   LastMail   Number of the last message, 0 = empty mailbox
//    61  67  -
inline constexpr int MbrStatusAt = 0;
inline constexpr int MbrLeftAt = 1;
inline constexpr int MbrRightAt = 5;
inline constexpr int MbrNameAt = 17;
inline constexpr int MbrFirstMailAt = 53;
inline constexpr int MbrLastMailAt = 57;
static_assert(MbrRightAt + 4 + 8 == MbrNameAt && MbrNameAt + 26 + 10 == MbrFirstMailAt);
static_assert(MbrLastMailAt + 4 + 67 == MemberRecordSize);

struct MemberRecord {
  std::array<uint8_t, MemberRecordSize> Raw{};
  uint8_t Status = 0;
  int32_t Left = 0;
  int32_t Right = 0;
  CountedString<25> Name;
  int32_t FirstMail = 0;
  int32_t LastMail = 0;
};
void DecodeMemberRecord(const uint8_t* bytes, MemberRecord& record);
void EncodeMemberRecord(const MemberRecord& record, uint8_t* bytes);

}  // namespace zunk
