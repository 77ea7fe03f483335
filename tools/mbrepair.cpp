// zunkmb repair: under the header locks, rolls back a posting cut short
// that left its journal, then mends what a posting cut short by an older
// version leaves: records and blocks that nothing links to go back to their
// file's free list, a message that never reached the posting order is taken
// out of the indexes again, one whose link into the posting order was made
// is completed (its neighbours, mailbox and counters), and threads whose
// links no longer agree are linked again in posting order. Every change is
// printed; with --dry-run nothing is written. Before its first change it
// copies the three files beside the base under a dated name.
//
// The base is rebuilt only from what it can trust: the posting order from
// FirstNumber along NextRecord. A message outside it that is older than the
// newest message in it is not a posting cut short, and is left alone and
// named as damage the tool cannot mend safely.
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "hostcfg/textutil.h"
#include "msgbase/base.h"
#include "msgbase/journal.h"
#include "msgbase/layout.h"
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
};

// Where a file's free list leads past the end of the file (a file cut
// short): the link that does, at the file header (Record 0) or in a free
// record's prefix. Cutting the list there loses nothing the file holds.
struct FreeListCut {
  int32_t Record = -1;   // -1: no cut; 0: FreeHead; else that record's NextFree
  int32_t Beyond = 0;    // where the link led
};

// What the repair works on: every record as read, changed in memory.
struct Records {
  int32_t HeaderCount = 0, BlockCount = 0, MemberCount = 0;
  std::vector<MessageHeader> Headers, HeadersBefore;   // from 1
  std::vector<uint8_t> HeaderFree, BlockFree;
  std::vector<int32_t> BlockNext;
  std::vector<MemberRecord> Members, MembersBefore;
  std::vector<int32_t> Buckets[2], BucketsBefore[2];
  FileHeader HdrFile, MsgFile;
  std::vector<int32_t> FreedHeaders, FreedBlocks;
  FreeListCut HeaderCut, BlockCut;
  SubboardInfo InfoBefore;
};

std::string Place(const std::string& file, int32_t record) { return file + " record " + Decimal(record); }

// Marks the records of a file's free list; false when the list is broken.
// A list that leads past the end of the file is whole up to that link,
// which is noted in cut.
bool MarkFreeList(RecordFile& file, int32_t count, std::vector<uint8_t>& mark, FreeListCut& cut) {
  mark.assign(static_cast<std::size_t>(count) + 1, 0);
  FileHeader header;
  ReadFileHeader(file, header);
  int32_t steps = 0, from = 0;
  for (int32_t record = header.FreeHead; record != 0;) {
    if (record > count) {
      cut.Record = from;
      cut.Beyond = record;
      return true;
    }
    if (record < 1 || mark[record] || ++steps > count) return false;
    mark[record] = 1;
    RecordPrefix prefix;
    ReadRecordPrefix(file, prefix, record);
    if (prefix.Status != 0xFF) return false;
    from = record;
    record = prefix.NextFree;
  }
  return true;
}

// Every record of the three files; on a terminal, standard error shows how
// many have been read.
void ReadRecords(Records& r, const std::string& label) {
  r.HeaderCount = std::max(RecordCount(Base.HeaderFile), 0);
  r.BlockCount = std::max(RecordCount(Base.TextFile), 0);
  r.MemberCount = std::max(RecordCount(Base.MemberFile), 0);
  Progress progress;
  ProgressStart(progress, "repair " + label, "records",
                static_cast<int64_t>(r.HeaderCount) + r.BlockCount + r.MemberCount);
  int64_t done = 0;
  r.Headers.assign(static_cast<std::size_t>(r.HeaderCount) + 1, MessageHeader{});
  uint8_t bytes[MessageHeaderSize];
  for (int32_t n = 1; n <= r.HeaderCount; ++n) {
    ReadRecord(Base.HeaderFile, n, bytes);
    DecodeMessageHeader(bytes, r.Headers[n]);
    ProgressStep(progress, ++done);
  }
  r.HeadersBefore = r.Headers;
  r.BlockNext.assign(static_cast<std::size_t>(r.BlockCount) + 1, 0);
  for (int32_t n = 1; n <= r.BlockCount; ++n) {
    uint8_t block[TextBlockSize];
    ReadRecord(Base.TextFile, n, block);
    r.BlockNext[n] = GetLE32(block + BlockNextAt);
    ProgressStep(progress, ++done);
  }
  r.Members.assign(static_cast<std::size_t>(r.MemberCount) + 1, MemberRecord{});
  for (int32_t n = 1; n <= r.MemberCount; ++n) {
    ReadMember(n, r.Members[n]);
    ProgressStep(progress, ++done);
  }
  ProgressEnd(progress);
  r.MembersBefore = r.Members;
  for (int index = 0; index < 2; ++index) {
    r.Buckets[index].assign(BucketCount, 0);
    for (int32_t b = 0; b < BucketCount; ++b) r.Buckets[index][b] = ReadBucket(index, b);
    r.BucketsBefore[index] = r.Buckets[index];
  }
  ReadFileHeader(Base.HeaderFile, r.HdrFile);
  ReadFileHeader(Base.TextFile, r.MsgFile);
  r.InfoBefore = Base.Info;
}

