// What a posting costs, each figure beside a floor measured in the same run.
// The floor model (floor_model.h): the three header locks the host's rules
// require (.HDR, .MSG, .MBR, each an F_OFD_SETLKW on its file's 12-byte
// header, taken in that order at the latest point a posting may take it and
// given up in reverse), a posting's reads and writes at their sizes. Every
// goal line is a ratio against that three-lock floor; beside it each ratio
// is also given against the same model taking the .HDR lock alone (the
// floor as it was measured before).
//   1. one posting of a 20-line message into an open base, beside one of the
//      floor model and beside its own file calls made raw (traced through the
//      platform table and replayed with pread, pwrite, fcntl ... on a copy of
//      the base), on /dev/shm and on the disk (/var/tmp), median and mean;
//      the calls counted per posting beside the count the layout's steps
//      require; then ZUNK_SYNC=full on the disk, its flushes counted, beside
//      the same posting in SQLite (WAL, synchronous=FULL) when built with it;
//   2. the same posting into bases of 100,000 and 1,000,000 messages posted
//      one a minute in 2020 (ids falling with the date) and in 2026 (rising),
//      beside an empty base;
//   3. eight workers posting at once into one multinode base, on /dev/shm and
//      on the disk: a zunkmb post process per posting beside as many floor
//      model processes (bench_floor) and bare process starts (/bin/true),
//      and a loop over a base kept open beside the floor model's loops and
//      one worker alone; the longest posting, the lock waits (those made while
//      holding the .HDR lock apart), no message lost and the check clean;
//   4. postings of one minute through a base kept open: the 1st, 1,000th,
//      5,000th and 10,000th;
//   5. one zunkmb post process beside one floor model process and one bare
//      process start, into a base as it was before, and one after another
//      into one base; with --against DIR, another build's zunkmb post and
//      floor model process in the same rounds (R of them, --rounds), both
//      builds then run from copies read back from the disk.
// Usage: bench_post [--quick] [--no-million] [--nodes] [--kept] [--sizes] [--one] [--process] [--cpu] [--trace]
//                   [--compressed] [--postings K] [--worker-posts P] [--rounds R] [--against DIR]
// (--nodes runs 3 to 5 only, --kept the loops over a base kept open of 3 only, --sizes 2 only, --one 1 only, --process 5 only; --cpu only the library's own work of
// 1, on files held in memory, for a profiler; --trace lists the calls of one posting;
// --compressed makes the empty bases of 2 and 3 compressed ones.)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/call_tap.h"
#include "floor_model.h"
#include "figures.h"
#ifdef ZUNK_BENCH_SQLITE
#include "sqlite_wal.h"
#endif
#include "hostcfg/textutil.h"
#include "msgbase/base.h"
#include "msgbase/layout.h"
#include "msgbase/post.h"
#include "msgbase/text.h"
#include "platform/platform.h"
#include "recfile/locking.h"
#include "recfile/recfile.h"
#include "recfile/tree.h"
#include "timing/timing.h"
#include "tools/mbfiles.h"

// Every allocation of the program is counted while counting is on: a
// posting's own are its calls of operator new between its first and its
// last step.
bool counting_allocations = false;
long allocations_counted = 0;

