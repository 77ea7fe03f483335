// The id search against bases whose IdIndex holds chosen ids: it finds the
// free id that stepping down one id at a time (FindHeader for each) finds,
// through chains shared by ids 1024 apart and through damaged chains, and it
// reads each bucket and header at most once, and what it knows not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <vector>

#include "base_env.h"
#include "msgbase/idsearch.h"
#include "recfile/locking.h"

namespace zunk::test {
namespace {

// Record k (from 1) holds ids[k - 1]; each bucket's chain runs by descending id.
BaseImage BaseWithIds(const std::vector<int32_t>& ids) {
  BaseImage base = NewBase(false, {});
  std::map<int32_t, std::vector<std::pair<int32_t, int32_t>>> chains;   // bucket -> (id, record)
  for (std::size_t i = 0; i < ids.size(); ++i)
    chains[BucketOf(ids[i])].push_back({ids[i], static_cast<int32_t>(i + 1)});
  for (auto& [bucket, chain] : chains) {
    std::sort(chain.rbegin(), chain.rend());
    SetBucket(base, IdIndex, bucket, chain.front().second);
    for (std::size_t j = 0; j < chain.size(); ++j) {
      MessageHeader h;
      h.Number = chain[j].second;
      h.Id = chain[j].first;
      h.IdChain = j + 1 < chain.size() ? chain[j + 1].second : 0;
      SetHeader(base, chain[j].second, h);
    }
  }
  return base;
}

std::vector<int32_t> Range(int32_t from, int32_t to) {   // from down to to, or up
  std::vector<int32_t> v;
  for (int32_t id = from;; id += from < to ? 1 : -1) {
    v.push_back(id);
    if (id == to) break;
  }
  return v;
}

std::vector<int32_t> Join(std::vector<int32_t> a, const std::vector<int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Stepping down one id at a time, as the posting did.
int32_t StepDown(int32_t taken) {
  MessageHeader buffer;
  int32_t id = taken - 1;
  while (FindHeader(IdIndex, id, buffer) != 0) --id;
  return id;
}

class IdSearch : public BaseTest {
 protected:
  void TearDown() override {
    ForgetTakenIds();
    BaseTest::TearDown();
  }
};

TEST_F(IdSearch, FindsTheFreeIdThatSteppingDownFinds) {
  struct Case {
    const char* Name;
    std::vector<int32_t> Ids;
    int32_t Taken;
    int32_t Free;
  } cases[] = {
      {"a burst posted in order, each id below the one before", Range(50099, 49000), 50099, 48999},
      {"the same ids posted in the other order", Range(49000, 50099), 50099, 48999},
      {"one gap in the burst", Join(Range(50099, 49801), Range(49799, 49000)), 50099, 49800},
      {"ids 1024 apart share the chains: the walk passes the higher ones",
       Join(Range(50099, 50000), Range(50099 + 1024, 49990 + 1024)), 50099, 49999},
      {"the lower neighbours in the chains are taken, the id itself not",
       Join(Range(50099, 50000), Range(50099 - 1024, 49990 - 1024)), 50099, 49999},
      {"nothing below is taken", {50099}, 50099, 50098},
      {"a gap of one right below", {50099, 50097}, 50099, 50098},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    ForgetTakenIds();
    OpenImage(BaseWithIds(k.Ids));
    ASSERT_EQ(StepDown(k.Taken), k.Free);
    EXPECT_EQ(FreeIdBelow(k.Taken), k.Free);
    // The same after a look ahead of the lock, which leaves the search
    // nothing but the free id's chain to read.
    ForgetTakenIds();
    LearnTakenIds(k.Taken);
    Control.Reads = 0;
    EXPECT_EQ(FreeIdBelow(k.Taken), k.Free);
    EXPECT_LE(Control.Reads, 2);
    CloseBase();
  }
}

// Ids the search finds in IdIndex right above a run the process already
// knows join that run, and the search goes on below it.
TEST_F(IdSearch, FoundIdsJoinTheKnownRunRightBelowThem) {
  OpenImage(BaseWithIds(Range(50170, 50060)));   // one minute's ids (50048 to 50175)
  for (int32_t id = 50065; id >= 50060; --id) NoteIdTaken(id);
  EXPECT_EQ(FreeIdBelow(50170), 50059);
  for (int32_t id = 50170; id >= 50060; --id) EXPECT_TRUE(IdKnownTaken(id)) << id;
  EXPECT_FALSE(IdKnownTaken(50059));
  CloseBase();
}

// The taken ids noted in any order come out as exactly the ids noted, runs
// joining on either side or both; a new minute forgets the last one's and
// knows its own from nothing.
TEST_F(IdSearch, NotedIdsAreKnownWhateverOrderTheyComeIn) {
  constexpr int32_t kMinute = 50048;   // 50048 to 50175
  struct Case {
    const char* Name;
    std::vector<int32_t> Noted;   // offsets into the minute
  } cases[] = {
      {"rising, one run", {3, 4, 5, 6, 7}},
      {"falling, one run", {7, 6, 5, 4, 3}},
      {"apart, then the gaps filled: runs join on both sides", {1, 3, 5, 7, 2, 6, 4}},
      {"a run inside a longer one noted later", {10, 11, 20, 21, 9, 12, 13, 14, 15, 16, 17, 18, 19, 22}},
      {"the minute's ends and runs that never touch", {0, 127, 64, 66, 126, 1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    ForgetTakenIds();
    // The minute before, known and then left: its runs give no id here.
    IdKnownTaken(kMinute - 128);
    for (int32_t id : {kMinute - 100, kMinute - 99, kMinute - 50}) NoteIdTaken(id);
    IdKnownTaken(kMinute);
    std::vector<bool> taken(128, false);
    for (int32_t at : k.Noted) {
      NoteIdTaken(kMinute + at);
      taken[static_cast<std::size_t>(at)] = true;
      for (int32_t id = 0; id < 128; ++id)
        ASSERT_EQ(IdKnownTaken(kMinute + id), taken[static_cast<std::size_t>(id)]) << "after " << at << ": " << id;
    }
    IdKnownTaken(kMinute - 128);
    for (int32_t id = kMinute - 128; id < kMinute; ++id) EXPECT_FALSE(IdKnownTaken(id)) << id;
  }
}

// The headers noted for the walks' starts, many buckets met one after
// another: each bucket keeps its 32 lowest ids, the record noted last for
// each, and a record forgotten is nowhere a walk starts.
TEST_F(IdSearch, EachBucketKeepsTheLowestHeadersNotedInIt) {
  constexpr int32_t kBuckets = 40;
  constexpr int32_t kIds = 45;   // per bucket, more than a bucket keeps
  constexpr std::size_t kKept = 32;
  ForgetTakenIds();
  std::map<int32_t, std::map<int32_t, int32_t>> noted;   // bucket -> id -> record
  uint32_t seed = 7;
  for (int32_t step = 0; step < kBuckets * kIds * 2; ++step) {
    seed = seed * 1103515245u + 12345u;
    const int32_t bucket = 100 + static_cast<int32_t>((seed >> 8) % kBuckets);
    const int32_t id = bucket + 1024 * (1 + static_cast<int32_t>((seed >> 20) % kIds));
    const int32_t record = step + 1;
    NoteIdHeader(id, record);
    std::map<int32_t, int32_t>& ids = noted[bucket];
    if (ids.count(id) != 0 || ids.size() < kKept || id < ids.rbegin()->first) ids[id] = record;
    if (ids.size() > kKept) ids.erase(std::prev(ids.end()));
  }
  const auto above = [&](int32_t id) {
    const std::map<int32_t, int32_t>& ids = noted[BucketOf(id)];
    auto it = ids.upper_bound(id);
    return it == ids.end() ? 0 : it->second;
  };
  const auto check = [&] {
    for (int32_t bucket = 90; bucket < 100 + kBuckets + 10; ++bucket)
      for (int32_t k = 0; k <= kIds + 1; ++k) {
        const int32_t id = bucket + 1024 * k;
        ASSERT_EQ(IdRecordAbove(id), above(id)) << "id " << id;
      }
  };
  check();
  // A record forgotten leaves its bucket's other headers where they were.
  for (int32_t bucket : {100, 117, 139}) {
    std::map<int32_t, int32_t>& ids = noted[bucket];
    auto middle = std::next(ids.begin(), static_cast<std::ptrdiff_t>(ids.size() / 2));
    ForgetIdHeaderAt(bucket, middle->second);
    ids.erase(middle);
  }
  check();
}

TEST_F(IdSearch, ALookAheadThatMeetsDamageOrAFailedReadStopsKnowingOnlyWhatItSaw) {
  const int32_t top = 60000;
  struct Case {
    const char* Name;
    int32_t Damaged;        // the record whose IdChain is changed, 0 for none
    int32_t ChainTo;        // ... to this record
    bool FailReads;
    int32_t KnownDownTo;    // the lowest id known afterwards, 0 for none
    int32_t Head = 0;       // what the bucket of top names instead, 0 for as built
  } cases[] = {
      // Records 1..200 hold top..top-199; record 51 holds top-50, and its
      // chain names a record far past the file: a link half made by a
      // posting under way, or damage. The ids above it are known.
      {"a link out of the file", 51, 90000, false, 0},
      {"a read that fails", 0, 0, true, 0},
      // The bucket names a record whose offset lies 4 GB past record 1's:
      // cut to 32 bits it would read record 1, which holds top.
      {"a link past the 32-bit offsets", 0, 0, false, 0, 16777217},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    ForgetTakenIds();
    BaseImage base = BaseWithIds(Join(Range(top, top - 199), Range(top + 1024, top + 1024 - 199)));
    if (k.Damaged != 0) {
      // Record 51 holds top-50; the header 1,024 above it in the chain is record 251.
      MessageHeader h;
      h.Number = 251;
      h.Id = top + 1024 - 50;
      h.IdChain = k.ChainTo;
      SetHeader(base, 251, h);
    }
    if (k.Head != 0) SetBucket(base, IdIndex, BucketOf(top), k.Head);
    OpenImage(base);
    Control.FailReads = k.FailReads;
    LearnTakenIds(top);   // ends without a report or a stop
    Control.FailReads = false;
    EXPECT_EQ(Control.Output, "");
    if (k.FailReads || k.Head != 0) {
      EXPECT_FALSE(IdKnownTaken(top));
    } else {
      EXPECT_TRUE(IdKnownTaken(top));
      EXPECT_TRUE(IdKnownTaken(top - 49));
      EXPECT_FALSE(IdKnownTaken(top - 50));
      EXPECT_FALSE(IdKnownTaken(top - 51));
    }
    if (k.Damaged == 0 && k.Head == 0) {
      EXPECT_EQ(FreeIdBelow(top), top - 200);
    }
    CloseBase();
  }
}

TEST_F(IdSearch, ADamagedChainEndsAsTheStepDownEndsIt) {
  // Bucket 5's chain is a cycle of two headers above every id sought there:
  // the walk gives up after as many steps as the file holds records, and
  // the id counts as free, as it did for the posting.
  BaseImage base = BaseWithIds(Range(3077 + 10, 3077 + 1));
  MessageHeader a;
  a.Id = 3077 + 2048;
  a.IdChain = 12;
  MessageHeader b;
  b.Id = 3077 + 1024;
  b.IdChain = 11;
  SetHeader(base, 11, a);
  SetHeader(base, 12, b);
  SetBucket(base, IdIndex, BucketOf(3077), 11);
  OpenImage(base);
  ASSERT_EQ(StepDown(3078), 3077);
  EXPECT_EQ(FreeIdBelow(3078), 3077);
}

TEST_F(IdSearch, ReadsEachBucketAndHeaderOnceAndWhatItKnowsNotAtAll) {
  const int32_t top = 80000;
  OpenImage(BaseWithIds(Range(top, top - 999)));   // 1,000 ids in records 1 to 1,000
  ASSERT_FALSE(IdKnownTaken(top));

  Control.Reads = 0;
  EXPECT_EQ(FreeIdBelow(top), top - 1000);
  // The first bucket alone, then the unread ones on either side of it; one
  // header alone, then the headers in 16 runs of 64 records.
  EXPECT_LE(Control.Reads, 3 + 1 + 16);
  const int first = Control.Reads;

  // Everything on the way is known now: the next search of the minute reads
  // the buckets and the free id's chain, nothing of the 1,000.
  EXPECT_TRUE(IdKnownTaken(top));
  Control.Reads = 0;
  EXPECT_EQ(FreeIdBelow(top), top - 1000);
  EXPECT_LE(Control.Reads, 2);

  // The id just posted joins the known ones, and the search passes it too.
  NoteIdTaken(top - 1000);
  EXPECT_EQ(FreeIdBelow(top), top - 1001);

  // Another minute forgets, and a search reads again.
  EXPECT_FALSE(IdKnownTaken(top + 1000));
  EXPECT_FALSE(IdKnownTaken(top));
  Control.Reads = 0;
  EXPECT_EQ(FreeIdBelow(top), top - 1000);
  EXPECT_EQ(Control.Reads, first);
}

TEST_F(IdSearch, AKnownHeaderAboveStartsTheWalkOnlyWhileItHoldsItsId) {
  // Records 1 and 2 hold ids 6024 and 5000, one chain; 5000 was posted by
  // another node and is not known here.
  struct Case {
    const char* Name;
    int32_t Record;   // noted for id 6024
  } cases[] = {{"the header above as noted", 1}, {"a note gone stale: record 2 holds 5000", 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    ForgetTakenIds();
    OpenImage(BaseWithIds({6024, 5000}));
    ASSERT_FALSE(IdKnownTaken(5001));
    NoteIdTaken(6024, k.Record);
    EXPECT_EQ(IdRecordAbove(5000), k.Record);
    EXPECT_EQ(FreeIdBelow(5001), 4999);
    EXPECT_EQ(IdRecordAbove(5000 - 1024), 2);   // 5000 found in record 2 and noted there
    CloseBase();
  }
}

// Every id in each bucket's chain, walked from the bucket, in descending
// order; false when a chain is not strictly descending.
bool ChainsDescend(const BaseImage& base, std::size_t* ids) {
  *ids = 0;
  for (int b = 0; b < BucketCount; ++b) {
    int64_t last = INT64_MAX;
    for (int32_t n = BucketAt(base, IdIndex, b); n != 0; n = HeaderAt(base, n).IdChain) {
      const MessageHeader h = HeaderAt(base, n);
      if (h.Id >= last || BucketOf(h.Id) != b) return false;
      last = h.Id;
      ++*ids;
    }
  }
  return true;
}

// 1,100 postings of one minute, every id drawn the same: each takes the id
// below the one before, deeper than a chain's 1,024 ids, so the later ones
// take the id search's known ids and the chain's walk from the header 1,024
// above. The files come out byte for byte as when nothing is known before
// each posting.
TEST_F(IdSearch, ABurstThroughKnownIdsLeavesTheFilesAsWithoutThem) {
  constexpr int kBurst = 1100;
  // 0: each posting as by a new process; 1: one process knowing the ids it
  // posted; 2: new processes on a multinode host, each of which looks
  // ahead of the lock.
  BaseImage results[3];
  for (int knowing = 0; knowing < 3; ++knowing) {
    SCOPED_TRACE(knowing == 1 ? "ids known" : knowing == 2 ? "looked ahead" : "nothing known");
    MultiNode = knowing == 2;
    OpenImage(NewBase(false, {"SYSOP"}));
    int32_t first = 0;
    for (int i = 0; i < kBurst; ++i) {
      if (knowing != 1) ForgetTakenIds();
      MessageHeader h = NewHeader("Caller", "SYSOP", "Burst");
      ASSERT_NE(Post({"line"}, h, 0, false, true), 0);
      if (i == 0) first = h.Id;
      ASSERT_EQ(h.Id, first - i);
    }
    CloseBase();
    results[knowing] = Files();
    std::size_t ids = 0;
    EXPECT_TRUE(ChainsDescend(results[knowing], &ids));
    EXPECT_EQ(ids, static_cast<std::size_t>(kBurst));
  }
  for (int k = 1; k < 3; ++k) {
    EXPECT_TRUE(results[0].Hdr == results[k].Hdr) << k;
    EXPECT_TRUE(results[0].Msg == results[k].Msg) << k;
    EXPECT_TRUE(results[0].Mbr == results[k].Mbr) << k;
  }
}

}  // namespace
}  // namespace zunk::test

namespace zunk::test {
namespace {

// 32 chains of 100 headers each (buckets 10 to 41), the ids falling from
// record to record as the dates of 2007 to 2022 make them, a chain's
// headers 32 records (8 KB) apart, farther than one read brings in. A posting whose
// id is the lowest of its chain belongs at the chain's end; after the first
// such walk of a process, its postings read no more than postings whose ids
// head their chains, and leave the files as a walk from the bucket does.
TEST_F(IdSearch, FallingIdsCostNoMoreReadsThanRisingOnes) {
  constexpr int32_t kTop = 409600;   // bucket 0
  constexpr int kDepth = 100;
  constexpr int kChains = 32;
  ASSERT_EQ(BucketOf(kTop), 0);
  std::vector<int32_t> ids;
  for (int j = 0; j < kDepth; ++j)
    for (int b = 10 + kChains - 1; b >= 10; --b) ids.push_back(kTop - 1024 * j + b);
  // Postings into each chain in turn, their ids below (falling) or above
  // (rising) every id of the base.
  auto post_ids = [&](bool falling) {
    std::vector<int32_t> v;
    for (int i = 0; i < 8; ++i) {
      const int32_t b = 10 + i % 4;
      v.push_back(falling ? kTop - 1024 * (kDepth + i / 4) + b : kTop + 1024 * (1 + i / 4) + b);
    }
    return v;
  };
  struct Run {
    std::vector<int> Reads;
    BaseImage Files;
  };
  auto run = [&](bool falling, bool knowing, bool multinode) {
    Run r;
    ForgetTakenIds();
    MultiNode = multinode;
    OpenImage(BaseWithIds(ids));
    for (int32_t id : post_ids(falling)) {
      if (!knowing) ForgetTakenIds();
      MessageHeader h = NewHeader("Caller", "SYSOP", "Archive");
      h.Id = id;
      Control.Reads = 0;
      EXPECT_NE(Post({"line"}, h, 0, false, false), 0);
      EXPECT_EQ(h.Id, id);
      r.Reads.push_back(Control.Reads);
    }
    CloseBase();
    r.Files = Files();
    return r;
  };
  for (bool multinode : {false, true}) {
    SCOPED_TRACE(multinode ? "multinode" : "one node");
    const Run rising = run(false, true, multinode);
    const Run falling = run(true, true, multinode);
    const Run unknowing = run(true, false, multinode);
    const int flat = *std::max_element(rising.Reads.begin(), rising.Reads.end());
    // The first falling posting walks its chain; the second also learns the
    // chain ends from the newest headers, in reads of 64 KB (13 here); the
    // rest are flat.
    EXPECT_GT(falling.Reads[0], kDepth);
    EXPECT_LT(falling.Reads[1], kDepth / 4);
    for (std::size_t i = 2; i < falling.Reads.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_LE(falling.Reads[i], flat + 2);
      EXPECT_GT(unknowing.Reads[i], kDepth);
    }
    EXPECT_TRUE(falling.Files.Hdr == unknowing.Files.Hdr);
    EXPECT_TRUE(falling.Files.Msg == unknowing.Files.Msg);
    std::size_t chained = 0;
    EXPECT_TRUE(ChainsDescend(falling.Files, &chained));
    EXPECT_EQ(chained, ids.size() + 8);
  }
}

}  // namespace
}  // namespace zunk::test

namespace zunk::test {
namespace {

// A known header is a place to start only while its record is a live header
// of the chain: a record freed since (its id bytes left behind) would link
// the new header from outside the index, where no walk finds it.
TEST_F(IdSearch, AKnownHeaderWhoseRecordWasFreedIsNotWhereAWalkStarts) {
  for (bool freed : {false, true}) {
    SCOPED_TRACE(freed ? "record 1 freed" : "record 1 live");
    ForgetTakenIds();
    BaseImage base = BaseWithIds({7048, 5000});   // one chain, bucket 904
    if (freed) {
      MessageHeader h = HeaderAt(base, 1);
      h.Status = 0xFF;
      SetHeader(base, 1, h);
      SetBucket(base, IdIndex, BucketOf(5000), 2);
    }
    OpenImage(base);
    NoteIdTaken(7048, 1);
    MessageHeader h = NewHeader("Caller", "SYSOP", "Between");
    h.Id = 6024;
    const int32_t record = Post({"line"}, h, 0, false, false);
    ASSERT_NE(record, 0);
    MessageHeader buffer;
    EXPECT_EQ(FindHeader(IdIndex, 6024, buffer), record);
    EXPECT_EQ(FindHeader(IdIndex, 5000, buffer), 2);
    CloseBase();
  }
}

}  // namespace
}  // namespace zunk::test
