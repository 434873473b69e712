// The archive viewer control in process: the list it shows, sorting, extraction through the
// unzip dialog and adding through the archive-options dialog, all dialogs scripted.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "archive_test_support.h"
#include "platform/gdi/snapshot.h"
#include "platform/shell/shlobj.h"
#include "platform/rtl/threads.h"
#include "platform/vcl/dialogs.h"
#include "platform/win/registry.h"
#include "test_support/shell_changes.h"
#include "test_support/temp_dir.h"
#include "viewers/archive/archive_viewer.h"
#include "platform/vcl/comctrls.h"
#include "platform/vcl/edges.h"
#include "explorer/sysicons.h"

using archiveviewer::TArchiveViewer;
using archiveviewer::TfmArchiveOptions;
using archiveviewer::TfmUnzip;
using qztest::q;

namespace {

// The system image list's index of a name as the shell answers it.
int shellIcon(const std::string& name, uint32_t attributes = 0) {
    winshell::SHFILEINFO info;
    winshell::SHGetFileInfo(name, attributes, info, winshell::SHGFI_SYSICONINDEX | winshell::SHGFI_USEFILEATTRIBUTES);
    return info.iIcon;
}

class ArchiveViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        win::SetRegistryMode(win::RegistryMode::InMemory);
        win::ClearMemoryRegistry();
    }
    void TearDown() override { win::SetRegistryMode(win::RegistryMode::FileBacked); }

    // An archive by Python's zipfile: (name, data, deflated) in this order, each dated by index.
    std::string pyZip(const std::string& name, const std::vector<std::tuple<std::string, std::string, bool>>& entries) {
        std::string script = "import zipfile\nz=zipfile.ZipFile(" + pyStr(dir.file(name)) + ",'w')\n";
        int i = 0;
        for (const auto& [n, data, deflate] : entries) {
            script += "zi=zipfile.ZipInfo(" + pyStr(n) + ",(2001," + std::to_string(1 + i % 12) + ",1,12,0,0))\n";
            script += std::string("zi.compress_type=") + (deflate ? "zipfile.ZIP_DEFLATED" : "zipfile.ZIP_STORED") + "\n";
            script += "z.writestr(zi," + pyStr(data) + ")\n";
            ++i;
        }
        script += "z.close()\n";
        auto r = avtest::python(dir.file(name + ".py"), script);
        EXPECT_EQ(r.code, 0) << r.out;
        return dir.file(name);
    }
    static std::string pyStr(const std::string& s) {
        std::string out = "'";
        for (char c : s) {
            if (c == '\'' || c == '\\') out += '\\';
            out += c;
        }
        return out + "'";
    }
    static std::vector<std::string> captions(const TArchiveViewer& v) {
        std::vector<std::string> out;
        for (const auto& row : v.lvFiles->Items) out.push_back(row.Caption);
        return out;
    }
    static int rowOf(const TArchiveViewer& v, const std::string& caption) {
        for (size_t i = 0; i < size_t(v.lvFiles->Items.Count()); ++i)
            if (v.lvFiles->Items[i].Caption == caption) return int(i);
        return -1;
    }
    // Scripts the unzip dialog: OK with this folder and these options.
    void pushUnzip(const std::string& dest, bool folders = true, int overwrite = 1, const std::string& password = "") {
        dialogs.PushModal(vcl::mrOk, [=](vcl::TCustomForm& f) {
            auto& d = dynamic_cast<TfmUnzip&>(f);
            d.cbDirectory->SetText(dest);
            d.cbUseFolderNames->Checked = folders;
            d.cbOverwrite->Select(overwrite);
            d.edPassword->SetText(password);
        });
    }
    // Extracts the whole archive into dest: the dialogs after the unzip dialog, then the
    // files that came out with their data.
    std::string unzipReport(const std::string& zipPath, const std::string& dest) {
        std::string report;
        TArchiveViewer v;
        v.LoadFile(zipPath);
        dialogs.Transcript.clear();
        pushUnzip(dest);
        v.acUnzipfiles->Execute();
        for (size_t i = 1; i < dialogs.Transcript.size(); ++i) report += dialogs.Transcript[i] + "\x1e";
        report += "\x1f";
        for (const auto& [n, data] : avtest::tree(dest)) report += n + "=" + data + "\x1e";
        return report;
    }
    // The report of an archive whose one.txt came out and whose other entry did not.
    static std::string faultReport(const std::string& zipError, const std::string& shown, const std::string& said = {}) {
        std::string expected;
        if (!said.empty()) expected += "MessageDlg Error [OK]: " + said + "\x1e";
        if (!zipError.empty()) expected += "MessageBox \"Zip Error\" [OK]: " + zipError + "\x1e";
        if (!shown.empty()) expected += "MessageDlg Warning [OK]: " + shown + "\x1e";
        return expected + "\x1fone.txt=first\x1e";
    }
    qztest::TempDir dir;
    vcl::TScriptedDialogService dialogs;
    vcl::TDialogServiceScope scope{dialogs};
};

