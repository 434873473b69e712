// The archive abstraction: the manager, the per-user settings, and the ZIP archive's
// listing, adding and extracting through the engine.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/vcl/dialogs.h"
#include "platform/win/registry.h"
#include "zip/test_support.h"
#include "archive/zip_archive.h"
#include "explorer/listview.h"
#include "zip/zip_writer.h"

namespace {

using namespace ziptest;

// Settings go to the in-memory registry, which is emptied before each test, so nothing stored
// elsewhere leaks in; file-backed mode is restored afterwards. Members are built in declaration
// order, so Dialogs exists before Scope is constructed from it and is destroyed after it.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        win::SetRegistryMode(win::RegistryMode::InMemory);
        win::ClearMemoryRegistry();
    }
    void TearDown() override { win::SetRegistryMode(win::RegistryMode::FileBacked); }
    vcl::TScriptedDialogService Dialogs;
    vcl::TDialogServiceScope Scope{Dialogs};
};

TEST(SizeInKB, RoundsHalvesToEvenAndShowsAtLeastOne) {
    const std::pair<int64_t, int64_t> cases[] = {{0, 1},    {1, 1},    {511, 1},  {512, 1},  {1024, 1},
                                                 {1536, 2}, {2560, 2}, {3584, 4}, {1535, 1}, {1537, 2}};
    // Bytes are divided by 1024 and halves go to the even neighbour: 512 is 0.5 and becomes 0,
    // 1536 is 1.5 and becomes 2, 2560 is 2.5 and becomes 2, and 3584 is 3.5 and becomes 4. A
    // result of 0 is shown as 1.
    for (auto [bytes, kb] : cases) EXPECT_EQ(shell::RoundedKilobytes(bytes), kb) << bytes;
}

TEST(ArchiveManager, FindsClassesByExtensionInAnyCase) {
    auto& m = archive::ArchiveManager();
    const archive::TArchiveClass* c = m.FindArchiveClass(".zip");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ClassName, "TZipArchive");
    // Lookup ignores case, and the registered extension is reported in upper case.
    EXPECT_EQ(m.FindArchiveClass(".Zip"), c);
    EXPECT_EQ(m.FindArchiveClass(".rar"), nullptr);
    int n = m.ExtensionCount();
    ASSERT_GE(n, 1);
    EXPECT_EQ(m.GetRegisteredExtension(0), ".ZIP");
    // An index equal to the count is out of range.
    EXPECT_THROW(m.GetRegisteredExtension(n), rtl::EListError);
    // The first registration of an extension wins.
    archive::TArchiveManager local;
    local.RegisterArchiveClass(".zip", {"First", nullptr});
    // ".ZIP" matches the ".zip" already registered, so the count stays 1.
    local.RegisterArchiveClass(".ZIP", {"Second", nullptr});
    EXPECT_EQ(local.ExtensionCount(), 1);
    EXPECT_EQ(local.FindArchiveClass(".ZIP")->ClassName, "First");
}

TEST_F(ArchiveTest, SettingsPersistPerClass) {
    {
        auto a = archive::ArchiveManager().FindArchiveClass(".ZIP")->Create();
        // A class with no stored settings starts with an empty folder, overwrite mode 0 and no
        // recreated folders.
        EXPECT_EQ(a->DestinationFolder, "");
        EXPECT_EQ(a->OverwriteMode, 0);
        EXPECT_FALSE(a->RecreateFolders);
        a->DestinationFolder = "/tmp/out";
        a->OverwriteMode = 3;
        a->RecreateFolders = true;
        a->PathInformation = archive::piRelative;
        a->RelativePath = "/home/user";
    }
    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    // The key path ends in the class name, so each archive class keeps its own settings.
    ASSERT_TRUE(reg.OpenKey("\\Software\\QZArchiveViewer\\TZipArchive", false));
    EXPECT_EQ(reg.ReadString("DestDir"), "/tmp/out");
    EXPECT_EQ(reg.ReadInteger("OverwriteMode"), 3);
    // A new object of the class loads the stored values when it is constructed; piRelative is 2.
    archive::TZipArchive b;
    EXPECT_EQ(b.DestinationFolder, "/tmp/out");
    EXPECT_EQ(b.OverwriteMode, 3);
    EXPECT_TRUE(b.RecreateFolders);
    EXPECT_EQ(b.PathInformation, 2);
    EXPECT_EQ(b.RelativePath, "/home/user");
}

TEST_F(ArchiveTest, ListsFilesButNotFolders) {
    TempDir dir;
    std::string archive = dir / "l.zip";
    // The archive is built with Python's zipfile: an explicit folder entry, 5000 deflated bytes
    // inside that folder, and 20 bytes at the top level.
    std::string py = "import zipfile\nz=zipfile.ZipFile('" + archive +
                     "','w',zipfile.ZIP_DEFLATED)\nz.writestr('folder/','')\nz.writestr('folder/a.txt','a'*5000)\n"
                     "z.writestr('b.bin',b'\\x00\\x01'*10)\nz.close()\n";
    WriteFile(dir / "mk.py", py);
    ASSERT_EQ(RunCmd("/usr/bin/python3 '" + (dir / "mk.py") + "'"), 0);
    archive::TZipArchive a;
    a.OpenArchive(archive);
    // The folder entry is not listed. The file inside it has its directory in Path and only its
    // last part in Filename.
    ASSERT_EQ(a.Files.Count(), 2);
    EXPECT_EQ(a.Files.Items(0).Filename, "a.txt");
    EXPECT_EQ(a.Files.Items(0).Path, "folder/");
    EXPECT_EQ(a.Files.Items(0).UnCompressedSize, 5000);
    // 5000 repeated characters deflate to well under 100 bytes.
    EXPECT_LT(a.Files.Items(0).CompressedSize, 100);
    EXPECT_EQ(a.Files.Items(1).Filename, "b.bin");
    EXPECT_FALSE(a.Files.Items(1).Encrypted);
    // The same name again reads nothing new.
    a.Files.Clear();
    // Opening a name that is already open does not read the directory again, so the cleared list
    // stays empty.
    a.OpenArchive(archive);
    EXPECT_EQ(a.Files.Count(), 0);
}

