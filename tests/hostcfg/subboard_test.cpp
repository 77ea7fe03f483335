// SUBBOARD.SL2 and FILEDIR.SL2 walked in tree order into the list, the two
// lookup passes, the refresh from a base's information block, and damaged
// directory files that must neither crash nor hang the walk.
#include "hostcfg/host_fixture.h"
#include "recfile/tree.h"

namespace zunk::hosttest {
namespace {

// Directory files are written as trees of numbered records, loaded by LoadSubboardList as one run
// of the program, and compared with the global list that SubboardList heads and SubboardCount
// counts. The list outlives the run, so it is read afterwards, until a new load or
// FreeSubboardList drops it. The tests of FindSubboard and RefreshSubboardEntry use no file and
// build the list by hand. Links are record numbers counted from 1, with 0 for no child.
struct Node {
  std::string Name;
  int32_t Left = 0;
  int32_t Right = 0;
};

// A directory file with links as given, not as a search would place them.
std::vector<uint8_t> RawTree(uint16_t recordSize, int32_t root, const std::vector<Node>& nodes) {
  // A 24-byte head comes before the records: the file header at 0 and the root's record number at
  // 12. Record n starts at 24 + (n - 1) * record size. Links are written unchecked, so rings and
  // numbers past the end can be made.
  std::vector<uint8_t> image(TreeHeaderOffset + TreeHeaderSize, 0);
  FileHeader header;
  header.RecordSize = recordSize;
  header.DataOffset = TreeHeaderOffset + TreeHeaderSize;
  EncodeFileHeader(header, image.data());
  PutLE32(image.data() + TreeHeaderOffset, root);
  for (const Node& node : nodes) {
    // The record is encoded in a buffer of full width and cut afterwards, so a record size as
    // small as 9 cannot make the encoder write past the end.
    std::vector<uint8_t> bytes(DirectoryRecordMax, 0);
    DirectoryRecord record;
    record.Name.Assign(node.Name);
    record.Left = node.Left;
    record.Right = node.Right;
    EncodeDirectoryRecord(record, DirectoryKind::Subboards, bytes.data());
    bytes.resize(recordSize);
    image.insert(image.end(), bytes.begin(), bytes.end());
  }
  return image;
}

void UseDataDirectory(const char* directory) {
  CountedString<ConfigDirectoryWidth> data;
  data.Assign(directory);
  data.Store(HostConfig.data() + ConfigDataDirectoryOffset);
}

std::vector<std::string> ListedNames() {
  std::vector<std::string> names;
  for (const SubboardEntry* e = SubboardList; e != nullptr; e = e->Next) names.push_back(e->Name.Str());
  return names;
}

std::vector<int32_t> ListedRecords() {
  std::vector<int32_t> numbers;
  for (const SubboardEntry* e = SubboardList; e != nullptr; e = e->Next) numbers.push_back(e->RecordNumber);
  return numbers;
}

// Loads the directory of the kind from C:\BBS\DATA\ as one run of the program.
int Load(DirectoryKind kind) {
  return RunAsProgram([kind] {
    UseDataDirectory("C:\\BBS\\DATA\\");
    LoadSubboardList(kind);
  });
}

using SubboardTest = HostTest;

// A node is listed between its left and right subtrees. From MAIL (1) the walk goes left to
// GENERAL (2) and ANNOUNCE (4), lists 4, reads 2 again and lists it, then reads 1 again and lists
// it. MAILBAG (3) and SYSOP (5) have no left child and are read once, which gives 1, 2, 4, 2, 1,
// 3, 5.
TEST_F(SubboardTest, ListFollowsTheTreeAndEachNodeIsReadAgainAfterItsLeftSubtree) {
  HostInstall install = Make();   // MAIL root; GENERAL, MAILBAG; ANNOUNCE, SYSOP below them
  Seam.ReadOffsets.clear();
  ASSERT_EQ(Load(DirectoryKind::Subboards), 0);
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"ANNOUNCE", "GENERAL", "MAIL", "MAILBAG", "SYSOP"}));
  EXPECT_EQ(ListedRecords(), (std::vector<int32_t>{4, 2, 1, 3, 5}));
  EXPECT_EQ(SubboardCount, 5);
  std::vector<int32_t> records;
  for (int64_t offset : Seam.ReadOffsets) {
    // Offsets below 24 are reads of the file header and the root. Offset 24 is record 1, and one
    // record size further is record 2.
    if (offset >= 24) records.push_back(static_cast<int32_t>((offset - 24) / MadeDirectoryRecordSize + 1));
  }
  EXPECT_EQ(records, (std::vector<int32_t>{1, 2, 4, 2, 1, 3, 5}));

  const SubboardEntry* mail = SubboardList->Next->Next;
  EXPECT_EQ(mail->Directory.Str(), "C:\\BBS\\MAIL\\");
  EXPECT_EQ(mail->InfoText.Str(), "Private mail");
  EXPECT_EQ(mail->InfoName.Str(), "SYSOP");

  ASSERT_EQ(Load(DirectoryKind::Subboards), 0);
  EXPECT_EQ(ListedRecords(), (std::vector<int32_t>{4, 2, 1, 3, 5})) << "a second load replaces the list";
  EXPECT_EQ(SubboardCount, 5);
}

