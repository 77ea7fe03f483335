// Region locks with bounded retries, the file-sharing stops, the one-line
// failure reports and the flush of a file to disk.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"
#include "recfile/recfile.h"

namespace zunk {

// Region locks are taken only on a multinode installation.
extern bool MultiNode;

struct DosVersionInfo {
  uint8_t Major = 0;
  uint8_t Minor = 0;   // hundredths
};
extern DosVersionInfo DosVersion;

enum class LockOperation : uint8_t { Lock = 0, Unlock = 1 };
enum class ReportKind : uint8_t { Lock = 0, Unlock = 1, Read = 2, Write = 3 };

void InitRecordFiles();
Status LockRegion(LockOperation operation, int handle, int32_t offset, int32_t length);
void CheckShareStatus(Status status);
void ReportFileError(SharedFile& shared, ReportKind kind, Status status);
std::string FileNameOf(const SharedFile& shared);
void CommitFile(SharedFile& shared);

}  // namespace zunk