void* operator new(std::size_t size) {
  if (counting_allocations) ++allocations_counted;
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
// Kept out of line: inlined, the compiler would see free() meet a pointer
// that came from operator new.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace zunk;
using bench::Clock;
using bench::Median;
using bench::MicrosSince;

double Mean(const std::vector<double>& v) {
  if (v.empty()) return 0;
  double sum = 0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

// ---------------------------------------------------------------------------
// The posting's file calls, traced through the platform table.

// CommitMany: the flushes of several files issued together (Count of them,
// Handle the first); SyncFolder: the flush of a folder's entries.
// Query: a lock question of the handle's own description (F_OFD_GETLK);
// QueryHeld: one that sees the handle's own lock as well (F_GETLK).
enum class Op : uint8_t {
  Read, Write, Lock, Size, Commit, Open, Close, Duplicate, Find, CommitMany, SyncFolder, Query, QueryHeld
};
const char* const kOpNames[] = {"pread", "pwrite", "lock", "fstat", "fdatasync", "open", "close", "dup", "stat",
                                "fdatasync together", "fsync folder", "lock question", "lock held question"};
constexpr int kOpCount = 13;

// Plain records in a vector reserved up front, so that tracing adds a few
// nanoseconds to a call; the names of the rare opens are kept aside.
struct Call {
  Op Kind;
  bool Locking;
  int Handle;   // Open: the handle it gave
  int64_t Offset;
  uint32_t Count;
  int Name;     // Open, Find: index into names
};

std::vector<Call> trace;
std::vector<std::string> names;
bool tracing = false;

// The kind a call of the table is traced as; the others are left out.
std::optional<Op> TracedAs(test::FileCall call) {
  using test::FileCall;
  switch (call) {
    case FileCall::Read:
    case FileCall::ReadPart: return Op::Read;
    case FileCall::Write: return Op::Write;
    case FileCall::Lock: return Op::Lock;
    case FileCall::Size: return Op::Size;
    case FileCall::Commit: return Op::Commit;
    case FileCall::Open:
    case FileCall::OpenOwn: return Op::Open;
    case FileCall::Close: return Op::Close;
    case FileCall::Duplicate: return Op::Duplicate;
    case FileCall::Find: return Op::Find;
    case FileCall::CommitMany: return Op::CommitMany;
    case FileCall::SyncFolder: return Op::SyncFolder;
    case FileCall::QueryLock: return Op::Query;
    case FileCall::QueryHeld: return Op::QueryHeld;
    default: return std::nullopt;
  }
}

// Noted once the call is over, so that an opening's record holds the handle
// it gave.
void Note(const test::TappedCall& call, Status status) {
  const std::optional<Op> kind = TracedAs(call.Kind);
  if (!tracing || !kind) return;
  int index = -1;
  if (call.Name != nullptr) {
    index = static_cast<int>(names.size());
    names.emplace_back(call.Name);
  }
  const int handle = *kind == Op::Open && status != StatusOk ? -1 : call.Handle;
  trace.push_back({*kind, call.Locking, handle, call.Offset, call.Count, index});
}

// The floor: the traced calls made again with the raw system calls, on a copy
// of the base's files (so the base itself is not disturbed), same handles'
// files, offsets and sizes.
struct Floor {
  std::string Stem;   // folder/FLOOR
  std::unordered_map<int, int> Fd;   // traced handle -> copy's descriptor
  std::vector<uint8_t> Buffer = std::vector<uint8_t>(65536, 0x5A);
};

std::string Extension(const std::string& name) {
  std::string ext = name.size() >= 4 ? name.substr(name.size() - 4) : "";
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

void CheckOr(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::exit(1);
  }
}

// The region of a traced lock call, as a lock request of the given type.
struct flock RegionOf(const Call& c, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = c.Offset;
  fl.l_len = c.Count;
  return fl;
}

double Replay(Floor& floor, const std::vector<Call>& calls) {
  auto start = Clock::now();
  for (const Call& c : calls) {
    int fd = -1;
    if (c.Kind != Op::Open && c.Kind != Op::Find && c.Kind != Op::SyncFolder) {
      auto it = floor.Fd.find(c.Handle);
      CheckOr(it != floor.Fd.end(), "replay: unknown handle");
      fd = it->second;
    }
    switch (c.Kind) {
      case Op::Read:
        CheckOr(pread(fd, floor.Buffer.data(), c.Count, c.Offset) >= 0, "pread");
        break;
      case Op::Write:
        CheckOr(pwrite(fd, floor.Buffer.data(), c.Count, c.Offset) == static_cast<ssize_t>(c.Count), "pwrite");
        break;
      case Op::Lock: {
        struct flock fl = RegionOf(c, c.Locking ? F_WRLCK : F_UNLCK);
        CheckOr(fcntl(fd, F_OFD_SETLK, &fl) == 0, "fcntl");
        break;
      }
      case Op::Query: {
        struct flock fl = RegionOf(c, F_WRLCK);
        CheckOr(fcntl(fd, F_OFD_GETLK, &fl) == 0, "fcntl F_OFD_GETLK");
        break;
      }
      case Op::QueryHeld: {
        struct flock fl = RegionOf(c, F_WRLCK);
        CheckOr(fcntl(fd, F_GETLK, &fl) == 0, "fcntl F_GETLK");
        break;
      }
      case Op::Size: {
        struct stat st;
        CheckOr(fstat(fd, &st) == 0, "fstat");
        break;
      }
      case Op::Commit:
      case Op::CommitMany:   // the first file's: the others' go at the same time
        CheckOr(fdatasync(fd) == 0, "fdatasync");
        break;
      case Op::SyncFolder: {
        int folder = open(std::filesystem::path(floor.Stem).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        CheckOr(folder >= 0 && fsync(folder) == 0, "fsync folder");
        close(folder);
        break;
      }
      case Op::Open: {
        int copy = open((floor.Stem + Extension(names[static_cast<std::size_t>(c.Name)])).c_str(), O_RDWR | O_CLOEXEC);
        CheckOr(copy >= 0, "open");
        floor.Fd[c.Handle] = copy;
        break;
      }
      case Op::Close:
        close(fd);
        floor.Fd.erase(c.Handle);
        break;
      case Op::Duplicate: {
        int d = dup(fd);
        if (d >= 0) close(d);
        break;
      }
      case Op::Find: {
        struct stat st;
        stat((floor.Stem + Extension(names[static_cast<std::size_t>(c.Name)])).c_str(), &st);
        break;
      }
    }
  }
  return MicrosSince(start);
}

// A file's size asked alone. A question that names the file's times as well
// (stat) has the kernel stamp the next write to the file with a fresh time
// of its own, which dirties the inode and, on a disk, takes the journal: the
// posting timed after it would pay that, the floor model beside it not.
uint64_t SizeOnly(const std::string& path) {
  struct statx st {};
  CheckOr(statx(AT_FDCWD, path.c_str(), 0, STATX_SIZE, &st) == 0, "statx");
  return st.stx_size;
}

// ---------------------------------------------------------------------------
// A base of n messages written directly through the record codecs: message k
// in record k, number k and id k (older than any id made today, so a new
// message heads its chains as it would in a real base), all to SYSOP, each
// with one text block; 16 free records behind the messages of each file, as
// a growth leaves them. A dated base gives message k the date and time of
// minute k - 1 from 1 January of its year and the id a posting makes of
// them: ids that rise from one minute to the next (2026) or fall (2020).

constexpr int kFreeRun = 16;
bool compressed_bases = false;   // --compressed: the empty bases store their lines encoded

// Minute m from 1 January of the year (two digits), as a packed date and time.
void MinuteOf(int year, int64_t m, PackedDate& date, PackedTime& time) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int64_t day = m / 1440;
  int y = year;
  int month = 0;
  for (;;) {
    const bool leap = (2000 + y) % 4 == 0;
    const int days = kDays[month] + (month == 1 && leap ? 1 : 0);
    if (day < days) break;
    day -= days;
    if (++month == 12) month = 0, ++y;
  }
  date = {static_cast<uint8_t>(y % 100), static_cast<uint8_t>(month + 1), static_cast<uint8_t>(day + 1)};
  time = {static_cast<uint8_t>(m % 1440 / 60), static_cast<uint8_t>(m % 60)};
}

// The id a posting gives the date and time, with the random part r.
int32_t IdOf(const PackedDate& date, const PackedTime& time, int r) {
  MessageHeader h;
  h.Date = date;
  h.Time = time;
  PlatformOps ops = Platform();
  static int draw;
  draw = r;
  ops.Random128 = [] { return static_cast<uint8_t>(draw); };
  ScopedPlatform guard(ops);
  return MakeMessageId(h);
}

struct Writer {
  int Fd;
  std::vector<uint8_t> Pending;
  void Put(const uint8_t* p, std::size_t n) {
    Pending.insert(Pending.end(), p, p + n);
    if (Pending.size() >= (1u << 20)) Flush();
  }
  void Flush() {
    std::size_t done = 0;
    while (done < Pending.size()) {
      ssize_t w = write(Fd, Pending.data() + done, Pending.size() - done);
      CheckOr(w > 0, "write");
      done += static_cast<std::size_t>(w);
    }
    Pending.clear();
  }
};

void PutFreeRun(Writer& w, int32_t count_before, int record_size) {
  std::vector<uint8_t> rec(static_cast<std::size_t>(record_size), 0);
  for (int i = 1; i <= kFreeRun; ++i) {
    RecordPrefix p;
    p.Status = 0xFF;
    p.NextFree = i < kFreeRun ? count_before + i + 1 : 0;
    EncodeRecordPrefix(p, rec.data());
    w.Put(rec.data(), rec.size());
  }
}

void BuildBase(const std::string& stem, int32_t n, int year = 0) {
  // Ids and dates; each bucket's chain by descending id.
  std::vector<int32_t> ids(static_cast<std::size_t>(n) + 1), id_chain(static_cast<std::size_t>(n) + 1, 0);
  std::vector<PackedDate> dates(static_cast<std::size_t>(n) + 1, PackedDate{25, 1, 1});
  std::vector<PackedTime> times(static_cast<std::size_t>(n) + 1, PackedTime{12, 0});
  std::vector<int32_t> id_heads(BucketCount, 0);
  uint32_t seed = 12345;
  for (int32_t k = 1; k <= n; ++k) {
    ids[static_cast<std::size_t>(k)] = k;
    if (year == 0) continue;
    MinuteOf(year, k - 1, dates[static_cast<std::size_t>(k)], times[static_cast<std::size_t>(k)]);
    seed = seed * 1103515245u + 12345u;
    ids[static_cast<std::size_t>(k)] = IdOf(dates[static_cast<std::size_t>(k)], times[static_cast<std::size_t>(k)],
                                            static_cast<int>(seed >> 16 & 127));
  }
  {
    std::vector<int32_t> order;
    for (int32_t k = 1; k <= n; ++k) order.push_back(k);
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      return ids[static_cast<std::size_t>(a)] > ids[static_cast<std::size_t>(b)];
    });
    std::vector<int32_t> last(BucketCount, 0);
    for (int32_t k : order) {
      const auto b = static_cast<std::size_t>(BucketOf(ids[static_cast<std::size_t>(k)]));
      if (last[b] == 0) id_heads[b] = k; else id_chain[static_cast<std::size_t>(last[b])] = k;
      last[b] = k;
    }
  }
  auto open_new = [](const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    CheckOr(fd >= 0, path.c_str());
    return fd;
  };
  {  // .HDR
    Writer w{open_new(stem + ".HDR"), {}};
    uint8_t fixed[HeaderDataOffset] = {};
    FileHeader fh;
    fh.RecordSize = MessageHeaderSize;
    fh.DataOffset = HeaderDataOffset;
    fh.FreeHead = n + 1;
    EncodeFileHeader(fh, fixed);
    SubboardInfo info;
    info.InfoName.Assign("mail");
    info.MessageCount = n;
    info.HighestNumber = n;
    info.FirstNumber = n > 0 ? 1 : 0;
    info.LastNumber = n;
    // Only an empty base is made compressed: the stored text of the others
    // is plain.
    info.Compressed = compressed_bases && n == 0 ? 1 : 0;
    EncodeSubboardInfo(info, fixed + SubboardInfoOffset);
    for (int32_t b = 0; b < BucketCount; ++b) {
      // The highest key of the bucket heads its chain.
      int32_t top = n - ((n - b) % BucketCount + BucketCount) % BucketCount;
      int32_t head = top >= 1 ? top : 0;
      PutLE32(fixed + NumberIndexOffset + 4 * b, head);
      PutLE32(fixed + IdIndexOffset + 4 * b, id_heads[static_cast<std::size_t>(b)]);
    }
    w.Put(fixed, sizeof fixed);
    uint8_t rec[MessageHeaderSize];
    for (int32_t k = 1; k <= n; ++k) {
      MessageHeader h;
      h.Number = k;
      h.Id = ids[static_cast<std::size_t>(k)];
      h.NumberChain = k > BucketCount ? k - BucketCount : 0;
      h.IdChain = id_chain[static_cast<std::size_t>(k)];
      h.FirstBlock = k;
      h.From.Assign("Bench Writer");
      h.To.Assign("SYSOP");
      h.Subject.Assign("Message " + std::to_string(k));
      h.Time = times[static_cast<std::size_t>(k)];
      h.Date = dates[static_cast<std::size_t>(k)];
      h.PrevNumber = k - 1;
      h.NextNumber = k < n ? k + 1 : 0;
      h.NextRecord = h.NextNumber;
      h.ThreadRoot = h.Id;
      h.ThreadLast = h.Id;
      h.PrevMail = k - 1;
      h.NextMail = h.NextNumber;
      h.NextMailRecord = h.NextNumber;
      EncodeMessageHeader(h, rec);
      w.Put(rec, sizeof rec);
    }
    PutFreeRun(w, n, MessageHeaderSize);
    w.Flush();
    close(w.Fd);
  }
  {  // .MSG
    Writer w{open_new(stem + ".MSG"), {}};
    uint8_t fixed[FileHeaderSize] = {};
    FileHeader fh;
    fh.RecordSize = TextBlockSize;
    fh.DataOffset = FileHeaderSize;
    fh.FreeHead = n + 1;
    EncodeFileHeader(fh, fixed);
    w.Put(fixed, sizeof fixed);
    uint8_t rec[TextBlockSize];
    for (int32_t k = 1; k <= n; ++k) {
      TextBlock b;
      b.Status = 1;
      b.Text.Assign("Message " + std::to_string(k) + " of the bench base.\r");
      EncodeTextBlock(b, rec);
      w.Put(rec, sizeof rec);
    }
    PutFreeRun(w, n, TextBlockSize);
    w.Flush();
    close(w.Fd);
  }
  {  // .MBR: SYSOP alone, at the root of the tree
    Writer w{open_new(stem + ".MBR"), {}};
    uint8_t fixed[MemberDataOffsetMin] = {};
    FileHeader fh;
    fh.RecordSize = MemberRecordSize;
    fh.DataOffset = MemberDataOffsetMin;
    fh.FreeHead = 2;
    EncodeFileHeader(fh, fixed);
    PutLE32(fixed + TreeHeaderOffset, 1);
    w.Put(fixed, sizeof fixed);
    MemberRecord m;
    m.Name.Assign("SYSOP");
    m.FirstMail = n > 0 ? 1 : 0;
    m.LastMail = n;
    uint8_t rec[MemberRecordSize];
    EncodeMemberRecord(m, rec);
    w.Put(rec, sizeof rec);
    PutFreeRun(w, 1, MemberRecordSize);
    w.Flush();
    close(w.Fd);
  }
}

// ---------------------------------------------------------------------------
// One posting: 20 lines of 64 characters, 1,300 bytes with their CRs.

constexpr int kLines = 20;

struct LineListRelease {
  void operator()(LineList* list) const { FreeLineList(list); }
};

// The message as the door hands it over: the lines read back and the header
// filled, before the posting begins.
struct Message {
  std::unique_ptr<LineList, LineListRelease> Lines{new LineList};
  MessageHeader Header;
};

int post_year = 26;
int64_t post_minute = 0;

void PrepareMessage(Message& m, int serial) {
  ClearLineList(*m.Lines);
  for (int i = 0; i < kLines; ++i) {
    char text[80];
    std::snprintf(text, sizeof text, "%-64.64s",
                  ("Line " + std::to_string(i + 1) + " of posting " + std::to_string(serial) +
                   ": the quick brown fox jumps over the lazy dog again")
                      .c_str());
    AddLine(*m.Lines, text);
  }
  m.Header = MessageHeader{};
  m.Header.From.Assign("Bench Caller");
  m.Header.To.Assign("SYSOP");
  m.Header.Subject.Assign("User Feedback ");
  // One posting a minute from 1 January of post_year on (from the minute
  // post_minute): a board's pace, under which the minute-grained ids seldom
  // collide (a hundred postings within one minute would walk the id chains
  // for a free id, which is another benchmark).
  MinuteOf(post_year, post_minute + serial, m.Header.Date, m.Header.Time);
}

