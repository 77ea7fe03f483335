// Small message base images for the tests: the three files as byte vectors,
// built and inspected with the record codecs, written into and read back
// from a temporary folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "msgbase/layout.h"

namespace zunk::test {

using Bytes = std::vector<uint8_t>;

inline constexpr int32_t TextDataOffset = 12;
inline constexpr int32_t MemberDataOffset = 24;

struct BaseImage {
  Bytes Hdr;
  Bytes Msg;
  Bytes Mbr;
};

// An empty base (no messages, no free records) whose member file holds the
// names given, linked as a search tree in the order given.
BaseImage NewBase(bool compressed, const std::vector<std::string>& members);

// A record file: the 12-byte header, zeros up to dataOffset.
Bytes RecordFileImage(uint16_t recordSize, int32_t dataOffset, int32_t freeHead);
int32_t FreeHeadOf(const Bytes& file);
void SetFreeHead(Bytes& file, int32_t n);
// Appends count free records as a growth writes them (FF 00, the link, and
// zeros) after the records there are, and points the header at the first.
void AppendFreeRun(Bytes& file, int recordSize, int32_t dataOffset, int32_t count);
// Record n, from or into the image; putting extends the file with zeros.
Bytes RecordAt(const Bytes& file, int recordSize, int32_t dataOffset, int32_t n);
void PutRecord(Bytes& file, int recordSize, int32_t dataOffset, int32_t n, const uint8_t* bytes);

SubboardInfo InfoOf(const BaseImage& base);
void SetInfo(BaseImage& base, const SubboardInfo& info);
int32_t BucketAt(const BaseImage& base, int index, int b);
void SetBucket(BaseImage& base, int index, int b, int32_t n);
MessageHeader HeaderAt(const BaseImage& base, int32_t n);
void SetHeader(BaseImage& base, int32_t n, const MessageHeader& header);
TextBlock BlockAt(const BaseImage& base, int32_t n);
MemberRecord MemberAt(const BaseImage& base, int32_t n);
void SetMember(BaseImage& base, int32_t n, const MemberRecord& record);

// BASE.HDR, BASE.MSG and BASE.MBR in the folder (missing ones skipped when
// the image is empty).
void WriteBase(const std::string& dir, const std::string& name, const BaseImage& base);
BaseImage ReadBase(const std::string& dir, const std::string& name);

// "01 02 AB" with blanks and line breaks as the writer likes; "00*63" is the
// byte 00 63 times; '#' starts a comment that runs to the end of the line.
Bytes FromHex(const std::string& text);
std::string ToHex(const Bytes& bytes, std::size_t from, std::size_t count);

}  // namespace zunk::test
