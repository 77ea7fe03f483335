// zunkmb check: everything the base's layout implies, verified under the
// header locks so that no posting changes the files half-way. Every record
// is read once into memory; every walk afterwards runs over those facts and
// is bounded by marks, so a cycle or a link into nowhere is reported and
// never followed twice.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "hostcfg/textutil.h"
#include "msgbase/base.h"
#include "msgbase/encode.h"
#include "msgbase/journal.h"
#include "msgbase/post.h"
#include "recfile/locking.h"
#include "recfile/recfile.h"
#include "recfile/tree.h"
#include "tools/json.h"
#include "tools/mbfiles.h"
#include "tools/progress.h"
#include "tools/zunkmb.h"

namespace zunk {
namespace {

constexpr int kMaxShown = 200;   // faults printed before the rest are only counted

struct HeaderFacts {
  int32_t Number = 0, Id = 0, NumberChain = 0, IdChain = 0, FirstBlock = 0, ReplyCount = 0;
  int32_t PrevNumber = 0, NextNumber = 0, ThreadPrev = 0, ThreadNext = 0, ThreadRoot = 0;
  int32_t ThreadLast = 0, ReplyTo = 0, PrevMail = 0, NextMail = 0, NextRecord = 0;
  int32_t NextMailRecord = 0;
  std::string MailKey;   // To as FindMember looks it up: cut to 25, upper case
  uint8_t Status = 0;
  PackedDate Date;
  RecordPrefix Prefix;   // the first bytes read as a free record's
};

struct BlockFacts {
  uint8_t Status = 0;
  uint8_t Length = 0;
  bool EndsInCr = false;
  int32_t Next = 0;
  std::string Text;   // kept for a compressed base only, whose lines are read
  RecordPrefix Prefix;
};

// Every finding goes out through Fault or Note: as a line of the report,
// or with --json as an object {"kind","severity","location","message"} whose
// kind is the check that was running (RunCheck names it), so that a new check
// needs nothing more for either output.
struct Checker {
  std::string Label;   // "MAIL"
  int Faults = 0;
  int Leftovers = 0;   // of the faults: records and blocks a cut-short posting left lost
  int Notes = 0;
  const char* Kind = "base";   // the check running
  JsonWriter* Json = nullptr;  // the findings array is open in it
  // Set: the faults go here as where and what, and nothing is printed.
  std::vector<std::pair<std::string, std::string>>* Collect = nullptr;

  void Fault(const std::string& where, const std::string& what) {
    ++Faults;
    if (Collect != nullptr) Collect->emplace_back(where, what);
    else if (Json != nullptr) Finding("fault", where, what);
    else if (Faults <= kMaxShown) OutLine(where + ": " + what);
  }
  // A record or block that nothing links to and that is not free either:
  // what a posting cut short by an older version typically leaves. Named
  // apart from other damage, since `zunkmb repair` frees such records.
  void Leftover(const std::string& where, const std::string& what) {
    ++Leftovers;
    const char* running = Kind;
    Kind = "crash-leftovers";
    Fault(where, "left by a posting cut short: " + what);
    Kind = running;
  }
  // What the sysop should know of a base that is not a fault of it.
  void Note(const std::string& where, const std::string& what) {
    ++Notes;
    if (Collect != nullptr) return;
    if (Json != nullptr) Finding("note", where, what);
    else if (Notes <= kMaxShown) OutLine(where + ": note: " + what);
  }
  void Finding(const char* severity, const std::string& where, const std::string& what) {
    JsonBeginObject(*Json);
    JsonKey(*Json, "kind");
    JsonHostText(*Json, Kind);
    JsonKey(*Json, "severity");
    JsonHostText(*Json, severity);
    JsonKey(*Json, "location");
    JsonHostText(*Json, where);
    JsonKey(*Json, "message");
    JsonHostText(*Json, what);
    JsonEndObject(*Json);
    if (Json->Text.size() > 65536) JsonFlush(*Json);
  }
};

// What the check knows of the base: every record as read, then what each
// walk found, for the walks after it. Vectors by record number run from 1
// (entry 0 stays unused); a mark is 1 for the records a walk reached.
struct BaseFacts {
  std::string HdrName, MsgName, MbrName;   // "MAIL.HDR", "MAIL.MSG", "MAIL.MBR"
  int32_t HeaderRecords = 0, TextBlocks = 0, MemberRecords = 0;
  std::vector<HeaderFacts> Headers;
  std::vector<BlockFacts> Blocks;
  std::vector<MemberRecord> Members;
  std::vector<int32_t> Buckets[2];

