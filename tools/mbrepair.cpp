// zunkmb repair: under the header locks, rolls back a posting cut short
// that left its journal, then rebuilds what the base says about its
// messages from the messages that are there: their numbers, both indexes,
// the posting order, threads and mailboxes, the counters and both free
// lists. A message is kept whenever its header and the first block of its
// text read; what disagrees with it is changed, never the message dropped.
// Every change is printed; with --dry-run nothing is written. Before its
// first change it copies the three files beside the base under a dated name.
//
// What a writer without the journal leaves when it is cut short is mended
// the same way: records and blocks that no message holds go to their free
// lists, a free list that runs into a message, in a cycle or past the end of
// its file is made again from what is free, and a message whose links were
// only half made is linked whole. What has no safe mend (a text that breaks
// off, a date the calendar does not have, a broken member tree) is named and
// left, and the repair fails.
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hostcfg/textutil.h"
#include "msgbase/base.h"
#include "msgbase/journal.h"
#include "msgbase/layout.h"
#include "msgbase/links.h"
#include "msgbase/post.h"
#include "platform/platform.h"
#include "recfile/locking.h"
#include "recfile/recfile.h"
#include "recfile/tree.h"
#include "tools/mbfiles.h"
#include "tools/progress.h"
#include "tools/toollog.h"
#include "tools/zunkmb.h"

namespace zunk {
namespace {

std::string Decimal(int64_t value) { return std::to_string(value); }

struct Repair {
  std::string Label;
  bool DryRun = false;
  int Changes = 0;
  int Unmended = 0;
  std::string BackupStem;   // set once the copies are made

  void Change(const std::string& where, const std::string& what) {
    ++Changes;
    OutLine(where + ": " + what);
  }
  void Damage(const std::string& where, const std::string& what) {
    ++Unmended;
    OutLine(where + ": not mended: " + what);
  }
  // A message whose header or text does not read at all: it leaves the
  // base, and the backup keeps its bytes.
  void GiveUp(const std::string& where, const std::string& what) {
    ++Changes;
    ++Unmended;
    OutLine(where + ": given up: " + what);
  }
};

// What a file's free list holds, walked from FreeHead as far as it can be
// trusted: to its end, to a link past the end of the file (a file cut
// short), to a cycle, or to a record that a message uses.
struct FreeListWalk {
  std::vector<int32_t> Records;
  enum End : uint8_t { Whole, Beyond, Cycle, InUse, Invalid } Ends = Whole;
  int32_t From = 0;   // the record whose NextFree made the end, 0: FreeHead
  int32_t At = 0;     // where that link led
};

// What the repair works on: every record as read, changed in memory.
struct Records {
  int32_t HeaderCount = 0, BlockCount = 0, MemberCount = 0;
  std::vector<MessageHeader> Headers, HeadersBefore;   // from 1
  std::vector<RecordPrefix> HeaderPrefix, BlockPrefix;
  std::vector<uint8_t> BlockStatus;
  std::vector<int32_t> BlockNext;
  std::vector<MemberRecord> Members, MembersBefore;
  std::vector<int32_t> Buckets[2], BucketsBefore[2];
  FileHeader HdrFile, MsgFile;
  SubboardInfo InfoBefore;
  int64_t Partial[3] = {0, 0, 0};   // bytes behind the last whole record

