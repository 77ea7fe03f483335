// What the posting as a transaction costs, beside the posting it replaced,
// in one run:
//   - the file calls of one posting (every call through the platform table,
//     the journal's and the lost-lock questions included), by kind;
//   - its time, beside the 65 calls a posting made when it wrote in place
//     (30 pread, 29 pwrite, 6 lock: the same posting's records, made again
//     with the raw system calls on a copy of the base), on /dev/shm and on a
//     folder of the disk;
//   - the same posting with ZUNK_SYNC=full on the disk, beside the default.
// The base: 1,000 messages to SYSOP, the posting a 20-line message of
// 1,300 bytes (6 text blocks) to SYSOP, multinode (region locks on).
// Usage: bench_txn [--postings K] [--disk FOLDER]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/call_tap.h"
#include "hostcfg/textutil.h"
#include "msgbase/base.h"
#include "msgbase/install.h"
#include "msgbase/layout.h"
#include "msgbase/post.h"
#include "msgbase/startup.h"
#include "msgbase/text.h"
#include "platform/platform.h"
#include "recfile/locking.h"
#include "recfile/netmode.h"
#include "recfile/recfile.h"
#include "tools/mbfiles.h"
#include "figures.h"

namespace {

using namespace zunk;
using bench::Clock;
using bench::Median;
using bench::MicrosSince;

void CheckOr(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::exit(1);
  }
}

// --- Every file call of the posting, counted by kind.

enum Kind { kRead, kWrite, kLock, kQuery, kSync, kSyncMany, kSyncFolder, kSize, kTruncate, kOpen, kClose, kFind, kKinds };
const char* const kKindNames[] = {"pread", "pwrite", "lock", "lock query", "fdatasync",
                                  "fdatasync of several files at once", "folder fsync", "fstat", "ftruncate",
                                  "open", "close", "stat"};
int counted[kKinds];

// The kind a call of the table is shown as, -1 for calls left out.
int KindOf(test::FileCall call) {
  using test::FileCall;
  switch (call) {
    case FileCall::Read:
    case FileCall::ReadPart: return kRead;
    case FileCall::Write: return kWrite;
    case FileCall::Lock:
    case FileCall::LockWithin: return kLock;
    case FileCall::QueryLock: return kQuery;
    case FileCall::Commit: return kSync;
    case FileCall::CommitMany: return kSyncMany;
    case FileCall::SyncFolder: return kSyncFolder;
    case FileCall::Size: return kSize;
    case FileCall::Truncate: return kTruncate;
    case FileCall::Open:
    case FileCall::OpenOwn:
    case FileCall::CreateNew: return kOpen;
    case FileCall::Close: return kClose;
    case FileCall::Find: return kFind;
    default: return -1;
  }
}

// The tap's counts, by kind shown, into counted.
void TakeCounts(const test::ScopedCallTap& tap) {
  std::fill(counted, counted + kKinds, 0);
  for (int c = 0; c < test::FileCallKinds; ++c) {
    const auto call = static_cast<test::FileCall>(c);
    if (KindOf(call) >= 0) counted[KindOf(call)] += tap.Count(call);
  }
}

int Total(const int* calls) {
  int n = 0;
  for (int k = 0; k < kKinds; ++k) n += calls[k];
  return n;
}

std::string Breakdown(const int* calls) {
  std::string out;
  for (int k = 0; k < kKinds; ++k)
    if (calls[k] != 0) out += std::string(out.empty() ? "" : ", ") + kKindNames[k] + " " + std::to_string(calls[k]);
  return out;
}

// --- The posting.

LineList* MessageLines(int serial) {
  LineList* lines = new LineList;
  ClearLineList(*lines);
  for (int i = 0; i < 20; ++i) {
    std::string line = "posting " + std::to_string(serial) + " line " + std::to_string(i) + " ";
    while (line.size() < 65) line += "abcdefgh ";
    line.resize(65);
    AddLine(*lines, line);
  }
  return lines;
}

