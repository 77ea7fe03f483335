// Changes held in memory: the byte runs checked against a plain map of bytes
// (runs that touch, overlap, nest, span several; queries across their ends;
// a pool that grows under runs it holds), and a staged real file whose reads
// see its changes, whose file stays untouched, and whose stretches to write
// carry the bytes before and after.
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recfile/recfile.h"
#include "recfile/stage.h"
#include "rig.h"

namespace zunk {
namespace {

// Every byte the runs should hold, by offset.
using Model = std::map<int64_t, uint8_t>;

struct Put {
  int64_t Offset;
  std::size_t Count;
};

void PutBoth(ByteRuns& runs, Model& model, const Put& put, uint8_t seed) {
  std::vector<uint8_t> bytes(put.Count);
  for (std::size_t i = 0; i < put.Count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  PutBytes(runs, put.Offset, bytes.data(), bytes.size());
  for (std::size_t i = 0; i < put.Count; ++i) model[put.Offset + static_cast<int64_t>(i)] = bytes[i];
}

// The runs as a whole: sorted, disjoint, every byte of each from the model.
void ExpectRunsHold(const ByteRuns& runs, const Model& model) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < runs.Runs.size(); ++i) {
    const ByteRun& run = runs.Runs[i];
    ASSERT_GT(run.Size, 0u) << "run " << i;
    if (i > 0) {
      ASSERT_LE(runs.Runs[i - 1].End(), run.Offset) << "runs " << i - 1 << " and " << i;
    }
    for (uint32_t k = 0; k < run.Size; ++k) {
      const auto it = model.find(run.Offset + k);
      ASSERT_NE(it, model.end()) << "run " << i << " holds a byte never put at " << run.Offset + k;
      ASSERT_EQ(runs.BytesOf(run)[k], it->second) << "at " << run.Offset + k;
    }
    bytes += run.Size;
  }
  EXPECT_EQ(bytes, model.size());
}

// Every question about [offset, offset + count) answered as the model does.
void ExpectQueriesAgree(const ByteRuns& runs, const Model& model, int64_t offset, int64_t count) {
  SCOPED_TRACE("query at " + std::to_string(offset) + ", " + std::to_string(count) + " bytes");
  bool all = true;
  std::vector<std::pair<int64_t, int64_t>> gaps;
  for (int64_t at = offset; at < offset + count; ++at) {
    if (model.count(at) != 0) continue;
    all = false;
    if (!gaps.empty() && gaps.back().first + gaps.back().second == at) {
      ++gaps.back().second;
    } else {
      gaps.emplace_back(at, 1);
    }
  }
  EXPECT_EQ(CoversAll(runs, offset, count), all);
  std::vector<std::pair<int64_t, int64_t>> missing{{-1, -1}};
  MissingBytes(runs, offset, count, missing);
  EXPECT_EQ(missing, gaps);
  // One run holds it all: the run that starts last at or before it reaches its end.
  bool one = false;
  for (const ByteRun& run : runs.Runs)
    if (run.Offset <= offset && run.End() >= offset + count) one = true;
  EXPECT_EQ(Covers(runs, offset, count), one);
  std::vector<uint8_t> out(static_cast<std::size_t>(count), 0xEE);
  CopyBytes(runs, offset, count, out.data());
  for (int64_t at = offset; at < offset + count; ++at) {
    const auto it = model.find(at);
    ASSERT_EQ(out[static_cast<std::size_t>(at - offset)], it == model.end() ? 0xEE : it->second) << "at " << at;
  }
}

void ExpectAllQueriesAgree(const ByteRuns& runs, const Model& model, int64_t reach) {
  for (int64_t offset = 0; offset < reach; offset += 3)
    for (int64_t count : {int64_t{1}, int64_t{4}, int64_t{9}, int64_t{40}, reach - offset}) {
      if (count > 0) {
        ExpectQueriesAgree(runs, model, offset, count);
      }
    }
}

TEST(ByteRuns, PutsThatTouchOverlapNestAndSpanHoldTheirBytes) {
  struct Case {
    const char* Name;
    std::vector<Put> Puts;
    std::size_t RunsAfter;
  };
  const Case cases[] = {
      {"apart", {{10, 5}, {30, 5}}, 2},
      {"touching stay apart", {{10, 5}, {15, 5}, {5, 5}}, 3},
      {"overlapping the end of one", {{10, 10}, {15, 10}}, 1},
      {"overlapping the start of one", {{10, 10}, {5, 10}}, 1},
      {"inside one", {{10, 20}, {12, 3}}, 1},
      {"the same stretch again", {{10, 20}, {10, 20}}, 1},
      {"over one whole", {{12, 3}, {10, 20}}, 1},
      {"spanning several and the gaps between", {{10, 4}, {20, 4}, {30, 4}, {8, 30}}, 1},
      {"from inside one to inside another", {{10, 10}, {30, 10}, {15, 20}}, 1},
      {"reaching one end to end, leaving others", {{0, 4}, {10, 10}, {40, 4}, {12, 10}}, 3},
      {"before every run", {{50, 5}, {40, 5}, {0, 5}}, 3},
      {"one byte runs side by side", {{3, 1}, {5, 1}, {4, 1}, {2, 1}}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ByteRuns runs;
    Model model;
    uint8_t seed = 1;
    for (const Put& put : c.Puts) PutBoth(runs, model, put, seed += 40);
    ExpectRunsHold(runs, model);
    EXPECT_EQ(runs.Runs.size(), c.RunsAfter);
    ExpectAllQueriesAgree(runs, model, 60);
  }
}

// Puts in any order, many more bytes than the pool's first block, so that it
// grows while runs are in it; the questions asked between the puts too, in
// the order a posting asks them, near the last answer and far from it.
TEST(ByteRuns, RandomPutsAgreeWithTheModel) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ByteRuns runs;
    Model model;
    const int64_t reach = round % 2 == 0 ? 300 : 40000;
    for (int i = 0; i < 60; ++i) {
      const int64_t offset = static_cast<int64_t>(random() % static_cast<uint32_t>(reach));
      const std::size_t count = 1 + random() % (round % 2 == 0 ? 24u : 3000u);
      PutBoth(runs, model, {offset, count}, static_cast<uint8_t>(i));
      const int64_t near = std::max<int64_t>(0, offset - 2);
      ExpectQueriesAgree(runs, model, near, 6);
      ExpectQueriesAgree(runs, model, offset + static_cast<int64_t>(count) - 1, 3);
      ExpectQueriesAgree(runs, model, static_cast<int64_t>(random() % static_cast<uint32_t>(reach)), 50);
      if (HasFailure()) return;
    }
    ExpectRunsHold(runs, model);
    if (reach == 300) ExpectAllQueriesAgree(runs, model, reach + 10);
    if (HasFailure()) return;
  }
}

