// qzshell offers the utilities' menu for real files and runs each command on them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "test_support/process.h"
#include "test_support/temp_dir.h"
#include "utilities/encrypted_files.h"

namespace fs = std::filesystem;
using qztest::q;

namespace {

class QzShell : public ::testing::Test {
protected:
    // The shell finds the handler only through the registration the library writes.
    void SetUp() override {
        auto r = qztest::run("QZ_REGISTRY_DIR=" + q(dir.file("registry")) + " " + q(QZREGSVR) + " " + q(QZUTILS));
        ASSERT_EQ(r.code, 0) << r.out;
    }
    qztest::TempDir dir;
    qztest::ProcessResult Shell(const std::string& args) {
        return qztest::run("cd " + q(dir.path()) + " && QZ_REGISTRY_DIR=" + q(dir.file("registry")) +
                           " PATH=" + q(QZHOST_DIR) + ":\"$PATH\" " + q(QZSHELL) + " " + args + " </dev/null");
    }
    std::string Read(const std::string& name) {
        std::ifstream f(dir.file(name));
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
};

TEST_F(QzShell, MenuForFilesAndFolders) {
    std::ofstream(dir.file("a.dll")) << "x";
    fs::create_directory(dir.file("sub"));
    auto r = Shell("menu a.dll");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("QueryContextMenu: 18 identifiers"), std::string::npos);
    EXPECT_NE(r.out.find("  [12] Register ActiveX\n    [5] Register...\n    [6] Unregister...\n"), std::string::npos);
    EXPECT_NE(r.out.find("    [8] Decrypt... (grayed)\n"), std::string::npos);
    EXPECT_NE(r.out.find("7\tQZEncrypt\tEncrypt selected files\n"), std::string::npos);
    r = Shell("menu sub");
    EXPECT_EQ(r.out.find("Security"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Change case"), std::string::npos);
    EXPECT_EQ(Shell("menu").code, 2);
}

// The shell knows the handler only from the registry: without the registration there is
// no menu, and a handler key naming a class nobody serves is passed over with a word.
TEST_F(QzShell, FindsTheHandlerThroughItsRegistration) {
    std::ofstream(dir.file("a.txt")) << "x";
    auto r = qztest::run("QZ_REGISTRY_DIR=" + q(dir.file("registry")) + " " + q(QZREGSVR) + " /u " + q(QZUTILS));
    ASSERT_EQ(r.code, 0) << r.out;
    r = Shell("menu a.txt");
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find("no context-menu handler is registered"), std::string::npos) << r.out;

    SetUp();
    std::ofstream(dir.file("registry/HKEY_CLASSES_ROOT.reg"), std::ios::app)
        << "[*\\shellex\\ContextMenuHandlers\\AGone]\n\"\"=sz:\"{01234567-89AB-CDEF-0123-456789ABCDEF}\"\n";
    r = Shell("menu a.txt");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("qzshell: the handler AGone cannot be used"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[16] QZ Utilities"), std::string::npos) << r.out;
}

// Two encrypted files that store one name, decrypted in one batch through the shell: the
// command fails with the reason and writes nothing.
TEST_F(QzShell, DecryptingTwoFilesOfOneNameIsRefused) {
    for (auto [content, to] : {std::pair{"first", "one.QZX"}, {"second", "two.QZX"}}) {
        std::ofstream(dir.file("same.txt")) << content;
        auto r = Shell("run QZEncrypt same.txt --answer pw --answer pw");
        ASSERT_EQ(r.code, 0) << r.out;
        std::filesystem::rename(dir.file("same.QZX"), dir.file(to));
    }
    std::filesystem::remove(dir.file("same.txt"));
    auto r = Shell("run QZDecrypt one.QZX two.QZX --answer pw --answer pw");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(dir.file("same.txt") + " would be written twice; nothing was decrypted."), std::string::npos)
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("same.txt")));
    r = Shell("run QZDecrypt two.QZX --answer pw --answer pw");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Read("same.txt"), "second");
}