TEST_F(ArchiveViewerTest, ListsEntriesWithEncryptedMarksSizesAndNoFolders) {
    avtest::writeFile(dir.file("src/a.txt"), "hello");
    avtest::writeFile(dir.file("src/empty.bin"), "");
    avtest::writeFile(dir.file("src/sub/b.txt"), std::string(3000, 'x'));
    auto r = qztest::run("cd " + q(dir.file("src")) + " && zip -qr ../t.zip empty.bin sub && zip -q -P pw ../t.zip a.txt");
    ASSERT_EQ(r.code, 0) << r.out;
    TArchiveViewer v;
    EXPECT_FALSE(v.acUnzipfiles->Enabled);
    v.LoadFile(dir.file("t.zip"));
    EXPECT_EQ(captions(v), (std::vector<std::string>{"empty.bin", "b.txt", "+a.txt"}));
    const auto& empty = v.lvFiles->Items[0];
    EXPECT_EQ(empty.SubItems[1], "1 KB");
    EXPECT_EQ(empty.SubItems[2], "1 KB");
    EXPECT_EQ(v.lvFiles->Items[1].SubItems[2], "3 KB");
    EXPECT_EQ(v.lvFiles->Items[1].SubItems[3], "sub/");
    // each row has the shell's icon of its extension, an encrypted one too
    EXPECT_EQ(v.lvFiles->Items[2].ImageIndex, shellIcon("x.txt"));
    EXPECT_EQ(v.lvFiles->Items[1].ImageIndex, shellIcon("x.txt"));
    EXPECT_EQ(v.lvFiles->Items[0].ImageIndex, shellIcon("x.bin"));
    EXPECT_TRUE(v.acUnzipfiles->Enabled);
    EXPECT_TRUE(v.acAddFiles->Enabled);
    EXPECT_FALSE(v.acDeleteFiles->Enabled);
    v.lvFiles->Items[1].SetSelected(true);
    EXPECT_TRUE(v.acDeleteFiles->Enabled);
    EXPECT_TRUE(v.acViewFile->Enabled);

    // a file no archive class serves leaves the viewer without an archive
    avtest::writeFile(dir.file("x.txt"), "text");
    v.LoadFile(dir.file("x.txt"));
    EXPECT_EQ(v.lvFiles->Items.Count(), 0);
    EXPECT_FALSE(v.acUnzipfiles->Enabled);
    EXPECT_FALSE(v.acAddFiles->Enabled);
}

TEST_F(ArchiveViewerTest, ColumnClicksSortAndFlipDirection) {
    // dated by index: c (Jan), a (Feb), b (Mar)
    pyZip("s.zip", {{"c.txt", std::string(5000, 'c'), false}, {"a.txt", "a", false}, {"b.txt", std::string(2000, 'b'), false}});
    TArchiveViewer v;
    v.LoadFile(dir.file("s.zip"));
    EXPECT_EQ(captions(v), (std::vector<std::string>{"c.txt", "a.txt", "b.txt"}));  // archive order
    v.lvFiles->ColumnClick(1);  // Date: oldest first
    EXPECT_EQ(captions(v), (std::vector<std::string>{"c.txt", "a.txt", "b.txt"}));
    v.lvFiles->ColumnClick(1);
    EXPECT_EQ(captions(v), (std::vector<std::string>{"b.txt", "a.txt", "c.txt"}));
    EXPECT_TRUE(v.Descending());
    v.lvFiles->ColumnClick(3);  // another column keeps the direction
    EXPECT_EQ(captions(v), (std::vector<std::string>{"c.txt", "b.txt", "a.txt"}));
    v.lvFiles->ColumnClick(3);
    EXPECT_EQ(captions(v), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    TArchiveViewer w;
    w.LoadFile(dir.file("s.zip"));
    w.lvFiles->ColumnClick(0);  // the first click on Filename sorts descending
    EXPECT_EQ(captions(w), (std::vector<std::string>{"c.txt", "b.txt", "a.txt"}));
}

TEST_F(ArchiveViewerTest, ExtractsTheSelectedRowAfterSortingAndEverythingWithoutSelection) {
    pyZip("e.zip", {{"d1/x.txt", "one", true}, {"d2/x.txt", "two", false}, {"d2/y.txt", "three", true}, {"top.txt", "four", false}});
    TArchiveViewer v;
    v.LoadFile(dir.file("e.zip"));
    v.lvFiles->ColumnClick(4);  // by path
    v.lvFiles->ColumnClick(4);  // descending: d2 rows come first
    int row = -1;
    for (size_t i = 0; i < size_t(v.lvFiles->Items.Count()); ++i)
        if (v.lvFiles->Items[i].Caption == "x.txt" && v.lvFiles->Items[i].SubItems[3] == "d2/") row = int(i);
    ASSERT_GE(row, 0);
    v.lvFiles->Items[row].SetSelected(true);
    pushUnzip(dir.file("one/"));
    v.acUnzipfiles->Execute();
    EXPECT_EQ(avtest::tree(dir.file("one")), (std::map<std::string, std::string>{{"d2/x.txt", "two"}}));
    EXPECT_EQ(v.Archive()->DestinationFolder, dir.file("one"));  // one trailing "/" dropped
    EXPECT_EQ(v.Progress(), nullptr);

    v.lvFiles->Items[row].SetSelected(false);
    pushUnzip(dir.file("all"));
    v.acUnzipfiles->Execute();
    auto r = qztest::run("unzip -q " + q(dir.file("e.zip")) + " -d " + q(dir.file("ref")));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(avtest::tree(dir.file("all")), avtest::tree(dir.file("ref")));
    EXPECT_EQ(avtest::tree(dir.file("all")).size(), 4u);
    EXPECT_TRUE(dialogs.Transcript.size() >= 2u);
}

TEST_F(ArchiveViewerTest, ANameWithWildcardCharactersExtractsOnlyItself) {
    pyZip("w.zip", {{"a*.txt", "star", false}, {"ab.txt", "ab", false}, {"a?.txt", "question", false}, {"a<b>.txt", "set", false}});
    TArchiveViewer v;
    v.LoadFile(dir.file("w.zip"));
    struct Case {
        const char* caption;
        const char* data;
    } cases[] = {{"a*.txt", "star"}, {"a?.txt", "question"}, {"a<b>.txt", "set"}};
    for (const auto& c : cases) {
        v.lvFiles->ClearSelection();
        int row = rowOf(v, c.caption);
        ASSERT_GE(row, 0) << c.caption;
        v.lvFiles->Items[row].SetSelected(true);
        const std::string out = dir.file(std::string("out") + std::to_string(row));
        pushUnzip(out);
        v.acUnzipfiles->Execute();
        EXPECT_EQ(avtest::tree(out), (std::map<std::string, std::string>{{c.caption, c.data}})) << c.caption;
    }
}

// A backslash in a name from a Unix host is part of the name, as unzip keeps it.
TEST_F(ArchiveViewerTest, ABackslashInAUnixNameIsPartOfTheName) {
    pyZip("b.zip", {{"back\\slash.txt", "one file", false}, {"d/x.txt", "x", false}});
    TArchiveViewer v;
    v.LoadFile(dir.file("b.zip"));
    int row = rowOf(v, "back\\slash.txt");
    ASSERT_GE(row, 0) << ::testing::PrintToString(captions(v));
    EXPECT_EQ(v.lvFiles->Items[size_t(row)].SubItems[3], "");
    pushUnzip(dir.file("out"));
    v.acUnzipfiles->Execute();
    auto r = qztest::run("unzip -q " + q(dir.file("b.zip")) + " -d " + q(dir.file("ref")));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(avtest::tree(dir.file("out")), avtest::tree(dir.file("ref")));
    EXPECT_EQ(avtest::tree(dir.file("out")),
              (std::map<std::string, std::string>{{"back\\slash.txt", "one file"}, {"d/x.txt", "x"}}));
}

// Info-ZIP on Linux stores a Latin-1 name as its bytes: the list shows what cannot be
// decoded as U+FFFD, and the entry extracts under its bytes, as unzip extracts it.
TEST_F(ArchiveViewerTest, ANameThatIsNotUtf8ShowsItsUndecodableBytesAndExtractsUnderThem) {
    const std::string folder = "d\xE9j\xE0", file = "caf\xE9.txt";
    avtest::writeFile(dir.file("src/" + folder + "/" + file), "latin-1");
    avtest::writeFile(dir.file("src/plain.txt"), "plain");
    auto r = qztest::run("cd " + q(dir.file("src")) + " && zip -qr ../l.zip .");
    ASSERT_EQ(r.code, 0) << r.out;
    TArchiveViewer v;
    v.LoadFile(dir.file("l.zip"));
    const std::string fffd = "\xEF\xBF\xBD";
    int row = rowOf(v, "caf" + fffd + ".txt");
    ASSERT_GE(row, 0) << ::testing::PrintToString(captions(v));
    EXPECT_EQ(v.lvFiles->Items[size_t(row)].SubItems[3], "d" + fffd + "j" + fffd + "/");
    v.lvFiles->Items[size_t(row)].SetSelected(true);
    pushUnzip(dir.file("out"));
    v.acUnzipfiles->Execute();
    r = qztest::run("unzip -q " + q(dir.file("l.zip")) + " -d " + q(dir.file("ref")) + " " + q(folder + "/" + file));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(avtest::tree(dir.file("out")), avtest::tree(dir.file("ref")));
    EXPECT_EQ(avtest::tree(dir.file("out")), (std::map<std::string, std::string>{{folder + "/" + file, "latin-1"}}));
}

TEST_F(ArchiveViewerTest, CancellingTheUnzipDialogExtractsNothing) {
    pyZip("c.zip", {{"a.txt", "a", false}});
    TArchiveViewer v;
    v.LoadFile(dir.file("c.zip"));
    dialogs.PushModal(vcl::mrCancel, [&](vcl::TCustomForm& f) {
        dynamic_cast<TfmUnzip&>(f).cbDirectory->SetText(dir.file("never"));
    });
    v.acUnzipfiles->Execute();
    EXPECT_FALSE(std::filesystem::exists(dir.file("never")));
}

TEST_F(ArchiveViewerTest, ExtractionNeverWritesOutsideTheChosenFolder) {
    pyZip("evil.zip", {{"../escape.txt", "bad", false}, {"ok.txt", "good", false}, {"/abs/evil.txt", "bad", false}});
    TArchiveViewer v;
    v.LoadFile(dir.file("evil.zip"));
    pushUnzip(dir.file("in/dest"));
    try {
        v.acUnzipfiles->Execute();
    } catch (const std::exception&) {
        // refusing the archive is sound too
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("in/escape.txt")));
    EXPECT_FALSE(std::filesystem::exists("/abs/evil.txt"));
    // what the archive names outside is written inside the chosen folder or not at all
    for (const auto& [name, data] : avtest::tree(dir.path()))
        if (data == "bad") {
            EXPECT_EQ(name.rfind("in/dest/", 0), 0u) << name;
        }
    EXPECT_EQ(avtest::tree(dir.file("in/dest"))["ok.txt"], "good");
}