// The calls the steps of a posting require when no file grows, the new
// message heads both its index chains, every lookup finds its key at the
// head of its chain and the recipient is the root of the member tree: as
// the layout prescribes, with no header kept between steps.
struct Required {
  int Reads = 0, Writes = 0, Locks = 0;
};
Required RequiredCalls(int full_blocks, bool partial_block, bool number_bucket_used, bool id_bucket_used) {
  Required r;
  int blocks = full_blocks + (partial_block ? 1 : 0);
  r.Locks = 2 + 2 + 2;                // .HDR, .MSG around the posting; .MBR around the mailbox
  r.Reads += 1;                       // SubboardInfo
  r.Reads += 2 * blocks;              // each allocation: FileHeader, RecordPrefix
  r.Writes += 2 * blocks;             //                  RecordPrefix, FileHeader
  r.Reads += full_blocks;             // NextRecordNumber before each full block's write
  r.Writes += blocks;                 // the blocks
  if (!partial_block) r.Reads += 1, r.Writes += 1;   // the last full block's link rewritten
  r.Reads += 2, r.Writes += 2;        // the header's allocation
  // Each index: the bucket, then its head unless the bucket was empty; the
  // header written, then the bucket pointed at it.
  r.Reads += number_bucket_used ? 2 : 1, r.Writes += 2;
  r.Reads += id_bucket_used ? 2 : 1, r.Writes += 2;
  r.Reads += 2, r.Writes += 1;        // posting order: the previous last message found, rewritten
  r.Reads += 2 + 1;                   // mailbox: TreeHeader and root, then ReadMember
  r.Reads += 2, r.Writes += 2;        // the last mail found and rewritten; MemberRecord written
  r.Writes += 1;                      // the new header, linked
  r.Writes += 1;                      // SubboardInfo
  return r;
}

struct PostFigures {
  double PostUs = 0, FloorUs = 0;
  double CallsMedian = 0;
  double ReadsMedian = 0;
  double PostMeanUs = 0;
  double ModelUs = 0, ModelMeanUs = 0;   // the floor model's posting, three locks
  double Model1Us = 0;                    // the same with the .HDR lock alone
  double FlushesMean = 0;
  double PlainFlushesMean = 0;   // in the postings that grew no file
  double FilesSyncedMean = 0;    // fdatasync calls, those issued together each counted
  int PlainPostings = 0;
  double PlainPostUs = 0;        // the median of the timed postings that grew no file
  double GrowthPostUs = 0;       // and of those that grew a file
  int GrowthPostings = 0;
  // The traced postings' own calls made raw, of those that grew no file and
  // of those that grew one: what the kernel's part of a growth costs.
  double PlainRawUs = 0;
  double GrowthRawUs = 0;
  std::vector<bool> Grew;        // by round: whether its timed posting grew a file
  // Postings in which no file grew and the new message heads both chains.
  int PlainCalls[kOpCount] = {};   // the first of them
  int PlainTotal = 0;
  Required PlainRequired;
  int PlainCount = 0;
  int PlainBeyond[kOpCount] = {};  // calls beyond the layout's, summed over all of them
  std::vector<Call> PlainTrace;
  std::vector<Call> GrowthTrace;   // the first traced posting that grew a file
};

bool show_trace = false;

void PrintTrace(const std::vector<Call>& calls) {
  std::unordered_map<int, const char*> files = {{Base.HeaderFile.File.Handle, ".HDR"},
                                                {Base.TextFile.File.Handle, ".MSG"},
                                                {Base.MemberFile.File.Handle, ".MBR"},
                                                {Base.HeaderFile.ProbeHandle, ".HDR 2nd"},
                                                {Base.TextFile.ProbeHandle, ".MSG 2nd"},
                                                {Base.MemberFile.ProbeHandle, ".MBR 2nd"}};
  for (const Call& c : calls) {
    const char* file = files.count(c.Handle) ? files[c.Handle] : "other";
    std::printf("              %-13s %-8s offset %8lld count %5u%s\n", kOpNames[static_cast<int>(c.Kind)], file,
                static_cast<long long>(c.Offset), c.Count,
                c.Kind == Op::Lock ? (c.Locking ? " lock" : " unlock") : "");
  }
}

// The floor model's files: a copy of the base's, with an empty journal, open.
struct ModelFiles {
  std::string Stem;
  int Fd[floor_model::FileCount] = {-1, -1, -1, -1};
  std::vector<uint8_t> Buffer = std::vector<uint8_t>(8332, 0x5A);
};

void OpenModel(ModelFiles& model, const std::string& from, const std::string& stem) {
  model.Stem = stem;
  for (const char* ext : {".HDR", ".MSG", ".MBR"})
    std::filesystem::copy_file(from + ext, stem + ext, std::filesystem::copy_options::overwrite_existing);
  std::ofstream(stem + ".JNL", std::ios::trunc).close();
  for (int f = 0; f < floor_model::FileCount; ++f) {
    model.Fd[f] = open((stem + floor_model::kExtensions[f]).c_str(), O_RDWR | O_CLOEXEC);
    CheckOr(model.Fd[f] >= 0, "open the floor model's files");
  }
}

void CloseModel(ModelFiles& model) {
  for (int f = 0; f < floor_model::FileCount; ++f) {
    close(model.Fd[f]);
    std::filesystem::remove(model.Stem + floor_model::kExtensions[f]);
  }
}

double ModelPostingUs(ModelFiles& model, int locks) {
  auto t = Clock::now();
  CheckOr(floor_model::Post(model.Fd, model.Buffer.data(), locks), "the floor model's posting");
  return MicrosSince(t);
}

// Posts 2k messages into the open base, two a round: the first traced and
// then replayed raw, the second timed with no tap on the platform table (the
// tap's own few nanoseconds a call are the bench's, not the posting's), then
// one posting of the floor model with three locks and one with one.
PostFigures MeasurePostings(const std::string& stem, int k, const std::function<void()>& beside = {}) {
  Floor floor;
  floor.Stem = std::filesystem::path(stem).parent_path().string() + "/FLOOR";
  for (const char* ext : {".HDR", ".MSG", ".MBR"})
    std::filesystem::copy_file(stem + ext, floor.Stem + ext, std::filesystem::copy_options::overwrite_existing);
  // The posting's journal, as the first posting leaves it, opened by name.
  std::ofstream(floor.Stem + ".JNL", std::ios::trunc).close();
  std::ofstream(stem + ".JNL", std::ios::app).close();
  const std::pair<RecordFile*, const char*> files[] = {
      {&Base.HeaderFile, ".HDR"}, {&Base.TextFile, ".MSG"}, {&Base.MemberFile, ".MBR"}};
  for (auto [file, ext] : files) {
    int fd = open((floor.Stem + ext).c_str(), O_RDWR | O_CLOEXEC);
    CheckOr(fd >= 0, "open floor copy");
    floor.Fd[file->File.Handle] = fd;
  }
  ModelFiles model;
  OpenModel(model, stem, std::filesystem::path(stem).parent_path().string() + "/MODEL");
  std::vector<double> post, raw, modelled, modelled1, calls, reads, flushes, plain_flushes, files_synced, plain_post;
  std::vector<double> growth_post, plain_raw, growth_raw;
  PostFigures f;
  for (int i = 0; i < k; ++i) {
    Message message;
    PrepareMessage(message, 2 * i);
    trace.clear();
    names.clear();
    trace.reserve(4096);
    const auto sizes = [&] { return SizeOnly(stem + ".HDR") + (SizeOnly(stem + ".MSG") << 32); };
    const auto sizes_before = sizes();
    int32_t record = 0;
    {
      test::ScopedCallTap tap({.After = Note});
      tracing = true;
      record = PostMessage(*message.Lines, message.Header, 0, false, true);
      tracing = false;
    }
    CheckOr(record != 0, "posting");
    const bool file_grew = sizes() != sizes_before;
    std::vector<Call> calls_made = trace;
    raw.push_back(Replay(floor, calls_made));
    (file_grew ? growth_raw : plain_raw).push_back(raw.back());
    // Whatever runs first after the replay finds the caches as the replay
    // left them: the timed posting and the two models take turns at it.
    Message timed;
    PrepareMessage(timed, 2 * i + 1);
    for (int turn = 0; turn < 3; ++turn) {
      switch ((turn + i) % 3) {
        case 0: {
          const auto timed_before = sizes();
          auto t = Clock::now();
          const int32_t made = PostMessage(*timed.Lines, timed.Header, 0, false, true);
          const double us = MicrosSince(t);
          post.push_back(us);
          CheckOr(made != 0, "posting");
          const bool timed_grew = sizes() != timed_before;
          (timed_grew ? growth_post : plain_post).push_back(us);
          f.Grew.push_back(timed_grew);
          break;
        }
        case 1: modelled.push_back(ModelPostingUs(model, floor_model::kAllLocks)); break;
        case 2: modelled1.push_back(ModelPostingUs(model, 1)); break;
      }
    }
    if (beside) beside();
    calls.push_back(static_cast<double>(calls_made.size()));
    reads.push_back(static_cast<double>(std::count_if(calls_made.begin(), calls_made.end(),
                                                      [](const Call& c) { return c.Kind == Op::Read; })));
    bool grew = false;
    int per[kOpCount] = {};
    int files_flushed = 0;   // fdatasync calls, those issued together each counted
    for (const Call& c : calls_made) {
      ++per[static_cast<int>(c.Kind)];
      if (c.Kind == Op::Commit) ++files_flushed;
      if (c.Kind == Op::CommitMany) files_flushed += static_cast<int>(c.Count);
    }
    grew = file_grew;
    if (grew && f.GrowthTrace.empty()) f.GrowthTrace = calls_made;
    // A flush is one wait for the disk: a single file's, the files' issued
    // together, or the folder's.
    const int waits = per[static_cast<int>(Op::Commit)] + per[static_cast<int>(Op::CommitMany)] +
                      per[static_cast<int>(Op::SyncFolder)];
    flushes.push_back(waits);
    files_synced.push_back(files_flushed);
    if (!file_grew) plain_flushes.push_back(waits);

    const MessageHeader& h = message.Header;
    bool heads = ReadBucket(NumberIndex, BucketOf(h.Number)) == record && ReadBucket(IdIndex, BucketOf(h.Id)) == record;
    if (!grew && heads) {
      Required r = RequiredCalls(5, true, h.NumberChain != 0, h.IdChain != 0);
      int beyond[kOpCount] = {};
      std::copy(per, per + kOpCount, beyond);
      beyond[static_cast<int>(Op::Read)] -= r.Reads;
      beyond[static_cast<int>(Op::Write)] -= r.Writes;
      beyond[static_cast<int>(Op::Lock)] -= r.Locks;
      for (int op = 0; op < kOpCount; ++op) f.PlainBeyond[op] += beyond[op];
      if (f.PlainCount++ == 0) {
        std::copy(per, per + kOpCount, f.PlainCalls);
        f.PlainTotal = static_cast<int>(calls_made.size());
        f.PlainRequired = r;
        f.PlainTrace = calls_made;
      }
    }
  }
  for (auto& [handle, fd] : floor.Fd) close(fd);
  for (const char* ext : {".HDR", ".MSG", ".MBR", ".JNL"}) std::filesystem::remove(floor.Stem + ext);
  CloseModel(model);
  f.PostUs = Median(post);
  f.PostMeanUs = Mean(post);
  f.ModelUs = Median(modelled);
  f.ModelMeanUs = Mean(modelled);
  f.Model1Us = Median(modelled1);
  f.FlushesMean = Mean(flushes);
  f.PlainFlushesMean = Mean(plain_flushes);
  f.FilesSyncedMean = Mean(files_synced);
  f.PlainPostings = static_cast<int>(plain_flushes.size());
  if (!plain_post.empty()) f.PlainPostUs = Median(plain_post);
  if (!growth_post.empty()) f.GrowthPostUs = Median(growth_post);
  f.GrowthPostings = static_cast<int>(growth_post.size());
  if (!plain_raw.empty()) f.PlainRawUs = Median(plain_raw);
  if (!growth_raw.empty()) f.GrowthRawUs = Median(growth_raw);
  f.FloorUs = Median(raw);
  f.CallsMedian = Median(calls);
  f.ReadsMedian = Median(reads);
  return f;
}