TEST(ByteRuns, ClearedRunsKeepTheirPoolAndStartAgain) {
  ByteRuns runs;
  Model model;
  PutBoth(runs, model, {100, 20000}, 3);
  const uint8_t* pool = runs.Pool.get();
  runs.Clear();
  EXPECT_TRUE(runs.Empty());
  EXPECT_FALSE(CoversAll(runs, 100, 1));
  model.clear();
  PutBoth(runs, model, {5, 10}, 9);
  EXPECT_EQ(runs.Pool.get(), pool);
  ExpectRunsHold(runs, model);
  ExpectAllQueriesAgree(runs, model, 30);
}

// A real file of 20,000 bytes staged: writes inside it, across its end and
// beyond, and reads across what was written and what was not.
class StagedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "STAGE.DAT";
    original_.resize(20000);
    for (std::size_t i = 0; i < original_.size(); ++i) original_[i] = static_cast<uint8_t>(i * 13 + 5);
    rig::WriteWholeFile(path_, std::string(original_.begin(), original_.end()));
    file_.Name = path_;
    ASSERT_EQ(Platform().OpenFile(path_.c_str(), &file_.Handle), StatusOk);
    now_ = original_;
    BeginStage(file_, stage_);
  }
  void TearDown() override {
    EndStage(file_);
    Platform().CloseFile(file_.Handle);
  }
  void Write(int32_t offset, std::size_t count, uint8_t seed) {
    std::vector<uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed ^ i);
    WriteAt(file_, bytes.data(), offset, static_cast<uint16_t>(count));
    if (now_.size() < offset + count) now_.resize(offset + count, 0);
    std::memcpy(now_.data() + offset, bytes.data(), count);
  }
  void ExpectRead(int32_t offset, std::size_t count) {
    SCOPED_TRACE("read at " + std::to_string(offset) + ", " + std::to_string(count) + " bytes");
    std::vector<uint8_t> out(count, 0xEE);
    ReadAt(file_, out.data(), offset, static_cast<uint16_t>(count));
    ASSERT_LE(offset + count, now_.size());
    EXPECT_EQ(out, std::vector<uint8_t>(now_.begin() + offset, now_.begin() + offset + static_cast<std::ptrdiff_t>(count)));
  }

  rig::TempFolder dir_;
  rig::Rig rig_;
  std::string path_;
  std::vector<uint8_t> original_;
  std::vector<uint8_t> now_;
  SharedFile file_;
  FileStage stage_;
};