bool InFile(const Records& r, int32_t record) { return record >= 1 && record <= r.HeaderCount; }

// The record holding the message of a number: the one its NumberIndex chain
// leads to, else any record not free holding it.
int32_t RecordOfNumber(const Records& r, int32_t number) {
  int32_t steps = 0;
  for (int32_t n = r.Buckets[NumberIndex][BucketOf(number)]; InFile(r, n) && ++steps <= r.HeaderCount;
       n = r.Headers[n].NumberChain) {
    if (r.Headers[n].Number == number && !r.HeaderFree[n]) return n;
  }
  for (int32_t n = 1; n <= r.HeaderCount; ++n)
    if (!r.HeaderFree[n] && r.Headers[n].Number == number && r.Headers[n].FirstBlock != 0) return n;
  return 0;
}

// The posting order from FirstNumber along NextRecord, as far as each next
// record is a message that holds the number its predecessor names.
std::vector<int32_t> PostingOrder(const Records& r) {
  std::vector<int32_t> order;
  if (Base.Info.FirstNumber == 0) return order;
  std::vector<uint8_t> seen(r.Headers.size(), 0);
  for (int32_t n = RecordOfNumber(r, Base.Info.FirstNumber); n != 0;) {
    seen[n] = 1;
    order.push_back(n);
    const MessageHeader& h = r.Headers[n];
    const int32_t next = h.NextRecord;
    if (!InFile(r, next) || seen[next] || r.HeaderFree[next] || r.Headers[next].Number != h.NextNumber ||
        r.Headers[next].FirstBlock == 0)
      break;
    n = next;
  }
  return order;
}

// Whether a record of the .HDR file is in either index's chains.
std::vector<uint8_t> IndexedRecords(const Records& r) {
  std::vector<uint8_t> indexed(r.Headers.size(), 0);
  for (int index = 0; index < 2; ++index) {
    for (int32_t b = 0; b < BucketCount; ++b) {
      int32_t steps = 0;
      for (int32_t n = r.Buckets[index][b]; InFile(r, n) && !indexed[n] && ++steps <= r.HeaderCount;
           n = index == NumberIndex ? r.Headers[n].NumberChain : r.Headers[n].IdChain)
        indexed[n] = 1;
    }
  }
  return indexed;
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
      if (h.ReplyTo == 0) {
        h.ThreadRoot = h.Id;
        h.ThreadPrev = 0;
        h.ThreadNext = 0;
      }
      h.ThreadLast = h.Id;
      record_of_id[h.Id] = n;
      continue;
    }
    MessageHeader& parent = out[parent_at->second];
    h.ThreadRoot = parent.ThreadRoot;
    h.ThreadLast = h.Id;
    const int32_t newest = parent.ThreadLast;
    parent.ThreadLast = h.Id;
    parent.ReplyCount += 1;
    h.ThreadPrev = 0;
    h.ThreadNext = 0;
    auto after = record_of_id.find(newest);
    if (after != record_of_id.end()) {
      MessageHeader& placed_after = out[after->second];
      h.ThreadPrev = newest;
      h.ThreadNext = placed_after.ThreadNext;
      placed_after.ThreadNext = h.Id;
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
    if (box.LastMail == 0) {
      box.FirstMail = h.Number;
    } else {
      MessageHeader& before = r.Headers[last_record[member->second]];
      h.PrevMail = before.Number;
      before.NextMail = h.Number;
      before.NextMailRecord = n;
    }
    box.LastMail = h.Number;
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
      {"NumberChain", &MessageHeader::NumberChain}, {"IdChain", &MessageHeader::IdChain},
      {"ReplyCount", &MessageHeader::ReplyCount},   {"PrevNumber", &MessageHeader::PrevNumber},
      {"NextNumber", &MessageHeader::NextNumber},   {"ThreadPrev", &MessageHeader::ThreadPrev},
      {"ThreadNext", &MessageHeader::ThreadNext},   {"ThreadRoot", &MessageHeader::ThreadRoot},
      {"ThreadLast", &MessageHeader::ThreadLast},   {"PrevMail", &MessageHeader::PrevMail},
      {"NextMail", &MessageHeader::NextMail},       {"NextRecord", &MessageHeader::NextRecord},
      {"NextMailRecord", &MessageHeader::NextMailRecord},
  };
  for (int32_t n = 1; n <= r.HeaderCount; ++n) {
    if (r.HeaderFree[n] || std::find(r.FreedHeaders.begin(), r.FreedHeaders.end(), n) != r.FreedHeaders.end())
      continue;
    std::string changed;
    for (const Field& f : fields) {
      const int32_t was = r.HeadersBefore[n].*f.Member;
      const int32_t now = r.Headers[n].*f.Member;
      if (was != now) changed += (changed.empty() ? "" : ", ") + std::string(f.Name) + " " + Decimal(was) + " -> " + Decimal(now);
    }
    if (!changed.empty()) repair.Change(Place(hdr, n) + " (message " + Decimal(r.Headers[n].Number) + ")", changed);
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
    if (!mail.empty()) repair.Change(Place(repair.Label + ".MBR", m) + " (" + b.Name.Str() + ")", mail);
  }
}