TEST_F(ArchiveTest, DamagedArchiveListsWhatCanBeRebuiltButDoesNotExtract) {
    TempDir dir;
    WriteFile(dir / "src/a.txt", SampleText(3000, 1));
    WriteFile(dir / "src/b.txt", SampleText(4000, 2));
    std::string archive = dir / "d.zip";
    {
        zip::TQZZip z;
        z.SetZipName(archive);
        z.FilesList().Add(dir / "src/*.txt");
        ASSERT_EQ(z.ZipFiles(), 2);
    }
    // Cut off the central directory and the end record.
    std::string data = ReadFile(archive);
    // Everything from the first central directory header signature onward is dropped, which leaves
    // only the local headers and their data.
    WriteFile(archive, data.substr(0, data.find("PK\x01\x02")));
    archive::TZipArchive a;
    a.OpenArchive(archive);
    // Both entries are rebuilt from the local headers without any message.
    EXPECT_EQ(a.Files.Count(), 2);
    EXPECT_TRUE(Dialogs.Transcript.empty());
    a.DestinationFolder = dir / "out";
    rtl::TStringList all;
    all.Add("*");
    try {
        a.ExtractFiles(all);
        ADD_FAILURE() << "no exception";
    } catch (const zip::EIncompleteZip& e) {
        EXPECT_EQ(std::string(e.what()), "Incomplete Zip File");
    }
    // A file that is no archive at all is reported in a message box; the list stays empty.
    WriteFile(dir / "junk.zip", "not a zip file at all");
    archive::TZipArchive j;
    j.OpenArchive(dir / "junk.zip");
    EXPECT_EQ(j.Files.Count(), 0);
    ASSERT_EQ(Dialogs.Transcript.size(), 1u);
    EXPECT_NE(Dialogs.Transcript[0].find("EBadZipFile: Not a valid zip file!"), std::string::npos) << Dialogs.Transcript[0];
}

TEST_F(ArchiveTest, AddsWithRelativePathsAndExtracts) {
    TempDir dir;
    WriteFile(dir / "src/top.txt", "top");
    WriteFile(dir / "src/sub/deep.txt", SampleText(20000, 4));
    archive::TZipArchive a;
    a.FileName = dir / "a.zip";
    a.PathInformation = archive::piRelative;
    a.RelativePath = dir / "src";
    a.Password = "pw";
    std::vector<std::pair<int, std::string>> texts;
    std::vector<int> percents;
    int done = 0;
    // Mode 0 is reported for adding and 1 for extracting, once per file; OnOperationDone runs once
    // per call.
    a.OnProgressText = [&](int mode, const std::string& name) { texts.emplace_back(mode, name); };
    a.OnProgressPercent = [&](int, int pct) { percents.push_back(pct); };
    a.OnOperationDone = [&](rtl::TObject*) { ++done; };
    rtl::TStringList names;
    names.Add(dir / "src/top.txt");
    names.Add(dir / "src/sub/deep.txt");
    a.AddFiles(names);
    EXPECT_EQ(done, 1);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], std::make_pair(0, dir / "src/top.txt"));
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    ASSERT_EQ(a.Files.Count(), 2);
    // Paths are stored relative to RelativePath, so src/sub/deep.txt gets the path sub/. Setting a
    // Password makes each entry encrypted.
    EXPECT_EQ(a.Files.Items(1).Path, "sub/");
    EXPECT_TRUE(a.Files.Items(1).Encrypted);
    EXPECT_EQ(a.FileName, dir / "a.zip");

    a.DestinationFolder = dir / "out";
    a.RecreateFolders = true;
    a.OverwriteMode = 1;
    rtl::TStringList all;
    all.Add("*");
    a.ExtractFiles(all);
    // Extraction adds two more progress texts; the last one names the full destination path with
    // its folders recreated.
    EXPECT_EQ(done, 2);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[3].first, 1);
    EXPECT_NE(texts[3].second.find(dir / "out/sub/deep.txt"), std::string::npos) << texts[3].second;
    EXPECT_EQ(ReadFile(dir / "out/sub/deep.txt"), SampleText(20000, 4));

    // A wrong password is reported once; then the operation ends silently.
    a.Password = "wrong";
    // The wrong password ends in EAbort after exactly one message box.
    EXPECT_THROW(a.ExtractFiles(all), rtl::EAbort);
    ASSERT_EQ(Dialogs.Transcript.size(), 1u);
    EXPECT_NE(Dialogs.Transcript[0].find("An incorrect password was entered"), std::string::npos);
}

TEST_F(ArchiveTest, CancelSkipsTheRemainingFiles) {
    TempDir dir;
    for (int i = 0; i < 5; ++i) WriteFile(dir / ("f" + std::to_string(i)), "x");
    archive::TZipArchive a;
    a.FileName = dir / "c.zip";
    rtl::TStringList names;
    for (int i = 0; i < 5; ++i) names.Add(dir / ("f" + std::to_string(i)));
    int seen = 0;
    a.OnProgressText = [&](int, const std::string&) {
        // Setting the cancel flag during the second file's progress text stops that file and all
        // the rest, so only the first file ends up in the archive.
        if (++seen == 2) a.SetCancel(true);
    };
    a.AddFiles(names);
    EXPECT_EQ(a.Files.Count(), 1);
}

}  // namespace
