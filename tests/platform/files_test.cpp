// The Linux file and lock services on real files in a temporary folder, and
// the region locks against real child processes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/scoped_env.h"
#include "common/temp_folder.h"
#include "platform/os/linux.h"
#include "platform/platform.h"

namespace zunk {
namespace {

using namespace linux_impl;

using test::ScopedEnv;
using test::TempFolder;

// Changes the current folder of the whole process for one scope. Declare it after the TempFolder
// it enters: destruction runs in reverse, so the process leaves the folder first. A failure
// aborts, since later relative names would otherwise act on the wrong folder.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& to) {
    char buf[4096];
    // getcwd must come first, as after chdir the folder to return to is no longer known.
    if (getcwd(buf, sizeof buf) == nullptr || chdir(to.c_str()) != 0) std::abort();
    saved_ = buf;
  }
  ~ScopedChdir() {
    if (chdir(saved_.c_str()) != 0) std::abort();
  }

 private:
  std::string saved_;
};

// Writes through plain system calls and takes a real path, so the setup does not depend on the
// name translation or file services being tested. A failed ASSERT here returns from this helper,
// not from the calling test.
void MakeFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
}

std::string Contents(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY);
  // The marker keeps a missing file apart from an empty one, which gives an empty string.
  if (fd < 0) return "<missing>";
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  // The path is taken exactly as spelled, with no DOS matching, so the tests can tell which
  // spelling is on the disk. lstat also counts a symbolic link whose target is missing.
  return lstat(path.c_str(), &st) == 0;
}

// --- DOS names -------------------------------------------------------------

