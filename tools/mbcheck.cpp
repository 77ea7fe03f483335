// zunkmb check: everything the base's layout implies, verified under the
// header locks so that no posting changes the files half-way. Every record
// is read once into memory; every walk afterwards runs over those facts and
// is bounded by marks, so a cycle or a link into nowhere is reported and
// never followed twice.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "hostcfg/textutil.h"
#include "msgbase/base.h"
#include "msgbase/post.h"
#include "recfile/locking.h"
#include "recfile/recfile.h"
#include "recfile/tree.h"
#include "tools/mbfiles.h"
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
};

struct BlockFacts {
  uint8_t Status = 0;
  uint8_t Length = 0;
  bool EndsInCr = false;
  int32_t Next = 0;
};

struct Checker {
  std::string Label;   // "MAIL"
  int Faults = 0;

  void Fault(const std::string& where, const std::string& what) {
    if (++Faults <= kMaxShown) OutLine(where + ": " + what);
  }
};

std::string Rec(const std::string& file, int32_t n) { return file + " record " + std::to_string(n); }
std::string Msg(const HeaderFacts& h) { return "message " + std::to_string(h.Number); }
std::string N(int64_t v) { return std::to_string(v); }
std::string Counted(std::size_t n, const char* what) { return N(static_cast<int64_t>(n)) + " " + what + (n == 1 ? "" : "s"); }

// Reads records 1..count of a file in runs that fit one transfer.
template <typename Each>
void ReadAllRecords(RecordFile& file, int32_t count, Each each) {
  const int32_t size = file.RecordSize;
  const int32_t per_read = 65535 / size;
  std::vector<uint8_t> buffer(static_cast<std::size_t>(per_read) * static_cast<std::size_t>(size));
  for (int32_t first = 1; first <= count; first += per_read) {
    int32_t k = std::min(per_read, count - first + 1);
    ReadAt(file.File, buffer.data(), RecordOffset(file, first), static_cast<uint16_t>(k * size));
    for (int32_t i = 0; i < k; ++i) each(first + i, buffer.data() + static_cast<std::size_t>(i) * size);
  }
}

// Walks a free list from FreeHead: records FFh, in the file, no cycle.
void CheckFreeList(Checker& c, RecordFile& file, const std::string& name, int32_t count,
                   std::vector<uint8_t>& free_mark) {
  FileHeader header;
  ReadFileHeader(file, header);
  int32_t steps = 0;
  for (int32_t n = header.FreeHead; n != 0;) {
    if (n < 1 || n > count) {
      c.Fault(name, "the free list leads to record " + N(n) + ", beyond the " + N(count) +
                        " records of the file");
      return;
    }
    if (free_mark[n] || ++steps > count) {
      c.Fault(name, "the free list runs in a cycle at record " + N(n));
      return;
    }
    free_mark[n] = 1;
    RecordPrefix prefix;
    ReadRecordPrefix(file, prefix, n);
    if (prefix.Status != 0xFF) c.Fault(Rec(name, n), "on the free list with status " + N(prefix.Status) + ", not 255");
    n = prefix.NextFree;
  }
}

