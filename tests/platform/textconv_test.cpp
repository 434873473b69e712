/*
 * Checks the bridge that imports a file as RTF: ImportFileAsRtf copies .rtf and .txt files as they
 * are, and otherwise picks converters by extension from entries under kImportKey and calls their
 * InitConverter32, IsFormatCorrect32 and ForeignToRtf32. The fixture keeps every test off the real
 * registry by switching to the in-memory one and clearing it, and frees the filter list on both
 * sides so each test sees only its own registrations. QZ_TEST_CONVERTER_A and B are the test
 * converter with tags A and B: it acts on words in the file it is given and appends each call to
 * the file named by QZ_CONVERTER_LOG, which the tests read back to see which converter was
 * started, asked or used.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/rtl/sysutils.h"
#include "platform/textconv/rtf_import.h"
#include "platform/win/globalmem.h"
#include "platform/win/registry.h"
#include "test_support/env_var.h"
#include "test_support/temp_dir.h"

using namespace textconv;

namespace {

std::string ReadAll(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteAll(const std::string& name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }

std::string StreamText(rtl::TMemoryStream& s) { return std::string(s.Bytes().begin(), s.Bytes().end()); }

class TextConverterBridge : public ::testing::Test {
protected:
    void SetUp() override {
        // The in-memory mode must be set before clearing, so the clear and all Register calls
        // touch only the in-memory registry.
        win::SetRegistryMode(win::RegistryMode::InMemory);
        win::ClearMemoryRegistry();
        // Freeing the filter list here and in TearDown keeps one test's registrations from showing
        // in the next.
        FreeImportFilters();
        log = dir.file("calls.log");
        // Set for the whole test so every converter call is appended to calls.log; it is held in
        // an optional so TearDown can drop it before the registry is restored.
        FLogVar.emplace("QZ_CONVERTER_LOG", log);
    }
    void TearDown() override {
        FreeImportFilters();
        FLogVar.reset();
        win::ClearMemoryRegistry();
        win::SetRegistryMode(win::RegistryMode::FileBacked);
    }

    // Each key under kImportKey in HKEY_LOCAL_MACHINE describes one converter by Name,
    // comma-separated Extensions and Path; an ASSERT failing inside this void helper ends only the
    // helper, not the test.
    void Register(const std::string& key, const std::string& name, const std::string& extensions, const std::string& path) {
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(std::string(kImportKey) + "\\" + key, true));
        reg.WriteString("Name", name);
        reg.WriteString("Extensions", extensions);
        reg.WriteString("Path", path);
    }

    // Runs a fresh import and returns what reached the stream, which is empty when nothing was
    // imported.
    std::string Import(const std::string& name) {
        rtl::TMemoryStream s;
        ImportFileAsRtf(name, s);
        return StreamText(s);
    }

    // Lists the filter names in order, each followed by ";", e.g. "Rich Text Format;Good;".
    std::string Names() {
        std::string out;
        for (int i = 0; i < ImportFilters().Count(); ++i) out += ImportFilters().Items(i).Name + ";";
        return out;
    }

    qztest::TempDir dir;
    std::string log;
    std::optional<qztest::EnvVar> FLogVar;
};

}  // namespace

TEST(TextConverterGlobalMemory, StrToGlobalHandleHoldsTextAndZero) {
    win::HGLOBAL h = StrToGlobalHandle("abc");
    ASSERT_NE(h, nullptr);
    // The block is 7 bytes for three characters; byte 6, its last, is checked to be zero besides
    // the terminator that STREQ reads.
    EXPECT_EQ(win::GlobalSize(h), 7u);
    const char* p = static_cast<const char*>(win::GlobalLock(h));
    EXPECT_STREQ(p, "abc");
    EXPECT_EQ(p[6], 0);
    // As in Win32, the unlock that drops the only lock returns false, and a successful free
    // returns null.
    EXPECT_FALSE(win::GlobalUnlock(h));
    EXPECT_EQ(win::GlobalFree(h), nullptr);
    EXPECT_EQ(win::GlobalLock(nullptr), nullptr);
}

TEST(TextConverterFilterInfo, ExtensionsAreSplitTrimmedAndLowerCasedPathKeepsItsCase) {
    // Name and Path are trimmed; Extensions are split on commas, blank pieces are dropped and the
    // rest are trimmed and lower-cased, so " DOC, ,Rtf ,," gives doc and rtf.
    TTeFilterInfo info("  Word  ", " DOC, ,Rtf ,,", "  /Opt/Conv/MSWord.so ");
    EXPECT_EQ(info.Name, "Word");
    EXPECT_EQ(info.Path, "/Opt/Conv/MSWord.so");
    ASSERT_EQ(info.GetExtensionCount(), 2);
    EXPECT_EQ(info.GetExtension(0), "doc");
    EXPECT_EQ(info.GetExtension(1), "rtf");
    EXPECT_THROW(info.GetExtension(2), rtl::EListError);
    // IsValid needs an existing file, a non-empty name and at least one extension; the next three
    // lines take these one at a time.
    EXPECT_FALSE(info.IsValid());  // no such file
    EXPECT_TRUE(TTeFilterInfo("Word", "doc", QZ_TEST_CONVERTER_A).IsValid());
    EXPECT_FALSE(TTeFilterInfo("", "doc", QZ_TEST_CONVERTER_A).IsValid());
    EXPECT_FALSE(TTeFilterInfo("Word", " , ", QZ_TEST_CONVERTER_A).IsValid());
}

TEST_F(TextConverterBridge, ListDropsVanishedRelativeAndBrokenEntries) {
    Register("1good", "Good", "doc", QZ_TEST_CONVERTER_A);
    // vanished.so is never created, so this entry names a missing file.
    Register("2gone", "Gone", "doc", dir.file("vanished.so"));
    // Relative to the current folder: never loaded.
    std::filesystem::copy_file(QZ_TEST_CONVERTER_B, dir.file("relative.so"));
    // The current folder is switched to dir so relative.so would resolve there; its entry is still
    // dropped, which shows a relative path is refused rather than merely not found, and cwd is
    // restored only after Names() has read the list.
    std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    Register("3relative", "Relative", "doc", "relative.so");
    {
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(std::string(kImportKey) + "\\4broken", true));
        // A Path stored as an integer instead of a string makes this entry broken.
        reg.WriteInteger("Path", 7);
    }
    // WordPad's own converters are found beside its program.
    std::filesystem::create_directory(dir.file("wordpad"));
    std::filesystem::copy_file(QZ_TEST_CONVERTER_B, dir.file("wordpad/write32.wpc"));
    {
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(kWordPadKey, true));
        // The default value of kWordPadKey names the program; GetWordPadDir gives its folder with
        // a trailing slash, where write32.wpc is found.
        reg.WriteString("", dir.file("wordpad/WORDPAD.EXE"));
    }
    EXPECT_EQ(GetWordPadDir(), dir.file("wordpad/"));
    std::string names = Names();
    std::filesystem::current_path(cwd);
    // The built-in Rich Text Format comes first and Textformat last; of the registered entries
    // only Good is left, followed by the WordPad converter.
    EXPECT_EQ(names, "Rich Text Format;Good;Windows Write via Wordpad;Textformat;");
    EXPECT_EQ(ImportFilters().Items(0).Path, "");
    EXPECT_EQ(ImportFilters().Items(0).GetExtension(0), "rtf");
    EXPECT_EQ(ImportFilters().Items(3).GetExtension(0), "txt");
}

TEST_F(TextConverterBridge, ExtensionMatchesInAnyCaseAndConverterIsAskedTwice) {
    Register("1", "Conv A", "Doc", QZ_TEST_CONVERTER_A);
    // An upper-case name and extension still match the registered "Doc".
    std::string file = dir.file("REPORT.DOC");
    WriteAll(file, "A:accept");
    EXPECT_EQ(Import(file), "{\\rtf1 converted by A}");
    std::string calls = ReadAll(log);
    // Each init passes the running program's path, upper-cased, as module; the expected log has
    // init and ask twice, then one conversion with class and subset of a single space and a
    // 16385-byte transfer buffer.
    std::string init = "A:init " + rtl::UpperCase(std::filesystem::read_symlink("/proc/self/exe").string()) + "\n";
    EXPECT_EQ(calls, init + "A:ask class=[]\n" + init + "A:ask class=[]\n" +
                         "A:convert class=[ ] subset=[ ] buffer=16385\n");
}

TEST_F(TextConverterBridge, NoOrUnknownExtensionLeavesStreamEmpty) {
    Register("1", "Conv A", "doc", QZ_TEST_CONVERTER_A);
    // No extension, a trailing dot, an unregistered extension and a name whose last extension is
    // bak all give nothing, and the absent log shows that no converter was started.
    for (const char* name : {"report", "report.", "report.xyz", ".doc.bak"}) {
        WriteAll(dir.file(name), "A:accept");
        EXPECT_EQ(Import(dir.file(name)), "") << name;
    }
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(TextConverterBridge, RtfAndTxtAreCopiedByteForByte) {
    // The explicit length 18 keeps the embedded zero; CR LF and high bytes must also come through
    // unchanged.
    std::string bytes("{\\rtf1 a}\0\r\n\xff\x80 end", 18);
    for (const char* name : {"a.rtf", "b.TXT"}) {
        WriteAll(dir.file(name), bytes);
        rtl::TMemoryStream s;
        // The stream already holds "x", so the copied bytes must be appended after it, not written
        // from the start.
        s.WriteBuffer("x", 1);
        ImportFileAsRtf(dir.file(name), s);
        EXPECT_EQ(StreamText(s), "x" + bytes) << name;
    }
    WriteAll(dir.file("empty.txt"), "");
    // An empty text file imports as nothing.
    EXPECT_EQ(Import(dir.file("empty.txt")), "");
}

TEST_F(TextConverterBridge, SecondConverterTriedOnlyWhenFirstRefusesOrFails) {
    Register("1", "Conv A", "doc", QZ_TEST_CONVERTER_A);
    // Conv A is registered first and is tried first; Conv B also takes doc.
    Register("2", "Conv B", "wri,doc", QZ_TEST_CONVERTER_B);
    struct Case {
        const char* content;
        const char* result;
        bool bAsked;
    };
    // bAsked says whether B shows up in the log. With A:fail, A accepts, writes part of an RTF
    // head and returns an error, so B is asked; when B does not accept either, the result is empty
    // and A's partial output is gone too.
    const Case cases[] = {
        {"A:accept B:accept", "{\\rtf1 converted by A}", false},
        {"B:accept", "{\\rtf1 converted by B}", true},
        // The failed attempt's partial output is dropped.
        {"A:accept A:fail B:accept", "{\\rtf1 converted by B}", true},
        // A converter that cannot start does not end the import while another can read the file.
        {"A:accept A:fail", "", true},
        {"", "", true},
    };
    for (const Case& c : cases) {
        // Removing the log for each case lets bAsked see only this import's calls to B.
        std::filesystem::remove(log);
        std::string file = dir.file("x.doc");
        WriteAll(file, c.content);
        EXPECT_EQ(Import(file), c.result) << c.content;
        EXPECT_EQ(ReadAll(log).find("B:") != std::string::npos, c.bAsked) << c.content;
    }
    // A converter that cannot start does not end the import while another can read the file.
    const qztest::EnvVar noInit("QZ_CONVERTER_NOINIT", "A");
    WriteAll(dir.file("x.doc"), "A:accept B:accept");
    EXPECT_EQ(Import(dir.file("x.doc")), "{\\rtf1 converted by B}");
}

TEST_F(TextConverterBridge, ConverterThatCannotStartIsAnError) {
    Register("1", "Conv A", "doc", QZ_TEST_CONVERTER_A);
    std::string file = dir.file("x.doc");
    WriteAll(file, "A:accept");
    rtl::TMemoryStream s;
    {
        // A refuses to start, and no other converter takes doc, so the import ends in an
        // EConverterError carrying this message and nothing is written to s.
        const qztest::EnvVar noInit("QZ_CONVERTER_NOINIT", "A");
        try {
            ImportFileAsRtf(file, s);
            FAIL() << "no error";
        } catch (const EConverterError& e) {
            EXPECT_EQ(e.Message, "InitConverter fehlgeschlagen");
        }
    }
    EXPECT_EQ(s.Size(), 0);
    // A library without the interface cannot be initialised either.
    FreeImportFilters();
    // /proc/self/exe is the test program itself, which has no converter entry points, so the
    // import fails with the same error type.
    Register("1", "Conv A", "doc", "/proc/self/exe");
    EXPECT_THROW(Import(file), EConverterError);
}

TEST_F(TextConverterBridge, ChunkLargerThanTransferBufferIsCut) {
    Register("1", "Conv A", "doc", QZ_TEST_CONVERTER_A);
    std::string file = dir.file("x.doc");
    // With lie, A fills the whole transfer buffer with x and reports 0x7fffffff bytes; the import
    // keeps exactly the 16385 bytes the buffer holds, the size the log showed.
    WriteAll(file, "A:accept A:lie");
    EXPECT_EQ(Import(file), std::string(16385, 'x'));
}