TEST_F(QzShell, RunsEachCommand) {
    std::ofstream(dir.file("notes one.TXT")) << "secret text";
    auto r = Shell("run QZEncrypt 'notes one.TXT' --answer pw --answer pw");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(utilities::TQZECrypto::IsFile_QZE_Encrypted(dir.file("notes one.QZX")));
    fs::remove(dir.file("notes one.TXT"));

    // A wrong password: a failure result, the reason shown, nothing written.
    r = Shell("run QZDecrypt 'notes one.QZX' --answer bad --answer bad");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Incorrect password."), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.file("notes one.TXT")));

    r = Shell("run QZDecrypt 'notes one.QZX' --answer pw --answer pw");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Read("notes one.TXT"), "secret text");

    r = Shell("run QZSetTitlecase 'notes one.TXT'");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(fs::exists(dir.file("Notes One.txt")));
    r = Shell("run QZSetUppercase 'Notes One.txt'");
    EXPECT_TRUE(fs::exists(dir.file("NOTES ONE.TXT")));

    // The registration program is started with the path as one argument.
    std::ofstream(dir.file("not a lib.ocx")) << "x";
    r = Shell("run QZRegisterActiveX 'not a lib.ocx'");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("qzregsvr: the module " + dir.file("not a lib.ocx") + " failed to load"), std::string::npos)
        << r.out;

    EXPECT_EQ(Shell("run QZNothing a.txt").code, 2);

    r = Shell("run QZSetDateTime 'NOTES ONE.TXT' --answer '2021-03-04 05:06:07' --answer no --answer no --answer yes");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("File Count:1"), std::string::npos) << r.out;
    struct stat st;
    ASSERT_EQ(stat(dir.file("NOTES ONE.TXT").c_str(), &st), 0);
    std::tm t;
    localtime_r(&st.st_mtime, &t);
    EXPECT_EQ(t.tm_year + 1900, 2021);
    EXPECT_EQ(t.tm_hour, 5);
    EXPECT_EQ(t.tm_sec, 6);
}

// "Register..." finds the registration program beside the host programs, as the build and
// the main job lay them out, with nothing of ours on PATH.
TEST_F(QzShell, RegistrationFindsItsProgramBesideTheHost) {
    fs::copy_file(QZUTILS, dir.file("copy.so"));
    auto shell = [&](const std::string& args) {
        return qztest::run("cd " + q(dir.path()) + " && QZ_REGISTRY_DIR=" + q(dir.file("registry")) +
                           " PATH=/usr/bin:/bin " + q(QZSHELL) + " " + args + " </dev/null");
    };
    auto r = shell("run QZRegisterActiveX copy.so");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("InvokeCommand QZRegisterActiveX: 0x00000000"), std::string::npos) << r.out;
    EXPECT_NE(Read("registry/HKEY_CLASSES_ROOT.reg").find(dir.file("copy.so")), std::string::npos) << r.out;
    r = shell("run QZUnregisterActiveX copy.so");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Read("registry/HKEY_CLASSES_ROOT.reg").find("ContextMenuHandlers\\QZUtilities"), std::string::npos)
        << r.out;
}