void ReportFreeListCut(Repair& repair, const std::string& file, const FreeListCut& cut, int32_t count) {
  if (cut.Record < 0) return;
  const std::string beyond = "the free list led to record " + Decimal(cut.Beyond) + ", beyond the " +
                             Decimal(count) + " records of the file; ";
  if (cut.Record == 0)
    repair.Change(file, beyond + "FreeHead " + Decimal(cut.Beyond) + " -> 0");
  else
    repair.Change(Place(file, cut.Record), beyond + "the list ends here (NextFree " + Decimal(cut.Beyond) + " -> 0)");
}

// Works out every change in memory and prints it.
void PlanRepair(Repair& repair, Records& r) {
  const std::string hdr = repair.Label + ".HDR", msg = repair.Label + ".MSG";
  const bool header_list = MarkFreeList(Base.HeaderFile, r.HeaderCount, r.HeaderFree, r.HeaderCut);
  const bool block_list = MarkFreeList(Base.TextFile, r.BlockCount, r.BlockFree, r.BlockCut);
  if (!header_list) repair.Damage(hdr, "the free list is broken; no record is added to it");
  if (!block_list) repair.Damage(msg, "the free list is broken; no block is added to it");
  ReportFreeListCut(repair, hdr, r.HeaderCut, r.HeaderCount);
  ReportFreeListCut(repair, msg, r.BlockCut, r.BlockCount);

  const std::vector<int32_t> order = PostingOrder(r);
  if (Base.Info.FirstNumber != 0 && order.empty())
    repair.Damage(hdr, "the first message, number " + Decimal(Base.Info.FirstNumber) + ", is not in the base");
  std::vector<uint8_t> posted(r.Headers.size(), 0);
  int32_t newest = 0;
  for (int32_t n : order) {
    posted[n] = 1;
    newest = std::max(newest, r.Headers[n].Number);
  }
  // Records outside the posting order: lost ones and postings cut short go
  // back to the free list; older messages are damage left alone.
  const std::vector<uint8_t> indexed = IndexedRecords(r);
  std::vector<int32_t> kept = order;
  for (int32_t n = 1; n <= r.HeaderCount; ++n) {
    if (posted[n] || r.HeaderFree[n]) continue;
    const MessageHeader& h = r.Headers[n];
    if (indexed[n] && h.Number <= newest && !order.empty()) {
      repair.Damage(Place(hdr, n), "message " + Decimal(h.Number) + " is outside the posting order");
      kept.push_back(n);
      continue;
    }
    if (!header_list) continue;
    r.FreedHeaders.push_back(n);
    repair.Change(Place(hdr, n), indexed[n] ? "message " + Decimal(h.Number) +
                                                  ", a posting that never reached the posting order, taken out of "
                                                  "the indexes and put on the free list"
                                            : "a lost record put on the free list");
  }
  RebuildIndexes(repair, r, kept);

  // The posting order's own links, then the counters.
  for (std::size_t i = 0; i < order.size(); ++i) {
    MessageHeader& h = r.Headers[order[i]];
    h.PrevNumber = i > 0 ? r.Headers[order[i - 1]].Number : 0;
    h.NextNumber = i + 1 < order.size() ? r.Headers[order[i + 1]].Number : 0;
    h.NextRecord = i + 1 < order.size() ? order[i + 1] : 0;
  }
  Base.Info.MessageCount = static_cast<int32_t>(order.size());
  Base.Info.FirstNumber = order.empty() ? 0 : r.Headers[order.front()].Number;
  Base.Info.LastNumber = order.empty() ? 0 : r.Headers[order.back()].Number;
  for (int32_t n : kept) Base.Info.HighestNumber = std::max(Base.Info.HighestNumber, r.Headers[n].Number);

  RelinkThreads(r, order);
  RelinkMailboxes(repair, r, order);

  // Text blocks that no kept message's text reaches.
  std::vector<uint8_t> reached(r.BlockNext.size(), 0);
  for (int32_t n : kept) {
    int32_t steps = 0;
    for (int32_t b = r.Headers[n].FirstBlock; b >= 1 && b <= r.BlockCount && !reached[b] && ++steps <= r.BlockCount;
         b = r.BlockNext[b])
      reached[b] = 1;
  }
  if (block_list)
    for (int32_t b = 1; b <= r.BlockCount; ++b)
      if (!reached[b] && !r.BlockFree[b]) {
        r.FreedBlocks.push_back(b);
        repair.Change(Place(msg, b), "a lost block put on the free list");
      }
  ReportHeaderChanges(repair, r);
}