// The file does hold a record, but a root of 0 means an empty tree, so the walk never reads it. A
// missing file is no error either: the run ends with 0.
TEST_F(SubboardTest, EmptyTreeAndMissingFileGiveAnEmptyList) {
  HostInstall install = Make();
  WriteWholeFile(install.DataDir + "/SUBBOARD.SL2", RawTree(MadeDirectoryRecordSize, 0, {{"MAIL"}}));
  Seam.ReadOffsets.clear();
  ASSERT_EQ(Load(DirectoryKind::Subboards), 0);
  EXPECT_EQ(SubboardList, nullptr);
  EXPECT_EQ(SubboardCount, 0);
  EXPECT_EQ(Seam.ReadOffsets, (std::vector<int64_t>{0, 12})) << "header and root only";

  std::filesystem::remove(install.DataDir + "/SUBBOARD.SL2");
  ASSERT_EQ(Load(DirectoryKind::Subboards), 0);
  EXPECT_EQ(SubboardList, nullptr);
}

// The tail pointer is the link to fill next, which keeps the entries in the order given. Numbering
// from 1 relies on FreeSubboardList having put SubboardCount back to 0.
void SetList(const std::vector<std::string>& names) {
  FreeSubboardList();
  SubboardEntry** tail = &SubboardList;
  for (const std::string& name : names) {
    SubboardEntry* entry = new SubboardEntry;
    entry->Name.Assign(name);
    entry->RecordNumber = ++SubboardCount;
    *tail = entry;
    tail = &entry->Next;
  }
}

// An exact name beats a prefix wherever it stands: MAIL finds the second of MAILBAG, MAIL. Of two
// exact names the last wins, of two mere prefixes the first. A name that only contains the text
// counts when no name begins with it, so MAILS beats an earlier BIGMAIL, and BAG finds MAILBAG.
// Case matters, and a text longer than the names finds nothing.
TEST(FindSubboard, PrefixPassThenSubstringPass) {
  struct Case {
    std::vector<std::string> List;
    const char* Text;
    int32_t Found;   // the entry's place in the list, 0 = none
  };
  const std::vector<std::string> three = {"GENERAL", "MAIL", "MAILBAG"};
  const Case cases[] = {
      {three, "MAIL", 2},          {three, "MAI", 2},        {three, "BAG", 3},
      {three, "mail", 0},          {three, "", 1},           {three, "MAILBAGS", 0},
      {{"MAILBAG", "MAIL"}, "MAIL", 2}, {{"MAILBAG", "MAIL"}, "MAILB", 1},
      {{"MAIL", "MAIL"}, "MAIL", 2},    {{"MAILBOX", "GENERAL"}, "MAIL", 1},
      {{"MAILBOX", "MAILBAG"}, "MAIL", 1}, {{"X", ""}, "", 2},
      {{"GENERAL", "BIGMAIL", "MAILS"}, "MAIL", 3}, {{"GENERAL", "BIGMAIL"}, "MAIL", 2},
      {{}, "MAIL", 0},
  };
  for (const Case& c : cases) {
    std::string list;
    for (const std::string& name : c.List) list += name + " ";
    SCOPED_TRACE(list + "/ " + c.Text);
    SetList(c.List);
    const SubboardEntry* found = FindSubboard(c.Text);
    EXPECT_EQ(found == nullptr ? 0 : found->RecordNumber, c.Found);
    FreeSubboardList();
  }
}