// Files whose names are not UTF-8 (a Latin-1 é, a lone 0xFF byte) are the files the commands
// work on: encrypted and decrypted, dated, and their case changed where the name has letters;
// bytes that are no UTF-8 keep their case.
TEST_F(QzShell, NamesThatAreNotUtf8AreTheFilesThemselves) {
    struct Case {
        std::string base, upper;
    } const cases[] = {{"caf\xE9", "CAF\xE9"}, {"\xFF", "\xFF"}};
    for (const Case& c : cases) {
        std::ofstream(dir.file(c.base + ".txt")) << "secret " + c.base;
        auto r = Shell("run QZEncrypt " + q(c.base + ".txt") + " --answer pw --answer pw");
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(utilities::TQZECrypto::IsFile_QZE_Encrypted(dir.file(c.base + ".QZX"))) << r.out;
        fs::remove(dir.file(c.base + ".txt"));
        r = Shell("run QZDecrypt " + q(c.base + ".QZX") + " --answer pw --answer pw");
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(Read(c.base + ".txt"), "secret " + c.base);

        r = Shell("run QZSetDateTime " + q(c.base + ".txt") +
                  " --answer '2021-03-04 05:06:07' --answer no --answer no --answer yes");
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("File Count:1"), std::string::npos) << r.out;
        struct stat st;
        ASSERT_EQ(stat(dir.file(c.base + ".txt").c_str(), &st), 0);
        std::tm t;
        localtime_r(&st.st_mtime, &t);
        EXPECT_EQ(t.tm_year + 1900, 2021);

        r = Shell("run QZSetUppercase " + q(c.base + ".txt"));
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(Read(c.upper + ".TXT"), "secret " + c.base) << r.out;
        EXPECT_FALSE(fs::exists(dir.file(c.base + ".txt")));
    }
    // A Latin-1 É is no UTF-8 letter either: only the letters change.
    std::ofstream(dir.file("CAF\xC9.TXT")) << "x";
    auto r = Shell("run QZSetLowercase " + q("CAF\xC9.TXT"));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(fs::exists(dir.file("caf\xC9.txt"))) << r.out;
}

// A backslash is a byte of a name here: a\b.txt comes back as itself, beside an unrelated b.txt.
TEST_F(QzShell, ABackslashInANameIsNoFolder) {
    std::ofstream(dir.file("a\\b.txt")) << "secret";
    std::ofstream(dir.file("b.txt")) << "unrelated";
    auto r = Shell("run QZEncrypt " + q("a\\b.txt") + " --answer pw --answer pw");
    ASSERT_EQ(r.code, 0) << r.out;
    ASSERT_TRUE(utilities::TQZECrypto::IsFile_QZE_Encrypted(dir.file("a\\b.QZX"))) << r.out;
    fs::remove(dir.file("a\\b.txt"));
    r = Shell("run QZDecrypt " + q("a\\b.QZX") + " --answer pw --answer pw");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("already exists"), std::string::npos) << r.out;
    EXPECT_EQ(Read("a\\b.txt"), "secret");
    EXPECT_EQ(Read("b.txt"), "unrelated");
}

// The "replace?" question of a decryption that nobody answers keeps the user's file; an
// answer given for it replaces the file.
TEST_F(QzShell, AnUnansweredReplaceKeepsTheUsersFile) {
    std::ofstream(dir.file("d.txt")) << "encrypted text";
    auto r = Shell("run QZEncrypt d.txt --answer pw --answer pw");
    ASSERT_EQ(r.code, 0) << r.out;
    std::ofstream(dir.file("d.txt")) << "the user's own";
    r = Shell("run QZDecrypt d.QZX --answer pw --answer pw");
    EXPECT_NE(r.out.find("dialog: MessageDlg Confirm [Yes,No]: " + dir.file("d.txt") +
                         " already exists, replace?\ndialog:   unanswered: No\n"),
              std::string::npos) << r.out;
    EXPECT_EQ(Read("d.txt"), "the user's own");
    r = Shell("run QZDecrypt d.QZX --answer pw --answer pw --answer yes");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Read("d.txt"), "encrypted text");
}