TEST(TranslateName, MapsDosNamesOntoTheDriveFolders) {
  TempFolder t;
  MakeFile(t / "bbs/Data/mail.hdr", "");
  MakeFile(t / "bbs/CONFIG.SL2", "");
  MakeFile(t / "both/FILE.TXT", "upper");
  MakeFile(t / "both/File.txt", "mixed");
  ScopedEnv c("ZUNK_DRIVE_C", t.Path.c_str());
  ScopedEnv d("ZUNK_DRIVE_D", (t.Path + "/bbs/").c_str());   // trailing slash
  // The null value leaves drive E without a folder, for the case that expects StatusPathNotFound.
  ScopedEnv e("ZUNK_DRIVE_E", nullptr);

  struct Case {
    const char* Name;
    std::string Input;
    Status Expected;
    std::string Path;
  };
  const std::string T = t.Path;
  const Case cases[] = {
      {"folders and file matched without case", "C:\\BBS\\DATA\\MAIL.HDR", StatusOk,
       T + "/bbs/Data/mail.hdr"},
      {"drive letter in lower case", "c:\\bbs\\config.sl2", StatusOk, T + "/bbs/CONFIG.SL2"},
      {"drive followed directly by a name", "C:bbs\\Config.Sl2", StatusOk, T + "/bbs/CONFIG.SL2"},
      {"drive folder with a trailing slash", "D:\\data\\MAIL.HDR", StatusOk,
       T + "/bbs/Data/mail.hdr"},
      {"drive alone", "C:", StatusOk, T},
      {"drive without a setting", "E:\\BBS\\CONFIG.SL2", StatusPathNotFound, ""},
      {"POSIX path unchanged", T + "/bbs/CONFIG.SL2", StatusOk, T + "/bbs/CONFIG.SL2"},
      {"absolute name with backslashes", T + "\\BBS\\data\\Mail.Hdr", StatusOk,
       T + "/bbs/Data/mail.hdr"},
      {"exact spelling preferred", "C:\\both\\File.txt", StatusOk, T + "/both/File.txt"},
      {"exact upper spelling preferred", "C:\\both\\FILE.TXT", StatusOk, T + "/both/FILE.TXT"},
      {"several spellings: first in byte order", "C:\\both\\file.TXT", StatusOk,
       T + "/both/FILE.TXT"},
      {"new file keeps the given spelling", "C:\\BBS\\DATA\\New.Hdr", StatusOk,
       T + "/bbs/Data/New.Hdr"},
      {"missing folder and all behind it kept", "C:\\Nope\\Data\\X.HDR", StatusOk,
       T + "/Nope/Data/X.HDR"},
      {"root-relative name", "\\NO_SUCH_ZUNK_FOLDER\\", StatusOk, "/NO_SUCH_ZUNK_FOLDER/"},
      {"doubled separators", "C:\\\\bbs\\\\config.sl2", StatusOk, T + "/bbs/CONFIG.SL2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    std::string original = k.Input;
    std::string path = "<untouched>";
    // The drive becomes its folder, backslashes become slashes, and each part is looked up without
    // case: C:\BBS\DATA\MAIL.HDR finds bbs, then Data, then mail.hdr. An exact match wins.
    // Otherwise the first in byte order does, so file.TXT gives FILE.TXT, because 'I' (73) sorts
    // before 'i' (105). From the first part not found onwards, the given spelling stays.
    EXPECT_EQ(TranslateName(k.Input, &path), k.Expected);
    // The path is compared after a success alone; what it holds after a failure is left open.
    if (k.Expected == StatusOk) {
      EXPECT_EQ(path, k.Path);
    }
    EXPECT_EQ(k.Input, original);
  }
}

TEST(TranslateName, RelativeNamesStartAtTheCurrentFolder) {
  TempFolder t;
  MakeFile(t / "bbs/Data/mail.hdr", "");
  MakeFile(t / "Feedback.Msg", "typed");
  ScopedChdir in(t.Path);
  struct Case {
    const char* Input;
    const char* Path;
  } cases[] = {
      {"BBS\\DATA\\MAIL.HDR", "bbs/Data/mail.hdr"},
      {"FEEDBACK.MSG", "Feedback.Msg"},
      {"Feedback.Msg", "Feedback.Msg"},
      {"DATA\\", "DATA/"},
      {".\\bbs\\..\\BBS\\data", "./bbs/../bbs/Data"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Input);
    std::string path;
    ASSERT_EQ(TranslateName(k.Input, &path), StatusOk);
    EXPECT_EQ(path, k.Path);
  }
  // The file written under one spelling is read back under the other.
  int h = -1;
  ASSERT_EQ(OpenFile("FEEDBACK.MSG", &h), StatusOk);
  char buf[5];
  EXPECT_EQ(ReadFile(h, 0, buf, 5), StatusOk);
  EXPECT_EQ(std::string(buf, 5), "typed");
  EXPECT_EQ(CloseFile(h), StatusOk);
  int64_t size = 0;
  EXPECT_EQ(FindFile("FEEDBACK.MSG", &size), StatusOk);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(FindFile("BBS\\DATA\\NOPE.HDR", &size), StatusFileNotFound);
}

// --- Opening, creating, finding, deleting -----------------------------------

TEST(Files, OpenNeverCreatesAndTellsMissingFileFromMissingFolder) {
  TempFolder t;
  MakeFile(t / "bbs/CONFIG.SL2", "cfg");
  ScopedEnv c("ZUNK_DRIVE_C", t.Path.c_str());
  struct Case {
    const char* Name;
    Status Expected;
  } cases[] = {
      {"C:\\BBS\\NODES.SL2", StatusFileNotFound},
      {"C:\\NOPE\\NODES.SL2", StatusPathNotFound},
      {"C:\\BBS\\CONFIG.SL2\\NODES.SL2", StatusPathNotFound},   // a file on the way
      {"C:\\BBS", StatusAccessDenied},                          // a folder
      {"Q:\\BBS\\NODES.SL2", StatusPathNotFound},               // no drive setting
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    int h = -1;
    EXPECT_EQ(OpenFile(k.Name, &h), k.Expected);
    // A failed open leaves the caller's handle as it was, so -1 still marks it as not open.
    EXPECT_EQ(h, -1);
  }
  // The failed opens must not have left an empty file or a new folder behind.
  EXPECT_FALSE(Exists(t / "bbs/NODES.SL2"));
  EXPECT_FALSE(Exists(t / "NOPE"));
}

TEST(Files, CreateTruncatesAndCreateNewRefusesAnExistingFile) {
  TempFolder t;
  MakeFile(t / "Old.Dat", "old content");
  ScopedEnv c("ZUNK_DRIVE_C", t.Path.c_str());

  int h = -1;
  // The name is matched to Old.Dat, so that file is emptied. The Exists check below makes sure
  // that no OLD.DAT was made beside it.
  ASSERT_EQ(CreateFile("C:\\OLD.DAT", &h), StatusOk);   // the existing spelling
  int64_t size = -1;
  EXPECT_EQ(FileSize(h, &size), StatusOk);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(CloseFile(h), StatusOk);
  EXPECT_FALSE(Exists(t / "OLD.DAT"));

  h = -1;
  // Linux would let old.dat and Old.Dat exist side by side. The refusal comes from matching the
  // name without case before creating.
  EXPECT_EQ(CreateNewFile("C:\\old.dat", &h), StatusFileExists);
  EXPECT_EQ(h, -1);
  ASSERT_EQ(CreateNewFile("C:\\Fresh.Dat", &h), StatusOk);
  EXPECT_EQ(WriteFile(h, 0, "abc", 3), StatusOk);
  EXPECT_EQ(CloseFile(h), StatusOk);
  EXPECT_EQ(Contents(t / "Fresh.Dat"), "abc");
  EXPECT_EQ(CreateFile("C:\\NOPE\\X.DAT", &h), StatusPathNotFound);

  // The descriptors do not leak into programs this one starts.
  ASSERT_EQ(OpenFile("C:\\FRESH.DAT", &h), StatusOk);
  // A handle is a plain file descriptor, so fcntl can ask about it directly.
  EXPECT_NE(fcntl(h, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(CloseFile(h), StatusOk);
}

TEST(Files, FindFileSeesRegularFilesOnlyAndDeleteRemoves) {
  TempFolder t;
  MakeFile(t / "bbs/user.sl2", std::string(1234, 'u'));
  ScopedEnv c("ZUNK_DRIVE_C", t.Path.c_str());
  int64_t size = -1;
  EXPECT_EQ(FindFile("C:\\BBS\\USER.SL2", &size), StatusOk);
  EXPECT_EQ(size, 1234);
  struct Case {
    const char* Name;
    Status Expected;
  } missing[] = {
      {"C:\\BBS", StatusFileNotFound},
      {"/dev/null", StatusFileNotFound},
      {"C:\\BBS\\CHAT.SL2", StatusFileNotFound},
      {"C:\\NOPE\\CHAT.SL2", StatusPathNotFound},
  };
  for (const Case& k : missing) {
    SCOPED_TRACE(k.Name);
    size = -1;
    // A folder and a device do exist, but they count as not found because they are not regular
    // files. A missing parent folder has its own status, and in each case size keeps the -1 set
    // before the call.
    EXPECT_EQ(FindFile(k.Name, &size), k.Expected);
    EXPECT_EQ(size, -1);
  }
  EXPECT_EQ(DeleteFile("C:\\bbs\\User.Sl2"), StatusOk);
  EXPECT_FALSE(Exists(t / "bbs/user.sl2"));
  // The folder is still there, so the second delete reports the file as missing and not the path.
  EXPECT_EQ(DeleteFile("C:\\BBS\\USER.SL2"), StatusFileNotFound);
  EXPECT_EQ(DeleteFile("C:\\NOPE\\USER.SL2"), StatusPathNotFound);
}

TEST(Files, MakeFolderMakesTheWholePathAndFullPathIsLexical) {
  TempFolder t;
  ScopedEnv c("ZUNK_DRIVE_C", t.Path.c_str());
  // Neither folder exists yet, so both are made, in the spelling given.
  EXPECT_EQ(MakeFolder("C:\\BBS\\DATA"), StatusOk);
  EXPECT_TRUE(std::filesystem::is_directory(t / "BBS/DATA"));
  EXPECT_EQ(MakeFolder((t / "BBS/DATA").c_str()), StatusOk);   // already there
  MakeFile(t / "plain", "x");
  // A plain file in the middle of the path blocks it, which gives StatusPathNotFound. When the
  // last part itself is a plain file, as in the next check, the status is StatusAccessDenied.
  EXPECT_EQ(MakeFolder((t / "plain/below").c_str()), StatusPathNotFound);
  EXPECT_EQ(MakeFolder((t / "plain").c_str()), StatusAccessDenied);

  struct Case {
    std::string Name;
    std::string Expected;
  } cases[] = {
      {"/a/./b/../c/", "/a/c"},
      {"/", "/"},
      {"/..", "/"},
      {"C:\\BBS\\.\\MAIL", t.Path + "/BBS/MAIL"},
      {"sub/../other", t.Path + "/other"},
  };
  ScopedChdir here(t.Path);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    std::string path;
    // The name is worked out as text, without asking the disk: sub and /a/b need not exist for
    // ".." to remove them. At the root, ".." has nothing to remove, so "/.." stays "/". A relative
    // name is joined to the current folder, which is why the test moves into t.Path.
    EXPECT_EQ(FullPath(k.Name.c_str(), &path), StatusOk);
    EXPECT_EQ(path, k.Expected);
  }
}

// --- Transfers ---------------------------------------------------------------

TEST(Files, ReadAndWriteAtOffsets) {
  TempFolder t;
  MakeFile(t / "rec.dat", "0123456789");
  int h = -1;
  ASSERT_EQ(OpenFile((t / "rec.dat").c_str(), &h), StatusOk);

  EXPECT_EQ(WriteFile(h, 4, "ab", 2), StatusOk);
  // The file has 10 bytes, so bytes 10 and 11 become the gap and the size is 12 + 2 = 14.
  EXPECT_EQ(WriteFile(h, 12, "XY", 2), StatusOk);   // past the end: a gap of zeros
  int64_t size = 0;
  EXPECT_EQ(FileSize(h, &size), StatusOk);
  EXPECT_EQ(size, 14);
  // The explicit length of 14 is needed because the string would otherwise end at the first zero
  // byte.
  EXPECT_EQ(Contents(t / "rec.dat"), std::string("0123ab6789\0\0XY", 14));

  char buf[8] = {};
  EXPECT_EQ(ReadFile(h, 3, buf, 4), StatusOk);
  EXPECT_EQ(std::string(buf, 4), "3ab6");
  EXPECT_EQ(ReadFile(h, 14, buf, 0), StatusOk);   // nothing, at the end
  // Of the 8 bytes asked for, bytes 10 to 13 exist. A read that cannot be filled is a failure with
  // its own status, not a success with a smaller count.
  EXPECT_EQ(ReadFile(h, 10, buf, 8), StatusShortRead);
  EXPECT_EQ(ReadFile(h, 100, buf, 1), StatusShortRead);

  EXPECT_EQ(TruncateFile(h, 5), StatusOk);
  EXPECT_EQ(FileSize(h, &size), StatusOk);
  EXPECT_EQ(size, 5);
  // Five bytes are left, so a read of two at offset 4 finds one.
  EXPECT_EQ(ReadFile(h, 4, buf, 2), StatusShortRead);

  // Negative offsets and ranges past the largest offset never reach the system.
  EXPECT_EQ(ReadFile(h, -1, buf, 1), StatusInvalidData);
  EXPECT_EQ(WriteFile(h, -12, buf, 1), StatusInvalidData);
  // The offset is valid in itself, but the end of the range, INT64_MAX + 2, would overflow.
  EXPECT_EQ(WriteFile(h, INT64_MAX, buf, 2), StatusInvalidData);
  EXPECT_EQ(TruncateFile(h, -1), StatusInvalidData);
  // The size is still 5, so the refused writes and the refused truncation changed nothing.
  EXPECT_EQ(FileSize(h, &size), StatusOk);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(CloseFile(h), StatusOk);
}

TEST(Files, LargeTransfersComeBackWhole) {
  TempFolder t;
  int h = -1;
  ASSERT_EQ(CreateFile((t / "big.dat").c_str(), &h), StatusOk);
  std::vector<uint8_t> out(3 << 20), in(out.size());
  // i * 7 alone repeats every 256 bytes, so a misplaced page would look right. Adding i >> 12
  // makes neighbouring 4096-byte pages differ: byte 0 is 0 and byte 4096 is 1.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  // Starting at offset 1 keeps the 3 MiB transfer off the page boundaries.
  ASSERT_EQ(WriteFile(h, 1, out.data(), static_cast<uint32_t>(out.size())), StatusOk);
  ASSERT_EQ(ReadFile(h, 1, in.data(), static_cast<uint32_t>(in.size())), StatusOk);
  EXPECT_EQ(in, out);
  EXPECT_EQ(CommitFile(h), StatusOk);
  EXPECT_EQ(CloseFile(h), StatusOk);
}

TEST(Files, FailuresGiveTheirDosNumbers) {
  TempFolder t;
  MakeFile(t / "f.dat", "x");
  char buf[4] = {};
  int64_t size = 0;
  int dup = -1;
  // A handle that is not open.
  const int bad = 987;
  EXPECT_EQ(ReadFile(bad, 0, buf, 1), StatusInvalidHandle);
  EXPECT_EQ(ReadFile(bad, 0, buf, 0), StatusInvalidHandle);
  EXPECT_EQ(WriteFile(bad, 0, buf, 1), StatusInvalidHandle);
  EXPECT_EQ(FileSize(bad, &size), StatusInvalidHandle);
  EXPECT_EQ(TruncateFile(bad, 0), StatusInvalidHandle);
  EXPECT_EQ(CloseFile(bad), StatusInvalidHandle);
  EXPECT_EQ(CommitFile(bad), StatusInvalidHandle);
  EXPECT_EQ(DuplicateHandle(bad, &dup), StatusInvalidHandle);
  EXPECT_EQ(LockRegion(bad, true, 0, 12), StatusInvalidHandle);
  EXPECT_EQ(LockWholeFile(bad, true), StatusInvalidHandle);

  // A full disk, as a file-size limit gives it (the device /dev/full is
  // no file the services open).
  pid_t full = fork();
  ASSERT_GE(full, 0);
  if (full == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {2, 2};
    setrlimit(RLIMIT_FSIZE, &lim);
    int fd = -1;
    if (OpenFile((t / "f.dat").c_str(), &fd) != StatusOk) _exit(0);
    _exit(WriteFile(fd, 4, "abc", 3));
  }
  int fullStatus = 0;
  ASSERT_EQ(waitpid(full, &fullStatus, 0), full);
  ASSERT_TRUE(WIFEXITED(fullStatus));
  EXPECT_EQ(WEXITSTATUS(fullStatus), StatusShortWrite);

  // Out of handles, in a child so that the limit stays there.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct rlimit lim = {16, 16};
    setrlimit(RLIMIT_NOFILE, &lim);
    Status last = StatusOk;
    for (int i = 0; i < 32 && last == StatusOk; ++i) {
      int fd;
      last = OpenFile((t / "f.dat").c_str(), &fd);
    }
    _exit(last);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), StatusTooManyOpenFiles);

  // The rest of the mapping, for conditions a test cannot bring about.
  struct Case {
    int Error;
    Status Expected;
  } cases[] = {
      {EACCES, StatusAccessDenied},  {EROFS, StatusAccessDenied},
      {ENOMEM, StatusInsufficientMemory}, {ENOLCK, StatusShareBufferOverflow},
      {EDQUOT, StatusShortWrite},    {EIO, StatusGeneralFailure},
      {0, StatusGeneralFailure},   // a failure without a reason must not read as success
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Error);
    EXPECT_EQ(StatusFromErrno(k.Error), k.Expected);
  }
}