  // The plan.
  std::vector<uint8_t> Kept;              // header records that stay messages
  std::vector<uint8_t> GivenUp;           // messages whose text does not read (named already)
  std::vector<int32_t> Order;             // the posting order made again
  std::vector<int32_t> HeaderList, BlockList;   // the free lists to be
  std::vector<int32_t> BlockMends;        // blocks of a text whose Status becomes 1
  bool HeaderListChanges = false, BlockListChanges = false;
};

// Every record of the three files in runs, and both index tables; on a
// terminal, standard error shows how many records have been read.
void ReadRecords(Records& r, const std::string& label) {
  r.HeaderCount = std::max(RecordCount(Base.HeaderFile), 0);
  r.BlockCount = std::max(RecordCount(Base.TextFile), 0);
  r.MemberCount = std::max(RecordCount(Base.MemberFile), 0);
  Progress progress;
  ProgressStart(progress, "repair " + label, "records",
                static_cast<int64_t>(r.HeaderCount) + r.BlockCount + r.MemberCount);
  int64_t done = 0;
  const auto step = [&](int32_t run) { ProgressStep(progress, done += run); };
  r.Headers.assign(static_cast<std::size_t>(r.HeaderCount) + 1, MessageHeader{});
  r.HeaderPrefix.assign(r.Headers.size(), RecordPrefix{});
  ReadRecordRuns(Base.HeaderFile, r.HeaderCount, [&](int32_t n, const uint8_t* bytes) {
    DecodeMessageHeader(bytes, r.Headers[n]);
    DecodeRecordPrefix(bytes, r.HeaderPrefix[n]);
  }, step);
  r.HeadersBefore = r.Headers;
  const std::size_t blocks = static_cast<std::size_t>(r.BlockCount) + 1;
  r.BlockNext.assign(blocks, 0);
  r.BlockStatus.assign(blocks, 0);
  r.BlockPrefix.assign(blocks, RecordPrefix{});
  ReadRecordRuns(Base.TextFile, r.BlockCount, [&](int32_t n, const uint8_t* bytes) {
    r.BlockNext[n] = GetLE32(bytes + BlockNextAt);
    r.BlockStatus[n] = bytes[BlockStatusAt];
    DecodeRecordPrefix(bytes, r.BlockPrefix[n]);
  }, step);
  r.Members.assign(static_cast<std::size_t>(r.MemberCount) + 1, MemberRecord{});
  ReadRecordRuns(Base.MemberFile, r.MemberCount,
                 [&](int32_t n, const uint8_t* bytes) { DecodeMemberRecord(bytes, r.Members[n]); }, step);
  ProgressEnd(progress);
  r.MembersBefore = r.Members;
  for (int index = 0; index < 2; ++index) {
    r.Buckets[index].assign(BucketCount, 0);
    ReadIndexTable(index, r.Buckets[index].data());
    r.BucketsBefore[index] = r.Buckets[index];
  }
  ReadFileHeader(Base.HeaderFile, r.HdrFile);
  ReadFileHeader(Base.TextFile, r.MsgFile);
  r.InfoBefore = Base.Info;
  r.Partial[0] = PartialRecordBytes(Base.HeaderFile);
  r.Partial[1] = PartialRecordBytes(Base.TextFile);
  r.Partial[2] = PartialRecordBytes(Base.MemberFile);
}

bool InFile(const Records& r, int32_t record) { return record >= 1 && record <= r.HeaderCount; }
bool BlockInFile(const Records& r, int32_t block) { return block >= 1 && block <= r.BlockCount; }

// A free list from FreeHead, as far as it can be trusted; in_use stops it
// at a record something else holds.
template <typename InUse>
FreeListWalk WalkFreeList(int32_t head, int32_t count, const std::vector<RecordPrefix>& prefix, InUse in_use) {
  FreeListWalk walk;
  std::vector<uint8_t> seen(static_cast<std::size_t>(count) + 1, 0);
  int32_t from = 0;
  for (int32_t n = head; n != 0; from = n, n = prefix[static_cast<std::size_t>(n)].NextFree) {
    FreeListWalk::End end = FreeListWalk::Whole;
    if (n > count) end = FreeListWalk::Beyond;
    else if (n < 1) end = FreeListWalk::Invalid;
    else if (seen[n]) end = FreeListWalk::Cycle;
    else if (in_use(n)) end = FreeListWalk::InUse;
    if (end != FreeListWalk::Whole) {
      walk.Ends = end;
      walk.From = from;
      walk.At = n;
      return walk;
    }
    seen[n] = 1;
    walk.Records.push_back(n);
  }
  return walk;
}

// The records either index's chains reach, and those the posting order
// from FirstNumber along NextRecord reaches: what the base itself names.
std::vector<uint8_t> NamedRecords(const Records& r) {
  std::vector<uint8_t> named(r.Headers.size(), 0);
  for (int index = 0; index < 2; ++index) {
    std::vector<uint8_t> seen(r.Headers.size(), 0);
    for (int32_t b = 0; b < BucketCount; ++b)
      for (int32_t n = r.Buckets[index][b]; InFile(r, n) && !seen[n];
           n = index == NumberIndex ? r.Headers[n].NumberChain : r.Headers[n].IdChain)
        seen[n] = named[n] = 1;
  }
  std::vector<uint8_t> seen(r.Headers.size(), 0);
  if (Base.Info.FirstNumber != 0) {
    int32_t first = 0;
    for (int32_t n = r.Buckets[NumberIndex][BucketOf(Base.Info.FirstNumber)]; InFile(r, n) && !seen[n] && first == 0;
         n = r.Headers[n].NumberChain) {
      seen[n] = 1;
      if (r.Headers[n].Number == Base.Info.FirstNumber) first = n;
    }
    seen.assign(r.Headers.size(), 0);
    for (int32_t n = first; InFile(r, n) && !seen[n]; n = r.Headers[n].NextRecord) seen[n] = named[n] = 1;
  }
  return named;
}

// How a message's text reads from its first block: not at all, whole, or
// breaking off after its first blocks.
enum class TextReads : uint8_t { NotAtAll, Whole, BreaksOff };

// Follows a text from its first block, claiming each block it reads; a
// block claimed before, on the free list, outside the file or met twice
// ends the reading there.
TextReads ClaimText(const Records& r, int32_t first, const std::vector<uint8_t>& block_free,
                    std::vector<int32_t>& claimed, int32_t owner, int32_t& broke_at) {
  const auto readable = [&](int32_t b) { return BlockInFile(r, b) && claimed[b] == 0 && !block_free[b]; };
  if (!readable(first)) {
    broke_at = first;
    return TextReads::NotAtAll;
  }
  for (int32_t b = first;; b = r.BlockNext[b]) {
    claimed[b] = owner;
    if (r.BlockNext[b] == 0) return TextReads::Whole;
    if (!readable(r.BlockNext[b])) {
      broke_at = b;
      return TextReads::BreaksOff;
    }
  }
}

// Which header records stay messages: every record the base names or that
// is not free, whose text reads from its first block. The records the base
// names claim their blocks first.
void ChooseMessages(Repair& repair, Records& r, const std::vector<uint8_t>& named,
                    const std::vector<uint8_t>& header_on_list, const std::vector<uint8_t>& block_on_list,
                    std::vector<int32_t>& claimed, bool& texts_whole) {
  const std::string hdr = repair.Label + ".HDR", msg = repair.Label + ".MSG";
  r.Kept.assign(r.Headers.size(), 0);
  r.GivenUp.assign(r.Headers.size(), 0);
  texts_whole = true;
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t n = 1; n <= r.HeaderCount; ++n) {
      if ((pass == 0) != (named[n] != 0)) continue;
      MessageHeader& h = r.Headers[n];
      if (!named[n] && (header_on_list[n] || h.Status == 0xFF)) continue;   // free
      int32_t broke_at = 0;
      const TextReads reads = ClaimText(r, h.FirstBlock, block_on_list, claimed, n, broke_at);
      if (reads == TextReads::NotAtAll) {
        // A record marked free whose text does not read is what a free
        // record is, whatever an index says of it.
        if (named[n] && h.Status != 0xFF) {
          r.GivenUp[n] = 1;
          repair.GiveUp(RecordPlace(hdr, n), "message " + Decimal(h.Number) + " (\"" + h.Subject.Str() +
                                          "\"): its text does not read from its first block " +
                                          Decimal(h.FirstBlock) + "; its header lies at byte " +
                                          Decimal(RecordOffset(Base.HeaderFile, n)) + " of " + hdr + " in the backup");
        }
        continue;
      }
      r.Kept[n] = 1;
      if (reads == TextReads::BreaksOff) {
        texts_whole = false;
        repair.Damage(RecordPlace(msg, broke_at), "the text of message " + Decimal(h.Number) + " breaks off after this block"
                                            " (its Next is " + Decimal(r.BlockNext[broke_at]) + "); left as it is");
      }
    }
  }
  // A block of a message's text is Status 1 whatever else it says; one on
  // the free list was never read as text above.
  for (int32_t b = 1; b <= r.BlockCount; ++b)
    if (claimed[b] != 0 && r.BlockStatus[b] != 1) r.BlockMends.push_back(b);
}