TEST_F(StagedFile, ReadsSeeTheChangesAndTheFileStaysAsItWas) {
  Write(100, 20, 1);      // inside
  Write(110, 30, 2);      // over its end
  Write(90, 5, 3);        // apart, before it
  Write(95, 5, 4);        // touching both
  Write(19990, 30, 5);    // across the file's end
  Write(20100, 16, 6);    // beyond it, a gap between
  const std::pair<int32_t, std::size_t> reads[] = {
      {0, 12},      {85, 10},     {90, 50},     {99, 2},     {120, 40},  {139, 1},    {1000, 2100},
      {19980, 20},  {19995, 25},  {20100, 16},  {20110, 6},  {0, 20020}, {8000, 12000},
  };
  for (const auto& [offset, count] : reads) ExpectRead(offset, count);
  EXPECT_EQ(StagedSize(file_), 20116);
  EXPECT_EQ(StagedOriginalSize(file_), 20000);
  EXPECT_EQ(rig::ReadWholeFileBytes(path_), original_);
}

// The stretches written: the journal's (changes that touch, each with the
// bytes it replaces) and the writes' (changes near each other joined over
// the bytes between), whose bytes are the file's as it will be.
TEST_F(StagedFile, StretchesCarryTheBytesBeforeAndAfter) {
  std::vector<uint8_t> start(2000);
  ReadAt(file_, start.data(), 0, 2000);   // the stage knows the first few thousand bytes
  Write(100, 20, 1);
  Write(120, 8, 2);
  Write(400, 6, 3);
  Write(1500, 256, 4);
  Write(19990, 5, 5);
  Write(19995, 10, 7);
  Write(20200, 4, 6);
  const std::vector<uint8_t> after = now_;

  std::vector<StagedRun> touching;
  StagedRuns(stage_, 0, touching);
  ASSERT_EQ(touching.size(), 5u);
  EXPECT_EQ(touching[0].Offset, 100);
  EXPECT_EQ(touching[0].End, 128);
  std::vector<StagedRun> joined;
  StagedRuns(stage_, 8192, joined);
  for (const std::vector<StagedRun>* runs : {&touching, &joined}) {
    for (const StagedRun& run : *runs) {
      SCOPED_TRACE("stretch at " + std::to_string(run.Offset));
      const std::size_t size = static_cast<std::size_t>(run.End - run.Offset);
      std::vector<uint8_t> out(size, 0xEE);
      CopyAfter(stage_, run, out.data());
      EXPECT_EQ(out, std::vector<uint8_t>(after.begin() + run.Offset, after.begin() + run.End));
      EXPECT_EQ(run.Inside, std::clamp<int64_t>(20000 - run.Offset, 0, run.End - run.Offset));
      std::vector<uint8_t> before(static_cast<std::size_t>(run.Inside), 0xEE);
      CopyBefore(stage_, run, before.data());
      EXPECT_EQ(before, std::vector<uint8_t>(original_.begin() + run.Offset, original_.begin() + run.Offset + run.Inside));
    }
  }
  // 100 to 1756 in one (the stage knows every byte between); the two
  // across the end touch; the one beyond lies past bytes nobody knows.
  ASSERT_EQ(joined.size(), 3u);
  EXPECT_EQ(joined[0].Offset, 100);
  EXPECT_EQ(joined[0].End, 1756);
  EXPECT_EQ(joined[0].Last - joined[0].First, 3u);
  EXPECT_EQ(joined[1].Offset, 19990);
  EXPECT_EQ(joined[1].End, 20005);
  // What goes out, once the journal has the bytes before: the same bytes,
  // whether laid over what was read (the first) or put together (the
  // second, which reaches past what was read).
  std::vector<uint8_t> put_together;
  for (const StagedRun& run : joined) {
    SCOPED_TRACE("write at " + std::to_string(run.Offset));
    const uint8_t* bytes = WrittenBytes(stage_, run, put_together);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + (run.End - run.Offset)),
              std::vector<uint8_t>(after.begin() + run.Offset, after.begin() + run.End));
  }
  EXPECT_EQ(rig::ReadWholeFileBytes(path_), original_);
}

}  // namespace
}  // namespace zunk