// Several files flushed together: every file is flushed whatever another's
// flush gives, the first failure in the order of the handles is the one
// named, as many handles as the call is given, and a child forked after the
// flushes of its parent flushes on its own (its parent's helpers are not
// there to be waited for).
TEST(Files, FlushesTogetherNameTheFirstFailure) {
  TempFolder t;
  std::vector<int> good;
  for (int i = 0; i < 10; ++i) {
    int h = -1;
    ASSERT_EQ(CreateFile((t / ("f" + std::to_string(i))).c_str(), &h), StatusOk);
    ASSERT_EQ(WriteFile(h, 0, "abc", 3), StatusOk);
    good.push_back(h);
  }
  const int bad = 987;   // not open
  struct Case {
    const char* Name;
    std::vector<int> Bad;   // the places given a handle that is not open
    int Count;
    int Failed;             // -1: none
  };
  const Case cases[] = {
      {"one file", {}, 1, -1},
      {"three files", {}, 3, -1},
      {"more files than helpers", {}, 10, -1},
      {"the first", {0}, 3, 0},
      {"the second", {1}, 3, 1},
      {"the last of three", {2}, 3, 2},
      {"the second and the third", {1, 2}, 3, 1},
      {"the last of ten", {9}, 10, 9},
      {"one the program's thread takes after a helper's", {3, 9}, 10, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<int> handles(good.begin(), good.begin() + c.Count);
    for (int at : c.Bad) handles[static_cast<std::size_t>(at)] = bad;
    int failed = -1;
    const Status s = CommitFiles(handles.data(), c.Count, &failed);
    EXPECT_EQ(s, c.Failed < 0 ? StatusOk : StatusInvalidHandle);
    if (c.Failed >= 0) {
      EXPECT_EQ(failed, c.Failed);
    }
  }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(10);
    int failed = -1;
    _exit(CommitFiles(good.data(), 3, &failed) == StatusOk &&
                  CommitFiles(good.data(), 10, &failed) == StatusOk
              ? 0
              : 1);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus)) << "the child was stopped by signal " << WTERMSIG(wstatus);
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  for (int h : good) EXPECT_EQ(CloseFile(h), StatusOk);
}

