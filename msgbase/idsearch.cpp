// The id search: the known ids as runs of consecutive ids, and one search's
// view of the .HDR file, its IdIndex buckets read in one go and its headers
// in runs of records, each read once.
#include "msgbase/idsearch.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <climits>
#include <cstring>
#include <iterator>
#include <map>
#include <unordered_map>
#include <vector>

#include "msgbase/base.h"
#include "msgbase/layout.h"
#include "platform/types.h"
#include "recfile/recfile.h"

namespace zunk {
namespace {

// Known ids: runs [first, last] by their first id, never touching each
// other (runs that would touch are joined).
// A run given up (its minute over, or joined to another) keeps its node as
// the spare that the next new run takes, so that a posting in a new minute
// allocates nothing for its id.
struct KnownIds {
  std::map<int64_t, int64_t> Runs;
  std::map<int64_t, int64_t>::node_type Spare;
  int64_t Minute = 0;
  bool Any = false;
};
KnownIds known;

void DropRun(std::map<int64_t, int64_t>::iterator run) {
  if (known.Spare.empty()) {
    known.Spare = known.Runs.extract(run);
  } else {
    known.Runs.erase(run);
  }
}

void DropRuns() {
  if (known.Spare.empty() && !known.Runs.empty()) known.Spare = known.Runs.extract(known.Runs.begin());
  known.Runs.clear();
}

// Headers seen in IdIndex chains, per bucket: id -> record. A walk for a new
// id may start at the nearest one above it; that is what keeps a posting
// flat when ids fall from one minute to the next (dates from 2007 to 2022
// give a later minute a lower id), where every new id belongs at the end of
// its chain. A bucket keeps its lowest ids: they are the ones nearest the
// ids still to come, and the highest of a chain is its head, which the
// bucket gives anyway.
// Only the buckets a process has met are kept: a program that never posts
// sets nothing up for them. A bucket's headers are a short list by id, in
// one piece of memory: a posting looks one up in a few cache lines, where a
// tree of as many nodes spread over the heap costs a miss a step in a
// process that has posted for long. The lists lie side by side in the order
// their buckets were met, so that a bucket met for the first time costs no
// allocation of its own: the block of lists grows by doubling.
constexpr std::size_t kHeadersPerBucket = 32;
constexpr std::size_t kFirstLists = 16;
struct ChainHeader {
  int32_t Id;
  int32_t Record;
};
struct BucketHeaders {
  uint32_t Count = 0;
  ChainHeader Headers[kHeadersPerBucket + 1];
  ChainHeader* begin() { return Headers; }
  ChainHeader* end() { return Headers + Count; }
};
std::vector<BucketHeaders> bucket_lists;
// Each bucket's list in bucket_lists, counted from 1; 0 for a bucket not met.
std::array<uint16_t, BucketCount> list_of{};

BucketHeaders* ListOf(int32_t bucket) {
  const uint16_t at = list_of[static_cast<std::size_t>(bucket)];
  return at == 0 ? nullptr : &bucket_lists[at - 1u];
}

BucketHeaders& MakeListOf(int32_t bucket) {
  if (BucketHeaders* list = ListOf(bucket)) return *list;
  if (bucket_lists.capacity() == 0) bucket_lists.reserve(kFirstLists);
  bucket_lists.emplace_back();
  list_of[static_cast<std::size_t>(bucket)] = static_cast<uint16_t>(bucket_lists.size());
  return bucket_lists.back();
}

// The first header of the list with an id above id.
ChainHeader* FirstAbove(BucketHeaders& headers, int32_t id) {
  return std::upper_bound(headers.begin(), headers.end(), id,
                          [](int32_t key, const ChainHeader& h) { return key < h.Id; });
}

// A walk this long means the base's new ids land deep in their chains; the
// process then learns where the chains end from the newest headers, once.
constexpr int32_t kFarWalk = 32;
// How many of the newest headers that look reads at most: past about 7,000
// postings in id order every bucket's chain has its end among them.
constexpr int32_t kNewestHeaders = 8192;
bool walked_far = false;
bool learned_newest = false;
bool last_free_at_first_try = false;

int32_t Below(int32_t id) {
  return static_cast<int32_t>(static_cast<uint32_t>(id) - 1u);
}

// The run holding id, or Runs.end().
std::map<int64_t, int64_t>::iterator RunOf(int64_t id) {
  auto it = known.Runs.upper_bound(id);
  if (it == known.Runs.begin()) return known.Runs.end();
  --it;
  return it->second >= id ? it : known.Runs.end();
}

// The first header and the first bucket a search needs are read alone: a
// search that finds its id free at once, or follows one chain far apart in
// the file, reads no more. Once a second header of the same run of 64
// records (16 KB, counted from record 1) is needed, the search is walking a
// burst, whose postings lie next to each other: from then on a header is
// read with the unread rest of its run around it. A second bucket brings the
// unread buckets around it in one read. Nothing is read twice.
constexpr int32_t kHeaderRun = 64;

struct HeaderKeys {
  int32_t Id = 0;
  int32_t IdChain = 0;
  bool Live = false;   // not a free record
};

// What one search has read of the .HDR file. Nothing changes the file
// during a search: it runs under the header lock and writes nothing. The
// headers are kept by their run of 64 records, each with a mask of the ones
// read, so that a walk through thousands of them costs one allocation a run.
struct HeaderRun {
  uint64_t Have = 0;
  HeaderKeys Keys[kHeaderRun];
};

struct FileView {
  std::array<int32_t, BucketCount> Buckets{};
  std::bitset<BucketCount> HaveBucket;
  int32_t Records = -1;   // the file's record count, taken once
  std::unordered_map<int32_t, HeaderRun> Runs;   // by (record - 1) div 64
  std::unordered_map<int32_t, HeaderKeys> Outside;   // records outside the file
  bool InRuns = false;
  // A look ahead of the lock reads without retries or reports; the first
  // read that fails ends it (Failed), and what it then returns counts for
  // nothing.
  bool Ahead = false;
  bool Failed = false;
};

void ReadView(FileView& view, void* buffer, int32_t offset, uint16_t count) {
  if (!view.Ahead) {
    ReadAt(Base.HeaderFile.File, buffer, offset, count);
    return;
  }
  if (view.Failed || !PeekAt(Base.HeaderFile.File, buffer, offset, count)) {
    view.Failed = true;
    std::memset(buffer, 0, count);
  }
}

int32_t RecordsOf(FileView& view) {
  if (view.Records < 0) view.Records = RecordCount(Base.HeaderFile);
  return view.Records;
}

// The unread stretch [*from, *to] around n within [low, high].
template <typename Known>
void UnreadAround(int32_t n, int32_t low, int32_t high, Known isKnown, int32_t* from, int32_t* to) {
  *from = n;
  *to = n;
  while (*from > low && !isKnown(*from - 1)) --*from;
  while (*to < high && !isKnown(*to + 1)) ++*to;
}

int32_t HeadOf(FileView& view, int32_t bucket) {
  if (view.HaveBucket[static_cast<std::size_t>(bucket)]) return view.Buckets[static_cast<std::size_t>(bucket)];
  int32_t from = bucket;
  int32_t to = bucket;
  if (view.HaveBucket.any())
    UnreadAround(bucket, 0, BucketCount - 1,
                 [&](int32_t b) { return view.HaveBucket[static_cast<std::size_t>(b)]; }, &from, &to);
  uint8_t bytes[BucketCount * BucketSize];
  ReadView(view, bytes, IdIndexOffset + BucketSize * from, static_cast<uint16_t>(BucketSize * (to - from + 1)));
  if (view.Failed) return 0;
  for (int32_t b = from; b <= to; ++b) {
    view.Buckets[static_cast<std::size_t>(b)] = GetLE32(bytes + BucketSize * (b - from));
    view.HaveBucket[static_cast<std::size_t>(b)] = true;
  }
  return view.Buckets[static_cast<std::size_t>(bucket)];
}

HeaderKeys KeysOf(const uint8_t* header) {
  return HeaderKeys{GetLE32(header + HdrIdAt), GetLE32(header + HdrIdChainAt), header[HdrStatusAt] != 0xFF};
}

HeaderKeys HeaderOf(FileView& view, int32_t n) {
  const int32_t index = n >= 1 ? (n - 1) / kHeaderRun : -1;
  // Ahead of the lock a header read alone needs no record count, which is a
  // question to the system of its own: a peek past the file's end fails and
  // ends the look, as the count would have. The count is asked for once the
  // look reads runs, which it bounds.
  if (view.Ahead && view.Records < 0 && index >= 0 && !view.InRuns) {
    auto it = view.Runs.find(index);
    if (it == view.Runs.end() || it->second.Have == 0) {
      // A damaged link's record may lie past the 32-bit offsets, where the
      // offset would wrap round onto another record.
      const int64_t at = (int64_t{n} - 1) * Base.HeaderFile.RecordSize + Base.HeaderFile.DataOffset;
      if (at > INT32_MAX) {
        view.Failed = true;
        return HeaderKeys{};
      }
      uint8_t bytes[MessageHeaderSize];
      ReadView(view, bytes, static_cast<int32_t>(at), MessageHeaderSize);
      if (view.Failed) return HeaderKeys{};
      HeaderRun& run = view.Runs[index];
      const int32_t low = index * kHeaderRun + 1;
      run.Keys[n - low] = KeysOf(bytes);
      run.Have |= uint64_t{1} << (n - low);
      return run.Keys[n - low];
    }
  }
  const int32_t records = RecordsOf(view);
  if (n < 1 || n > records) {
    auto it = view.Outside.find(n);
    if (it != view.Outside.end()) return it->second;
    // Ahead of the lock a link out of the file may be one half made: it ends
    // the look there.
    if (view.Ahead) {
      view.Failed = true;
      return HeaderKeys{};
    }
    // A link to a record the file does not hold fails as the read of that
    // record, as in every other walk of a chain.
    uint8_t bytes[MessageHeaderSize];
    ReadRecord(Base.HeaderFile, n, bytes);
    return view.Outside[n] = KeysOf(bytes);
  }
  const int32_t low = index * kHeaderRun + 1;
  const int32_t high = std::min(low + kHeaderRun - 1, records);
  HeaderRun& run = view.Runs[index];
  auto have = [&](int32_t r) { return (run.Have >> (r - low) & 1u) != 0; };
  if (have(n)) return run.Keys[n - low];
  if (!view.InRuns && run.Have != 0) view.InRuns = true;
  int32_t from = n;
  int32_t to = n;
  if (view.InRuns) UnreadAround(n, low, high, have, &from, &to);
  uint8_t bytes[kHeaderRun * MessageHeaderSize];
  ReadView(view, bytes, RecordOffset(Base.HeaderFile, from), static_cast<uint16_t>((to - from + 1) * MessageHeaderSize));
  if (view.Failed) return HeaderKeys{};
  for (int32_t r = from; r <= to; ++r) {
    run.Keys[r - low] = KeysOf(bytes + (r - from) * MessageHeaderSize);
    run.Have |= uint64_t{1} << (r - low);
  }
  return run.Keys[n - low];
}

// Whether the chain of the id's bucket holds it: the walk of IndexInsert,
// in descending order, stopping at the first smaller id, at the end of the
// chain, or after as many steps as the file holds records. When a header of
// the chain above the id is known and is still a live header with a higher
// id of the same bucket, the walk starts there: every header above it in the
// chain holds a higher id still, and the walk from the bucket would pass it.
bool InIndex(FileView& view, int32_t id, int32_t* record) {
  int32_t cur = 0;
  int32_t steps = 0;
  const int32_t above = IdRecordAbove(id);
  if (above != 0 && above > RecordsOf(view)) ForgetIdHeaderAt(BucketOf(id), above);
  else if (above != 0) {
    const HeaderKeys h = HeaderOf(view, above);
    if (view.Failed) return false;
    if (h.Live && h.Id > id && BucketOf(h.Id) == BucketOf(id)) {
      cur = h.IdChain;
      steps = 1;
    } else {
      ForgetIdHeaderAt(BucketOf(id), above);
    }
  }
  if (steps == 0) cur = HeadOf(view, BucketOf(id));
  int32_t walked = 0;
  while (cur != 0) {
    ++steps;
    if (steps > 1 && steps > RecordsOf(view)) break;
    const HeaderKeys h = HeaderOf(view, cur);
    if (view.Failed) break;
    ++walked;
    if (h.Id == id) {
      *record = cur;
      NoteIdWalk(walked);
      return true;
    }
    if (h.Id < id) break;
    NoteIdHeader(h.Id, cur);
    cur = h.IdChain;
  }
  NoteIdWalk(walked);
  return false;
}

}  // namespace

bool IdKnownTaken(int32_t id) {
  const int64_t minute = static_cast<int64_t>(id) >> 7;
  // The taken ids are the minute's; the headers seen stay where they are.
  if (known.Any && minute != known.Minute) DropRuns();
  known.Minute = minute;
  known.Any = true;
  return RunOf(id) != known.Runs.end();
}

bool IdsKnownFor(int32_t id) { return known.Any && static_cast<int64_t>(id) >> 7 == known.Minute; }

int32_t IdRecordAbove(int32_t id) {
  BucketHeaders* headers = ListOf(BucketOf(id));
  if (headers == nullptr) return 0;
  const ChainHeader* it = FirstAbove(*headers, id);
  return it == headers->end() ? 0 : it->Record;
}

void NoteIdHeader(int32_t id, int32_t record) {
  if (record <= 0) return;
  BucketHeaders& headers = MakeListOf(BucketOf(id));
  ChainHeader* it = std::lower_bound(headers.begin(), headers.end(), id,
                                     [](const ChainHeader& h, int32_t key) { return h.Id < key; });
  if (it != headers.end() && it->Id == id) {
    it->Record = record;
    return;
  }
  // A full list keeps its lowest ids: one above them all stays out.
  if (headers.Count >= kHeadersPerBucket && it == headers.end()) return;
  std::copy_backward(it, headers.end(), headers.end() + 1);
  *it = ChainHeader{id, record};
  if (headers.Count < kHeadersPerBucket) ++headers.Count;
}

void ForgetIdHeaderAt(int32_t bucket, int32_t record) {
  BucketHeaders* headers = ListOf(bucket);
  if (headers == nullptr) return;
  ChainHeader* kept = std::remove_if(headers->begin(), headers->end(),
                                     [&](const ChainHeader& h) { return h.Record == record; });
  headers->Count = static_cast<uint32_t>(kept - headers->begin());
}

void NoteIdWalk(int32_t steps) {
  if (steps >= kFarWalk) walked_far = true;
}

namespace {

// Notes the ids low to high as taken.
void NoteIdRun(int32_t low, int32_t high) {
  int64_t first = low;
  int64_t last = high;
  // Runs inside the new one go; runs touching it join it. The lowest of
  // them becomes the joined run, moved to its new first id where that
  // changes; a run that joins none takes the spare node where there is one.
  auto it = known.Runs.upper_bound(last + 1);
  auto kept = known.Runs.end();
  while (it != known.Runs.begin()) {
    auto prev = std::prev(it);
    if (prev->second < first - 1) break;
    first = std::min(first, prev->first);
    last = std::max(last, prev->second);
    if (kept != known.Runs.end()) DropRun(kept);
    kept = prev;
    it = prev;
  }
  if (kept != known.Runs.end()) {
    kept->second = last;
    if (kept->first == first) return;
    auto node = known.Runs.extract(kept);
    node.key() = first;
    known.Runs.insert(std::move(node));
    return;
  }
  if (known.Spare.empty()) {
    known.Runs.emplace(first, last);
    return;
  }
  known.Spare.key() = first;
  known.Spare.mapped() = last;
  known.Runs.insert(std::move(known.Spare));
}

}  // namespace

void NoteIdTaken(int32_t id, int32_t record) {
  NoteIdHeader(id, record);
  if (RunOf(id) != known.Runs.end()) return;
  NoteIdRun(id, id);
}

namespace {

// From id down: the first id the view does not find in IdIndex, every taken
// one on the way noted. A view ahead of the lock that fails stops there.
int32_t WalkTakenIds(FileView& view, int32_t id) {
  // The taken ids found one after another are noted as one run at the end.
  int32_t found_high = 0;
  int32_t found_low = 0;
  bool found = false;
  auto note_found = [&] {
    if (found) NoteIdRun(found_low, found_high);
    found = false;
  };
  for (;;) {
    auto run = RunOf(id);
    if (run != known.Runs.end()) {
      // A run of known ids is passed in one step. Its start is taken first:
      // the ids just found may join it, which replaces the run.
      const int32_t below = Below(static_cast<int32_t>(run->first));
      note_found();
      id = below;
      continue;
    }
    int32_t record = 0;
    if (!InIndex(view, id, &record) || view.Failed) {
      note_found();
      return id;
    }
    NoteIdHeader(id, record);
    if (!found || Below(found_low) != id) {
      note_found();
      found_high = id;
      found = true;
    }
    found_low = id;
    id = Below(id);
  }
}

}  // namespace

int32_t FreeIdBelow(int32_t taken) {
  FileView view;
  NoteIdTaken(taken);
  return WalkTakenIds(view, Below(taken));
}

void LearnTakenIds(int32_t id) {
  FileView view;
  view.Ahead = true;
  IdKnownTaken(id);   // a new minute starts with nothing known
  WalkTakenIds(view, id);
}

bool LookAheadPays() { return !last_free_at_first_try; }

void NoteIdFirstTry(bool free) { last_free_at_first_try = free; }

void LearnChainEnds(int32_t id) {
  // Once a process, and only when a walk went far and the id's own chain has
  // no known header to start from.
  if (!walked_far || learned_newest || IdRecordAbove(id) != 0) return;
  learned_newest = true;
  FileView view;
  view.Ahead = true;
  const int32_t records = RecordsOf(view);
  const int32_t low = std::max<int32_t>(1, records - kNewestHeaders + 1);
  constexpr int32_t kPiece = 0xFFFF / MessageHeaderSize;
  std::vector<uint8_t> bytes(static_cast<std::size_t>(kPiece) * MessageHeaderSize);
  std::bitset<BucketCount> ended;
  // Newest first: in a base posted in date order the last header of each
  // bucket is the end of its chain.
  for (int32_t to = records; to >= low && !ended.all(); to -= kPiece) {
    const int32_t from = std::max(low, to - kPiece + 1);
    ReadView(view, bytes.data(), RecordOffset(Base.HeaderFile, from),
             static_cast<uint16_t>((to - from + 1) * MessageHeaderSize));
    if (view.Failed) return;
    for (int32_t r = to; r >= from; --r) {
      const HeaderKeys h = KeysOf(bytes.data() + static_cast<std::size_t>(r - from) * MessageHeaderSize);
      if (!h.Live || h.Id <= 0) continue;
      const auto bucket = static_cast<std::size_t>(BucketOf(h.Id));
      if (ended[bucket]) continue;
      NoteIdHeader(h.Id, r);
      if (h.IdChain == 0) ended[bucket] = true;
    }
  }
}

void ForgetTakenIds() {
  DropRuns();
  known.Any = false;
  bucket_lists.clear();
  list_of.fill(0);
  walked_far = false;
  learned_newest = false;
  last_free_at_first_try = false;
}

}  // namespace zunk