// The library's own work in a posting: the same postings against the base's
// files held in memory, so that no system call is made at all.
std::unordered_map<int, std::string*> memory_files;
std::unordered_map<std::string, std::string> memory_images;   // by extension

Status MRead(int h, int64_t off, void* b, uint32_t n) {
  std::string& f = *memory_files.at(h);
  if (off + n > static_cast<int64_t>(f.size())) return StatusShortRead;
  std::memcpy(b, f.data() + off, n);
  return StatusOk;
}
Status MReadPart(int h, int64_t off, void* b, uint32_t n, uint32_t* got) {
  std::string& f = *memory_files.at(h);
  *got = off >= static_cast<int64_t>(f.size()) ? 0u
                                                : static_cast<uint32_t>(std::min<int64_t>(n, static_cast<int64_t>(f.size()) - off));
  std::memcpy(b, f.data() + off, *got);
  return StatusOk;
}
// The time the images spent growing, as a file system spends it on a write
// past a file's end (its first touch of new pages): the system's work, not
// the library's, taken off each posting's time.
double memory_growth_us = 0;
Status MWrite(int h, int64_t off, const void* b, uint32_t n) {
  std::string& f = *memory_files.at(h);
  if (off + n > static_cast<int64_t>(f.size())) {
    const auto t = Clock::now();
    f.resize(static_cast<std::size_t>(off + n));
    std::memcpy(f.data() + off, b, n);
    memory_growth_us += MicrosSince(t);
    return StatusOk;
  }
  std::memcpy(f.data() + off, b, n);
  return StatusOk;
}
Status MSize(int h, int64_t* size) {
  *size = static_cast<int64_t>(memory_files.at(h)->size());
  return StatusOk;
}
Status MLock(int, bool, uint32_t, uint32_t) { return StatusOk; }
Status MCommit(int) { return StatusOk; }
Status MOpen(const char* name, int* handle) {
  static int next = 10000;
  *handle = next++;
  memory_files[*handle] = &memory_images[Extension(name)];
  return StatusOk;
}
Status MClose(int h) {
  memory_files.erase(h);
  return StatusOk;
}
Status MTruncate(int h, int64_t size) {
  memory_files.at(h)->resize(static_cast<std::size_t>(size));
  return StatusOk;
}
// The lost-lock questions: every lock is still the posting's own, free of
// others seen from its own handle and held seen from a second one.
Status MQuery(int h, uint32_t, uint32_t, bool* locked) {
  *locked = h != Base.HeaderFile.File.Handle && h != Base.TextFile.File.Handle && h != Base.MemberFile.File.Handle;
  return StatusOk;
}
Status MHeld(int, uint32_t, uint32_t, bool* held) {
  *held = true;
  return StatusOk;
}
// The files in memory are on this machine alone, their locks its own, as
// on tmpfs.
Status MFileSystem(int, FileSystemInfo* info) {
  *info = FileSystemInfo{};
  info->Network = false;
  info->OwnLockTable = true;
  return StatusOk;
}
Status MFind(const char* name, int64_t* size) {
  auto it = memory_images.find(Extension(name));
  if (it == memory_images.end()) return StatusFileNotFound;
  *size = static_cast<int64_t>(it->second.size());
  return StatusOk;
}

double in_memory_allocations = 0;   // a posting's, in the last MeasureInMemory
// Its postings' times, of those that grew no file and of those that grew one.
std::vector<double> in_memory_plain, in_memory_growth;

double MeasureInMemory(const std::string& stem, int k) {
  std::string error;
  for (const char* ext : {".HDR", ".MSG", ".MBR"}) {
    std::ifstream in(stem + ext, std::ios::binary);
    std::string& image = memory_images[ext];
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Room for every growth of the run up front: a file on the disk grows
    // without its bytes being copied, and the image must too.
    image.reserve(image.size() + (std::size_t{8} << 20));
  }
  PlatformOps ops = Platform();
  ops.ReadFile = MRead;
  ops.ReadFilePart = MReadPart;
  ops.WriteFile = MWrite;
  ops.FileSize = MSize;
  ops.LockRegion = MLock;
  ops.CommitFile = MCommit;
  ops.OpenFile = MOpen;
  ops.OpenOwnFile = MOpen;
  ops.CreateNewFile = MOpen;
  ops.CloseFile = MClose;
  ops.TruncateFile = MTruncate;
  ops.QueryRegionLock = MQuery;
  ops.FindFile = MFind;
  ops.FileSystemOfHandle = MFileSystem;
  ops.QueryRegionHeld = MHeld;
  ScopedPlatform guard(ops);
  CheckOr(OpenBaseFiles(stem, error), "opening the base in memory");
  std::vector<double> post;
  in_memory_plain.clear();
  in_memory_growth.clear();
  allocations_counted = 0;
  for (int i = 0; i < k; ++i) {
    Message message;
    PrepareMessage(message, i);
    counting_allocations = true;
    auto t = Clock::now();
    const std::size_t sizes = memory_images[".HDR"].size() + memory_images[".MSG"].size();
    memory_growth_us = 0;
    int32_t record = PostMessage(*message.Lines, message.Header, 0, false, true);
    post.push_back(MicrosSince(t) - memory_growth_us);
    counting_allocations = false;
    CheckOr(record != 0, "posting in memory");
    const bool grew = memory_images[".HDR"].size() + memory_images[".MSG"].size() != sizes;
    (grew ? in_memory_growth : in_memory_plain).push_back(post.back());
  }
  in_memory_allocations = static_cast<double>(allocations_counted) / k;
  CloseBase();
  memory_images.clear();
  return Median(post);
}

std::string MakeFolder(const std::string& parent) {
  std::string pattern = parent + "/zunk-bench-XXXXXX";
  CheckOr(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  return pattern;
}

bool OpenStem(const std::string& stem) {
  std::string error;
  if (!OpenBaseFiles(stem, error)) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    return false;
  }
  return true;
}

// Postings one after another with nothing between them, beside as many of
// the floor model one after another (in runs of 10, taking turns): what is
// left of each when every cache holds what the last one used. Medians.
std::pair<double, double> BackToBack(const std::string& stem, int k) {
  ModelFiles model;
  OpenModel(model, stem, std::filesystem::path(stem).parent_path().string() + "/MODEL");
  std::vector<double> post, modelled;
  for (int i = 0; i < k; i += 10) {
    for (int j = i; j < i + 10; ++j) {
      Message message;
      PrepareMessage(message, 2 * k + j);
      auto t = Clock::now();
      const int32_t made = PostMessage(*message.Lines, message.Header, 0, false, true);
      post.push_back(MicrosSince(t));
      CheckOr(made != 0, "posting");
    }
    for (int j = 0; j < 10; ++j) modelled.push_back(ModelPostingUs(model, floor_model::kAllLocks));
  }
  CloseModel(model);
  return {Median(post), Median(modelled)};
}