// The posting of lines made beforehand (the caller's editor has them ready
// when the posting starts); the lines are released. With us, the time of
// the posting itself goes there: making the lines and releasing them are
// left out, as the replay has no part of them either.
int32_t PostLines(int serial, LineList*& lines, MessageHeader& header, double* us = nullptr) {
  header = MessageHeader{};
  header.From.Assign("Bench Caller");
  header.To.Assign("SYSOP");
  header.Subject.Assign("User Feedback ");
  header.Date = PackedDate{26, 12, 24};
  header.Time = PackedTime{17, static_cast<uint8_t>(serial % 60)};
  // Ids of their own, spread over the buckets as made ones are, so that no
  // collision lengthens a posting.
  header.Id = 0x20000000 + serial * 7919;
  const auto t = Clock::now();
  const int32_t record = PostMessage(*lines, header, 0, false, false);
  if (us != nullptr) *us = MicrosSince(t);
  FreeLineList(lines);
  return record;
}

int32_t PostOne(int serial, MessageHeader& header) {
  LineList* lines = MessageLines(serial);
  return PostLines(serial, lines, header);
}

// --- The 65 calls of the in-place posting, for the same posting's records.

struct RawCall {
  char Op;      // 'r' pread, 'w' pwrite, 'l' lock, 'u' unlock
  int File;     // 0 .HDR, 1 .MSG, 2 .MBR
  int64_t Offset;
  uint32_t Count;
};

int64_t At(const RecordFile& f, int32_t n) { return (int64_t{n} - 1) * f.RecordSize + f.DataOffset; }

std::vector<RawCall> InPlaceCalls(const MessageHeader& h, int32_t n, const std::vector<int32_t>& blocks,
                                  bool number_bucket_used, int32_t id_head, int32_t previous, int32_t root,
                                  int32_t member) {
  const RecordFile& hdr = Base.HeaderFile;
  const RecordFile& msg = Base.TextFile;
  const RecordFile& mbr = Base.MemberFile;
  const int64_t number_bucket = NumberIndexOffset + 4 * BucketOf(h.Number);
  const int64_t id_bucket = IdIndexOffset + 4 * BucketOf(h.Id);
  const int64_t previous_bucket = NumberIndexOffset + 4 * BucketOf(h.PrevNumber);
  std::vector<RawCall> c = {{'l', 0, 0, 12}, {'l', 1, 0, 12}, {'r', 0, 12, 128}};
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const int64_t b = At(msg, blocks[i]);
    c.insert(c.end(), {{'r', 1, 0, 12}, {'r', 1, b, 6}, {'w', 1, b, 6}, {'w', 1, 0, 12}});
    if (i + 1 < blocks.size()) c.push_back({'r', 1, 0, 12});   // the link to the next block
    c.push_back({'w', 1, b, 256});
  }
  const int64_t rec = At(hdr, n);
  c.insert(c.end(), {{'r', 0, 0, 12}, {'r', 0, rec, 6}, {'w', 0, rec, 6}, {'w', 0, 0, 12}});
  c.push_back({'r', 0, number_bucket, 4});
  if (number_bucket_used) c.push_back({'r', 0, rec - 256, 256});
  c.insert(c.end(), {{'w', 0, rec, 256}, {'w', 0, number_bucket, 4}, {'r', 0, id_bucket, 4}});
  if (id_head != 0) c.push_back({'r', 0, At(hdr, id_head), 256});
  c.insert(c.end(), {{'w', 0, rec, 256}, {'w', 0, id_bucket, 4}});
  c.insert(c.end(), {{'r', 0, previous_bucket, 4}, {'r', 0, At(hdr, previous), 256}, {'w', 0, At(hdr, previous), 256}});
  c.insert(c.end(), {{'l', 2, 0, 12}, {'r', 2, 12, 12}, {'r', 2, At(mbr, root), 128}, {'r', 2, At(mbr, member), 128}});
  c.insert(c.end(), {{'r', 0, previous_bucket, 4}, {'r', 0, At(hdr, previous), 256}, {'w', 0, At(hdr, previous), 256},
                     {'w', 2, At(mbr, member), 128}, {'u', 2, 0, 12}});
  c.insert(c.end(), {{'w', 0, rec, 256}, {'w', 0, 12, 128}, {'u', 1, 0, 12}, {'u', 0, 0, 12}});
  return c;
}

