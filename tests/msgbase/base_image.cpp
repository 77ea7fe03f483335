// Building, writing and reading message base images for the tests.
#include "base_image.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "recfile/recfile.h"

namespace zunk::test {

// Builds the three files of a message base in memory, edits them and moves them to and from a
// folder. An image begins with the file header written here, so dataOffset must leave room for its
// 12 bytes; records numbered from 1 follow at dataOffset. The getters decode a copy of a record
// and the setters encode one back into its place, so a change takes a read, an edit and a write.
// NewBase combines these steps into a whole base, and the hex functions turn readable dumps into
// bytes and back.
Bytes RecordFileImage(uint16_t recordSize, int32_t dataOffset, int32_t freeHead) {
  Bytes file(static_cast<std::size_t>(dataOffset), 0);
  FileHeader h;
  h.RecordSize = recordSize;
  h.DataOffset = dataOffset;
  h.FreeHead = freeHead;
  EncodeFileHeader(h, file.data());
  return file;
}

// The head of the free chain lies at byte 8 of the file header, behind the record size at 2 and
// the data offset at 4.
int32_t FreeHeadOf(const Bytes& file) { return GetLE32(file.data() + 8); }
void SetFreeHead(Bytes& file, int32_t n) { PutLE32(file.data() + 8, n); }

namespace {

// Record 1 lies at dataOffset itself, so n must be at least 1. With records of 128 bytes and an
// offset of 12, record 3 starts at 12 + 2 * 128 = 268.
std::size_t OffsetOf(int recordSize, int32_t dataOffset, int32_t n) {
  return static_cast<std::size_t>(dataOffset) + static_cast<std::size_t>(n - 1) * static_cast<std::size_t>(recordSize);
}

int32_t CountOf(const Bytes& file, int recordSize, int32_t dataOffset) {
  // The division drops an incomplete record at the end of the file.
  return static_cast<int32_t>((file.size() - static_cast<std::size_t>(dataOffset)) / static_cast<std::size_t>(recordSize));
}

}  // namespace

void AppendFreeRun(Bytes& file, int recordSize, int32_t dataOffset, int32_t count) {
  const int32_t c = CountOf(file, recordSize, dataOffset);
  const int32_t before = FreeHeadOf(file);
  // Trims the file to whole records, so the new ones start on a record boundary.
  file.resize(OffsetOf(recordSize, dataOffset, c + 1), 0);
  for (int32_t i = 1; i <= count; ++i) {
    Bytes record(static_cast<std::size_t>(recordSize), 0);
    record[0] = 0xFF;
    // Each free record links to the next and the last one to the old head, which keeps the earlier
    // free chain reachable. With 2 records present and a count of 3, records 3, 4 and 5 link to 4,
    // 5 and the old head.
    PutLE32(record.data() + 2, i < count ? c + i + 1 : before);
    file.insert(file.end(), record.begin(), record.end());
  }
  // Expects a count of at least 1, as the head moves to record c + 1 in any case.
  SetFreeHead(file, c + 1);
}

Bytes RecordAt(const Bytes& file, int recordSize, int32_t dataOffset, int32_t n) {
  const std::size_t at = OffsetOf(recordSize, dataOffset, n);
  if (at + static_cast<std::size_t>(recordSize) > file.size()) throw std::runtime_error("record beyond the image");
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
               file.begin() + static_cast<std::ptrdiff_t>(at) + recordSize);
}

void PutRecord(Bytes& file, int recordSize, int32_t dataOffset, int32_t n, const uint8_t* bytes) {
  const std::size_t at = OffsetOf(recordSize, dataOffset, n);
  // Putting a record far beyond the end leaves zero bytes in the gap.
  if (file.size() < at + static_cast<std::size_t>(recordSize)) file.resize(at + static_cast<std::size_t>(recordSize), 0);
  std::memcpy(file.data() + at, bytes, static_cast<std::size_t>(recordSize));
}

SubboardInfo InfoOf(const BaseImage& base) {
  SubboardInfo info;
  DecodeSubboardInfo(base.Hdr.data() + SubboardInfoOffset, info);
  return info;
}

void SetInfo(BaseImage& base, const SubboardInfo& info) {
  EncodeSubboardInfo(info, base.Hdr.data() + SubboardInfoOffset);
}

namespace {
std::size_t BucketOffset(int index, int b) {
  // A bucket is a 4-byte record number. Any index other than NumberIndex selects the id table.
  return static_cast<std::size_t>((index == NumberIndex ? NumberIndexOffset : IdIndexOffset) + 4 * b);
}
}  // namespace

int32_t BucketAt(const BaseImage& base, int index, int b) { return GetLE32(base.Hdr.data() + BucketOffset(index, b)); }
void SetBucket(BaseImage& base, int index, int b, int32_t n) { PutLE32(base.Hdr.data() + BucketOffset(index, b), n); }

namespace {
// Taken from the image's own header, so the record functions follow an image whose data offset was
// changed.
int32_t DataOffsetOf(const Bytes& file) { return GetLE32(file.data() + 4); }
}  // namespace

MessageHeader HeaderAt(const BaseImage& base, int32_t n) {
  MessageHeader h;
  DecodeMessageHeader(RecordAt(base.Hdr, MessageHeaderSize, DataOffsetOf(base.Hdr), n).data(), h);
  return h;
}

void SetHeader(BaseImage& base, int32_t n, const MessageHeader& header) {
  uint8_t bytes[MessageHeaderSize];
  EncodeMessageHeader(header, bytes);
  PutRecord(base.Hdr, MessageHeaderSize, DataOffsetOf(base.Hdr), n, bytes);
}