// The entry is changed in place, so the reference taken to it stays good through the later calls.
// A directory that is given is cut to the field's 60 characters, here from 70. A name that is not
// in the list must leave the entries as they are.
TEST(RefreshSubboardEntry, CopiesTheCarriedFieldsAndOnlyAGivenDirectory) {
  SetList({"GENERAL", "MAIL"});
  SubboardList->Next->Directory.Assign("C:\\BBS\\MAIL\\");
  CarriedInfo info;
  info.InfoWord = 0x1234;
  info.InfoSet = {1, 2, 3, 4};
  info.InfoText.Assign("Private mail of the board");
  info.InfoName.Assign("THE SYSOP");
  info.InfoByte = 9;
  info.InfoSet2 = {5, 6, 7, 8};
  info.InfoFlag = 3;

  RefreshSubboardEntry("MAIL", info, "");
  const SubboardEntry& mail = *SubboardList->Next;
  EXPECT_EQ(mail.InfoWord, 0x1234);
  EXPECT_EQ(mail.InfoSet, (std::array<uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(mail.InfoText.Str(), "Private mail of the board");
  EXPECT_EQ(mail.InfoName.Str(), "THE SYSOP");
  EXPECT_EQ(mail.InfoByte, 9);
  EXPECT_EQ(mail.InfoSet2, (std::array<uint8_t, 4>{5, 6, 7, 8}));
  EXPECT_EQ(mail.InfoFlag, 3);
  EXPECT_EQ(mail.Directory.Str(), "C:\\BBS\\MAIL\\");
  EXPECT_EQ(mail.Name.Str(), "MAIL");
  EXPECT_EQ(mail.RecordNumber, 2);
  EXPECT_EQ(SubboardList->InfoWord, 0) << "only the entry found changes";

  const std::string longer(70, 'D');
  RefreshSubboardEntry("MAIL", info, longer);
  EXPECT_EQ(mail.Directory.Str(), longer.substr(0, 60));
  RefreshSubboardEntry("NOWHERE", info, "X");
  EXPECT_EQ(SubboardList->Directory.Str(), "");
  FreeSubboardList();
}

TEST_F(SubboardTest, FileAreasGetTheirSeparatorAndDrive) {
  struct Case {
    const char* Name;
    const char* Directory;
    std::string Stored;
    int Drive;            // the default drive
    uint8_t Flag;
    std::string Path;     // FilePath as listed
    int16_t AreaDrive;
    bool Differs;
  };
  const std::string path36(36, 'P');
  const std::string full38 = "C:\\" + std::string(35, 'Q');
  const Case cases[] = {
      {"no drive", "FILES\\", "FILES\\", 3, 0, "C:FILES\\", 3, false},
      {"lower-case drive, no separator", "D:\\UP\\", "d:\\up", 3, 1, "d:\\up\\", 4, true},
      {"separator added, then the same", "C:\\DL\\", "C:\\DL", 3, 1, "C:\\DL\\", 3, false},
      {"default drive D", "", "NEW", 4, 2, "D:NEW\\", 4, true},
      {"37 characters lose their last", "", path36 + "\\", 3, 0, "C:" + path36, 3, true},
      {"a colon first is no drive", "", ":\\X", 5, 0, "E::\\X\\", 5, true},
      {"full field, no room for the separator", "", full38, 3, 0, full38, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HostInstall install = Make();
    DirectoryRecord record;
    record.Name.Assign("AREA");
    record.Directory.Assign(c.Directory);
    record.FilePath.Assign(c.Stored);
    record.InfoText.Assign("Uploads");
    record.AreaByte1 = 0x11;
    record.AreaByte2 = 0x22;
    record.AreaWord1 = 0x3344;
    record.AreaWord2 = 0x5566;
    record.InfoFlag = c.Flag;
    WriteWholeFile(install.DataDir + "/FILEDIR.SL2",
               TreeFileImage(MadeDirectoryRecordSize,
                             {DirectoryRecordBytes(record, DirectoryKind::FileAreas)}));
    Seam.Drive = c.Drive;
    ASSERT_EQ(Load(DirectoryKind::FileAreas), 0);
    ASSERT_EQ(SubboardCount, 1);
    const SubboardEntry& area = *SubboardList;
    EXPECT_EQ(area.FilePath.Str(), c.Path);
    EXPECT_EQ(area.Drive, c.AreaDrive);
    EXPECT_EQ(area.PathDiffers, c.Differs);
    EXPECT_EQ(area.InfoFlag, c.Flag != 0 ? 1 : 0);
    EXPECT_EQ(area.Directory.Str(), c.Directory);
    EXPECT_EQ(area.InfoText.Str(), "Uploads");
    EXPECT_EQ(area.AreaByte1, 0x11);
    EXPECT_EQ(area.AreaByte2, 0x22);
    EXPECT_EQ(area.AreaWord1, 0x3344);
    EXPECT_EQ(area.AreaWord2, 0x5566);
  }
}

// Reading a record that is not wholly in the file ends the run with exit code 2 and the report. A
// ring only stops the walk, and what was listed stays. With right links each node is listed before
// the walk comes round to it again. With left links nothing is listed, because a node waits for
// its left subtree and neither one is ever finished.
TEST_F(SubboardTest, DamagedDirectoryFilesEndInAReportOrAShortList) {
  const std::string report = "READ Error 100 on file C:\\BBS\\DATA\\SUBBOARD.SL2\r\n";
  const std::vector<Node> three = {{"MAIL", 2, 3}, {"GENERAL"}, {"SYSOP"}};
  std::vector<uint8_t> cut = RawTree(MadeDirectoryRecordSize, 1, three);
  // Keeps record 1 whole and 80 bytes of record 2, to which MAIL's left link leads.
  cut.resize(24 + MadeDirectoryRecordSize + 80);
  struct Case {
    const char* Name;
    std::vector<uint8_t> File;
    int Exit;
    std::string Output;
    std::vector<std::string> Listed;
  };
  const Case cases[] = {
      {"empty file", {}, 2, report, {}},
      {"cut inside a record", cut, 2, report, {}},
      {"link past the end", RawTree(MadeDirectoryRecordSize, 1, {{"MAIL", 2, 3}, {"GENERAL", 99}, {"SYSOP"}}),
       2, report, {}},
      {"root past the end", RawTree(MadeDirectoryRecordSize, 7, three), 2, report, {}},
      {"right links in a ring", RawTree(MadeDirectoryRecordSize, 1, {{"ALPHA", 0, 2}, {"BETA", 0, 1}}), 0, "",
       {"ALPHA", "BETA"}},
      {"left links in a ring", RawTree(MadeDirectoryRecordSize, 1, {{"ALPHA", 2}, {"BETA", 1}}), 0, "", {}},
      {"a node its own right child", RawTree(MadeDirectoryRecordSize, 1, {{"ALPHA", 0, 1}}), 0, "", {"ALPHA"}},
      {"records shorter than their fields", RawTree(9, 1, {{"ALPHA", 0, 0}}), 0, "", {""}},
      {"record size 0", RawTree(0, 1, {}), 0, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HostInstall install = Make();
    WriteWholeFile(install.DataDir + "/SUBBOARD.SL2", c.File);
    Seam.Output.clear();
    EXPECT_EQ(Load(DirectoryKind::Subboards), c.Exit);
    EXPECT_EQ(Seam.Output, c.Output);
    if (c.Exit == 0) {
      EXPECT_EQ(ListedNames(), c.Listed);
      EXPECT_EQ(SubboardCount, static_cast<int32_t>(c.Listed.size()));
    }
  }
}

// Whatever stops a ring must not cut a long but sound chain. Leftward, 99,999 nodes wait for their
// left child at once, which a walk with one call per level would have to hold on the stack. The
// list then runs from 100000 down to 1; rightward it runs from 1 up.
TEST_F(SubboardTest, DegenerateTreesOfAHundredThousandNodes) {
  constexpr int32_t kNodes = 100000;
  for (bool leftward : {true, false}) {
    SCOPED_TRACE(leftward ? "every node the left child of the one before" : "every right child");
    std::vector<Node> nodes(kNodes);
    for (int32_t n = 1; n <= kNodes; ++n) {
      Node& node = nodes[static_cast<std::size_t>(n - 1)];
      node.Name = std::to_string(n);
      const int32_t next = n < kNodes ? n + 1 : 0;
      (leftward ? node.Left : node.Right) = next;
    }
    HostInstall install = Make();
    WriteWholeFile(install.DataDir + "/SUBBOARD.SL2", RawTree(MadeDirectoryRecordSize, 1, nodes));
    ASSERT_EQ(Load(DirectoryKind::Subboards), 0);
    ASSERT_EQ(SubboardCount, kNodes);
    EXPECT_EQ(SubboardList->RecordNumber, leftward ? kNodes : 1);
    const SubboardEntry* last = SubboardList;
    while (last->Next != nullptr) last = last->Next;
    EXPECT_EQ(last->RecordNumber, leftward ? 1 : kNodes);
  }
}

}  // namespace
}  // namespace zunk::hosttest
