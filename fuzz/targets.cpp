// The fuzz targets. Files come from the memory platform; a host installation
// made by the system's own tool stands around the part an input replaces.
#include "fuzz/targets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "door/door.h"
#include "fuzz/memfs.h"
#include "hostcfg/config.h"
#include "hostcfg/subboard.h"
#include "msgbase/base.h"
#include "msgbase/encode.h"
#include "msgbase/startup.h"
#include "platform/console/keyboard.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "recfile/locking.h"
#include "msgbase/install.h"
#include "msgbase/kept.h"
#include "tools/zunkmb.h"

namespace zunk::fuzz {
namespace {

// A property that does not hold: the process stops here, so that the fuzzer
// keeps the input and the replaying test fails.
void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

std::vector<std::string_view> Parts(const uint8_t* data, std::size_t size, std::size_t most) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  const std::string_view sep(PartSeparator);
  while (parts.size() + 1 < most) {
    std::size_t at = rest.find(sep);
    if (at == std::string_view::npos) break;
    parts.push_back(rest.substr(0, at));
    rest.remove_prefix(at + sep.size());
  }
  parts.push_back(rest);
  parts.resize(most);
  return parts;
}

std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

const std::string kBase = "/H/BBS/MAIL/MAIL";
const std::string kConfig = "/H/BBS/CONFIG.SL2";
const std::string kData = "/H/BBS/DATA/";

// The installation of "zunkmb init", plain or compressed.
const FileImages& Host(bool compressed) {
  static FileImages made[2];
  static bool done[2] = {false, false};
  if (!done[compressed]) {
    ResetMemory({});
    HostOptions options;
    options.Compressed = compressed;
    HostInstall install;
    std::string error;
    Require(MakeHost(DriveFolder, options, install, error), "the memory host can be made");
    made[compressed] = MemoryFiles();
    done[compressed] = true;
  }
  return made[compressed];
}

// One run of a program body, as main runs it: a stop is its exit code.
std::vector<std::string> run_words;

int RunWords(int (*body)(int, char**), const std::vector<std::string>& words) {
  run_words = words;
  std::vector<char*> argv;
  for (std::string& w : run_words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return RunProgram(body, static_cast<int>(run_words.size()), argv.data());
}

// zunkmb with standard input given: the memory files stay as they are.
int Zunkmb(const std::vector<std::string>& words, std::string_view input = {}) {
  std::vector<std::string> all = {"zunkmb"};
  all.insert(all.end(), words.begin(), words.end());
  SetMemoryInput(Bytes(input));
  return RunWords(ZunkmbMain, all);
}

FileImages BaseFiles(const std::vector<std::string_view>& parts) {
  return {{kBase + ".HDR", Bytes(parts[0])}, {kBase + ".MSG", Bytes(parts[1])}, {kBase + ".MBR", Bytes(parts[2])}};
}

// --- encode: every line that stores exactly reads back exactly, no stored
// form is longer than its line, and any stored bytes are read without harm.
void FuzzEncode(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string back;
  if (size <= TextLine::Capacity) {
    TextLine line;
    line.Assign(text);
    EncodeLine(line);
    const std::string stored = line.Str();
    Require(stored.size() <= size, "a stored line is never longer than its text");
    if (LineStoresExactly(text, true)) {
      Require(ReadStoredLine(stored, back) && back == text, "a line that stores exactly reads back exactly");
      bool printable = true;
      for (unsigned char c : text) printable = printable && c >= 32 && c <= 126;
      if (printable) Require(DecodeLine(stored, back) && back == text, "a line of text decodes to itself");
    }
  }
  // The same bytes as a stored line: a decoded text encodes back to them.
  if (DecodeLine(text, back)) {
    TextLine again;
    again.Assign(back);
    EncodeLine(again);
    Require(again.View() == text, "a decoded line encodes to its stored form");
  }
  std::string written;
  ReadsBackTwoWays(text, &written);
}

// --- keys: the decoder takes any bytes, split anywhere, with time-outs
// between them. The first byte chooses UTF-8 input; every later byte 0xFE
// is a time-out, 0xFD ends a chunk.
void FuzzKeys(const uint8_t* data, std::size_t size) {
  if (size == 0) return;
  KeyDecoder decoder;
  KeyDecoderReset(decoder, (data[0] & 1) != 0);
  std::size_t start = 1;
  int key = 0;
  std::size_t keys = 0;
  for (std::size_t i = 1; i <= size; ++i) {
    if (i < size && data[i] != 0xFE && data[i] != 0xFD) continue;
    KeyDecoderFeed(decoder, data + start, i - start);
    if (i < size && data[i] == 0xFE) {
      KeyDecoderTimeout(decoder);
      Require(!KeyDecoderWaiting(decoder), "a time-out ends every unfinished sequence");
    }
    while (KeyDecoderNext(decoder, &key)) {
      Require(key >= 0 && key <= 255, "a key code is a byte");
      ++keys;
    }
    start = i + 1;
  }
  Require(decoder.Sequence.size() <= 64, "an escape sequence is kept to the length of a key");
  (void)keys;
}

// --- base_check: the HDR, MSG and MBR files of a base, any bytes; every
// command that looks at a base ends, with any exit code.
void FuzzBaseCheck(const uint8_t* data, std::size_t size) {
  const auto parts = Parts(data, size, 3);
  ResetMemory(BaseFiles(parts));
  Zunkmb({"check", kBase});
  Zunkmb({"list", kBase});
  Zunkmb({"mailbox", kBase, "SYSOP"});
  Zunkmb({"read", kBase, "1", "--header"});
}

// --- base_post: a posting into a base of any bytes either fails and leaves
// the files as they were, or leaves a base that check passes, when check
// passed before it. The first part
// chooses the options: bit 0 the recipient (SYSOP or another), bit 1 a
// reply to the first message; the last part is the text.
void FuzzBasePost(const uint8_t* data, std::size_t size) {
  const auto parts = Parts(data, size, 5);
  const uint8_t options = parts[0].empty() ? 0 : static_cast<uint8_t>(parts[0][0]);
  const FileImages before = BaseFiles({parts[1], parts[2], parts[3]});
  ResetMemory(before);
  std::vector<std::string> words = {"post", kBase, "--from", "Fuzz Caller", "--to",
                                    (options & 1) ? "Nobody Here" : "SYSOP", "--subject", "Fuzz"};
  if (options & 2) {
    words.push_back("--reply-to");
    words.push_back("-1");
  }
  const bool posted = Zunkmb(words, parts[4]) == 0;
  const FileImages after = MemoryFiles();
  bool unchanged = true;
  for (const auto& [name, bytes] : before) unchanged = unchanged && after.count(name) == 1 && after.at(name) == bytes;
  if (!posted && unchanged) return;
  // Only a base that check passed before must be whole now: posted into, or
  // left as it was by a posting that failed.
  ResetMemory(before);
  if (Zunkmb({"check", kBase}) != 0) return;
  Require(posted, "a failed posting into a clean base leaves its files as they were");
  ResetMemory(after);
  Require(Zunkmb({"check", kBase}) == 0, "check passes after a posting into a clean base");
}

// The door's way to the base, from the host files to OpenBase.
int OpenHostBody(int, char**) {
  StartLibrary();
  const HostFileSet all = HostFileBit(HostFile::ConfigFile) | HostFileBit(HostFile::NodesFile) |
                          HostFileBit(HostFile::ChatFile);
  if (OpenHostFiles(all) && OpenUserFile()) {
    LoadSubboardList(DirectoryKind::Subboards);
    if (const SubboardEntry* entry = FindSubboard("MAIL"); entry != nullptr)
      if (OpenBase(entry->Name.View(), AllBaseFiles)) CloseBase();
    FreeSubboardList();
  }
  CloseUserFile();
  CloseHostFiles();
  return 0;
}

// --- config: CONFIG.SL2, NODES.SL2, USER.SL2 and CHAT.SL2 of any bytes.
void FuzzConfig(const uint8_t* data, std::size_t size) {
  const auto parts = Parts(data, size, 4);
  FileImages files = Host(false);
  files[kConfig] = Bytes(parts[0]);
  files[kData + "NODES.SL2"] = Bytes(parts[1]);
  files[kData + "USER.SL2"] = Bytes(parts[2]);
  files[kData + "CHAT.SL2"] = Bytes(parts[3]);
  ResetMemory(files);
  RunWords(OpenHostBody, {"zunk"});
}

// --- subboard: SUBBOARD.SL2 of any bytes under a good configuration.
void FuzzSubboard(const uint8_t* data, std::size_t size) {
  FileImages files = Host(false);
  files[kData + "SUBBOARD.SL2"] = std::vector<uint8_t>(data, data + size);
  ResetMemory(files);
  RunWords(OpenHostBody, {"zunk"});
}

// --- cmdline: the door's or the tool's command line on a host of their own
// making. The first input part: its first byte's bit 0 picks the tool, bit 1 a compressed
// base; the words of the command line follow, separated by NUL. The second is
// what the caller types (the door) or standard input (the tool).
void FuzzCommandLine(const uint8_t* data, std::size_t size) {
  const auto parts = Parts(data, size, 2);
  const uint8_t mode = parts[0].empty() ? 0 : static_cast<uint8_t>(parts[0][0]);
  std::vector<std::string> words;
  std::string_view rest = parts[0].empty() ? parts[0] : parts[0].substr(1);
  while (!rest.empty() && words.size() < 16) {
    std::size_t nul = rest.find('\0');
    words.emplace_back(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  if (mode & 1) {
    ResetMemory(Host((mode & 2) != 0));
    Zunkmb(words, parts[1]);
  } else {
    const std::vector<uint8_t> keys = Bytes(parts[1]);
    ResetMemory(Host((mode & 2) != 0), keys);
    words.insert(words.begin(), "zunk");
    RunWords(DoorMain, words);
  }
}

// A host with a few postings in its base, made once per form.
FileImages PostedHost(bool compressed);

// What the tool wrote to standard error in the run, for the import target.
std::string standard_error;
void CaptureError(const void* data, std::size_t size) {
  standard_error.append(static_cast<const char*>(data), size);
}

// --- import: any bytes as JSON lines into a base holding a thread and
// mail. The first part's first byte's bit 0 picks a compressed base; the
// second is standard input. Either every line is checked and one at least
// refused, each named on standard error, and nothing is posted; or every
// line is posted. The base passes check afterwards either way.
void FuzzImport(const uint8_t* data, std::size_t size) {
  const auto parts = Parts(data, size, 2);
  const bool compressed = !parts[0].empty() && (parts[0][0] & 1) != 0;
  static FileImages hosts[2];
  static bool made[2] = {false, false};
  if (!made[compressed]) {
    hosts[compressed] = PostedHost(compressed);
    made[compressed] = true;
  }
  const FileImages& before = hosts[compressed];
  ResetMemory(before);
  Platform().ErrorWrite = CaptureError;
  standard_error.clear();
  const int status = Zunkmb({"import", kBase}, parts[1]);
  const FileImages after = MemoryFiles();
  Require(status == 0 || status == 1, "import ends posted or refused");
  std::size_t lines = 0;
  for (std::size_t start = 0; start <= parts[1].size();) {
    std::size_t end = parts[1].find('\n', start);
    if (end == std::string_view::npos) end = parts[1].size();
    std::string_view line = parts[1].substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") != std::string_view::npos) ++lines;
    start = end + 1;
  }
  if (status == 1) {
    Require(standard_error.find("import: line ") != std::string::npos, "a refused line is named");
    bool unchanged = true;
    for (const auto& [name, bytes] : before)
      unchanged = unchanged && after.count(name) == 1 && after.at(name) == bytes;
    Require(unchanged, "a refused import posts nothing");
  } else {
    Require(lines == 0 || after.at(kBase + ".HDR") != before.at(kBase + ".HDR"), "an import of lines posts them");
  }
  ResetMemory(after);
  Require(Zunkmb({"check", kBase}) == 0, "check passes after an import");
}

// --- kept: any bytes as a kept feedback file, as post-spool reads it. What
// reads is written back whole (a second reading and writing changes nothing),
// and the written form cut by its last byte, or with a byte of its text
// changed, is refused: a file posts whole or not at all.
void FuzzKept(const uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  KeptFeedback kept;
  std::string error;
  if (!ParseKept(content, kept, error)) {
    Require(!error.empty(), "a refused kept file is given its cause");
    return;
  }
  Require(!kept.From.empty() && !kept.To.empty(), "a kept file read has a sender and a recipient");
  Require(kept.Date.Month >= 1 && kept.Date.Month <= 12 && kept.Time.Hour <= 23, "its date and time are real");
  const std::string written = FormatKept(kept);
  KeptFeedback again;
  Require(ParseKept(written, again, error), "a kept file written reads back");
  Require(FormatKept(again) == written, "a kept file read and written again is the same");
  Require(again.Text == kept.Text, "its text comes back whole");
  if (!kept.Text.empty()) {
    KeptFeedback cut;
    Require(!ParseKept(std::string_view(written).substr(0, written.size() - 1), cut, error),
            "a kept file cut short is refused");
    std::string changed = written;
    changed.back() = static_cast<char>(changed.back() ^ 0x20);
    Require(!ParseKept(changed, cut, error), "a kept file with a byte changed is refused");
  }
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.insert(out.end(), PartSeparator, PartSeparator + std::strlen(PartSeparator));
    out.insert(out.end(), parts[i].begin(), parts[i].end());
  }
  return out;
}

std::vector<uint8_t> Text(std::string_view s) { return Bytes(s); }

// A host with a few postings in its base (a reply, mail to SYSOP and to a
// name without a mailbox), its files as they then stand.
FileImages PostedHost(bool compressed) {
  ResetMemory(Host(compressed));
  Zunkmb({"post", kBase, "--from", "John Q Public", "--to", "SYSOP", "--subject", "Hello"},
         "the cat and the dog\nsecond line\n\n" + std::string(40, '=') + "\n");
  Zunkmb({"post", kBase, "--from", "Alice Wonder", "--to", "John Q Public", "--subject", "Re: Hello",
          "--reply-to", "-1"},
         "a b" + std::string(250, 'x') + "\n");
  Zunkmb({"post", kBase, "--from", "Bob", "--to", "Nobody Here", "--subject", "x"}, "one\n");
  return MemoryFiles();
}

}  // namespace

const std::vector<FuzzTarget>& FuzzTargets() {
  static const std::vector<FuzzTarget> targets = {
      {"encode", FuzzEncode, "a text line: stored form and its reading"},
      {"keys", FuzzKeys, "terminal bytes into the key decoder"},
      {"base_check", FuzzBaseCheck, "HDR|MSG|MBR files under check, list, mailbox, read"},
      {"base_post", FuzzBasePost, "options|HDR|MSG|MBR|text: a posting, then check"},
      {"config", FuzzConfig, "CONFIG.SL2|NODES.SL2|USER.SL2|CHAT.SL2 on the door's road"},
      {"subboard", FuzzSubboard, "SUBBOARD.SL2 on the door's road"},
      {"cmdline", FuzzCommandLine, "mode and NUL-separated words|keys or standard input"},
      {"import", FuzzImport, "options|JSON lines into a base with a thread, then check"},
      {"kept", FuzzKept, "a kept feedback file as post-spool reads it"},
  };
  return targets;
}

FuzzEntry FindFuzzEntry(const std::string& name) {
  for (const FuzzTarget& t : FuzzTargets())
    if (name == t.Name) return t.Entry;
  return nullptr;
}

std::vector<std::vector<uint8_t>> SeedInputs(const std::string& name) {
  std::vector<std::vector<uint8_t>> seeds;
  if (name == "encode") {
    for (std::string s : {std::string("the cat and the dog"), std::string(200, 'x') + "  ",
                          std::string(32, 'H') + "x  ", std::string("a    b"), std::string(32, '-'),
                          std::string("Note: ") + std::string(13, '=')})
      seeds.push_back(Text(s));
  } else if (name == "keys") {
    using namespace std::string_literals;
    seeds.push_back(Text("\x00" "abc\r\n\x1b[A\x1b[1;5C\xfe\x1bOP\x1b[[A\x1b[M !!\xff\xfb\x01\x7f\x08"s));
    seeds.push_back(Text("\x01\xc3\xa9\xe2\x94\x80\xfd\xe2\xfd\x94\x80\x1b\xfe"s));
  } else if (name == "base_check" || name == "base_post") {
    for (bool compressed : {false, true}) {
      const FileImages files = PostedHost(compressed);
      std::vector<std::vector<uint8_t>> parts = {files.at(kBase + ".HDR"), files.at(kBase + ".MSG"),
                                                 files.at(kBase + ".MBR")};
      if (name == "base_post") {
        parts.insert(parts.begin(), Text(compressed ? "\x02" : "\x01"));
        parts.push_back(Text("a posting\n" + std::string(200, 'y') + "  \n"));
      }
      seeds.push_back(Join(parts));
    }
  } else if (name == "config") {
    const FileImages& host = Host(false);
    seeds.push_back(Join({host.at(kConfig), host.at(kData + "NODES.SL2"), host.at(kData + "USER.SL2"), {}}));
  } else if (name == "subboard") {
    seeds.push_back(Host(false).at(kData + "SUBBOARD.SL2"));
  } else if (name == "kept") {
    KeptFeedback kept;
    kept.From = "Jane Caller";
    kept.To = "SYSOP";
    kept.Date = {2026, 12, 24};
    kept.Time = {15, 41, 7, 0};
    kept.Node = 2;
    kept.Reports = {"CONFIG FILE ERROR -- CONTACT SYSOP!"};
    kept.Text = "Dear sysop,\r\nthe second line.\r\n\r\n\r\n\r\n";
    seeds.push_back(Text(FormatKept(kept)));
    kept.Message = 7;
    kept.Text.clear();
    seeds.push_back(Text(FormatKept(kept)));
    seeds.push_back(Text("ZUNK-SPOOL 1\r\nFrom: A\r\nTo: B\r\nDate: 2080-01-01\r\nTime: 00:00:00\r\n\r\nx\n"));
    seeds.push_back(Text("ZUNK-SPOOL 1\nFrom: A\nTo: B\nDate: 2024-02-29\nTime: 23:59:59\nLength: 3\nCRC32: 00000000\n\nabc"));
  } else if (name == "import") {
    const std::string good =
        R"({"date":"2026-12-24","time":"10:05","from":"A","to":"SYSOP","subject":"s","text":["x"]})";
    const std::string lines =
        R"({"number":1,"id":1000,"date":"1999-12-31","time":"23:59","from":"Alice","to":"SYSOP","subject":"Hi",)"
        R"("reply_to":0,"replies":0,"lines":2,"text":["caf\u00e9 \u2591","\\LGgreen\\NO"]})"
        "\n"
        R"({"id":999,"reply_to":1000,"date":"2000-01-01","time":"00:00","from":"Bob","to":"Alice","subject":"Re",)"
        R"("text":[")" + std::string(200, 'x') + R"(  ","\u0000\u001f\u007f"]})"
        "\n\n" + good + "\n";
    for (const char* options : {"\x00", "\x01"}) {
      seeds.push_back(Join({Text(options), Text(lines)}));
      seeds.push_back(Join({Text(options), Text(good + "\n" + R"({"id":5,"reply_to":5,"text":["self"]})" + "\n")}));
    }
  } else if (name == "cmdline") {
    using namespace std::string_literals;
    seeds.push_back(Join({Text("\x00John_Q_Public\0C\0" "10\0" "0\0Y\0SYSOP\0" "20"s), Text("Yhello sysop\r*\r")}));
    seeds.push_back(Join({Text("\x00?"s), {}}));
    seeds.push_back(Join({Text("\x01post\0/H/BBS/MAIL/MAIL\0--from\0A\0--to\0SYSOP\0--subject\0s"s), Text("line\n")}));
    seeds.push_back(Join({Text("\x03" "check\0/H/BBS/MAIL/MAIL"s), {}}));
    seeds.push_back(Join({Text("\x01" "encode"s), Text("the cat\n")}));
  }
  return seeds;
}

}  // namespace zunk::fuzz