double Replay(const std::vector<RawCall>& calls, const int* fd) {
  static std::vector<uint8_t> buffer(4096, 0x5A);
  auto t = Clock::now();
  for (const RawCall& c : calls) {
    switch (c.Op) {
      case 'r':
        CheckOr(pread(fd[c.File], buffer.data(), c.Count, c.Offset) >= 0, "pread");
        break;
      case 'w':
        CheckOr(pwrite(fd[c.File], buffer.data(), c.Count, c.Offset) == static_cast<ssize_t>(c.Count), "pwrite");
        break;
      default: {
        struct flock fl {};
        fl.l_type = c.Op == 'l' ? F_WRLCK : F_UNLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = c.Offset;
        fl.l_len = c.Count;
        CheckOr(fcntl(fd[c.File], F_OFD_SETLK, &fl) == 0, "fcntl");
      }
    }
  }
  return MicrosSince(t);
}

struct Figures {
  double PostUs = 0, ReplayUs = 0;
  // Over every posting, those that grow a file included: flushes the
  // posting waited for (a flush of several files at once counts once), and
  // the files flushed.
  double FlushRounds = 0, FilesFlushed = 0, FolderSyncs = 0;
  int Calls[kKinds] = {};     // of the first posting measured
  double CallsMedian = 0;
  int CallsMost = 0;
  int MostCalls[kKinds] = {};   // of the posting that made the most
  int ReplayCalls = 0;
};