// The posting order made again: as far as FirstNumber along NextRecord
// runs through kept messages, and every other kept message merged into it
// by Number (a number that is not positive last), the order's own first
// where two share one.
std::vector<int32_t> MakePostingOrder(const Records& r) {
  std::vector<int32_t> walk;
  std::vector<uint8_t> in_walk(r.Headers.size(), 0);
  int32_t first = 0;
  if (Base.Info.FirstNumber != 0)
    for (int32_t n = 1; n <= r.HeaderCount && first == 0; ++n)
      if (r.Kept[n] && r.Headers[n].Number == Base.Info.FirstNumber) first = n;
  for (int32_t n = first; n != 0;) {
    in_walk[n] = 1;
    walk.push_back(n);
    const MessageHeader& h = r.Headers[n];
    const int32_t next = h.NextRecord;
    if (!InFile(r, next) || !r.Kept[next] || in_walk[next] || r.Headers[next].Number != h.NextNumber) break;
    n = next;
  }
  const auto sort_key = [&](int32_t n) { return r.Headers[n].Number > 0 ? r.Headers[n].Number : INT32_MAX; };
  std::vector<int32_t> rest;
  for (int32_t n = 1; n <= r.HeaderCount; ++n)
    if (r.Kept[n] && !in_walk[n]) rest.push_back(n);
  std::stable_sort(rest.begin(), rest.end(), [&](int32_t a, int32_t b) { return sort_key(a) < sort_key(b); });
  std::vector<int32_t> order;
  std::size_t i = 0, j = 0;
  while (i < walk.size() || j < rest.size()) {
    if (j < rest.size() && (i == walk.size() || sort_key(rest[j]) < sort_key(walk[i]))) order.push_back(rest[j++]);
    else order.push_back(walk[i++]);
  }
  return order;
}

// Two messages with one number both stay: the later in the posting order
// moves up to the next number no message holds, as a posting would; two
// with one id, the later down to the next free id.
void GiveFreeKeys(Repair& repair, Records& r) {
  const std::string hdr = repair.Label + ".HDR";
  std::unordered_set<int32_t> numbers, ids;
  for (int32_t n : r.Order) {
    numbers.insert(r.Headers[n].Number);
    ids.insert(r.Headers[n].Id);
  }
  std::unordered_map<int32_t, int32_t> number_owner, id_owner;
  for (int32_t n : r.Order) {
    MessageHeader& h = r.Headers[n];
    auto other = number_owner.find(h.Number);
    if (h.Number <= 0 || other != number_owner.end()) {
      int32_t number = std::max(h.Number, 0);
      while (number < INT32_MAX && numbers.count(++number)) {}
      repair.Change(RecordPlace(hdr, n), h.Number <= 0 ? "the message numbered " + Decimal(h.Number) + " becomes message " +
                                                       Decimal(number)
                                                 : "message " + Decimal(h.Number) + " shares its number with " +
                                                       RecordPlace(hdr, other->second) + "; it becomes message " +
                                                       Decimal(number));
      numbers.insert(number);
      h.Number = number;
    }
    number_owner.emplace(h.Number, n);
    auto twin = id_owner.find(h.Id);
    if (h.Id > 0 && twin != id_owner.end()) {
      int32_t id = h.Id;
      while (id > 1 && ids.count(--id)) {}
      if (ids.count(id)) {
        repair.Damage(RecordPlace(hdr, n), "message " + Decimal(h.Number) + " shares its id " + Decimal(h.Id) +
                                         " and no lower id is free");
      } else {
        repair.Change(RecordPlace(hdr, n), "message " + Decimal(h.Number) + " shares its id " + Decimal(h.Id) + " with " +
                                         RecordPlace(hdr, twin->second) + "; it gets id " + Decimal(id));
        ids.insert(id);
        h.Id = id;
      }
    } else if (h.Id <= 0) {
      repair.Damage(RecordPlace(hdr, n), "message " + Decimal(h.Number) + " has id " + Decimal(h.Id) + ", not positive");
    }
    id_owner.emplace(h.Id, n);
  }
}

