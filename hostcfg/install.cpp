// Writes the host's own files of a small installation: the folders,
// CONFIG.SL2, NODES.SL2, USER.SL2 and SUBBOARD.SL2, each built with the record
// codecs of the layer that reads it.
#include "hostcfg/install.h"

#include <string>

#include "hostcfg/config.h"
#include "hostcfg/textutil.h"
#include "platform/platform.h"
#include "recfile/recfile.h"
#include "recfile/tree.h"

namespace zunk {
namespace {

constexpr char kDataDirectory[] = "C:\\BBS\\DATA\\";
constexpr char kMailDirectory[] = "C:\\BBS\\MAIL\\";
constexpr char kOtherDirectory[] = "C:\\BBS\\MSGS\\";
// The tree header behind the FileHeader: root, then 8 carried bytes.
constexpr int32_t kTreeDataOffset = TreeHeaderOffset + TreeHeaderSize;

std::vector<uint8_t> NodesImage(const HostOptions& options) {
  const int records = options.NodeCount < 0 ? 1 : options.NodeCount + 1;
  return std::vector<uint8_t>(static_cast<std::size_t>(records) * NodeRecordSize, 0);
}

std::vector<uint8_t> UserImage(const HostOptions& options) {
  std::vector<uint8_t> image = RecordFileImage(MadeUserRecordSize, FileHeaderSize);
  for (const std::string& name : options.Members) {
    std::vector<uint8_t> record(MadeUserRecordSize, 0);
    CountedString<25> text;
    text.Assign(name);
    text.Store(record.data() + 1);
    image.insert(image.end(), record.begin(), record.end());
  }
  return image;
}

std::vector<uint8_t> SubboardImage(const HostOptions& options) {
  std::vector<std::vector<uint8_t>> records;
  for (const std::string& name : options.Subboards) {
    DirectoryRecord record;
    record.Name.Assign(name);
    const bool mail = name == "MAIL";
    record.Directory.Assign(mail ? kMailDirectory : kOtherDirectory);
    record.InfoText.Assign(mail ? "Private mail" : "Messages: " + name);
    record.InfoName.Assign("SYSOP");
    records.push_back(DirectoryRecordBytes(record, DirectoryKind::Subboards));
  }
  return TreeFileImage(MadeDirectoryRecordSize, std::move(records));
}

bool MakeFolder(const std::string& path, std::string& error) {
  Status status = Platform().MakeFolder(path.c_str());
  if (status != StatusOk) {
    error = "cannot make the folder " + path + " (DOS status " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> RecordFileImage(uint16_t recordSize, int32_t dataOffset) {
  std::vector<uint8_t> bytes(static_cast<std::size_t>(dataOffset), 0);
  FileHeader header;
  header.RecordSize = recordSize;
  header.DataOffset = dataOffset;
  header.FreeHead = 0;
  EncodeFileHeader(header, bytes.data());
  return bytes;
}

std::vector<uint8_t> ConfigImage(const HostOptions& options) {
  std::vector<uint8_t> image(HostConfigSize, 0);
  PutLE16(image.data() + ConfigNodeNumberOffset, static_cast<uint16_t>(options.NodeNumber));
  PutLE16(image.data() + ConfigNodeCountOffset, static_cast<uint16_t>(options.NodeCount));
  PutLE16(image.data() + ConfigVersionOffset, static_cast<uint16_t>(options.ConfigVersion));
  CountedString<ConfigDirectoryWidth> data;
  data.Assign(kDataDirectory);
  data.Store(image.data() + ConfigDataDirectoryOffset);
  CountedString<ConfigDirectoryWidth> chat;   // empty: CHAT.SL2 beside the data
  chat.Store(image.data() + ConfigChatDirectoryOffset);
  image[ConfigWaitMethodOffset] = options.WaitMethod;
  return image;
}

uint8_t CompareDirectoryNames(const uint8_t* key, const uint8_t* node) {
  return CompareStoredNames(key + DirNameAt, node + DirNameAt, decltype(DirectoryRecord::Name)::Capacity);
}

std::vector<uint8_t> TreeFileImage(uint16_t recordSize, std::vector<std::vector<uint8_t>> records,
                                   TreeCompare compare) {
  int32_t root = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].resize(recordSize, 0);
    const int32_t n = static_cast<int32_t>(i + 1);
    PutLE32(records[i].data() + TreeLeftOffset, 0);
    PutLE32(records[i].data() + TreeRightOffset, 0);
    if (root == 0) {
      root = n;
      continue;
    }
    int32_t at = root;
    for (;;) {
      std::vector<uint8_t>& node = records[static_cast<std::size_t>(at - 1)];
      const int side = compare(records[i].data(), node.data()) == 0 ? TreeLeftOffset
                                                                                 : TreeRightOffset;
      const int32_t next = GetLE32(node.data() + side);
      if (next == 0) {
        PutLE32(node.data() + side, n);
        break;
      }
      at = next;
    }
  }
  std::vector<uint8_t> image = RecordFileImage(recordSize, kTreeDataOffset);
  PutLE32(image.data() + TreeHeaderOffset, root);
  for (const std::vector<uint8_t>& record : records) image.insert(image.end(), record.begin(), record.end());
  return image;
}

std::vector<uint8_t> DirectoryRecordBytes(const DirectoryRecord& record, DirectoryKind kind,
                                          uint16_t recordSize) {
  std::vector<uint8_t> bytes(recordSize < DirectoryRecordMax ? DirectoryRecordMax : recordSize, 0);
  EncodeDirectoryRecord(record, kind, bytes.data());
  bytes.resize(recordSize);
  return bytes;
}

bool WriteFileImage(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  int handle = -1;
  Status status = Platform().CreateFile(path.c_str(), &handle);
  if (status == StatusOk && !bytes.empty()) {
    status = Platform().WriteFile(handle, 0, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  if (handle >= 0) {
    const Status closed = Platform().CloseFile(handle);
    if (status == StatusOk) status = closed;
  }
  if (status != StatusOk) {
    error = "cannot write " + path + " (DOS status " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

bool MakeHostFiles(const std::string& dir, const HostOptions& options, HostInstall& install,
                   std::string& error) {
  std::string drive;
  Status status = Platform().FullPath(dir.c_str(), &drive);
  if (status != StatusOk) {
    error = "cannot find the folder " + dir + " (DOS status " + std::to_string(status) + ")";
    return false;
  }
  install.DriveC = drive;
  const std::string base = drive == "/" ? std::string() : drive;
  install.HostDir = base + "/BBS";
  install.Slbbs = "C:\\BBS";
  install.DataDir = install.HostDir + "/DATA";
  install.MailDir = install.HostDir + "/MAIL";
  install.MailBase = install.MailDir + "/MAIL";
  if (!MakeFolder(install.DataDir, error) || !MakeFolder(install.MailDir, error)) return false;
  return WriteFileImage(install.HostDir + "/CONFIG.SL2", ConfigImage(options), error) &&
         WriteFileImage(install.DataDir + "/NODES.SL2", NodesImage(options), error) &&
         WriteFileImage(install.DataDir + "/USER.SL2", UserImage(options), error) &&
         WriteFileImage(install.DataDir + "/SUBBOARD.SL2", SubboardImage(options), error);
}

}  // namespace zunk
