// File names as this platform has them: letter case tells names apart, "<", ">", "|", "*"
// and "?" are legal characters, and names beyond ASCII must come back as they were in
// every other tool. Checked through qzzip, Info-ZIP, 7-Zip, bsdtar and Python.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "zip/test_support.h"
#include "zip/unzip.h"

namespace {

using namespace ziptest;
namespace fs = std::filesystem;

const std::string kQzzip = std::string("'") + QZZIP_EXE + "' ";
// Tools print names as the locale allows: UTF-8 throughout.
const std::string kUtf8 = "LC_ALL=C.UTF-8 ";

int Qzzip(const std::string& args, const std::string& cwd, std::string* out = nullptr) {
    std::string sink;
    return RunCmd(kQzzip + args, cwd, out ? out : &sink);
}

// The names of the entries (not folders) as each tool lists them, sorted.
std::map<std::string, std::vector<std::string>> ToolListings(const std::string& archive) {
    std::map<std::string, std::string> commands = {
        {"unzip", kUtf8 + "unzip -Z1 '" + archive + "' | grep -v '/$'"},
        {"7z", kUtf8 + "7z l -slt '" + archive + "' | sed -n 's/^Path = //p' | tail -n +2"},
        {"python", "/usr/bin/python3 -c 'import sys, zipfile\n"
                   "for n in zipfile.ZipFile(sys.argv[1]).namelist():\n"
                   "    n.endswith(\"/\") or print(n)' '" + archive + "'"},
        {"bsdtar", kUtf8 + "bsdtar -tf '" + archive + "' | grep -v '/$'"},
    };
    std::map<std::string, std::vector<std::string>> result;
    for (auto& [tool, cmd] : commands) {
        std::string out;
        EXPECT_EQ(RunCmd(cmd, {}, &out), 0) << tool << ": " << out;
        result[tool] = SortedLines(out);
    }
    return result;
}

// The files each tool extracts from the archive (relative names, sorted) and their content.
std::map<std::string, std::map<std::string, std::string>> ToolExtractions(const std::string& archive, const TempDir& dir) {
    std::map<std::string, std::string> commands = {
        {"unzip", kUtf8 + "unzip -q -o '" + archive + "' -d OUT"},
        {"7z", kUtf8 + "7z x -y -oOUT '" + archive + "'"},
        {"python", "/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' '" +
                       archive + "' OUT"},
        {"bsdtar", kUtf8 + "mkdir -p OUT && bsdtar -xf '" + archive + "' -C OUT"},
    };
    std::map<std::string, std::map<std::string, std::string>> result;
    for (auto& [tool, cmd] : commands) {
        std::string out = dir / ("x-" + tool);
        std::string c = cmd;
        c.replace(c.find("OUT"), 3, "'" + out + "'");
        if (size_t again = c.find("OUT"); again != std::string::npos) c.replace(again, 3, "'" + out + "'");
        std::string log;
        EXPECT_EQ(RunCmd(c, {}, &log), 0) << tool << ": " << log;
        for (const auto& f : ListFiles(out)) result[tool][f] = ReadFile(out + "/" + f);
    }
    return result;
}

struct NameCase {
    const char* what;
    std::vector<std::string> files;  // made, then added in one command
};

TEST(Names, EveryToolSeesEveryNameAsItWasGiven) {
    const NameCase cases[] = {
        {"letter case", {"A.txt", "a.txt", "README", "ReadMe", "readme"}},
        {"pattern characters", {"a<1>.txt", "a1.txt", "b>2.txt", "c|d.txt", "e*.txt", "f?.txt", "<x-z>"}},
        {"code page 437", {"caf\xc3\xa9.txt", "\xc3\xbc" "ber.txt", "na\xc3\xafve/\xc3\x85ngstr\xc3\xb6m.txt"}},
        {"beyond code page 437",
         {"\xe6\x97\xa5\xe6\x9c\xac.txt", "\xce\xa9mega.txt", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82/x.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string args;
        std::vector<std::string> expected = c.files;
        std::sort(expected.begin(), expected.end());
        for (const auto& f : c.files) {
            fs::create_directories(fs::path(dir / ("src/" + f)).parent_path());
            WriteFile(dir / ("src/" + f), "content of " + f);
            args += " '" + f + "'";
        }
        std::string out;
        ASSERT_EQ(Qzzip("add ../t.zip" + args, dir / "src", &out), 0) << out;
        EXPECT_NE(out.find(std::to_string(c.files.size()) + " files added"), std::string::npos) << out;
        for (auto& [tool, names] : ToolListings(dir / "t.zip")) EXPECT_EQ(names, expected) << tool;
        for (auto& [tool, files] : ToolExtractions(dir / "t.zip", dir)) {
            std::vector<std::string> got;
            for (auto& [name, content] : files) {
                got.push_back(name);
                EXPECT_EQ(content, "content of " + name) << tool;
            }
            EXPECT_EQ(got, expected) << tool;
        }
        // Names beyond ASCII are marked UTF-8 by a Unix archiver; ASCII names are plain.
        zip::TQZUnZip z;
        z.SetZipName(dir / "t.zip");
        z.ReadDirectory();
        for (int i = 0; i < z.EntryCount(); ++i) {
            const zip::TZipHeaderInfo& e = *z.Entry(i);
            std::string name = e.FullName();
            bool ascii = std::all_of(name.begin(), name.end(), [](char ch) { return uint8_t(ch) < 0x80; });
            EXPECT_EQ((e.Flags & zip::FlagUtf8) != 0, !ascii) << e.FullName();
            EXPECT_EQ(e.VersionMadeBy >> 8, 3) << e.FullName();
        }
        // qzzip extracts them all as they are named.
        ASSERT_EQ(Qzzip("extract -q t.zip ours", dir.Path(), &out), 0) << out;
        EXPECT_EQ(ListFiles(dir / "ours"), expected);
    }
}

TEST(Names, CaseDifferingEntriesAreUpdatedDeletedAndSelectedApart) {
    TempDir dir;
    for (const char* f : {"A.txt", "a.txt", "b.txt"}) WriteFile(dir / f, std::string("content of ") + f);
    // Info-ZIP stores both; the update keeps both.
    ASSERT_EQ(RunCmd("zip -q z.zip A.txt a.txt", dir.Path()), 0);
    std::string out;
    EXPECT_EQ(Qzzip("add z.zip b.txt", dir.Path(), &out), 0) << out;
    EXPECT_EQ(ToolListings(dir / "z.zip")["unzip"], (std::vector<std::string>{"A.txt", "a.txt", "b.txt"}));
    // Replacing one leaves the other as it was.
    WriteFile(dir / "a.txt", "changed");
    EXPECT_EQ(Qzzip("add z.zip a.txt", dir.Path(), &out), 0) << out;
    RunCmd("unzip -p z.zip A.txt", dir.Path(), &(out = ""));
    EXPECT_EQ(out, "content of A.txt");
    RunCmd("unzip -p z.zip a.txt", dir.Path(), &(out = ""));
    EXPECT_EQ(out, "changed");
    // Selection and deletion take the name with its case.
    EXPECT_EQ(Qzzip("extract -q z.zip sel a.txt", dir.Path(), &out), 0) << out;
    EXPECT_EQ(ListFiles(dir / "sel"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(Qzzip("extract -q z.zip sel2 'A*'", dir.Path(), &out), 0) << out;
    EXPECT_EQ(ListFiles(dir / "sel2"), std::vector<std::string>{"A.txt"});
    EXPECT_EQ(Qzzip("delete z.zip a.txt", dir.Path(), &out), 0) << out;
    EXPECT_NE(out.find("1 entries deleted"), std::string::npos) << out;
    EXPECT_EQ(ToolListings(dir / "z.zip")["unzip"], (std::vector<std::string>{"A.txt", "b.txt"}));
    EXPECT_EQ(RunCmd("unzip -tq z.zip", dir.Path()), 0);
}

TEST(Names, ArchiveNameInAnotherCaseIsAnotherArchive) {
    TempDir dir;
    WriteFile(dir / "one.txt", "1");
    WriteFile(dir / "two.txt", "2");
    ASSERT_EQ(RunCmd("zip -q a.zip one.txt && zip -q A.zip two.txt", dir.Path()), 0);
    zip::TQZUnZip z;
    z.SetZipName(dir / "a.zip");
    z.ReadDirectory();
    ASSERT_EQ(z.EntryCount(), 1);
    EXPECT_EQ(z.EntryFilename(0), "one.txt");
    z.SetZipName(dir / "A.zip");
    EXPECT_EQ(z.ZipName(), dir / "A.zip");
    z.ReadDirectory();
    ASSERT_EQ(z.EntryCount(), 1);
    EXPECT_EQ(z.EntryFilename(0), "two.txt");
}

TEST(Names, LiteralNamesComeBeforePatterns) {
    TempDir dir;
    for (const char* f : {"a<1>.txt", "a1.txt", "e*.txt", "e1.txt", "f?.txt", "f1.txt"})
        WriteFile(dir / f, std::string("content of ") + f);
    std::string out;
    // Each name that exists is taken as it is: the files it would match as a pattern stay out.
    EXPECT_EQ(Qzzip("add w.zip 'a<1>.txt' 'e*.txt'", dir.Path(), &out), 0) << out;
    EXPECT_EQ(ToolListings(dir / "w.zip")["unzip"], (std::vector<std::string>{"a<1>.txt", "e*.txt"}));
    // A name that exists nowhere is a pattern.
    EXPECT_EQ(Qzzip("add w.zip 'f<0-9>.txt' a1.txt e1.txt 'f?.txt'", dir.Path(), &out), 0) << out;
    EXPECT_EQ(ToolListings(dir / "w.zip")["unzip"],
              (std::vector<std::string>{"a1.txt", "a<1>.txt", "e*.txt", "e1.txt", "f1.txt", "f?.txt"}));
    // Stored names are taken literally when extracting and deleting too.
    EXPECT_EQ(Qzzip("extract -q w.zip x1 'a<1>.txt' 'e*.txt'", dir.Path(), &out), 0) << out;
    EXPECT_EQ(ListFiles(dir / "x1"), (std::vector<std::string>{"a<1>.txt", "e*.txt"}));
    EXPECT_EQ(ReadFile(dir / "x1/a<1>.txt"), "content of a<1>.txt");
    EXPECT_EQ(Qzzip("extract -q w.zip x2 'a*'", dir.Path(), &out), 0) << out;
    EXPECT_EQ(ListFiles(dir / "x2"), (std::vector<std::string>{"a1.txt", "a<1>.txt"}));
    EXPECT_EQ(Qzzip("delete w.zip 'a<1>.txt' 'f?.txt'", dir.Path(), &out), 0) << out;
    EXPECT_NE(out.find("2 entries deleted"), std::string::npos) << out;
    EXPECT_EQ(ToolListings(dir / "w.zip")["unzip"], (std::vector<std::string>{"a1.txt", "e*.txt", "e1.txt", "f1.txt"}));
    // A folder whose name holds pattern characters is searched as it is named.
    WriteFile(dir / "d<1>/in.txt", "in");
    WriteFile(dir / "d1/other.txt", "other");
    EXPECT_EQ(Qzzip("add v.zip -recurse 'd<1>'", dir.Path(), &out), 0) << out;
    EXPECT_EQ(ToolListings(dir / "v.zip")["unzip"], std::vector<std::string>{"d<1>/in.txt"});
}

struct OptionCase {
    const char* args;
    const char* made;  // a file that must not appear
};

TEST(Names, UnknownOptionsAreRefusedWithTheUsage) {
    TempDir dir;
    WriteFile(dir / "f.txt", "f");
    ASSERT_EQ(Qzzip("add t.zip f.txt", dir.Path()), 0);
    const OptionCase cases[] = {
        {"add -p pw w.zip f.txt", "-p"},     {"add w.zip -x f.txt", "w.zip"},  {"update -recursive w.zip f.txt", "-recursive"},
        {"delete -level 3 t.zip f.txt", ""}, {"list -x t.zip", ""},            {"test -s name t.zip", ""},
        {"extract -r t.zip out", "out"},      {"extract -p", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::string before = ReadFile(dir / "t.zip");
        std::string out;
        EXPECT_EQ(Qzzip(c.args, dir.Path(), &out), 2);
        EXPECT_NE(out.find("usage:"), std::string::npos) << out;
        if (*c.made) {
            EXPECT_FALSE(Exists(dir / c.made));
        }
        EXPECT_EQ(ReadFile(dir / "t.zip"), before);
    }
    // "--" ends the options: a file whose name starts with "-" can be added.
    WriteFile(dir / "-dash.txt", "dash");
    std::string out;
    EXPECT_EQ(Qzzip("add t.zip -- -dash.txt", dir.Path(), &out), 0) << out;
    EXPECT_EQ(ToolListings(dir / "t.zip")["unzip"], (std::vector<std::string>{"-dash.txt", "f.txt"}));
}

TEST(Names, NamesThatAreNotUtf8AreStoredAsTheirBytes) {
    TempDir dir;
    const std::string latin1 = "caf\xE9.txt", utf8 = "\xC3\xBC.txt";
    const std::string asCp437 = "caf\xCE\x98.txt";  // what code page 437 makes of the Latin-1 bytes
    WriteFile(dir / latin1, "latin");
    WriteFile(dir / utf8, "utf8");
    std::string out;
    ASSERT_EQ(Qzzip("add t.zip '" + latin1 + "' '" + utf8 + "'", dir.Path(), &out), 0) << out;
    EXPECT_NE(ReadFile(dir / "t.zip").find(latin1), std::string::npos);
    // Python's zipfile reads the archive (a UTF-8 flag on these bytes would stop it) and
    // reads the unmarked name as code page 437.
    ASSERT_EQ(RunCmd("PYTHONIOENCODING=utf-8 /usr/bin/python3 -c 'import sys, zipfile\n"
                     "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.flag_bits & 0x800)' t.zip",
                     dir.Path(), &(out = "")),
              0)
        << out;
    EXPECT_EQ(SortedLines(out), (std::vector<std::string>{asCp437 + " 0", utf8 + " 2048"}));
    // unzip, 7-Zip and bsdtar give the files their very bytes back.
    const std::pair<const char*, const char*> tools[] = {{"unzip -q t.zip -d x-unzip", "x-unzip"},
                                                         {"7z x -y -ox-7z t.zip >/dev/null", "x-7z"},
                                                         {"mkdir x-bsdtar && bsdtar -xf t.zip -C x-bsdtar", "x-bsdtar"}};
    for (const auto& [tool, folder] : tools) {
        SCOPED_TRACE(tool);
        ASSERT_EQ(RunCmd(kUtf8 + tool, dir.Path(), &out), 0) << out;
        EXPECT_EQ(ListFiles(dir / folder), (std::vector<std::string>{latin1, utf8}));
        EXPECT_EQ(ReadFile(dir / (folder + ("/" + latin1))), "latin");
    }
    // The engine reads the name as they do; adding the file again replaces its entry.
    ASSERT_EQ(Qzzip("add t.zip '" + latin1 + "'", dir.Path(), &out), 0) << out;
    zip::TQZUnZip z;
    z.SetZipName(dir / "t.zip");
    z.ReadDirectory();
    ASSERT_EQ(z.EntryCount(), 2);
    std::vector<std::string> names = {z.Entry(0)->FullName(), z.Entry(1)->FullName()};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{latin1, utf8}));
    EXPECT_EQ(ReadFile(dir / "t.zip").find(asCp437), std::string::npos);
    ASSERT_EQ(Qzzip("extract -q t.zip ours", dir.Path(), &out), 0) << out;
    EXPECT_EQ(ListFiles(dir / "ours"), (std::vector<std::string>{latin1, utf8}));
    EXPECT_EQ(ReadFile(dir / ("ours/" + latin1)), "latin");
}

// Info-ZIP on Linux stores a name that is not UTF-8 as its bytes, without the UTF-8 flag:
// unzip, 7-Zip and bsdtar extract it under those bytes, and so do we. The same bytes from
// a DOS or Windows host are OEM text.
TEST(Names, ALatin1NameFromUnixExtractsUnderItsBytes) {
    if (!HaveTool("zip") || !HaveTool("7z") || !HaveTool("bsdtar")) GTEST_SKIP() << "zip, 7z or bsdtar not installed";
    TempDir dir;
    const std::string folder = "d\xE9j\xE0", file = "caf\xE9.txt", latin1 = folder + "/" + file;
    WriteFile(dir / ("src/" + latin1), "latin-1 name\n");
    std::string out;
    // With and without Info-ZIP's extra fields (-X): the central record's host decides.
    for (const char* options : {"-qr", "-qrX"}) {
        SCOPED_TRACE(options);
        fs::remove(dir / "l1.zip");
        ASSERT_EQ(RunCmd(std::string("zip ") + options + " ../l1.zip .", dir / "src", &out), 0) << out;
        const std::pair<const char*, const char*> tools[] = {{"unzip -q l1.zip -d x-unzip", "x-unzip"},
                                                             {"7z x -y -ox-7z l1.zip >/dev/null", "x-7z"},
                                                             {"mkdir x-bsdtar && bsdtar -xf l1.zip -C x-bsdtar", "x-bsdtar"},
                                                             {"'" QZZIP_EXE "' extract -q l1.zip x-ours", "x-ours"}};
        for (const auto& [tool, into] : tools) {
            SCOPED_TRACE(tool);
            fs::remove_all(dir / into);
            ASSERT_EQ(RunCmd(kUtf8 + tool, dir.Path(), &out), 0) << out;
            EXPECT_EQ(ListFiles(dir / into), std::vector<std::string>{latin1});
            EXPECT_EQ(ReadFile(dir / (std::string(into) + "/" + latin1)), "latin-1 name\n");
        }
        zip::TQZUnZip z;
        z.SetZipName(dir / "l1.zip");
        z.ReadDirectory();
        ASSERT_EQ(z.EntryCount(), 2);
        EXPECT_EQ(z.EntryPathname(1), folder + "/");
        EXPECT_EQ(z.EntryFilename(1), file);
        // An update keeps the name's bytes.
        WriteFile(dir / "other.txt", "other\n");
        ASSERT_EQ(Qzzip("add l1.zip other.txt", dir.Path(), &out), 0) << out;
        fs::remove_all(dir / "x-unzip");
        ASSERT_EQ(RunCmd("unzip -q l1.zip -d x-unzip", dir.Path(), &out), 0) << out;
        EXPECT_EQ(ListFiles(dir / "x-unzip"), (std::vector<std::string>{latin1, "other.txt"}));
    }
    // From DOS: code page 437, as Python's zipfile reads it. (unzip gives the ISO 8859-1
    // bytes of the same characters where it can, "d\xDAj\xD3/caf\xDA.txt"; p7zip the bytes.)
    RawEntry dos(latin1, "dos name\n");
    dos.madeBy = 0 << 8 | 20;
    WriteFile(dir / "dos.zip", BuildZip({dos}));
    const std::string asCp437 = "d\xCE\x98j\xCE\xB1/caf\xCE\x98.txt";  // "dΘjα/cafΘ.txt"
    ASSERT_EQ(Qzzip("extract -q dos.zip d-ours", dir.Path(), &out), 0) << out;
    EXPECT_EQ(ListFiles(dir / "d-ours"), std::vector<std::string>{asCp437});
    ASSERT_EQ(RunCmd("/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "
                     "dos.zip d-python",
                     dir.Path(), &out),
              0)
        << out;
    EXPECT_EQ(ListFiles(dir / "d-python"), std::vector<std::string>{asCp437});
}

TEST(Names, BackslashIsACharacterInNamesFromUnix) {
    TempDir dir;
    const std::string name = "back\\slash.txt";
    WriteFile(dir / ("src/" + name), "content of " + name);
    std::string out;
    ASSERT_EQ(Qzzip("add ../t.zip '" + name + "'", dir / "src", &out), 0) << out;
    auto extracted = ToolExtractions(dir / "t.zip", dir);
    // bsdtar alone takes it for a folder.
    for (const char* tool : {"unzip", "7z", "python"}) {
        SCOPED_TRACE(tool);
        ASSERT_EQ(extracted[tool].size(), 1u);
        EXPECT_EQ(extracted[tool].begin()->first, name);
        EXPECT_EQ(extracted[tool].begin()->second, "content of " + name);
    }
    zip::TQZUnZip z;
    z.SetZipName(dir / "t.zip");
    z.ReadDirectory();
    ASSERT_EQ(z.EntryCount(), 1);
    EXPECT_EQ(z.EntryPathname(0), "");
    EXPECT_EQ(z.EntryFilename(0), name);
    ASSERT_EQ(Qzzip("extract -q t.zip ours", dir.Path(), &out), 0) << out;
    EXPECT_EQ(ListFiles(dir / "ours"), std::vector<std::string>{name});
    // Archivers on DOS and Windows stored it between folders; unzip reads it so too.
    RawEntry dos("dos\\name.txt", "dos");
    dos.madeBy = 0 << 8 | 20;
    WriteFile(dir / "dos.zip", BuildZip({dos}));
    ASSERT_EQ(Qzzip("extract -q dos.zip d-ours", dir.Path(), &out), 0) << out;
    EXPECT_EQ(ListFiles(dir / "d-ours"), std::vector<std::string>{"dos/name.txt"});
    RunCmd("unzip -q dos.zip -d d-unzip", dir.Path(), &out);
    EXPECT_EQ(ListFiles(dir / "d-unzip"), std::vector<std::string>{"dos/name.txt"}) << out;
}

}  // namespace
