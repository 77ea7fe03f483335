// Writes a whole small host installation: the host's own files, then the
// MAIL base (.HDR, .MSG, .MBR) built with the message base's record codecs.
#include "msgbase/install.h"

#include <string>
#include <vector>

#include "hostcfg/textutil.h"
#include "msgbase/layout.h"
#include "msgbase/post.h"
#include "platform/types.h"
#include "recfile/recfile.h"

namespace zunk {
namespace {

std::vector<uint8_t> HeaderImage(const HostOptions& options) {
  std::vector<uint8_t> image = RecordFileImage(MessageHeaderSize, HeaderDataOffset);
  SubboardInfo info;
  info.InfoText.Assign("Private mail");
  info.InfoName.Assign("SYSOP");
  info.Compressed = options.Compressed ? 1 : 0;
  EncodeSubboardInfo(info, image.data() + SubboardInfoOffset);
  return image;   // both indexes empty
}

std::vector<uint8_t> MemberImage(const HostOptions& options) {
  std::vector<std::vector<uint8_t>> records;
  for (const std::string& name : options.Members) {
    MemberRecord member;
    member.Name.Assign(UpperAscii(name));
    std::vector<uint8_t> bytes(MemberRecordSize, 0);
    EncodeMemberRecord(member, bytes.data());
    records.push_back(std::move(bytes));
  }
  return TreeFileImage(MemberRecordSize, std::move(records), CompareMemberNames);
}

}  // namespace

bool MakeHost(const std::string& dir, const HostOptions& options, HostInstall& install,
              std::string& error) {
  return MakeHostFiles(dir, options, install, error) &&
         WriteFileImage(install.MailBase + ".HDR", HeaderImage(options), error) &&
         WriteFileImage(install.MailBase + ".MSG", RecordFileImage(TextBlockSize, MadeTextDataOffset), error) &&
         WriteFileImage(install.MailBase + ".MBR", MemberImage(options), error);
}

}  // namespace zunk