  // The free lists.
  std::vector<uint8_t> FreeHeader, FreeBlock, FreeMember;
  // The indexes: the record of each key (the first met), and the records in
  // each index's chains.
  std::unordered_map<int32_t, int32_t> RecordOfNumber, RecordOfId;
  std::vector<uint8_t> Indexed[2];
  // The posting order from FirstNumber along NextRecord.
  std::vector<int32_t> PostingOrder;
  std::vector<uint8_t> Posted;
  // The member tree in order, and the record of each name in it.
  std::vector<int32_t> TreeOrder;
  std::vector<uint8_t> InTree;
  std::unordered_map<std::string, int32_t> MemberOfName;
};

std::string RecordPlace(const std::string& file, int32_t record) {
  return file + " record " + std::to_string(record);
}
std::string MessageName(const HeaderFacts& header) { return "message " + std::to_string(header.Number); }
std::string Decimal(int64_t value) { return std::to_string(value); }
std::string Counted(std::size_t count, const char* what) {
  return Decimal(static_cast<int64_t>(count)) + " " + what + (count == 1 ? "" : "s");
}

// Every record of the three files, once, in runs; the index tables in one
// read each.
void ReadEveryRecord(const std::string& label, BaseFacts& base, Progress& progress) {
  int64_t done = 0;
  const auto step = [&](int32_t run) { ProgressStep(progress, done += run); };
  base.HdrName = label + ".HDR";
  base.MsgName = label + ".MSG";
  base.MbrName = label + ".MBR";
  base.HeaderRecords = std::max(RecordCount(Base.HeaderFile), 0);
  base.TextBlocks = std::max(RecordCount(Base.TextFile), 0);
  base.MemberRecords = std::max(RecordCount(Base.MemberFile), 0);

  base.Headers.assign(static_cast<std::size_t>(base.HeaderRecords) + 1, HeaderFacts{});
  ReadRecordRuns(Base.HeaderFile, base.HeaderRecords, [&](int32_t record, const uint8_t* bytes) {
    MessageHeader h;
    DecodeMessageHeader(bytes, h);
    HeaderFacts& facts = base.Headers[record];
    facts = {h.Number, h.Id, h.NumberChain, h.IdChain, h.FirstBlock, h.ReplyCount,
             h.PrevNumber, h.NextNumber, h.ThreadPrev, h.ThreadNext, h.ThreadRoot,
             h.ThreadLast, h.ReplyTo, h.PrevMail, h.NextMail, h.NextRecord,
             h.NextMailRecord, {}, h.Status, h.Date, {}};
    DecodeRecordPrefix(bytes, facts.Prefix);
    CountedString<25> key = h.To;
    UpperCaseInPlace(key);
    facts.MailKey = key.Str();
  }, step);
  base.Blocks.assign(static_cast<std::size_t>(base.TextBlocks) + 1, BlockFacts{});
  ReadRecordRuns(Base.TextFile, base.TextBlocks, [&](int32_t record, const uint8_t* bytes) {
    TextBlock block;
    DecodeTextBlock(bytes, block);
    BlockFacts& facts = base.Blocks[record];
    facts = {block.Status, block.Text.Length,
             block.Text.Length > 0 && block.Text[block.Text.Length - 1] == '\r', block.Next,
             Base.Info.Compressed != 0 ? block.Text.Str() : std::string(), {}};
    DecodeRecordPrefix(bytes, facts.Prefix);
  }, step);
  base.Members.assign(static_cast<std::size_t>(base.MemberRecords) + 1, MemberRecord{});
  ReadRecordRuns(Base.MemberFile, base.MemberRecords,
                 [&](int32_t record, const uint8_t* bytes) { DecodeMemberRecord(bytes, base.Members[record]); }, step);
  for (int index = 0; index < 2; ++index) {
    base.Buckets[index].assign(BucketCount, 0);
    ReadIndexTable(index, base.Buckets[index].data());
  }
}

// Bytes behind a file's last whole record: a record written part-way, which
// no reader of the base sees.
void CheckFileEnds(Checker& check, const BaseFacts& base) {
  const struct {
    RecordFile* File;
    const std::string* Name;
  } files[] = {{&Base.HeaderFile, &base.HdrName}, {&Base.TextFile, &base.MsgName}, {&Base.MemberFile, &base.MbrName}};
  for (const auto& f : files) {
    const int64_t past = PartialRecordBytes(*f.File);
    if (past > 0)
      check.Fault(*f.Name, "ends in a partial record of " + Counted(static_cast<std::size_t>(past), "byte") +
                               " behind record " + Decimal(std::max(RecordCount(*f.File), 0)));
  }
}

// Walks a free list from FreeHead: records FFh, in the file, no cycle.
void CheckFreeList(Checker& check, RecordFile& file, const std::string& name, int32_t records,
                   const std::function<RecordPrefix(int32_t)>& prefix_of, std::vector<uint8_t>& free_mark) {
  free_mark.assign(static_cast<std::size_t>(records) + 1, 0);
  FileHeader header;
  ReadFileHeader(file, header);
  for (int32_t record = header.FreeHead; record != 0;) {
    if (record < 1 || record > records) {
      check.Fault(name, "the free list leads to record " + Decimal(record) + ", beyond the " + Decimal(records) +
                            " records of the file");
      return;
    }
    if (free_mark[record]) {
      check.Fault(name, "the free list runs in a cycle at record " + Decimal(record));
      return;
    }
    free_mark[record] = 1;
    const RecordPrefix prefix = prefix_of(record);
    if (prefix.Status != 0xFF)
      check.Fault(RecordPlace(name, record), "on the free list with status " + Decimal(prefix.Status) + ", not 255");
    record = prefix.NextFree;
  }
}

void CheckFreeLists(Checker& check, BaseFacts& base) {
  CheckFreeList(check, Base.HeaderFile, base.HdrName, base.HeaderRecords,
                [&](int32_t n) { return base.Headers[n].Prefix; }, base.FreeHeader);
  CheckFreeList(check, Base.TextFile, base.MsgName, base.TextBlocks, [&](int32_t n) { return base.Blocks[n].Prefix; },
                base.FreeBlock);
  CheckFreeList(check, Base.MemberFile, base.MbrName, base.MemberRecords,
                [&](int32_t n) {
                  RecordPrefix prefix;
                  DecodeRecordPrefix(base.Members[n].Raw.data(), prefix);
                  return prefix;
                },
                base.FreeMember);
}

// Both indexes: each header in the bucket of its key, chains strictly
// descending (so no key twice), no record in two chains, no cycle.
void CheckIndexes(Checker& check, BaseFacts& base) {
  const std::string& hdr = base.HdrName;
  for (int index = 0; index < 2; ++index) {
    const char* index_name = index == NumberIndex ? "NumberIndex" : "IdIndex";
    auto& record_of_key = index == NumberIndex ? base.RecordOfNumber : base.RecordOfId;
    std::vector<uint8_t>& indexed = base.Indexed[index];
    indexed.assign(base.Headers.size(), 0);
    for (int32_t bucket = 0; bucket < BucketCount; ++bucket) {
      int32_t previous_key = 0;
      bool first = true;
      // Named only when there is a fault to name: most buckets have none.
      auto where = [&] { return hdr + " " + index_name + " bucket " + Decimal(bucket); };
      for (int32_t record = base.Buckets[index][bucket]; record != 0;) {
        if (record < 1 || record > base.HeaderRecords) {
          check.Fault(where(), "the chain leads to record " + Decimal(record) + ", beyond the " +
                                 Decimal(base.HeaderRecords) + " records of the file");
          break;
        }
        if (indexed[record]) {
          check.Fault(where(), "the chain meets record " + Decimal(record) +
                                 " a second time (a cycle or two chains joined)");
          break;
        }
        indexed[record] = 1;
        const HeaderFacts& h = base.Headers[record];
        const int32_t key = index == NumberIndex ? h.Number : h.Id;
        const std::string place = RecordPlace(hdr, record);
        if (base.FreeHeader[record]) check.Fault(place, std::string("in ") + index_name + " but on the free list");
        if (key <= 0) check.Fault(place, std::string(index_name) + " key " + Decimal(key) + " is not positive");
        if (BucketOf(key) != bucket)
          check.Fault(place, std::string(index_name) + " key " + Decimal(key) + " belongs in bucket " +
                                 Decimal(BucketOf(key)) + ", not " + Decimal(bucket));
        if (!first && key >= previous_key)
          check.Fault(place, std::string(index_name) + " key " + Decimal(key) +
                                 (key == previous_key ? " occurs twice" : " breaks the descending order") +
                                 " after " + Decimal(previous_key));
        if (record_of_key.find(key) == record_of_key.end()) record_of_key[key] = record;
        previous_key = key;
        first = false;
        record = index == NumberIndex ? h.NumberChain : h.IdChain;
      }
    }
  }
}

// A chain of messages linked by Number and by record, the posting order or
// a member's mailbox: the words and fields of each.
struct ChainOf {
  bool Mailbox = false;
  std::string Where;   // where a fault of the whole chain is named
  std::string Named;   // the chain as the faults name it: "the posting order", "the mailbox"
  const char* Last;    // "LastNumber", "LastMail"
  int32_t LastNumber = 0;
  const char *Prev, *Next, *NextRecordName;
  int32_t HeaderFacts::*PrevField;
  int32_t HeaderFacts::*NextField;
  int32_t HeaderFacts::*NextRecordField;
};

// Walks a chain from its first record: each message's link back naming the
// one before, its link forward the one its record link leads to, the last
// one the chain's last. seen marks the records met (shared by all mailboxes,
// so that two joined are found); visit is told of each, in order.
template <typename Visit>
void CheckChain(Checker& check, const BaseFacts& base, const ChainOf& chain, int32_t first_record,
                std::vector<uint8_t>& seen, Visit visit) {
  const std::string& hdr = base.HdrName;
  const std::vector<HeaderFacts>& heads = base.Headers;
  int32_t previous_number = 0;
  int32_t previous_record = 0;
  for (int32_t record = first_record; record != 0;) {
    const bool in_file = record >= 1 && record <= base.HeaderRecords;
    if (!in_file || (chain.Mailbox && !base.Posted[record])) {
      check.Fault(chain.Where, chain.Named + " leads to record " + Decimal(record) +
                                   (chain.Mailbox ? ", which holds no message of the base"
                                                  : ", beyond the " + Decimal(base.HeaderRecords) +
                                                        " records of the file"));
      break;
    }
    const std::string place = RecordPlace(hdr, record);
    if (seen[record]) {
      if (chain.Mailbox)
        check.Fault(chain.Where, chain.Named + " meets " + MessageName(heads[record]) +
                                     " a second time (a cycle or two mailboxes joined)");
      else
        check.Fault(place, "met a second time in " + chain.Named + " (a cycle)");
      break;
    }
    visit(record, previous_record, previous_number);
    seen[record] = 1;
    const HeaderFacts& h = heads[record];
    const int32_t next_record = h.*chain.NextRecordField, next_number = h.*chain.NextField;
    if (h.*chain.PrevField != previous_number)
      check.Fault(place, MessageName(h) + " has " + chain.Prev + " " + Decimal(h.*chain.PrevField) + ", the " +
                             (chain.Mailbox ? "mail" : "message") + " before it is " + Decimal(previous_number));
    if (next_record == 0) {
      if (next_number != 0)
        check.Fault(place, MessageName(h) + " ends " + chain.Named + " but has " + chain.Next + " " +
                               Decimal(next_number));
      if (h.Number != chain.LastNumber)
        check.Fault(chain.Where, std::string(chain.Last) + " is " + Decimal(chain.LastNumber) + " but " + chain.Named +
                                     " ends with message " + Decimal(h.Number));
    } else if (next_record >= 1 && next_record <= base.HeaderRecords && heads[next_record].Number != next_number) {
      check.Fault(place, MessageName(h) + " has " + chain.Next + " " + Decimal(next_number) + " but " +
                             chain.NextRecordName + " " + Decimal(next_record) + " holds message " +
                             Decimal(heads[next_record].Number));
    }
    previous_number = h.Number;
    previous_record = record;
    record = next_record;
  }
}

// The posting order from FirstNumber along NextRecord: each message's
// PrevNumber and NextNumber, ending at LastNumber.
void CheckPostingOrder(Checker& check, BaseFacts& base) {
  const std::string& hdr = base.HdrName;
  const SubboardInfo& info = Base.Info;
  base.Posted.assign(base.Headers.size(), 0);
  if (info.FirstNumber == 0) {
    if (info.LastNumber != 0) check.Fault(hdr, "FirstNumber is 0 but LastNumber is " + Decimal(info.LastNumber));
    return;
  }
  auto first = base.RecordOfNumber.find(info.FirstNumber);
  if (first == base.RecordOfNumber.end()) {
    check.Fault(hdr, "the first message, number " + Decimal(info.FirstNumber) + ", is not in NumberIndex");
    return;
  }
  const ChainOf chain{false, hdr, "the posting order", "LastNumber", info.LastNumber, "PrevNumber", "NextNumber",
                      "NextRecord", &HeaderFacts::PrevNumber, &HeaderFacts::NextNumber, &HeaderFacts::NextRecord};
  CheckChain(check, base, chain, first->second, base.Posted,
             [&](int32_t record, int32_t, int32_t) { base.PostingOrder.push_back(record); });
}

// The messages of the posting order against SubboardInfo's count and
// highest number, each in both indexes.
void CheckPostedMessages(Checker& check, const BaseFacts& base) {
  const std::string& hdr = base.HdrName;
  const SubboardInfo& info = Base.Info;
  const std::vector<HeaderFacts>& heads = base.Headers;
  const std::vector<int32_t>& order = base.PostingOrder;
  if (info.MessageCount != static_cast<int32_t>(order.size()))
    check.Fault(hdr, "MessageCount is " + Decimal(info.MessageCount) + " but the posting order holds " +
                         Decimal(static_cast<int64_t>(order.size())) + " messages");
  int32_t highest_number = 0;
  for (int32_t record : order) {
    const HeaderFacts& h = heads[record];
    const std::string place = RecordPlace(hdr, record);
    highest_number = std::max(highest_number, h.Number);
    if (base.FreeHeader[record]) check.Fault(place, MessageName(h) + " is in the posting order but on the free list");
    if (h.Status != 0) check.Fault(place, MessageName(h) + " has status " + Decimal(h.Status) + ", not 0");
    if (!IsValidDate(h.Date))
      check.Fault(place, MessageName(h) + " has Date " + Decimal(h.Date.Year) + "-" + Decimal(h.Date.Month) + "-" +
                             Decimal(h.Date.Day) + " (year mod 100, month, day), a day the calendar does not have");
    auto by_number = base.RecordOfNumber.find(h.Number);
    if (!base.Indexed[NumberIndex][record] || by_number == base.RecordOfNumber.end() || by_number->second != record)
      check.Fault(place, MessageName(h) + " is missing from NumberIndex");
    auto by_id = base.RecordOfId.find(h.Id);
    if (!base.Indexed[IdIndex][record] || by_id == base.RecordOfId.end() || by_id->second != record)
      check.Fault(place, MessageName(h) + " (id " + Decimal(h.Id) + ") is missing from IdIndex");
  }
  if (info.HighestNumber < highest_number)
    check.Fault(hdr, "HighestNumber is " + Decimal(info.HighestNumber) + " but message " + Decimal(highest_number) +
                         " exists");
}

// No header record outside both the posting order and the free list.
void CheckLostHeaders(Checker& check, const BaseFacts& base) {
  const std::string& hdr = base.HdrName;
  const std::vector<HeaderFacts>& heads = base.Headers;
  for (int32_t record = 1; record <= base.HeaderRecords; ++record) {
    if (base.Posted[record] || base.FreeHeader[record]) continue;
    if (base.Indexed[NumberIndex][record] || base.Indexed[IdIndex][record])
      check.Fault(RecordPlace(hdr, record), MessageName(heads[record]) + " is indexed but not in the posting order");
    else
      check.Leftover(RecordPlace(hdr, record), "neither free nor a message of the posting order (a lost record)");
  }
}

// The replies of the posting order, by the Id they answer.
struct ReplyTally {
  std::unordered_map<int32_t, int32_t> Count, Newest;
};

// Each message's ThreadRoot: its own id, or that of the message it answers,
// which must be in the base; the replies counted on the way.
ReplyTally CheckThreadRoots(Checker& check, const BaseFacts& base) {
  const std::string& hdr = base.HdrName;
  const std::vector<HeaderFacts>& heads = base.Headers;
  ReplyTally tally;
  for (int32_t record : base.PostingOrder) {
    const HeaderFacts& h = heads[record];
    const std::string place = RecordPlace(hdr, record);
    if (h.ReplyTo == 0) {
      if (h.ThreadRoot != h.Id)
        check.Fault(place, MessageName(h) + " answers none but has ThreadRoot " + Decimal(h.ThreadRoot) +
                               ", not its own id " + Decimal(h.Id));
      continue;
    }
    auto answered = base.RecordOfId.find(h.ReplyTo);
    if (answered == base.RecordOfId.end()) {
      check.Fault(place, MessageName(h) + " answers id " + Decimal(h.ReplyTo) + ", which is not in the base");
      continue;
    }
    if (h.ThreadRoot != heads[answered->second].ThreadRoot)
      check.Fault(place, MessageName(h) + " has ThreadRoot " + Decimal(h.ThreadRoot) + ", the message it answers " +
                             Decimal(heads[answered->second].ThreadRoot));
    ++tally.Count[h.ReplyTo];
    tally.Newest[h.ReplyTo] = h.Id;   // the posting order runs oldest first
  }
  return tally;
}

// Each message's ReplyCount and ThreadLast against its replies, and its
// ThreadNext and ThreadPrev naming messages that name it back.
void CheckThreadLinks(Checker& check, const BaseFacts& base, ReplyTally& tally) {
  const std::string& hdr = base.HdrName;
  const std::vector<HeaderFacts>& heads = base.Headers;
  for (int32_t record : base.PostingOrder) {
    const HeaderFacts& h = heads[record];
    const std::string place = RecordPlace(hdr, record);
    const int32_t replies = tally.Count.count(h.Id) ? tally.Count[h.Id] : 0;
    if (h.ReplyCount != replies)
      check.Fault(place, MessageName(h) + " has ReplyCount " + Decimal(h.ReplyCount) + " but " + Decimal(replies) +
                             " replies");
    const int32_t newest = replies > 0 ? tally.Newest[h.Id] : h.Id;
    if (h.ThreadLast != newest)
      check.Fault(place, MessageName(h) + " has ThreadLast " + Decimal(h.ThreadLast) + ", its newest reply is " +
                             Decimal(newest));
    if (h.ThreadNext != 0) {
      auto next = base.RecordOfId.find(h.ThreadNext);
      if (next == base.RecordOfId.end())
        check.Fault(place, MessageName(h) + " has ThreadNext " + Decimal(h.ThreadNext) + ", which is not in the base");
      else if (heads[next->second].ThreadPrev != h.Id)
        check.Fault(place, MessageName(h) + " has ThreadNext " + Decimal(h.ThreadNext) + " whose ThreadPrev is " +
                               Decimal(heads[next->second].ThreadPrev));
    }
    if (h.ThreadPrev != 0) {
      auto previous = base.RecordOfId.find(h.ThreadPrev);
      if (previous == base.RecordOfId.end())
        check.Fault(place, MessageName(h) + " has ThreadPrev " + Decimal(h.ThreadPrev) + ", which is not in the base");
      else if (heads[previous->second].ThreadNext != h.Id)
        check.Fault(place, MessageName(h) + " has ThreadPrev " + Decimal(h.ThreadPrev) + " whose ThreadNext is " +
                               Decimal(heads[previous->second].ThreadNext));
    }
  }
}

// Each thread one list from its first message along ThreadNext, holding
// every message of the thread.
void CheckThreadOrder(Checker& check, const BaseFacts& base) {
  const std::string& hdr = base.HdrName;
  const std::vector<HeaderFacts>& heads = base.Headers;
  const std::vector<int32_t>& order = base.PostingOrder;
  std::vector<uint8_t> threaded(heads.size());
  for (int32_t first_record : order) {
    const HeaderFacts& first = heads[first_record];
    if (first.ThreadRoot != first.Id) continue;
    if (first.ThreadPrev != 0)
      check.Fault(RecordPlace(hdr, first_record), MessageName(first) + " begins a thread but has ThreadPrev " +
                                                      Decimal(first.ThreadPrev));
    for (int32_t record = first_record;;) {
      const HeaderFacts& h = heads[record];
      if (threaded[record]) {
        check.Fault(RecordPlace(hdr, record), MessageName(h) + " is met a second time in thread order (a cycle)");
        break;
      }
      threaded[record] = 1;
      if (h.ThreadRoot != first.Id)
        check.Fault(RecordPlace(hdr, record), MessageName(h) + " is in the thread of id " + Decimal(first.Id) +
                                                  " but has ThreadRoot " + Decimal(h.ThreadRoot));
      if (h.ThreadNext == 0) break;
      auto next = base.RecordOfId.find(h.ThreadNext);
      if (next == base.RecordOfId.end() || !base.Posted[next->second]) break;   // reported above
      record = next->second;
    }
  }
  for (int32_t record : order)
    if (!threaded[record])
      check.Fault(RecordPlace(hdr, record), MessageName(heads[record]) + " is not in the thread order of its thread");
}

// The member tree, walked in order: no cycle, no record outside the file,
// names in upper case and strictly ascending, every record in the tree or
// on the free list.
void CheckMemberTree(Checker& check, BaseFacts& base) {
  const std::string& mbr = base.MbrName;
  const std::vector<MemberRecord>& members = base.Members;
  base.InTree.assign(members.size(), 0);
  std::vector<int32_t> path;   // the records above, whose right subtrees are still to come
  int32_t record = TreeRoot(Base.MemberFile);
  bool broken = false;
  while (!broken && (record != 0 || !path.empty())) {
    while (record != 0) {
      if (record < 1 || record > base.MemberRecords) {
        check.Fault(mbr, "the tree leads to record " + Decimal(record) + ", beyond the " +
                             Decimal(base.MemberRecords) + " records of the file");
        broken = true;
        break;
      }
      if (base.InTree[record]) {
        check.Fault(RecordPlace(mbr, record), "met a second time in the tree (a cycle or a shared subtree)");
        broken = true;
        break;
      }
      base.InTree[record] = 1;
      path.push_back(record);
      record = members[record].Left;
    }
    if (broken || path.empty()) break;
    record = path.back();
    path.pop_back();
    base.TreeOrder.push_back(record);
    record = members[record].Right;
  }
  const std::vector<int32_t>& order = base.TreeOrder;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const int32_t n = order[i];
    const MemberRecord& member = members[n];
    const std::string place = RecordPlace(mbr, n);
    if (base.FreeMember[n]) check.Fault(place, "in the tree but on the free list");
    CountedString<25> upper = member.Name;
    UpperCaseInPlace(upper);
    if (!(upper == member.Name)) check.Fault(place, "the name \"" + member.Name.Str() + "\" is not in upper case");
    if (i > 0 && CompareMemberNames(members[order[i - 1]].Raw.data(), member.Raw.data()) != 0)
      check.Fault(place, "\"" + member.Name.Str() + "\" does not sort after \"" + members[order[i - 1]].Name.Str() +
                             "\" in the tree");
    base.MemberOfName.emplace(member.Name.Str(), n);
  }
  for (int32_t n = 1; n <= base.MemberRecords; ++n)
    if (!base.InTree[n] && !base.FreeMember[n])
      check.Fault(RecordPlace(mbr, n), "neither free nor in the tree (a lost record)");
}

// One member's mailbox from FirstMail along NextMailRecord: messages of
// the base addressed to that member, PrevMail and NextMail agreeing, ending
// at LastMail. The messages met are marked in mailed.
void CheckMailbox(Checker& check, const BaseFacts& base, int32_t member_record, std::vector<uint8_t>& mailed,
                  const std::vector<int32_t>& place_in_order) {
  const std::string& hdr = base.HdrName;
  const std::vector<HeaderFacts>& heads = base.Headers;
  const MemberRecord& member = base.Members[member_record];
  const std::string where = RecordPlace(base.MbrName, member_record) + " (" + member.Name.Str() + ")";
  if ((member.FirstMail == 0) != (member.LastMail == 0)) {
    check.Fault(where, "FirstMail " + Decimal(member.FirstMail) + " and LastMail " + Decimal(member.LastMail) +
                           " disagree about an empty mailbox");
    return;
  }
  if (member.FirstMail == 0) return;
  auto first = base.RecordOfNumber.find(member.FirstMail);
  if (first == base.RecordOfNumber.end()) {
    check.Fault(where, "FirstMail " + Decimal(member.FirstMail) + " is not in NumberIndex");
    return;
  }
  const ChainOf chain{true, where, "the mailbox", "LastMail", member.LastMail, "PrevMail", "NextMail",
                      "NextMailRecord", &HeaderFacts::PrevMail, &HeaderFacts::NextMail, &HeaderFacts::NextMailRecord};
  CheckChain(check, base, chain, first->second, mailed,
             [&](int32_t record, int32_t previous_record, int32_t previous_number) {
               const HeaderFacts& h = heads[record];
               const std::string place = RecordPlace(hdr, record);
               // A mailbox follows the posting order: each mail was posted
               // after the one before it.
               if (previous_record != 0 && place_in_order[record] < place_in_order[previous_record])
                 check.Fault(place, MessageName(h) + " follows message " + Decimal(previous_number) +
                                        " in the mailbox of " + member.Name.Str() +
                                        " but comes before it in the posting order");
               if (h.MailKey != member.Name.Str())
                 check.Fault(place, MessageName(h) + " is in the mailbox of " + member.Name.Str() +
                                        " but addressed to \"" + h.MailKey + "\"");
             });
}

// Every member's mailbox, and no message addressed to a member outside its
// mailbox or with mailbox links outside every mailbox.
void CheckMailboxes(Checker& check, const BaseFacts& base) {
  const std::string& hdr = base.HdrName;
  const std::vector<HeaderFacts>& heads = base.Headers;
  std::vector<uint8_t> mailed(heads.size());
  std::vector<int32_t> place_in_order(heads.size(), 0);
  for (std::size_t i = 0; i < base.PostingOrder.size(); ++i)
    place_in_order[base.PostingOrder[i]] = static_cast<int32_t>(i);
  for (int32_t member_record : base.TreeOrder) CheckMailbox(check, base, member_record, mailed, place_in_order);
  for (int32_t record : base.PostingOrder) {
    const HeaderFacts& h = heads[record];
    if (mailed[record]) continue;
    if (!h.MailKey.empty() && base.MemberOfName.count(h.MailKey))
      check.Fault(RecordPlace(hdr, record), MessageName(h) + " is addressed to member " + h.MailKey +
                                                " but not in that mailbox");
    else if (h.PrevMail != 0 || h.NextMail != 0 || h.NextMailRecord != 0)
      check.Fault(RecordPlace(hdr, record), MessageName(h) + " is in no mailbox but has mailbox links");
  }
}

// Text chains: every block of one message only, Status 1, full blocks of
// 250 bytes but the last, the text ending in CR; every block in a text or
// on the free list.
void CheckTextChains(Checker& check, const BaseFacts& base) {
  const std::string& msg = base.MsgName;
  const std::vector<HeaderFacts>& heads = base.Headers;
  std::vector<int32_t> owner(base.Blocks.size());   // the header record whose text holds the block
  for (int32_t record : base.PostingOrder) {
    const HeaderFacts& h = heads[record];
    if (h.FirstBlock == 0) {
      check.Fault(RecordPlace(base.HdrName, record), MessageName(h) + " has no text");
      continue;
    }
    for (int32_t block = h.FirstBlock; block != 0;) {
      if (block < 1 || block > base.TextBlocks) {
        check.Fault(RecordPlace(base.HdrName, record), "the text of " + MessageName(h) + " leads to block " +
                                                           Decimal(block) + ", beyond the " +
                                                           Decimal(base.TextBlocks) + " records of " + msg);
        break;
      }
      const std::string place = RecordPlace(msg, block);
      if (owner[block] != 0) {
        check.Fault(place, owner[block] == record
                               ? "met a second time in the text of " + MessageName(h) + " (a cycle)"
                               : "in the text of " + MessageName(h) + " and of " + MessageName(heads[owner[block]]));
        break;
      }
      owner[block] = record;
      const BlockFacts& facts = base.Blocks[block];
      if (base.FreeBlock[block]) check.Fault(place, "in the text of " + MessageName(h) + " but on the free list");
      if (facts.Status != 1)
        check.Fault(place, "block of " + MessageName(h) + " has status " + Decimal(facts.Status) + ", not 1");
      if (facts.Next != 0 && facts.Length != TextBlockCapacity)
        check.Fault(place, "block of " + MessageName(h) + " holds " + Decimal(facts.Length) + " bytes but is not the last");
      if (facts.Next == 0 && !facts.EndsInCr) check.Fault(place, "the text of " + MessageName(h) + " does not end in CR");
      block = facts.Next;
    }
  }
  for (int32_t block = 1; block <= base.TextBlocks; ++block)
    if (owner[block] == 0 && !base.FreeBlock[block])
      check.Leftover(RecordPlace(msg, block), "neither free nor in a message's text (a lost block)");
}

// Stored lines of a compressed base with a second reading. A run of 128 or
// more in a line whose spaces are folded was once stored as one run, whose
// count byte the host's reader takes for a folded space: the line reads back
// as a different text. Where the host's reading is not a form a line is
// stored in, the line was surely such a run (a fault); where it is one, the
// stored bytes may be either line (a note).
void CheckStoredLines(Checker& check, const BaseFacts& base) {
  if (Base.Info.Compressed == 0) return;
  for (int32_t record : base.PostingOrder) {
    const HeaderFacts& h = base.Headers[record];
    std::string text;
    int32_t steps = 0;
    for (int32_t block = h.FirstBlock; block >= 1 && block <= base.TextBlocks && ++steps <= base.TextBlocks;
         block = base.Blocks[block].Next)
      text += base.Blocks[block].Text;
    int line = 0;
    for (std::size_t start = 0, cr; (cr = text.find('\r', start)) != std::string::npos; start = cr + 1) {
      ++line;
      const std::string_view stored(text.data() + start, cr - start);
      std::string written, shown;
      if (!ReadsBackTwoWays(stored, &written)) continue;
      const std::string where = RecordPlace(base.HdrName, record);
      const std::string which = "line " + Decimal(line) + " of " + MessageName(h);
      if (!StoredFormOfItsReading(stored, shown))
        check.Fault(where, which + " is stored as an earlier zunkmb post stored a line of " +
                               Decimal(static_cast<int64_t>(written.size())) +
                               " characters with a long run, and reads back as a different text");
      else
        check.Note(where, which + " reads back as " + Decimal(static_cast<int64_t>(shown.size())) +
                              " characters, but an earlier zunkmb post stored a line of " +
                              Decimal(static_cast<int64_t>(written.size())) +
                              " characters with a long run the same way");
    }
  }
}

// The closing lines, or the closing members of the JSON object; the tool's
// result.
int ReportFindings(const Checker& check, const BaseFacts& base) {
  if (check.Collect != nullptr) return check.Faults == 0 ? ToolOk : ToolFailed;
  if (check.Json != nullptr) {
    JsonWriter& json = *check.Json;
    JsonEndArray(json);
    JsonKey(json, "faults");
    JsonNumber(json, check.Faults);
    JsonKey(json, "leftovers");
    JsonNumber(json, check.Leftovers);
    JsonKey(json, "notes");
    JsonNumber(json, check.Notes);
    JsonKey(json, "messages");
    JsonNumber(json, static_cast<int64_t>(base.PostingOrder.size()));
    JsonKey(json, "members");
    JsonNumber(json, static_cast<int64_t>(base.TreeOrder.size()));
    JsonEndObject(json);
    json.Text += '\n';
    JsonFlush(json);
    return check.Faults == 0 ? ToolOk : ToolFailed;
  }
  if (check.Faults > kMaxShown) OutLine("... and " + Decimal(check.Faults - kMaxShown) + " more");
  if (check.Faults == 0) {
    OutLine(check.Label + ": " + Counted(base.PostingOrder.size(), "message") + ", " +
            Counted(base.TreeOrder.size(), "member") + ": no faults found");
    return ToolOk;
  }
  OutLine(check.Label + ": " + Decimal(check.Faults) + (check.Faults == 1 ? " fault" : " faults") + " found");
  if (check.Leftovers > 0)
    OutLine(check.Label + ": " + Decimal(check.Leftovers) + " of them " +
            (check.Leftovers == 1 ? "a record or block" : "records or blocks") +
            " that a posting cut short left lost (zunkmb repair frees them)");
  return ToolFailed;
}

// A journal of a posting cut short that no program has rolled back yet.
void CheckPendingJournal(Checker& check, Recovery pending) {
  const std::string where = check.Label + ".JNL";
  if (pending == Recovery::RolledBack)
    check.Fault(where, "a posting was cut short and is not rolled back yet (the next posting or zunkmb repair "
                       "rolls it back); faults below may be what it left");
  else if (pending == Recovery::KeptWhole)
    check.Fault(where, "a posting was written whole but its journal is not dropped yet (the next posting or zunkmb "
                       "repair drops it)");
  else if (pending == Recovery::Refused)
    check.Fault(where, "a posting was cut short, and the base has changed since where it wrote: its journal cannot "
                       "be rolled back (zunkmb repair names what is left)");
}

int RunCheck(Checker& check, Progress& progress, Recovery pending) {
  BaseFacts base;
  check.Kind = "journal";
  CheckPendingJournal(check, pending);
  check.Kind = "records";
  ReadEveryRecord(check.Label, base, progress);
  ProgressEnd(progress);
  check.Kind = "file-ends";
  CheckFileEnds(check, base);
  check.Kind = "free-lists";
  CheckFreeLists(check, base);
  check.Kind = "indexes";
  CheckIndexes(check, base);
  check.Kind = "posting-order";
  CheckPostingOrder(check, base);
  check.Kind = "posted-messages";
  CheckPostedMessages(check, base);
  check.Kind = "lost-headers";
  CheckLostHeaders(check, base);
  check.Kind = "thread-roots";
  ReplyTally replies = CheckThreadRoots(check, base);
  check.Kind = "thread-links";
  CheckThreadLinks(check, base, replies);
  check.Kind = "thread-order";
  CheckThreadOrder(check, base);
  check.Kind = "member-tree";
  CheckMemberTree(check, base);
  check.Kind = "mailboxes";
  CheckMailboxes(check, base);
  check.Kind = "text-chains";
  CheckTextChains(check, base);
  check.Kind = "stored-lines";
  CheckStoredLines(check, base);
  return ReportFindings(check, base);
}

}  // namespace

