// The Linux file and lock services behind the platform table: DOS-style names
// become host paths, errno becomes the DOS status numbers, and the region
// locks are open-file-description locks.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/os/linux.h"
#include "platform/platform.h"

namespace zunk {
namespace {

bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ASCII-only case folding, as DOS compares names; bytes above 7Fh (code page
// 437 letters) must match exactly.
bool SameNameIgnoringCase(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return a[i] == '\0' && i == b.size();
}

// The entry of the folder whose name matches component without regard to
// case; of several, the first in byte order, so that every node of an
// installation reaches the same file whatever order readdir gives.
bool FindEntryIgnoringCase(const std::string& folder, const std::string& component,
                           std::string* found) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return false;
  bool any = false;
  while (const dirent* entry = readdir(dir)) {
    if (!SameNameIgnoringCase(entry->d_name, component)) continue;
    if (!any || std::strcmp(entry->d_name, found->c_str()) < 0) {
      *found = entry->d_name;
      any = true;
    }
  }
  closedir(dir);
  return any;
}

// Walks the path one component at a time: an exact name is taken as it
// stands, otherwise the folder is searched for a spelling that differs only
// in case. From the first component that exists in no spelling on, the rest
// is kept as given, so a file created under a new name gets the caller's
// spelling.
}  // namespace

std::string linux_impl::MatchComponents(const std::string& path) {
  // Most often the folder is there as spelled and only the last name is
  // missing or spelled otherwise: then that folder alone is searched, with
  // no look at each folder on the way from the root. (A name with "//" in
  // it takes the walk, which writes it with one.)
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash + 1 < path.size() && path.find("//") == std::string::npos) {
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    const std::string last = path.substr(slash + 1);
    if (last != "." && last != ".." && IsFolder(folder)) {
      std::string found;
      // An entry of exactly that name (a link that leads nowhere) is taken
      // as it stands, as the walk below takes it.
      if (PathExists(path) || !FindEntryIgnoringCase(folder, last, &found)) return path;
      return path.substr(0, slash + 1) + found;
    }
  }
  std::string result;
  if (!path.empty() && path[0] == '/') result = "/";
  bool searching = true;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(pos, end - pos);
    pos = end + 1;
    if (component.empty()) continue;   // "a//b" is "a/b"
    std::string folder = result;
    if (!result.empty() && result.back() != '/') result += '/';
    if (searching && component != "." && component != ".." &&
        !PathExists(result + component)) {
      std::string found;
      if (FindEntryIgnoringCase(folder, component, &found)) {
        component = found;
      } else {
        searching = false;
      }
    }
    result += component;
  }
  if (!path.empty() && path.back() == '/' && !result.empty() && result.back() != '/') {
    result += '/';
  }
  return result;
}

// The name with its backslashes and drive letter translated, before any
// look at the disk.
Status linux_impl::ExpandName(const std::string& name, std::string* path) {
  std::string p = name;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    char letter = p[0] >= 'a' ? static_cast<char>(p[0] - 'a' + 'A') : p[0];
    std::string variable = std::string("ZUNK_DRIVE_") + letter;
    std::string root;
    if (!Platform().GetEnv(variable.c_str(), &root)) {
      NoteFileFailure("name", name, std::string("the drive ") + letter + ": stands for no folder (" + variable +
                      " is not set)", StatusPathNotFound);
      return StatusPathNotFound;
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string rest = p.substr(2);
    if (rest.empty()) {
      p = root;
    } else if (rest[0] == '/') {
      p = (root == "/" ? std::string() : root) + rest;
    } else {
      p = (root == "/" ? std::string() : root) + "/" + rest;
    }
  }
  *path = p;
  return StatusOk;
}

namespace {

using linux_impl::ExpandName;
using linux_impl::MatchComponents;

// A call that only uses a file or folder already there (no creating) is
// made on the name as given first: a name spelled as on disk then costs that
// call alone, and the spelling that differs in case is looked for only when
// the call fails for want of the name. call(path) gives 0 or an errno.
template <typename Call>
Status OnExistingName(const char* name, std::string* path, Call call, int* error) {
  Status status = ExpandName(name, path);
  if (status != StatusOk) return status;
  *error = call(*path);
  if (*error == ENOENT || *error == ENOTDIR) {
    std::string matched = path->empty() ? *path : MatchComponents(*path);
    if (matched != *path) {
      *path = matched;
      *error = call(*path);
    }
  }
  return StatusOk;
}

// The status of a failed call on a name. DOS tells a missing file (2) from a
// missing folder on the way to it (3); errno says ENOENT for both.
Status StatusForName(int error, const std::string& path) {
  if (error == ENOENT) {
    std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !IsFolder(path.substr(0, slash))) {
      return StatusPathNotFound;
    }
    return StatusFileNotFound;
  }
  return linux_impl::StatusFromErrno(error);
}

// The failure of a call on a name or a handle, noted in the system's words.
Status Failed(const char* operation, const char* name, int error, Status status) {
  NoteFileFailure(operation, name == nullptr ? std::string() : std::string(name), std::strerror(error), status);
  return status;
}