// --- What is planted where a file is expected -----------------------------------

// Each call of the file services that opens a name, against what another user
// may plant there: a link to a file of the BBS's user, a FIFO that nobody
// opens, a device, a folder. Every call answers at once (a child with an
// alarm would be killed by it), and the victim keeps its bytes.
TEST(Files, PlantedLinksFifosDevicesAndFoldersAreRefusedAtOnce) {
  enum Planted { Link, DanglingLink, Fifo, Device, Folder };
  enum Call { Open, OpenOwn, CreateNew, Append, ReadWhole };
  struct Case {
    const char* Name;
    Planted What;
    Call Op;
    Status Expected;
    const char* Cause;   // the start of the noted failure's text
  };
  const std::vector<Case> cases = {
      // The log's one append.
      {"log: link to a victim", Link, Append, StatusAccessDenied, "a symbolic link"},
      {"log: dangling link", DanglingLink, Append, StatusAccessDenied, "a symbolic link"},
      {"log: FIFO", Fifo, Append, StatusAccessDenied, "not a regular file"},
      {"log: device", Device, Append, StatusAccessDenied, "not a regular file but a character device"},
      {"log: folder", Folder, Append, StatusAccessDenied, "Is a directory"},
      // The journal, opened when it is there.
      {"journal: link to a victim", Link, OpenOwn, StatusAccessDenied, "a symbolic link"},
      {"journal: FIFO", Fifo, OpenOwn, StatusAccessDenied, "not a regular file but a FIFO"},
      // Spool files and repair backups, made new.
      {"new file: link to a victim", Link, CreateNew, StatusFileExists, "File exists"},
      {"new file: dangling link", DanglingLink, CreateNew, StatusFileExists, "File exists"},
      {"new file: FIFO", Fifo, CreateNew, StatusFileExists, "File exists"},
      // A base's file, opened as the sysop named it: a link is followed, but
      // only to a regular file.
      {"base file: FIFO", Fifo, Open, StatusAccessDenied, "not a regular file but a FIFO"},
      {"base file: device", Device, Open, StatusAccessDenied, "not a regular file but a character device"},
      // A drop file or a kept feedback, read whole.
      {"read: FIFO", Fifo, ReadWhole, StatusAccessDenied, "not a regular file but a FIFO"},
      {"read: device", Device, ReadWhole, StatusAccessDenied, "not a regular file but a character device"},
      {"read: folder", Folder, ReadWhole, StatusAccessDenied, "not a regular file but a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder t;
    const std::string victim = t / "victim";
    MakeFile(victim, "secret");
    chmod(victim.c_str(), 0600);
    std::string name = t / "planted";
    switch (c.What) {
      case Link: ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0); break;
      case DanglingLink: ASSERT_EQ(symlink((t / "nothing").c_str(), name.c_str()), 0); break;
      case Fifo: ASSERT_EQ(mkfifo(name.c_str(), 0666), 0); break;
      case Device: name = "/dev/null"; break;
      case Folder: ASSERT_EQ(mkdir(name.c_str(), 0777), 0); break;
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(5);
      int h = -1;
      std::string data;
      Status s = StatusOk;
      switch (c.Op) {
        case Open: s = OpenFile(name.c_str(), &h); break;
        case OpenOwn: s = OpenOwnFile(name.c_str(), &h); break;
        case CreateNew: s = CreateNewFile(name.c_str(), &h); break;
        case Append: s = AppendFile(name.c_str(), "line\n", 5); break;
        case ReadWhole: s = ReadWholeFile(name.c_str(), &data, 1000); break;
      }
      if (h >= 0) WriteFile(h, 0, "overwritten", 11);
      const FileFailure& f = LastFileFailure();
      const bool named = f.Name == name && f.Text.rfind(c.Cause, 0) == 0 && f.Code == s;
      _exit(s | (named ? 0 : 0x80));
    }
    int w = 0;
    ASSERT_EQ(waitpid(pid, &w, 0), pid);
    ASSERT_TRUE(WIFEXITED(w)) << "the call did not return";
    EXPECT_EQ(WEXITSTATUS(w) & 0x7F, c.Expected);
    EXPECT_EQ(WEXITSTATUS(w) & 0x80, 0) << "the failure is not noted with its cause";
    EXPECT_EQ(Contents(victim), "secret");
  }
}