// Ends a free list at its link past the end of the file.
void CutFreeList(RecordFile& file, const FreeListCut& cut) {
  if (cut.Record < 0) return;
  if (cut.Record == 0) {
    FileHeader header;
    ReadFileHeader(file, header);
    header.FreeHead = 0;
    WriteFileHeader(file, header);
    return;
  }
  RecordPrefix prefix;
  ReadRecordPrefix(file, prefix, cut.Record);
  prefix.NextFree = 0;
  WriteRecordPrefix(file, prefix, cut.Record);
}

// Puts records on the front of a file's free list.
void FreeRecords(RecordFile& file, const std::vector<int32_t>& records) {
  if (records.empty()) return;
  FileHeader header;
  ReadFileHeader(file, header);
  for (int32_t n : records) {
    RecordPrefix prefix;
    prefix.Status = 0xFF;
    prefix.Reserved = 0;
    prefix.NextFree = header.FreeHead;
    WriteRecordPrefix(file, prefix, n);
    header.FreeHead = n;
  }
  WriteFileHeader(file, header);
}

// Every change planned, through the journal like a posting.
void WriteRepair(Records& r) {
  StageBaseChanges();
  uint8_t bytes[MessageHeaderSize];
  std::vector<uint8_t> freed(r.Headers.size(), 0);
  for (int32_t n : r.FreedHeaders) freed[n] = 1;
  for (int32_t n = 1; n <= r.HeaderCount; ++n) {
    if (freed[n]) continue;
    EncodeMessageHeader(r.HeadersBefore[n], bytes);
    uint8_t now[MessageHeaderSize];
    EncodeMessageHeader(r.Headers[n], now);
    if (std::equal(bytes, bytes + MessageHeaderSize, now)) continue;
    WriteRecord(Base.HeaderFile, n, now);
  }
  for (int index = 0; index < 2; ++index)
    for (int32_t b = 0; b < BucketCount; ++b)
      if (r.Buckets[index][b] != r.BucketsBefore[index][b]) WriteBucket(index, b, r.Buckets[index][b]);
  for (int32_t m = 1; m <= r.MemberCount; ++m)
    if (r.Members[m].FirstMail != r.MembersBefore[m].FirstMail || r.Members[m].LastMail != r.MembersBefore[m].LastMail)
      WriteMember(m, r.Members[m]);
  CutFreeList(Base.HeaderFile, r.HeaderCut);
  CutFreeList(Base.TextFile, r.BlockCut);
  FreeRecords(Base.HeaderFile, r.FreedHeaders);
  FreeRecords(Base.TextFile, r.FreedBlocks);
  const SubboardInfo& was = r.InfoBefore;
  if (was.MessageCount != Base.Info.MessageCount || was.HighestNumber != Base.Info.HighestNumber ||
      was.FirstNumber != Base.Info.FirstNumber || was.LastNumber != Base.Info.LastNumber)
    WriteSubboardInfo();
  CommitBaseChanges();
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
  MultiNode = true;
  std::string error;
  if (!OpenBaseFiles(stem, error)) {
    ErrLine(error);
    return ToolCannotRun;
  }
  if (!LockHeader(Base.HeaderFile) || !LockHeader(Base.TextFile) || !LockHeader(Base.MemberFile)) {
    ErrLine("repair: the base stays locked by another node");
    CloseBase();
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
      WriteRepair(records);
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