TextBlock BlockAt(const BaseImage& base, int32_t n) {
  TextBlock b;
  DecodeTextBlock(RecordAt(base.Msg, TextBlockSize, DataOffsetOf(base.Msg), n).data(), b);
  return b;
}

MemberRecord MemberAt(const BaseImage& base, int32_t n) {
  MemberRecord m;
  DecodeMemberRecord(RecordAt(base.Mbr, MemberRecordSize, DataOffsetOf(base.Mbr), n).data(), m);
  return m;
}

void SetMember(BaseImage& base, int32_t n, const MemberRecord& record) {
  uint8_t bytes[MemberRecordSize];
  EncodeMemberRecord(record, bytes);
  PutRecord(base.Mbr, MemberRecordSize, DataOffsetOf(base.Mbr), n, bytes);
}

BaseImage NewBase(bool compressed, const std::vector<std::string>& members) {
  BaseImage base;
  base.Hdr = RecordFileImage(MessageHeaderSize, HeaderDataOffset, 0);
  base.Msg = RecordFileImage(TextBlockSize, TextDataOffset, 0);
  base.Mbr = RecordFileImage(MemberRecordSize, MemberDataOffset, 0);
  SubboardInfo info;
  info.InfoText.Assign("Private mail");
  info.InfoName.Assign("Mail");
  info.Compressed = compressed ? 1 : 0;
  // Bytes no field names, which must survive every posting.
  for (int at : {73, 79, 81, 99, 107, 113, 127}) info.Raw[static_cast<std::size_t>(at)] = static_cast<uint8_t>(0xA0 + at % 16);
  SetInfo(base, info);
  for (std::size_t i = 0; i < members.size(); ++i) {
    MemberRecord m;
    m.Name.Assign(members[i]);
    m.Raw[20 + 30] = 0x5A;   // a byte behind the name
    // Marks the record with its own number, so a test can tell whether a rewrite kept the bytes
    // around the fields.
    m.Raw[100] = static_cast<uint8_t>(i + 1);
    const int32_t n = static_cast<int32_t>(i + 1);
    SetMember(base, n, m);
    if (n == 1) {
      // The root of the member tree is stored at byte 12, right behind the file header. It stays 0
      // when there are no members.
      PutLE32(base.Mbr.data() + 12, 1);
      continue;
    }
    // Hang the new node under the tree built so far.
    int32_t cur = GetLE32(base.Mbr.data() + 12);
    // Goes down from the root until a free link turns up, without balancing, so the order of the
    // names decides the shape. SYSOP then ALICE puts record 2 on the left of record 1; equal names
    // go right.
    for (;;) {
      MemberRecord node = MemberAt(base, cur);
      const bool left = m.Name.View() < node.Name.View();
      // Refers to a decoded copy, so the new link reaches the image only through SetMember.
      int32_t& link = left ? node.Left : node.Right;
      if (link == 0) {
        link = n;
        SetMember(base, cur, node);
        break;
      }
      cur = link;
    }
  }
  return base;
}

void WriteBase(const std::string& dir, const std::string& name, const BaseImage& base) {
  const std::string stem = dir + "/" + name;
  // An empty image writes nothing, which is how a test gets a missing file. A file already in the
  // folder is not removed.
  if (!base.Hdr.empty()) WriteWholeFile(stem + ".HDR", base.Hdr);
  if (!base.Msg.empty()) WriteWholeFile(stem + ".MSG", base.Msg);
  if (!base.Mbr.empty()) WriteWholeFile(stem + ".MBR", base.Mbr);
}

BaseImage ReadBase(const std::string& dir, const std::string& name) {
  const std::string stem = dir + "/" + name;
  return {ReadWholeFileBytes(stem + ".HDR"), ReadWholeFileBytes(stem + ".MSG"), ReadWholeFileBytes(stem + ".MBR")};
}

Bytes FromHex(const std::string& text) {
  Bytes bytes;
  // The first digit of a pair waits here until the second arrives, even across blanks; -1 means
  // none is waiting. In the same way repeat is -1 outside a count.
  int high = -1;
  int repeat = -1;
  bool comment = false;
  for (char c : text) {
    if (comment) {
      if (c == '\n') comment = false;
      continue;
    }
    if (c == '#') {
      comment = true;
      continue;
    }
    if (c == '*') {
      // "00*63": the byte before, 63 times in all.
      if (bytes.empty() || high >= 0) throw std::runtime_error("repeat without a byte");
      repeat = 0;
      continue;
    }
    if (repeat >= 0 && c >= '0' && c <= '9') {
      // Digits right after the star belong to the count, so a blank or another character must end
      // it before the next byte.
      repeat = repeat * 10 + (c - '0');
      continue;
    }
    // The byte is already there once, so "00*63" adds 62 more.
    if (repeat > 0) bytes.insert(bytes.end(), static_cast<std::size_t>(repeat - 1), bytes.back());
    repeat = -1;
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else continue;
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  // A count at the very end of the text has no following character to end it, so it is applied
  // here.
  if (repeat > 0) bytes.insert(bytes.end(), static_cast<std::size_t>(repeat - 1), bytes.back());
  if (high >= 0) throw std::runtime_error("odd number of hex digits");
  return bytes;
}

std::string ToHex(const Bytes& bytes, std::size_t from, std::size_t count) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = from; i < from + count && i < bytes.size(); ++i) {
    // Lines break after 16 bytes counted from the start of the dump, not from the file offset.
    if (i > from) out += (i - from) % 16 == 0 ? '\n' : ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace zunk::test