// Both indexes made again from the messages kept: each bucket's chain by
// descending key. A bucket where a key occurs twice is left as it is.
void RebuildIndexes(Repair& repair, Records& r, const std::vector<int32_t>& kept) {
  for (int index = 0; index < 2; ++index) {
    std::map<int32_t, std::vector<int32_t>> by_bucket;
    for (int32_t n : kept) {
      const int32_t key = index == NumberIndex ? r.Headers[n].Number : r.Headers[n].Id;
      by_bucket[BucketOf(key)].push_back(n);
    }
    std::vector<int32_t> heads(BucketCount, 0);
    for (auto& [bucket, records] : by_bucket) {
      auto key_of = [&](int32_t n) { return index == NumberIndex ? r.Headers[n].Number : r.Headers[n].Id; };
      std::sort(records.begin(), records.end(), [&](int32_t a, int32_t b) { return key_of(a) > key_of(b); });
      bool twice = false;
      for (std::size_t i = 1; i < records.size(); ++i) twice = twice || key_of(records[i]) == key_of(records[i - 1]);
      if (twice) {
        repair.Damage(repair.Label + ".HDR", std::string(index == NumberIndex ? "NumberIndex" : "IdIndex") +
                                                  " bucket " + Decimal(bucket) + " holds one key twice");
        heads[bucket] = r.Buckets[index][bucket];
        continue;
      }
      heads[bucket] = records.front();
      for (std::size_t i = 0; i < records.size(); ++i) {
        MessageHeader& h = r.Headers[records[i]];
        (index == NumberIndex ? h.NumberChain : h.IdChain) = i + 1 < records.size() ? records[i + 1] : 0;
      }
    }
    r.Buckets[index] = heads;
  }
}

// Thread links of the messages in posting order, made as the postings made
// them: a reply goes behind the newest reply under its parent.
std::vector<MessageHeader> ReplayThreads(const Records& r, const std::vector<int32_t>& order) {
  std::vector<MessageHeader> out = r.Headers;
  std::unordered_map<int32_t, int32_t> record_of_id;
  for (int32_t n : order) {
    MessageHeader& h = out[n];
    h.ReplyCount = 0;
    auto parent_at = h.ReplyTo != 0 ? record_of_id.find(h.ReplyTo) : record_of_id.end();
    if (parent_at == record_of_id.end()) {
      // A reply whose parent is not in the base keeps its place in the
      // thread it names.
      if (h.ReplyTo == 0) StartThread(h);
      h.ThreadLast = h.Id;
      record_of_id[h.Id] = n;
      continue;
    }
    const int32_t newest = ReplyUnder(h, out[parent_at->second]);
    h.ThreadPrev = 0;
    h.ThreadNext = 0;
    auto after = record_of_id.find(newest);
    if (after != record_of_id.end()) {
      PlaceInThreadAfter(h, out[after->second]);
      auto following = record_of_id.find(h.ThreadNext);
      if (h.ThreadNext != 0 && following != record_of_id.end()) out[following->second].ThreadPrev = h.Id;
    }
    record_of_id[h.Id] = n;
  }
  return out;
}

// The thread fields that can differ between a base and its replay.
bool SameThreadFields(const MessageHeader& a, const MessageHeader& b) {
  return a.ThreadRoot == b.ThreadRoot && a.ThreadLast == b.ThreadLast && a.ThreadPrev == b.ThreadPrev &&
         a.ThreadNext == b.ThreadNext && a.ReplyCount == b.ReplyCount;
}

// Threads whose links do not agree with each other are linked again as
// their postings made them; a thread whose links agree keeps its order,
// whoever made it.
void RelinkThreads(Records& r, const std::vector<int32_t>& order) {
  std::unordered_map<int32_t, int32_t> record_of_id, replies, newest;
  for (int32_t n : order) record_of_id[r.Headers[n].Id] = n;
  for (int32_t n : order) {
    const MessageHeader& h = r.Headers[n];
    if (h.ReplyTo != 0 && record_of_id.count(h.ReplyTo)) {
      ++replies[h.ReplyTo];
      newest[h.ReplyTo] = h.Id;
    }
  }
  std::unordered_map<int32_t, bool> broken;   // by ThreadRoot of the replay
  const std::vector<MessageHeader> replayed = ReplayThreads(r, order);
  for (int32_t n : order) {
    const MessageHeader& h = r.Headers[n];
    bool ok = h.ReplyCount == (replies.count(h.Id) ? replies[h.Id] : 0) &&
              h.ThreadLast == (newest.count(h.Id) ? newest[h.Id] : h.Id);
    if (h.ReplyTo == 0) ok = ok && h.ThreadRoot == h.Id;
    auto next = record_of_id.find(h.ThreadNext);
    auto prev = record_of_id.find(h.ThreadPrev);
    if (h.ThreadNext != 0) ok = ok && next != record_of_id.end() && r.Headers[next->second].ThreadPrev == h.Id;
    if (h.ThreadPrev != 0) ok = ok && prev != record_of_id.end() && r.Headers[prev->second].ThreadNext == h.Id;
    if (!ok) broken[replayed[n].ThreadRoot] = true;
  }
  for (int32_t n : order)
    if (broken.count(replayed[n].ThreadRoot) && !SameThreadFields(r.Headers[n], replayed[n])) {
      MessageHeader& h = r.Headers[n];
      h.ThreadRoot = replayed[n].ThreadRoot;
      h.ThreadLast = replayed[n].ThreadLast;
      h.ThreadPrev = replayed[n].ThreadPrev;
      h.ThreadNext = replayed[n].ThreadNext;
      h.ReplyCount = replayed[n].ReplyCount;
    }
}

// The member tree in order; empty when it is broken.
std::vector<int32_t> TreeOrder(const Records& r) {
  std::vector<int32_t> order, path;
  std::vector<uint8_t> seen(r.Members.size(), 0);
  int32_t n = TreeRoot(Base.MemberFile);
  while (n != 0 || !path.empty()) {
    while (n != 0) {
      if (n < 1 || n > r.MemberCount || seen[n]) return {};
      seen[n] = 1;
      path.push_back(n);
      n = r.Members[n].Left;
    }
    n = path.back();
    path.pop_back();
    order.push_back(n);
    n = r.Members[n].Right;
  }
  return order;
}

