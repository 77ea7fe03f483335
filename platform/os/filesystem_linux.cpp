// What kind of file system holds a file, and the refresh of a handle on a
// network file system after its lock was taken.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/os/linux.h"
#include "platform/platform.h"

namespace zunk::linux_impl {
namespace {

// The statfs type numbers of file systems whose files other machines may
// change: the network file systems, the cluster file systems on shared
// disks, and FUSE, behind which any of them may stand (GlusterFS, sshfs,
// virtiofs and the like).
struct KnownType {
  uint64_t Magic;
  const char* Name;
};
constexpr KnownType kNetworkTypes[] = {
    {0x6969, "nfs"},           {0x517B, "smb"},          {0xFF534D42, "cifs"},
    {0xFE534D42, "smb2"},      {0x65735546, "fuse"},     {0x00C36400, "ceph"},
    {0x01021997, "9p"},        {0x5346414F, "afs"},      {0x6B414653, "kafs"},
    {0x73757245, "coda"},      {0x7461636F, "ocfs2"},    {0x01161970, "gfs2"},
    {0x0BD00BD0, "lustre"},    {0x564C, "ncp"},          {0x20030528, "orangefs"},
    {0x786F4256, "vboxsf"},    {0x47504653, "gpfs"},
};

const char* NetworkTypeName(uint64_t magic) {
  for (const KnownType& t : kNetworkTypes) {
    if (t.Magic == magic) return t.Name;
  }
  return nullptr;
}

// The mount table, read once a process: a program opens a base's three files
// one after another, and the kernel writes the whole table out for every
// read of it.
const std::vector<std::string>& MountTable() {
  static std::vector<std::string> lines;
  static bool read = false;
  if (read) return lines;
  read = true;
  int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return lines;
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    std::size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// The mount table's line for the device: type, source and options. Of
// several lines for one device (bind mounts) the last, the one in force.
//   36 35 98:0 /root /mnt rw,noatime shared:1 - ext4 /dev/vda rw,errors=remount-ro
void ReadMountEntry(dev_t device, FileSystemInfo* info) {
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (const std::string& line : MountTable()) {
    const std::vector<std::string> w = Words(line);
    if (w.size() < 6 || w[2] != wanted) continue;
    std::size_t dash = 6;
    while (dash < w.size() && w[dash] != "-") ++dash;
    const std::string options = w[5];
    const std::string type = dash + 1 < w.size() ? w[dash + 1] : "";
    const std::string source = dash + 2 < w.size() ? w[dash + 2] : "";
    const std::string own = dash + 3 < w.size() ? w[dash + 3] : "";
    info->Type = type;
    info->Source = source;
    info->Options = own.empty() ? options : options + "," + own;
  }
}

}  // namespace

bool NetworkFileSystemType(uint64_t magic) { return NetworkTypeName(magic) != nullptr; }

// Their files' pages are this kernel's page cache and their locks this
// kernel's lock table, with nothing between the program and either. A
// file system the list does not name may be kept elsewhere in part (FUSE's
// servers, an overlay's layers, a cluster's lock manager), so it is asked
// as any other would be.
bool KernelFileSystemType(uint64_t magic) {
  constexpr uint64_t kExt = 0xEF53, kXfs = 0x58465342, kBtrfs = 0x9123683E, kTmpfs = 0x01021994;
  return magic == kExt || magic == kXfs || magic == kBtrfs || magic == kTmpfs;
}

Status FileSystemOf(const char* name, FileSystemInfo* info) {
  std::string path;
  Status status = ExpandName(name, &path);
  if (status != StatusOk) return status;
  // The mount table is found by the device, which stat gives; the type
  // number alone needs statfs only.
  const bool details = info->MountDetails;
  struct stat st;
  struct statfs fs;
  auto ask = [&] { return details ? stat(path.c_str(), &st) : statfs(path.c_str(), &fs); };
  // A name spelled as on disk costs the question alone; another spelling of
  // it is looked for only when there is none.
  int rc = ask();
  if (rc != 0 && errno == ENOENT && !path.empty()) {
    const std::string matched = MatchComponents(path);
    if (matched != path) {
      path = matched;
      rc = ask();
    } else {
      errno = ENOENT;
    }
  }
  if (rc != 0) {
    if (errno != ENOENT) return StatusFromErrno(errno);
    // Not there yet: the folder it would be made in.
    std::size_t slash = path.find_last_of('/');
    path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (ask() != 0) return errno == ENOENT ? StatusPathNotFound : StatusFromErrno(errno);
  }
  if (details && statfs(path.c_str(), &fs) != 0) return StatusFromErrno(errno);
  *info = FileSystemInfo{};
  info->MountDetails = details;
  info->Magic = static_cast<uint64_t>(static_cast<uint32_t>(fs.f_type));
  info->Network = NetworkFileSystemType(info->Magic);
  info->OwnLockTable = KernelFileSystemType(info->Magic);
  if (!details) return StatusOk;
  ReadMountEntry(st.st_dev, info);
  if (info->Type.empty()) {
    const char* known = NetworkTypeName(info->Magic);
    info->Type = known != nullptr ? known : "unknown";
  }
  return StatusOk;
}

// Measured on a GlusterFS mount with its default volume settings, where a
// second machine's writes were otherwise not seen:
//   - a fallocate of one byte that the file already holds, with
//     FALLOC_FL_KEEP_SIZE, changes nothing in it, but it goes to the server
//     and brings back the file's attributes, which renews the client's own
//     attribute cache (md-cache); the kernel then asks for them afresh, so
//     that the size of this handle is the size on the server. It also makes
//     a client-side cache of whole small files (quick-read) drop its copy,
//     which it would otherwise serve for up to a second after another
//     machine's change;
//   - posix_fadvise DONTNEED drops the file's cached pages, so that every
//     read until the unlock goes to the server. (Direct I/O would bypass the
//     page cache too, but GlusterFS hands O_DIRECT on to the brick, whose
//     file system refuses transfers not aligned to its blocks, and its
//     write-behind reports such a write as done before the brick refuses it.)
// A file this machine last saw empty, and a file system without fallocate
// (NFS before 4.2, some FUSE file systems), take the slower way to fresh
// attributes first: fdatasync, which also brings them back from the server,
// and statx with AT_STATX_FORCE_SYNC, which makes the kernel ask for them
// instead of trusting its attribute time-out. (After a fallocate alone, a
// file that another machine had just written into from empty was seen empty
// in about one try of ten.) On GlusterFS that way costs a sync of the
// server's disk and a round trip more, under the lock.
Status RefreshFile(int handle) {
  struct stat st;
  if (fstat(handle, &st) != 0) return StatusFromErrno(errno);
  bool fresh = false;
  int rc;
  if (st.st_size > 0) {
    do {
      rc = fallocate(handle, FALLOC_FL_KEEP_SIZE, 0, 1);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return StatusFromErrno(errno);
    fresh = rc == 0;
  }
  if (!fresh) {
    do {
      rc = fdatasync(handle);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EINVAL) return StatusFromErrno(errno);   // EINVAL: no sync here
    struct statx sx;
    if (statx(handle, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &sx) != 0) {
      return StatusFromErrno(errno);
    }
    if (st.st_size == 0 && sx.stx_size > 0) {
      do {
        rc = fallocate(handle, FALLOC_FL_KEEP_SIZE, 0, 1);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return StatusFromErrno(errno);
    }
  }
  int advice = posix_fadvise(handle, 0, 0, POSIX_FADV_DONTNEED);
  if (advice != 0 && advice != ESPIPE) return StatusFromErrno(advice);
  return StatusOk;
}

Status ListFolder(const char* name, std::vector<std::string>* entries) {
  std::string path;
  Status status = TranslateName(name, &path);
  if (status != StatusOk) return status;
  DIR* dir = opendir(path.empty() ? "." : path.c_str());
  if (dir == nullptr) return errno == ENOENT ? StatusPathNotFound : StatusFromErrno(errno);
  entries->clear();
  while (const dirent* entry = readdir(dir)) {
    std::string n = entry->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    if (stat((path + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) n += '/';
    entries->push_back(n);
  }
  closedir(dir);
  std::sort(entries->begin(), entries->end());
  return StatusOk;
}

}  // namespace zunk::linux_impl