std::string MakeBase(const std::string& parent) {
  std::string pattern = parent + "/zunk-txn-XXXXXX";
  CheckOr(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  HostOptions options;
  HostInstall install;
  std::string error;
  if (!MakeHost(pattern, options, install, error)) {
    std::fprintf(stderr, "bench_txn: %s\n", error.c_str());
    std::exit(1);
  }
  CheckOr(OpenBaseFiles(install.MailBase, error), "opening the base");
  MultiNode = false;
  MessageHeader h;
  for (int i = 0; i < 1000; ++i) CheckOr(PostOne(100000 + i, h) != 0, "building the base");
  CloseBase();
  return install.MailBase;
}

// The record of a message by number, through the index.
int32_t RecordOfNumber(int32_t number) {
  MessageHeader buffer;
  return FindHeader(NumberIndex, number, buffer);
}

Figures Measure(const std::string& stem, int k) {
  Figures f;
  const std::string copy = stem + "-INPLACE";
  int fd[3];
  const char* ext[] = {".HDR", ".MSG", ".MBR"};
  std::string error;
  CheckOr(OpenBaseFiles(stem, error), "opening the base");
  MultiNode = true;
  std::vector<double> post, replay, totals;
  MessageHeader h;
  PostOne(0, h);   // the journal made and the lock handles opened, as after a first posting
  for (int i = 0; i < 3; ++i) {
    std::filesystem::copy_file(stem + ext[i], copy + ext[i], std::filesystem::copy_options::overwrite_existing);
    fd[i] = open((copy + ext[i]).c_str(), O_RDWR | O_CLOEXEC);
    CheckOr(fd[i] >= 0, "open the copy");
  }
  bool counted_once = false;
  for (int i = 1; i <= k; ++i) {
    // What the in-place posting would have found: the free records to take.
    FileHeader msg_header, hdr_header;
    ReadFileHeader(Base.TextFile, msg_header);
    ReadFileHeader(Base.HeaderFile, hdr_header);
    const bool grows = msg_header.FreeHead == 0 || hdr_header.FreeHead == 0;
    double us;
    int32_t n;
    {
      LineList* lines = MessageLines(i);
      test::ScopedCallTap tap({.Before = [&f](const test::TappedCall& call) {
        if (call.Kind == test::FileCall::Commit || call.Kind == test::FileCall::CommitMany) f.FlushRounds += 1;
        if (call.Kind == test::FileCall::Commit) f.FilesFlushed += 1;
        if (call.Kind == test::FileCall::CommitMany) f.FilesFlushed += call.Count;
        if (call.Kind == test::FileCall::SyncFolder) f.FolderSyncs += 1;
        return StatusOk;
      }});
      n = PostLines(i, lines, h, &us);
      TakeCounts(tap);
    }
    CheckOr(n != 0, "posting");
    std::vector<int32_t> blocks;
    uint8_t block[TextBlockSize];
    for (int32_t b = h.FirstBlock; b != 0 && blocks.size() < 100; b = GetLE32(block + BlockNextAt)) {
      blocks.push_back(b);
      ReadRecord(Base.TextFile, b, block);
    }
    // Postings that grow a file (one in 16 or so: the catch-up with other
    // handles' growth opens a second handle) are left out of both.
    if (grows || counted[kOpen] != 0) continue;
    // An index bucket that held a chain had its head read.
    const std::vector<RawCall> calls = InPlaceCalls(h, n, blocks, h.NumberChain != 0, h.IdChain,
                                                    RecordOfNumber(h.PrevNumber), 1, 1);
    post.push_back(us);
    replay.push_back(Replay(calls, fd));
    f.ReplayCalls = static_cast<int>(calls.size());
    totals.push_back(Total(counted));
    if (Total(counted) > f.CallsMost) std::copy(counted, counted + kKinds, f.MostCalls);
    f.CallsMost = std::max(f.CallsMost, Total(counted));
    if (!counted_once) {
      std::copy(counted, counted + kKinds, f.Calls);
      counted_once = true;
    }
  }
  CloseBase();
  for (int i = 0; i < 3; ++i) {
    close(fd[i]);
    std::filesystem::remove(copy + ext[i]);
  }
  f.FlushRounds /= k;
  f.FilesFlushed /= k;
  f.FolderSyncs /= k;
  f.PostUs = Median(post);
  f.ReplayUs = Median(replay);
  f.CallsMedian = Median(totals);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int k = 200;
  std::string disk = "/var/tmp";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--postings" && i + 1 < argc) k = std::atoi(argv[++i]);
    else if (a == "--disk" && i + 1 < argc) disk = argv[++i];
    else {
      std::fprintf(stderr, "usage: bench_txn [--postings K] [--disk FOLDER]\n");
      return 2;
    }
  }
  StartLibrary();
  std::printf("one posting of a 20-line message (1,300 bytes, 6 blocks) into a base of 1,000 messages, "
              "median of %d\n", k);
  unsetenv("ZUNK_SYNC");
  for (const std::string& parent : {std::string("/dev/shm"), disk}) {
    const std::string stem = MakeBase(parent);
    const Figures f = Measure(stem, k);
    std::printf("  %-9s posting %7.1f us   in-place replay %7.1f us (%d calls)   ratio %.2f (goal <= 0.60)\n",
                parent.c_str(), f.PostUs, f.ReplayUs, f.ReplayCalls, f.PostUs / f.ReplayUs);
    std::printf("            calls per posting: median %.0f (goal <= 28); the first: %s\n", f.CallsMedian,
                Breakdown(f.Calls).c_str());
    std::printf("            the most in one posting: %d: %s\n", f.CallsMost, Breakdown(f.MostCalls).c_str());
    std::printf("            flushes per posting, growth included: %.2f (%.2f files)\n", f.FlushRounds,
                f.FilesFlushed);
    if (parent == disk) {
      setenv("ZUNK_SYNC", "full", 1);
      const Figures full = Measure(stem, std::max(20, k / 5));
      unsetenv("ZUNK_SYNC");
      std::printf("  %-9s ZUNK_SYNC=full: posting %7.1f us, %.1f times the default (%.1f us); calls %d: %s\n",
                  parent.c_str(), full.PostUs, full.PostUs / f.PostUs, f.PostUs, Total(full.Calls),
                  Breakdown(full.Calls).c_str());
      std::printf("            flushes per posting, growth included: %.2f (%.2f files) (goal <= 2 without growth)\n",
                  full.FlushRounds, full.FilesFlushed);
      // The network mode on the same folder: its flushes, as a network
      // file system would be sent them.
      setenv("ZUNK_NETWORK", "on", 1);
      InitNetworkMode();
      const Figures net = Measure(stem, std::max(20, k / 5));
      unsetenv("ZUNK_NETWORK");
      InitNetworkMode();
      std::printf("  %-9s network mode: posting %7.1f us; calls %d: %s\n", parent.c_str(), net.PostUs,
                  Total(net.Calls), Breakdown(net.Calls).c_str());
      std::printf("            flushes per posting, growth included: %.2f (%.2f files)\n", net.FlushRounds,
                  net.FilesFlushed);
    }
    std::filesystem::remove_all(std::filesystem::path(stem).parent_path().parent_path().parent_path());
  }
  return 0;
}