// Every member's mailbox: the messages addressed to it, in posting order.
void RelinkMailboxes(Repair& repair, Records& r, const std::vector<int32_t>& order) {
  const std::vector<int32_t> tree = TreeOrder(r);
  if (tree.empty() && TreeRoot(Base.MemberFile) != 0) {
    repair.Damage(repair.Label + ".MBR", "the member tree is broken; mailboxes left as they are");
    return;
  }
  // A name not in upper case is one that FindMember never finds; where its
  // upper case keeps the tree's order, that is the name. Names out of order
  // are a tree the lookups of a posting do not find their way through: no
  // mailbox is linked by it.
  std::vector<MemberRecord> named = r.Members;
  for (int32_t m : tree) {
    UpperCaseInPlace(named[m].Name);
    uint8_t bytes[MemberRecordSize];
    EncodeMemberRecord(named[m], bytes);
    DecodeMemberRecord(bytes, named[m]);
  }
  for (std::size_t i = 1; i < tree.size(); ++i) {
    if (CompareMemberNames(named[tree[i - 1]].Raw.data(), named[tree[i]].Raw.data()) == 0) continue;
    repair.Damage(RecordPlace(repair.Label + ".MBR", tree[i]), "the member tree does not hold \"" +
                                                         r.Members[tree[i]].Name.Str() +
                                                         "\" in order; mailboxes left as they are");
    return;
  }
  for (int32_t m : tree) {
    if (named[m].Name == r.Members[m].Name) continue;
    repair.Change(RecordPlace(repair.Label + ".MBR", m), "Name \"" + r.Members[m].Name.Str() + "\" -> \"" +
                                                   named[m].Name.Str() + "\"");
    r.Members[m].Name = named[m].Name;
  }
  std::unordered_map<std::string, int32_t> member_of_name;
  for (int32_t m : tree) member_of_name.emplace(r.Members[m].Name.Str(), m);
  std::unordered_map<int32_t, int32_t> last_record;   // member -> record of its last mail so far
  for (int32_t m : tree) {
    r.Members[m].FirstMail = 0;
    r.Members[m].LastMail = 0;
  }
  for (int32_t n : order) {
    MessageHeader& h = r.Headers[n];
    CountedString<25> key = h.To;
    UpperCaseInPlace(key);
    h.PrevMail = h.NextMail = h.NextMailRecord = 0;
    auto member = member_of_name.find(key.Str());
    if (member == member_of_name.end()) continue;
    MemberRecord& box = r.Members[member->second];
    if (box.LastMail == 0) MailToEmptyMailbox(h, box);
    else MailBehind(h, n, r.Headers[last_record[member->second]], box);
    last_record[member->second] = n;
  }
}

void ReportHeaderChanges(Repair& repair, const Records& r) {
  const std::string hdr = repair.Label + ".HDR";
  struct Field {
    const char* Name;
    int32_t MessageHeader::*Member;
  };
  static const Field fields[] = {
      {"Number", &MessageHeader::Number},           {"Id", &MessageHeader::Id},
      {"NumberChain", &MessageHeader::NumberChain}, {"IdChain", &MessageHeader::IdChain},
      {"ReplyCount", &MessageHeader::ReplyCount},   {"PrevNumber", &MessageHeader::PrevNumber},
      {"NextNumber", &MessageHeader::NextNumber},   {"ThreadPrev", &MessageHeader::ThreadPrev},
      {"ThreadNext", &MessageHeader::ThreadNext},   {"ThreadRoot", &MessageHeader::ThreadRoot},
      {"ThreadLast", &MessageHeader::ThreadLast},   {"PrevMail", &MessageHeader::PrevMail},
      {"NextMail", &MessageHeader::NextMail},       {"NextRecord", &MessageHeader::NextRecord},
      {"NextMailRecord", &MessageHeader::NextMailRecord},
  };
  for (int32_t n = 1; n <= r.HeaderCount; ++n) {
    if (!r.Kept[n]) continue;
    std::string changed;
    if (r.HeadersBefore[n].Status != r.Headers[n].Status)
      changed = "Status " + Decimal(r.HeadersBefore[n].Status) + " -> " + Decimal(r.Headers[n].Status);
    for (const Field& f : fields) {
      const int32_t was = r.HeadersBefore[n].*f.Member;
      const int32_t now = r.Headers[n].*f.Member;
      if (was != now) changed += (changed.empty() ? "" : ", ") + std::string(f.Name) + " " + Decimal(was) + " -> " + Decimal(now);
    }
    if (!changed.empty()) repair.Change(RecordPlace(hdr, n) + " (message " + Decimal(r.Headers[n].Number) + ")", changed);
  }
  for (int index = 0; index < 2; ++index)
    for (int32_t b = 0; b < BucketCount; ++b)
      if (r.Buckets[index][b] != r.BucketsBefore[index][b])
        repair.Change(hdr + (index == NumberIndex ? " NumberIndex" : " IdIndex") + " bucket " + Decimal(b),
                      "record " + Decimal(r.BucketsBefore[index][b]) + " -> " + Decimal(r.Buckets[index][b]));
  const SubboardInfo& was = r.InfoBefore;
  const SubboardInfo& now = Base.Info;
  std::string counters;
  auto counter = [&](const char* name, int32_t a, int32_t b) {
    if (a != b) counters += (counters.empty() ? "" : ", ") + std::string(name) + " " + Decimal(a) + " -> " + Decimal(b);
  };
  counter("MessageCount", was.MessageCount, now.MessageCount);
  counter("HighestNumber", was.HighestNumber, now.HighestNumber);
  counter("FirstNumber", was.FirstNumber, now.FirstNumber);
  counter("LastNumber", was.LastNumber, now.LastNumber);
  if (!counters.empty()) repair.Change(hdr, counters);
  for (int32_t m = 1; m <= r.MemberCount; ++m) {
    const MemberRecord& a = r.MembersBefore[m];
    const MemberRecord& b = r.Members[m];
    std::string mail;
    if (a.FirstMail != b.FirstMail) mail = "FirstMail " + Decimal(a.FirstMail) + " -> " + Decimal(b.FirstMail);
    if (a.LastMail != b.LastMail)
      mail += (mail.empty() ? "" : ", ") + std::string("LastMail ") + Decimal(a.LastMail) + " -> " + Decimal(b.LastMail);
    if (!mail.empty()) repair.Change(RecordPlace(repair.Label + ".MBR", m) + " (" + b.Name.Str() + ")", mail);
  }
}


