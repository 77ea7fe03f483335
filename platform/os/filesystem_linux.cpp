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
#include <fstream>
#include <sstream>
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

// The mount table's line for the device: type, source and options. Of
// several lines for one device (bind mounts) the last, the one in force.
//   36 35 98:0 /root /mnt rw,noatime shared:1 - ext4 /dev/vda rw,errors=remount-ro
void ReadMountEntry(dev_t device, FileSystemInfo* info) {
  std::ifstream table("/proc/self/mountinfo");
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream in(line);
    std::string id, parent, numbers, root, point, options, word;
    if (!(in >> id >> parent >> numbers >> root >> point >> options)) continue;
    if (numbers != wanted) continue;
    while (in >> word && word != "-") {
    }
    std::string type, source, own;
    in >> type >> source >> own;
    info->Type = type;
    info->Source = source;
    info->Options = own.empty() ? options : options + "," + own;
  }
}

}  // namespace

bool NetworkFileSystemType(uint64_t magic) { return NetworkTypeName(magic) != nullptr; }

Status FileSystemOf(const char* name, FileSystemInfo* info) {
  std::string path;
  Status status = TranslateName(name, &path);
  if (status != StatusOk) return status;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return StatusFromErrno(errno);
    // Not there yet: the folder it would be made in.
    std::size_t slash = path.find_last_of('/');
    path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(path.c_str(), &st) != 0) {
      return errno == ENOENT ? StatusPathNotFound : StatusFromErrno(errno);
    }
  }
  struct statfs fs;
  if (statfs(path.c_str(), &fs) != 0) return StatusFromErrno(errno);
  *info = FileSystemInfo{};
  info->Magic = static_cast<uint64_t>(static_cast<uint32_t>(fs.f_type));
  info->Network = NetworkFileSystemType(info->Magic);
  ReadMountEntry(st.st_dev, info);
  if (info->Type.empty()) {
    const char* known = NetworkTypeName(info->Magic);
    info->Type = known != nullptr ? known : "unknown";
  }
  return StatusOk;
}

// Three steps, each measured on a GlusterFS mount with its default volume
// settings, where a second machine's writes were otherwise not seen:
//   - fdatasync goes to the server and brings back the file's attributes,
//     which renews the client's own attribute cache (md-cache); without it
//     the size stays the one seen up to a second before, however asked;
//   - statx with AT_STATX_FORCE_SYNC then makes the kernel ask for the
//     attributes afresh instead of trusting its attribute time-out, so that
//     the size of this handle is the size on the server;
//   - posix_fadvise DONTNEED drops the file's cached pages, so that every
//     read until the unlock goes to the server. (Direct I/O would bypass the
//     page cache too, but GlusterFS hands O_DIRECT on to the brick, whose
//     file system refuses transfers not aligned to its blocks, and its
//     write-behind reports such a write as done before the brick refuses it.)
Status RefreshFile(int handle) {
  int rc;
  do {
    rc = fdatasync(handle);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EINVAL) return StatusFromErrno(errno);   // EINVAL: no sync here
  struct statx sx;
  if (statx(handle, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &sx) != 0) {
    return StatusFromErrno(errno);
  }
  // A fallocate of one byte that the file already holds changes nothing in
  // it, but it makes a client-side cache of whole small files (GlusterFS's
  // quick-read) drop its copy, which it would otherwise serve for up to a
  // second after another machine's change.
  if (sx.stx_size > 0 && fallocate(handle, FALLOC_FL_KEEP_SIZE, 0, 1) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return StatusFromErrno(errno);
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
