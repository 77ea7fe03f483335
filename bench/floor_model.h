// The floor model of one posting: what a posting cannot do without, made with
// bare system calls. The host's rules have a posting take the header lock of
// each of its three files, .HDR, .MSG and .MBR in that order, and give them
// up in reverse; the model takes each with F_OFD_SETLKW on the 12-byte header
// (a node that finds it held sleeps in the kernel and is woken once by the
// unlock: the hand-off's one wake-up is part of the floor) at the latest
// point a posting may take it, just before the first read of what that lock
// guards (the journal goes with the .HDR lock), makes the reads and writes of
// a posting at their sizes, and unlocks in reverse after the last write. Run
// with one lock, every read and write under the lock waits for the .HDR lock
// alone: the floor as it was measured before, printed beside the three-lock
// one. The list is a posting's as strace shows it for a 20-line message into
// a base of 1,000 messages with free records (no growth): two reads ahead of
// the locks, seven reads and seven writes under them, the journal's included.
// bench_post runs it in a loop beside the posting; bench_floor is the same as
// a process of its own.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace floor_model {

enum File : uint8_t { Hdr, Msg, Mbr, Jnl, FileCount };
inline const char* const kExtensions[FileCount] = {".HDR", ".MSG", ".MBR", ".JNL"};

// The header locks a call needs held at the latest: 0 none, 1 the .HDR lock,
// 2 the .HDR and .MSG locks, 3 all three. Locks are taken in the order of
// kLockOrder, so needing the k-th means holding the ones before it too.
inline constexpr File kLockOrder[] = {Hdr, Msg, Mbr};
inline constexpr int kAllLocks = 3;

struct Io {
  File On;
  bool Write;
  uint8_t Locks;   // how many of kLockOrder must be held
  int64_t Offset;
  uint32_t Size;
};

inline constexpr Io kPosting[] = {
    {Hdr, false, 0, 4456, 4},       // the id's bucket
    {Hdr, false, 0, 22156, 256},    // the header at its head
    {Jnl, false, 1, 0, 44},         // no posting left half done
    {Hdr, false, 1, 0, 8332},       // file header, counters, both indexes
    {Msg, false, 2, 0, 4108},       // file header and the free block
    {Msg, false, 2, 255500, 4614},  // the free blocks the text takes
    {Hdr, false, 2, 263820, 4614},  // the free record, the last message
    {Hdr, false, 2, 21644, 2932},   // the headers the id and number chains reach
    {Mbr, false, 3, 0, 4120},       // the member tree and the recipient
    {Jnl, true, 3, 0, 4807},        // the before-images
    {Hdr, true, 3, 0, 4460},        // file header, counters, buckets
    {Hdr, true, 3, 264076, 512},    // the last message and the new one
    {Msg, true, 3, 0, 12},          // the text file's header
    {Msg, true, 3, 256012, 1536},   // the six text blocks
    {Mbr, true, 3, 24, 128},        // the recipient's mailbox
    {Jnl, true, 3, 0, 8},           // the journal dropped
};

inline bool SetLock(int fd, short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 12;
  while (fcntl(fd, F_OFD_SETLKW, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

inline bool Transfer(const int fds[FileCount], const Io& io, uint8_t* buffer) {
  const int fd = fds[io.On];
  if (io.Write) return pwrite(fd, buffer, io.Size, io.Offset) == static_cast<ssize_t>(io.Size);
  return pread(fd, buffer, io.Size, io.Offset) >= 0;
}

// One posting of the model on the open files, taking the first `locks` of
// the three header locks (3, as the rules require, or 1); buffer holds 8,332
// bytes.
inline bool Post(const int fds[FileCount], uint8_t* buffer, int locks = kAllLocks) {
  int held = 0;
  bool ok = true;
  for (const Io& io : kPosting) {
    const int need = io.Locks < locks ? io.Locks : locks;
    while (ok && held < need) {
      ok = SetLock(fds[kLockOrder[held]], F_WRLCK);
      if (ok) ++held;
    }
    if (!ok || !Transfer(fds, io, buffer)) {
      ok = false;
      break;
    }
  }
  while (held > 0) {
    if (!SetLock(fds[kLockOrder[--held]], F_UNLCK)) ok = false;
  }
  return ok;
}

}  // namespace floor_model