void BenchOnePosting(const std::string& parent, int k) {
  std::string dir = MakeFolder(parent);
  std::string stem = dir + "/MAIL";
  BuildBase(stem, 1000);
  double cpu = MeasureInMemory(stem, k);   // leaves the files on disk as they are
  if (!OpenStem(stem)) std::exit(1);
  PostFigures f = MeasurePostings(stem, k);
  const auto [warm, warm_model] = BackToBack(stem, k);
  std::printf("  %-9s posting %8.1f us (mean %.1f, %.2f x the median)   floor model, three locks %6.1f us (mean %.1f)   "
              "ratio %.2f (goal <= 1.30)\n",
              parent.c_str(), f.PostUs, f.PostMeanUs, f.PostMeanUs / f.PostUs, f.ModelUs, f.ModelMeanUs,
              f.PostUs / f.ModelUs);
  std::printf("            floor model, the .HDR lock alone %.1f us: ratio %.2f\n", f.Model1Us, f.PostUs / f.Model1Us);
  std::printf("            the timed postings that grew no file: %.1f us, ratio %.2f\n", f.PlainPostUs,
              f.PlainPostUs / f.ModelUs);
  if (f.GrowthPostings > 0)
    std::printf("            the %d of %zu that grew a file: %.1f us, ratio %.2f; their own calls made raw %.1f us "
                "against %.1f for those that grew none\n",
                f.GrowthPostings, f.Grew.size(), f.GrowthPostUs, f.GrowthPostUs / f.ModelUs, f.GrowthRawUs,
                f.PlainRawUs);
  std::printf("            one after another with nothing between: posting %.1f us, floor model (three locks) %.1f us, "
              "ratio %.2f\n",
              warm, warm_model, warm / warm_model);
  std::printf("            calls %.0f (the model makes %zu and six lock calls, or two with one lock); flushes %.2f a "
              "posting; its own calls made raw %.1f us (ratio %.2f)\n",
              f.CallsMedian, std::size(floor_model::kPosting), f.FlushesMean, f.FloorUs,
              f.FloorUs > 0 ? f.PostUs / f.FloorUs : 0.0);
  std::printf("            the library's own work in it (the same postings on the files held in memory): %.1f us, "
              "%.1f allocations a posting; %.1f us in those that grew no file, %.1f in those that grew one\n",
              cpu, in_memory_allocations, in_memory_plain.empty() ? 0.0 : Median(in_memory_plain),
              in_memory_growth.empty() ? 0.0 : Median(in_memory_growth));
  if (f.PlainCount > 0) {
    // 1,300 bytes with their CRs: five full blocks and one of 50 bytes.
    const Required& r = f.PlainRequired;
    std::printf("            a posting without growth made %d calls:", f.PlainTotal);
    for (int op = 0; op < kOpCount; ++op)
      if (f.PlainCalls[op]) std::printf(" %s %d", kOpNames[op], f.PlainCalls[op]);
    std::printf("\n            the layout's steps require %d: pread %d pwrite %d lock %d\n",
                r.Reads + r.Writes + r.Locks, r.Reads, r.Writes, r.Locks);
    std::printf("            over all %d such postings, calls beyond the layout's per posting:", f.PlainCount);
    bool none = true;
    for (int op = 0; op < kOpCount; ++op)
      if (f.PlainBeyond[op] != 0) {
        std::printf(" %s %+.2f", kOpNames[op], static_cast<double>(f.PlainBeyond[op]) / f.PlainCount);
        none = false;
      }
    std::printf("%s\n", none ? " none" : "");
    if (show_trace) PrintTrace(f.PlainTrace);
  }
  if (show_trace && !f.GrowthTrace.empty()) {
    std::printf("            a posting that grew a file made %zu calls:\n", f.GrowthTrace.size());
    PrintTrace(f.GrowthTrace);
  }
  CloseBase();
  std::filesystem::remove_all(dir);
}

// ZUNK_SYNC=full on the disk: the posting with its flushes, beside the same
// posting as a SQLite transaction in write-ahead-log mode with
// synchronous=FULL, one after the other in each round.
void BenchFullSync(const std::string& parent, int k) {
  std::string dir = MakeFolder(parent);
  std::string stem = dir + "/MAIL";
  BuildBase(stem, 1000);
  setenv("ZUNK_SYNC", "full", 1);
  if (!OpenStem(stem)) std::exit(1);
  std::function<void()> beside;
#ifdef ZUNK_BENCH_SQLITE
  std::string body(1300, 'x');
  sqlite_wal::Database db;
  sqlite_wal::Open(db, dir + "/mail.db", 1000, body);
  std::vector<double> sqlite_us;
  const long syncs_before = sqlite_wal::syncs;
  beside = [&] { sqlite_us.push_back(sqlite_wal::Post(db, body)); };
#endif
  PostFigures f = MeasurePostings(stem, k, beside);
  CloseBase();
  unsetenv("ZUNK_SYNC");
  std::printf("  %-9s ZUNK_SYNC=full: posting %8.1f us (mean %.1f)   flushes (waits for the disk) %.2f a posting, "
              "%.2f in the %d that grew no file (goal <= 2); %.2f files flushed a posting\n",
              parent.c_str(), f.PostUs, f.PostMeanUs, f.FlushesMean, f.PlainFlushesMean, f.PlainPostings,
              f.FilesSyncedMean);
#ifdef ZUNK_BENCH_SQLITE
  const double flushes = static_cast<double>(sqlite_wal::syncs - syncs_before) / static_cast<double>(k);
  sqlite_wal::Close(db);
  std::printf("            SQLite (WAL, synchronous=FULL) %.1f us, %.2f syncs a transaction   ratio %.2f (goal <= 2)\n",
              Median(sqlite_us), flushes, f.PostUs / Median(sqlite_us));
  // The same in the rounds whose posting grew no file: the commit alone,
  // without the flush a growth asks for before its header.
  std::vector<double> plain_sqlite;
  for (std::size_t i = 0; i < sqlite_us.size() && i < f.Grew.size(); ++i)
    if (!f.Grew[i]) plain_sqlite.push_back(sqlite_us[i]);
  if (!plain_sqlite.empty())
    std::printf("            the %zu timed postings that grew no file: %.1f us against SQLite's %.1f in the same rounds"
                "   ratio %.2f\n",
                plain_sqlite.size(), f.PlainPostUs, Median(plain_sqlite), f.PlainPostUs / Median(plain_sqlite));
#else
  std::printf("            (built without libsqlite3: no SQLite figure)\n");
#endif
  std::filesystem::remove_all(dir);
}

// Bases of 100,000 and 1,000,000 messages posted one a minute in 2020 (ids
// falling from minute to minute) and in 2026 (rising), each taking postings
// of the minutes after its last, beside an empty base taking postings of
// the same year.
void BenchBaseSizes(const std::string& parent, int k, bool million) {
  std::vector<int32_t> sizes = {0, 100000};
  if (million) sizes.push_back(1000000);
  for (int year : {20, 26}) {
    double empty = 0;
    for (int32_t n : sizes) {
      std::string dir = MakeFolder(parent);
      std::string stem = dir + "/MAIL";
      auto t = Clock::now();
      BuildBase(stem, n, year);
      double build_s = MicrosSince(t) / 1e6;
      post_year = year;
      post_minute = n;
      if (!OpenStem(stem)) std::exit(1);
      PostFigures f = MeasurePostings(stem, k);
      CloseBase();
      if (n == 0) empty = f.PostUs;
      std::printf("  %9d messages of 20%02d: posting %7.1f us   against the empty base %.2f (goal <= 1.30)   "
                  "floor model %.1f us (one lock %.1f)   calls %.0f, reads %.0f   (base built in %.1f s)\n",
                  n, year, f.PostUs, empty > 0 ? f.PostUs / empty : 0.0, f.ModelUs, f.Model1Us, f.CallsMedian,
                  f.ReadsMedian,
                  build_s);
      if (std::getenv("BENCH_KEEP") == nullptr) std::filesystem::remove_all(dir);
    }
  }
  post_year = 26;
  post_minute = 0;
}

// ---------------------------------------------------------------------------
// Nodes at once: eight workers posting into one multinode base, a zunkmb
// process per posting or a loop over a base kept open; the same-minute burst;
// and a zunkmb post process beside a bare process start.

std::string SelfFolder() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  CheckOr(n > 0, "readlink");
  path[n] = 0;
  return std::filesystem::path(path).parent_path().string();
}

