// The floor model of one posting: what a posting cannot do without, made with
// bare system calls. One open-file-description write lock on the 12-byte
// header of the .HDR file, taken with F_OFD_SETLKW (a node that finds it held
// sleeps in the kernel and is woken once by the unlock: the hand-off's one
// wake-up is part of the floor), the reads and writes of a posting at their
// sizes, and the unlock. The list is a posting's as strace shows it for a
// 20-line message into a base of 1,000 messages with free records (no
// growth): two reads ahead of the lock, seven reads and seven writes under
// it, the journal's included. bench_post runs it in a loop beside the
// posting; bench_floor is the same as a process of its own.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace floor_model {

enum File : uint8_t { Hdr, Msg, Mbr, Jnl, FileCount };
inline const char* const kExtensions[FileCount] = {".HDR", ".MSG", ".MBR", ".JNL"};

struct Io {
  File On;
  bool Write;
  bool Locked;   // under the lock
  int64_t Offset;
  uint32_t Size;
};

inline constexpr Io kPosting[] = {
    {Hdr, false, false, 4456, 4},       // the id's bucket
    {Hdr, false, false, 22156, 256},    // the header at its head
    {Jnl, false, true, 0, 44},          // no posting left half done
    {Hdr, false, true, 0, 8332},        // file header, counters, both indexes
    {Msg, false, true, 0, 4108},        // file header and the free block
    {Msg, false, true, 255500, 4614},   // the free blocks the text takes
    {Hdr, false, true, 263820, 4614},   // the free record, the last message
    {Hdr, false, true, 21644, 2932},    // the headers the id and number chains reach
    {Mbr, false, true, 0, 4120},        // the member tree and the recipient
    {Jnl, true, true, 0, 4807},         // the before-images
    {Hdr, true, true, 0, 4460},         // file header, counters, buckets
    {Hdr, true, true, 264076, 512},     // the last message and the new one
    {Msg, true, true, 0, 12},           // the text file's header
    {Msg, true, true, 256012, 1536},    // the six text blocks
    {Mbr, true, true, 24, 128},         // the recipient's mailbox
    {Jnl, true, true, 0, 8},            // the journal dropped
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

// One posting of the model on the open files; buffer holds 8,332 bytes.
inline bool Post(const int fds[FileCount], uint8_t* buffer) {
  bool locked = false;
  for (const Io& io : kPosting) {
    if (io.Locked && !locked) {
      if (!SetLock(fds[Hdr], F_WRLCK)) return false;
      locked = true;
    }
    if (!Transfer(fds, io, buffer)) return false;
  }
  return SetLock(fds[Hdr], F_UNLCK);
}

}  // namespace floor_model
