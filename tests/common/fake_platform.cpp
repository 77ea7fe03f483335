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
void FakeDateTime(ClockDate* date, ClockTime* time) {
  *date = current.Date != nullptr ? *current.Date : ClockDate{};
  if (current.Date == nullptr) DefaultPlatform().GetDate(date);
  if (current.Time != nullptr) *time = *current.Time; else DefaultPlatform().GetTime(time);
}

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
  if (parts.Date != nullptr || parts.Time != nullptr) ops.GetDateTime = FakeDateTime;
  if (more) more(ops);
  return ops;
}

}  // namespace

ScopedFakePlatform::ScopedFakePlatform(const FakeParts& parts,
                                       const std::function<void(PlatformOps&)>& more)
    : saved_(current), guard_(Install(parts, more)) {}

ScopedFakePlatform::~ScopedFakePlatform() { current = saved_; }

}  // namespace zunk::test
