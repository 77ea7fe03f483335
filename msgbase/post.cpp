// Posting one message: its number and id, its text, its place in both hash
// indexes, and its links into the thread, the posting order and the
// recipient's mailbox, all under the .HDR and .MSG header locks. A posting
// reads and decides everything before it writes anything, and then writes
// all of it through the rollback journal (msgbase/journal.h): it is either
// whole in the base or not there at all.
#include "msgbase/post.h"

#include <algorithm>
#include <memory>
#include <string>

#include "msgbase/encode.h"
#include "msgbase/idsearch.h"
#include "msgbase/journal.h"
#include "msgbase/links.h"

#include "hostcfg/textutil.h"
#include "platform/console/console.h"
#include "platform/sysoplog.h"
#include "platform/platform.h"
#include "recfile/locking.h"
#include "recfile/recfile.h"
#include "recfile/stage.h"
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

// Read straight into the bytes the header carries, which the decoding
// then leaves where they are.
void ReadHeader(int32_t n, MessageHeader& header) {
  ReadRecord(Base.HeaderFile, n, header.Raw.data());
  DecodeMessageHeader(header.Raw.data(), header);
}

void WriteHeader(int32_t n, const MessageHeader& header) {
  uint8_t bytes[MessageHeaderSize];
  EncodeMessageHeader(header, bytes);
  WriteRecord(Base.HeaderFile, n, bytes);
}

// A posting that would link into damage writes nothing and says why.
LinkOutcome RefuseDamage(const std::string& what) {
  const std::string line =
      "Damaged base " + FileNameOf(Base.HeaderFile.File) + ": " + what + "; nothing posted (zunkmb repair mends it)";
  NoteReport(line);
  ConWriteLn(line);
  return LinkOutcome::Damaged;
}

std::string refusal;   // PostRefusal's

// The message answered, as the caller named it.
std::string AnsweredName(int32_t replyTo) {
  if (replyTo > 0) return "id " + std::to_string(replyTo);
  return "number " + std::to_string(-static_cast<int64_t>(replyTo));
}

// A reply that cannot be linked as asked writes nothing: a message that
// answers itself is a fault of the base.
LinkOutcome RefuseReply(const std::string& why) {
  refusal = why;
  NoteReport("Reply refused: " + why + "; nothing posted");
  return LinkOutcome::Refused;
}

// The message answered: looked up by Id (replyTo > 0) or by Number (< 0).
int32_t FindMessageAnswered(int32_t replyTo, MessageHeader& parent) {
  if (replyTo > 0) return FindHeader(IdIndex, replyTo, parent);
  if (replyTo < 0) {
    return FindHeader(NumberIndex, static_cast<int32_t>(0u - static_cast<uint32_t>(replyTo)), parent);
  }
  return 0;
}

// Thread: a message that answers none starts its own thread; a reply goes
// behind the newest reply already placed under its parent (the parent itself
// when it had none), between that message and the one that followed it.
void LinkIntoThread(MessageHeader& header, int32_t replyTo) {
  MessageHeader parent;
  const int32_t parentRecord = FindMessageAnswered(replyTo, parent);
  if (parentRecord == 0) {
    StartThread(header);
    return;
  }
  const int32_t newestReplyId = ReplyUnder(header, parent);
  WriteHeader(parentRecord, parent);

  MessageHeader placedAfter;
  const int32_t placedAfterRecord = FindHeader(IdIndex, newestReplyId, placedAfter);
  // Not found: ThreadPrev and ThreadNext stay as the caller set them.
  if (placedAfterRecord == 0) return;
  PlaceInThreadAfter(header, placedAfter);
  WriteHeader(placedAfterRecord, placedAfter);
  if (header.ThreadNext == 0) return;
  MessageHeader followingMessage;
  const int32_t followingRecord = FindHeader(IdIndex, header.ThreadNext, followingMessage);
  if (followingRecord != 0) {
    followingMessage.ThreadPrev = header.Id;
    WriteHeader(followingRecord, followingMessage);
  }
}