// The append to a file that must be there already: one look, by the open.
// Nothing is made for a name that is not there; a folder, a FIFO nobody
// reads and a device are passed by like a missing name, without waiting and
// without a noted failure, and none of them has its bytes made, nor has a
// link that leads to no regular file; a link to a file is refused with its
// cause and the file keeps its bytes; another spelling of the name is not
// the file.
TEST(Files, AppendingToAFileThatIsThereMakesNoneAndPassesOthersBy) {
  enum Planted { None, Regular, OtherSpelling, Folder, Fifo, Device, Link, DanglingLink, LinkToFolder };
  struct Case {
    const char* Name;
    Planted What;
    Status Expected;
  };
  const std::vector<Case> cases = {
      {"nothing there", None, StatusFileNotFound},
      {"a regular file", Regular, StatusOk},
      {"the name in capitals", OtherSpelling, StatusFileNotFound},
      {"a folder", Folder, StatusFileNotFound},
      {"a FIFO nobody reads", Fifo, StatusFileNotFound},
      {"a device", Device, StatusFileNotFound},
      {"a link to a victim", Link, StatusAccessDenied},
      {"a dangling link", DanglingLink, StatusFileNotFound},
      {"a link to a folder", LinkToFolder, StatusFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder t;
    const std::string victim = t / "victim";
    MakeFile(victim, "secret");
    std::string name = t / "zunk.log";
    switch (c.What) {
      case None: break;
      case Regular: MakeFile(name, "old\n"); break;
      case OtherSpelling: MakeFile(t / "ZUNK.LOG", "old\n"); break;
      case Folder: ASSERT_EQ(mkdir(name.c_str(), 0777), 0); break;
      case Fifo: ASSERT_EQ(mkfifo(name.c_str(), 0666), 0); break;
      case Device: name = "/dev/null"; break;
      case Link: ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0); break;
      case DanglingLink: ASSERT_EQ(symlink((t / "nothing").c_str(), name.c_str()), 0); break;
      case LinkToFolder: ASSERT_EQ(symlink(t.Path.c_str(), name.c_str()), 0); break;
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(5);
      NoteFileFailure("", {}, {}, StatusOk);
      int made = 0;
      const Status s = AppendExistingFile(
          name.c_str(),
          [](void* context) {
            ++*static_cast<int*>(context);
            return std::string("line\n");
          },
          &made);
      const FileFailure& f = LastFileFailure();
      // A failure is noted with its cause; passing by notes nothing.
      const bool noted = s == StatusAccessDenied ? f.Code == s && f.Text.rfind("a symbolic link", 0) == 0
                                                 : f.Code == StatusOk;
      // The bytes are made for a file that is there, once, and otherwise never.
      const bool asked = made == (s == StatusOk ? 1 : 0);
      _exit(s | (noted ? 0 : 0x80) | (asked ? 0 : 0x40));
    }
    int w = 0;
    ASSERT_EQ(waitpid(pid, &w, 0), pid);
    ASSERT_TRUE(WIFEXITED(w)) << "the call did not return";
    EXPECT_EQ(WEXITSTATUS(w) & 0x3F, c.Expected);
    EXPECT_EQ(WEXITSTATUS(w) & 0x80, 0) << "noted otherwise than its outcome asks";
    EXPECT_EQ(WEXITSTATUS(w) & 0x40, 0) << "the bytes were made for no file, or more than once";
    EXPECT_EQ(Contents(victim), "secret");
    if (c.What == Regular) {
      EXPECT_EQ(Contents(name), "old\nline\n");
    }
    if (c.What == OtherSpelling) {
      EXPECT_EQ(Contents(t / "ZUNK.LOG"), "old\n");
    }
    if (c.What == None || c.What == OtherSpelling || c.What == DanglingLink) {
      EXPECT_FALSE(std::filesystem::exists(t / "zunk.log"));
      EXPECT_FALSE(std::filesystem::exists(t / "nothing"));
    }
  }
}

// The system's own words for a failure, and a regular file through a link
// still opened where the sysop may have linked it.
TEST(Files, FailuresAreNotedInTheSystemsWords) {
  TempFolder t;
  MakeFile(t / "real.dat", "abc");
  ASSERT_EQ(symlink((t / "real.dat").c_str(), (t / "link.dat").c_str()), 0);
  int h = -1;
  ASSERT_EQ(OpenFile((t / "link.dat").c_str(), &h), StatusOk);
  CloseFile(h);
  ASSERT_EQ(OpenOwnFile((t / "real.dat").c_str(), &h), StatusOk);
  CloseFile(h);

  const std::string missing = t / "missing.dat";
  EXPECT_EQ(OpenFile(missing.c_str(), &h), StatusFileNotFound);
  EXPECT_EQ(LastFileFailure().Operation, "open");
  EXPECT_EQ(LastFileFailure().Name, missing);
  EXPECT_EQ(LastFileFailure().Text, "No such file or directory");
  int64_t size = 0;
  // Not finding a file is an answer, and leaves the open's failure noted.
  EXPECT_EQ(FindFile(missing.c_str(), &size), StatusFileNotFound);
  EXPECT_EQ(LastFileFailure().Operation, "open");
  if (geteuid() != 0) {
    MakeFile(t / "locked.dat", "x");
    chmod((t / "locked.dat").c_str(), 0);
    EXPECT_EQ(OpenFile((t / "locked.dat").c_str(), &h), StatusAccessDenied);
    EXPECT_EQ(LastFileFailure().Text, "Permission denied");
  }
  char buf[4];
  EXPECT_EQ(ReadFile(987, 0, buf, 1), StatusInvalidHandle);
  EXPECT_EQ(LastFileFailure().Operation, "read");
  EXPECT_EQ(LastFileFailure().Name, "");
  EXPECT_EQ(LastFileFailure().Text, "Bad file descriptor");
}

// --- Region locks --------------------------------------------------------------

// A child process that opens the file itself, runs one lock operation on
// command and answers with its status: a node of its own.
struct Node {
  pid_t Pid = -1;
  // The parent's write end of the command pipe; FromChild is its read end of the answer pipe.
  // StopNode closes both.
  int ToChild = -1;
  int FromChild = -1;
};

// Each command is a single byte, so one read takes it whole and no framing is needed.
enum NodeCommand : char { kLockHeader = 'L', kUnlockHeader = 'U', kQuit = 'Q' };

// Starts the child and returns at once. The child opens the file itself after the fork, because an
// inherited handle would share the parent's open file and so also its locks.
Node StartNode(const std::string& path) {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) std::abort();
  Node n;
  n.Pid = fork();
  if (n.Pid < 0) std::abort();
  if (n.Pid == 0) {
    // Each side closes the pipe ends it does not use. If the child kept down[1], its own copy
    // would stop the read below from ever seeing the end of input should the parent go away.
    close(down[1]);
    close(up[0]);
    int h = -1;
    Status opened = OpenFile(path.c_str(), &h);
    char command;
    while (read(down[0], &command, 1) == 1 && command != kQuit) {
      // If the open failed, every command is answered with the status of that failure, so the
      // caller's check on Ask shows it.
      Status s = opened != StatusOk ? opened : LockRegion(h, command == kLockHeader, 0, 12);
      unsigned char answer = static_cast<unsigned char>(s);
      if (write(up[1], &answer, 1) != 1) break;
    }
    // The child must not return into the test that forked it.
    _exit(0);
  }
  close(down[0]);
  // With a copy of up[1] left open here, Ask would block for good after the child's death instead
  // of reading the end of the pipe.
  close(up[1]);
  n.ToChild = down[1];
  n.FromChild = up[0];
  return n;
}

// Sends a command and waits for its answer, so on return the child has already taken or released
// its lock and the tests need no sleeps. A broken pipe gives 0xFFFF, which no one-byte answer can
// equal.
Status Ask(const Node& n, NodeCommand command) {
  char c = command;
  if (write(n.ToChild, &c, 1) != 1) return 0xFFFF;
  unsigned char answer;
  if (read(n.FromChild, &answer, 1) != 1) return 0xFFFF;
  return answer;
}

// Ends the child by the quit command or by a kill, then waits for it. The wait matters: once the
// child is gone the system has closed its files and dropped their locks, so the caller can test
// the region straight away.
void StopNode(Node& n, bool orderly) {
  if (orderly) {
    char c = kQuit;
    (void)!write(n.ToChild, &c, 1);
  } else {
    // SIGKILL leaves the child no chance to unlock, so it is up to the system to release the
    // region.
    kill(n.Pid, SIGKILL);
  }
  int wstatus;
  waitpid(n.Pid, &wstatus, 0);
  close(n.ToChild);
  close(n.FromChild);
}

// The status that a fresh handle of another process gets for the header lock.
Status LockFromAnotherProcess(const std::string& path) {
  Node n = StartNode(path);
  Status s = Ask(n, kLockHeader);
  // If the probe got the lock, it goes with the child, so asking leaves the file as it was.
  StopNode(n, true);
  return s;
}