const char* KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "not a regular file but a folder";
  if (S_ISFIFO(mode)) return "not a regular file but a FIFO";
  if (S_ISCHR(mode)) return "not a regular file but a character device";
  if (S_ISBLK(mode)) return "not a regular file but a block device";
  if (S_ISSOCK(mode)) return "not a regular file but a socket";
  return "not a regular file";
}

// The file-system type of the descriptors OpenRegular gave out, asked once
// at the open: a posting asks it of each base file right after opening it.
// A descriptor's entry goes at its close (every close of those descriptors
// is made in this file), before the number can be given out again.
// A descriptor's mount is remembered with it: every file of one mount is
// of that mount's file system, so a file opened on a mount that an open
// descriptor is known on is not asked again. (A device number would not do:
// an overlay reports the device of the file beneath it.)
struct KnownKind {
  int Handle = -1;
  uint64_t Magic = 0;
  bool ShortReadIsEnd = false;   // see EndsShortReadsAtSize
  uint64_t Mount = 0;            // 0: not known
};
constexpr int kKnownKinds = 16;
KnownKind known_kinds[kKnownKinds];

// File systems whose buffered reads of a regular file go through the page
// cache (ext2/3/4, XFS, Btrfs, tmpfs). There a read comes up short of what
// was asked only where the file ends, or where the page after the last one
// copied could not be had (an I/O error, a fatal signal): such a stop falls
// on a page boundary, and every page size is a multiple of 4,096. A short
// read that ends anywhere else has met the file's end, and reading again
// would only return nothing; one that ends on a boundary is followed by a
// second read, which reports the error if there was one. FUSE and network
// clients answer reads as their servers do, so they are not on the list.
bool EndsShortReadsAtSize(uint64_t magic) { return linux_impl::KernelFileSystemType(magic); }
constexpr int64_t kSmallestPage = 4096;

bool ShortReadIsEnd(int fd, int64_t end) {
  if (end % kSmallestPage == 0) return false;
  for (const KnownKind& k : known_kinds) {
    if (k.Handle == fd) return k.ShortReadIsEnd;
  }
  return false;
}

// The file-system type of the mount, from a descriptor open on it.
bool KindOfMount(uint64_t mount, uint64_t* magic) {
  if (mount == 0) return false;
  for (const KnownKind& k : known_kinds) {
    if (k.Handle >= 0 && k.Mount == mount) {
      *magic = k.Magic;
      return true;
    }
  }
  return false;
}

void RememberKind(int fd, uint64_t magic, uint64_t mount) {
  KnownKind* free_slot = nullptr;
  for (KnownKind& k : known_kinds) {
    if (k.Handle == fd) free_slot = &k;
    if (free_slot == nullptr && k.Handle < 0) free_slot = &k;
  }
  // With every slot taken the handle is simply not remembered: it is asked
  // again when needed.
  if (free_slot == nullptr) return;
  free_slot->Handle = fd;
  free_slot->Magic = magic;
  free_slot->Mount = mount;
  free_slot->ShortReadIsEnd = EndsShortReadsAtSize(magic);
}

void ForgetKind(int fd) {
  for (KnownKind& k : known_kinds) {
    if (k.Handle == fd) k.Handle = -1;
  }
}

int CloseOwn(int fd) {
  ForgetKind(fd);
  return close(fd);
}

// O_NONBLOCK means nothing to a regular file of a local file system, whose
// reads and writes go by the kernel's own paths, so there it stays. FUSE
// hands each read's and write's flags on to its server, and what a network
// file system's client makes of them is its own: there, and wherever the
// kind cannot be asked, the descriptor's flags become rest. The kind asked
// here is remembered for FileSystemOfHandle. A failure closes fd.
Status KeepFlags(const char* name, int fd, int rest, uint64_t mount) {
  uint64_t magic = 0;
  bool asked = KindOfMount(mount, &magic);
  if (!asked) {
    struct statfs fs;
    asked = fstatfs(fd, &fs) == 0;
    if (asked) magic = static_cast<uint64_t>(static_cast<uint32_t>(fs.f_type));
  }
  if ((!asked || linux_impl::NetworkFileSystemType(magic)) && fcntl(fd, F_SETFL, rest) != 0) {
    const int error = errno;
    close(fd);
    return Failed("open", name, error, linux_impl::StatusFromErrno(error));
  }
  if (asked) RememberKind(fd, magic, mount);
  return StatusOk;
}

// The kind (st_mode) of the descriptor just opened and the mount it is on
// (0 where the system does not say); a failure closes it.
Status StatJustOpened(const char* name, int fd, mode_t* mode, uint64_t* mount) {
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_MODE | STATX_MNT_ID, &sx) == 0) {
    *mode = sx.stx_mode;
    *mount = (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id + 1 : 0;
    return StatusOk;
  }
  // A kernel without statx, or a sandbox that refuses it: fstat says the
  // kind, and the mount stays unknown.
  int error = errno;
  struct stat st;
  if (error == ENOSYS || error == EPERM) {
    if (fstat(fd, &st) == 0) {
      *mode = st.st_mode;
      *mount = 0;
      return StatusOk;
    }
    error = errno;
  }
  close(fd);
  return Failed("stat", name, error, linux_impl::StatusFromErrno(error));
}

