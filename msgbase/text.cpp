// The line list and the storage of a message's text as CR-ended lines cut
// into 250-byte chunks, one TextBlock each, chained through Next.
#include "msgbase/text.h"

#include <cstring>

#include "msgbase/base.h"
#include "msgbase/layout.h"
#include "platform/console/console.h"
#include "recfile/recfile.h"

namespace zunk {

void ClearLineList(LineList& list) {
  list.Count = 0;
  for (auto& slot : list.Lines) slot.reset();
}

void AddLine(LineList& list, std::string_view line) {
  // The list has 400 slots; a further line is dropped rather than written
  // past them.
  if (list.Count >= MaxLines) return;
  auto copy = std::make_unique<TextLine>();
  copy->Assign(line);
  list.Lines[static_cast<std::size_t>(list.Count)] = std::move(copy);
  ++list.Count;
}

void FreeLineList(LineList*& list) {
  if (list == nullptr) return;
  ClearLineList(*list);
  delete list;
  list = nullptr;
}

namespace {

// A progress dot, shown on the caller's screen as the block is stored.
void Dot() {
  ConWrite(".");
  ConUpdate();
}

constexpr uint8_t BlockTaken = 1;
constexpr uint8_t CarriageReturn = 13;

struct TextWriter {
  TextBlock Block;
  int32_t First = 0;
  int32_t Last = 0;
  int32_t Full = 0;
  bool Stop = false;
  bool Progress = false;
};

void WriteBlock(int32_t n, const TextBlock& block) {
  uint8_t bytes[TextBlockSize];
  EncodeTextBlock(block, bytes);
  WriteRecord(Base.TextFile, n, bytes);
}

// A full block goes out with its link to the record the next allocation will
// give, which the held .MSG lock makes the block of the next chunk.
void Flush(TextWriter& w) {
  if (w.Block.Text.Length < TextBlockCapacity) return;
  int32_t n = 0;
  AllocateRecord(Base.TextFile, n);
  if (w.First == 0) w.First = n;
  if (n == 0) {
    w.Block.Text.Clear();
    w.Stop = true;
    return;
  }
  w.Block.Status = BlockTaken;
  // The allocation leaves the header it wrote last in the file's Header, and
  // the held lock keeps it the file's: its free list's head is the record
  // the next allocation gives, as reading the header again would find. Only
  // an empty list needs the file's size asked.
  if (Base.TextFile.Header.FreeHead != 0) {
    w.Block.Next = Base.TextFile.Header.FreeHead;
  } else {
    NextRecordNumber(Base.TextFile, w.Block.Next);
  }
  WriteBlock(n, w.Block);
  w.Last = n;
  if (w.Progress && w.Full % 3 == 0) Dot();
  ++w.Full;
  w.Block.Text.Clear();
}

}  // namespace

int32_t WriteText(LineList& list, bool encode, bool progress) {
  RecordFile& file = Base.TextFile;
  if (!LockHeader(file)) return 0;
  TextWriter w;
  w.Progress = progress;
  CountedString<TextBlockCapacity>& text = w.Block.Text;
  for (int i = 0; i < list.Count && !w.Stop; ++i) {
    // A slot without a line stands for an empty one.
    TextLine* line = list.Lines[static_cast<std::size_t>(i)].get();
    if (line != nullptr && encode) EncodeLine(*line);
    const std::size_t length = line != nullptr ? line->Length : 0;
    std::size_t pos = 0;
    while (pos < length && !w.Stop) {
      const std::size_t room = TextBlockCapacity - text.Length;
      const std::size_t n = length - pos < room ? length - pos : room;
      // The chunk goes in whole: the block never holds more than 250 bytes.
      std::memcpy(text.Chars.data() + text.Length, line->Chars.data() + pos, n);
      text.Length = static_cast<uint8_t>(text.Length + n);
      Flush(w);
      pos += n;
    }
    text.Append(CarriageReturn);
    if (!w.Stop) Flush(w);
  }
  bool lastLinked = false;
  if (w.Block.Text.Length > 0 && !w.Stop) {
    w.Block.Status = BlockTaken;
    w.Block.Next = 0;
    int32_t n = 0;
    AllocateRecord(file, n);
    if (w.First == 0) w.First = n;
    if (n != 0) {
      WriteBlock(n, w.Block);
      lastLinked = true;
    }
    if (progress) Dot();
  }
  // The block written last still links to the record predicted for the next
  // chunk when the text ended with a full block, when writing stopped, or when
  // the last chunk got no record: it becomes the end of the chain.
  if (!lastLinked && w.Last != 0) {
    uint8_t bytes[TextBlockSize];
    ReadRecord(file, w.Last, bytes);
    PutLE32(bytes + BlockNextAt, int32_t{0});
    WriteRecord(file, w.Last, bytes);
  }
  UnlockHeader(file);
  return w.First;
}

}  // namespace zunk
