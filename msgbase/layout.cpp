// Decoding and encoding of the message base records. Each record keeps the
// bytes it was read from; encoding writes them back first and the named
// fields over them, so uninterpreted bytes survive a rewrite.
#include "msgbase/layout.h"

#include <cstring>

namespace zunk {

namespace {

// The length byte is rewritten only when the text changed, so that a damaged
// length the program never touched goes back exactly as it was read. The
// character bytes, those behind the length included, always go out.
template <std::size_t N>
void PutText(uint8_t* p, const CountedString<N>& text) {
  // The text as it reads from the bytes: a length above N counts as N.
  const uint8_t length = p[0];
  const std::size_t oldLength = length <= N ? length : N;
  const bool same = oldLength == text.Length && std::memcmp(p + 1, text.Chars.data(), text.Length) == 0;
  text.Store(p);
  if (same) p[0] = length;
}

void PutTime(uint8_t* p, const PackedTime& time) {
  p[0] = time.Hour;
  p[1] = time.Minute;
}

void PutDate(uint8_t* p, const PackedDate& date) {
  p[0] = date.Year;
  p[1] = date.Month;
  p[2] = date.Day;
}

}  // namespace

void DecodeSubboardInfo(const uint8_t* bytes, SubboardInfo& info) {
  std::memcpy(info.Raw.data(), bytes, SubboardInfoSize);
  info.InfoWord = GetLE16(bytes + InfoWordAt);
  std::memcpy(info.InfoSet.data(), bytes + InfoSetAt, 4);
  info.InfoText.Load(bytes + InfoTextAt);
  info.InfoName.Load(bytes + InfoNameAt);
  info.InfoByte = bytes[InfoByteAt];
  info.Compressed = bytes[CompressedAt];
  info.MessageCount = GetLE32(bytes + MessageCountAt);
  info.HighestNumber = GetLE32(bytes + HighestNumberAt);
  info.FirstNumber = GetLE32(bytes + FirstNumberAt);
  info.LastNumber = GetLE32(bytes + LastNumberAt);
  std::memcpy(info.InfoSet2.data(), bytes + InfoSet2At, 4);
  info.InfoFlag = bytes[InfoFlagAt];
}

void EncodeSubboardInfo(const SubboardInfo& info, uint8_t* bytes) {
  std::memcpy(bytes, info.Raw.data(), SubboardInfoSize);
  PutLE16(bytes + InfoWordAt, info.InfoWord);
  std::memcpy(bytes + InfoSetAt, info.InfoSet.data(), 4);
  PutText(bytes + InfoTextAt, info.InfoText);
  PutText(bytes + InfoNameAt, info.InfoName);
  bytes[InfoByteAt] = info.InfoByte;
  bytes[CompressedAt] = info.Compressed;
  PutLE32(bytes + MessageCountAt, info.MessageCount);
  PutLE32(bytes + HighestNumberAt, info.HighestNumber);
  PutLE32(bytes + FirstNumberAt, info.FirstNumber);
  PutLE32(bytes + LastNumberAt, info.LastNumber);
  std::memcpy(bytes + InfoSet2At, info.InfoSet2.data(), 4);
  bytes[InfoFlagAt] = info.InfoFlag;
}

void DecodeMessageHeader(const uint8_t* bytes, MessageHeader& header) {
  if (bytes != header.Raw.data()) std::memcpy(header.Raw.data(), bytes, MessageHeaderSize);
  header.Status = bytes[HdrStatusAt];
  header.Number = GetLE32(bytes + HdrNumberAt);
  header.Id = GetLE32(bytes + HdrIdAt);
  header.NumberChain = GetLE32(bytes + HdrNumberChainAt);
  header.IdChain = GetLE32(bytes + HdrIdChainAt);
  header.FirstBlock = GetLE32(bytes + HdrFirstBlockAt);
  header.From.Load(bytes + HdrFromAt);
  header.To.Load(bytes + HdrToAt);
  header.Subject.Load(bytes + HdrSubjectAt);
  header.Time.Hour = bytes[HdrTimeAt];
  header.Time.Minute = bytes[HdrTimeAt + 1];
  header.Date.Year = bytes[HdrDateAt];
  header.Date.Month = bytes[HdrDateAt + 1];
  header.Date.Day = bytes[HdrDateAt + 2];
  header.ReplyCount = GetLE32(bytes + HdrReplyCountAt);
  header.PrevNumber = GetLE32(bytes + HdrPrevNumberAt);
  header.NextNumber = GetLE32(bytes + HdrNextNumberAt);
  header.ThreadPrev = GetLE32(bytes + HdrThreadPrevAt);
  header.ThreadNext = GetLE32(bytes + HdrThreadNextAt);
  header.ThreadRoot = GetLE32(bytes + HdrThreadRootAt);
  header.ThreadLast = GetLE32(bytes + HdrThreadLastAt);
  header.ReplyTo = GetLE32(bytes + HdrReplyToAt);
  header.PrevMail = GetLE32(bytes + HdrPrevMailAt);
  header.NextMail = GetLE32(bytes + HdrNextMailAt);
  header.NextRecord = GetLE32(bytes + HdrNextRecordAt);
  header.NextMailRecord = GetLE32(bytes + HdrNextMailRecordAt);
}

void EncodeMessageHeader(const MessageHeader& header, uint8_t* bytes) {
  std::memcpy(bytes, header.Raw.data(), MessageHeaderSize);
  bytes[HdrStatusAt] = header.Status;
  PutLE32(bytes + HdrNumberAt, header.Number);
  PutLE32(bytes + HdrIdAt, header.Id);
  PutLE32(bytes + HdrNumberChainAt, header.NumberChain);
  PutLE32(bytes + HdrIdChainAt, header.IdChain);
  PutLE32(bytes + HdrFirstBlockAt, header.FirstBlock);
  PutText(bytes + HdrFromAt, header.From);
  PutText(bytes + HdrToAt, header.To);
  PutText(bytes + HdrSubjectAt, header.Subject);
  PutTime(bytes + HdrTimeAt, header.Time);
  PutDate(bytes + HdrDateAt, header.Date);
  PutLE32(bytes + HdrReplyCountAt, header.ReplyCount);
  PutLE32(bytes + HdrPrevNumberAt, header.PrevNumber);
  PutLE32(bytes + HdrNextNumberAt, header.NextNumber);
  PutLE32(bytes + HdrThreadPrevAt, header.ThreadPrev);
  PutLE32(bytes + HdrThreadNextAt, header.ThreadNext);
  PutLE32(bytes + HdrThreadRootAt, header.ThreadRoot);
  PutLE32(bytes + HdrThreadLastAt, header.ThreadLast);
  PutLE32(bytes + HdrReplyToAt, header.ReplyTo);
  PutLE32(bytes + HdrPrevMailAt, header.PrevMail);
  PutLE32(bytes + HdrNextMailAt, header.NextMail);
  PutLE32(bytes + HdrNextRecordAt, header.NextRecord);
  PutLE32(bytes + HdrNextMailRecordAt, header.NextMailRecord);
}

int32_t HeaderKey(const MessageHeader& header, int index) {
  return index == NumberIndex ? header.Number : header.Id;
}

int32_t& HeaderChain(MessageHeader& header, int index) {
  return index == NumberIndex ? header.NumberChain : header.IdChain;
}

void DecodeTextBlock(const uint8_t* bytes, TextBlock& block) {
  std::memcpy(block.Raw.data(), bytes, TextBlockSize);
  block.Status = bytes[BlockStatusAt];
  block.Text.Load(bytes + BlockTextAt);
  block.Next = GetLE32(bytes + BlockNextAt);
}

void EncodeTextBlock(const TextBlock& block, uint8_t* bytes) {
  std::memcpy(bytes, block.Raw.data(), TextBlockSize);
  bytes[BlockStatusAt] = block.Status;
  // The bytes behind the length go out too: a block keeps what the chunk
  // before it left in the buffer, as the host's blocks do.
  PutText(bytes + BlockTextAt, block.Text);
  PutLE32(bytes + BlockNextAt, block.Next);
}

void DecodeMemberRecord(const uint8_t* bytes, MemberRecord& record) {
  std::memcpy(record.Raw.data(), bytes, MemberRecordSize);
  record.Status = bytes[MbrStatusAt];
  record.Left = GetLE32(bytes + MbrLeftAt);
  record.Right = GetLE32(bytes + MbrRightAt);
  record.Name.Load(bytes + MbrNameAt);
  record.FirstMail = GetLE32(bytes + MbrFirstMailAt);
  record.LastMail = GetLE32(bytes + MbrLastMailAt);
}

void EncodeMemberRecord(const MemberRecord& record, uint8_t* bytes) {
  std::memcpy(bytes, record.Raw.data(), MemberRecordSize);
  bytes[MbrStatusAt] = record.Status;
  PutLE32(bytes + MbrLeftAt, record.Left);
  PutLE32(bytes + MbrRightAt, record.Right);
  PutText(bytes + MbrNameAt, record.Name);
  PutLE32(bytes + MbrFirstMailAt, record.FirstMail);
  PutLE32(bytes + MbrLastMailAt, record.LastMail);
}

}  // namespace zunk