// Opens with O_NONBLOCK, so that a FIFO or a device where a file is expected
// can never hold the program in the open, then keeps the descriptor only for
// a regular file (rest holds the flags the descriptor keeps). With O_NOFOLLOW
// a link in the last component is refused. With missing given, a name that
// is not there (ENOENT, ENOTDIR) sets it and is neither noted nor reported:
// the caller looks for another spelling.
Status OpenRegular(const char* name, const std::string& path, int flags, int rest, int* handle,
                   int* missing = nullptr) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    if (missing != nullptr && (error == ENOENT || error == ENOTDIR)) {
      *missing = error;
      return StatusFileNotFound;
    }
    if (error == ELOOP && (flags & O_NOFOLLOW) != 0) {
      NoteFileFailure("open", name, "a symbolic link, which is not followed", StatusAccessDenied);
      return StatusAccessDenied;
    }
    // A FIFO that no program reads, opened for writing only.
    if (error == ENXIO) {
      NoteFileFailure("open", name, "not a regular file", StatusAccessDenied);
      return StatusAccessDenied;
    }
    return Failed("open", name, error, StatusForName(error, path));
  }
  mode_t mode = 0;
  uint64_t mount = 0;
  const Status stated = StatJustOpened(name, fd, &mode, &mount);
  if (stated != StatusOk) return stated;
  if (!S_ISREG(mode)) {
    close(fd);
    NoteFileFailure("open", name, KindOfFile(mode), StatusAccessDenied);
    return StatusAccessDenied;
  }
  const Status kept = KeepFlags(name, fd, rest, mount);
  if (kept != StatusOk) return kept;
  *handle = fd;
  return StatusOk;
}

Status OpenWithFlags(const char* name, int flags, int* handle) {
  std::string path;
  if ((flags & O_CREAT) != 0) {
    // A new file takes the spelling of the one there, if any.
    Status status = TranslateName(name, &path);
    if (status != StatusOk) return status;
    return OpenRegular(name, path, flags | O_RDWR, 0, handle);
  }
  // A name spelled as on disk costs the open alone; another spelling is
  // looked for only when there is none.
  Status status = ExpandName(name, &path);
  if (status != StatusOk) return status;
  int missing = 0;
  status = OpenRegular(name, path, flags | O_RDWR, 0, handle, &missing);
  if (missing == 0) return status;
  const std::string matched = path.empty() ? path : MatchComponents(path);
  // No other spelling: the open has already said that the name is not there.
  if (matched == path) return Failed("open", name, missing, StatusForName(missing, path));
  return OpenRegular(name, matched, flags | O_RDWR, 0, handle);
}

// DOS offsets are unsigned 32-bit; a negative one here, or a transfer that
// would run past the largest offset, is a caller's mistake and must not
// reach the system as a wrapped number.
bool ValidRange(int64_t offset, uint32_t count) {
  return offset >= 0 && offset <= INT64_MAX - static_cast<int64_t>(count);
}

}  // namespace

// Translation of a DOS-style name, on a copy so that the caller keeps its
// name for the failure reports:
//   - a backslash becomes '/';
//   - a drive letter "X:" in either case at the start stands for the folder
//     named by ZUNK_DRIVE_X ("C:\BBS" is that folder's BBS, "C:BBS" the same,
//     there being no current folder per drive here); without that setting the
//     name leads nowhere (path not found);
//   - any other name is used as it stands: "\BBS\" is "/BBS/", "DATA\" is
//     relative to the current folder, and a POSIX path passes unchanged;
//   - every component is then matched without regard to case when no entry
//     of exactly that name exists, since the host's files name each other in
//     upper case while the files on disk may be spelled otherwise.
Status TranslateName(const std::string& name, std::string* path) {
  std::string p;
  const Status status = linux_impl::ExpandName(name, &p);
  if (status != StatusOk) return status;
  // The common case, a name spelled as on disk, costs one stat.
  if (p.empty() || PathExists(p)) {
    *path = p;
    return StatusOk;
  }
  *path = linux_impl::MatchComponents(p);
  return StatusOk;
}

namespace linux_impl {

// errno to the DOS error numbers that the failure reports print. Written
// once, here; the lock calls first sort out their own conflict answers.
//
//   ENOENT                      2  file not found (3 when a folder on the way
//                                  is missing: decided by the callers that
//                                  have the name, see StatusForName)
//   ENOTDIR, ENAMETOOLONG,
//   ELOOP                       3  path not found
//   EMFILE, ENFILE              4  too many open files
//   EACCES, EPERM, EROFS,
//   EISDIR, ETXTBSY, EBUSY      5  access denied
//   EBADF                       6  invalid handle
//   ENOMEM                      8  insufficient memory
//   EINVAL, EOVERFLOW          13  invalid data
//   EAGAIN                     33  lock violation (a transfer that met
//                                  another program's lock)
//   ENOLCK                     36  sharing buffer overflow (lock table full)
//   EEXIST                     80  file exists
//   ENOSPC, EDQUOT, EFBIG     101  disk full
//   ENOSYS, EOPNOTSUPP          1  invalid function
//   EIO and everything else    31  general failure
//
// Everything unnamed becomes 31 rather than 5: the record-file layer retries
// 5 and 33 for a minute, which helps only against another node's lock. An
// errno of 0 also gives 31, so that a failure can never read as success.
Status StatusFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return StatusFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return StatusPathNotFound;
    case EMFILE:
    case ENFILE:
      return StatusTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      return StatusAccessDenied;
    case EBADF:
      return StatusInvalidHandle;
    case ENOMEM:
      return StatusInsufficientMemory;
    case EINVAL:
    case EOVERFLOW:
      return StatusInvalidData;
    case EAGAIN:
      return StatusLockViolation;
    case ENOLCK:
      return StatusShareBufferOverflow;
    case EEXIST:
      return StatusFileExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return StatusShortWrite;
    case ENOSYS:
    case EOPNOTSUPP:
      return StatusInvalidFunction;
    default:
      return StatusGeneralFailure;
  }
}