TEST_F(ArchiveViewerTest, AWrongPasswordIsReportedOnceAndExtractsNothing) {
    avtest::writeFile(dir.file("src/a.txt"), "secret a");
    avtest::writeFile(dir.file("src/b.txt"), "secret b");
    auto r = qztest::run("cd " + q(dir.file("src")) + " && zip -q -P right ../p.zip a.txt b.txt");
    ASSERT_EQ(r.code, 0) << r.out;
    TArchiveViewer v;
    v.LoadFile(dir.file("p.zip"));
    EXPECT_EQ(captions(v), (std::vector<std::string>{"+a.txt", "+b.txt"}));
    pushUnzip(dir.file("wrong"), true, 1, "nope");
    try {
        v.acUnzipfiles->Execute();
    } catch (const rtl::EAbort&) {
    }
    int reports = 0;
    for (const auto& line : dialogs.Transcript) reports += line.find("An incorrect password was entered") != std::string::npos;
    EXPECT_EQ(reports, 1) << ::testing::PrintToString(dialogs.Transcript);
    EXPECT_TRUE(avtest::tree(dir.file("wrong")).empty());
    EXPECT_EQ(v.Progress(), nullptr);

    // through the toolbar button the silent abort shows nothing more
    dialogs.Transcript.clear();
    pushUnzip(dir.file("wrong2"), true, 1, "nope");
    v.sbUnzip->Click();
    EXPECT_EQ(dialogs.Transcript.size(), 2u) << ::testing::PrintToString(dialogs.Transcript);
    EXPECT_TRUE(avtest::tree(dir.file("wrong2")).empty());

    pushUnzip(dir.file("right"), true, 1, "right");
    v.sbUnzip->Click();
    EXPECT_EQ(avtest::tree(dir.file("right")),
              (std::map<std::string, std::string>{{"a.txt", "secret a"}, {"b.txt", "secret b"}}));
}

