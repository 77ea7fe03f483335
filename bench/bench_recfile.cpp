// What the record-file layer costs beside the raw system calls it stands on,
// both measured in the same run, in alternating batches on the same kind of
// file:
//   ReadRecord          beside pread of the same bytes
//   WriteRecord         beside pwrite of the same bytes
//   LockHeader/Unlock   (MultiNode on) beside two fcntl(F_OFD_SETLK) calls
//   AllocateRecord      (a growth every 16th) beside the same sequence of
//                       pread/pwrite/fstat/open/close/fdatasync made directly
//   TreeSearch          a match at the root, and one ten levels down, beside
//                       pread of the TreeHeader and of each node on the path
// Each benchmark reports ns per operation for both and their ratio; a summary
// line per operation follows the table. Goal: at most 1.2.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/platform.h"
#include "platform/types.h"
#include "recfile/locking.h"
#include "recfile/recfile.h"
#include "recfile/tree.h"
#include "timing/timing.h"

namespace {

using namespace zunk;

constexpr uint16_t kRecordSize = 64;
constexpr int32_t kDataOffset = 24;
constexpr int32_t kRecords = 1000;
constexpr int kBatch = 64;

std::string folder;

int64_t NowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void MakeFile(const std::string& path) {
  std::vector<uint8_t> bytes(kDataOffset + kRecords * kRecordSize, 0x5A);
  FileHeader h;
  h.RecordSize = kRecordSize;
  h.DataOffset = kDataOffset;
  h.FreeHead = 0;
  EncodeFileHeader(h, bytes.data());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

struct Pair {
  std::string OursPath;
  std::string RawPath;
  RecordFile Ours = ClosedRecordFile();
  int Raw = -1;
};

Pair OpenPair(const std::string& name) {
  Pair p;
  p.OursPath = folder + "/" + name + ".ours";
  p.RawPath = folder + "/" + name + ".raw";
  MakeFile(p.OursPath);
  MakeFile(p.RawPath);
  p.Ours.File.Name = p.OursPath;
  if (!OpenRecordFile(p.Ours)) std::abort();
  p.Raw = open(p.RawPath.c_str(), O_RDWR | O_CLOEXEC);
  if (p.Raw < 0) std::abort();
  return p;
}

void ClosePair(Pair& p) {
  CloseRecordFile(p.Ours);
  close(p.Raw);
}

int64_t RawOffset(int32_t n) { return int64_t{n - 1} * kRecordSize + kDataOffset; }

struct Figures {
  int64_t Iterations = 0;
  double OursNs = 0;
  double RawNs = 0;
  std::string Floor;
};
std::map<std::string, Figures> figures;

// Runs one batch of ours and one of raw per iteration, alternating which goes
// first, and reports ours as the iteration's time.
template <typename Ours, typename Raw>
void Measure(benchmark::State& state, const char* name, const char* floor, Ours ours, Raw raw) {
  int64_t ours_ns = 0;
  int64_t raw_ns = 0;
  int64_t ops = 0;
  bool ours_first = true;
  for (auto _ : state) {
    int64_t a = 0;
    int64_t b = 0;
    if (ours_first) {
      int64_t t0 = NowNs();
      ours();
      int64_t t1 = NowNs();
      raw();
      int64_t t2 = NowNs();
      a = t1 - t0;
      b = t2 - t1;
    } else {
      int64_t t0 = NowNs();
      raw();
      int64_t t1 = NowNs();
      ours();
      int64_t t2 = NowNs();
      b = t1 - t0;
      a = t2 - t1;
    }
    ours_first = !ours_first;
    ours_ns += a;
    raw_ns += b;
    ops += kBatch;
    state.SetIterationTime(static_cast<double>(a) / 1e9);
  }
  double o = static_cast<double>(ours_ns) / static_cast<double>(ops);
  double r = static_cast<double>(raw_ns) / static_cast<double>(ops);
  state.counters["ns_per_op"] = o;
  state.counters["raw_ns_per_op"] = r;
  state.counters["ratio"] = o / r;
  Figures& f = figures[name];
  if (state.iterations() >= f.Iterations) f = {state.iterations(), o, r, floor};
}

void BM_ReadRecord(benchmark::State& state) {
  Pair p = OpenPair("read");
  uint8_t buffer[kRecordSize];
  int32_t n = 1;
  int32_t m = 1;
  Measure(
      state, "ReadRecord", "pread",
      [&] {
        for (int k = 0; k < kBatch; ++k) {
          ReadRecord(p.Ours, n, buffer);
          n = n % kRecords + 1;
        }
        benchmark::DoNotOptimize(buffer);
      },
      [&] {
        for (int k = 0; k < kBatch; ++k) {
          if (pread(p.Raw, buffer, kRecordSize, RawOffset(m)) != kRecordSize) std::abort();
          m = m % kRecords + 1;
        }
        benchmark::DoNotOptimize(buffer);
      });
  ClosePair(p);
}

void BM_WriteRecord(benchmark::State& state) {
  Pair p = OpenPair("write");
  uint8_t buffer[kRecordSize];
  for (int i = 0; i < kRecordSize; ++i) buffer[i] = static_cast<uint8_t>(i);
  int32_t n = 1;
  int32_t m = 1;
  Measure(
      state, "WriteRecord", "pwrite",
      [&] {
        for (int k = 0; k < kBatch; ++k) {
          WriteRecord(p.Ours, n, buffer);
          n = n % kRecords + 1;
        }
      },
      [&] {
        for (int k = 0; k < kBatch; ++k) {
          if (pwrite(p.Raw, buffer, kRecordSize, RawOffset(m)) != kRecordSize) std::abort();
          m = m % kRecords + 1;
        }
      });
  ClosePair(p);
}

bool RawLock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = FileHeaderSize;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

void BM_LockPair(benchmark::State& state) {
  Pair p = OpenPair("lock");
  MultiNode = true;
  Measure(
      state, "LockHeader/UnlockHeader", "two fcntl(F_OFD_SETLK)",
      [&] {
        for (int k = 0; k < kBatch; ++k) {
          if (!LockHeader(p.Ours)) std::abort();
          UnlockHeader(p.Ours);
        }
      },
      [&] {
        for (int k = 0; k < kBatch; ++k) {
          if (!RawLock(p.Raw, F_WRLCK) || !RawLock(p.Raw, F_UNLCK)) std::abort();
        }
      });
  MultiNode = false;
  ClosePair(p);
}

// The calls AllocateRecord must make, made directly: the header and the
// record prefix read and written each time, and for a growth the catch-up's
// second handle, the size, one write of the run, the flush and the header.
struct RawAllocator {
  int Fd;
  std::string Path;

  void Grow(uint8_t* header) {
    struct stat st;
    if (fstat(Fd, &st) != 0) std::abort();
    int second = open(Path.c_str(), O_RDWR | O_CLOEXEC);
    if (second < 0 || fstat(second, &st) != 0) std::abort();
    close(second);
    if (pread(Fd, header, 12, 0) != 12 || fstat(Fd, &st) != 0) std::abort();
    int32_t c = static_cast<int32_t>((st.st_size - kDataOffset) / kRecordSize);
    uint8_t block[16 * kRecordSize] = {};
    for (int32_t i = 1; i <= 16; ++i) {
      uint8_t* r = block + (i - 1) * kRecordSize;
      r[0] = 0xFF;
      PutLE32(r + 2, i < 16 ? c + i + 1 : GetLE32(header + 8));
    }
    if (pwrite(Fd, block, sizeof block, RawOffset(c + 1)) != static_cast<ssize_t>(sizeof block)) std::abort();
    fdatasync(Fd);
    PutLE32(header + 8, c + 1);
    if (pwrite(Fd, header, 12, 0) != 12) std::abort();
  }

  int32_t Allocate() {
    uint8_t header[12];
    if (pread(Fd, header, 12, 0) != 12) std::abort();
    int32_t n = GetLE32(header + 8);
    if (n != 0) {
      uint8_t prefix[6];
      if (pread(Fd, prefix, 6, RawOffset(n)) != 6) std::abort();
      prefix[0] = 0;
      if (pwrite(Fd, prefix, 6, RawOffset(n)) != 6) std::abort();
      PutLE32(header + 8, GetLE32(prefix + 2));
      if (pwrite(Fd, header, 12, 0) != 12) std::abort();
    }
    if (GetLE32(header + 8) == 0) Grow(header);
    if (n == 0) {
      if (pread(Fd, header, 12, 0) != 12) std::abort();
      n = GetLE32(header + 8);
      PutLE32(header + 8, n + 1);
      if (pwrite(Fd, header, 12, 0) != 12) std::abort();
    }
    return n;
  }
};

void BM_AllocateRecord(benchmark::State& state) {
  Pair p = OpenPair("allocate");
  // The caller holds the header lock around its allocations; nested calls
  // inside cost nothing, as the raw sequence has no lock calls either.
  MultiNode = true;
  if (!LockHeader(p.Ours)) std::abort();
  RawAllocator raw{p.Raw, p.RawPath};
  int32_t last_ours = 0;
  int32_t last_raw = 0;
  Measure(
      state, "AllocateRecord", "the same pread/pwrite/fstat/open/close/fdatasync",
      [&] {
        for (int k = 0; k < kBatch; ++k) AllocateRecord(p.Ours, last_ours);
      },
      [&] {
        for (int k = 0; k < kBatch; ++k) last_raw = raw.Allocate();
      });
  if (last_ours != last_raw) state.SkipWithError("the two allocators went apart");
  UnlockHeader(p.Ours);
  MultiNode = false;
  ClosePair(p);
}

// A full tree of 1023 nodes, ten levels, keyed by a 32-bit number at offset
// 9: record n holds key n, so the in-order walk is 1 .. 1023 and the root is
// 512. Each node links to the middles of its two halves.
constexpr int32_t kTreeNodes = 1023;
constexpr int kTreeKey = 9;

int32_t BuildSubtree(std::vector<uint8_t>& bytes, int32_t low, int32_t high) {
  if (low > high) return 0;
  int32_t mid = low + (high - low) / 2;
  uint8_t* r = bytes.data() + RawOffset(mid);
  r[0] = 0;
  PutLE32(r + 1, BuildSubtree(bytes, low, mid - 1));
  PutLE32(r + 5, BuildSubtree(bytes, mid + 1, high));
  PutLE32(r + kTreeKey, mid);
  return mid;
}

void MakeTreeFile(const std::string& path) {
  std::vector<uint8_t> bytes(kDataOffset + kTreeNodes * kRecordSize, 0);
  FileHeader h;
  h.RecordSize = kRecordSize;
  h.DataOffset = kDataOffset;
  EncodeFileHeader(h, bytes.data());
  PutLE32(bytes.data() + 12, BuildSubtree(bytes, 1, kTreeNodes));
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

uint8_t CompareKeys(const uint8_t* key, const uint8_t* node) {
  int32_t a = GetLE32(key + kTreeKey);
  int32_t b = GetLE32(node + kTreeKey);
  return a < b ? 0 : a == b ? 1 : 2;
}

// The reads the descent cannot do without: the TreeHeader, then one node per
// level, compared the same way.
int32_t RawSearch(int fd, int32_t wanted) {
  uint8_t block[12];
  if (pread(fd, block, 12, 12) != 12) std::abort();
  int32_t current = GetLE32(block);
  uint8_t key[kRecordSize] = {};
  PutLE32(key + kTreeKey, wanted);
  uint8_t node[kRecordSize];
  while (current != 0) {
    if (pread(fd, node, kRecordSize, RawOffset(current)) != kRecordSize) std::abort();
    uint8_t result = CompareKeys(key, node);
    if (result == 1) return current;
    current = GetLE32(node + (result == 0 ? 1 : 5));
  }
  return 0;
}

void BM_TreeSearch(benchmark::State& state, const char* name, int32_t wanted) {
  Pair p;
  p.OursPath = folder + "/tree.ours";
  p.RawPath = folder + "/tree.raw";
  MakeTreeFile(p.OursPath);
  MakeTreeFile(p.RawPath);
  p.Ours.File.Name = p.OursPath;
  if (!OpenRecordFile(p.Ours)) std::abort();
  p.Raw = open(p.RawPath.c_str(), O_RDWR | O_CLOEXEC);
  if (p.Raw < 0) std::abort();
  int32_t found_ours = 0;
  int32_t found_raw = 0;
  Measure(
      state, name, "pread of the TreeHeader and the nodes on the path",
      [&] {
        for (int k = 0; k < kBatch; ++k) {
          uint8_t key[kRecordSize] = {};
          PutLE32(key + kTreeKey, wanted);
          int32_t parent = 0;
          uint8_t result = 0;
          TreeSearch(p.Ours, key, CompareKeys, found_ours, parent, result);
          if (result != 1) std::abort();
        }
      },
      [&] {
        for (int k = 0; k < kBatch; ++k) found_raw = RawSearch(p.Raw, wanted);
      });
  if (found_ours != wanted || found_raw != wanted) state.SkipWithError("the searches went apart");
  ClosePair(p);
}

void BM_TreeSearchRoot(benchmark::State& state) { BM_TreeSearch(state, "TreeSearch at the root", 512); }
void BM_TreeSearchLeaf(benchmark::State& state) { BM_TreeSearch(state, "TreeSearch ten levels down", 1); }

BENCHMARK(BM_ReadRecord)->UseManualTime();
BENCHMARK(BM_WriteRecord)->UseManualTime();
BENCHMARK(BM_LockPair)->UseManualTime();
BENCHMARK(BM_AllocateRecord)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_TreeSearchRoot)->UseManualTime();
BENCHMARK(BM_TreeSearchLeaf)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/zunk-bench-rec-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  folder = pattern;
  InitMultitasker();
  InitRecordFiles();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  for (const auto& [name, f] : figures) {
    std::printf("%s: %.0f ns vs raw %s %.0f ns = %.2fx (goal <= 1.2)\n", name.c_str(), f.OursNs,
                f.Floor.c_str(), f.RawNs, f.OursNs / f.RawNs);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
