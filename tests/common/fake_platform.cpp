#include "common/fake_platform.h"

namespace zunk::test {
namespace {

FakeParts current;

bool FakeTermWrite(const void* data, std::size_t size) {
  current.Terminal->append(static_cast<const char*>(data), size);
  return current.CallerGone == nullptr || !*current.CallerGone;
}
void NoTerminalMode() {}
void FakeDate(ClockDate* date) { *date = *current.Date; }
void FakeTime(ClockTime* time) { *time = *current.Time; }

// Takes the parts in and builds the table on them.
PlatformOps Install(const FakeParts& parts, const std::function<void(PlatformOps&)>& more) {
  current = parts;
  PlatformOps ops = DefaultPlatform();
  if (parts.Terminal != nullptr) {
    ops.TermWrite = FakeTermWrite;
    ops.TermEnterRaw = NoTerminalMode;
    ops.TermRestore = NoTerminalMode;
  }
  if (parts.Date != nullptr) ops.GetDate = FakeDate;
  if (parts.Time != nullptr) ops.GetTime = FakeTime;
  if (more) more(ops);
  return ops;
}

}  // namespace

ScopedFakePlatform::ScopedFakePlatform(const FakeParts& parts,
                                       const std::function<void(PlatformOps&)>& more)
    : saved_(current), guard_(Install(parts, more)) {}

ScopedFakePlatform::~ScopedFakePlatform() { current = saved_; }

}  // namespace zunk::test