Status LockStatusFromErrno(int error) {
  switch (error) {
    case EINTR:     // a bounded wait ran out, or another signal came: not locked yet
    case EAGAIN:
    case EACCES:
    case EDEADLK:
      return StatusLockViolation;
    case EBADF:
      return StatusInvalidHandle;
    case EINVAL:
      // With a valid range the only reason is a kernel that does not know
      // open-file-description locks: no region locking at all, as without SHARE.
      return StatusInvalidFunction;
    default:
      return StatusFromErrno(error);
  }
}

Status OpenFile(const char* name, int* handle) { return OpenWithFlags(name, 0, handle); }

Status CreateFile(const char* name, int* handle) {
  return OpenWithFlags(name, O_CREAT | O_TRUNC, handle);
}

// O_EXCL alone already refuses a link in the last component; O_NOFOLLOW
// says so for the reader and keeps it so on every kernel.
Status CreateNewFile(const char* name, int* handle) {
  return OpenWithFlags(name, O_CREAT | O_EXCL | O_NOFOLLOW, handle);
}

// O_NONBLOCK keeps the open of a FIFO nobody writes to from waiting; the
// file is checked to be a regular one before the handle is given out, and
// reads of a regular file ignore the flag.
Status OpenForReading(const char* name, int* handle) {
  std::string path;
  Status status = TranslateName(name, &path);
  if (status != StatusOk) return status;
  return OpenRegular(name, path, O_RDONLY | O_NOFOLLOW, 0, handle);
}

// flock claims are apart from the open-file-description region locks on
// Linux's local file systems, and need no write access.
Status ClaimFile(int handle, bool claim) {
  int rc;
  do {
    rc = flock(handle, claim ? LOCK_EX | LOCK_NB : LOCK_UN);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return StatusOk;
  return errno == EWOULDBLOCK ? StatusLockViolation : StatusFromErrno(errno);
}

Status RenameFile(const char* from, const char* to) {
  std::string a, b;
  Status status = TranslateName(from, &a);
  if (status == StatusOk) status = TranslateName(to, &b);
  if (status != StatusOk) return status;
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return StatusOk;
  if (errno != EINVAL && errno != ENOSYS) {
    return errno == EEXIST ? StatusFileExists : StatusForName(errno, a);
  }
  // A file system without the no-replace rename: a hard link fails on a
  // taken name just as well, and the old name goes only once the new is there.
  if (link(a.c_str(), b.c_str()) != 0) return errno == EEXIST ? StatusFileExists : StatusForName(errno, a);
  if (unlink(a.c_str()) != 0) {
    const int error = errno;
    unlink(b.c_str());
    return StatusForName(error, a);
  }
  return StatusOk;
}

Status LinkTarget(const char* name, bool* link, std::string* target) {
  std::string path;
  Status status = TranslateName(name, &path);
  if (status != StatusOk) return status;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return StatusForName(errno, path);
  *link = S_ISLNK(st.st_mode);
  target->clear();
  if (!*link) return StatusOk;
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved != nullptr) {
    *target = resolved;
    std::free(resolved);
  }
  return StatusOk;
}

Status OpenOwnFile(const char* name, int* handle) { return OpenWithFlags(name, O_NOFOLLOW, handle); }

Status ReadFile(int handle, int64_t offset, void* buffer, uint32_t count) {
  if (!ValidRange(offset, count)) return StatusInvalidData;
  auto* p = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  // A count of 0 still goes to the system once, so that a bad handle is
  // reported as DOS reports it at the positioning.
  do {
    ssize_t n = pread(handle, p + done, count - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed("read", nullptr, errno, StatusFromErrno(errno));
    }
    if (n == 0 && count > 0) return StatusShortRead;
    done += static_cast<uint32_t>(n);
  } while (done < count);
  return StatusOk;
}

Status ReadFilePart(int handle, int64_t offset, void* buffer, uint32_t count, uint32_t* got) {
  *got = 0;
  if (!ValidRange(offset, count)) return StatusInvalidData;
  auto* p = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = pread(handle, p + done, count - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed("read", nullptr, errno, StatusFromErrno(errno));
    }
    if (n == 0) break;   // the end of the file
    done += static_cast<uint32_t>(n);
    if (done < count && ShortReadIsEnd(handle, offset + done)) break;
  }
  *got = done;
  return StatusOk;
}