void FaultsOfOpenBase(const std::string& label, std::vector<std::pair<std::string, std::string>>& faults) {
  Checker check;
  check.Label = label;
  check.Collect = &faults;
  Progress progress;
  RunCheck(check, progress, Recovery::None);
}

int CommandCheck(const ParsedArguments& args) {
  if (args.Words.size() != 1) {
    ErrLine("check: expects the base as its one argument (see zunkmb check --help)");
    return ToolUsage;
  }
  std::string error;
  if (!OpenLockedBase(args.Words[0], "check", error)) {
    ErrLine(error);
    return ToolCannotRun;
  }
  const Recovery pending = ReviewPendingJournal();
  Checker check;
  check.Label = BaseLabel(args.Words[0]);
  JsonWriter json;
  if (HasOption(args, "json")) {
    check.Json = &json;
    JsonBeginObject(json);
    JsonKey(json, "base");
    JsonUtf8Text(json, check.Label);
    JsonKey(json, "findings");
    JsonBeginArray(json);
  }
  Progress progress;
  ProgressStart(progress, "check " + check.Label, "records",
                static_cast<int64_t>(std::max(RecordCount(Base.HeaderFile), 0)) +
                    std::max(RecordCount(Base.TextFile), 0) + std::max(RecordCount(Base.MemberFile), 0));
  int result = RunCheck(check, progress, pending);
  CloseBase();
  return result;
}

}  // namespace zunk