TEST(Locks, AnotherProcessHoldingTheHeaderMakesUsWait) {
  TempFolder t;
  MakeFile(t / "MAIL.HDR", std::string(64, '\0'));
  const std::string path = t / "MAIL.HDR";
  int h = -1;
  ASSERT_EQ(OpenFile(path.c_str(), &h), StatusOk);

  for (bool orderly : {true, false}) {
    SCOPED_TRACE(orderly ? "child unlocks" : "child is killed holding the lock");
    Node n = StartNode(path);
    ASSERT_EQ(Ask(n, kLockHeader), StatusOk);
    EXPECT_EQ(LockRegion(h, true, 0, 12), StatusLockViolation);
    // The header lock covers bytes 0 to 11. Byte 11 is its last, while the region starting at 12
    // only touches it and stays free.
    EXPECT_EQ(LockRegion(h, true, 11, 1), StatusLockViolation);   // overlaps
    EXPECT_EQ(LockWholeFile(h, true), StatusLockViolation);
    EXPECT_EQ(LockRegion(h, true, 12, 4), StatusOk);              // beside it
    EXPECT_EQ(LockRegion(h, false, 12, 4), StatusOk);
    if (orderly) {
      ASSERT_EQ(Ask(n, kUnlockHeader), StatusOk);
    }
    StopNode(n, orderly);
    // The same check serves both rounds: the region must be free after an unlock and equally after
    // the holder's death.
    EXPECT_EQ(LockRegion(h, true, 0, 12), StatusOk);
    EXPECT_EQ(LockRegion(h, false, 0, 12), StatusOk);
  }
  EXPECT_EQ(CloseFile(h), StatusOk);
}

TEST(Locks, HandlesOfOneProcessExcludeEachOtherAndSurviveOtherCloses) {
  TempFolder t;
  MakeFile(t / "MAIL.MSG", std::string(64, '\0'));
  const std::string path = t / "MAIL.MSG";
  int first = -1, second = -1;
  ASSERT_EQ(OpenFile(path.c_str(), &first), StatusOk);
  ASSERT_EQ(OpenFile(path.c_str(), &second), StatusOk);
  ASSERT_EQ(LockRegion(first, true, 0, 12), StatusOk);
  // Classic per-process record locks would let the second handle in, and closing it would then
  // drop the lock of the first. Here a lock belongs to the open file behind a handle.
  EXPECT_EQ(LockRegion(second, true, 0, 12), StatusLockViolation);

  // The second handle of a size resynchronisation, opened and closed while
  // the header is held, must leave the lock in place; so must the duplicate
  // that a flush on an old system closes.
  EXPECT_EQ(CloseFile(second), StatusOk);
  EXPECT_EQ(LockFromAnotherProcess(path), StatusLockViolation);
  int dup = -1;
  // A duplicate shares the open file of the first handle, and that file lives until the last of
  // its handles is closed, so the lock outlasts this close.
  ASSERT_EQ(DuplicateHandle(first, &dup), StatusOk);
  EXPECT_NE(dup, first);
  EXPECT_EQ(CloseFile(dup), StatusOk);
  EXPECT_EQ(LockFromAnotherProcess(path), StatusLockViolation);

  EXPECT_EQ(LockRegion(first, false, 0, 12), StatusOk);
  EXPECT_EQ(LockFromAnotherProcess(path), StatusOk);

  // A whole-file lock keeps out every region, and its release lets them in.
  ASSERT_EQ(OpenFile(path.c_str(), &second), StatusOk);
  ASSERT_EQ(LockWholeFile(first, true), StatusOk);
  // The file has 64 bytes, so this region lies far past its end. Locks cover ranges of offsets,
  // whether or not data is there.
  EXPECT_EQ(LockRegion(second, true, 1000000, 12), StatusLockViolation);
  EXPECT_EQ(LockWholeFile(first, false), StatusOk);
  EXPECT_EQ(LockRegion(second, true, 0, 12), StatusOk);
  EXPECT_EQ(CloseFile(second), StatusOk);

  // Closing the handle that holds a lock gives it up.
  ASSERT_EQ(LockRegion(first, true, 0, 12), StatusOk);
  EXPECT_EQ(CloseFile(first), StatusOk);
  EXPECT_EQ(LockFromAnotherProcess(path), StatusOk);
}

// Whether anybody at all holds the header, asked through the handle that
// may hold it itself: its own lock counts, and so does another handle's of
// this process and another process's, as a second handle would see them.
TEST(Locks, TheHeldQuestionSeesTheHandlesOwnLockAndEveryOther) {
  TempFolder t;
  MakeFile(t / "MAIL.HDR", std::string(64, '\0'));
  const std::string path = t / "MAIL.HDR";
  int mine = -1, other = -1;
  ASSERT_EQ(OpenFile(path.c_str(), &mine), StatusOk);
  ASSERT_EQ(OpenFile(path.c_str(), &other), StatusOk);
  const auto held = [&] {
    bool h = true;
    EXPECT_EQ(QueryRegionHeld(mine, 0, 12, &h), StatusOk);
    return h;
  };
  const auto taken = [&] {
    bool l = true;
    EXPECT_EQ(QueryRegionLock(mine, 0, 12, &l), StatusOk);
    return l;
  };
  EXPECT_FALSE(held());
  ASSERT_EQ(LockRegion(mine, true, 0, 12), StatusOk);
  EXPECT_TRUE(held());
  EXPECT_FALSE(taken());   // its own lock is nobody else's
  ASSERT_EQ(LockRegion(mine, false, 0, 12), StatusOk);
  EXPECT_FALSE(held());
  ASSERT_EQ(LockRegion(other, true, 4, 2), StatusOk);   // a part of the header
  EXPECT_TRUE(held());
  EXPECT_TRUE(taken());
  ASSERT_EQ(LockRegion(other, false, 4, 2), StatusOk);
  Node n = StartNode(path);
  ASSERT_EQ(Ask(n, kLockHeader), StatusOk);
  EXPECT_TRUE(held());
  EXPECT_TRUE(taken());
  StopNode(n, true);
  EXPECT_FALSE(held());
  bool h = true;
  EXPECT_EQ(QueryRegionHeld(mine, 0, 0, &h), StatusOk);   // an empty region
  EXPECT_FALSE(h);
  EXPECT_EQ(CloseFile(other), StatusOk);
  EXPECT_EQ(CloseFile(mine), StatusOk);
  EXPECT_EQ(QueryRegionHeld(mine, 0, 12, &h), StatusInvalidHandle);
}