Status WriteFile(int handle, int64_t offset, const void* buffer, uint32_t count) {
  if (!ValidRange(offset, count)) return StatusInvalidData;
  const auto* p = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  do {
    ssize_t n = pwrite(handle, p + done, count - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed("write", nullptr, errno, StatusFromErrno(errno));
    }
    if (n == 0 && count > 0) return StatusShortWrite;
    done += static_cast<uint32_t>(n);
  } while (done < count);
  return StatusOk;
}

Status FileSize(int handle, int64_t* size) {
  struct stat st;
  if (fstat(handle, &st) != 0) return Failed("stat", nullptr, errno, StatusFromErrno(errno));
  *size = st.st_size;
  return StatusOk;
}

Status TruncateFile(int handle, int64_t size) {
  if (size < 0) return StatusInvalidData;
  int rc;
  do {
    rc = ftruncate(handle, size);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? StatusOk : Failed("truncate", nullptr, errno, StatusFromErrno(errno));
}

Status CloseFile(int handle) {
  // Linux releases the descriptor even when close reports EINTR; trying
  // again could close a descriptor that another open has reused since.
  if (CloseOwn(handle) != 0 && errno != EINTR) return Failed("close", nullptr, errno, StatusFromErrno(errno));
  return StatusOk;
}

Status FileSystemOfHandle(int handle, FileSystemInfo* info) {
  uint64_t magic = 0;
  bool known = false;
  for (const KnownKind& k : known_kinds) {
    if (k.Handle == handle && handle >= 0) {
      magic = k.Magic;
      known = true;
    }
  }
  if (!known) {
    struct statfs fs;
    if (fstatfs(handle, &fs) != 0) return StatusFromErrno(errno);
    magic = static_cast<uint64_t>(static_cast<uint32_t>(fs.f_type));
  }
  *info = FileSystemInfo{};
  info->MountDetails = false;
  info->Magic = magic;
  info->Network = NetworkFileSystemType(magic);
  info->OwnLockTable = KernelFileSystemType(magic);
  return StatusOk;
}

Status FindFile(const char* name, int64_t* size) {
  std::string path;
  struct stat st;
  int error = 0;
  Status status = OnExistingName(name, &path, [&](const std::string& p) {
    return stat(p.c_str(), &st) != 0 ? errno : 0;
  }, &error);
  if (status != StatusOk) return status;
  if (error != 0) {
    // Not finding is the answer to the question, not a failure to note.
    if (error == ENOENT || error == ENOTDIR) return StatusForName(error, path);
    return Failed("stat", name, error, StatusForName(error, path));
  }
  // Find-first with the attribute mask of plain files passes folders and
  // devices by.
  if (!S_ISREG(st.st_mode)) return StatusFileNotFound;
  *size = st.st_size;
  return StatusOk;
}

Status DeleteFile(const char* name) {
  std::string path;
  Status status = TranslateName(name, &path);
  if (status != StatusOk) return status;
  if (unlink(path.c_str()) != 0) {
    const int error = errno;
    return Failed("delete", name, error, StatusForName(error, path));
  }
  return StatusOk;
}

Status MakeFolder(const char* name) {
  std::string path;
  Status status = TranslateName(name, &path);
  if (status != StatusOk) return status;
  // Each folder from the top down; one that exists already is fine.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return StatusForName(errno, part);
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return StatusForName(errno, path);
  return S_ISDIR(st.st_mode) ? StatusOk : StatusAccessDenied;
}

Status FullPath(const char* name, std::string* path) {
  std::string p;
  Status status = TranslateName(name, &p);
  if (status != StatusOk) return status;
  if (p.empty() || p[0] != '/') {
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr) return StatusFromErrno(errno);
    p = std::string(here) + "/" + p;
  }
  // Lexically: "a/./b" is "a/b" and "a/x/../b" is "a/b".
  std::string out;
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    if (part == "..") {
      std::size_t cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (!part.empty() && part != ".") {
      out += "/" + part;
    }
    i = j + 1;
  }
  *path = out.empty() ? "/" : out;
  return StatusOk;
}

// Why open-file-description locks and not the classic fcntl locks.
//
// A classic POSIX advisory lock (F_SETLK) belongs to the process, not to the
// descriptor it was taken through. Two consequences make it useless as the
// DOS region lock that the record files rely on:
//
//   * Two handles of one process never exclude each other. A lock taken
//     through one descriptor is simply "the process's lock" and a second
//     descriptor of the same file may lock the same bytes at once. DOS
//     locks belong to the handle, and this program's tests and tools run
//     several nodes' worth of handles in one process.
//
//   * Closing any descriptor of the file drops every lock that the process
//     holds on that file, whichever descriptor took it. The file-size
//     resynchronisation opens a second handle of a record file and closes it
//     again, and it does so in the middle of a posting, while the header
//     lock is held through the first handle. With classic locks that close
//     would silently hand the header to the next node halfway through the
//     change, and two nodes would then write the same header.
//
// Open-file-description locks (F_OFD_SETLK, Linux 3.15 and later) belong to
// the open file description that open() made: they exclude every other
// description, in this process or any other, they survive the close of any
// other descriptor (a dup shares the description and so the lock), and they
// go away only when the last descriptor of their own description closes.
// That is exactly the DOS handle semantics. They are also what the kernel
// hands on to NFS and SMB servers, so nodes on other machines of a network
// see them as well.
//
// LockRegion never waits: F_OFD_SETLK answers a conflict at once and the
// record-file layer does its own timed retries, spending each wait between
// two attempts blocked on the region with LockRegionWithin (lockwait_linux.cpp).
struct flock LockRequest(short type, uint32_t offset, off_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = length;   // 0: up to the end of the file and beyond
  fl.l_pid = 0;        // required for OFD locks
  return fl;
}