int RunCheck(Checker& c) {
  const std::string hdr = c.Label + ".HDR", msg = c.Label + ".MSG", mbr = c.Label + ".MBR";
  const SubboardInfo& info = Base.Info;
  const int32_t hcount = std::max(RecordCount(Base.HeaderFile), 0);
  const int32_t bcount = std::max(RecordCount(Base.TextFile), 0);
  const int32_t mcount = std::max(RecordCount(Base.MemberFile), 0);

  // --- Every record, once.
  std::vector<HeaderFacts> heads(static_cast<std::size_t>(hcount) + 1);
  ReadAllRecords(Base.HeaderFile, hcount, [&](int32_t n, const uint8_t* bytes) {
    MessageHeader h;
    DecodeMessageHeader(bytes, h);
    HeaderFacts& f = heads[n];
    f = {h.Number, h.Id, h.NumberChain, h.IdChain, h.FirstBlock, h.ReplyCount,
         h.PrevNumber, h.NextNumber, h.ThreadPrev, h.ThreadNext, h.ThreadRoot,
         h.ThreadLast, h.ReplyTo, h.PrevMail, h.NextMail, h.NextRecord,
         h.NextMailRecord, {}};
    CountedString<25> key = h.To;
    UpperCaseInPlace(key);
    f.MailKey = key.Str();
  });
  std::vector<BlockFacts> blocks(static_cast<std::size_t>(bcount) + 1);
  ReadAllRecords(Base.TextFile, bcount, [&](int32_t n, const uint8_t* bytes) {
    TextBlock b;
    DecodeTextBlock(bytes, b);
    blocks[n] = {b.Status, b.Text.Length, b.Text.Length > 0 && b.Text[b.Text.Length - 1] == '\r', b.Next};
  });
  std::vector<MemberRecord> members(static_cast<std::size_t>(mcount) + 1);
  ReadAllRecords(Base.MemberFile, mcount,
                 [&](int32_t n, const uint8_t* bytes) { DecodeMemberRecord(bytes, members[n]); });

  // --- Free lists.
  std::vector<uint8_t> hfree(heads.size()), bfree(blocks.size()), mfree(members.size());
  CheckFreeList(c, Base.HeaderFile, hdr, hcount, hfree);
  CheckFreeList(c, Base.TextFile, msg, bcount, bfree);
  CheckFreeList(c, Base.MemberFile, mbr, mcount, mfree);

  // --- Both indexes: each header in the bucket of its key, chains strictly
  // descending (so no key twice), no record in two chains, no cycle.
  std::unordered_map<int32_t, int32_t> by_number, by_id;
  std::vector<uint8_t> indexed[2] = {std::vector<uint8_t>(heads.size()), std::vector<uint8_t>(heads.size())};
  for (int index = 0; index < 2; ++index) {
    const char* iname = index == NumberIndex ? "NumberIndex" : "IdIndex";
    auto& map = index == NumberIndex ? by_number : by_id;
    for (int32_t b = 0; b < BucketCount; ++b) {
      int32_t prev_key = 0;
      bool first = true;
      std::string where = hdr + " " + iname + " bucket " + N(b);
      for (int32_t n = ReadBucket(index, b); n != 0;) {
        if (n < 1 || n > hcount) {
          c.Fault(where, "the chain leads to record " + N(n) + ", beyond the " + N(hcount) + " records of the file");
          break;
        }
        if (indexed[index][n]) {
          c.Fault(where, "the chain meets record " + N(n) + " a second time (a cycle or two chains joined)");
          break;
        }
        indexed[index][n] = 1;
        const HeaderFacts& h = heads[n];
        int32_t key = index == NumberIndex ? h.Number : h.Id;
        if (hfree[n]) c.Fault(Rec(hdr, n), std::string("in ") + iname + " but on the free list");
        if (key <= 0) c.Fault(Rec(hdr, n), std::string(iname) + " key " + N(key) + " is not positive");
        if (BucketOf(key) != b) c.Fault(Rec(hdr, n), std::string(iname) + " key " + N(key) + " belongs in bucket " + N(BucketOf(key)) + ", not " + N(b));
        if (!first && key >= prev_key)
          c.Fault(Rec(hdr, n), std::string(iname) + " key " + N(key) + (key == prev_key ? " occurs twice" : " breaks the descending order") + " after " + N(prev_key));
        if (map.find(key) == map.end()) map[key] = n;
        prev_key = key;
        first = false;
        n = index == NumberIndex ? h.NumberChain : h.IdChain;
      }
    }
  }

  // --- Posting order.
  std::vector<uint8_t> in_order(heads.size());
  std::vector<int32_t> order;   // records in posting order
  int32_t highest = 0;
  if (info.FirstNumber == 0) {
    if (info.LastNumber != 0) c.Fault(hdr, "FirstNumber is 0 but LastNumber is " + N(info.LastNumber));
  } else {
    auto it = by_number.find(info.FirstNumber);
    if (it == by_number.end()) {
      c.Fault(hdr, "the first message, number " + N(info.FirstNumber) + ", is not in NumberIndex");
    } else {
      int32_t prev_number = 0;
      for (int32_t n = it->second; n != 0;) {
        if (n < 1 || n > hcount) {
          c.Fault(hdr, "the posting order leads to record " + N(n) + ", beyond the " + N(hcount) + " records of the file");
          break;
        }
        if (in_order[n]) {
          c.Fault(Rec(hdr, n), "met a second time in the posting order (a cycle)");
          break;
        }
        in_order[n] = 1;
        order.push_back(n);
        const HeaderFacts& h = heads[n];
        if (h.PrevNumber != prev_number)
          c.Fault(Rec(hdr, n), Msg(h) + " has PrevNumber " + N(h.PrevNumber) + ", the message before it is " + N(prev_number));
        if (h.NextRecord == 0) {
          if (h.NextNumber != 0) c.Fault(Rec(hdr, n), Msg(h) + " ends the posting order but has NextNumber " + N(h.NextNumber));
          if (h.Number != info.LastNumber)
            c.Fault(hdr, "LastNumber is " + N(info.LastNumber) + " but the posting order ends with message " + N(h.Number));
        } else if (h.NextRecord >= 1 && h.NextRecord <= hcount && heads[h.NextRecord].Number != h.NextNumber) {
          c.Fault(Rec(hdr, n), Msg(h) + " has NextNumber " + N(h.NextNumber) + " but NextRecord " + N(h.NextRecord) + " holds message " + N(heads[h.NextRecord].Number));
        }
        prev_number = h.Number;
        n = h.NextRecord;
      }
    }
  }
  if (info.MessageCount != static_cast<int32_t>(order.size()))
    c.Fault(hdr, "MessageCount is " + N(info.MessageCount) + " but the posting order holds " + N(order.size()) + " messages");
  for (int32_t n : order) {
    const HeaderFacts& h = heads[n];
    highest = std::max(highest, h.Number);
    if (hfree[n]) c.Fault(Rec(hdr, n), Msg(h) + " is in the posting order but on the free list");
    auto num = by_number.find(h.Number);
    if (!indexed[NumberIndex][n] || num == by_number.end() || num->second != n)
      c.Fault(Rec(hdr, n), Msg(h) + " is missing from NumberIndex");
    auto id = by_id.find(h.Id);
    if (!indexed[IdIndex][n] || id == by_id.end() || id->second != n)
      c.Fault(Rec(hdr, n), Msg(h) + " (id " + N(h.Id) + ") is missing from IdIndex");
  }
  if (info.HighestNumber < highest)
    c.Fault(hdr, "HighestNumber is " + N(info.HighestNumber) + " but message " + N(highest) + " exists");
  for (int32_t n = 1; n <= hcount; ++n) {
    if (in_order[n] || hfree[n]) continue;
    if (indexed[NumberIndex][n] || indexed[IdIndex][n])
      c.Fault(Rec(hdr, n), Msg(heads[n]) + " is indexed but not in the posting order");
    else
      c.Fault(Rec(hdr, n), "neither free nor a message of the posting order (a lost record)");
  }

  // --- Threads.
  std::unordered_map<int32_t, int32_t> replies, last_reply;   // by the Id answered
  for (int32_t n : order) {
    const HeaderFacts& h = heads[n];
    if (h.ReplyTo == 0) {
      if (h.ThreadRoot != h.Id)
        c.Fault(Rec(hdr, n), Msg(h) + " answers none but has ThreadRoot " + N(h.ThreadRoot) + ", not its own id " + N(h.Id));
      continue;
    }
    auto parent = by_id.find(h.ReplyTo);
    if (parent == by_id.end()) {
      c.Fault(Rec(hdr, n), Msg(h) + " answers id " + N(h.ReplyTo) + ", which is not in the base");
      continue;
    }
    if (h.ThreadRoot != heads[parent->second].ThreadRoot)
      c.Fault(Rec(hdr, n), Msg(h) + " has ThreadRoot " + N(h.ThreadRoot) + ", the message it answers " + N(heads[parent->second].ThreadRoot));
    ++replies[h.ReplyTo];
    last_reply[h.ReplyTo] = h.Id;   // the posting order runs oldest first
  }
  for (int32_t n : order) {
    const HeaderFacts& h = heads[n];
    int32_t count = replies.count(h.Id) ? replies[h.Id] : 0;
    if (h.ReplyCount != count)
      c.Fault(Rec(hdr, n), Msg(h) + " has ReplyCount " + N(h.ReplyCount) + " but " + N(count) + " replies");
    int32_t last = count > 0 ? last_reply[h.Id] : h.Id;
    if (h.ThreadLast != last)
      c.Fault(Rec(hdr, n), Msg(h) + " has ThreadLast " + N(h.ThreadLast) + ", its newest reply is " + N(last));
    if (h.ThreadNext != 0) {
      auto next = by_id.find(h.ThreadNext);
      if (next == by_id.end())
        c.Fault(Rec(hdr, n), Msg(h) + " has ThreadNext " + N(h.ThreadNext) + ", which is not in the base");
      else if (heads[next->second].ThreadPrev != h.Id)
        c.Fault(Rec(hdr, n), Msg(h) + " has ThreadNext " + N(h.ThreadNext) + " whose ThreadPrev is " + N(heads[next->second].ThreadPrev));
    }
    if (h.ThreadPrev != 0) {
      auto prev = by_id.find(h.ThreadPrev);
      if (prev == by_id.end())
        c.Fault(Rec(hdr, n), Msg(h) + " has ThreadPrev " + N(h.ThreadPrev) + ", which is not in the base");
      else if (heads[prev->second].ThreadNext != h.Id)
        c.Fault(Rec(hdr, n), Msg(h) + " has ThreadPrev " + N(h.ThreadPrev) + " whose ThreadNext is " + N(heads[prev->second].ThreadNext));
    }
  }
  // Each thread is one list from its first message along ThreadNext.
  std::vector<uint8_t> threaded(heads.size());
  for (int32_t root : order) {
    const HeaderFacts& r = heads[root];
    if (r.ThreadRoot != r.Id) continue;
    if (r.ThreadPrev != 0) c.Fault(Rec(hdr, root), Msg(r) + " begins a thread but has ThreadPrev " + N(r.ThreadPrev));
    for (int32_t n = root;;) {
      if (threaded[n]) {
        c.Fault(Rec(hdr, n), Msg(heads[n]) + " is met a second time in thread order (a cycle)");
        break;
      }
      threaded[n] = 1;
      if (heads[n].ThreadRoot != r.Id)
        c.Fault(Rec(hdr, n), Msg(heads[n]) + " is in the thread of id " + N(r.Id) + " but has ThreadRoot " + N(heads[n].ThreadRoot));
      if (heads[n].ThreadNext == 0) break;
      auto next = by_id.find(heads[n].ThreadNext);
      if (next == by_id.end() || !in_order[next->second]) break;   // reported above
      n = next->second;
    }
  }
  for (int32_t n : order)
    if (!threaded[n]) c.Fault(Rec(hdr, n), Msg(heads[n]) + " is not in the thread order of its thread");

  // --- The member tree, in order, names strictly ascending.
  std::unordered_map<std::string, int32_t> member_of;
  std::vector<uint8_t> in_tree(members.size());
  std::vector<int32_t> tree_order;
  {
    int32_t root = TreeRoot(Base.MemberFile);
    std::vector<int32_t> stack;
    int32_t n = root;
    bool broken = false;
    while (!broken && (n != 0 || !stack.empty())) {
      while (n != 0) {
        if (n < 1 || n > mcount) {
          c.Fault(mbr, "the tree leads to record " + N(n) + ", beyond the " + N(mcount) + " records of the file");
          broken = true;
          break;
        }
        if (in_tree[n]) {
          c.Fault(Rec(mbr, n), "met a second time in the tree (a cycle or a shared subtree)");
          broken = true;
          break;
        }
        in_tree[n] = 1;
        stack.push_back(n);
        n = members[n].Left;
      }
      if (broken || stack.empty()) break;
      n = stack.back();
      stack.pop_back();
      tree_order.push_back(n);
      n = members[n].Right;
    }
  }
  for (std::size_t i = 0; i < tree_order.size(); ++i) {
    int32_t n = tree_order[i];
    const MemberRecord& m = members[n];
    if (mfree[n]) c.Fault(Rec(mbr, n), "in the tree but on the free list");
    CountedString<25> upper = m.Name;
    UpperCaseInPlace(upper);
    if (!(upper == m.Name)) c.Fault(Rec(mbr, n), "the name \"" + m.Name.Str() + "\" is not in upper case");
    if (i > 0 && CompareMemberNames(members[tree_order[i - 1]].Raw.data(), m.Raw.data()) != 0)
      c.Fault(Rec(mbr, n), "\"" + m.Name.Str() + "\" does not sort after \"" + members[tree_order[i - 1]].Name.Str() + "\" in the tree");
    member_of.emplace(m.Name.Str(), n);
  }
  for (int32_t n = 1; n <= mcount; ++n)
    if (!in_tree[n] && !mfree[n]) c.Fault(Rec(mbr, n), "neither free nor in the tree (a lost record)");

  // --- Mailboxes.
  std::vector<uint8_t> mailed(heads.size());
  for (int32_t mn : tree_order) {
    const MemberRecord& m = members[mn];
    std::string where = Rec(mbr, mn) + " (" + m.Name.Str() + ")";
    if ((m.FirstMail == 0) != (m.LastMail == 0)) {
      c.Fault(where, "FirstMail " + N(m.FirstMail) + " and LastMail " + N(m.LastMail) + " disagree about an empty mailbox");
      continue;
    }
    if (m.FirstMail == 0) continue;
    auto it = by_number.find(m.FirstMail);
    if (it == by_number.end()) {
      c.Fault(where, "FirstMail " + N(m.FirstMail) + " is not in NumberIndex");
      continue;
    }
    int32_t prev_number = 0;
    for (int32_t n = it->second; n != 0;) {
      if (n < 1 || n > hcount || !in_order[n]) {
        c.Fault(where, "the mailbox leads to record " + N(n) + ", which holds no message of the base");
        break;
      }
      if (mailed[n]) {
        c.Fault(where, "the mailbox meets " + Msg(heads[n]) + " a second time (a cycle or two mailboxes joined)");
        break;
      }
      mailed[n] = 1;
      const HeaderFacts& h = heads[n];
      if (h.MailKey != m.Name.Str())
        c.Fault(Rec(hdr, n), Msg(h) + " is in the mailbox of " + m.Name.Str() + " but addressed to \"" + h.MailKey + "\"");
      if (h.PrevMail != prev_number)
        c.Fault(Rec(hdr, n), Msg(h) + " has PrevMail " + N(h.PrevMail) + ", the mail before it is " + N(prev_number));
      if (h.NextMailRecord == 0) {
        if (h.NextMail != 0) c.Fault(Rec(hdr, n), Msg(h) + " ends the mailbox but has NextMail " + N(h.NextMail));
        if (h.Number != m.LastMail)
          c.Fault(where, "LastMail is " + N(m.LastMail) + " but the mailbox ends with message " + N(h.Number));
      } else if (h.NextMailRecord >= 1 && h.NextMailRecord <= hcount && heads[h.NextMailRecord].Number != h.NextMail) {
        c.Fault(Rec(hdr, n), Msg(h) + " has NextMail " + N(h.NextMail) + " but NextMailRecord " + N(h.NextMailRecord) + " holds message " + N(heads[h.NextMailRecord].Number));
      }
      prev_number = h.Number;
      n = h.NextMailRecord;
    }
  }
  for (int32_t n : order) {
    const HeaderFacts& h = heads[n];
    if (mailed[n]) continue;
    if (!h.MailKey.empty() && member_of.count(h.MailKey))
      c.Fault(Rec(hdr, n), Msg(h) + " is addressed to member " + h.MailKey + " but not in that mailbox");
    else if (h.PrevMail != 0 || h.NextMail != 0 || h.NextMailRecord != 0)
      c.Fault(Rec(hdr, n), Msg(h) + " is in no mailbox but has mailbox links");
  }

  // --- Text chains: every block of one message only, Status 1, full blocks
  // of 250 bytes but the last, the text ending in CR.
  std::vector<int32_t> owner(blocks.size());
  for (int32_t n : order) {
    const HeaderFacts& h = heads[n];
    if (h.FirstBlock == 0) {
      c.Fault(Rec(hdr, n), Msg(h) + " has no text");
      continue;
    }
    for (int32_t b = h.FirstBlock; b != 0;) {
      if (b < 1 || b > bcount) {
        c.Fault(Rec(hdr, n), "the text of " + Msg(h) + " leads to block " + N(b) + ", beyond the " + N(bcount) + " records of " + msg);
        break;
      }
      if (owner[b] != 0) {
        c.Fault(Rec(msg, b), owner[b] == n ? "met a second time in the text of " + Msg(h) + " (a cycle)"
                                           : "in the text of " + Msg(h) + " and of " + Msg(heads[owner[b]]));
        break;
      }
      owner[b] = n;
      const BlockFacts& k = blocks[b];
      if (bfree[b]) c.Fault(Rec(msg, b), "in the text of " + Msg(h) + " but on the free list");
      if (k.Status != 1) c.Fault(Rec(msg, b), "block of " + Msg(h) + " has status " + N(k.Status) + ", not 1");
      if (k.Next != 0 && k.Length != TextBlockCapacity)
        c.Fault(Rec(msg, b), "block of " + Msg(h) + " holds " + N(k.Length) + " bytes but is not the last");
      if (k.Next == 0 && !k.EndsInCr) c.Fault(Rec(msg, b), "the text of " + Msg(h) + " does not end in CR");
      b = k.Next;
    }
  }
  for (int32_t b = 1; b <= bcount; ++b)
    if (owner[b] == 0 && !bfree[b]) c.Fault(Rec(msg, b), "neither free nor in a message's text (a lost block)");

  if (c.Faults > kMaxShown) OutLine("... and " + N(c.Faults - kMaxShown) + " more");
  if (c.Faults == 0) {
    OutLine(c.Label + ": " + Counted(order.size(), "message") + ", " + Counted(tree_order.size(), "member") +
            ": no faults found");
    return ToolOk;
  }
  OutLine(c.Label + ": " + N(c.Faults) + (c.Faults == 1 ? " fault" : " faults") + " found");
  return ToolFailed;
}

}  // namespace

int CommandCheck(const ParsedArguments& args) {
  if (args.Words.size() != 1) {
    ErrLine("check: expects the base as its one argument (see zunkmb check --help)");
    return ToolUsage;
  }
  // The header locks keep other nodes' postings out while the files are read.
  MultiNode = true;
  std::string error;
  if (!OpenBaseFiles(args.Words[0], error)) {
    OutLine(error);
    return ToolFailed;
  }
  if (!LockHeader(Base.HeaderFile) || !LockHeader(Base.TextFile) || !LockHeader(Base.MemberFile)) {
    ErrLine("check: the base stays locked by another node");
    CloseBase();
    return ToolFailed;
  }
  ReadSubboardInfo();
  Checker c;
  c.Label = BaseLabel(args.Words[0]);
  int result = RunCheck(c);
  CloseBase();
  return result;
}

}  // namespace zunk