// The questions of several handles at once answer as each would alone: a
// handle's own lock is nobody else's, a second handle of the file sees it,
// and another process's lock is seen through every handle; a handle that
// is not open is named, the first of them in the order of the handles.
TEST(Locks, QuestionsAskedTogetherAnswerAsEachAlone) {
  TempFolder t;
  std::vector<std::string> paths;
  std::vector<int> own, second;
  for (const char* name : {"MAIL.HDR", "MAIL.MSG", "MAIL.MBR", "OTHER.HDR", "OTHER.MSG"}) {
    paths.push_back(t / name);
    MakeFile(paths.back(), std::string(64, '\0'));
    int a = -1, b = -1;
    ASSERT_EQ(OpenFile(paths.back().c_str(), &a), StatusOk);
    ASSERT_EQ(OpenFile(paths.back().c_str(), &b), StatusOk);
    own.push_back(a);
    second.push_back(b);
  }
  // Files 0 and 2 locked through their own handles, file 3 by another process.
  ASSERT_EQ(LockRegion(own[0], true, 0, 12), StatusOk);
  ASSERT_EQ(LockRegion(own[2], true, 0, 12), StatusOk);
  Node n = StartNode(paths[3]);
  ASSERT_EQ(Ask(n, kLockHeader), StatusOk);
  // Each file's own handle, then its second one: ten handles, several
  // questions on each thread.
  std::vector<int> handles;
  std::vector<bool> alone;
  for (std::size_t i = 0; i < own.size(); ++i) {
    for (int h : {own[i], second[i]}) {
      handles.push_back(h);
      bool l = false;
      ASSERT_EQ(QueryRegionLock(h, 0, 12, &l), StatusOk);
      alone.push_back(l);
    }
  }
  const std::vector<bool> want = {false, true, false, false, false, true, true, true, false, false};
  EXPECT_EQ(alone, want);
  const int bad = 987;   // not open
  struct Case {
    const char* Name;
    int Count;
    std::vector<int> Bad;   // the places given a handle that is not open
    int Failed;             // -1: none
  };
  const Case cases[] = {
      {"one handle", 1, {}, -1},
      {"the six of three files", 6, {}, -1},
      {"more handles than helpers", 10, {}, -1},
      {"the first not open", 6, {0}, 0},
      {"the last of six not open", 6, {5}, 5},
      {"the second and the fourth", 6, {1, 3}, 1},
      {"the last of ten, two on a thread", 10, {9}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<int> asked(handles.begin(), handles.begin() + c.Count);
    for (int at : c.Bad) asked[static_cast<std::size_t>(at)] = bad;
    bool answers[10] = {};
    int failed = -1;
    const Status s = QueryRegionLocks(asked.data(), c.Count, 0, 12, answers, &failed);
    EXPECT_EQ(s, c.Failed < 0 ? StatusOk : StatusInvalidHandle);
    const int trusted = c.Failed < 0 ? c.Count : c.Failed;
    if (c.Failed >= 0) {
      EXPECT_EQ(failed, c.Failed);
    }
    for (int i = 0; i < trusted; ++i) EXPECT_EQ(answers[i], want[static_cast<std::size_t>(i)]) << "handle " << i;
  }
  StopNode(n, true);
  bool answer = true;
  int failed = -1;
  EXPECT_EQ(QueryRegionLocks(&second[3], 1, 0, 12, &answer, &failed), StatusOk);
  EXPECT_FALSE(answer);   // the other process has let go
  for (std::size_t i = 0; i < own.size(); ++i) {
    EXPECT_EQ(CloseFile(own[i]), StatusOk);
    EXPECT_EQ(CloseFile(second[i]), StatusOk);
  }
}

TEST(Locks, AnEmptyRegionLocksNothingAndReleasesNothing) {
  TempFolder t;
  MakeFile(t / "x.dat", "");
  const std::string path = t / "x.dat";
  int h = -1;
  ASSERT_EQ(OpenFile(path.c_str(), &h), StatusOk);
  // In the system's lock call a length of 0 means "to the end of the file, however far it grows".
  // Passed on as it is, this would lock everything, and the empty unlock below would release the
  // header.
  EXPECT_EQ(LockRegion(h, true, 0, 0), StatusOk);
  EXPECT_EQ(LockFromAnotherProcess(path), StatusOk);
  ASSERT_EQ(LockRegion(h, true, 0, 12), StatusOk);
  EXPECT_EQ(LockRegion(h, false, 0, 0), StatusOk);
  EXPECT_EQ(LockFromAnotherProcess(path), StatusLockViolation);
  EXPECT_EQ(CloseFile(h), StatusOk);
}

}  // namespace
}  // namespace zunk