// Abort pressed while the first file is being written: the run stops at the next entry
// and leaves no partial file.
TEST_F(ArchiveViewerTest, AbortTakesEffectAtTheNextEntry) {
    pyZip("l.zip", {{"1.txt", std::string(100000, '1'), true}, {"2.txt", std::string(100000, '2'), true},
                    {"3.txt", "three", false}});
    struct AbortingViewer : TArchiveViewer {
        int percents = 0;
        void ShowProgressPercent(archive::TArchiveMode mode, int percent) override {
            TArchiveViewer::ShowProgressPercent(mode, percent);
            if (percents++ == 0 && Progress()) Progress()->Button1->Click();
        }
    } v;
    v.LoadFile(dir.file("l.zip"));
    pushUnzip(dir.file("dest"));
    v.acUnzipfiles->Execute();
    EXPECT_GT(v.percents, 0);
    EXPECT_TRUE(v.Archive()->Cancel());
    EXPECT_EQ(avtest::tree(dir.file("dest")),
              (std::map<std::string, std::string>{{"1.txt", std::string(100000, '1')}}));
    EXPECT_EQ(v.Progress(), nullptr);
}

TEST_F(ArchiveViewerTest, DroppedFilesAreAddedWithEachPathMode) {
    avtest::writeFile(dir.file("in/deep/f1.txt"), "first file");
    avtest::writeFile(dir.file("in/deep/f2.bin"), std::string(40000, 'z'));
    struct Case {
        int mode;
        std::string expectPath;  // of f1.txt in the archive
    } cases[] = {{0, ""}, {1, dir.file("in/deep/").substr(1)}, {2, "deep/"}};
    for (const auto& c : cases) {
        const std::string zipName = dir.file("add" + std::to_string(c.mode) + ".zip");
        pyZip(rtl::ExtractFileName(zipName), {{"old.txt", "old", true}});
        TArchiveViewer v;
        v.LoadFile(zipName);
        dialogs.PushModal(vcl::mrOk, [&](vcl::TCustomForm& f) {
            auto& d = dynamic_cast<TfmArchiveOptions&>(f);
            EXPECT_EQ(d.edRelativePath->Text(), dir.file("in/deep/"));
            (c.mode == 0 ? d.rbNoPath : c.mode == 1 ? d.rbFullPath : d.rbRelativePath)->SetChecked(true);
            d.edRelativePath->SetText(dir.file("in/"));
        });
        v.DropFileTargetDrop({dir.file("in/deep/f1.txt"), dir.file("in/deep/f2.bin")});
        EXPECT_EQ(v.Archive()->PathInformation, c.mode);
        std::vector<std::string> rows;
        for (const auto& row : v.lvFiles->Items) rows.push_back(row.SubItems[3] + row.Caption);
        EXPECT_EQ(rows, (std::vector<std::string>{"old.txt", c.expectPath + "f1.txt", c.expectPath + "f2.bin"}))
            << c.mode;
        auto r = qztest::run("unzip -tq " + q(zipName));
        EXPECT_EQ(r.code, 0) << r.out;
        r = qztest::run("7z t " + q(zipName));
        EXPECT_EQ(r.code, 0) << r.out;
    }
    EXPECT_EQ(dialogs.Remaining(), 0u);
}

TEST_F(ArchiveViewerTest, DroppingNothingOrCancellingAddsNothing) {
    pyZip("n.zip", {{"old.txt", "old", false}});
    TArchiveViewer v;
    v.LoadFile(dir.file("n.zip"));
    EXPECT_EQ(v.DropFileTargetGetDropEffect(), 1u);
    v.DropFileTargetDrop({});
    EXPECT_TRUE(dialogs.Transcript.empty());
    avtest::writeFile(dir.file("f.txt"), "f");
    dialogs.PushModal(vcl::mrCancel, {});
    v.DropFileTargetDrop({dir.file("f.txt")});
    EXPECT_EQ(captions(v), (std::vector<std::string>{"old.txt"}));
}

TEST_F(ArchiveViewerTest, ExtractsArchivesOfOtherToolsLikeUnzip) {
    avtest::writeFile(dir.file("src/top.txt"), "top level\n");
    avtest::writeFile(dir.file("src/sub/dir/deep.txt"), std::string(70000, 'q') + "end");
    avtest::writeFile(dir.file("src/sub/empty.dat"), "");
    struct Case {
        const char* name;
        std::string make;
        const char* password;
    } cases[] = {
        {"infozip.zip", "cd " + q(dir.file("src")) + " && zip -qr ../infozip.zip .", ""},
        {"stored.zip", "cd " + q(dir.file("src")) + " && zip -qr0 ../stored.zip .", ""},
        {"crypt.zip", "cd " + q(dir.file("src")) + " && zip -qr -P pw ../crypt.zip .", "pw"},
        {"7z.zip", "cd " + q(dir.file("src")) + " && 7z a -tzip -bd ../7z.zip . >/dev/null", ""},
        {"py.zip", "cd " + q(dir.file("src")) + " && /usr/bin/python3 -c \"import shutil; shutil.make_archive('../py','zip','.')\"", ""},
    };
    for (const auto& c : cases) {
        auto r = qztest::run(c.make);
        ASSERT_EQ(r.code, 0) << c.name << r.out;
        TArchiveViewer v;
        v.LoadFile(dir.file(c.name));
        const std::string out = dir.file(std::string("x-") + c.name);
        pushUnzip(out, true, 1, c.password);
        v.acUnzipfiles->Execute();
        const std::string ref = dir.file(std::string("ref-") + c.name);
        r = qztest::run("unzip -q -P " + q(c.password) + " " + q(dir.file(c.name)) + " -d " + q(ref));
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(avtest::tree(out), avtest::tree(ref)) << c.name;
        EXPECT_EQ(avtest::tree(out).size(), 3u) << c.name;
    }
}

}  // namespace

