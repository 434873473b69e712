// The encrypt and decrypt batches: skipped and confirmed files, deleting sources only
// after their encrypted file is in place, refused duplicate targets, settings.
#include "utilities/cryptobatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/vcl/dialogs.h"
#include "platform/win/registry.h"
#include "test_support/temp_dir.h"

namespace fs = std::filesystem;
using namespace utilities;

namespace {

// Reads the whole file as text. A file that cannot be opened gives an empty string, because the
// stream iterator then starts at its end.
std::string Read(const std::string& p) {
    std::ifstream f(p);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(CryptoBatch, EncryptSkipsConfirmsAndDeletes) {
    qztest::TempDir dir;
    std::ofstream(dir.file("a.txt")) << "alpha";
    std::ofstream(dir.file("c.txt")) << "gamma";
    std::ofstream(dir.file("c.QZX")) << "old";
    std::ofstream(dir.file("b.src")) << "beta";
    // b.src is encrypted to b.QZX and renamed to b.dat, so the batch meets an already encrypted
    // file whose name does not end in QZX.
    TQZECrypto().EncryptFile(dir.file("b.src"), 0, "pw", "QZX");
    fs::rename(dir.file("b.QZX"), dir.file("b.dat"));  // encrypted, under another name

    vcl::TScriptedDialogService dialogs;
    // One scripted answer, No, for the one replace question this batch raises, about c.QZX.
    // Transcript records the text of every question shown.
    dialogs.Push(vcl::mrNo);
    vcl::TDialogServiceScope scope(dialogs);
    rtl::TStringList files;
    for (const char* f : {"a.txt", "b.dat", "c.txt"}) files.Add(dir.file(f));
    TCryptoBatch batch;
    batch.Password = "pw";
    // 6 is RijnDael in the form's algorithm list.
    batch.Algorithm = 6;
    batch.Delete = true;
    std::vector<std::string> names;
    // OnFile receives the bare name of each file the batch actually encrypts; the skipped b.dat
    // and the declined c.txt do not appear.
    batch.OnFile = [&](const std::string& n) { names.push_back(n); };
    batch.EncryptFiles(files);

    EXPECT_EQ(names, std::vector<std::string>{"a.txt"});
    ASSERT_EQ(dialogs.Transcript.size(), 1u);
    EXPECT_NE(dialogs.Transcript[0].find(dir.file("c.QZX") + " already exists, replace?"), std::string::npos);
    // Delete removed a.txt only after a.QZX was written; decrypting it below shows that file is
    // whole.
    EXPECT_FALSE(fs::exists(dir.file("a.txt")));
    EXPECT_TRUE(fs::exists(dir.file("b.dat")));  // already encrypted: neither touched nor deleted
    EXPECT_EQ(Read(dir.file("c.QZX")), "old");
    EXPECT_EQ(Read(dir.file("c.txt")), "gamma");

    // A fresh batch with only the password set decrypts a.QZX back to a.txt beside it.
    TCryptoBatch back;
    back.Password = "pw";
    rtl::TStringList enc;
    enc.Add(dir.file("a.QZX"));
    back.DecryptFiles(enc);
    EXPECT_EQ(Read(dir.file("a.txt")), "alpha");
}

// r.txt and r.doc both map to r.QZX, so the whole batch is refused up front and neither source is
// deleted, despite Delete.
TEST(CryptoBatch, SameTargetTwiceIsRefusedBeforeWriting) {
    qztest::TempDir dir;
    std::ofstream(dir.file("r.txt")) << "1";
    std::ofstream(dir.file("r.doc")) << "2";
    rtl::TStringList files;
    files.Add(dir.file("r.txt"));
    files.Add(dir.file("r.doc"));
    TCryptoBatch batch;
    batch.Password = "p";
    batch.Delete = true;
    EXPECT_THROW(batch.EncryptFiles(files), rtl::Exception);
    EXPECT_FALSE(fs::exists(dir.file("r.QZX")));
    EXPECT_TRUE(fs::exists(dir.file("r.txt")));
    EXPECT_TRUE(fs::exists(dir.file("r.doc")));
    // 8 is one past the last of the eight algorithms (0 to 7). With one file left there is no
    // clash, and the bad algorithm alone is refused before r.QZX is created.
    batch.Algorithm = 8;
    files.Delete(1);
    EXPECT_THROW(batch.EncryptFiles(files), rtl::Exception);
    EXPECT_FALSE(fs::exists(dir.file("r.QZX")));
}

// Two encrypted files that store the same name in one folder would overwrite one
// another's output in one batch, silently when the replace question is off: the batch is
// refused before anything is written. The same name in two folders is no clash.
TEST(CryptoBatch, TwoFilesStoringOneNameAreRefusedBeforeDecrypting) {
    qztest::TempDir dir;
    fs::create_directory(dir.file("other"));
    TQZECrypto e;
    // The same plain name, same.txt, is encrypted three times with algorithm 7 and each result
    // renamed, so all three encrypted files store same.txt, two of them in one folder.
    for (auto [content, to] : {std::pair{"first", "a.QZX"}, {"second", "b.QZX"}, {"third", "other/c.QZX"}}) {
        std::ofstream(dir.file("same.txt")) << content;
        e.EncryptFile(dir.file("same.txt"), 7, "pw", "QZX");
        fs::rename(dir.file("same.QZX"), dir.file(to));
    }
    fs::remove(dir.file("same.txt"));
    // StoredName decrypts only the stored name; with a wrong password it throws rather than
    // returning a name.
    EXPECT_EQ(TQZECrypto::StoredName(dir.file("b.QZX"), "pw"), "same.txt");
    EXPECT_THROW(TQZECrypto::StoredName(dir.file("b.QZX"), "wrong"), rtl::Exception);

    // Whether the prompt is on or off, the clash is found before any question is asked: Transcript
    // stays empty and only the three inputs remain.
    for (bool prompt : {false, true}) {
        rtl::TStringList files;
        for (const char* n : {"other/c.QZX", "a.QZX", "b.QZX"}) files.Add(dir.file(n));
        TCryptoBatch batch;
        batch.Password = "pw";
        batch.Prompt = prompt;
        vcl::TScriptedDialogService dialogs;
        vcl::TDialogServiceScope scope(dialogs);
        try {
            batch.DecryptFiles(files);
            FAIL() << "no error";
        } catch (const rtl::Exception& ex) {
            EXPECT_EQ(ex.Message, dir.file("same.txt") + " would be written twice; nothing was decrypted.");
        }
        EXPECT_TRUE(dialogs.Transcript.empty());
        // Nothing written anywhere: no output, no temporary file.
        std::vector<std::string> left;
        for (const auto& f : fs::recursive_directory_iterator(dir.path()))
            if (f.is_regular_file()) left.push_back(fs::relative(f.path(), dir.path()).string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"a.QZX", "b.QZX", "other/c.QZX"}));
    }
    // One of them with the one in the other folder: both come out.
    rtl::TStringList files;
    // Each file decrypts into its own folder, so these two do not clash: same.txt gets b's content
    // and other/same.txt gets c's.
    for (const char* n : {"other/c.QZX", "b.QZX"}) files.Add(dir.file(n));
    TCryptoBatch batch;
    batch.Password = "pw";
    batch.DecryptFiles(files);
    EXPECT_EQ(Read(dir.file("same.txt")), "second");
    EXPECT_EQ(Read(dir.file("other/same.txt")), "third");
}