// An answer a dialog refuses is named, and the command ends with a failure, having done nothing.
TEST_F(QzShell, RefusedAnswersAreNamed) {
    std::ofstream(dir.file("a.txt")) << "alpha";
    struct Case {
        const char* Args;
        const char* Message;
    } const cases[] = {
        {"run QZSetDateTime a.txt --answer '31.02.2021 xx' --answer no --answer no --answer yes",
         "qzshell: the answer \"31.02.2021 xx\" to \"Date/Time\" was refused: it is no date and time"},
        {"run QZEncrypt a.txt --answer one --answer two",
         "qzshell: the answer to \"Re-enter Password\" was refused: it differs from the answer to \"Password\""},
        {"run QZEncrypt a.txt --answer '' --answer ''",
         "qzshell: the answer to \"Password\" was refused: a password is needed"},
    };
    for (const Case& c : cases) {
        auto r = Shell(c.Args);
        EXPECT_EQ(r.code, 4) << c.Args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.Message), std::string::npos) << c.Args << "\n" << r.out;
    }
    EXPECT_FALSE(fs::exists(dir.file("a.QZX")));
    EXPECT_EQ(Read("a.txt"), "alpha");
    // a cancelled dialog is no refusal
    auto r = Shell("run QZEncrypt a.txt --answer cancel");
    EXPECT_EQ(r.code, 0) << r.out;
}

// Answers that name a control set the dialog's options as a user would: the algorithm and
// the check boxes, before or after the passwords; a value a control cannot take is named.
TEST_F(QzShell, AnswersSetTheDialogsControls) {
    auto algorithmOf = [&](const std::string& name) {
        std::ifstream f(dir.file(name), std::ios::binary);
        uint8_t header[utilities::QZE_TagSize] = {};
        f.read(reinterpret_cast<char*>(header), sizeof header);
        return utilities::TQZECrypto::FindTag(header);
    };
    std::ofstream(dir.file("a.txt")) << "alpha";
    auto r = Shell("run QZEncrypt a.txt --answer cbAlgorithm=RijnDael --answer cbDelete=1 --answer pw --answer pw");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(algorithmOf("a.QZX"), 6) << r.out;
    EXPECT_FALSE(fs::exists(dir.file("a.txt"))) << "the source is deleted as asked";

    std::ofstream(dir.file("b.txt")) << "beta";
    // the options chosen last are the dialog's settings now: cbDelete is unticked again
    r = Shell("run QZEncrypt b.txt --answer pw --answer pw --answer cbAlgorithm=twofish --answer cbDelete=0");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(algorithmOf("b.QZX"), 7) << r.out;
    EXPECT_TRUE(fs::exists(dir.file("b.txt")));

    struct Case {
        const char* Args;
        const char* Message;
    } const refused[] = {
        {"run QZEncrypt c.txt --answer cbAlgorithm=Enigma --answer pw --answer pw",
         "qzshell: the answer \"cbAlgorithm=Enigma\" was refused: cbAlgorithm cannot take that value"},
        {"run QZEncrypt c.txt --answer pw --answer pw --answer cbPrompt=maybe",
         "qzshell: the answer \"cbPrompt=maybe\" was refused: cbPrompt cannot take that value"},
    };
    std::ofstream(dir.file("c.txt")) << "gamma";
    for (const Case& c : refused) {
        r = Shell(c.Args);
        EXPECT_EQ(r.code, 4) << c.Args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.Message), std::string::npos) << c.Args << "\n" << r.out;
        EXPECT_FALSE(fs::exists(dir.file("c.QZX"))) << c.Args;
    }
}

}  // namespace

// The host opens the window back end, and SDL with it, only for a window: a headless run
// loads neither (the loader's trace names every library it opens).
TEST_F(QzShell, TheHostStartsHeadlessWithoutTheWindowBackEnd) {
    auto r = qztest::run("QZ_REGISTRY_DIR=" + q(dir.file("registry")) + " LD_DEBUG=files " +
                         q(std::string(QZHOST_DIR) + "/qzhost") + " viewers 2>&1 </dev/null");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("libqz_vcl_window.so"), std::string::npos) << "the trace names the libraries opened";
    EXPECT_EQ(r.out.find("libqz_vcl_window_sdl"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("libSDL2"), std::string::npos) << r.out;
}