// What a free list held that is not what it will hold, in words.
std::string FreeListEnd(const FreeListWalk& walk, int32_t count) {
  switch (walk.Ends) {
    case FreeListWalk::Beyond:
      return "the free list led to record " + Decimal(walk.At) + ", beyond the " + Decimal(count) +
             " records of the file";
    case FreeListWalk::Invalid: return "the free list led to record " + Decimal(walk.At);
    case FreeListWalk::Cycle: return "the free list ran in a cycle at record " + Decimal(walk.At);
    case FreeListWalk::InUse: return "the free list ran into record " + Decimal(walk.At) + ", which a message holds";
    case FreeListWalk::Whole: break;
  }
  return {};
}

// A file's free list made of what is free: the records it held as far as it
// can be trusted, behind the free records it did not hold, lowest first.
// Reported: where the old list went wrong, and each record it gains.
std::vector<int32_t> MakeFreeList(Repair& repair, const std::string& file, const char* what, int32_t count,
                                  const FreeListWalk& walk, const std::vector<uint8_t>& is_free,
                                  const std::vector<RecordPrefix>& prefix, int32_t head,
                                  const std::vector<uint8_t>& named_already, bool& changes) {
  std::vector<uint8_t> on_list(static_cast<std::size_t>(count) + 1, 0);
  for (int32_t n : walk.Records) on_list[n] = 1;
  std::vector<int32_t> list;
  for (int32_t n = 1; n <= count; ++n)
    if (is_free[n] && !on_list[n]) list.push_back(n);
  const std::size_t gained = list.size();
  list.insert(list.end(), walk.Records.begin(), walk.Records.end());
  changes = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const RecordPrefix& p = prefix[static_cast<std::size_t>(list[i])];
    changes = changes || p.Status != 0xFF || p.NextFree != (i + 1 < list.size() ? list[i + 1] : 0);
  }
  const int32_t new_head = list.empty() ? 0 : list.front();
  changes = changes || head != new_head;
  if (walk.Ends != FreeListWalk::Whole) {
    const std::string end = FreeListEnd(walk, count);
    if (walk.From == 0) {
      repair.Change(file, end + "; FreeHead " + Decimal(head) + " -> " + Decimal(new_head));
    } else {
      const std::size_t at = static_cast<std::size_t>(
          std::find(list.begin(), list.end(), walk.From) - list.begin());
      const int32_t next = at + 1 < list.size() ? list[at + 1] : 0;
      repair.Change(RecordPlace(file, walk.From), end + (next == 0 ? "; the list ends here" : "; the list goes on") +
                                                " (NextFree " + Decimal(walk.At) + " -> " + Decimal(next) + ")");
    }
  }
  for (std::size_t i = 0; i < gained; ++i)
    if (named_already.empty() || !named_already[list[i]])
      repair.Change(RecordPlace(file, list[i]), std::string(what) + " put on the free list");
  for (int32_t n : walk.Records)
    if (prefix[static_cast<std::size_t>(n)].Status != 0xFF)
      repair.Change(RecordPlace(file, n), "on the free list with status " +
                                        Decimal(prefix[static_cast<std::size_t>(n)].Status) + " -> 255");
  return list;
}

