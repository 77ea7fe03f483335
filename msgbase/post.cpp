// Posting one message: its number and id, its text, its place in both hash
// indexes, and its links into the thread, the posting order and the
// recipient's mailbox, all under the .HDR and .MSG header locks.
#include "msgbase/post.h"

#include "hostcfg/textutil.h"
#include "platform/console/console.h"
#include "platform/platform.h"
#include "recfile/recfile.h"
#include "recfile/tree.h"

namespace zunk {

namespace {

// Keys move by one on a collision; the arithmetic wraps rather than
// overflows on a key read from a damaged file.
int32_t AddWrapping(int32_t value, int32_t delta) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(delta));
}

// Every walk along a chain on disk stops after as many steps as the .HDR
// file holds records, so a cycle in a damaged file ends. The count is taken
// only when a walk goes past its first step: most walks stop there, and
// inside a posting the file holds at least the record just allocated.
struct ChainWalk {
  int32_t Steps = 0;
  int32_t Limit = -1;
  bool Step() {
    ++Steps;
    if (Steps == 1) return true;
    if (Limit < 0) Limit = RecordCount(Base.HeaderFile);
    return Steps <= Limit;
  }
};

void ReadHeader(int32_t n, MessageHeader& header) {
  uint8_t bytes[MessageHeaderSize];
  ReadRecord(Base.HeaderFile, n, bytes);
  DecodeMessageHeader(bytes, header);
}

void WriteHeader(int32_t n, const MessageHeader& header) {
  uint8_t bytes[MessageHeaderSize];
  EncodeMessageHeader(header, bytes);
  WriteRecord(Base.HeaderFile, n, bytes);
}

}  // namespace

int32_t PostMessage(LineList& lines, MessageHeader& header, int32_t replyTo, bool progress,
                    bool assignId) {
  int32_t result = 0;
  if (!LockHeader(Base.HeaderFile)) return 0;
  if (!LockHeader(Base.TextFile)) {
    UnlockHeader(Base.HeaderFile);
    return 0;
  }
  ReadSubboardInfo();   // the counters afresh, under the lock
  if (progress) {
    ConWrite("Saving");
    ConUpdate();   // progress is shown as it happens, never cutting the posting short
  }
  header.Number = AddWrapping(Base.Info.HighestNumber, 1);
  if (assignId) header.Id = MakeMessageId(header);
  result = StoreMessage(header, lines, Base.Info.Compressed != 0, progress);
  if (result != 0) {
    LinkMessage(header, replyTo, result);
    // Number is the final one here: indexing may have raised it.
    Base.Info.MessageCount = AddWrapping(Base.Info.MessageCount, 1);
    Base.Info.HighestNumber = header.Number;
    if (Base.Info.FirstNumber == 0) Base.Info.FirstNumber = header.Number;
    Base.Info.LastNumber = header.Number;
    WriteSubboardInfo();
  }
  UnlockHeader(Base.TextFile);
  UnlockHeader(Base.HeaderFile);
  return result;
}

int32_t StoreMessage(MessageHeader& header, LineList& lines, bool encode, bool progress) {
  if (!LockHeader(Base.HeaderFile)) return 0;
  const int32_t first = WriteText(lines, encode, progress);
  header.FirstBlock = first;
  const int32_t result = first != 0 ? IndexHeader(header) : 0;
  UnlockHeader(Base.HeaderFile);
  return result;
}

int32_t IndexHeader(MessageHeader& header) {
  int32_t n = 0;
  AllocateRecord(Base.HeaderFile, n);
  // An allocation that gave no record leaves nothing to index.
  if (n <= 0) return 0;
  bool changed = false;
  // A number in use moves the message up to the next free one, an id in use
  // down to the next free one.
  while (!IndexInsert(header, NumberIndex, n)) {
    header.Number = AddWrapping(header.Number, 1);
    changed = true;
  }
  while (!IndexInsert(header, IdIndex, n)) {
    header.Id = AddWrapping(header.Id, -1);
    changed = true;
  }
  if (changed) WriteHeader(n, header);
  return n;
}

bool IndexInsert(MessageHeader& header, int index, int32_t n) {
  const int32_t key = HeaderKey(header, index);
  const int32_t b = BucketOf(key);
  int32_t cur = ReadBucket(index, b);
  // Only 0 ends a chain. Any other link is read, and one to a record the
  // file does not hold fails as a read.
  if (cur == 0) {
    HeaderChain(header, index) = 0;
    WriteHeader(n, header);
    WriteBucket(index, b, n);
    return true;
  }
  // Chains run by descending key, so the walk stops at the first key not
  // above the new one. The new header is written before anything links to it.
  MessageHeader buffer;
  int32_t prev = 0;
  ChainWalk walk;
  while (cur != 0 && walk.Step()) {
    ReadHeader(cur, buffer);
    const int32_t found = HeaderKey(buffer, index);
    if (found == key) return false;
    if (found < key) {
      HeaderChain(header, index) = cur;
      WriteHeader(n, header);
      if (prev == 0) {
        WriteBucket(index, b, n);
      } else {
        ReadHeader(prev, buffer);
        HeaderChain(buffer, index) = n;
        WriteHeader(prev, buffer);
      }
      return true;
    }
    prev = cur;
    cur = HeaderChain(buffer, index);
  }
  // The end of the chain, or the end of the walk in a chain that never ends:
  // the new header closes it.
  HeaderChain(header, index) = 0;
  WriteHeader(n, header);
  ReadHeader(prev, buffer);
  HeaderChain(buffer, index) = n;
  WriteHeader(prev, buffer);
  return true;
}