// Posting order: the new message goes behind the base's last message, which
// must be there (and not the new message itself) and have no successor yet.
// LastNumber itself is moved with the counters afterwards.
LinkOutcome LinkIntoPostingOrder(MessageHeader& header, int32_t n) {
  header.PrevNumber = Base.Info.LastNumber;
  header.NextNumber = 0;
  header.NextRecord = 0;
  if (header.PrevNumber == 0) {
    Base.Info.FirstNumber = header.Number;
    Base.Info.LastNumber = header.Number;
    WriteSubboardInfo();
    return LinkOutcome::Linked;
  }
  MessageHeader lastMessage;
  const int32_t lastRecord = FindHeader(NumberIndex, header.PrevNumber, lastMessage);
  // The refusal's words are made only for a refusal.
  const auto named = [&] { return "message " + std::to_string(header.PrevNumber) + ", the last of the posting order,"; };
  if (lastRecord == 0 || lastRecord == n) return RefuseDamage(named() + " is not in the base");
  if (lastMessage.NextNumber != 0 || lastMessage.NextRecord != 0)
    return RefuseDamage(named() + " already has a successor");
  lastMessage.NextNumber = header.Number;
  lastMessage.NextRecord = n;
  WriteHeader(lastRecord, lastMessage);
  return LinkOutcome::Linked;
}

// The recipient's mailbox, when the recipient has a MemberRecord: the new
// message becomes its last mail, behind the one before, which must be there
// and have no successor yet.
LinkOutcome LinkIntoMembersMailbox(MessageHeader& header, int32_t n) {
  MemberRecord member;
  const int32_t memberRecord = FindMember(header.To.View(), member);
  if (memberRecord == 0) return LinkOutcome::Linked;
  if (member.LastMail == 0) {
    MailToEmptyMailbox(header, member);
    WriteMember(memberRecord, member);
    return LinkOutcome::Linked;
  }
  MessageHeader lastMail;
  const int32_t lastMailRecord = FindHeader(NumberIndex, member.LastMail, lastMail);
  const auto named = [&] {
    return "message " + std::to_string(member.LastMail) + ", the last mail of " + std::string(member.Name.View()) + ",";
  };
  if (lastMailRecord == 0 || lastMailRecord == n) return RefuseDamage(named() + " is not in the base");
  if (lastMail.NextMail != 0 || lastMail.NextMailRecord != 0)
    return RefuseDamage(named() + " already has a successor");
  MailBehind(header, n, lastMail, member);
  WriteHeader(lastMailRecord, lastMail);
  WriteMember(memberRecord, member);
  return LinkOutcome::Linked;
}

LinkOutcome LinkIntoMailbox(MessageHeader& header, int32_t n) {
  if (header.To.Empty()) return LinkOutcome::Linked;
  // Nested in the posting's own .MBR lock, which it holds to its last write.
  if (!LockHeader(Base.MemberFile)) return LinkOutcome::NoMailboxLock;
  const LinkOutcome outcome = LinkIntoMembersMailbox(header, n);
  UnlockHeader(Base.MemberFile);
  return outcome;
}

void CountMessage(const MessageHeader& header) {
  // Number is the final one here: indexing may have raised it.
  Base.Info.MessageCount = AddWrapping(Base.Info.MessageCount, 1);
  Base.Info.HighestNumber = header.Number;
  if (Base.Info.FirstNumber == 0) Base.Info.FirstNumber = header.Number;
  Base.Info.LastNumber = header.Number;
  WriteSubboardInfo();
}

// Just before the first write: every header lock the posting holds must
// still be in force.
bool LocksStillHeld(bool memberLocked) {
  RecordFile* files[] = {&Base.HeaderFile, &Base.TextFile, &Base.MemberFile};
  return HeaderLocksStillHeld(files, memberLocked ? 3 : 2);
}

// The lines of a base that was compressed when last read, encoded ahead of
// the locks: the encoder is the costliest work of a posting (about half a
// microsecond a line), which the other nodes would otherwise wait out. The
// typed lines stay as they are, for a base found plain under the lock.
// The list is made only for such a base: a posting into a plain one would
// otherwise clear and tear down all of its slots for nothing.
struct EncodedAhead {
  std::unique_ptr<LineList> Lines;
};

void EncodeAhead(const LineList& lines, EncodedAhead& ahead) {
  ahead.Lines = std::make_unique<LineList>();
  ahead.Lines->Count = lines.Count;
  for (int i = 0; i < lines.Count; ++i) {
    const TextLine* line = lines.Lines[static_cast<std::size_t>(i)].get();
    if (line == nullptr) continue;
    auto copy = std::make_unique<TextLine>(*line);
    EncodeLine(*copy);
    ahead.Lines->Lines[static_cast<std::size_t>(i)] = std::move(copy);
  }
}

