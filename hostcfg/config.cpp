// The host's configuration, node, chat and user files: CONFIG.SL2 found in the
// current folder or under SLBBS, checked and read; NODES.SL2 and CHAT.SL2
// extended to the node count; USER.SL2 opened as a record file.
#include "hostcfg/config.h"

#include <string>

#include "platform/console/console.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "platform/sysoplog.h"
#include "recfile/locking.h"
#include "timing/timing.h"

namespace zunk {

std::array<uint8_t, HostConfigSize> HostConfig{};
CountedString<61> ConfigDirectory;
int16_t NodeNumber = 0;
int16_t NodeCount = 0;
int16_t ConfigVersion = 0;
std::array<uint8_t, NodeRecordSize> NodeRecord{};
RecordFile UserFile;

namespace {

constexpr char kConfigName[] = "CONFIG.SL2";
constexpr char kNodesName[] = "NODES.SL2";
constexpr char kChatName[] = "CHAT.SL2";
constexpr char kUserName[] = "USER.SL2";

// The three host files are plain byte-addressed handles, each with its mark.
SharedFile config_file;
SharedFile nodes_file;
SharedFile chat_file;
bool config_open = false;
bool nodes_open = false;
bool chat_open = false;

bool Requested(HostFileSet files, HostFile file) { return (files & HostFileBit(file)) != 0; }

bool OpenShared(SharedFile& file, const std::string& name) {
  int handle = -1;
  if (Platform().OpenFile(name.c_str(), &handle) != StatusOk) return false;
  file.Handle = handle;
  file.Name = name;
  return true;
}

void CloseShared(SharedFile& file) {
  Platform().CloseFile(file.Handle);   // a failing close changes nothing for us
  file.Handle = -1;
}

// Looks for ConfigDirectory + CONFIG.SL2 as the host's find-first would (its
// attribute mask 21h finds ordinary and read-only files) and gives its size.
bool FindConfig(int64_t& size) {
  const std::string name = ConfigDirectory.Str() + kConfigName;
  return Platform().FindFile(name.c_str(), &size) == StatusOk;
}

[[noreturn]] void VersionMismatch() {
  NoteReport("Version mismatch -- Please run CONFIG program");
  ConWriteLn("Version mismatch -- Please run CONFIG program");
  CloseHostFiles();
  EndProgram(1);
}

int64_t SizeOf(const SharedFile& file) {
  int64_t size = 0;
  Status status = Platform().FileSize(file.Handle, &size);
  if (status != StatusOk) RuntimeError(status, file.Name);
  return size;
}

template <std::size_t N>
CountedString<N> DirectoryAt(int offset) {
  CountedString<N> text;
  text.Load(HostConfig.data() + offset);
  return text;
}

// OpenHostFiles, the configuration file: find CONFIG.SL2 in the current
// folder or else in SLBBS, check its size and open it.
bool OpenConfigFile() {
  AddDirectorySeparator(ConfigDirectory);
  int64_t size = 0;
  bool found = FindConfig(size);
  if (!found && ConfigDirectory.Empty()) {
    std::string slbbs;
    if (!Platform().GetEnv("SLBBS", &slbbs)) slbbs.clear();
    if (slbbs.size() > static_cast<std::size_t>(ConfigDirectoryLimit)) slbbs.resize(ConfigDirectoryLimit);
    ConfigDirectory.Assign(slbbs);
    AddDirectorySeparator(ConfigDirectory);
    found = FindConfig(size);
  }
  if (!found) return false;
  if (size != HostConfigSize) VersionMismatch();
  // A configuration file still open from an earlier request would lose its
  // handle to the new one.
  if (config_open) {
    CloseShared(config_file);
    config_open = false;
  }
  if (!OpenShared(config_file, ConfigDirectory.Str() + kConfigName)) return false;
  config_open = true;
  return true;
}

// OpenHostFiles, once CONFIG.SL2 is open: read its record, check the
// version and take the node number, node count and wait method from it.
void TakeConfiguration() {
  ReadHostConfig();
  ConfigVersion = GetLE16s(HostConfig.data() + ConfigVersionOffset);
  const int16_t count = GetLE16s(HostConfig.data() + ConfigNodeCountOffset);
  MultiNode = count > 1;
  WaitMethod = HostConfig[ConfigWaitMethodOffset];
  if (ConfigVersion < HostConfigVersionRequired) VersionMismatch();
  NodeNumber = GetLE16s(HostConfig.data() + ConfigNodeNumberOffset);
  NodeCount = count;
}

// OpenHostFiles, the node file: NODES.SL2 from the data folder, else from the
// configuration's folder, never created; extended with zero records up to
// the node count, then this node's record read.
bool OpenNodesFile() {
  if (!OpenShared(nodes_file, DataDirectory().Str() + kNodesName) &&
      !OpenShared(nodes_file, ConfigDirectory.Str() + kNodesName)) {
    return false;
  }
  nodes_open = true;
  int16_t count = NodeRecordCount();
  if (count <= NodeCount) {
    NodeRecord.fill(0);
    for (int16_t n = count; n <= NodeCount; ++n) {
      WriteNodeRecord(NodeRecord.data(), n);
      if (n == INT16_MAX) break;
    }
  }
  ReadNodeRecord(NodeRecord.data(), NodeNumber);
  return true;
}

// OpenHostFiles, the chat file: CHAT.SL2 from the chat folder (the data
// folder when none is set), created empty when missing, an existing one
// never truncated; extended with zero records up to the node count.
bool OpenChatFile() {
  CountedString<ConfigDirectoryWidth> folder = ChatDirectory();
  if (folder.Empty()) folder = DataDirectory();
  const std::string name = folder.Str() + kChatName;
  if (!OpenShared(chat_file, name)) {
    int64_t size = 0;
    if (Platform().FindFile(name.c_str(), &size) == StatusOk) return false;
    int handle = -1;
    if (Platform().CreateNewFile(name.c_str(), &handle) != StatusOk) return false;
    chat_file.Handle = handle;
    chat_file.Name = name;
  }
  int16_t count = ChatRecordCount();
  if (count <= NodeCount) {
    std::array<uint8_t, ChatRecordSize> zero{};
    for (int16_t n = count; n <= NodeCount; ++n) {
      WriteChatRecord(zero.data(), n);
      if (n == INT16_MAX) break;
    }
  }
  chat_open = true;
  return true;
}

void CloseUserFileAtExit() {
  if (UserFile.IsOpen) CloseUserFile();
}

}  // namespace

CountedString<ConfigDirectoryWidth> DataDirectory() {
  return DirectoryAt<ConfigDirectoryWidth>(ConfigDataDirectoryOffset);
}

CountedString<ConfigDirectoryWidth> ChatDirectory() {
  return DirectoryAt<ConfigDirectoryWidth>(ConfigChatDirectoryOffset);
}

void InitHostConfig() {
  config_open = false;
  nodes_open = false;
  chat_open = false;
  config_file = SharedFile{};
  nodes_file = SharedFile{};
  chat_file = SharedFile{};
  // Every file is opened read/write, deny-none: the platform's OpenFile
  // opens no other way, so there is no mode to set here.
  ConfigDirectory.Clear();
  HostConfig.fill(0);
  ConfigVersion = 0;
  NodeNumber = 0;
  NodeCount = 0;
  NodeRecord.fill(0);
}

void InitUserFile() {
  UserFile = ClosedRecordFile();
  RegisterExitHandler(CloseUserFileAtExit);
}

bool OpenHostFiles(HostFileSet files) {
  bool success = true;
  if (Requested(files, HostFile::ConfigFile)) success = OpenConfigFile();
  // Without a configuration file open there is nothing to read; the copies
  // from an earlier request stand.
  if (success && config_open) TakeConfiguration();
  if (success && Requested(files, HostFile::NodesFile) && ConfigVersion > 0) success = OpenNodesFile();
  if (success && Requested(files, HostFile::ChatFile) && ConfigVersion > 0) success = OpenChatFile();
  if (!success) CloseHostFiles();
  return success;
}

void CloseHostFiles() {
  if (config_open) CloseShared(config_file);
  if (nodes_open) CloseShared(nodes_file);
  if (chat_open) CloseShared(chat_file);
  config_open = false;
  nodes_open = false;
  chat_open = false;
}

bool HostFileIsOpen(HostFile file) {
  switch (file) {
    case HostFile::ConfigFile: return config_open;
    case HostFile::NodesFile: return nodes_open;
    case HostFile::ChatFile: return chat_open;
  }
  return false;
}

void ReadHostConfig() {
  HostConfig.fill(0);
  Status status = Platform().ReadFile(config_file.Handle, 0, HostConfig.data(), HostConfigSize);
  if (status != StatusOk) RuntimeError(status, config_file.Name);
}

// A partial last record is not counted; the next extension write overwrites
// it from its start.
int16_t NodeRecordCount() { return static_cast<int16_t>(SizeOf(nodes_file) / NodeRecordSize); }

void ReadNodeRecord(uint8_t* buffer, int16_t n) {
  ReadAt(nodes_file, buffer, static_cast<int32_t>(n) * NodeRecordSize, NodeRecordSize);
}

void WriteNodeRecord(const uint8_t* buffer, int16_t n) {
  WriteAt(nodes_file, buffer, static_cast<int32_t>(n) * NodeRecordSize, NodeRecordSize);
}

int16_t ChatRecordCount() { return static_cast<int16_t>(SizeOf(chat_file) / ChatRecordSize); }

void WriteChatRecord(const uint8_t* buffer, int16_t n) {
  WriteAt(chat_file, buffer, static_cast<int32_t>(n) * ChatRecordSize, ChatRecordSize);
}

bool OpenUserFile() {
  UserFile.File.Name = DataDirectory().Str() + kUserName;
  return OpenRecordFile(UserFile);
}

void CloseUserFile() { CloseRecordFile(UserFile); }

}  // namespace zunk
