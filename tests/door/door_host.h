// The host fixture with the message base and the door on top: every run
// starts the whole library, Make writes the MAIL base too, and ReadBase
// reads back what a base holds.
#pragma once

#include <string>
#include <vector>

#include "hostcfg/host_fixture.h"
#include "msgbase/base.h"
#include "msgbase/encode.h"
#include "msgbase/install.h"
#include "msgbase/layout.h"
#include "msgbase/startup.h"

namespace zunk::hosttest {

// What a message base holds, read from its files' bytes.
struct PostedMessage {
  int32_t Record = 0;
  MessageHeader Header;
  std::vector<std::string> Lines;   // decoded when the base is compressed
};
struct BaseContent {
  SubboardInfo Info;
  std::vector<PostedMessage> Messages;   // in record order
  std::vector<MemberRecord> Members;
};

// Every line must end in a CR: "ab\rcd\r" gives "ab" and "cd" and leaves start at 6, the size of
// the text. Anything behind the last CR is not returned, and fails the check at the end. Each line
// is decoded by itself, after the split.
inline std::vector<std::string> SplitStoredText(const std::string& text, bool compressed) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', start)) {
    std::string line = text.substr(start, cr - start);
    if (compressed) {
      std::string plain;
      EXPECT_TRUE(DecodeLine(line, plain)) << line;
      line = plain;
    }
    lines.push_back(line);
    start = cr + 1;
  }
  EXPECT_EQ(start, text.size()) << "the text ends with a line end";
  return lines;
}

// stem: the base's files without their extension.
inline BaseContent ReadBase(const std::string& stem) {
  BaseContent content;
  const std::string hdr = ReadWholeFile(stem + ".HDR");
  const std::string msg = ReadWholeFile(stem + ".MSG");
  const std::string mbr = ReadWholeFile(stem + ".MBR");
  // The pointers look into the strings read above without a copy.
  auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  if (hdr.size() < static_cast<std::size_t>(HeaderDataOffset)) {
    ADD_FAILURE() << "short .HDR";
    return content;
  }
  DecodeSubboardInfo(bytes(hdr) + SubboardInfoOffset, content.Info);
  FileHeader hh, mh, bh;
  DecodeFileHeader(bytes(hdr), hh);
  DecodeFileHeader(bytes(msg), mh);
  DecodeFileHeader(bytes(mbr), bh);
  // The number of whole blocks in .MSG, used below to bound the walk along a chain.
  const std::size_t blocks = (msg.size() - static_cast<std::size_t>(mh.DataOffset)) / TextBlockSize;
  for (std::size_t at = static_cast<std::size_t>(hh.DataOffset); at + MessageHeaderSize <= hdr.size();
       at += MessageHeaderSize) {
    PostedMessage message;
    // Record numbers start at 1: the header at DataOffset is record 1, the one MessageHeaderSize
    // further on is record 2. Free records are skipped but keep their numbers, so Record can jump
    // from one message to the next.
    message.Record = static_cast<int32_t>((at - static_cast<std::size_t>(hh.DataOffset)) / MessageHeaderSize + 1);
    DecodeMessageHeader(bytes(hdr) + at, message.Header);
    if (message.Header.Status != 0) continue;   // a free record
    std::string text;
    std::size_t steps = 0;
    // Block numbers start at 1, and a Next of 0 ends the chain. The step count stops a chain that
    // loops back on itself: with 3 blocks in the file the walk ends after 4 steps at the latest.
    for (int32_t b = message.Header.FirstBlock; b != 0 && steps <= blocks; ++steps) {
      const std::size_t offset = static_cast<std::size_t>(mh.DataOffset) + static_cast<std::size_t>(b - 1) * TextBlockSize;
      // A negative number makes the offset meaningless, so it is tested first; the second test
      // keeps the decoding inside the bytes read.
      if (b < 0 || offset + TextBlockSize > msg.size()) {
        ADD_FAILURE() << "text block " << b << " outside .MSG";
        break;
      }
      TextBlock block;
      DecodeTextBlock(bytes(msg) + offset, block);
      EXPECT_EQ(block.Status, 1);
      // The blocks are joined before the split, so a line may run on from one block into the next.
      text += block.Text.Str();
      b = block.Next;
    }
    message.Lines = SplitStoredText(text, content.Info.Compressed != 0);
    content.Messages.push_back(std::move(message));
  }
  for (std::size_t at = static_cast<std::size_t>(bh.DataOffset); at + MemberRecordSize <= mbr.size();
       at += MemberRecordSize) {
    MemberRecord member;
    DecodeMemberRecord(bytes(mbr) + at, member);
    content.Members.push_back(member);
  }
  return content;
}

class DoorHostTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // Set after the base's SetUp, so that this choice of layers is the one that stands.
    Layers = FixtureLayers{StartLibrary, MakeHost};
  }
};

}  // namespace zunk::hosttest