namespace {

// Both ask at once (F_OFD_SETLK, F_OFD_GETLK), so an interrupted call is
// simply asked again.
int LockCall(int handle, int command, struct flock* fl) {
  int rc;
  do {
    rc = fcntl(handle, command, fl);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

Status SetLock(int handle, short type, uint32_t offset, off_t length) {
  struct flock fl = LockRequest(type, offset, length);
  return LockCall(handle, F_OFD_SETLK, &fl) == 0 ? StatusOk : LockStatusFromErrno(errno);
}

}  // namespace

Status LockRegion(int handle, bool lock, uint32_t offset, uint32_t length) {
  // fcntl reads a length of 0 as "to the end of the file and beyond"; an
  // empty DOS region holds no bytes, so there is nothing to lock or unlock
  // (and an unlock must not drop the handle's other locks).
  if (length == 0) return StatusOk;
  return SetLock(handle, lock ? F_WRLCK : F_UNLCK, offset, static_cast<off_t>(length));
}

Status LockWholeFile(int handle, bool lock) {
  return SetLock(handle, lock ? F_WRLCK : F_UNLCK, 0, 0);
}

namespace {

// F_OFD_GETLK answers with the first lock of another open file description
// that would conflict with a write lock on the range, or F_UNLCK when there
// is none; the description asked through never conflicts with itself.
// 0, or the errno of the failure.
int AskLock(int handle, uint32_t offset, uint32_t length, bool* locked) {
  *locked = false;
  if (length == 0) return 0;
  struct flock fl = LockRequest(F_WRLCK, offset, static_cast<off_t>(length));
  if (LockCall(handle, F_OFD_GETLK, &fl) != 0) return errno;
  *locked = fl.l_type != F_UNLCK;
  return 0;
}

Status LockQueryStatus(int error) { return error == EINVAL ? StatusInvalidFunction : StatusFromErrno(error); }

}  // namespace

Status QueryRegionLock(int handle, uint32_t offset, uint32_t length, bool* locked) {
  const int error = AskLock(handle, offset, length, locked);
  return error == 0 ? StatusOk : LockQueryStatus(error);
}

// A classic lock request belongs to the process, and the process owns none
// of the open-file-description locks: F_GETLK through the handle answers
// with the handle's own lock as well as with anyone else's. (Only a classic
// lock of this process would go unseen, and the program takes none.)
Status QueryRegionHeld(int handle, uint32_t offset, uint32_t length, bool* held) {
  *held = false;
  if (length == 0) return StatusOk;
  struct flock fl = LockRequest(F_WRLCK, offset, static_cast<off_t>(length));
  if (LockCall(handle, F_GETLK, &fl) != 0) return StatusFromErrno(errno);
  *held = fl.l_type != F_UNLCK;
  return StatusOk;
}

namespace {

// 0, or the errno of the failure.
int SyncData(int handle) {
  // fdatasync also writes the file size when it changed, which is all the
  // growth of a record file needs before its header names the new records.
  int rc;
  do {
    rc = fdatasync(handle);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

Status SyncFailed(int error) { return Failed("sync", nullptr, error, StatusFromErrno(error)); }

}  // namespace

Status CommitFile(int handle) {
  const int error = SyncData(handle);
  return error == 0 ? StatusOk : SyncFailed(error);
}

namespace {

// Threads kept for the process that make calls beside the posting's own
// thread, so that the calls of a batch (the flushes of several files, the
// lock questions of several handles) are issued together and the disk or a
// network file system's server serves them in one round or two where one
// after another would cost a round each: a device's cache flushes asked
// for while one is under way are joined into the next, and a server
// answers the questions as they come. They are made on the first batch of
// several calls and wait for work from then on; they take no signal, touch
// only the handles they are given, and are never asked for anything while
// the program does anything but wait for them. A child forked from the
// program has none of them, and makes its own (what its parent's left
// behind stays reachable, unused).
constexpr int kHelpers = 7;
// The most calls one batch takes.
constexpr int kBatch = 2 * (1 + kHelpers);

// One call of a batch: a flush of the handle, or the question whether
// another description holds a lock on [Offset, Offset + Length).
struct Task {
  int Handle = -1;
  bool Question = false;
  uint32_t Offset = 0;
  uint32_t Length = 0;
  bool Locked = false;   // the question's answer
  int Error = 0;         // 0, or the errno of the failure
};

void Run(Task& task) {
  task.Error = task.Question ? AskLock(task.Handle, task.Offset, task.Length, &task.Locked) : SyncData(task.Handle);
}

// The calls of one thread, one after another, until one of them fails.
void RunInTurn(Task* tasks, int count) {
  for (int i = 0; i < count; ++i) {
    Run(tasks[i]);
    if (tasks[i].Error != 0) return;
  }
}

struct Helpers {
  std::mutex Lock;
  std::condition_variable Work;
  std::condition_variable Done;
  Task* Given[kHelpers] = {};
  int GivenCount[kHelpers] = {};
  bool Busy[kHelpers] = {};
  int Started = 0;
  pid_t Owner = 0;
  Helpers* Before = nullptr;   // the parent's, in a forked child
};
Helpers* helpers = nullptr;

void HelpForever(Helpers* f, int slot) {
  std::unique_lock<std::mutex> hold(f->Lock);
  for (;;) {
    f->Work.wait(hold, [f, slot] { return f->Busy[slot]; });
    Task* tasks = f->Given[slot];
    const int count = f->GivenCount[slot];
    hold.unlock();
    // Only the program's thread notes a failure, the one it reports.
    RunInTurn(tasks, count);
    hold.lock();
    f->Busy[slot] = false;
    hold.unlock();
    f->Done.notify_one();
    hold.lock();
  }
}

// Helpers for up to `wanted` calls, fewer where no thread can be had.
Helpers* HelpersFor(int wanted) {
  const pid_t self = getpid();
  if (helpers == nullptr || helpers->Owner != self) {
    Helpers* made = new (std::nothrow) Helpers;
    if (made == nullptr) return nullptr;
    made->Owner = self;
    made->Before = helpers;
    helpers = made;
  }
  Helpers* f = helpers;
  if (f->Started >= wanted) return f;
  sigset_t all, was;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &was);
  while (f->Started < wanted && f->Started < kHelpers) {
    try {
      std::thread(HelpForever, f, f->Started).detach();
    } catch (const std::exception&) {
      break;
    }
    ++f->Started;
  }
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
  return f;
}

// Makes the calls of the batch on `threads` threads at once, each taking
// its share of them in their order: the first share and those no helper
// took on this thread, each other share on a helper. A call that fails
// ends its thread's share. The index of the first call that failed, in
// the order of the batch, or -1.
int RunTogether(Task* tasks, int count, int threads) {
  for (int i = 0; i < count; ++i) tasks[i].Error = 0;
  threads = std::clamp(threads, 1, std::min(count, 1 + kHelpers));
  const auto share = [&](int t) { return t * count / threads; };
  Helpers* f = threads > 1 ? HelpersFor(threads - 1) : nullptr;
  const int beside = f == nullptr ? 0 : std::min(threads - 1, f->Started);
  if (beside > 0) {
    {
      std::lock_guard<std::mutex> hold(f->Lock);
      for (int i = 0; i < beside; ++i) {
        f->Given[i] = &tasks[share(i + 1)];
        f->GivenCount[i] = share(i + 2) - share(i + 1);
        f->Busy[i] = true;
      }
    }
    f->Work.notify_all();
  }
  RunInTurn(tasks, share(1));
  // The shares no helper took, on this thread, until one of them fails.
  for (int t = beside + 1; t < threads; ++t) {
    RunInTurn(&tasks[share(t)], share(t + 1) - share(t));
    if (std::any_of(&tasks[share(t)], &tasks[share(t + 1)], [](const Task& k) { return k.Error != 0; })) break;
  }
  if (beside > 0) {
    std::unique_lock<std::mutex> hold(f->Lock);
    f->Done.wait(hold, [f, beside] { return std::none_of(f->Busy, f->Busy + beside, [](bool b) { return b; }); });
  }
  for (int i = 0; i < count; ++i) {
    if (tasks[i].Error != 0) return i;
  }
  return -1;
}

}  // namespace

Status CommitFiles(const int* handles, int count, int* failed) {
  if (count <= 0) return StatusOk;
  // The writing of every file's pages is started first, so that each flush
  // mostly waits for the disk's cache flush alone. Only the fdatasync of the
  // file itself also writes what its size or blocks need and reports a
  // failed write: every file still gets its own.
  for (int i = 0; i < count; ++i) sync_file_range(handles[i], 0, 0, SYNC_FILE_RANGE_WRITE);
  // A file a thread; more files than one batch holds go in batches one
  // after another.
  Task tasks[kBatch];
  for (int from = 0; from < count; from += kBatch) {
    const int n = std::min(count - from, kBatch);
    for (int i = 0; i < n; ++i) tasks[i] = Task{.Handle = handles[from + i]};
    const int at = RunTogether(tasks, n, n);
    if (at >= 0) {
      *failed = from + at;
      return SyncFailed(tasks[at].Error);
    }
  }
  return StatusOk;
}

// Two questions a thread: a posting's six (two of each of its three files)
// then go on the two helpers that the flushes of its three files take
// anyway, in two rounds where one after another made six. A helper made
// for the questions alone is made under the locks, and on a busy machine
// it waits for a processor about as long as the round trip it saves (six
// threads, one a question, were measured no faster than one after another).
Status QueryRegionLocks(const int* handles, int count, uint32_t offset, uint32_t length, bool* locked,
                        int* failed) {
  Task tasks[kBatch];
  for (int from = 0; from < count; from += kBatch) {
    const int n = std::min(count - from, kBatch);
    for (int i = 0; i < n; ++i) {
      tasks[i] = Task{.Handle = handles[from + i], .Question = true, .Offset = offset, .Length = length};
    }
    const int at = RunTogether(tasks, n, (n + 1) / 2);
    for (int i = 0; i < n; ++i) locked[from + i] = tasks[i].Locked;
    if (at >= 0) {
      *failed = from + at;
      return LockQueryStatus(tasks[at].Error);
    }
  }
  return StatusOk;
}

Status SyncFolderOf(const char* name) {
  std::string path;
  Status status = TranslateName(name, &path);
  if (status != StatusOk) return status;
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd;
  do {
    fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return StatusForName(errno, folder);
  int rc;
  do {
    rc = fsync(fd);
  } while (rc != 0 && errno == EINTR);
  const int error = errno;
  close(fd);
  // A file system that cannot sync a folder (some network ones) keeps its
  // names by other means.
  if (rc != 0 && error != EINVAL && error != ENOTSUP) return StatusFromErrno(error);
  return StatusOk;
}

Status DuplicateHandle(int handle, int* duplicate) {
  int fd = fcntl(handle, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return StatusFromErrno(errno);
  *duplicate = fd;
  return StatusOk;
}

// One write in append mode: the kernel puts each write of a file opened with
// O_APPEND at its end whole, so lines from several processes never mix. The
// log is never written through a link in its last component, nor into
// anything but a regular file.
namespace {

Status WriteAndClose(const char* name, int fd, const void* data, uint32_t count) {
  Status status = StatusOk;
  ssize_t n;
  do {
    n = write(fd, data, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    status = Failed("write", name, errno, StatusFromErrno(errno));
  } else if (static_cast<uint32_t>(n) < count) {
    NoteFileFailure("write", name, "the disk is full", StatusShortWrite);
    status = StatusShortWrite;
  }
  if (CloseOwn(fd) != 0 && status == StatusOk) status = Failed("close", name, errno, StatusFromErrno(errno));
  return status;
}

}  // namespace

Status AppendFile(const char* name, const void* data, uint32_t count) {
  std::string path;
  Status status = TranslateName(name, &path);
  if (status != StatusOk) return status;
  int fd = -1;
  status = OpenRegular(name, path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, O_APPEND, &fd);
  if (status != StatusOk) return status;
  return WriteAndClose(name, fd, data, count);
}

// One open when the file is not there. The open itself is what finds it:
// a folder (EISDIR) and a FIFO nobody reads (ENXIO) are passed by like a
// missing name, as is anything else that opens but is no regular file.
Status AppendExistingFile(const char* name, std::string (*make)(void* context), void* context) {
  std::string path;
  Status status = ExpandName(name, &path);
  if (status != StatusOk) return status;
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR || error == EISDIR || error == ENXIO) return StatusFileNotFound;
    // A link is never written through; one that leads to no regular file
    // is passed by like the rest, as a search for files would pass it.
    struct stat target;
    if (error == ELOOP && (stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode))) return StatusFileNotFound;
    if (error == ELOOP) {
      NoteFileFailure("open", name, "a symbolic link, which is not followed", StatusAccessDenied);
      return StatusAccessDenied;
    }
    return Failed("open", name, error, StatusForName(error, path));
  }
  mode_t mode = 0;
  uint64_t mount = 0;
  status = StatJustOpened(name, fd, &mode, &mount);
  if (status != StatusOk) return status;
  if (!S_ISREG(mode)) {
    close(fd);
    return StatusFileNotFound;
  }
  status = KeepFlags(name, fd, O_APPEND, mount);
  if (status != StatusOk) return status;
  const std::string bytes = make(context);
  if (bytes.empty()) {
    CloseOwn(fd);
    return StatusOk;
  }
  return WriteAndClose(name, fd, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

Status ReadWholeFile(const char* name, std::string* data, uint32_t limit) {
  std::string path;
  Status status = TranslateName(name, &path);
  if (status != StatusOk) return status;
  int fd = -1;
  status = OpenRegular(name, path, O_RDONLY, 0, &fd);
  if (status != StatusOk) return status;
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      status = Failed("read", name, errno, StatusFromErrno(errno));
      break;
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > limit) {
      NoteFileFailure("read", name, "larger than " + std::to_string(limit) + " bytes", StatusInvalidData);
      status = StatusInvalidData;
      break;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  CloseOwn(fd);
  if (status == StatusOk) *data = std::move(text);
  return status;
}

}  // namespace linux_impl

namespace {
FileFailure last_failure;
}  // namespace

void NoteFileFailure(const char* operation, const std::string& name, const std::string& text, Status code) {
  try {
    last_failure.Operation = operation;
    last_failure.Name = name;
    last_failure.Text = text;
    last_failure.Code = code;
  } catch (const std::bad_alloc&) {
    last_failure = FileFailure{};
  }
}

const FileFailure& LastFileFailure() { return last_failure; }

}  // namespace zunk