namespace {

TEST_F(ArchiveViewerTest, ADamagedArchiveListsWhatWasRebuiltAndItsExtractionErrorIsShown) {
    pyZip("d.zip", {{"a.txt", "first", false}, {"b.txt", "second", false}});
    std::string data = avtest::readFile(dir.file("d.zip"));
    avtest::writeFile(dir.file("cut.zip"), data.substr(0, data.size() - 30));  // no end record
    TArchiveViewer v;
    v.LoadFile(dir.file("cut.zip"));
    EXPECT_EQ(captions(v), (std::vector<std::string>{"a.txt", "b.txt"}));
    dialogs.Transcript.clear();
    pushUnzip(dir.file("out"));
    v.sbUnzip->Click();
    ASSERT_EQ(dialogs.Transcript.size(), 2u) << ::testing::PrintToString(dialogs.Transcript);
    EXPECT_NE(dialogs.Transcript[1].find("Incomplete Zip File"), std::string::npos) << dialogs.Transcript[1];
    EXPECT_EQ(v.Progress(), nullptr);
    EXPECT_TRUE(avtest::tree(dir.file("out")).empty());
}

// A directory that no longer accounts for every entry is said as the archive opens; the
// entries it still holds are listed.
TEST_F(ArchiveViewerTest, ADamagedDirectoryIsSaidAndWhatItHoldsListed) {
    pyZip("d.zip", {{"a.txt", "first", false}, {"b.txt", "second", false}});
    std::string data = avtest::readFile(dir.file("d.zip"));
    size_t central = size_t(uint8_t(data[data.size() - 6])) | size_t(uint8_t(data[data.size() - 5])) << 8;
    ASSERT_EQ(data.substr(central, 4), "PK\x01\x02");
    const struct {
        const char* what;
        size_t at;
        char value;
        std::vector<std::string> listed;
        std::string said;
    } cases[] = {
        {"the first record's name length 5 made 0x2005", central + 29, 0x20, {}, "0 of 2 entries could be read"},
        {"the end record's count 2 made 1", data.size() - 12, 0x01, {"a.txt"}, "more entries follow the 1 its end record counts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = data;
        bad[c.at] = c.value;
        avtest::writeFile(dir.file("bad.zip"), bad);
        dialogs.Transcript.clear();
        TArchiveViewer v;
        v.LoadFile(dir.file("bad.zip"));
        ASSERT_EQ(dialogs.Transcript.size(), 1u) << ::testing::PrintToString(dialogs.Transcript);
        EXPECT_EQ(dialogs.Transcript[0], "MessageDlg Error [OK]: The central directory is damaged: " + c.said);
        EXPECT_EQ(captions(v), c.listed);
    }
}

}  // namespace

namespace {

// The list painted, its rows' part only (what is left of the scroll bar) when given a width.
std::vector<uint8_t> paintList(vcl::TListView& list, int width = 0) {
    std::vector<uint8_t> rgb;
    EXPECT_TRUE(gdi::CaptureRgb(width ? width : list.Width, list.Height, [&](gdi::HDC dc) {
        vcl::TCanvas canvas(dc);
        list.PaintTo(canvas, 0, 0);
        return true;
    }, rgb));
    return rgb;
}

void addRow(vcl::TListView& list, const std::string& caption, int image, const std::vector<std::string>& subItems) {
    vcl::TListItem* it = list.Items.Add();
    it->Caption = caption;
    it->ImageIndex = image;
    it->SubItems = subItems;
}

}  // namespace

// The entry list scrolls three rows a notch while its rows do not all fit, until the last
// row is at the bottom; a click picks the row shown under it, and the selection stays.
TEST(ArchiveListView, TheWheelScrollsTheRowsShown) {
    auto fill = [](vcl::TListView& list, int first) {
        for (int i = first; i < 20; ++i) addRow(list, "file" + std::to_string(i), -1, {std::to_string(i * 10)});
    };
    auto make = [&](int first) {
        auto list = std::make_unique<vcl::TListView>(nullptr);
        list->SetBounds(0, 0, 200, 19 + 5 * 17);  // the header and five rows
        list->MultiSelect = true;
        list->Columns = {{"Filename", 120}, {"Size", 60}};  // within the rows beside the bar
        fill(*list, first);
        return list;
    };
    auto list = make(0);
    EXPECT_EQ(list->VisibleRowCount(), 5);
    list->Items[1].SetSelected(true);
    const std::pair<int, int> steps[] = {{120, 0}, {-120, 3}, {-240, 9}, {120, 6}, {-120 * 100, 15}, {120 * 100, 0}};
    for (const auto& [delta, top] : steps) {
        EXPECT_TRUE(list->MouseWheel(delta, 0, 10, 40)) << delta;
        EXPECT_EQ(list->TopIndex(), top) << delta;
    }
    EXPECT_TRUE(list->Items[1].Selected());
    list->MouseWheel(-120, 0, 10, 40);
    // painted as a list whose first rows are the scrolled-away ones (the scroll bars'
    // thumbs differ)
    EXPECT_EQ(paintList(*list, 200 - 17), paintList(*make(3), 200 - 17));
    list->ClickAt(10, 19 + 17 + 5);  // the second row shown
    EXPECT_TRUE(list->Items[4].Selected());
    EXPECT_EQ(list->SelCount(), 1);
    // sideways there is nothing to scroll; rows that all fit do not scroll either
    EXPECT_FALSE(list->MouseWheel(-120, 1, 10, 40));
    auto few = make(17);
    EXPECT_FALSE(few->MouseWheel(-120, 0, 10, 40));
    EXPECT_EQ(few->TopIndex(), 0);
    // fewer rows than the view once held: the top comes back within them; rows filled in
    // again after a clear start at the top
    while (list->Items.Count() > 6) list->Items.Delete(list->Items.Count() - 1);
    EXPECT_EQ(list->TopIndex(), 1);
    list->Items.Clear();
    fill(*list, 0);
    EXPECT_EQ(list->TopIndex(), 0);
}

// Folder views are told that the destination changed, once the entries are out; a run that
// extracts nothing tells nobody.
TEST_F(ArchiveViewerTest, ExtractionAnnouncesTheDestinationFolder) {
    pyZip("n.zip", {{"sub/a.txt", "a", false}, {"b.txt", "b", true}});
    TArchiveViewer v;
    v.LoadFile(dir.file("n.zip"));
    qztest::ShellChanges changes;
    pushUnzip(dir.file("dest"));
    v.acUnzipfiles->Execute();
    vcl::Application().ProcessMessages();
    EXPECT_EQ(changes.Seen, (std::vector<std::pair<int32_t, std::string>>{{winshell::SHCNE_UPDATEDIR, dir.file("dest")}}));

    changes.Seen.clear();
    pushUnzip(dir.file("dest"), true, 2);  // never overwrite: nothing comes out
    v.acUnzipfiles->Execute();
    vcl::Application().ProcessMessages();
    EXPECT_TRUE(changes.Seen.empty());
}

// A text wider than its column ends in dots, cut between whole characters; a six-digit size
// fits the size columns whole.
TEST(ArchiveListView, TextsWiderThanTheirColumnEndInDots) {
    auto make = [](const std::string& name, const std::string& size) {
        auto list = std::make_unique<vcl::TListView>(nullptr);
        list->Font.Name = "MS Sans Serif";
        list->SetBounds(0, 0, 160, 19 + 2 * 17);
        list->Columns = {{"Filename", 80}, {"Compressed", 80}};
        addRow(*list, name, -1, {size});
        return list;
    };
    auto list = make("a rather long file name.txt", "230,536 KB");
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(gdi::CaptureRgb(10, 10, [&](gdi::HDC dc) -> bool {
        vcl::TCanvas c(dc);
        c.Font.Assign(list->Font);
        EXPECT_EQ(vcl::EllipsisText(c, "230,536 KB", 72), "230,536 KB");
        EXPECT_EQ(vcl::EllipsisText(c, "1,234,567,890 KB", 72).substr(0, 5), "1,234");
        for (const std::string text : {"a rather long file name.txt", "\xC3\xA9l\xC3\xA9phant \xC3\xA9l\xC3\xA9gant.txt"}) {
            const std::string fit = vcl::EllipsisText(c, text, 40);
            if (fit.size() < 3) {
                ADD_FAILURE() << fit;
                continue;
            }
            EXPECT_EQ(fit.substr(fit.size() - 3), "...") << fit;
            const std::string head = fit.substr(0, fit.size() - 3);
            EXPECT_EQ(text.rfind(head, 0), 0u) << fit;
            // never half a character
            EXPECT_TRUE(head.empty() || (uint8_t(text[head.size()]) & 0xC0) != 0x80) << fit;
            EXPECT_LE(c.TextWidth(fit), 40);
        }
        return true;
    }, rgb));
    // painted as the list holding the shortened text
    vcl::TCanvas measure(nullptr);
    measure.Font.Assign(list->Font);
    const std::string shown = vcl::EllipsisText(measure, "a rather long file name.txt", 72);
    EXPECT_NE(shown, "a rather long file name.txt");
    EXPECT_EQ(paintList(*list), paintList(*make(shown, "230,536 KB")));
}

// The archive layer names the shell's icon of each extension (pictures, text and archives
// differ from one another and from a plain file), folders the folder's; the list draws the
// icon before each row's name.
TEST(ArchiveIcons, EachNameHasTheShellsIconAndTheListDrawsIt) {
    for (const char* name : {"a.png", "a.TXT", "b.zip", "c.bin", "noext", "+secret.png"})
        EXPECT_EQ(archive::GetSystemIconIndex(name, 0), shellIcon(name)) << name;
    EXPECT_EQ(archive::GetSystemIconIndex("dir", 0x10), shellIcon("dir", 0x10));
    EXPECT_NE(archive::GetSystemIconIndex("a.png", 0), archive::GetSystemIconIndex("a.txt", 0));
    EXPECT_NE(archive::GetSystemIconIndex("a.zip", 0), archive::GetSystemIconIndex("a.bin", 0));
    EXPECT_NE(archive::GetSystemIconIndex("dir", 0x10), archive::GetSystemIconIndex("dir", 0));

    shell::TSystemImageList images;
    auto make = [&](int icon, bool withImages) {
        auto list = std::make_unique<vcl::TListView>(nullptr);
        list->SetBounds(0, 0, 200, 19 + 2 * 17);
        list->Columns = {{"Filename", 120}, {"Size", 80}};
        addRow(*list, "a.txt", icon, {"1 KB"});
        if (withImages) list->SmallImages = &images;
        return list;
    };
    const int txt = archive::GetSystemIconIndex("a.txt", 0), png = archive::GetSystemIconIndex("a.png", 0);
    EXPECT_NE(paintList(*make(txt, true)), paintList(*make(txt, false)));
    EXPECT_NE(paintList(*make(txt, true)), paintList(*make(png, true)));
}

// The engine lets queued work run while it extracts: Abort clicked from the queue, as a
// window loop would deliver it, reaches the progress window during the run and stops it.
TEST_F(ArchiveViewerTest, QueuedWorkRunsDuringExtraction) {
    pyZip("q.zip", {{"1.txt", std::string(100000, '1'), true}, {"2.txt", "two", false}});
    TArchiveViewer v;
    v.LoadFile(dir.file("q.zip"));
    bool during = false;
    vcl::Application().Queue([&] {
        during = v.Progress() != nullptr;
        if (v.Progress()) v.Progress()->Button1->Click();
    });
    pushUnzip(dir.file("dest"));
    v.acUnzipfiles->Execute();
    EXPECT_TRUE(during);
    EXPECT_TRUE(v.Archive()->Cancel());
    EXPECT_LT(avtest::tree(dir.file("dest")).size(), 2u);
    EXPECT_EQ(v.Progress(), nullptr);
}

// Adding dropped files lets queued work run between the files as well: Abort clicked from
// the queue during the run leaves the archive as it was.
TEST_F(ArchiveViewerTest, QueuedWorkRunsWhileAdding) {
    avtest::writeFile(dir.file("in/f1.txt"), "first file");
    avtest::writeFile(dir.file("in/f2.txt"), "second file");
    pyZip("a.zip", {{"old.txt", "old", true}});
    TArchiveViewer v;
    v.LoadFile(dir.file("a.zip"));
    dialogs.PushModal(vcl::mrOk, [](vcl::TCustomForm& f) { dynamic_cast<TfmArchiveOptions&>(f).rbNoPath->SetChecked(true); });
    bool during = false;
    vcl::Application().Queue([&] {
        during = v.Progress() != nullptr;
        if (v.Progress()) v.Progress()->Button1->Click();
    });
    v.DropFileTargetDrop({dir.file("in/f1.txt"), dir.file("in/f2.txt")});
    EXPECT_TRUE(during);
    EXPECT_EQ(captions(v), (std::vector<std::string>{"old.txt"}));
    EXPECT_EQ(v.Progress(), nullptr);
}

namespace {

// Builds name.zip with Python from a script body that has zipfile, struct and zlib at hand
// and a helper patch(offset, bytes); whatever the script prints as "key=value" lines comes
// back, for the texts that depend on the bytes.
std::map<std::string, std::string> pyBuild(const std::string& zipPath, const std::string& body) {
    const std::string script =
        "import zipfile, struct, zlib\n"
        "P=" + std::string("'") + zipPath + "'\n"
        "def add(z, name, data, method=zipfile.ZIP_STORED):\n"
        "    zi=zipfile.ZipInfo(name,(2001,1,1,12,0,0)); zi.compress_type=method; z.writestr(zi,data)\n"
        "def patch(off, b):\n"
        "    with open(P,'r+b') as f: f.seek(off); f.write(b)\n"
        "def info(name):\n"
        "    with zipfile.ZipFile(P) as z: return z.getinfo(name)\n"
        "def central(name):\n"
        "    d=open(P,'rb').read(); i=d.find(b'PK\\x01\\x02')\n"
        "    while i>=0:\n"
        "        n=struct.unpack('<H',d[i+28:i+30])[0]\n"
        "        if d[i+46:i+46+n]==name.encode(): return i\n"
        "        i=d.find(b'PK\\x01\\x02',i+4)\n" +
        body;
    auto r = avtest::python(zipPath + ".py", script);
    EXPECT_EQ(r.code, 0) << r.out;
    std::map<std::string, std::string> values;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (size_t eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

std::string fill(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [k, v] : values)
        for (size_t at; (at = text.find("{" + k + "}")) != std::string::npos;) text.replace(at, k.size() + 2, v);
    return text;
}

}  // namespace

// Each way an entry can fail to come out is told with the engine's own words and the entry's
// name, after the run, in one message; a method the engine does not decode also at once in
// the "Zip Error" box. The entries that are sound come out all the same.
TEST_F(ArchiveViewerTest, EachFaultIsToldWithItsCauseAndEntry) {
    const std::string good = "with zipfile.ZipFile(P,'w') as z:\n    add(z,'one.txt','first')\n";
    struct Case {
        const char* name;
        std::string script;      // builds the archive: one.txt, then the faulty entry
        std::string shown;       // the message after the run, "" for none
        std::string zipError;    // the "Zip Error" box, "" for none
        std::string said = {};   // damage of the directory, said as the extraction finds it
    } cases[] = {
        {"method", good + "with zipfile.ZipFile(P,'a') as z:\n    add(z,'two.txt','x'*100,zipfile.ZIP_BZIP2)\n", "",
         "Unknown Compression Method 12 (BZIP2): two.txt"},
        {"aes", good + "with zipfile.ZipFile(P,'a') as z:\n    add(z,'two.txt','second')\n"
                       "patch(info('two.txt').header_offset+8, struct.pack('<H',99))\n"
                       "patch(central('two.txt')+10, struct.pack('<H',99))\n",
         "1 entry was not extracted:\nAES encryption (method 99) is not supported: two.txt", ""},
        {"local", good + "with zipfile.ZipFile(P,'a') as z:\n    add(z,'two.txt','second')\n"
                         "o=info('two.txt').header_offset; patch(o, b'XX'); print('off=%d' % o)\n",
         "1 entry was not extracted:\nBad local header at offset {off}: two.txt", "",
         "The central directory is damaged: the record of two.txt at offset {off}: there is no local header at its offset"},
        {"cut", good + "with zipfile.ZipFile(P,'a') as z:\n    add(z,'two.txt','second')\n"
                       "patch(central('two.txt')+20, struct.pack('<I',1000000))\n",
         "1 entry was not extracted:\nPremature end of file reached: two.txt", ""},
        {"size", good + "with zipfile.ZipFile(P,'a') as z:\n    add(z,'two.txt','second')\n"
                        "patch(central('two.txt')+24, struct.pack('<I',3))\n",
         "1 entry was not extracted:\nSize mismatch: two.txt holds more than the stated 3 bytes", ""},
        {"crc", good + "with zipfile.ZipFile(P,'a') as z:\n    add(z,'two.txt','second')\n"
                       "i=info('two.txt'); patch(i.header_offset+30+len('two.txt'), b'S')\n"
                       "print('calc=%08x' % zlib.crc32(b'Second')); print('stored=%08x' % i.CRC)\n",
         "1 entry was not extracted:\nbad CRC {calc} (should be {stored}): two.txt", ""},
        {"outside", good + "with zipfile.ZipFile(P,'a') as z:\n    add(z,'../two.txt','second')\n",
         "1 entry was not extracted:\n../two.txt (its name leads outside the destination folder)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string zipPath = dir.file(std::string(c.name) + ".zip");
        const auto values = pyBuild(zipPath, c.script);
        const std::string dest = dir.file(std::string("out-") + c.name);
        std::filesystem::create_directories(dest);
        EXPECT_EQ(unzipReport(zipPath, dest), faultReport(c.zipError, fill(c.shown, values), fill(c.said, values)));
    }
}

// An entry that does not fit the disk: told as the others, in a child process that mounts a
// small disk of its own on the destination.
TEST_F(ArchiveViewerTest, AFullDiskIsToldWithItsCauseAndEntry) {
    const std::string zipPath = dir.file("full.zip"), dest = dir.file("out-full");
    pyBuild(zipPath, "with zipfile.ZipFile(P,'w') as z:\n    add(z,'one.txt','first')\n"
                     "with zipfile.ZipFile(P,'a') as z:\n    add(z,'two.txt',bytes(range(256))*2000)\n");
    std::filesystem::create_directories(dest);
    auto child = qztest::runInChild([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", dest.c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("no mount");
        return unzipReport(zipPath, dest);
    });
    ASSERT_EQ(child.code, 0);
    if (child.out == "no mount") GTEST_SKIP() << "no file system of our own can be mounted here (needs root)";
    EXPECT_EQ(child.out, faultReport("", "1 entry was not extracted:\nNo space left on device: two.txt"));
}

// What was not written is named in one message after the run: the first 20 entries with
// why, then how many more.
TEST_F(ArchiveViewerTest, SkippedEntriesAreNamedOnceAfterTheRun) {
    std::vector<std::tuple<std::string, std::string, bool>> entries;
    for (int i = 0; i < 25; ++i) entries.emplace_back("../e" + std::to_string(i) + ".txt", "bad", false);
    entries.emplace_back("ok.txt", "good", false);
    pyZip("many.zip", entries);
    TArchiveViewer v;
    v.LoadFile(dir.file("many.zip"));
    pushUnzip(dir.file("in/dest"));
    dialogs.Transcript.clear();
    v.acUnzipfiles->Execute();
    std::string expected = "MessageDlg Warning [OK]: 25 entries were not extracted:";
    for (int i = 0; i < 20; ++i) expected += "\n../e" + std::to_string(i) + ".txt (its name leads outside the destination folder)";
    expected += "\n(5 more)";
    ASSERT_EQ(dialogs.Transcript.size(), 2u) << ::testing::PrintToString(dialogs.Transcript);
    EXPECT_EQ(dialogs.Transcript[1], expected);
    EXPECT_EQ(avtest::tree(dir.file("in")), (std::map<std::string, std::string>{{"dest/ok.txt", "good"}}));

    // kept by the user's own choice of never overwriting: said too; once asked, not again
    dialogs.Transcript.clear();
    pushUnzip(dir.file("in/dest"), true, 2);
    v.acUnzipfiles->Execute();
    ASSERT_EQ(dialogs.Transcript.size(), 2u) << ::testing::PrintToString(dialogs.Transcript);
    EXPECT_NE(dialogs.Transcript[1].find("26 entries were not extracted:"), std::string::npos) << dialogs.Transcript[1];
    EXPECT_NE(dialogs.Transcript[1].find("(6 more)"), std::string::npos) << dialogs.Transcript[1];
    for (auto& row : v.lvFiles->Items) row.SetSelected(row.Caption == "ok.txt");
    dialogs.Transcript.clear();
    pushUnzip(dir.file("in/dest"), true, 0);
    dialogs.Push(vcl::IDNO);
    v.acUnzipfiles->Execute();
    ASSERT_EQ(dialogs.Transcript.size(), 2u) << ::testing::PrintToString(dialogs.Transcript);
    EXPECT_NE(dialogs.Transcript[1].find("Replace existing file ok.txt?"), std::string::npos) << dialogs.Transcript[1];
}

// A dropped folder stands for every file below it, stored as the path option says; what
// cannot be added is named.
TEST_F(ArchiveViewerTest, ADroppedFolderAddsItsFiles) {
    avtest::writeFile(dir.file("drop/tree/a.txt"), "a");
    avtest::writeFile(dir.file("drop/tree/sub/b.txt"), "b");
    avtest::writeFile(dir.file("drop/tree/sub/deeper/c.txt"), "c");
    ASSERT_EQ(mkfifo(dir.file("drop/tree/sub/pipe").c_str(), 0600), 0);
    struct Case {
        int mode;
        std::vector<std::string> rows;
    } cases[] = {
        {2, {"old.txt", "tree/a.txt", "tree/sub/b.txt", "tree/sub/deeper/c.txt"}},
        {0, {"a.txt", "b.txt", "c.txt", "old.txt"}},
    };
    for (const auto& c : cases) {
        const std::string zipName = dir.file("f" + std::to_string(c.mode) + ".zip");
        pyZip(rtl::ExtractFileName(zipName), {{"old.txt", "old", false}});
        TArchiveViewer v;
        v.LoadFile(zipName);
        dialogs.PushModal(vcl::mrOk, [&](vcl::TCustomForm& f) {
            auto& d = dynamic_cast<TfmArchiveOptions&>(f);
            (c.mode == 0 ? d.rbNoPath : d.rbRelativePath)->SetChecked(true);
        });
        dialogs.Transcript.clear();
        v.DropFileTargetDrop({dir.file("drop/tree")});
        std::vector<std::string> rows;
        for (const auto& row : v.lvFiles->Items) rows.push_back(row.SubItems[3] + row.Caption);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, c.rows) << c.mode;
        ASSERT_EQ(dialogs.Transcript.size(), 2u) << ::testing::PrintToString(dialogs.Transcript);
        EXPECT_EQ(dialogs.Transcript[1],
                  "MessageDlg Warning [OK]: 1 file was not added:\n" + dir.file("drop/tree/sub/pipe") + " (named pipe)");
        auto r = qztest::run("unzip -tq " + q(zipName));
        EXPECT_EQ(r.code, 0) << r.out;
    }
    // a folder with no files in it says so
    std::filesystem::create_directories(dir.file("drop/empty"));
    TArchiveViewer v;
    v.LoadFile(dir.file("f0.zip"));
    dialogs.PushModal(vcl::mrOk, {});
    dialogs.Transcript.clear();
    v.DropFileTargetDrop({dir.file("drop/empty")});
    ASSERT_EQ(dialogs.Transcript.size(), 2u) << ::testing::PrintToString(dialogs.Transcript);
    EXPECT_EQ(dialogs.Transcript[1], "MessageDlg Information [OK]: No files were added.");
}