// Under the .HDR and .MSG locks: first an interrupted posting is rolled back;
// then the whole posting is worked out with the files staged (every record
// read once, every change held in memory), and only when it is complete,
// links into no damage and the locks are still held is it written, through
// the journal. Anything short of that writes nothing and gives 0.
int32_t PostUnderLocks(LineList& lines, EncodedAhead& ahead, MessageHeader& header, int32_t replyTo,
                       bool progress) {
  if (RecoverPendingJournal() == Recovery::Refused) return 0;
  StageBaseChanges();
  // The file header, the counters and both indexes in one read.
  PrefetchStaged(Base.HeaderFile.File, 0,
                 static_cast<uint16_t>(std::min<int32_t>(Base.HeaderFile.DataOffset, 0xFFFF)));
  ReadSubboardInfo();   // the counters afresh, under the lock
  if (progress) {
    ConWrite("Saving");
    ConUpdate();   // progress is shown as it happens, never cutting the posting short
  }
  header.Number = AddWrapping(Base.Info.HighestNumber, 1);
  // Whether the base is compressed is what the counters read under the lock
  // say, whatever they said when the lines were encoded ahead.
  const bool compressed = Base.Info.Compressed != 0;
  const int32_t n = compressed && ahead.Lines ? StoreMessage(header, *ahead.Lines, false, progress)
                                             : StoreMessage(header, lines, compressed, progress);
  // No text block: nothing is linked or counted.
  if (n == 0) {
    DiscardBaseChanges();
    return 0;
  }
  const bool memberLocked = !header.To.Empty();
  if (memberLocked && !LockHeader(Base.MemberFile)) {
    DiscardBaseChanges();
    return 0;
  }
  bool written = false;
  if (LinkMessage(header, replyTo, n) == LinkOutcome::Linked) {
    CountMessage(header);
    if (LocksStillHeld(memberLocked)) {
      CommitBaseChanges();
      written = true;
    }
  }
  if (!written) DiscardBaseChanges();
  if (memberLocked) UnlockHeader(Base.MemberFile);
  return written ? n : 0;
}

// A program's first posting would otherwise take most of its memory from
// the system under the locks, a page at a time: the staged bytes, the
// journal's image, the id search's runs and the deep stack of its reads.
// Touched once before the first lock, that memory is the program's own
// when the posting runs, and the other nodes wait that much less. Sized to
// what a posting uses: a program's first posting then takes about six pages
// from the system under the locks (its code's among them) where twice the
// memory took three, and every page touched beyond what it uses is a fault
// that each process pays for nothing.
constexpr std::size_t kWarmHeap = 48 * 1024;
constexpr std::size_t kWarmStack = 16 * 1024;
constexpr std::size_t kPage = 4096;
bool memory_warmed = false;

__attribute__((noinline)) void WarmStack() {
  uint8_t deep[kWarmStack];
  volatile uint8_t* touch = deep;
  for (std::size_t i = 0; i < kWarmStack; i += kPage) touch[i] = 0;
}

void WarmMemory() {
  if (memory_warmed) return;
  memory_warmed = true;
  WarmStack();
  // Freed again at once, the block stays with the program's heap.
  auto* block = static_cast<volatile uint8_t*>(::operator new(kWarmHeap));
  for (std::size_t i = 0; i < kWarmHeap; i += kPage) block[i] = 0;
  ::operator delete(const_cast<uint8_t*>(block));
}

}  // namespace

const std::string& PostRefusal() { return refusal; }