int32_t FindHeader(int index, int32_t key, MessageHeader& buffer) {
  int32_t cur = ReadBucket(index, BucketOf(key));
  ChainWalk walk;
  while (cur != 0) {
    if (!walk.Step()) return 0;
    ReadHeader(cur, buffer);
    if (HeaderKey(buffer, index) == key) return cur;
    if (HeaderKey(buffer, index) < key) return 0;
    cur = HeaderChain(buffer, index);
  }
  return 0;
}

int32_t MakeMessageId(const MessageHeader& header) {
  const int y = header.Date.Year;
  const int m = header.Date.Month;
  const int d = header.Date.Day;
  const int h = header.Time.Hour;
  const int mi = header.Time.Minute;
  const int r = Platform().Random128() & 127;
  // Years count from 87 in the top five bits, as the non-negative remainder.
  const int yearPart = (((y - 87) * 8) % 256 + 256) % 256;
  const uint32_t b3 = static_cast<uint8_t>(yearPart + m / 2);
  const uint32_t b2 = static_cast<uint8_t>((m % 2) * 128 + d * 4 + h / 8);
  const uint32_t b1 = static_cast<uint8_t>((h % 8) * 32 + mi / 2);
  const uint32_t b0 = static_cast<uint8_t>((mi % 2) * 128 + r);
  const uint32_t v = (b3 << 24) | (b2 << 16) | (b1 << 8) | b0;
  // The id is the value's magnitude read as a signed long.
  const uint32_t id = (v & 0x80000000u) != 0 ? 0u - v : v;
  return static_cast<int32_t>(id);
}

void LinkMessage(MessageHeader& header, int32_t replyTo, int32_t n) {
  MessageHeader a;
  MessageHeader b;
  // Thread.
  int32_t parent = 0;
  if (replyTo > 0) {
    parent = FindHeader(IdIndex, replyTo, a);
  } else if (replyTo < 0) {
    parent = FindHeader(NumberIndex, static_cast<int32_t>(0u - static_cast<uint32_t>(replyTo)), a);
  }
  if (parent == 0) {
    header.ThreadRoot = header.Id;
    header.ReplyTo = 0;
    header.ThreadLast = header.Id;
    header.ThreadPrev = 0;
    header.ThreadNext = 0;
  } else {
    header.ThreadRoot = a.ThreadRoot;
    header.ReplyTo = a.Id;
    header.ThreadLast = header.Id;
    const int32_t t = a.ThreadLast;
    a.ThreadLast = header.Id;
    a.ReplyCount = AddWrapping(a.ReplyCount, 1);
    WriteHeader(parent, a);
    // The new reply goes behind the newest reply already placed under the
    // parent (the parent itself when it had none).
    const int32_t s = FindHeader(IdIndex, t, b);
    if (s != 0) {
      header.ThreadPrev = t;
      header.ThreadNext = b.ThreadNext;
      b.ThreadNext = header.Id;
      WriteHeader(s, b);
      if (header.ThreadNext != 0) {
        const int32_t u = FindHeader(IdIndex, header.ThreadNext, b);
        if (u != 0) {
          b.ThreadPrev = header.Id;
          WriteHeader(u, b);
        }
      }
    }
  }
  // Posting order.
  header.PrevNumber = Base.Info.LastNumber;
  header.NextNumber = 0;
  header.NextRecord = 0;
  if (header.PrevNumber == 0) {
    Base.Info.FirstNumber = header.Number;
    Base.Info.LastNumber = header.Number;
    WriteSubboardInfo();
  } else {
    const int32_t p = FindHeader(NumberIndex, header.PrevNumber, a);
    if (p != 0) {
      a.NextNumber = header.Number;
      a.NextRecord = n;
      WriteHeader(p, a);
    }
  }
  // Mailbox.
  if (!header.To.Empty() && LockHeader(Base.MemberFile)) {
    MemberRecord member;
    const int32_t m = FindMember(header.To.View(), member);
    if (m != 0) {
      if (member.LastMail == 0) {
        member.LastMail = header.Number;
        member.FirstMail = header.Number;
        WriteMember(m, member);
        header.PrevMail = 0;
        header.NextMail = 0;
        header.NextMailRecord = 0;
      } else {
        const int32_t q = FindHeader(NumberIndex, member.LastMail, a);
        if (q != 0) {
          header.PrevMail = a.Number;
          header.NextMail = 0;
          header.NextMailRecord = 0;
          a.NextMail = header.Number;
          a.NextMailRecord = n;
          WriteHeader(q, a);
          member.LastMail = header.Number;
          WriteMember(m, member);
        }
      }
    }
    UnlockHeader(Base.MemberFile);
  }
  WriteHeader(n, header);
}

int32_t FindMember(std::string_view name, MemberRecord& record) {
  uint8_t key[MemberRecordSize] = {};
  CountedString<25> wanted;
  wanted.Assign(name);
  UpperCaseInPlace(wanted);
  wanted.Store(key + MbrNameAt);
  if (!Base.MemberFile.IsOpen) return 0;
  int32_t position = 0;
  int32_t parent = 0;
  uint8_t result = 0;
  TreeSearch(Base.MemberFile, key, CompareMemberNames, position, parent, result);
  if (result != 1) return 0;
  ReadMember(position, record);
  return position;
}

uint8_t CompareMemberNames(const uint8_t* key, const uint8_t* node) {
  CountedString<25> a;
  CountedString<25> b;
  a.Load(key + MbrNameAt);
  b.Load(node + MbrNameAt);
  const std::size_t common = a.Length < b.Length ? a.Length : b.Length;
  for (std::size_t i = 0; i < common; ++i) {
    if (a.Chars[i] != b.Chars[i]) return a.Chars[i] < b.Chars[i] ? 0 : 2;
  }
  if (a.Length == b.Length) return 1;
  return a.Length < b.Length ? 0 : 2;
}

}  // namespace zunk
