/*
 * Runs the encrypt and decrypt batches and keeps their per-user options in the registry. Each
 * batch first checks the whole selection for two files that would write the same output. It then
 * sends every file through one engine, passing file names, progress and replace questions to the
 * caller's callbacks. Aborted is checked after each file.
 */
#include "utilities/cryptobatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/dialogs.h"
#include "platform/win/registry.h"

namespace utilities {

namespace {

const char* const kRoot = "\\QZExplorer";

std::string ReadText(win::TRegistry& reg, const char* name, const std::string& def) {
    // A missing value yields the default, and a present one is returned as stored, even if it is
    // empty.
    return reg.ValueExists(name) ? reg.ReadString(name) : def;
}

bool Confirm(const std::string& target) {
    return vcl::MessageDlg(target + " already exists, replace?", vcl::TMsgDlgType::mtConfirmation,
                           vcl::mbYes | vcl::mbNo, 0, vcl::mrNo) == vcl::mrYes;
}

std::string EncryptedName(const std::string& path) { return TQZECrypto::DestinationName(path, "QZX"); }

bool Exists(const std::string& path) {
    struct stat st;
    // Uses lstat, so a dangling symbolic link at the target still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string FolderOf(const std::string& path) {
    auto p = path.find_last_of('/');
    // For example, "a.qzx" gives ".", "/a.qzx" gives "/" and "/x/a.qzx" gives "/x".
    return p == std::string::npos ? "." : p == 0 ? "/" : path.substr(0, p);
}

std::string NameOf(const std::string& path) {
    auto p = path.find_last_of('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

}  // namespace

TCryptoSettings TCryptoSettings::Load() {
    TCryptoSettings s;
    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    if (reg.OpenKeyReadOnly(std::string(kRoot) + "\\Encrypt")) {
        // A missing value reads as 0, and a value that is not a number reads as -1, which
        // EncryptFiles rejects.
        s.Algorithm = rtl::StrToIntDef(ReadText(reg, "Algorithm", "0"), -1);
        s.EncryptPrompt = ReadText(reg, "Prompt", "1") == "1";
        s.Delete = ReadText(reg, "Delete", "0") == "1";
    }
    // The two keys are read independently, and a missing key leaves its fields at the struct
    // defaults.
    if (reg.OpenKeyReadOnly(std::string(kRoot) + "\\Decrypt"))
        s.DecryptPrompt = ReadText(reg, "Prompt", "1") == "1";
    return s;
}

void TCryptoSettings::SaveEncrypt() const {
    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    // If the key can be neither opened nor created, the save is dropped silently.
    if (!reg.OpenKey(std::string(kRoot) + "\\Encrypt", true)) return;
    reg.WriteString("Algorithm", std::to_string(Algorithm));
    reg.WriteString("Prompt", EncryptPrompt ? "1" : "0");
    reg.WriteString("Delete", Delete ? "1" : "0");
}

void TCryptoSettings::SaveDecrypt() const {
    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    if (!reg.OpenKey(std::string(kRoot) + "\\Decrypt", true)) return;
    reg.WriteString("Prompt", DecryptPrompt ? "1" : "0");
}

void TCryptoBatch::EncryptFiles(const rtl::TStringList& Files) {
    if (Algorithm < 0 || Algorithm >= QZE_AlgorithmCount) throw rtl::Exception("No encryption algorithm selected");
    // Two sources that would make the same file: refused before anything is written.
    std::set<std::string> targets;
    for (int i = 0; i < Files.Count(); ++i) {
        // Files already in the encrypted format are skipped here and in the loop below, so they
        // never count as duplicates.
        if (TQZECrypto::IsFile_QZE_Encrypted(Files[i])) continue;
        if (!targets.insert(EncryptedName(Files[i])).second)
            throw rtl::Exception(EncryptedName(Files[i]) + " would be written twice; nothing was encrypted.");
    }
    TQZECrypto engine;
    if (OnProgress) engine.OnProgress = [this](TQZECrypto*, uint8_t p) { OnProgress(p); };
    for (int i = 0; i < Files.Count(); ++i) {
        const std::string& path = Files[i];
        if (TQZECrypto::IsFile_QZE_Encrypted(path)) continue;
        // With prompting on, an existing target is kept unless the user agrees to replace it; the
        // source is then neither encrypted nor deleted.
        if (Prompt && Exists(EncryptedName(path)) && !Confirm(EncryptedName(path))) continue;
        if (OnFile) OnFile(NameOf(path));
        engine.EncryptFile(path, Algorithm, Password, "QZX");
        // Only once the encrypted file is in place.
        if (Delete) ::unlink(path.c_str());
        // Checked only after a file is done, so the current file always runs to its end.
        if (Aborted && Aborted()) break;
    }
}

void TCryptoBatch::DecryptFiles(const rtl::TStringList& Files) {
    // Two files that store the same name in one folder would overwrite each other's output:
    // refused before anything is written. A file whose name cannot be read fails at its turn.
    std::set<std::string> targets;
    for (int i = 0; i < Files.Count(); ++i) {
        std::string name;
        try {
            name = TQZECrypto::StoredName(Files[i], Password);
        } catch (const std::exception&) {
            continue;
        }
        const std::string folder = FolderOf(Files[i]);
        // The root folder is special-cased, so "/a.qzx" that stores "a.txt" maps to "/a.txt", not
        // "//a.txt".
        const std::string target = (folder == "/" ? "" : folder) + "/" + name;
        if (!targets.insert(target).second)
            throw rtl::Exception(target + " would be written twice; nothing was decrypted.");
    }
    TQZECrypto engine;
    if (OnProgress) engine.OnProgress = [this](TQZECrypto*, uint8_t p) { OnProgress(p); };
    engine.OnFileExists = [this](TQZECrypto*, const std::string& target, bool& overwrite) {
        // Without prompting, the handler leaves overwrite as the engine set it.
        if (Prompt) overwrite = Confirm(target);
    };
    for (int i = 0; i < Files.Count(); ++i) {
        const std::string& path = Files[i];
        if (OnFile) OnFile(NameOf(path));
        // The output goes to the folder the encrypted file is in.
        engine.DecryptFile(path, FolderOf(path), Password);
        if (Aborted && Aborted()) break;
    }
}

}  // namespace utilities