namespace zunk {
namespace {

// The file system of a file, of a file not made yet (its folder's), and of
// nothing; the mount table names the type.
TEST(FileSystems, KindOfTheFileSystemThatHoldsAFile) {
  TempFolder dir;
  std::string file = dir.Path + "/MAIL.HDR";
  MakeFile(file, "x");
  FileSystemInfo of_file, of_new, of_proc;
  ASSERT_EQ(FileSystemOf(file.c_str(), &of_file), StatusOk);
  ASSERT_EQ(FileSystemOf((dir.Path + "/NOT-YET.MSG").c_str(), &of_new), StatusOk);
  EXPECT_FALSE(of_file.Type.empty());
  EXPECT_NE(of_file.Type, "unknown");
  EXPECT_EQ(of_new.Type, of_file.Type);
  EXPECT_EQ(of_new.Magic, of_file.Magic);
  EXPECT_EQ(of_file.Network, NetworkFileSystemType(of_file.Magic));
  ASSERT_EQ(FileSystemOf("/proc/self/status", &of_proc), StatusOk);
  EXPECT_EQ(of_proc.Type, "proc");
  EXPECT_FALSE(of_proc.Network);
  EXPECT_FALSE(of_proc.OwnLockTable);
  EXPECT_EQ(of_file.OwnLockTable, KernelFileSystemType(of_file.Magic));
  FileSystemInfo none;
  EXPECT_EQ(FileSystemOf((dir.Path + "/no/such/file").c_str(), &none), StatusPathNotFound);
  // Without the mount table: the same type number and kind, nothing named.
  const std::pair<std::string, const FileSystemInfo*> asked[] = {
      {file, &of_file}, {dir.Path + "/NOT-YET.MSG", &of_new}, {"/proc/self/status", &of_proc}};
  for (const auto& [name, full] : asked) {
    SCOPED_TRACE(name);
    FileSystemInfo bare;
    bare.MountDetails = false;
    ASSERT_EQ(FileSystemOf(name.c_str(), &bare), StatusOk);
    EXPECT_EQ(bare.Magic, full->Magic);
    EXPECT_EQ(bare.Network, full->Network);
    EXPECT_EQ(bare.Type, "");
    EXPECT_EQ(bare.Options, "");
  }
  none.MountDetails = false;
  EXPECT_EQ(FileSystemOf((dir.Path + "/no/such/file").c_str(), &none), StatusPathNotFound);
  // Asked of an open handle: what the name gives, for files opened one
  // after another on two file systems, each closed before the next opens
  // (its number given out again) and one opened twice.
  std::vector<std::string> files = {file};
  if (std::filesystem::is_directory("/dev/shm")) {
    files.push_back("/dev/shm/zunk-kind-" + std::to_string(getpid()));
    MakeFile(files.back(), "x");
  }
  files.push_back(file);
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    FileSystemInfo by_name, by_handle;
    by_name.MountDetails = false;
    ASSERT_EQ(FileSystemOf(name.c_str(), &by_name), StatusOk);
    int h = -1, again = -1;
    ASSERT_EQ(OpenFile(name.c_str(), &h), StatusOk);
    ASSERT_EQ(FileSystemOfHandle(h, &by_handle), StatusOk);
    EXPECT_EQ(by_handle.Magic, by_name.Magic);
    EXPECT_EQ(by_handle.Network, by_name.Network);
    EXPECT_EQ(by_handle.OwnLockTable, by_name.OwnLockTable);
    EXPECT_EQ(by_handle.OwnLockTable, KernelFileSystemType(by_handle.Magic));
    if (name.rfind("/dev/shm/", 0) == 0) {
      EXPECT_TRUE(by_handle.OwnLockTable);   // tmpfs
    }
    EXPECT_FALSE(by_handle.MountDetails);
    ASSERT_EQ(DuplicateHandle(h, &again), StatusOk);
    FileSystemInfo by_duplicate;
    ASSERT_EQ(FileSystemOfHandle(again, &by_duplicate), StatusOk);
    EXPECT_EQ(by_duplicate.Magic, by_name.Magic);
    EXPECT_EQ(CloseFile(again), StatusOk);
    EXPECT_EQ(CloseFile(h), StatusOk);
  }
  if (files.size() > 2) std::filesystem::remove(files[1]);
  // Open together on two mounts, each descriptor has its own mount's answer,
  // the second not taken from the first.
  {
    int h = -1, proc = -1;
    ASSERT_EQ(OpenFile(file.c_str(), &h), StatusOk);
    ASSERT_EQ(OpenForReading("/proc/self/status", &proc), StatusOk);
    FileSystemInfo here, in_proc;
    ASSERT_EQ(FileSystemOfHandle(h, &here), StatusOk);
    ASSERT_EQ(FileSystemOfHandle(proc, &in_proc), StatusOk);
    EXPECT_EQ(in_proc.Magic, 0x9FA0u);   // proc
    EXPECT_NE(here.Magic, in_proc.Magic);
    EXPECT_EQ(CloseFile(proc), StatusOk);
    EXPECT_EQ(CloseFile(h), StatusOk);
  }
  FileSystemInfo closed;
  EXPECT_EQ(FileSystemOfHandle(1000000, &closed), StatusInvalidHandle);
  for (uint64_t magic : {0x6969ull, 0x65735546ull, 0xFF534D42ull, 0x00C36400ull, 0x01021997ull}) {
    EXPECT_TRUE(NetworkFileSystemType(magic)) << std::hex << magic;
  }
  EXPECT_FALSE(NetworkFileSystemType(0xEF53));   // ext4
  // The lock tables that are this kernel's alone: a local disk's and tmpfs;
  // not NFS, FUSE, CIFS, an overlay (its layers' file systems hold the
  // locks), ZFS or proc.
  const std::pair<uint64_t, bool> kept[] = {
      {0xEF53, true},      {0x58465342, true},  {0x9123683E, true},  {0x01021994, true},
      {0x6969, false},     {0x65735546, false}, {0xFF534D42, false}, {0xFE534D42, false},
      {0x794C7630, false}, {0x2FC12FC1, false}, {0x9FA0, false},     {0, false},
  };
  for (const auto& [magic, own] : kept) EXPECT_EQ(KernelFileSystemType(magic), own) << std::hex << magic;
}

// A refresh keeps the handle's file as it is and lets a read see what was
// written through another description; a bad handle is refused.
// The refresh leaves none of the file's pages cached, so that the next read
// goes to the file system (on a network one, to the server). On a local
// file system no read can tell (every handle reads the one cache), but the
// pages the kernel holds for the file can.
TEST(FileSystems, RefreshLeavesNoPageOfTheFileCached) {
  TempFolder dir;
  std::string file = dir.Path + "/MAIL.HDR";
  MakeFile(file, std::string(16 * 4096, 'x'));
  int h = -1;
  ASSERT_EQ(OpenFile(file.c_str(), &h), StatusOk);
  ASSERT_EQ(CommitFile(h), StatusOk);   // clean pages, which a drop may take
  std::vector<char> buf(16 * 4096);
  ASSERT_EQ(ReadFile(h, 0, buf.data(), static_cast<uint32_t>(buf.size())), StatusOk);
  void* map = mmap(nullptr, buf.size(), PROT_READ, MAP_SHARED, h, 0);
  ASSERT_NE(map, MAP_FAILED);
  const auto cached = [&] {
    std::vector<unsigned char> in(16);
    EXPECT_EQ(mincore(map, buf.size(), in.data()), 0);
    return std::count_if(in.begin(), in.end(), [](unsigned char c) { return (c & 1) != 0; });
  };
  const auto before = cached();
  struct statfs fs = {};
  ASSERT_EQ(fstatfs(h, &fs), 0);
  // tmpfs and ramfs hold a file in its pages: they are never dropped.
  const bool inPages = fs.f_type == 0x01021994 || fs.f_type == 0x858458f6;
  if (before == 0 || inPages) {
    munmap(map, buf.size());
    CloseFile(h);
    GTEST_SKIP() << "this file system keeps no pages of the file apart from the file";
  }
  EXPECT_EQ(RefreshFile(h), StatusOk);
  EXPECT_EQ(cached(), 0) << "of " << before;
  munmap(map, buf.size());
  EXPECT_EQ(CloseFile(h), StatusOk);
}

// A refresh keeps the handle's file as it is and lets a read see what was
// written through another description; a bad handle is refused.
TEST(FileSystems, RefreshKeepsTheFileAndSeesOtherWrites) {
  TempFolder dir;
  std::string file = dir.Path + "/MAIL.MSG";
  MakeFile(file, "0123456789");
  int a = -1, b = -1;
  ASSERT_EQ(OpenFile(file.c_str(), &a), StatusOk);
  ASSERT_EQ(OpenFile(file.c_str(), &b), StatusOk);
  char buf[4] = {};
  // Handle a reads the bytes before b changes them, so there is an older view that the refresh has
  // to replace.
  ASSERT_EQ(ReadFile(a, 2, buf, 3), StatusOk);
  ASSERT_EQ(WriteFile(b, 2, "abc", 3), StatusOk);
  ASSERT_EQ(WriteFile(b, 10, "XY", 2), StatusOk);
  EXPECT_EQ(RefreshFile(a), StatusOk);
  int64_t size = 0;
  ASSERT_EQ(FileSize(a, &size), StatusOk);
  EXPECT_EQ(size, 12);
  ASSERT_EQ(ReadFile(a, 2, buf, 3), StatusOk);
  EXPECT_EQ(std::string(buf, 3), "abc");
  CloseFile(a);
  CloseFile(b);
  EXPECT_EQ(Contents(file), "01abc56789XY");
  // Contents has closed its own descriptor by now, so the number in a is free again and stands for
  // a bad handle.
  EXPECT_EQ(RefreshFile(a), StatusInvalidHandle);
}

}  // namespace
}  // namespace zunk