// Works out every change in memory and prints it.
void PlanRepair(Repair& repair, Records& r) {
  const std::string hdr = repair.Label + ".HDR", msg = repair.Label + ".MSG", mbr = repair.Label + ".MBR";
  const std::string* names[3] = {&hdr, &msg, &mbr};
  const int32_t counts[3] = {r.HeaderCount, r.BlockCount, r.MemberCount};
  for (int f = 0; f < 3; ++f)
    if (r.Partial[f] > 0)
      repair.Change(*names[f], "the partial record of " + Decimal(r.Partial[f]) + " bytes behind record " +
                                   Decimal(counts[f]) + " cut away (the backup keeps it)");

  // What is free: the lists as far as they hold no message, and every
  // record marked free that nothing names.
  const std::vector<uint8_t> named = NamedRecords(r);
  const FreeListWalk header_walk = WalkFreeList(r.HdrFile.FreeHead, r.HeaderCount, r.HeaderPrefix,
                                                [&](int32_t n) { return named[n] != 0; });
  const FreeListWalk block_walk = WalkFreeList(r.MsgFile.FreeHead, r.BlockCount, r.BlockPrefix,
                                               [&](int32_t b) { return r.BlockStatus[b] == 1; });
  std::vector<uint8_t> header_on_list(r.Headers.size(), 0), block_on_list(r.BlockNext.size(), 0);
  for (int32_t n : header_walk.Records) header_on_list[n] = 1;
  for (int32_t b : block_walk.Records) block_on_list[b] = 1;

  std::vector<int32_t> claimed(r.BlockNext.size(), 0);   // the header record whose text holds the block
  bool texts_whole = true;
  ChooseMessages(repair, r, named, header_on_list, block_on_list, claimed, texts_whole);
  for (int32_t n = 1; n <= r.HeaderCount; ++n)
    if (r.Kept[n] && r.Headers[n].Status != 0) r.Headers[n].Status = 0;
  for (int32_t b : r.BlockMends)
    repair.Change(RecordPlace(msg, b), "block of message " + Decimal(r.Headers[claimed[b]].Number) + ": Status " +
                                     Decimal(r.BlockStatus[b]) + " -> 1");

  r.Order = MakePostingOrder(r);
  GiveFreeKeys(repair, r);
  RebuildIndexes(repair, r, r.Order);

  // The posting order's own links, then the counters.
  const std::vector<int32_t>& order = r.Order;
  for (std::size_t i = 0; i < order.size(); ++i) {
    MessageHeader& h = r.Headers[order[i]];
    h.PrevNumber = i > 0 ? r.Headers[order[i - 1]].Number : 0;
    h.NextNumber = i + 1 < order.size() ? r.Headers[order[i + 1]].Number : 0;
    h.NextRecord = i + 1 < order.size() ? order[i + 1] : 0;
  }
  Base.Info.MessageCount = static_cast<int32_t>(order.size());
  Base.Info.FirstNumber = order.empty() ? 0 : r.Headers[order.front()].Number;
  Base.Info.LastNumber = order.empty() ? 0 : r.Headers[order.back()].Number;
  for (int32_t n : order) Base.Info.HighestNumber = std::max(Base.Info.HighestNumber, r.Headers[n].Number);

  RelinkThreads(r, order);
  RelinkMailboxes(repair, r, order);

  for (int32_t n : order)
    if (!IsValidDate(r.Headers[n].Date))
      repair.Damage(RecordPlace(hdr, n), "message " + Decimal(r.Headers[n].Number) + " has Date " +
                                       Decimal(r.Headers[n].Date.Year) + "-" + Decimal(r.Headers[n].Date.Month) + "-" +
                                       Decimal(r.Headers[n].Date.Day) +
                                       ", a day the calendar does not have; no date can be told for it");

  // The free lists: every header record that is no message; every block in
  // no message's text, unless a text breaks off, whose rest may lie in them.
  std::vector<uint8_t> header_free(r.Headers.size(), 0), block_free(r.BlockNext.size(), 0);
  for (int32_t n = 1; n <= r.HeaderCount; ++n) header_free[n] = !r.Kept[n];
  for (int32_t b = 1; b <= r.BlockCount; ++b)
    block_free[b] = claimed[b] == 0 && (texts_whole || block_on_list[b] || r.BlockStatus[b] == 0xFF);
  r.HeaderList = MakeFreeList(repair, hdr, "a lost record", r.HeaderCount, header_walk, header_free, r.HeaderPrefix,
                              r.HdrFile.FreeHead, r.GivenUp, r.HeaderListChanges);
  r.BlockList = MakeFreeList(repair, msg, "a lost block", r.BlockCount, block_walk, block_free, r.BlockPrefix,
                             r.MsgFile.FreeHead, {}, r.BlockListChanges);
  if (!texts_whole)
    for (int32_t b = 1; b <= r.BlockCount; ++b)
      if (claimed[b] == 0 && !block_free[b])
        repair.Damage(RecordPlace(msg, b), "in no message's text; kept, since a text that breaks off may go on in it");
  ReportHeaderChanges(repair, r);
}

// Every change planned, through the journal like a posting. A partial
// record at a file's end is cut first, straight on the file: the backup
// holds its bytes, and a cut made twice is the same cut.
bool WriteRepair(Records& r) {
  RecordFile* files[3] = {&Base.HeaderFile, &Base.TextFile, &Base.MemberFile};
  for (int f = 0; f < 3; ++f) {
    if (r.Partial[f] == 0) continue;
    const Status s = CutToWholeRecords(*files[f]);
    if (s != StatusOk) {
      ErrLine("repair: " + FileNameOf(files[f]->File) + " cannot be cut to its whole records (status " +
              Decimal(s) + "); nothing else changed");
      return false;
    }
  }
  StageBaseChanges();
  for (int32_t n = 1; n <= r.HeaderCount; ++n) {
    if (!r.Kept[n]) continue;
    uint8_t before[MessageHeaderSize], now[MessageHeaderSize];
    EncodeMessageHeader(r.HeadersBefore[n], before);
    EncodeMessageHeader(r.Headers[n], now);
    if (!std::equal(before, before + MessageHeaderSize, now)) WriteRecord(Base.HeaderFile, n, now);
  }
  for (int32_t b : r.BlockMends) {
    uint8_t bytes[TextBlockSize];
    ReadRecord(Base.TextFile, b, bytes);
    bytes[BlockStatusAt] = 1;
    WriteRecord(Base.TextFile, b, bytes);
  }
  for (int index = 0; index < 2; ++index)
    for (int32_t b = 0; b < BucketCount; ++b)
      if (r.Buckets[index][b] != r.BucketsBefore[index][b]) WriteBucket(index, b, r.Buckets[index][b]);
  for (int32_t m = 1; m <= r.MemberCount; ++m)
    if (r.Members[m].FirstMail != r.MembersBefore[m].FirstMail || r.Members[m].LastMail != r.MembersBefore[m].LastMail ||
        !(r.Members[m].Name == r.MembersBefore[m].Name))
      WriteMember(m, r.Members[m]);
  if (r.HeaderListChanges) SetFreeList(Base.HeaderFile, r.HeaderList, r.HeaderPrefix);
  if (r.BlockListChanges) SetFreeList(Base.TextFile, r.BlockList, r.BlockPrefix);
  const SubboardInfo& was = r.InfoBefore;
  if (was.MessageCount != Base.Info.MessageCount || was.HighestNumber != Base.Info.HighestNumber ||
      was.FirstNumber != Base.Info.FirstNumber || was.LastNumber != Base.Info.LastNumber)
    WriteSubboardInfo();
  CommitBaseChanges();
  return true;
}

