#include "door/door_run.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "common/fake_platform.h"
#include "door/door.h"
#include "door/door_internal.h"
#include "platform/platform.h"
#include "platform/program.h"

namespace zunk::test {
namespace {

struct Player {
  const Script* Played = nullptr;
  std::size_t Next = 0;          // chunk
  std::size_t Offset = 0;        // within the chunk
  const RunOptions* Options = nullptr;
  RunResult* Result = nullptr;
  uint64_t Clock = 1000;
  uint32_t LastChange = 0;
  std::string SpoolFolder;       // ZUNK_SPOOL of the run
};

Player player;

// Read through the handle that holds the lock: the file itself, whatever
// case its name has on the disk.
void SnapshotTempFile() {
  if (TempFile.LockHandle < 0) return;
  int64_t size = 0;
  if (Platform().FileSize(TempFile.LockHandle, &size) != StatusOk) {
    ADD_FAILURE() << "size of the temporary file";
    return;
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (size > 0 && Platform().ReadFile(TempFile.LockHandle, 0, bytes.data(), static_cast<uint32_t>(size)) != StatusOk) {
    ADD_FAILURE() << "read of the temporary file";
    return;
  }
  player.Result->TempName = TempFile.Name;
  player.Result->TempBytes = bytes;
}

int PlayRead(uint8_t* buffer, std::size_t size, int timeoutMs) {
  if (player.Options->AtRead != nullptr) player.Options->AtRead();
  SnapshotTempFile();
  const std::vector<std::string>& chunks = player.Played->Chunks;
  while (player.Next < chunks.size()) {
    const std::string& chunk = chunks[player.Next];
    if (player.Offset == 0 && player.Options->KeepScreens &&
        player.Result->BeforeChunk.size() == player.Next) {
      player.Result->BeforeChunk.push_back(Screen::Now());
    }
    if (chunk.empty()) {
      ++player.Next;
      player.Result->ChunksRead = player.Next;
      if (timeoutMs >= 0) return TermTimeout;
      continue;   // a read without a time limit cannot time out
    }
    std::size_t n = std::min(size, chunk.size() - player.Offset);
    std::memcpy(buffer, chunk.data() + player.Offset, n);
    player.Offset += n;
    if (player.Offset == chunk.size()) {
      player.Offset = 0;
      ++player.Next;
    }
    player.Result->ChunksRead = player.Next;
    return static_cast<int>(n);
  }
  return TermHangUp;
}

void Sleep(uint32_t ms) {
  player.Clock += ms;
  SnapshotTempFile();
  std::vector<Pause>& pauses = player.Result->Pauses;
  Screen now = Screen::Now();
  bool same = !pauses.empty() &&
              std::memcmp(&pauses.back().Shown.Cells, &now.Cells, sizeof now.Cells) == 0 &&
              pauses.back().Shown.CursorColumn == now.CursorColumn &&
              pauses.back().Shown.CursorRow == now.CursorRow;
  if (same) {
    pauses.back().Ms += ms;
  } else {
    pauses.push_back(Pause{ms, now});
  }
}

uint64_t Monotonic() { return player.Clock; }

bool Environment(const char* name, std::string* value) {
  auto it = player.Options->Environment.find(name);
  if (it == player.Options->Environment.end()) {
    // The sysop's log stays off unless a run asks for it, and kept feedback
    // goes beside the run's folder, so that what a run leaves in its folder
    // is the temporary file's doing.
    if (std::string_view(name) == "ZUNK_SPOOL") {
      *value = player.SpoolFolder;
      return true;
    }
    if (std::string_view(name) != "ZUNK_LOG") return false;
    *value = "off";
    return true;
  }
  *value = it->second;
  return true;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

Script& Script::Keys(const std::string& bytes) {
  Chunks.push_back(bytes);
  return *this;
}

Script& Script::Escape() {
  Chunks.push_back("\x1b");
  Chunks.push_back("");
  return *this;
}

Screen Screen::Now() {
  Screen s;
  for (int row = 1; row <= ScreenRows; ++row) {
    for (int column = 1; column <= ScreenColumns; ++column) {
      s.Cells[static_cast<std::size_t>((row - 1) * ScreenColumns + column - 1)] = ConCell(column, row);
    }
  }
  s.CursorColumn = ConCursorColumn();
  s.CursorRow = ConCursorRow();
  return s;
}

const ScreenCell& Screen::Cell(int column, int row) const {
  return Cells[static_cast<std::size_t>((row - 1) * ScreenColumns + column - 1)];
}

std::string Screen::Row(int row) const { return Text(1, row, ScreenColumns); }

std::string Screen::Text(int column, int row, std::size_t length) const {
  std::string text;
  for (int c = column; c <= ScreenColumns && text.size() < length; ++c) {
    text.push_back(static_cast<char>(Cell(c, row).Char));
  }
  return text;
}

std::vector<std::string> DoorWords(const std::string& mode, const std::string& brag,
                                   const std::string& maxLines) {
  std::vector<std::string> words = {"John_Q_Public", mode, "10", "0", brag, "SYSOP"};
  if (!maxLines.empty()) words.push_back(maxLines);
  return words;
}

RunResult RunDoorProgram(const std::vector<std::string>& words, const Script& script,
                         const RunOptions& options) {
  RunResult result;
  TempFolder folder;
  TempFolder spool;
  for (const auto& [name, bytes] : options.Files) WriteWholeFile(folder / name, bytes);
  char* saved = getcwd(nullptr, 0);
  if (chdir(folder.Path.c_str()) != 0) ADD_FAILURE() << "chdir failed";
  if (options.Prepare != nullptr) options.Prepare(folder.Path);

  player = Player{};
  player.SpoolFolder = spool / "kept";
  player.Played = &script;
  player.Options = &options;
  player.Result = &result;
  {
    ScopedFakePlatform guard({.Terminal = &result.Sent}, [](PlatformOps& ops) {
      ops.TermRead = PlayRead;
      ops.SleepMs = Sleep;
      ops.MonotonicMs = Monotonic;
      ops.GetEnv = Environment;
      if (player.Options->Faults != nullptr) player.Options->Faults(ops);
    });
    PendingKeys = options.StuffedKeys;
    std::vector<std::string> args = {"ZUNK"};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    result.ExitCode = RunProgram(DoorMain, static_cast<int>(args.size()), argv.data());
    PendingKeys.clear();
  }
  result.Shown = Screen::Now();
  result.FilesAfter = FolderEntries(folder.Path);
  for (const std::string& name : FolderEntries(player.SpoolFolder))
    result.Kept.push_back(ReadWholeFile(player.SpoolFolder + "/" + name));

  if (saved != nullptr) {
    if (chdir(saved) != 0) ADD_FAILURE() << "chdir back failed";
    std::free(saved);
  }
  return result;
}

}  // namespace zunk::test
