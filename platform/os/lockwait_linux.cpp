// Waiting for a region lock that another node holds, so that the wait ends
// the moment the region is free instead of after a fixed sleep.
//
// F_OFD_SETLKW blocks in the kernel until the lock can be had and is woken
// by the release itself; it has no time limit of its own. The limit is a
// per-thread POSIX timer whose signal has a handler installed without
// SA_RESTART, so that its expiry makes the blocked fcntl return EINTR. The
// timer is armed with a short repeat: should it expire in the instant
// between arming and the fcntl going to sleep, its next expiry a millisecond
// later still ends the wait, so no wait can outlast its limit by more than
// that. The waiting thread sleeps in the kernel all the while.
//
// Not so on FUSE (GlusterFS and the like): there a blocked F_OFD_SETLKW
// waits for the file system's answer, and the timer's signal only asks the
// file system to give the request up. GlusterFS was seen to leave every
// node of two machines blocked for good that way. On FUSE the wait asks
// again without blocking, at growing intervals of 1 to 2 ms, until the
// region is had or the time is up.
#include <fcntl.h>
#include <signal.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/os/linux.h"
#include "platform/platform.h"

namespace zunk::linux_impl {
namespace {

constexpr long kRepeatNanos = 1000000;   // 1 ms

// A real-time signal that nothing else in the program uses.
int TimerSignal() { return SIGRTMIN + 3; }

void OnTimer(int) {}

// The timer belongs to the thread that made it; a child after fork inherits
// the variable but not the timer, so the fork forgets it there, and a new
// thread starts without one. Made once, it serves every wait of the thread
// without a question to the system about which thread this is.
struct WaitTimer {
  bool Made = false;
  timer_t Id{};
};
thread_local WaitTimer wait_timer;

void ForgetTimerInChild() { wait_timer.Made = false; }

bool MakeTimer() {
  if (wait_timer.Made) return true;
  static const bool forgotten_at_fork = pthread_atfork(nullptr, nullptr, ForgetTimerInChild) == 0;
  if (!forgotten_at_fork) return false;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnTimer;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;   // no SA_RESTART: the expiry must interrupt the fcntl
  if (sigaction(TimerSignal(), &action, nullptr) != 0) return false;
  struct sigevent event;
  std::memset(&event, 0, sizeof event);
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = TimerSignal();
  event._sigev_un._tid = gettid();
  timer_t id;
  if (timer_create(CLOCK_MONOTONIC, &event, &id) != 0) return false;
  // Nothing in the program blocks the signal again once it is let through.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, TimerSignal());
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  wait_timer.Made = true;
  wait_timer.Id = id;
  return true;
}

bool ArmTimer(int64_t micros) {
  if (!MakeTimer()) return false;
  struct itimerspec spec;
  std::memset(&spec, 0, sizeof spec);
  spec.it_value.tv_sec = static_cast<time_t>(micros / 1000000);
  spec.it_value.tv_nsec = static_cast<long>(micros % 1000000) * 1000;
  spec.it_interval.tv_nsec = kRepeatNanos;
  return timer_settime(wait_timer.Id, 0, &spec, nullptr) == 0;
}

// An expiry still pending when this returns is taken by the empty handler
// on the way out of the call, before anything else can be interrupted.
void DisarmTimer() {
  struct itimerspec spec;
  std::memset(&spec, 0, sizeof spec);
  timer_settime(wait_timer.Id, 0, &spec, nullptr);
}


constexpr uint64_t kFuseMagic = 0x65735546;
constexpr int64_t kPauseCap = 2000;   // microseconds between two questions at most

// Asked of the kind noted at the handle's opening, so that a wait costs no
// question to the system.
bool OnFuse(int handle) {
  FileSystemInfo info;
  info.MountDetails = false;
  return FileSystemOfHandle(handle, &info) == StatusOk && info.Magic == kFuseMagic;
}

Status PollRegion(int handle, uint32_t offset, uint32_t length, int64_t micros) {
  const uint64_t end = MonotonicMs() * 1000 + static_cast<uint64_t>(micros);
  int64_t pause = 1000;
  for (;;) {
    Status status = LockRegion(handle, true, offset, length);
    if (status != StatusLockViolation) return status;
    const uint64_t now = MonotonicMs() * 1000;
    if (now >= end) return status;
    int64_t left = static_cast<int64_t>(end - now);
    int64_t sleep = pause < left ? pause : left;
    struct timespec span;
    span.tv_sec = static_cast<time_t>(sleep / 1000000);
    span.tv_nsec = static_cast<long>(sleep % 1000000) * 1000;
    nanosleep(&span, nullptr);
    if (pause < kPauseCap) pause *= 2;
  }
}

}  // namespace

Status LockRegionWithin(int handle, uint32_t offset, uint32_t length, int64_t micros) {
  // An empty region holds no bytes (see LockRegion).
  if (length == 0) return StatusOk;
  if (micros <= 0) return LockRegion(handle, true, offset, length);
  if (OnFuse(handle)) return PollRegion(handle, offset, length, micros);
  if (!ArmTimer(micros)) {
    // Without a timer the wait is a plain sleep and one look afterwards.
    struct timespec span;
    span.tv_sec = static_cast<time_t>(micros / 1000000);
    span.tv_nsec = static_cast<long>(micros % 1000000) * 1000;
    while (nanosleep(&span, &span) != 0 && errno == EINTR) {
    }
    return LockRegion(handle, true, offset, length);
  }
  struct flock fl = LockRequest(F_WRLCK, offset, static_cast<off_t>(length));
  const int rc = fcntl(handle, F_OFD_SETLKW, &fl);
  const int error = errno;
  DisarmTimer();
  return rc == 0 ? StatusOk : LockStatusFromErrno(error);
}

}  // namespace zunk::linux_impl