std::string DatedStem(const std::string& stem) {
  ClockDate date;
  ClockTime time;
  Platform().GetDateTime(&date, &time);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, ".repair-%04u%02u%02u-%02u%02u%02u", date.Year, date.Month, date.Day, time.Hour,
                time.Minute, time.Second);
  return stem + stamp;
}

bool CopyFile(const std::string& from, const std::string& to, std::string& error) {
  std::string bytes;
  if (Platform().ReadWholeFile(from.c_str(), &bytes, 0x7FFFFFFF) != StatusOk) {
    error = from + ": cannot be read for the copy";
    return false;
  }
  int handle = -1;
  Status s = Platform().CreateNewFile(to.c_str(), &handle);
  if (s == StatusOk) {
    s = Platform().WriteFile(handle, 0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    Platform().CloseFile(handle);
  }
  if (s != StatusOk) error = to + ": the copy cannot be written (status " + Decimal(s) + ")";
  return s == StatusOk;
}

// The three files copied beside the base before the first change.
bool MakeBackup(Repair& repair, const std::string& stem) {
  if (repair.DryRun || !repair.BackupStem.empty()) return true;
  // A second repair within the same second gets the next free name.
  const std::string dated = DatedStem(stem);
  std::string backup = dated;
  int64_t size = 0;
  for (int n = 2; Platform().FindFile((backup + ".HDR").c_str(), &size) == StatusOk && n < 100; ++n)
    backup = dated + "-" + Decimal(n);
  std::string error;
  for (const char* ext : {".HDR", ".MSG", ".MBR"}) {
    if (!CopyFile(stem + ext, backup + ext, error)) {
      ErrLine("repair: " + error + "; nothing changed");
      return false;
    }
  }
  repair.BackupStem = backup;
  OutLine("copies of the three files before the repair: " + backup + ".HDR, .MSG, .MBR");
  return true;
}

}  // namespace

int CommandRepair(const ParsedArguments& args) {
  if (args.Words.size() != 1) {
    ErrLine("repair: expects the base as its one argument (see zunkmb repair --help)");
    return ToolUsage;
  }
  const std::string stem = args.Words[0];
  Repair repair;
  repair.Label = BaseLabel(stem);
  repair.DryRun = HasOption(args, "dry-run");
  std::string error;
  if (!OpenLockedBase(stem, "repair", error)) {
    ErrLine(error);
    return ToolCannotRun;
  }
  const std::string jnl = repair.Label + ".JNL";
  const Recovery pending = ReviewPendingJournal();
  if (pending == Recovery::Refused) {
    repair.Damage(jnl, "a posting was cut short and the base has changed since where it wrote; the journal is "
                       "left in place");
  } else if (pending == Recovery::RolledBack || pending == Recovery::KeptWhole) {
    if (!MakeBackup(repair, stem)) {
      CloseBase();
      return ToolCannotRun;
    }
    if (!repair.DryRun) RecoverPendingJournal();
    if (pending == Recovery::RolledBack)
      repair.Change(jnl, repair.DryRun ? "the posting cut short would be rolled back"
                                       : "the posting cut short rolled back");
    else
      repair.Change(jnl, repair.DryRun ? "the whole posting would be kept and its journal dropped"
                                       : "the whole posting kept and its journal dropped");
  }
  int result = ToolOk;
  if ((pending == Recovery::RolledBack || pending == Recovery::KeptWhole) && repair.DryRun) {
    OutLine(repair.Label + ": look again once the journal is rolled back (repair without --dry-run)");
    result = ToolFailed;
  } else if (pending != Recovery::Refused) {
    ReadSubboardInfo();
    Records records;
    ReadRecords(records, repair.Label);
    const int before = repair.Changes;
    PlanRepair(repair, records);
    if (repair.Changes > before && !repair.DryRun) {
      if (!MakeBackup(repair, stem)) {
        CloseBase();
        return ToolCannotRun;
      }
      if (!WriteRepair(records)) {
        CloseBase();
        return ToolCannotRun;
      }
      ToolNoteChange("the repair was made (copies of the files before it: " + repair.BackupStem + ".HDR, .MSG, .MBR)");
    }
    // What the check still finds is damage the repair leaves: named, so
    // that a base it cannot mend is never called clean.
    if (repair.Unmended == 0 && (!repair.DryRun || repair.Changes == before)) {
      std::vector<std::pair<std::string, std::string>> faults;
      FaultsOfOpenBase(repair.Label, faults);
      for (const auto& [where, what] : faults) repair.Damage(where, what);
    }
  }
  CloseBase();
  if (repair.DryRun) {
    // A dry run changes nothing: its line says what a repair would do.
    ToolLogOutcome("dry-run");
    ToolLogField("would-change", Decimal(repair.Changes));
    ToolLogField("not-mended", Decimal(repair.Unmended));
  }
  if (repair.Unmended > 0) {
    OutLine(repair.Label + ": " + Decimal(repair.Unmended) + " fault" + (repair.Unmended == 1 ? "" : "s") +
            " not mended");
    return ToolFailed;
  }
  if (result != ToolOk) return result;
  if (repair.Changes == 0) {
    OutLine(repair.Label + ": nothing to repair");
    return ToolOk;
  }
  if (repair.DryRun) {
    OutLine(repair.Label + ": " + Decimal(repair.Changes) + " change" + (repair.Changes == 1 ? "" : "s") +
            " would be made");
    return ToolFailed;
  }
  OutLine(repair.Label + ": " + Decimal(repair.Changes) + " change" + (repair.Changes == 1 ? "" : "s") + " made");
  return ToolOk;
}

}  // namespace zunk