// Runs argv with standard input from a file and output appended to another;
// the exit status.
int Spawn(const std::vector<std::string>& argv, const std::string& in, const std::string& out) {
  pid_t pid = fork();
  CheckOr(pid >= 0, "fork");
  if (pid == 0) {
    int i = open(in.c_str(), O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (i < 0 || o < 0) _exit(126);
    dup2(i, 0);
    dup2(o, 1);
    dup2(o, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// What one worker saw, written by the child into a pipe.
struct WorkerFigures {
  int Done = 0;
  int Failed = 0;
  double LongestUs = 0;      // the longest posting (process mode: the whole process)
  int Waited = 0;            // postings that met another node's lock
  double WaitedUs = 0;       // time spent waiting, all postings
  int HolderWaits = 0;       // waits while this node held another header lock
  double HolderWaitedUs = 0;
  double LongestWaitUs = 0;
  double HeldUs = 0;         // the .HDR lock held, all postings (kept open)
  int HeldCalls = 0;         // file calls made while holding it
  // Of the time held, the time spent inside the calls made under it, by
  // kind: reads, writes, the other locks' calls, the unlock of the .HDR
  // lock itself (the wake-up of the next node is made in it), the rest.
  double HeldInUs[5] = {};
  // The time held outside the calls, and in its reads, split between the
  // postings that found the lock free ([0]) and those that slept until it
  // was ([1]), with their counts.
  double BetweenUs[2] = {};
  double ReadsUs[2] = {};
  int Postings[2] = {};
};

// Lock waits seen through the platform table in a kept-open worker: a lock
// call answered "locked" starts a wait, the next lock taken ends it. A wait
// that starts while the .HDR lock is held is a holder's wait.
struct WaitWatch {
  bool Waiting = false;
  bool Holding = false;
  Clock::time_point Since;
  int Waits = 0;
  double WaitedUs = 0;
  int HolderWaits = 0;
  double HolderWaitedUs = 0;
  double LongestUs = 0;
  // The .HDR lock held: from the call that took it to the one that gave it up.
  Clock::time_point HeldSince;
  double HeldUs = 0;
  bool Held = false;
  int HeldCalls = 0;
  Clock::time_point CallSince;   // the start of the call in progress
  double HeldInUs[5] = {};
};
WaitWatch watch;

int HeldKind(const test::TappedCall& call) {
  switch (call.Kind) {
    case test::FileCall::Read:
    case test::FileCall::ReadPart: return 0;
    case test::FileCall::Write: return 1;
    case test::FileCall::Lock:
      return call.Handle == Base.HeaderFile.File.Handle && !call.Locking ? 3 : 2;
    case test::FileCall::LockWithin: return 2;
    default: return 4;
  }
}

Status CallStarts(const test::TappedCall&) {
  watch.CallSince = Clock::now();
  return StatusOk;
}

void WaitStarts() {
  if (watch.Waiting) return;
  watch.Waiting = true;
  watch.Holding = Base.HeaderFile.LockDepth > 0;
  watch.Since = Clock::now();
  ++watch.Waits;
  if (watch.Holding) ++watch.HolderWaits;
}
void WaitEnds() {
  if (!watch.Waiting) return;
  double us = MicrosSince(watch.Since);
  watch.WaitedUs += us;
  if (watch.Holding) watch.HolderWaitedUs += us;
  watch.LongestUs = std::max(watch.LongestUs, us);
  watch.Waiting = false;
}
// A lock that met another's starts a wait; the next one taken ends it.
void WatchLocks(const test::TappedCall& call, Status status) {
  if (call.Kind == test::FileCall::Lock && call.Locking && status == StatusLockViolation) WaitStarts();
  if ((call.Kind == test::FileCall::Lock && call.Locking) || call.Kind == test::FileCall::LockWithin) {
    if (status == StatusOk) WaitEnds();
  }
  if (watch.Held) {
    ++watch.HeldCalls;
    watch.HeldInUs[HeldKind(call)] += MicrosSince(watch.CallSince);
  }
  if (call.Handle == Base.HeaderFile.File.Handle && status == StatusOk) {
    if ((call.Kind == test::FileCall::Lock && call.Locking) || call.Kind == test::FileCall::LockWithin) {
      watch.HeldSince = Clock::now();
      watch.Held = true;
    } else if (call.Kind == test::FileCall::Lock) {
      watch.HeldUs += MicrosSince(watch.HeldSince);
      watch.Held = false;
    }
  }
}

// Builds a 20-line message posted with the clock's date and time, as the
// door and zunkmb post do.
void PrepareNow(Message& m, int serial) {
  PrepareMessage(m, serial);
  TodayPacked(m.Header.Date);
  NowPacked(m.Header.Time);
}

// A worker in a child process: posts `per` messages through a base kept
// open, timing each posting.
// Watched, every file call goes through the platform table's tap, which
// sees the waits and the lock's hold and costs the posting a little at each
// call; unwatched, the library meets the system as the floor model does.
WorkerFigures KeptOpenWorker(const std::string& stem, int per, int worker, bool watched) {
  WorkerFigures f;
  std::optional<test::ScopedCallTap> tap;
  if (watched) tap.emplace(test::CallTap{.Before = CallStarts, .After = WatchLocks});
  watch = WaitWatch{};
  if (!OpenStem(stem)) {
    f.Failed = per;
    return f;
  }
  const auto in_calls = [] {
    double us = 0;
    for (double x : watch.HeldInUs) us += x;
    return us;
  };
  for (int i = 0; i < per; ++i) {
    Message message;
    PrepareNow(message, worker * per + i);
    const int before = watch.Waits;
    const double held_before = watch.HeldUs;
    const double in_before = in_calls();
    const double reads_before = watch.HeldInUs[0];
    auto t = Clock::now();
    int32_t record = PostMessage(*message.Lines, message.Header, 0, false, true);
    f.LongestUs = std::max(f.LongestUs, MicrosSince(t));
    if (record != 0) ++f.Done; else ++f.Failed;
    const int slept = watch.Waits > before ? 1 : 0;
    f.Waited += slept;
    if (!watched) continue;
    f.BetweenUs[slept] += (watch.HeldUs - held_before) - (in_calls() - in_before);
    f.ReadsUs[slept] += watch.HeldInUs[0] - reads_before;
    ++f.Postings[slept];
  }
  CloseBase();
  f.WaitedUs = watch.WaitedUs;
  f.HolderWaits = watch.HolderWaits;
  f.HolderWaitedUs = watch.HolderWaitedUs;
  f.LongestWaitUs = watch.LongestUs;
  f.HeldUs = watch.HeldUs;
  f.HeldCalls = watch.HeldCalls;
  std::copy(std::begin(watch.HeldInUs), std::end(watch.HeldInUs), f.HeldInUs);
  return f;
}

// A worker in a child process: `per` processes of argv one after another;
// with stats, zunkmb post's --stats lines are read for the waits.
WorkerFigures ProcessWorker(const std::vector<std::string>& argv, int per, const std::string& in,
                            const std::string& log, bool stats) {
  WorkerFigures f;
  for (int i = 0; i < per; ++i) {
    auto t = Clock::now();
    int rc = Spawn(argv, in, log);
    f.LongestUs = std::max(f.LongestUs, MicrosSince(t));
    if (rc == 0) ++f.Done; else ++f.Failed;
  }
  if (!stats) return f;
  std::ifstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    int waits = 0, held = 0;
    long ms = 0, took = 0;
    if (std::sscanf(line.c_str(), "stats: lock-waits %d, waited %ld ms, took %ld ms, holder-waits %d", &waits, &ms,
                    &took, &held) >= 2) {
      if (waits > 0) ++f.Waited;
      f.WaitedUs += 1000.0 * static_cast<double>(ms);
      f.LongestWaitUs = std::max(f.LongestWaitUs, 1000.0 * static_cast<double>(ms));
      f.HolderWaits += held;
    }
  }
  return f;
}

struct RunFigures {
  double Seconds = 0;
  WorkerFigures Sum;
};

// All workers at once, started together; each child reports its figures
// through a pipe.
template <typename Body>
RunFigures RunTogether(int workers, Body body) {
  int go[2];
  CheckOr(pipe(go) == 0, "pipe");
  std::vector<std::pair<pid_t, int>> kids;
  for (int w = 0; w < workers; ++w) {
    int back[2];
    CheckOr(pipe(back) == 0, "pipe");
    pid_t pid = fork();
    CheckOr(pid >= 0, "fork");
    if (pid == 0) {
      close(go[1]);
      close(back[0]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(1);   // the start: the parent closes its end
      WorkerFigures f = body(w);
      if (write(back[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) _exit(1);
      _exit(0);
    }
    close(back[1]);
    kids.push_back({pid, back[0]});
  }
  close(go[0]);
  auto t = Clock::now();
  close(go[1]);
  RunFigures r;
  for (auto [pid, fd] : kids) {
    WorkerFigures f;
    bool got = read(fd, &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    close(fd);
    waitpid(pid, nullptr, 0);
    CheckOr(got, "a worker did not report");
    r.Sum.Done += f.Done;
    r.Sum.Failed += f.Failed;
    r.Sum.LongestUs = std::max(r.Sum.LongestUs, f.LongestUs);
    r.Sum.Waited += f.Waited;
    r.Sum.WaitedUs += f.WaitedUs;
    r.Sum.HolderWaits += f.HolderWaits;
    r.Sum.HolderWaitedUs += f.HolderWaitedUs;
    r.Sum.LongestWaitUs = std::max(r.Sum.LongestWaitUs, f.LongestWaitUs);
    r.Sum.HeldUs += f.HeldUs;
    r.Sum.HeldCalls += f.HeldCalls;
    for (int i = 0; i < 5; ++i) r.Sum.HeldInUs[i] += f.HeldInUs[i];
    for (int i = 0; i < 2; ++i) {
      r.Sum.BetweenUs[i] += f.BetweenUs[i];
      r.Sum.ReadsUs[i] += f.ReadsUs[i];
      r.Sum.Postings[i] += f.Postings[i];
    }
  }
  r.Seconds = MicrosSince(t) / 1e6;
  return r;
}

std::string WriteMessageFile(const std::string& dir) {
  std::string text = dir + "/message.txt";
  std::ofstream out(text);
  for (int i = 0; i < kLines; ++i) out << "Line " << i + 1 << " of a posting made by a worker of the bench, typed at once.\n";
  return text;
}

// The base's verdict and its message count.
bool CheckedClean(const std::string& zunkmb, const std::string& stem, const std::string& dir, int expected,
                  int* listed) {
  std::string check = zunkmb + " check " + stem + " > " + dir + "/check.txt 2>&1";
  bool clean = std::system(check.c_str()) == 0;
  std::ifstream in(dir + "/check.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  *listed = -1;
  std::size_t at = text.find(": ");
  if (at != std::string::npos) *listed = std::atoi(text.c_str() + at + 2);
  return clean && *listed == expected;
}

// The flushes to disk a base's growths asked for (every run of 16 records
// appended is flushed before the header names it), and what one such flush
// costs in the folder: a run of 16 records appended to a scratch file and
// flushed, the median of 30.
int Growths(const std::string& stem) {
  auto records = [](const std::string& path, int64_t offset, int64_t size) {
    return (static_cast<int64_t>(std::filesystem::file_size(path)) - offset) / size;
  };
  return static_cast<int>(records(stem + ".HDR", HeaderDataOffset, MessageHeaderSize) / 16 +
                          records(stem + ".MSG", FileHeaderSize, TextBlockSize) / 16);
}

double FlushUs(const std::string& dir) {
  std::string path = dir + "/flush.tmp";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  CheckOr(fd >= 0, "flush scratch");
  std::vector<uint8_t> run(16 * MessageHeaderSize, 0xFF);
  std::vector<double> us;
  for (int i = 0; i < 30; ++i) {
    auto t = Clock::now();
    CheckOr(pwrite(fd, run.data(), run.size(), static_cast<off_t>(i * run.size())) ==
                static_cast<ssize_t>(run.size()),
            "pwrite");
    CheckOr(fdatasync(fd) == 0, "fdatasync");
    us.push_back(MicrosSince(t));
  }
  close(fd);
  std::filesystem::remove(path);
  return Median(us);
}

void PrintWaits(const WorkerFigures& f) {
  std::printf("      waited for a lock: %d of %d postings, %.1f ms in all, the longest wait %.1f ms; "
              "waits while holding the .HDR lock: %d (%.1f ms)\n",
              f.Waited, f.Done, f.WaitedUs / 1000, f.LongestWaitUs / 1000, f.HolderWaits, f.HolderWaitedUs / 1000);
}

// A base of 1,000 messages for the floor model, with its journal; its stem.
std::string MakeModelBase(const std::string& dir) {
  const std::string stem = dir + "/MODEL";
  BuildBase(stem, 1000);
  std::ofstream(stem + ".JNL", std::ios::trunc).close();
  return stem;
}

// A worker in a child process: per postings of the floor model on files it
// opened once.
WorkerFigures ModelWorker(const std::string& stem, int per, int locks) {
  WorkerFigures f;
  int fds[floor_model::FileCount];
  for (int i = 0; i < floor_model::FileCount; ++i) {
    fds[i] = open((stem + floor_model::kExtensions[i]).c_str(), O_RDWR | O_CLOEXEC);
    if (fds[i] < 0) {
      f.Failed = per;
      return f;
    }
  }
  std::vector<uint8_t> buffer(8332, 0x5A);
  for (int i = 0; i < per; ++i) {
    auto t = Clock::now();
    if (floor_model::Post(fds, buffer.data(), locks)) ++f.Done; else ++f.Failed;
    f.LongestUs = std::max(f.LongestUs, MicrosSince(t));
  }
  for (int fd : fds) close(fd);
  return f;
}

// A zunkmb post process per posting, beside as many bare process starts
// and floor model processes made the same way.
void ProcessPerPosting(const std::string& parent, const std::string& scratch, const std::string& text,
                       const std::string& model, int workers, int per) {
  const std::string zunkmb = SelfFolder() + "/zunkmb";
  const int all = workers * per;
  RunFigures bare = RunTogether(workers, [&](int w) {
    return ProcessWorker({"/bin/true"}, per, text, scratch + "/true" + std::to_string(w) + ".log", false);
  });
  RunFigures model_proc = RunTogether(workers, [&](int w) {
    return ProcessWorker({SelfFolder() + "/bench_floor", model}, per, text,
                         scratch + "/floor" + std::to_string(w) + ".log", false);
  });
  RunFigures model_proc1 = RunTogether(workers, [&](int w) {
    return ProcessWorker({SelfFolder() + "/bench_floor", "--one-lock", model}, per, text,
                         scratch + "/floor" + std::to_string(w) + ".log", false);
  });
  const std::string dir = MakeFolder(parent);
  const std::string stem = dir + "/MAIL";
  BuildBase(stem, 0);
  RunFigures proc = RunTogether(workers, [&](int w) {
    return ProcessWorker({zunkmb, "post", stem, "--from", "Worker " + std::to_string(w), "--to", "SYSOP", "--subject",
                          "Posting of worker " + std::to_string(w), "--stats"},
                         per, text, dir + "/worker" + std::to_string(w) + ".log", true);
  });
  int listed = 0;
  const bool clean = CheckedClean(zunkmb, stem, dir, all, &listed);
  std::printf("  process per posting: %.0f postings/s   floor model's processes, three locks %.0f/s   ratio %.2f "
              "(goal >= 0.80)\n",
              all / proc.Seconds, all / model_proc.Seconds, model_proc.Seconds / proc.Seconds);
  std::printf("      floor model's processes, the .HDR lock alone %.0f/s: ratio %.2f\n", all / model_proc1.Seconds,
              model_proc1.Seconds / proc.Seconds);
  std::printf("      bare process starts (/bin/true) %.0f/s, ratio %.2f; the floor model's longest process %.1f ms\n",
              all / bare.Seconds, bare.Seconds / proc.Seconds, model_proc.Sum.LongestUs / 1000);
  // The flushes happen under the lock, one posting after another: with
  // them the floor is the longer of the bare starts and the flushes alone.
  const int growths = Growths(stem);
  const double flush_us = FlushUs(dir);
  const double flush_floor = std::max(bare.Seconds, growths * flush_us / 1e6);
  std::printf("      with the %d flushes its growths require (%.2f ms each here): floor %.0f postings/s   ratio %.2f\n",
              growths, flush_us / 1000, all / flush_floor, flush_floor / proc.Seconds);
  std::printf("      the longest posting process %.1f ms (goal < 20); %d failed; %d of %d messages in the base, check %s\n",
              proc.Sum.LongestUs / 1000, proc.Sum.Failed, listed, all, clean ? "clean" : "FAULTS");
  PrintWaits(proc.Sum);
  if (clean) std::filesystem::remove_all(dir);
}

void BenchWorkers(const std::string& parent, int workers, int per, bool kept_only) {
  std::string zunkmb = SelfFolder() + "/zunkmb";
  std::string scratch = MakeFolder(parent);
  std::string text = WriteMessageFile(scratch);
  const int all = workers * per;
  std::printf("%d workers x %d postings into one multinode base (%s)\n", workers, per, parent.c_str());

  // The floor model, all workers on one base of 1,000 messages.
  const std::string model = MakeModelBase(scratch);
  RunFigures model_kept = RunTogether(workers, [&](int) { return ModelWorker(model, per, floor_model::kAllLocks); });
  RunFigures model_kept1 = RunTogether(workers, [&](int) { return ModelWorker(model, per, 1); });
  RunFigures model_alone = RunTogether(1, [&](int) { return ModelWorker(model, all, floor_model::kAllLocks); });
  if (!kept_only) ProcessPerPosting(parent, scratch, text, model, workers, per);

  // Kept open: each worker a loop over a base it opened once, beside one
  // worker alone doing the same number of postings, each on a new base. The
  // rates come from runs unwatched; the waits and the lock's hold from the
  // same runs made again watched.
  const auto on_new_base = [&](int count, int per_worker, bool watched, bool keep, std::string* kept_dir) {
    const std::string dir = MakeFolder(parent);
    const std::string stem = dir + "/MAIL";
    BuildBase(stem, 0);
    RunFigures r = RunTogether(count, [&](int w) { return KeptOpenWorker(stem, per_worker, w, watched); });
    if (keep) *kept_dir = dir; else std::filesystem::remove_all(dir);
    return r;
  };
  std::string dir;
  RunFigures alone = on_new_base(1, all, false, false, nullptr);
  RunFigures alone_watched = on_new_base(1, all, true, false, nullptr);
  RunFigures kept = on_new_base(workers, per, false, true, &dir);
  RunFigures kept_watched = on_new_base(workers, per, true, false, nullptr);
  const std::string stem = dir + "/MAIL";
  int listed = 0;
  const bool clean = CheckedClean(zunkmb, stem, dir, all, &listed);
  std::printf("  kept open: %.0f postings/s   floor model kept open, three locks %.0f/s   ratio %.2f (goal >= 0.80)\n",
              all / kept.Seconds, all / model_kept.Seconds, model_kept.Seconds / kept.Seconds);
  std::printf("      floor model kept open, the .HDR lock alone %.0f/s: ratio %.2f\n", all / model_kept1.Seconds,
              model_kept1.Seconds / kept.Seconds);
  std::printf("      one worker alone %.0f postings/s, ratio %.2f; the floor model's longest posting %.2f ms\n",
              all / alone.Seconds, alone.Seconds / kept.Seconds, model_kept.Sum.LongestUs / 1000);
  std::printf("      a posting's share of the time, us: %.1f alone, %.1f with %d workers; the floor model's %.1f alone, "
              "%.1f with %d workers\n",
              1e6 * alone.Seconds / all, 1e6 * kept.Seconds / all, workers, 1e6 * model_alone.Seconds / all,
              1e6 * model_kept.Seconds / all, workers);
  std::printf("      the longest posting %.2f ms (goal < 20), alone %.2f ms; %d failed; %d of %d messages in the base, check %s\n",
              kept.Sum.LongestUs / 1000, alone.Sum.LongestUs / 1000, kept.Sum.Failed, listed, all,
              clean ? "clean" : "FAULTS");
  std::printf("      watched through the platform table's tap: %.0f postings/s, alone %.0f/s\n", all / kept_watched.Seconds,
              all / alone_watched.Seconds);
  PrintWaits(kept_watched.Sum);
  std::printf("      the .HDR lock held %.1f us a posting (one worker alone %.1f us), %.1f file calls made under it "
              "(alone %.1f)\n",
              kept_watched.Sum.HeldUs / all, alone_watched.Sum.HeldUs / all,
              static_cast<double>(kept_watched.Sum.HeldCalls) / all, static_cast<double>(alone_watched.Sum.HeldCalls) / all);
  const auto held_parts = [&](const WorkerFigures& f) {
    double in = 0;
    for (double us : f.HeldInUs) in += us;
    std::printf("reads %.1f, writes %.1f, the other locks' calls %.1f, its own unlock %.1f, other calls %.1f, between the "
                "calls %.1f",
                f.HeldInUs[0] / all, f.HeldInUs[1] / all, f.HeldInUs[2] / all, f.HeldInUs[3] / all, f.HeldInUs[4] / all,
                (f.HeldUs - in) / all);
  };
  std::printf("        of it, us a posting: ");
  held_parts(kept_watched.Sum);
  std::printf("\n        one worker alone: ");
  held_parts(alone_watched.Sum);
  std::printf("\n");
  const WorkerFigures& w = kept_watched.Sum;
  const auto per_posting = [](double us, int n) { return n > 0 ? us / n : 0.0; };
  std::printf("        between the calls and in the reads, us a posting: %.1f and %.1f in the %d that found the lock "
              "free, %.1f and %.1f in the %d that slept until it was\n",
              per_posting(w.BetweenUs[0], w.Postings[0]), per_posting(w.ReadsUs[0], w.Postings[0]), w.Postings[0],
              per_posting(w.BetweenUs[1], w.Postings[1]), per_posting(w.ReadsUs[1], w.Postings[1]), w.Postings[1]);
  if (clean) std::filesystem::remove_all(dir);
  std::filesystem::remove_all(scratch);
}

// Postings of one minute through a base kept open: the time of the 1st,
// 1,000th, 5,000th and 10,000th (each the median of the 21 postings around it).
void BenchBurst(const std::string& parent, int count) {
  std::string dir = MakeFolder(parent);
  std::string stem = dir + "/MAIL";
  BuildBase(stem, 0);
  if (!OpenStem(stem)) std::exit(1);
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    Message message;
    PrepareMessage(message, 0);   // every one in the same minute
    auto t = Clock::now();
    int32_t record = PostMessage(*message.Lines, message.Header, 0, false, true);
    us.push_back(MicrosSince(t));
    CheckOr(record != 0, "posting");
  }
  CloseBase();
  auto around = [&](int k) {
    int from = std::max(0, k - 11), to = std::min(count, from + 21);
    return Median(std::vector<double>(us.begin() + from, us.begin() + to));
  };
  std::printf("%d postings in one minute through a base kept open (%s)\n", count, parent.c_str());
  const double first = around(0);
  std::printf("  1st %.1f us", first);
  for (int k : {1000, 5000, 10000})
    if (k <= count) std::printf("   %dth %.1f us (%.2f)", k, around(k - 1), around(k - 1) / first);
  std::printf("   goal: the last <= 1.30 x the 1st\n");
  std::filesystem::remove_all(dir);
}

// One zunkmb post process against one /bin/true and one floor model
// process, in turn, medians. Each posting goes into a base of 1,000
// messages as it was before the round (copied back outside the timing), as
// a door's one posting of its minute does; beside it the same postings made
// one after another into one base, where the postings of a round's minutes
// pile up and each new process first learns the minute's taken ids.
// A copy of a build's zunkmb and bench_floor in a folder on the disk, out of
// the page cache: the next start reads them as a program is read after the
// machine starts. How the page cache came to hold a program (written by the
// linker, copied, read back from the disk) changes what each start costs, so
// two builds are compared only from the same state.
std::string ProgramsAsRead(const std::string& build, const std::string& folder) {
  std::filesystem::create_directories(folder);
  for (const char* name : {"zunkmb", "bench_floor"}) {
    const std::string to = folder + "/" + name;
    std::filesystem::copy_file(build + "/" + name, to, std::filesystem::copy_options::overwrite_existing);
    const int fd = open(to.c_str(), O_RDONLY | O_CLOEXEC);
    CheckOr(fd >= 0 && fsync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0, to.c_str());
    close(fd);
  }
  return folder;
}

// With `against` (another build's folder), that build's zunkmb post and
// floor model process are timed in the same rounds, into a base of their
// own; then both builds' programs run from copies read back from the disk.
void BenchProcessStart(const std::string& parent, int rounds, std::string against) {
  std::string self = SelfFolder();
  std::string programs;
  if (!against.empty()) {
    programs = MakeFolder("/var/tmp");
    self = ProgramsAsRead(self, programs + "/this");
    against = ProgramsAsRead(against, programs + "/other");
  }
  std::string zunkmb = self + "/zunkmb";
  std::string dir = MakeFolder(parent);
  std::string stem = dir + "/MAIL";
  std::string pristine = dir + "/PRISTINE";
  std::string piled = dir + "/PILED";
  BuildBase(pristine, 1000);
  BuildBase(piled, 1000);
  const std::string model = MakeModelBase(dir);
  std::string text = WriteMessageFile(dir);
  std::string log = dir + "/out.log";
  std::string other = dir + "/OTHER";
  std::vector<double> bare, help, post, post_piled, floor, floor1, other_post, other_floor;
  for (int i = 0; i < rounds; ++i) {
    for (const char* ext : {".HDR", ".MSG", ".MBR"}) {
      std::filesystem::copy_file(pristine + ext, stem + ext, std::filesystem::copy_options::overwrite_existing);
      if (!against.empty())
        std::filesystem::copy_file(pristine + ext, other + ext, std::filesystem::copy_options::overwrite_existing);
    }
    // The other build's turn comes first in even rounds and last in odd ones,
    // so that neither build always runs just after the other.
    auto other_turn = [&] {
      auto a = Clock::now();
      CheckOr(Spawn({against + "/bench_floor", model}, text, log) == 0, "the other build's bench_floor");
      other_floor.push_back(MicrosSince(a));
      a = Clock::now();
      CheckOr(Spawn({against + "/zunkmb", "post", other, "--from", "Bench", "--to", "SYSOP", "--subject", "Start"}, text,
                    log) == 0,
              "the other build's zunkmb post");
      other_post.push_back(MicrosSince(a));
    };
    if (!against.empty() && i % 2 == 0) other_turn();
    auto t = Clock::now();
    Spawn({"/bin/true"}, text, log);
    bare.push_back(MicrosSince(t));
    t = Clock::now();
    CheckOr(Spawn({self + "/bench_floor", model}, text, log) == 0, "bench_floor");
    floor.push_back(MicrosSince(t));
    t = Clock::now();
    CheckOr(Spawn({self + "/bench_floor", "--one-lock", model}, text, log) == 0, "bench_floor --one-lock");
    floor1.push_back(MicrosSince(t));
    t = Clock::now();
    Spawn({zunkmb, "--help"}, text, "/dev/null");
    help.push_back(MicrosSince(t));
    t = Clock::now();
    CheckOr(Spawn({zunkmb, "post", stem, "--from", "Bench", "--to", "SYSOP", "--subject", "Start"}, text, log) == 0,
            "zunkmb post");
    post.push_back(MicrosSince(t));
    t = Clock::now();
    CheckOr(Spawn({zunkmb, "post", piled, "--from", "Bench", "--to", "SYSOP", "--subject", "Start"}, text, log) == 0,
            "zunkmb post");
    post_piled.push_back(MicrosSince(t));
    if (!against.empty() && i % 2 == 1) other_turn();
  }
  std::printf("a zunkmb post process beside a floor model process and a bare process start (%s), medians of %d\n",
              parent.c_str(), rounds);
  std::printf("  zunkmb post %.0f us   floor model process, three locks %.0f us   ratio %.2f (goal <= 1.20)\n",
              Median(post), Median(floor), Median(post) / Median(floor));
  std::printf("      floor model process, the .HDR lock alone %.0f us: ratio %.2f\n", Median(floor1),
              Median(post) / Median(floor1));
  std::printf("      /bin/true %.0f us (zunkmb post %.2f x, the floor model %.2f x)   zunkmb --help %.0f us\n",
              Median(bare), Median(post) / Median(bare), Median(floor) / Median(bare), Median(help));
  std::printf("      the %d postings one after another into one base: %.0f us (%.2f x the floor model)\n", rounds,
              Median(post_piled), Median(post_piled) / Median(floor));
  if (!against.empty()) {
    std::printf("  (both builds from copies read back from the disk)\n");
    std::printf("  the build in %s, in the same rounds: zunkmb post %.0f us   its floor model process %.0f us   ratio "
                "%.2f\n",
                against.c_str(), Median(other_post), Median(other_floor), Median(other_post) / Median(other_floor));
    std::printf("      this build's zunkmb post against that one's: %.3f; against this floor model process: %.2f\n",
                Median(post) / Median(other_post), Median(other_post) / Median(floor));
  }
  std::filesystem::remove_all(dir);
  if (!programs.empty()) std::filesystem::remove_all(programs);
}

}  // namespace

int main(int argc, char** argv) {
  int k = 300, per = 200, burst = 10000, rounds = 300;
  std::string against;   // --against DIR: another build beside this one (--process)
  bool million = true, only_nodes = false, only_sizes = false, only_one = false, only_process = false, only_cpu = false,
       only_kept = false;
  const char* disk = "/var/tmp";   // a folder on the disk
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") k = 50, per = 25, burst = 1000, rounds = 50, million = false;
    else if (a == "--no-million") million = false;
    else if (a == "--nodes") only_nodes = true;
    else if (a == "--kept") only_nodes = only_kept = true;
    else if (a == "--sizes") only_sizes = true;
    else if (a == "--one") only_one = true;
    else if (a == "--process") only_process = true;
    else if (a == "--cpu") only_cpu = true;
    else if (a == "--trace") show_trace = true;
    else if (a == "--compressed") compressed_bases = true;
    else if (a == "--postings" && i + 1 < argc) k = std::atoi(argv[++i]);
    else if (a == "--worker-posts" && i + 1 < argc) per = std::atoi(argv[++i]);
    else if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (a == "--against" && i + 1 < argc) against = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: bench_post [--quick] [--no-million] [--nodes] [--kept] [--sizes] [--one] [--process] [--cpu] [--trace] "
                   "[--compressed] "
                   "[--postings K] [--worker-posts P] [--rounds R] [--against DIR]\n");
      return 64;
    }
  }
  InitMultitasker();
  InitRecordFiles();
  InitMessageBase();
  MultiNode = true;   // the lock calls are part of what a posting costs
  WaitMethod = 0;

  if (only_cpu) {
    std::string dir = MakeFolder("/dev/shm");
    BuildBase(dir + "/MAIL", 1000);
    const double cpu = MeasureInMemory(dir + "/MAIL", k);
    std::printf("the library's own work in a posting (files held in memory), median of %d: %.2f us, "
                "%.1f allocations a posting; %.2f us in the %zu that grew no file, %.2f in the %zu that grew one\n",
                k, cpu, in_memory_allocations, in_memory_plain.empty() ? 0.0 : Median(in_memory_plain),
                in_memory_plain.size(), in_memory_growth.empty() ? 0.0 : Median(in_memory_growth),
                in_memory_growth.size());
    std::filesystem::remove_all(dir);
    return 0;
  }
  if (only_process) {
    BenchProcessStart("/dev/shm", rounds, against);
    return 0;
  }
  if (only_sizes) {
    std::printf("one posting into bases of dated messages (/dev/shm), median of %d\n", k);
    BenchBaseSizes("/dev/shm", k, million);
    return 0;
  }
  if (!only_nodes) {
    std::printf("one posting of a 20-line message (1,300 bytes) into an open base of 1,000 messages, median of %d\n", k);
    BenchOnePosting("/dev/shm", k);
    BenchOnePosting(disk, k);
    std::printf("full sync on the disk, median of %d\n", std::max(20, k / 5));
    BenchFullSync(disk, std::max(20, k / 5));
    if (only_one) return 0;
    std::printf("the same posting into bases of dated messages (/dev/shm), median of %d\n", k);
    BenchBaseSizes("/dev/shm", k, million);
  }
  for (const char* parent : {"/dev/shm", disk}) BenchWorkers(parent, 8, per, only_kept);
  if (only_kept) return 0;
  BenchBurst("/dev/shm", burst);
  BenchProcessStart("/dev/shm", rounds, against);
  return 0;
}
