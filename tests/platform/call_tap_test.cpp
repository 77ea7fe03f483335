// The tap the fault tests and the benches see the file calls through: a
// failed call is never made (a close excepted), an opening's record holds
// its handle, and nested taps each count what reaches them.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/call_tap.h"
#include "common/temp_folder.h"
#include "platform/platform.h"

namespace zunk::test {
namespace {

TEST(CallTap, AFailedCallIsNotMadeAndNestedTapsCountWhatReachesThem) {
  TempFolder dir;
  const std::string path = dir / "FILE.DAT";
  WriteWholeFile(path, "abc");

  ScopedCallTap outer;
  std::vector<std::pair<FileCall, Status>> seen;
  int opened = -1;
  {
    ScopedCallTap inner({.Before =
                             [](const TappedCall& call) {
                               const bool fails = call.Kind == FileCall::Write || call.Kind == FileCall::Close;
                               return fails ? StatusShortWrite : StatusOk;
                             },
                         .After =
                             [&](const TappedCall& call, Status status) {
                               if (call.Kind == FileCall::Open) opened = call.Handle;
                               seen.emplace_back(call.Kind, status);
                             }});
    int handle = -1;
    ASSERT_EQ(Platform().OpenFile(path.c_str(), &handle), StatusOk);
    EXPECT_EQ(opened, handle);
    EXPECT_EQ(Platform().WriteFile(handle, 0, "xyz", 3), StatusShortWrite);
    uint32_t got = 99;
    char buffer[10];
    EXPECT_EQ(Platform().ReadFilePart(handle, 0, buffer, sizeof buffer, &got), StatusOk);
    EXPECT_EQ(std::string(buffer, got), "abc");   // the write was never made
    EXPECT_EQ(Platform().CloseFile(handle), StatusShortWrite);
    // The close was made all the same: the handle is gone.
    EXPECT_EQ(inner.Beneath().CloseFile(handle), StatusInvalidHandle);

    EXPECT_EQ(inner.Total(), 4);
    EXPECT_EQ(inner.Count(FileCall::Write), 1);
    const std::vector<std::pair<FileCall, Status>> expected = {{FileCall::Open, StatusOk},
                                                               {FileCall::Write, StatusShortWrite},
                                                               {FileCall::ReadPart, StatusOk},
                                                               {FileCall::Close, StatusShortWrite}};
    EXPECT_EQ(seen, expected);
    // Beneath: the calls that were made, the write left out; the test's own
    // close through the table beneath counted there too.
    EXPECT_EQ(outer.Count(FileCall::Write), 0);
    EXPECT_EQ(outer.Count(FileCall::Open), 1);
    EXPECT_EQ(outer.Count(FileCall::ReadPart), 1);
    EXPECT_EQ(outer.Count(FileCall::Close), 2);
  }
  outer.ClearCounts();
  int handle = -1;
  ASSERT_EQ(Platform().OpenFile(path.c_str(), &handle), StatusOk);
  EXPECT_EQ(Platform().WriteFile(handle, 0, "xyz", 3), StatusOk);
  EXPECT_EQ(Platform().CloseFile(handle), StatusOk);
  EXPECT_EQ(outer.Total(), 3);
  EXPECT_EQ(ReadWholeFile(path), "xyz");
}

}  // namespace
}  // namespace zunk::test
