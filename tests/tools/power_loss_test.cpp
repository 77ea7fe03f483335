// A power cut at any instant of a posting made with ZUNK_SYNC=full (or in the
// network mode, which flushes as it does), modelled a page at a time, as a
// disk may leave the files behind.
//
// The posting runs once with every write, cut, flush and folder sync it
// makes recorded. Then, for every point of that record, each disk state a cut
// there could leave is built: per page of each file its content at the
// file's last flush or after any later write to it; the file's size as last
// flushed or as written; a file made since its folder's last sync there or
// missing. Where there are too many, a fixed-seed sample stands for them.
// Each state gets the next opener (the recovery under the header locks), and
// then the base must be the one before the posting or the one with the whole
// posting, `zunkmb check` must pass, and a later posting must go in.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/scoped_env.h"
#include "msgbase/base.h"
#include "msgbase/journal.h"
#include "msgbase/post.h"
#include "msgbase/startup.h"
#include "msgbase/text.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "recfile/locking.h"
#include "tests/tools/host_fixture.h"
#include "timing/timing.h"
#include "tools/mbfiles.h"
#include "tools/zunkmb.h"

namespace zunk::testing {
namespace {

constexpr std::size_t kPage = 4096;
// States built at one point of the record before a sample stands for them.
constexpr std::size_t kStatesPerPoint = 64;

// --- What the posting does to the disk, as recorded through the table.

struct DiskOp {
  enum Kind { Make, Write, Cut, Flush, FolderSync } What;
  std::string Path;   // the file; for FolderSync, a file of the folder
  int64_t Offset = 0;
  std::string Bytes;
};

PlatformOps real;
std::map<int, std::string> paths;   // open handle: the file's host path
std::vector<DiskOp> record;
std::string said;                   // terminal and standard error

std::string HostPath(const char* name) {
  std::string path;
  TranslateName(name, &path);
  return path;
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

Status ROpen(const char* name, int* h) {
  const Status s = real.OpenFile(name, h);
  if (s == StatusOk) paths[*h] = HostPath(name);
  return s;
}
Status ROpenOwn(const char* name, int* h) {
  const Status s = real.OpenOwnFile(name, h);
  if (s == StatusOk) paths[*h] = HostPath(name);
  return s;
}
Status RMake(const char* name, int* h, Status (*make)(const char*, int*)) {
  int64_t size = 0;
  const bool existed = real.FindFile(name, &size) == StatusOk;
  const Status s = make(name, h);
  if (s != StatusOk) return s;
  paths[*h] = HostPath(name);
  if (!existed) record.push_back({DiskOp::Make, paths[*h], 0, {}});
  else record.push_back({DiskOp::Cut, paths[*h], 0, {}});
  return s;
}
Status RCreate(const char* name, int* h) { return RMake(name, h, real.CreateFile); }
Status RCreateNew(const char* name, int* h) { return RMake(name, h, real.CreateNewFile); }
Status RDuplicate(int h, int* d) {
  const Status s = real.DuplicateHandle(h, d);
  if (s == StatusOk) paths[*d] = paths[h];
  return s;
}
Status RClose(int h) {
  paths.erase(h);
  return real.CloseFile(h);
}
Status RWrite(int h, int64_t offset, const void* bytes, uint32_t count) {
  const Status s = real.WriteFile(h, offset, bytes, count);
  if (s == StatusOk && count > 0)
    record.push_back({DiskOp::Write, paths[h], offset, std::string(static_cast<const char*>(bytes), count)});
  return s;
}
Status RTruncate(int h, int64_t size) {
  const Status s = real.TruncateFile(h, size);
  if (s == StatusOk) record.push_back({DiskOp::Cut, paths[h], size, {}});
  return s;
}
Status RFlush(int h) {
  const Status s = real.CommitFile(h);
  if (s == StatusOk) record.push_back({DiskOp::Flush, paths[h], 0, {}});
  return s;
}
// Flushes issued together: a cut may fall between any two of them.
Status RFlushAll(const int* handles, int count, int* failed) {
  const Status s = real.CommitFiles(handles, count, failed);
  for (int i = 0; i < count; ++i)
    if (s == StatusOk || i < *failed) record.push_back({DiskOp::Flush, paths[handles[i]], 0, {}});
  return s;
}
Status RSyncFolder(const char* name) {
  const Status s = real.SyncFolderOf(name);
  if (s == StatusOk) record.push_back({DiskOp::FolderSync, HostPath(name), 0, {}});
  return s;
}
bool RTerm(const void* data, std::size_t size) {
  said.append(static_cast<const char*>(data), size);
  return true;
}
void RErr(const void* data, std::size_t size) { said.append(static_cast<const char*>(data), size); }

// The real table with the terminal caught and, when recording, the disk's
// changes recorded.
PlatformOps Table(bool recording) {
  real = Platform();
  PlatformOps ops = real;
  ops.TermWrite = RTerm;
  ops.ErrorWrite = RErr;
  if (!recording) return ops;
  ops.OpenFile = ROpen;
  ops.OpenOwnFile = ROpenOwn;
  ops.CreateFile = RCreate;
  ops.CreateNewFile = RCreateNew;
  ops.DuplicateHandle = RDuplicate;
  ops.CloseFile = RClose;
  ops.WriteFile = RWrite;
  ops.TruncateFile = RTruncate;
  ops.CommitFile = RFlush;
  ops.CommitFiles = RFlushAll;
  ops.SyncFolderOf = RSyncFolder;
  return ops;
}

// --- The programs that meet the base.

struct Posting {
  const char* Name;
  bool Compressed;
  int32_t ReplyTo;
  std::vector<std::string> Lines;
  bool NoJournalYet;   // the base's first posting of this kind: MAIL.JNL is made
  bool Network = false;   // the network mode, which flushes as ZUNK_SYNC=full does
};

std::string base_path;
const Posting* posting = nullptr;
int32_t posted = 0;
bool recovery_refused = false;

int32_t PostLines(const std::vector<std::string>& text, int32_t replyTo, int32_t id) {
  LineList* lines = new LineList;
  ClearLineList(*lines);
  for (const std::string& line : text) AddLine(*lines, line);
  MessageHeader header;
  header.From.Assign("Tester");
  header.To.Assign("SYSOP");
  header.Subject.Assign("Power cut");
  header.Date = PackedDate{26, 12, 24};
  header.Time = PackedTime{16, 5};
  header.Id = id;
  const int32_t n = PostMessage(*lines, header, replyTo, false, false);
  FreeLineList(lines);
  return n;
}

int PostBody(int, char**) {
  StartLibrary();
  std::string error;
  if (!OpenBaseFiles(base_path, error)) return 90;
  MultiNode = true;
  WaitMethod = 9;
  posted = PostLines(posting->Lines, posting->ReplyTo, 0x55AA00);
  CloseBase();
  return 0;
}

int LaterPostBody(int, char**) {
  StartLibrary();
  std::string error;
  if (!OpenBaseFiles(base_path, error)) return 90;
  MultiNode = true;
  WaitMethod = 9;
  posted = PostLines({"later"}, 0, 0x33CC00);
  CloseBase();
  return 0;
}

int RecoverBody(int, char**) {
  StartLibrary();
  std::string error;
  if (!OpenBaseFiles(base_path, error)) return 90;
  MultiNode = true;
  WaitMethod = 9;
  if (!LockHeader(Base.HeaderFile) || !LockHeader(Base.TextFile)) return 91;
  recovery_refused = RecoverPendingJournal() == Recovery::Refused;
  UnlockHeader(Base.TextFile);
  UnlockHeader(Base.HeaderFile);
  CloseBase();
  return 0;
}

int Check() {
  std::string arg0 = "zunkmb", arg1 = "check", arg2 = base_path;
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  return RunProgram(ZunkmbMain, 3, argv);
}

// --- Disk states.

using Files = std::map<std::string, std::string>;   // host path: bytes; missing = not there

Files ReadFiles(const std::vector<std::string>& names) {
  Files files;
  for (const std::string& name : names) {
    int64_t size = 0;
    if (Platform().FindFile(name.c_str(), &size) == StatusOk) files[name] = ReadWholeFile(name);
  }
  return files;
}

void WriteFiles(const std::vector<std::string>& names, const Files& files) {
  for (const std::string& name : names) {
    auto it = files.find(name);
    if (it == files.end()) {
      std::remove(name.c_str());
    } else {
      WriteWholeFile(name, it->second);
    }
  }
}

// One file as the disk knows it at a point of the record.
struct FileOnDisk {
  bool NameKept = true;   // made before its folder's last sync
  std::string Flushed;    // as at its last flush
  std::string Now;        // as written
  std::vector<std::string> Since;   // after each write or cut since the flush
};

std::string PageOf(const std::string& bytes, std::size_t page) {
  std::string out(kPage, '\0');
  if (page * kPage < bytes.size()) bytes.copy(out.data(), kPage, page * kPage);
  return out;
}

// The ways one file may be found: each a whole content, or missing.
struct FileChoices {
  bool MayBeMissing = false;
  std::vector<std::size_t> Sizes;
  std::vector<std::vector<std::string>> Pages;   // per page, its possible contents
  uint64_t Count() const {
    uint64_t present = Sizes.size();
    for (const auto& p : Pages) present = std::min<uint64_t>(present * p.size(), 1u << 30);
    return (MayBeMissing ? 1 : 0) + present;
  }
};

FileChoices ChoicesOf(const FileOnDisk& file) {
  FileChoices c;
  c.MayBeMissing = !file.NameKept;
  c.Sizes.push_back(file.Flushed.size());
  if (file.Now.size() != file.Flushed.size()) c.Sizes.push_back(file.Now.size());
  std::size_t largest = std::max(file.Flushed.size(), file.Now.size());
  for (const std::string& s : file.Since) largest = std::max(largest, s.size());
  for (std::size_t p = 0; p * kPage < largest; ++p) {
    std::vector<std::string> options{PageOf(file.Flushed, p)};
    for (const std::string& s : file.Since) {
      std::string page = PageOf(s, p);
      if (std::find(options.begin(), options.end(), page) == options.end()) options.push_back(page);
    }
    c.Pages.push_back(std::move(options));
  }
  return c;
}

// Choice k of a file (0: as flushed; the last: as written), or nothing for
// missing.
bool Build(const FileChoices& c, uint64_t k, std::string& out) {
  if (c.MayBeMissing) {
    if (k == 0) return false;
    --k;
  }
  const std::size_t size = c.Sizes[k % c.Sizes.size()];
  k /= c.Sizes.size();
  out.clear();
  for (const auto& options : c.Pages) {
    out += options[k % options.size()];
    k /= options.size();
  }
  out.resize(size);
  return true;
}

// Every disk state a cut after the first `point` operations of the record
// can leave, or a sample of them, into states; each marked when the posting
// was reported saved by then (it must then be found whole).
void StatesAt(const Files& before, std::size_t point, std::map<Files, bool>& states) {
  const bool saved = point == record.size();
  std::map<std::string, FileOnDisk> disk;
  for (const auto& [name, bytes] : before) disk[name] = {true, bytes, bytes, {}};
  for (std::size_t i = 0; i < point; ++i) {
    const DiskOp& op = record[i];
    FileOnDisk& f = disk[op.Path];
    switch (op.What) {
      case DiskOp::Make:
        f = {false, "", "", {}};
        break;
      case DiskOp::Write:
        if (f.Now.size() < static_cast<std::size_t>(op.Offset) + op.Bytes.size())
          f.Now.resize(static_cast<std::size_t>(op.Offset) + op.Bytes.size(), '\0');
        f.Now.replace(static_cast<std::size_t>(op.Offset), op.Bytes.size(), op.Bytes);
        f.Since.push_back(f.Now);
        break;
      case DiskOp::Cut:
        f.Now.resize(static_cast<std::size_t>(op.Offset));
        f.Since.push_back(f.Now);
        break;
      case DiskOp::Flush:
        f.Flushed = f.Now;
        f.Since.clear();
        break;
      case DiskOp::FolderSync:
        for (auto& [name, other] : disk)
          if (FolderOf(name) == FolderOf(op.Path)) other.NameKept = true;
        break;
    }
  }
  std::vector<std::string> names;
  std::vector<FileChoices> choices;
  uint64_t total = 1;
  for (const auto& [name, f] : disk) {
    names.push_back(name);
    choices.push_back(ChoicesOf(f));
    total = std::min<uint64_t>(total * choices.back().Count(), 1u << 30);
  }
  const auto add = [&](uint64_t k) {
    Files state;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const uint64_t n = choices[i].Count();
      std::string bytes;
      if (Build(choices[i], k % n, bytes)) state[names[i]] = bytes;
      k /= n;
    }
    states[state] |= saved;
  };
  if (total <= kStatesPerPoint) {
    for (uint64_t k = 0; k < total; ++k) add(k);
    return;
  }
  // All flushed, all written, and a sample between.
  add(0);
  add(total - 1);
  std::mt19937_64 random(point);
  for (std::size_t i = 2; i < kStatesPerPoint; ++i) add(random() % total);
}

struct Tally {
  int States = 0, Good = 0, Neither = 0, Refused = 0, CheckFails = 0, LaterRefused = 0;
};

// Text that compression does not shrink much: the .MSG file grows past its
// last page in the compressed base too.
std::vector<std::string> LongText() {
  std::vector<std::string> lines;
  uint32_t x = 12345;
  for (int i = 0; i < 30; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    while (line.size() < 180) {
      x = x * 1103515245u + 12345u;
      line += static_cast<char>('!' + (x >> 16) % 90);
    }
    lines.push_back(line);
  }
  return lines;
}

TEST(PowerCut, EveryDiskStateOfAFullSyncPostingRecoversToBeforeOrWhole) {
  std::vector<Posting> postings;
  for (bool compressed : {false, true}) {
    postings.push_back({"short", compressed, 0, {"hello"}, false});
    postings.push_back({"long, past a page", compressed, 0, LongText(), false});
    postings.push_back({"reply", compressed, -1, {"a reply"}, false});
    postings.push_back({"first posting, no journal file yet", compressed, 0, {"hello"}, true});
  }
  postings.push_back({"long, network mode", false, 0, LongText(), false, true});
  postings.push_back({"first posting, network mode", false, 0, {"hello"}, true, true});
  int bad = 0;
  for (const Posting& p : postings) {
    const std::string label = std::string(p.Name) + (p.Compressed ? ", compressed" : ", plain");
    const char* const sync_mode = p.Network ? nullptr : "full";
    const char* const network_mode = p.Network ? "on" : "off";
    SCOPED_TRACE(label);
    TestHost host = p.Compressed ? MakeTestHost({"--compressed"}) : MakeTestHost();
    ASSERT_EQ(Post(host, "Alice Wonder", "SYSOP", "First", "one\n").Status, 0);
    ASSERT_EQ(Post(host, "Bob Builder", "SYSOP", "Second", "two\n").Status, 0);
    base_path = host.Base;
    posting = &p;
    const std::vector<std::string> names = {host.Base + ".HDR", host.Base + ".MSG", host.Base + ".MBR",
                                            host.Base + ".JNL"};
    if (p.NoJournalYet) std::remove(names[3].c_str());
    const Files before = ReadFiles(names);

    record.clear();
    paths.clear();
    said.clear();
    {
      // Only the posting flushes: the programs after it meet the disk as it
      // was left, and what they flush themselves is not under test here.
      test::ScopedEnv sync("ZUNK_SYNC", sync_mode);
      test::ScopedEnv network("ZUNK_NETWORK", network_mode);
      ScopedPlatform guard(Table(true));
      ASSERT_EQ(RunProgram(PostBody, 0, nullptr), 0) << said;
    }
    ASSERT_NE(posted, 0) << said;
    const std::vector<std::string> base_files(names.begin(), names.begin() + 3);
    const Files whole = ReadFiles(base_files);
    {
      Files b = before;
      b.erase(names[3]);
      ASSERT_NE(b, whole);
    }
    std::map<Files, bool> states;
    for (std::size_t point = 0; point <= record.size(); ++point) StatesAt(before, point, states);
    Files before_base = before;
    before_base.erase(names[3]);

    Tally t;
    ScopedPlatform guard(Table(false));
    for (const auto& [state, saved] : states) {
      ++t.States;
      WriteFiles(names, state);
      said.clear();
      recovery_refused = false;
      bool ok = true;
      if (RunProgram(RecoverBody, 0, nullptr) != 0 || recovery_refused) {
        ++t.Refused;
        ok = false;
      }
      const Files now = ReadFiles(base_files);
      if (now != whole && (saved || now != before_base)) {
        ++t.Neither;
        ok = false;
      }
      if (Check() != 0) {
        ++t.CheckFails;
        ok = false;
      }
      posted = 0;
      if (RunProgram(LaterPostBody, 0, nullptr) != 0 || posted == 0 || Check() != 0) {
        ++t.LaterRefused;
        ok = false;
      }
      if (ok) ++t.Good;
    }
    std::cout << "power cut, " << label << ": " << record.size() << " disk operations, " << t.States
              << " states, " << t.Good << " good; bad: " << t.Neither << " neither before nor whole (whole once saved), "
              << t.Refused << " recovery refused, " << t.CheckFails << " check failed, " << t.LaterRefused
              << " later posting refused or damaged\n";
    EXPECT_EQ(t.Good, t.States);
    bad += t.States - t.Good;
  }
  EXPECT_EQ(bad, 0);
}

// What the next opener does with the journal of a posting that grew .MSG,
// found complete with the base in each of these states: a torn growth (the
// new length kept, the last pages zeros) is the posting's own and is rolled
// back; free records another program appended there since, or a byte
// inside the old length that holds neither image, are someone else's, and
// nothing is changed; the whole posting stays.
TEST(PowerCut, TheJournalTellsTheTornGrowthFromAnotherWritersBytes) {
  TestHost host = MakeTestHost();
  ASSERT_EQ(Post(host, "Alice Wonder", "SYSOP", "First", "one\n").Status, 0);
  base_path = host.Base;
  const Posting p{"long", false, 0, LongText(), false};
  posting = &p;
  const std::vector<std::string> names = {host.Base + ".HDR", host.Base + ".MSG", host.Base + ".MBR",
                                          host.Base + ".JNL"};
  const std::vector<std::string> base_files(names.begin(), names.begin() + 3);
  const Files before = ReadFiles(base_files);
  record.clear();
  paths.clear();
  {
    test::ScopedEnv sync("ZUNK_SYNC", "full");
    ScopedPlatform guard(Table(true));
    ASSERT_EQ(RunProgram(PostBody, 0, nullptr), 0) << said;
  }
  ASSERT_NE(posted, 0) << said;
  const Files whole = ReadFiles(base_files);
  // The journal as the posting wrote it, before its drop.
  std::string journal;
  for (const DiskOp& op : record)
    if (op.What == DiskOp::Write && op.Path == names[3] && journal.empty()) journal = op.Bytes;
  ASSERT_FALSE(journal.empty());
  const std::string& msg = names[1];
  const std::size_t old_end = before.at(msg).size();
  ASSERT_GT(whole.at(msg).size(), (old_end / kPage + 1) * kPage) << "the posting must grow .MSG past a page";

  enum Outcome { Before, Whole, Unchanged };
  struct Case {
    const char* Name;
    std::function<void(Files&)> Change;
    Outcome Expected;
  };
  const std::vector<Case> cases = {
      {"the whole posting", [](Files&) {}, Whole},
      // The new length and the new pages kept, the new bytes of the old last
      // page not.
      {"the growth in the old last page lost", [&](Files& f) {
         std::string& m = f[msg];
         const std::size_t to = (old_end / kPage + 1) * kPage;
         std::fill(m.begin() + static_cast<std::ptrdiff_t>(old_end), m.begin() + static_cast<std::ptrdiff_t>(to), '\0');
       }, Before},
      {"free records appended over the growth", [&](Files& f) {
         std::string& m = f[msg];
         for (std::size_t at = old_end; at + 256 <= m.size(); at += 256) {
           std::fill(m.begin() + static_cast<std::ptrdiff_t>(at), m.begin() + static_cast<std::ptrdiff_t>(at + 256), '\0');
           m[at] = static_cast<char>(0xFF);
         }
       }, Unchanged},
      {"a byte inside the old length changed", [&](Files& f) {
         std::string& h = f[names[0]];
         h[12 + 1] = static_cast<char>(h[12 + 1] ^ 0x5A);
       }, Unchanged},
  };
  ScopedPlatform guard(Table(false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Files state = whole;
    c.Change(state);
    state[names[3]] = journal;
    WriteFiles(names, state);
    recovery_refused = false;
    ASSERT_EQ(RunProgram(RecoverBody, 0, nullptr), 0);
    const Files now = ReadFiles(base_files);
    Files changed = state;
    changed.erase(names[3]);
    switch (c.Expected) {
      case Before: EXPECT_TRUE(now == before); break;
      case Whole: EXPECT_TRUE(now == whole); break;
      case Unchanged: EXPECT_TRUE(now == changed); break;
    }
    EXPECT_EQ(recovery_refused, c.Expected == Unchanged);
    EXPECT_EQ(ReadWholeFile(names[3]).compare(0, 8, std::string(8, '\0')) == 0, c.Expected != Unchanged);
  }
}

}  // namespace
}  // namespace zunk::testing
