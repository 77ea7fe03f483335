// CONFIG.SL2 found, checked and read; NODES.SL2 and CHAT.SL2 extended;
// USER.SL2 opened and closed, also by the end-of-program handler.
#include <algorithm>

#include "hostcfg/host_fixture.h"

namespace zunk::hosttest {
namespace {

// The ConfigTest tests lay out a host installation in the fixture's temporary folder, vary or
// damage its files, and call OpenHostFiles or OpenUserFile inside RunAsProgram. They then judge
// the exit code, the terminal output and the bytes left on disk. Cases of one table share that
// folder and Seam, so a case writes its files and clears the records it looks at before it runs.
// Settings such as NodeCount are globals, still readable after the run. Host files can stay open
// past the end of a run, so some tests close them outside it.
constexpr HostFileSet kConfig = HostFileBit(HostFile::ConfigFile);
constexpr HostFileSet kConfigAndNodes =
    static_cast<HostFileSet>(HostFileBit(HostFile::ConfigFile) | HostFileBit(HostFile::NodesFile));
constexpr HostFileSet kAll = static_cast<HostFileSet>(kConfigAndNodes | HostFileBit(HostFile::ChatFile));
// A wrong size and too low a version end with this same text, so only the record of opened names
// tells the two apart.
const char kMismatch[] = "Version mismatch -- Please run CONFIG program\r\n";

bool AnyOpen() {
  return HostFileIsOpen(HostFile::ConfigFile) || HostFileIsOpen(HostFile::NodesFile) ||
         HostFileIsOpen(HostFile::ChatFile);
}

bool WasOpened(const std::string& name) {
  return std::find(Seam.Opened.begin(), Seam.Opened.end(), name) != Seam.Opened.end();
}

using ConfigTest = HostTest;

// A wrong size is refused before the file is opened, while the version needs the record and so an
// open file. The version is compared as a signed number with 200 as the lowest accepted: -200 is
// refused, 300 passes and is kept as stored.
TEST_F(ConfigTest, SizeAndVersionAreCheckedBeforeAnythingIsUsed) {
  struct Case {
    const char* Name;
    int SizeChange;
    int16_t Version;
    int Exit;
    bool Opened;   // the file was opened at all
  };
  const Case cases[] = {
      {"one byte short", -1, 200, 1, false}, {"one byte long", 1, 200, 1, false},
      {"version 199", 0, 199, 1, true},      {"negative version", 0, -200, 1, true},
      {"version 200", 0, 200, 0, true},      {"version 300", 0, 300, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HostOptions options;
    options.ConfigVersion = c.Version;
    HostInstall install = Make(options);
    std::string config = ReadWholeFile(install.HostDir + "/CONFIG.SL2");
    // The version in the record stays valid when the length changes, so in those cases a refusal
    // can come from the size alone.
    config.resize(static_cast<std::size_t>(HostConfigSize + c.SizeChange), '\0');
    WriteWholeFile(install.HostDir + "/CONFIG.SL2", config);
    EnterFolder(install.HostDir);
    Seam.Output.clear();
    Seam.Opened.clear();
    bool opened = false;
    int code = RunAsProgram([&] {
      opened = OpenHostFiles(kConfigAndNodes);
      CloseHostFiles();
    });
    EXPECT_EQ(code, c.Exit);
    EXPECT_EQ(WasOpened("CONFIG.SL2"), c.Opened);
    EXPECT_FALSE(AnyOpen());
    if (c.Exit == 0) {
      EXPECT_TRUE(opened);
      EXPECT_EQ(ConfigVersion, c.Version);
      EXPECT_EQ(Seam.Output, "");
    } else {
      EXPECT_EQ(Seam.Output, kMismatch);
    }
  }
}

// The plain name is looked for first, in the current folder, and SLBBS counts only when that
// fails. Found keeps the searched names in order, so its length also proves that a hit in the
// current folder ends the search.
TEST_F(ConfigTest, CurrentFolderFirstThenSlbbsCutToSixtyCharacters) {
  HostInstall install = Make();
  // A second configuration, told apart by its node count, in a folder whose
  // name runs past the 60 characters that SLBBS is cut to.
  const std::string longName(57, 'L');   // "C:\" + 57 = 60
  const std::string other = root_ + "/" + longName;
  std::filesystem::create_directories(other);
  HostOptions three;
  three.NodeCount = 3;
  WriteWholeFile(other + "/CONFIG.SL2", ConfigImage(three));
  std::filesystem::create_directories(root_ + "/DOOR");

  struct Case {
    const char* Name;
    std::string Folder;
    const char* Slbbs;   // nullptr: unset
    bool Found;
    int16_t NodeCount;
    std::vector<std::string> Looked;   // the names searched, in order
  };
  // The cut drops \IGNORED, and the separator is then added to the 60 characters that are left,
  // giving a folder of 61. A case keeps only a pointer into this string, so it must outlive the
  // table.
  const std::string cutSlbbs = "C:\\" + longName + "\\IGNORED";
  const std::string cutDir = "C:\\" + longName + "\\";
  const Case cases[] = {
      {"current folder, SLBBS not read", install.HostDir, "C:\\", true, 1, {"CONFIG.SL2"}},
      {"SLBBS without separator", root_ + "/DOOR", "C:\\BBS", true, 1,
       {"CONFIG.SL2", "C:\\BBS\\CONFIG.SL2"}},
      {"SLBBS with separator", root_ + "/DOOR", "C:\\BBS\\", true, 1,
       {"CONFIG.SL2", "C:\\BBS\\CONFIG.SL2"}},
      {"SLBBS cut to 60", root_ + "/DOOR", cutSlbbs.c_str(), true, 3,
       {"CONFIG.SL2", cutDir + "CONFIG.SL2"}},
      {"nowhere", root_ + "/DOOR", nullptr, false, 0, {"CONFIG.SL2", "CONFIG.SL2"}},
      {"SLBBS names a folder without one", root_ + "/DOOR", "C:\\DOOR", false, 0,
       {"CONFIG.SL2", "C:\\DOOR\\CONFIG.SL2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EnterFolder(c.Folder);
    SetSlbbs(c.Slbbs);
    Seam.Found.clear();
    bool found = true;
    int code = RunAsProgram([&] {
      found = OpenHostFiles(kConfig);
      CloseHostFiles();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(found, c.Found);
    EXPECT_EQ(Seam.Found, c.Looked);
    if (c.Found) {
      EXPECT_EQ(NodeCount, c.NodeCount);
    }
    EXPECT_FALSE(AnyOpen());
  }
}

TEST_F(ConfigTest, TheFolderFoundFirstIsKeptAndNodesFallBackToIt) {
  HostInstall install = Make();
  // NODES.SL2 beside CONFIG.SL2 instead of in the data folder.
  std::filesystem::rename(install.DataDir + "/NODES.SL2", install.HostDir + "/NODES.SL2");
  EnterFolder(root_ + "/DOOR");
  SetSlbbs("C:\\BBS");
  bool first = false;
  bool second = false;
  int code = RunAsProgram([&] {
    first = OpenHostFiles(kConfigAndNodes);
    CloseHostFiles();
    // With SLBBS gone and no CONFIG.SL2 in DOOR, the second open can succeed only through the
    // folder remembered in ConfigDirectory. Both opens are in one run because a new run starts
    // without that memory, as the "nowhere" case above needs.
    SetSlbbs(nullptr);
    second = OpenHostFiles(kConfigAndNodes);
    CloseHostFiles();
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(ConfigDirectory.Str(), "C:\\BBS\\");
  EXPECT_TRUE(WasOpened("C:\\BBS\\DATA\\NODES.SL2"));
  EXPECT_TRUE(WasOpened("C:\\BBS\\NODES.SL2"));
}

// MultiNode follows the node count and needs more than one: 0 and 1 give false, 2 and 8 give true.
// The other values come out as stored, without a range check, so wait method 9 stays 9.
TEST_F(ConfigTest, SettingsTakenFromTheRecord) {
  struct Case {
    int16_t Nodes;
    int16_t Node;
    uint8_t Wait;
    bool Multi;
  };
  const Case cases[] = {{1, 1, 0, false}, {2, 2, 1, true}, {0, 0, 2, false}, {8, 3, 9, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Nodes);
    HostOptions options;
    options.NodeCount = c.Nodes;
    options.NodeNumber = c.Node;
    options.WaitMethod = c.Wait;
    HostInstall install = Make(options);
    EnterFolder(install.HostDir);
    bool opened = false;
    std::string data;
    int code = RunAsProgram([&] {
      opened = OpenHostFiles(kConfigAndNodes);
      data = DataDirectory().Str();
      CloseHostFiles();
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(opened);
    EXPECT_EQ(MultiNode, c.Multi);
    EXPECT_EQ(WaitMethod, c.Wait);
    EXPECT_EQ(NodeCount, c.Nodes);
    EXPECT_EQ(NodeNumber, c.Node);
    EXPECT_EQ(data, "C:\\BBS\\DATA\\");
    const std::vector<uint8_t> image = ConfigImage(options);
    EXPECT_EQ(ReadWholeFile(install.HostDir + "/CONFIG.SL2"), std::string(image.begin(), image.end()))
        << "the configuration is never written";
  }
}

// The file needs one 128-byte record for each node and one more, record 0: 4 nodes need 5 * 128 =
// 640 bytes. A part of a record does not count: of 300 bytes two whole records are kept, bytes 256
// to 299 become zero and the file grows to 512. A longer file is left as it is.
TEST_F(ConfigTest, NodesFileIsExtendedWithZeroRecords) {
  struct Case {
    const char* Name;
    std::size_t Size;   // of NODES.SL2 before, filled with 0xAB
    int16_t Nodes;
    std::size_t After;
    std::size_t Kept;   // bytes of the old content left as they were
  };
  const Case cases[] = {
      {"2 records, 4 nodes", 256, 4, 640, 256},
      {"300 bytes, 3 nodes", 300, 3, 512, 256},
      {"5 records, 4 nodes", 640, 4, 640, 640},
      {"7 records, 4 nodes", 896, 4, 896, 896},
      {"empty, 1 node", 0, 1, 256, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HostOptions options;
    options.NodeCount = c.Nodes;
    options.NodeNumber = 1;
    HostInstall install = Make(options);
    const std::string nodes = install.DataDir + "/NODES.SL2";
    WriteWholeFile(nodes, std::string(c.Size, '\xAB'));
    EnterFolder(install.HostDir);
    bool opened = false;
    int code = RunAsProgram([&] {
      opened = OpenHostFiles(kConfigAndNodes);
      CloseHostFiles();
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(opened);
    const std::string after = ReadWholeFile(nodes);
    ASSERT_EQ(after.size(), c.After);
    EXPECT_EQ(after.substr(0, c.Kept), std::string(c.Kept, '\xAB'));
    EXPECT_EQ(after.substr(c.Kept), std::string(c.After - c.Kept, '\0'));
    // Record 1 is this node's: the old bytes where the file held it.
    const char expected = c.Size >= 256 ? '\xAB' : '\0';
    EXPECT_EQ(std::string(NodeRecord.begin(), NodeRecord.end()), std::string(128, expected));
  }
}

// A missing file or folder makes OpenHostFiles return false and close what the request had opened.
// A read past the end of NODES.SL2 instead ends the program with exit code 2 and a report.
TEST_F(ConfigTest, FailuresOfTheNodeAndChatFiles) {
  struct Case {
    const char* Name;
    std::function<void(const HostInstall&)> Damage;
    HostFileSet Files;
    int Exit;
    bool Opened;
    const char* Output;
  };
  const Case cases[] = {
      {"NODES.SL2 missing",
       [](const HostInstall& h) { std::filesystem::remove(h.DataDir + "/NODES.SL2"); }, kConfigAndNodes, 0,
       false, ""},
      {"node number past the file",
       [](const HostInstall& h) {
         HostOptions o;
         // Record 5 would start at byte 5 * 128 = 640. The node count stays at its default of 1,
         // for which the extension makes sure of only 256 bytes.
         o.NodeNumber = 5;
         WriteWholeFile(h.HostDir + "/CONFIG.SL2", ConfigImage(o));
       },
       kConfigAndNodes, 2, false, "READ Error 100 on file C:\\BBS\\DATA\\NODES.SL2\r\n"},
      {"chat folder missing",
       [](const HostInstall& h) {
         std::vector<uint8_t> config = ConfigImage(HostOptions());
         CountedString<ConfigDirectoryWidth> chat;
         chat.Assign("C:\\BBS\\NOWHERE\\");
         chat.Store(config.data() + ConfigChatDirectoryOffset);
         WriteWholeFile(h.HostDir + "/CONFIG.SL2", config);
       },
       kAll, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HostInstall install = Make();
    c.Damage(install);
    EnterFolder(install.HostDir);
    Seam.Output.clear();
    bool opened = true;
    int code = RunAsProgram([&] { opened = OpenHostFiles(c.Files); });
    EXPECT_EQ(code, c.Exit);
    // A run that ends early never assigns opened, which then still holds its starting true, so it
    // is checked only after a normal end.
    if (c.Exit == 0) {
      EXPECT_EQ(opened, c.Opened);
    }
    EXPECT_EQ(Seam.Output, c.Output);
    if (c.Exit == 0) {
      EXPECT_FALSE(AnyOpen()) << "a failed request leaves nothing open";
    }
    // The run with exit code 2 ends inside OpenHostFiles, and files it leaves open must not reach
    // the next case.
    CloseHostFiles();
  }
}

// Chat records are 512 bytes, again one more than there are nodes: 3 nodes need 4 * 512 = 2048. Of
// 600 bytes one whole record is kept, the other 88 become zero and the file grows to 1536. A file
// of 3000 bytes is already longer than 2048 and stays untouched, though it ends inside a record.
TEST_F(ConfigTest, ChatFileIsCreatedOrExtendedButNeverTruncated) {
  struct Case {
    const char* Name;
    const char* ChatDirectory;   // as stored in CONFIG.SL2
    std::string Path;            // relative to the installation
    std::optional<std::size_t> Size;   // before, filled with 0xCD; none = missing
    int16_t Nodes;
    std::size_t After;
    std::size_t Kept;
  };
  const Case cases[] = {
      {"missing: created", "", "/BBS/DATA/CHAT.SL2", std::nullopt, 3, 2048, 0},
      {"own folder", "C:\\BBS\\", "/BBS/CHAT.SL2", std::nullopt, 1, 1024, 0},
      {"one record and a part, 2 nodes", "", "/BBS/DATA/CHAT.SL2", 600, 2, 1536, 512},
      {"longer than needed", "", "/BBS/DATA/CHAT.SL2", 3000, 3, 3000, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HostOptions options;
    options.NodeCount = c.Nodes;
    HostInstall install = Make(options);
    std::vector<uint8_t> config = ConfigImage(options);
    CountedString<ConfigDirectoryWidth> chat;
    chat.Assign(c.ChatDirectory);
    chat.Store(config.data() + ConfigChatDirectoryOffset);
    WriteWholeFile(install.HostDir + "/CONFIG.SL2", config);
    const std::string path = root_ + c.Path;
    // Three cases use the same path in a shared folder, so an earlier file has to go before a case
    // can count on a missing one.
    std::filesystem::remove(path);
    if (c.Size) WriteWholeFile(path, std::string(*c.Size, '\xCD'));
    EnterFolder(install.HostDir);
    bool opened = false;
    bool chatOpen = false;
    int code = RunAsProgram([&] {
      opened = OpenHostFiles(kAll);
      chatOpen = HostFileIsOpen(HostFile::ChatFile);
      CloseHostFiles();
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(chatOpen);
    const std::string after = ReadWholeFile(path);
    ASSERT_EQ(after.size(), c.After);
    EXPECT_EQ(after.substr(0, c.Kept), std::string(c.Kept, '\xCD'));
    EXPECT_EQ(after.substr(c.Kept), std::string(c.After - c.Kept, '\0'));
  }
}

TEST_F(ConfigTest, AReadFailureOfTheRecordIsAFatalIoError) {
  HostInstall install = Make();
  EnterFolder(install.HostDir);
  Seam.FailReadsOf = StatusAccessDenied;
  Seam.FailCount = HostConfigSize;
  int code = RunAsProgram([&] { OpenHostFiles(kConfigAndNodes); });
  EXPECT_EQ(code, 5);
  EXPECT_EQ(Seam.Output.rfind("Runtime error 5", 0), 0u) << Seam.Output;
  CloseHostFiles();
}

TEST_F(ConfigTest, UserFileOpensClosesAndIsClosedAtTheEnd) {
  HostInstall install = Make();
  EnterFolder(install.HostDir);
  bool opened = false;
  bool openDuringRun = false;
  int code = RunAsProgram([&] {
    ASSERT_TRUE(OpenHostFiles(kConfigAndNodes));
    opened = OpenUserFile();
    openDuringRun = UserFile.IsOpen;
    EndProgram(2);   // an early end: the handler closes what is open
  });
  EXPECT_EQ(code, 2);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(openDuringRun);
  EXPECT_EQ(UserFile.File.Name, "C:\\BBS\\DATA\\USER.SL2");
  EXPECT_EQ(UserFile.RecordSize, MadeUserRecordSize);
  EXPECT_FALSE(UserFile.IsOpen);
  // The body ended before it closed the host files, so they are closed here, ahead of the run that
  // opens them again.
  CloseHostFiles();

  std::filesystem::remove(install.DataDir + "/USER.SL2");
  code = RunAsProgram([&] {
    ASSERT_TRUE(OpenHostFiles(kConfigAndNodes));
    // The variable is still true from the first run, so the false expected below must come from
    // this call.
    opened = OpenUserFile();
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(opened);
  EXPECT_TRUE(HostFileIsOpen(HostFile::ConfigFile)) << "the caller's failure leaves the host files open";
  CloseHostFiles();
}

// A name ending in a colon is left alone, since a backslash would turn the drive's current folder
// into its root. A name that already ends in a backslash gets no second one.
TEST(DirectorySeparator, AddedOnlyWhereNeeded) {
  struct Case {
    const char* In;
    const char* Out;
  };
  const Case cases[] = {{"", ""},           {"A:", "A:"},           {"D:\\", "D:\\"},
                        {"NODE1", "NODE1\\"}, {"C:\\BBS", "C:\\BBS\\"}, {"C:\\BBS\\", "C:\\BBS\\"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    CountedString<61> dir;
    dir.Assign(c.In);
    AddDirectorySeparator(dir);
    EXPECT_EQ(dir.Str(), c.Out);
  }
  CountedString<5> full;
  full.Assign("ABCDE");
  AddDirectorySeparator(full);
  EXPECT_EQ(full.Str(), "ABCDE") << "a full field has no room";
}

}  // namespace
}  // namespace zunk::hosttest
