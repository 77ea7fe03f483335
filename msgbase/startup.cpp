// The library's start-up sequence, shared by the door and the sysop's tool.
#include "msgbase/startup.h"

#include "hostcfg/config.h"
#include "hostcfg/subboard.h"
#include "msgbase/base.h"
#include "recfile/locking.h"
#include "timing/timing.h"

namespace zunk {

void StartLibrary() {
  InitMultitasker();
  InitRecordFiles();
  InitHostConfig();
  InitUserFile();
  InitSubboards();
  InitMessageBase();
}

}  // namespace zunk