TEST(CryptoBatch, DecryptStopsAtTheFirstError) {
    qztest::TempDir dir;
    for (const char* n : {"1.txt", "2.txt", "3.txt"}) std::ofstream(dir.file(n)) << n;
    TQZECrypto e;
    e.EncryptFile(dir.file("1.txt"), 1, "right", "QZX");
    e.EncryptFile(dir.file("2.txt"), 1, "other", "QZX");
    e.EncryptFile(dir.file("3.txt"), 1, "right", "QZX");
    for (const char* n : {"1.txt", "2.txt", "3.txt"}) fs::remove(dir.file(n));
    rtl::TStringList files;
    for (const char* n : {"1.QZX", "2.QZX", "3.QZX"}) files.Add(dir.file(n));
    TCryptoBatch batch;
    batch.Password = "right";
    try {
        batch.DecryptFiles(files);
        FAIL() << "no error";
    } catch (const rtl::Exception& ex) {
        EXPECT_EQ(ex.Message, "Incorrect password.");
    }
    EXPECT_TRUE(fs::exists(dir.file("1.txt")));
    EXPECT_FALSE(fs::exists(dir.file("2.txt")));
    EXPECT_FALSE(fs::exists(dir.file("3.txt")));
}

// With the registry in memory and emptied, Load finds no keys and returns its defaults.
TEST(CryptoBatch, SettingsRoundTrip) {
    win::SetRegistryMode(win::RegistryMode::InMemory);
    win::ClearMemoryRegistry();
    TCryptoSettings d = TCryptoSettings::Load();
    EXPECT_EQ(d.Algorithm, 0);
    EXPECT_TRUE(d.EncryptPrompt);
    EXPECT_FALSE(d.Delete);
    EXPECT_TRUE(d.DecryptPrompt);
    TCryptoSettings s;
    s.Algorithm = 7;
    s.EncryptPrompt = false;
    s.Delete = true;
    s.DecryptPrompt = false;
    // The encrypt and decrypt choices are saved separately, so both calls are needed before Load
    // sees all four values.
    s.SaveEncrypt();
    s.SaveDecrypt();
    TCryptoSettings r = TCryptoSettings::Load();
    EXPECT_EQ(r.Algorithm, 7);
    EXPECT_FALSE(r.EncryptPrompt);
    EXPECT_TRUE(r.Delete);
    EXPECT_FALSE(r.DecryptPrompt);
    // The values are stored as strings under HKEY_CURRENT_USER\QZExplorer\Encrypt: the algorithm
    // as its decimal number and Delete as 1.
    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\QZExplorer\\Encrypt"));
    EXPECT_EQ(reg.ReadString("Algorithm"), "7");
    EXPECT_EQ(reg.ReadString("Delete"), "1");
}

}  // namespace
