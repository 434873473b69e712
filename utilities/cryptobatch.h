// The batches behind the encrypt and decrypt dialogs: every selected file through one
// engine, the replace questions, the per-user settings.
#pragma once

#include <functional>
#include <string>

#include "platform/rtl/classes.h"
#include "utilities/encrypted_files.h"

namespace utilities {

// HKEY_CURRENT_USER\QZExplorer\Encrypt and \Decrypt.
struct TCryptoSettings {
    int Algorithm = 0;
    bool EncryptPrompt = true;
    bool Delete = false;
    bool DecryptPrompt = true;
    static TCryptoSettings Load();
    void SaveEncrypt() const;
    void SaveDecrypt() const;
};

struct TCryptoBatch {
    std::string Password;
    int Algorithm = 0;
    bool Prompt = true;
    bool Delete = false;
    // The current file's name and progress; return true to stop after the file.
    std::function<void(const std::string& FileName)> OnFile;
    std::function<void(uint8_t Percent)> OnProgress;
    std::function<bool()> Aborted;

    // An error ends the batch at its file; the files before it stay done.
    void EncryptFiles(const rtl::TStringList& Files);
    void DecryptFiles(const rtl::TStringList& Files);
};

}  // namespace utilities
