// The archive viewer library as the host drives it in separate processes: registration
// for the archive layer's extensions, the list of a zip file, a snapshot, files that are
// no archive, and extraction and adding driven from the command line as a user would:
// clicks on the list, the unzip command, the dialogs' fields, files dropped on the list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "test_support/env_var.h"
#include "test_support/temp_dir.h"

using qztest::q;
using qztest::run;
using Output = qztest::ProcessResult;

namespace {

class ArchiveViewerHost : public ::testing::Test {
protected:
    void SetUp() override {
        Output r = run(q(QZ_REGSVR_BIN) + " " + q(QZ_ARCHIVE_VIEWER));
        ASSERT_EQ(r.code, 0) << r.out;
    }
    // An archive made by Info-ZIP from a folder of files: a.txt, sub/b.txt, c.txt in that order.
    std::string makeArchive(const std::string& name, const std::string& zipOptions = "") {
        avtest::writeFile(files.file("src/a.txt"), "first file\n");
        avtest::writeFile(files.file("src/sub/b.txt"), std::string(3000, 'b'));
        avtest::writeFile(files.file("src/c.txt"), "third\n");
        Output r = run("cd " + q(files.file("src")) + " && zip -qr " + zipOptions + " ../" + name + " a.txt sub c.txt");
        EXPECT_EQ(r.code, 0) << r.out;
        return files.file(name);
    }
    // The unzip command answered with a destination and the given fields, then OK.
    Output unzipTo(const std::string& archive, const std::string& dest, const std::string& before = "",
                   const std::string& fields = "") {
        return view(archive, before + " --menu 'Unzip files' --answer " + q("cbDirectory=" + dest) + " " + fields +
                                 " --answer ok");
    }
    Output view(const std::string& file, const std::string& extra = "") {
        return run(q(QZ_HOST_BIN) + " view " + q(file) + " " + extra);
    }
    qztest::TempDir reg, files;
    // The folder dialogs' trees show the home folder: the test's own.
    const qztest::EnvVar registry{"QZ_REGISTRY_DIR", reg.path()}, home{"HOME", files.path()};
};

TEST_F(ArchiveViewerHost, RegistersTheViewerForZip) {
    Output r = run(q(QZ_HOST_BIN) + " viewers");
    EXPECT_NE(r.out.find("Archive Viewer {F8B50AB3-3DEF-11D3-80B3-00C04F681584} \"Viewer for file archives\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(".ZIP {F8B50AB3-3DEF-11D3-80B3-00C04F681584} Archive Viewer"), std::string::npos) << r.out;
    r = run(q(QZ_REGSVR_BIN) + " /u " + q(QZ_ARCHIVE_VIEWER));
    EXPECT_EQ(r.code, 0);
    r = run(q(QZ_HOST_BIN) + " viewers");
    EXPECT_EQ(r.out.find("Archive Viewer"), std::string::npos) << r.out;
}

TEST_F(ArchiveViewerHost, ShowsTheEntriesOfAZipAndPaintsThem) {
    avtest::writeFile(files.file("src/a.txt"), "hello");
    avtest::writeFile(files.file("src/empty.bin"), "");
    avtest::writeFile(files.file("src/sub/b.txt"), std::string(5000, 'b'));
    Output r = run("cd " + q(files.file("src")) + " && zip -qr ../t.zip a.txt empty.bin sub && zip -q -P pw ../t.zip -j a.txt");
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string png = files.file("t.png");
    r = view(files.file("t.zip"), "--snapshot " + q(png));
    EXPECT_NE(r.out.find("Load: S_OK"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("columns: \"Filename\" \"Date\" \"Compressed\" \"Uncompressed\" \"Path\""), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  +a.txt | "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  empty.bin | "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| 1 KB | 1 KB | \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| 5 KB | sub/\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("| sub/\n      sub"), std::string::npos) << r.out;  // no folder row
    EXPECT_NE(r.out.find("sbUnzip (180,0,90,25) action acUnzipfiles \"&Unzip files...\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("action acDeleteFiles \"&Delete files\" disabled"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("snapshot: " + png + " 696x480"), std::string::npos) << r.out;
}

// A drag on the header's divider after a column sizes that column; the columns after it keep
// their widths and move along, and the press selects no row. Filename's divider is at 120,
// Date's at 250, in the header below the 26-pixel tool bar; once Filename is 10 wide, a press
// where Date's divider was sizes nothing.
TEST_F(ArchiveViewerHost, DraggingAHeaderDividerSizesTheColumn) {
    const std::string zip = makeArchive("t.zip");
    const struct {
        std::string drags, widths;
    } cases[] = {
        {"--drag 120,35 300,35", "300 130 80 90 120"},
        {"--drag 252,35 150,35", "120 28 80 90 120"},
        {"--drag 120,35 10,35 --drag 249,35 400,35", "10 130 80 90 120"},
    };
    for (const auto& c : cases) {
        Output r = view(zip, c.drags);
        EXPECT_NE(r.out.find("columns: \"Filename\" \"Date\" \"Compressed\" \"Uncompressed\" \"Path\", sized " +
                             c.widths + "\n"),
                  std::string::npos)
            << c.drags << "\n" << r.out;
        EXPECT_EQ(r.out.find("\n    * "), std::string::npos) << c.drags << "\n" << r.out;
    }
}

TEST_F(ArchiveViewerHost, ADamagedZipListsWhatCouldBeRebuilt) {
    avtest::writeFile(files.file("src/a.txt"), "first");
    avtest::writeFile(files.file("src/b.txt"), "second");
    Output r = run("cd " + q(files.file("src")) + " && zip -q ../d.zip a.txt b.txt");
    ASSERT_EQ(r.code, 0) << r.out;
    std::string data = avtest::readFile(files.file("d.zip"));
    avtest::writeFile(files.file("cut.zip"), data.substr(0, data.size() - 30));  // end record gone
    avtest::writeFile(files.file("junk.zip"), "not an archive at all");
    r = view(files.file("cut.zip"), "--answer ok");
    EXPECT_NE(r.out.find("Load: S_OK"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  a.txt | "), std::string::npos) << r.out;
    r = view(files.file("junk.zip"), "--answer ok");
    EXPECT_NE(r.out.find("Load: S_OK"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dialog: MessageDlg Error [OK]: EBadZipFile: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("columns: "), std::string::npos) << r.out;
}

// Row 2 after sorting by name descending is sub/b.txt: exactly that entry comes out;
// without a selection every entry does, into the same tree as unzip makes.
TEST_F(ArchiveViewerHost, ExtractsTheClickedRowAfterResortingAndEverythingWithoutOne) {
    const std::string zip = makeArchive("t.zip");
    // The list starts at y=26 below the tool bar; its header is 19 pixels, rows 17.
    Output r = unzipTo(zip, files.file("one"), "--click 60,30 --click 60,70", "--answer cbUseFolderNames=1");
    EXPECT_NE(r.out.find("menu Unzip files: clicked"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("      c.txt | "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    * b.txt | "), std::string::npos) << r.out;
    EXPECT_LT(r.out.find("c.txt | "), r.out.find("* b.txt | ")) << r.out;  // sorted descending
    EXPECT_EQ(avtest::tree(files.file("one")), (std::map<std::string, std::string>{{"sub/b.txt", std::string(3000, 'b')}}));

    r = unzipTo(zip, files.file("all"), "", "--answer cbUseFolderNames=1");
    ASSERT_EQ(run("unzip -q " + q(zip) + " -d " + q(files.file("ref"))).code, 0);
    EXPECT_EQ(avtest::tree(files.file("all")), avtest::tree(files.file("ref"))) << r.out;
    EXPECT_EQ(avtest::tree(files.file("all")).size(), 3u);

    // Without folder names every entry lands in the destination itself.
    r = unzipTo(zip, files.file("flat"), "", "--answer cbUseFolderNames=0");
    EXPECT_EQ(avtest::tree(files.file("flat")).count("b.txt"), 1u) << r.out;
}

// The list selects as on the desktop: Shift+click extends from the row clicked before,
// Ctrl+click toggles a row, the arrows move with Shift extending, Ctrl+A selects all; the
// unzip command, and the tool button's Alt+U, extract exactly the rows selected.
TEST_F(ArchiveViewerHost, ExtractsExactlyTheRowsSelectedByClicksAndKeys) {
    for (int i = 0; i < 6; ++i) avtest::writeFile(files.file("six/f" + std::to_string(i) + ".txt"), "file " + std::to_string(i));
    Output made = run("cd " + q(files.file("six")) + " && zip -q ../six.zip f0.txt f1.txt f2.txt f3.txt f4.txt f5.txt");
    ASSERT_EQ(made.code, 0) << made.out;
    // rows below the tool bar (26) and the header (19), 17 pixels each: row i at 53 + 17 i
    struct Case {
        const char* steps;
        std::vector<int> rows;
    } cases[] = {
        {"--click 60,53 --click Shift+60,87 --click Ctrl+60,121", {0, 1, 2, 4}},
        {"--click 60,87 --click Ctrl+60,87 --click Ctrl+60,138", {5}},
        {"--click 60,53 --key Down --key Shift+Down*2", {1, 2, 3}},
        {"--key End --key Shift+Up", {4, 5}},
        {"--click 60,53 --key Ctrl+Down*2 --key Ctrl+Space", {0, 2}},
        {"--click 60,53 --key Ctrl+A --click Ctrl+60,70", {0, 2, 3, 4, 5}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string dest = files.file("out" + std::to_string(n++));
        Output r = unzipTo(files.file("six.zip"), dest, c.steps);
        EXPECT_EQ(r.out.find("not bound"), std::string::npos) << r.out;
        std::map<std::string, std::string> expected;
        for (int i : c.rows) expected["f" + std::to_string(i) + ".txt"] = "file " + std::to_string(i);
        EXPECT_EQ(avtest::tree(dest), expected) << c.steps << "\n" << r.out;
    }
    // the tool button's accelerator unzips the selection as its menu command does
    const std::string dest = files.file("byAlt");
    Output r = view(files.file("six.zip"), "--click 60,70 --key Alt+U --answer " + q("cbDirectory=" + dest) + " --answer ok");
    EXPECT_NE(r.out.find("key Alt+U: handled"), std::string::npos) << r.out;
    EXPECT_EQ(avtest::tree(dest), (std::map<std::string, std::string>{{"f1.txt", "file 1"}})) << r.out;
}

// An encrypted entry comes out with its password; a wrong one is reported once, with
// nothing extracted and no further error box.
TEST_F(ArchiveViewerHost, ExtractsEncryptedEntriesWithTheirPassword) {
    const std::string zip = makeArchive("enc.zip", "-P 'pass word'");
    Output r = unzipTo(zip, files.file("bad"), "", "--answer edPassword=wrong");
    EXPECT_NE(r.out.find("dialog:   edPassword: Text: *****\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dialog: MessageDlg Error [OK]: An incorrect password was entered"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("MessageBox"), std::string::npos) << r.out;
    EXPECT_TRUE(avtest::tree(files.file("bad")).empty());

    r = unzipTo(zip, files.file("good"), "--click 60,50", "--answer 'edPassword=pass word'");
    EXPECT_NE(r.out.find("    * +a.txt | "), std::string::npos) << r.out;
    EXPECT_EQ(avtest::tree(files.file("good")), (std::map<std::string, std::string>{{"a.txt", "first file\n"}}));
}

// Each path mode stores the dropped files under its names, the list shows them at once,
// and Info-ZIP and 7-Zip find the result sound.
TEST_F(ArchiveViewerHost, DroppedFilesAreAddedWithEachPathMode) {
    avtest::writeFile(files.file("drop/in/x.txt"), "dropped x\n");
    avtest::writeFile(files.file("drop/y.txt"), std::string(20000, 'y'));
    const std::string dropped = files.file("drop/in/x.txt") + " " + files.file("drop/y.txt");
    std::string full = files.file("drop").substr(1) + "/";
    struct Case {
        const char* answers;
        std::string x, y;  // stored names
        std::string xPath;  // the list's Path column for x.txt
    } cases[] = {
        {"--answer rbNoPath=1", "x.txt", "y.txt", ""},
        {"--answer rbFullPath=1", full + "in/x.txt", full + "y.txt", full + "in/"},
        // The relative path starts as the first file's folder; here the parent is chosen.
        {"--answer rbRelativePath --answer edRelativePath=DROP/", "in/x.txt", "y.txt", "in/"},
        // ... or picked with the folder button in the folder dialog's tree.
        {"--answer rbRelativePath --answer sbPickPath --answer TreeView=DROP --answer ok", "in/x.txt", "y.txt", "in/"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string zip = makeArchive("add" + std::to_string(n++) + ".zip");
        std::string answers = c.answers;
        if (size_t at = answers.find("DROP"); at != std::string::npos) answers.replace(at, 4, files.file("drop"));
        Output r = view(zip, "--drop " + dropped + " " + answers + " --answer ok");
        EXPECT_NE(r.out.find("drop 2 files: copy"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(": disabled\n"), std::string::npos) << r.out;  // every field took its answer
        EXPECT_EQ(r.out.find("cannot take"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("dialog: ShowModal TfmArchiveOptions \"Archive options\""), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("      x.txt | "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("| 1 KB | 1 KB | " + c.xPath + "\n"), std::string::npos) << c.answers << r.out;
        Output names = run("unzip -Z1 " + q(zip));
        EXPECT_NE(names.out.find("\n" + c.x + "\n"), std::string::npos) << names.out;
        EXPECT_NE(names.out.find("\n" + c.y + "\n"), std::string::npos) << names.out;
        EXPECT_NE(names.out.find("sub/b.txt\n"), std::string::npos) << names.out;  // the old entries stay
        Output t = run("unzip -tq " + q(zip));
        EXPECT_EQ(t.code, 0) << t.out;
        t = run("7z t " + q(zip));
        EXPECT_EQ(t.code, 0) << t.out;
        EXPECT_NE(t.out.find("Everything is Ok"), std::string::npos) << t.out;
        ASSERT_EQ(run("cd " + q(files.path()) + " && rm -rf check && unzip -q " + q(zip) + " -d check").code, 0);
        EXPECT_EQ(avtest::readFile(files.file("check/" + c.y)), std::string(20000, 'y'));
    }
    // Cancelling the dialog adds nothing; a drop outside the list is not taken.
    const std::string zip = makeArchive("cancel.zip");
    const std::string before = avtest::readFile(zip);
    Output r = view(zip, "--drop " + dropped + " --answer cancel");
    EXPECT_EQ(avtest::readFile(zip), before) << r.out;
}

// A folder dropped through the host stands for the files below it; Info-ZIP finds them all
// under the names the relative path gives them.
TEST_F(ArchiveViewerHost, ADroppedFolderAddsTheFilesBelowIt) {
    avtest::writeFile(files.file("drop/tree/x.txt"), "dropped x\n");
    avtest::writeFile(files.file("drop/tree/in/deeper/y.txt"), std::string(20000, 'y'));
    const std::string zip = makeArchive("folder.zip");
    Output r = view(zip, "--drop " + q(files.file("drop/tree")) + " --answer rbRelativePath --answer ok");
    EXPECT_NE(r.out.find("drop 1 files: copy"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("      y.txt | "), std::string::npos) << r.out;
    Output names = run("unzip -Z1 " + q(zip));
    for (const char* name : {"\na.txt\n", "\nsub/b.txt\n", "\ntree/x.txt\n", "\ntree/in/deeper/y.txt\n"})
        EXPECT_NE(("\n" + names.out).find(name), std::string::npos) << names.out;
    ASSERT_EQ(run("cd " + q(files.path()) + " && unzip -q " + q(zip) + " -d check").code, 0);
    EXPECT_EQ(avtest::tree(files.file("check/tree")), avtest::tree(files.file("drop/tree")));
}

// A drop never rewrites an archive whose reading lost something (its end record one byte
// off, so that the list comes from the local headers, and then a local header damaged or a
// local name changed): the viewer says what was lost, and the file stays as it was.
TEST_F(ArchiveViewerHost, ADropOntoAnArchiveReadWithLossesChangesNothing) {
    const std::string sound = avtest::readFile(makeArchive("sound.zip"));
    avtest::writeFile(files.file("drop/new.txt"), "new\n");
    const size_t end = sound.rfind("PK\5\6");
    ASSERT_NE(end, std::string::npos);
    std::string shifted = sound;
    for (size_t i = end + 16; i < end + 20 && ++shifted[i] == 0; ++i) {}  // the little-endian offset + 1
    std::string badHeader = shifted, badName = shifted;
    const size_t second = shifted.find("PK\3\4", 1);
    ASSERT_NE(second, std::string::npos);
    badHeader[second + 1] = 'X';
    badName[shifted.find("c.txt") + 4] = '_';
    const struct {
        const char* what;
        std::string archive, lost;
    } cases[] = {
        {"a local header damaged", badHeader, "bytes at offset " + std::to_string(second) + " belong to no entry"},
        {"a local name changed", badName, "is c.txt in the central directory, c.tx_ in its local header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string zip = files.file("t.zip");
        avtest::writeFile(zip, c.archive);
        Output r = view(zip, "--drop " + q(files.file("drop/new.txt")) + " --answer ok --answer ok");
        EXPECT_NE(r.out.find("The archive could not be read whole"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.lost), std::string::npos) << r.out;
        EXPECT_TRUE(avtest::readFile(zip) == c.archive) << "the archive changed\n" << r.out;
    }
}

// The folder tree picks the destination; "New folder..." makes a folder below it and
// selects it; a folder that cannot be made is reported and nothing is extracted.
TEST_F(ArchiveViewerHost, TheFolderTreeAndNewFolderChooseTheDestination) {
    const std::string zip = makeArchive("t.zip");
    avtest::writeFile(files.file("home/dest/keep"), "");
    const std::string home = "HOME=" + q(files.file("home")) + " ";
    auto viewHome = [&](const std::string& extra) {
        return run(home + q(QZ_HOST_BIN) + " view " + q(zip) + " --menu 'Unzip files' " + extra);
    };
    Output r = viewHome("--answer " + q("QZExplorerTreeView1=" + files.file("home/dest")) + " --answer ok");
    EXPECT_EQ(avtest::tree(files.file("home/dest")).count("c.txt"), 1u) << r.out;

    r = viewHome("--answer " + q("QZExplorerTreeView1=" + files.file("home/dest")) +
                 " --answer btnNewFolder --answer made --answer ok");
    EXPECT_NE(r.out.find("dialog: InputQuery \"Create Directory\": Enter new directory name"), std::string::npos) << r.out;
    EXPECT_EQ(avtest::tree(files.file("home/dest/made")).count("a.txt"), 1u) << r.out;

    // The same name again: refused with the message, the dialog stays open.
    r = viewHome("--answer " + q("QZExplorerTreeView1=" + files.file("home/dest")) +
                 " --answer btnNewFolder --answer made --answer ok --answer cancel");
    EXPECT_NE(r.out.find("dialog: MessageDlg Error [OK]: Directory could not be created, it already exists"),
              std::string::npos) << r.out;

    // A folder below one that does not exist cannot be made: the input/output error is
    // shown and nothing is extracted.
    const auto before = avtest::tree(files.file("home"));
    r = viewHome("--answer " + q("QZExplorerTreeView1=" + files.file("home/dest")) +
                 " --answer btnNewFolder --answer missing/inner --answer ok");
    EXPECT_NE(r.out.find("dialog: MessageBox \"Error\" [OK]: I/O error"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("I/O error 2\n" + files.file("home/dest/missing/inner") + ": No such file or directory."),
              std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(files.file("home/dest/missing")));
    EXPECT_EQ(avtest::tree(files.file("home")), before);
}

}  // namespace

namespace {

class ArchiveViewerHostAsks : public ArchiveViewerHost {};

// In the Prompt mode an existing file is asked about in the "File Exists Alert" box: No
// keeps it, Yes replaces it. Other modes ask nothing.
TEST_F(ArchiveViewerHostAsks, AnExistingFileIsAskedAboutInPromptMode) {
    const std::string zip = makeArchive("t.zip");
    avtest::writeFile(files.file("dest/a.txt"), "mine");
    avtest::writeFile(files.file("dest/c.txt"), "mine too");
    Output r = view(zip, "--menu 'Unzip files' --answer " + q("cbDirectory=" + files.file("dest")) +
                             " --answer cbOverwrite=Prompt --answer ok --answer no --answer yes");
    EXPECT_NE(r.out.find("dialog: MessageBox \"File Exists Alert\" [Yes,No]: Replace existing file a.txt?"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dialog: MessageBox \"File Exists Alert\" [Yes,No]: Replace existing file c.txt?"),
              std::string::npos) << r.out;
    EXPECT_EQ(avtest::readFile(files.file("dest/a.txt")), "mine");
    EXPECT_EQ(avtest::readFile(files.file("dest/c.txt")), "third\n");
    EXPECT_EQ(avtest::readFile(files.file("dest/b.txt")), std::string(3000, 'b'));

    r = unzipTo(zip, files.file("dest"), "", "--answer 'cbOverwrite=Never overwrite'");
    EXPECT_EQ(r.out.find("File Exists Alert"), std::string::npos) << r.out;
    EXPECT_EQ(avtest::readFile(files.file("dest/a.txt")), "mine");
}

// Nobody answers the "File Exists Alert" (no answer left, input no terminal): the user's
// file is kept, the run says the question went unanswered, the other entries come out.
TEST_F(ArchiveViewerHostAsks, AnUnansweredReplaceKeepsTheUsersFile) {
    const std::string zip = makeArchive("base.zip");
    avtest::writeFile(files.file("dest/c.txt"), "mine");
    Output r = view(zip, "--menu 'Unzip files' --answer " + q("cbDirectory=" + files.file("dest")) + " </dev/null");
    EXPECT_NE(r.out.find("dialog: MessageBox \"File Exists Alert\" [Yes,No]: Replace existing file c.txt?\n"
                         "dialog:   unanswered: No\n"),
              std::string::npos) << r.out;
    EXPECT_EQ(avtest::tree(files.file("dest")),
              (std::map<std::string, std::string>{
                  {"a.txt", "first file\n"}, {"b.txt", std::string(3000, 'b')}, {"c.txt", "mine"}}));
}

// An entry packed by a method the engine does not decode is reported in the "Zip Error"
// box and not written; the other entries come out.
TEST_F(ArchiveViewerHostAsks, AnUnknownMethodIsReported) {
    const std::string zip = files.file("m.zip");
    Output r = avtest::python(files.file("m.py"),
                              "import zipfile\n"
                              "z = zipfile.ZipFile(" + qztest::q(zip) + ", 'w')\n"
                              "z.writestr('plain.txt', 'plain', compress_type=zipfile.ZIP_DEFLATED)\n"
                              "z.writestr('packed.txt', 'packed ' * 100, compress_type=zipfile.ZIP_BZIP2)\n"
                              "z.close()\n");
    ASSERT_EQ(r.code, 0) << r.out;
    r = unzipTo(zip, files.file("out"), "", "--answer ok");
    EXPECT_NE(r.out.find("dialog: MessageBox \"Zip Error\" [OK]: Unknown Compression Method"), std::string::npos)
        << r.out;
    EXPECT_EQ(avtest::tree(files.file("out")), (std::map<std::string, std::string>{{"plain.txt", "plain"}}));
}

// "?" as the destination opens the folder selection dialog; the folder picked there gets
// the entries, and cancelling it extracts nothing.
TEST_F(ArchiveViewerHostAsks, AQuestionMarkDestinationOpensTheFolderDialog) {
    const std::string zip = makeArchive("t.zip");
    std::filesystem::create_directories(files.file("picked"));
    Output r = view(zip, "--menu 'Unzip files' --answer cbDirectory=? --answer ok --answer " +
                             q("TreeView=" + files.file("picked")) + " --answer ok");
    EXPECT_NE(r.out.find("\"Select Directory\""), std::string::npos) << r.out;
    EXPECT_EQ(avtest::tree(files.file("picked")).count("c.txt"), 1u) << r.out;

    r = view(zip, "--menu 'Unzip files' --answer cbDirectory=? --answer ok --answer cancel");
    EXPECT_NE(r.out.find("User canceled Set Desination Directory"), std::string::npos) << r.out;
}

}  // namespace

// The unzip dialog worked by its accelerators alone: Alt+U goes to the first option of the
// "&Unzip options" group (Space ticks it), Alt+E to the "&Extract to" field, Alt+O presses OK.
TEST_F(ArchiveViewerHost, TheUnzipDialogAnswersItsAccelerators) {
    const std::string zip = makeArchive("t.zip");
    Output r = view(zip, "--menu 'Unzip files' --key Alt+U --key Space --key Alt+E --type " + q(files.file("keys")) +
                             " --key Alt+O");
    EXPECT_NE(r.out.find("dialog:   key Alt+U: handled\ndialog:   key Space: handled\ndialog:   key Alt+E: handled\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("dialog:   key Alt+O: handled\n"), std::string::npos) << r.out;
    ASSERT_EQ(run("unzip -q " + q(zip) + " -d " + q(files.file("ref"))).code, 0);
    EXPECT_EQ(avtest::tree(files.file("keys")), avtest::tree(files.file("ref"))) << r.out;
}