int32_t PostMessage(LineList& lines, MessageHeader& header, int32_t replyTo, bool progress,
                    bool assignId) {
  refusal.clear();
  if (MultiNode) WarmMemory();
  // The handles the posting uses besides the base's own, the journal's and
  // the ones the lost-lock questions go through, are opened before the first
  // lock, so that another node does not wait on the openings. Opening reads
  // nothing: everything the posting reads is still read under its locks.
  OpenJournalIfThere();
  OpenLockProbe(Base.HeaderFile);
  OpenLockProbe(Base.TextFile);
  if (!header.To.Empty()) OpenLockProbe(Base.MemberFile);
  // The id is drawn before the locks. A process new to its minute first
  // learns, without the lock, how far the taken ids below it run, so that
  // in a burst of postings the search under the lock reads only what was
  // posted meanwhile instead of every id the minute has given out; not while
  // its last posting found its id free at once.
  if (assignId) header.Id = MakeMessageId(header);
  LearnChainEnds(header.Id);
  if (assignId && MultiNode && !IdsKnownFor(header.Id) && LookAheadPays()) LearnTakenIds(header.Id);
  EncodedAhead ahead;
  if (MultiNode && Base.Info.Compressed != 0) EncodeAhead(lines, ahead);
  if (!LockHeader(Base.HeaderFile)) return 0;
  if (!LockHeader(Base.TextFile)) {
    UnlockHeader(Base.HeaderFile);
    return 0;
  }
  const int32_t result = PostUnderLocks(lines, ahead, header, replyTo, progress);
  if (result != 0) NoteIdTaken(header.Id, result);   // written: the id is in IdIndex now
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
  // The free id below a taken one comes from the id search, which reads
  // each bucket and header once and skips the ids this process knows to be
  // taken; it is the id stepping down one at a time reaches.
  const bool idFree = !IdKnownTaken(header.Id) && IndexInsertAfter(header, IdIndex, n, IdRecordAbove(header.Id));
  if (!idFree) {
    do {
      header.Id = FreeIdBelow(header.Id);
      changed = true;
    } while (!IndexInsertAfter(header, IdIndex, n, IdRecordAbove(header.Id)));
  }
  NoteIdFirstTry(idFree);
  if (changed) WriteHeader(n, header);
  return n;
}

bool IndexInsert(MessageHeader& header, int index, int32_t n) {
  return IndexInsertAfter(header, index, n, 0);
}

bool IndexInsertAfter(MessageHeader& header, int index, int32_t n, int32_t after) {
  const int32_t key = HeaderKey(header, index);
  const int32_t b = BucketOf(key);
  MessageHeader buffer;
  int32_t prev = 0;
  int32_t cur = 0;
  ChainWalk walk;
  // A header of the chain with a higher key is a place the walk from the
  // bucket would pass: the walk may go on from there.
  if (after > 0 && after <= RecordCount(Base.HeaderFile)) {
    ReadHeader(after, buffer);
    if (buffer.Status != 0xFF && HeaderKey(buffer, index) > key && BucketOf(HeaderKey(buffer, index)) == b) {
      prev = after;
      cur = HeaderChain(buffer, index);
      walk.Step();
      if (cur == 0) {
        // The end of the chain: the new header closes it.
        HeaderChain(header, index) = 0;
        WriteHeader(n, header);
        HeaderChain(buffer, index) = n;
        WriteHeader(prev, buffer);
        return true;
      }
    } else if (index == IdIndex) {
      ForgetIdHeaderAt(b, after);
    }
  } else if (after > 0 && index == IdIndex) {
    ForgetIdHeaderAt(b, after);
  }
  if (prev == 0) cur = ReadBucket(index, b);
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
  // The headers passed in IdIndex stay known: a later walk for a lower id
  // starts from the lowest of them.
  const bool noting = index == IdIndex;
  int32_t walked = 0;
  while (cur != 0 && walk.Step()) {
    ReadHeader(cur, buffer);
    ++walked;
    const int32_t found = HeaderKey(buffer, index);
    if (noting) {
      NoteIdWalk(walked);
      if (found > key) NoteIdHeader(found, cur);
    }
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

LinkOutcome LinkMessage(MessageHeader& header, int32_t replyTo, int32_t n) {
  if (replyTo != 0) {
    // Looked up now, with the new header in the indexes: an id it was given
    // (or moved down to) that equals the one answered finds the new message,
    // which would become its own parent and leave its thread in a loop.
    MessageHeader parent;
    if (FindMessageAnswered(replyTo, parent) == n)
      return RefuseReply("the message would answer itself (" + AnsweredName(replyTo) + ")");
  }
  LinkIntoThread(header, replyTo);
  LinkOutcome outcome = LinkIntoPostingOrder(header, n);
  if (outcome == LinkOutcome::Linked) outcome = LinkIntoMailbox(header, n);
  if (outcome == LinkOutcome::Linked) WriteHeader(n, header);
  return outcome;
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
  return CompareStoredNames(key + MbrNameAt, node + MbrNameAt, decltype(MemberRecord::Name)::Capacity);
}

}  // namespace zunk
