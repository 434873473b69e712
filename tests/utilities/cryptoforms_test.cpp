// The encrypt, decrypt and progress dialogs on the headless form model, run through the
// context-menu handler with scripted answers.
#include "utilities/cryptoforms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/vcl/dialogs.h"
#include "platform/win/registry.h"
#include "test_support/temp_dir.h"
#include "utilities/cryptobatch.h"
#include "utilities/context_menu.h"

namespace fs = std::filesystem;
using namespace utilities;

namespace {

// Each test starts with an empty in-memory registry, so settings saved in one test cannot reach
// the next. dir is a fresh temporary folder for each test.
class CryptoForms : public ::testing::Test {
protected:
    void SetUp() override {
        win::SetRegistryMode(win::RegistryMode::InMemory);
        win::ClearMemoryRegistry();
    }
    qztest::TempDir dir;
};

TEST_F(CryptoForms, OkEnabledOnlyForTwoEqualPasswords) {
    TfmEncrypt e(nullptr);
    EXPECT_EQ(e.Caption, "Encrypt selected files");
    EXPECT_EQ(e.cbAlgorithm->Items, (std::vector<std::string>{"Blowfish", "Cast 128", "Gost", "Idea", "Misty1",
                                                              "RC2", "RijnDael", "TwoFish"}));
    // With no saved settings, a new encrypt form selects the first algorithm, with the replace
    // question on and deletion off.
    EXPECT_EQ(e.cbAlgorithm->ItemIndex, 0);
    EXPECT_TRUE(e.cbPrompt->Checked);
    EXPECT_FALSE(e.cbDelete->Checked);
    // Each step sets both fields and checks the button. Only non-empty, identical text enables it,
    // and the comparison is case-sensitive, as Secret against secret shows.
    struct Step {
        const char* a;
        const char* b;
        bool enabled;
    } steps[] = {{"", "", false}, {"Secret", "", false}, {"Secret", "secret", false},
                 {"Secret", "Secret", true}, {"", "Secret", false}};
    for (const auto& s : steps) {
        e.edPassword->SetText(s.a);
        e.edPasswordCheck->SetText(s.b);
        EXPECT_EQ(e.btnEncrypt->Enabled(), s.enabled) << s.a << "/" << s.b;
    }
    // The decrypt form has the same pair of fields and the same rule, and it starts disabled
    // because both are empty.
    TfmDecrypt d(nullptr);
    EXPECT_EQ(d.Caption, "Decrypt files");
    EXPECT_FALSE(d.btnDecrypt->Enabled());
    d.edPassword->SetText("x");
    d.edPasswordCheck->SetText("x");
    EXPECT_TRUE(d.btnDecrypt->Enabled());
    // Describe writes the form's component tree as text. Password edits show their text masked as
    // *, so the typed x never appears.
    std::string dump;
    d.Describe(dump, 0);
    EXPECT_NE(dump.find("TEdit edPassword"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Text: *"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Text: x"), std::string::npos) << dump;
}

// 9 is saved as the algorithm, outside the eight items. The combo box then selects nothing (-1),
// and matching passwords still leave Encrypt disabled.
TEST_F(CryptoForms, StoredAlgorithmOutsideTheListStartsNothing) {
    TCryptoSettings s;
    s.Algorithm = 9;
    s.SaveEncrypt();
    TfmEncrypt e(nullptr);
    EXPECT_EQ(e.cbAlgorithm->ItemIndex, -1);
    e.edPassword->SetText("p");
    e.edPasswordCheck->SetText("p");
    EXPECT_FALSE(e.btnEncrypt->Enabled());
}

TEST_F(CryptoForms, ProgressCaptions) {
    TfmCryptoProgress p(nullptr);
    // Before any mode is set, the label reads as encrypting.
    EXPECT_EQ(p.Label1->Caption, "Encrypting files, please wait...");
    // Mode 0 is decrypting and mode 1 encrypting. SetFileName rewrites both captions, and the bar
    // reads 0 afterwards even though 40 was reported just before.
    p.SetMode(0);
    p.UpdateProgress(&p, 40);
    p.SetFileName("a.QZX");
    EXPECT_EQ(p.Caption, "Decrypting");
    EXPECT_EQ(p.Label1->Caption, "Decrypting a.QZX, please wait...");
    EXPECT_EQ(p.ProgressBar1->Position(), 0);
    p.SetMode(1);
    p.SetFileName("b.txt");
    EXPECT_EQ(p.Caption, "Encrypting");
    EXPECT_EQ(p.Label1->Caption, "Encrypting b.txt , please wait...");
    // Clicking Abort records the request in Aborted.
    p.btnAbort->Click();
    EXPECT_TRUE(p.Aborted);
}

TEST_F(CryptoForms, CommandsThroughTheHandler) {
    for (const char* n : {"one.txt", "two.txt"}) std::ofstream(dir.file(n)) << n;
    TQZUtilities h;
    // Initialize takes the selected paths; each InvokeCommand then runs its command on all of
    // them.
    h.Initialize({dir.file("one.txt"), dir.file("two.txt")});
    vcl::TScriptedDialogService dialogs;
    vcl::TDialogServiceScope scope(dialogs);

    // Cancel: nothing written, no settings.
    dialogs.PushModal(vcl::mrCancel, [](vcl::TCustomForm&) {});
    EXPECT_EQ(h.InvokeCommand({nullptr, cmdEncrypt}), com::S_OK);
    EXPECT_FALSE(fs::exists(dir.file("one.QZX")));
    // OK while the passwords differ does not start a batch either.
    dialogs.PushModal(vcl::mrOk, [](vcl::TCustomForm& f) {
        auto& e = dynamic_cast<TfmEncrypt&>(f);
        e.edPassword->SetText("a");
        e.edPasswordCheck->SetText("b");
    });
    // InvokeCommand reports S_OK even though no batch started.
    EXPECT_EQ(h.InvokeCommand({nullptr, cmdEncrypt}), com::S_OK);
    EXPECT_FALSE(fs::exists(dir.file("one.QZX")));
    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    // Settings are saved only when a batch starts, so the Encrypt key is still absent after both
    // attempts.
    EXPECT_FALSE(reg.KeyExists("\\QZExplorer\\Encrypt"));

    dialogs.PushModal(vcl::mrOk, [](vcl::TCustomForm& f) {
        auto& e = dynamic_cast<TfmEncrypt&>(f);
        // Item 3 is Idea. With Delete checked, each source is removed once it is encrypted.
        e.cbAlgorithm->ItemIndex = 3;
        e.cbDelete->Checked = true;
        e.edPassword->SetText("pw");
        e.edPasswordCheck->SetText("pw");
    });
    EXPECT_EQ(h.InvokeCommand({nullptr, cmdEncrypt}), com::S_OK);
    EXPECT_TRUE(TQZECrypto::IsFile_QZE_Encrypted(dir.file("one.QZX")));
    EXPECT_TRUE(TQZECrypto::IsFile_QZE_Encrypted(dir.file("two.QZX")));
    EXPECT_FALSE(fs::exists(dir.file("one.txt")));

    // The settings come back the next time.
    TfmEncrypt again(nullptr);
    EXPECT_EQ(again.cbAlgorithm->ItemIndex, 3);
    EXPECT_TRUE(again.cbDelete->Checked);

    TQZUtilities d;
    d.Initialize({dir.file("one.QZX"), dir.file("two.QZX")});
    // With the prompt turned off, no question about an existing file can come up, so this one
    // scripted answer is enough.
    dialogs.PushModal(vcl::mrOk, [](vcl::TCustomForm& f) {
        auto& e = dynamic_cast<TfmDecrypt&>(f);
        e.cbPrompt->Checked = false;
        e.edPassword->SetText("pw");
        e.edPasswordCheck->SetText("pw");
    });
    EXPECT_EQ(d.InvokeCommand({nullptr, cmdDecrypt}), com::S_OK);
    std::ifstream f(dir.file("one.txt"));
    std::string text;
    // >> reads up to the first whitespace, which is enough for the one-word content one.txt.
    f >> text;
    EXPECT_EQ(text, "one.txt");
    // The decrypt form's prompt choice was saved as off, and a new form shows it.
    EXPECT_FALSE(TfmDecrypt(nullptr).cbPrompt->Checked);
}

}  // namespace
namespace {

// The warning is a wrapped text: every word of it shows inside the group's width.
TEST_F(CryptoForms, EncryptWarningWrapsInsideItsGroup) {
    TfmEncrypt e(nullptr);
    // The label is found by its component name. The cast gives null if the component is missing or
    // is not a label.
    auto* warning = dynamic_cast<vcl::TLabel*>(e.FindComponent("lbWarning"));
    ASSERT_NE(warning, nullptr);
    vcl::TCanvas measure;
    // A canvas with the label's font measures text the way the label wraps it.
    measure.Font.Assign(warning->Font);
    const std::vector<std::string> lines = warning->Lines(measure);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0] + " " + lines[1], "Encrypting your files will make them unrecoverable if you lose or forget your password. ");
    // Each wrapped line fits within the label's width, so no word runs past the group.
    for (const std::string& line : lines) EXPECT_LE(measure.TextWidth(line), warning->Width) << line;
    // Both lines stacked, each as tall as Wg (a tall letter and one with a descender), fit the
    // label's height, so no line is clipped.
    EXPECT_LE(int(lines.size()) * measure.TextHeight("Wg"), warning->Height);
}

}  // namespace
