// The encrypted-file engine: one file to a ".QZX" file under a password and one of eight
// block ciphers, and back.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/sysutils.h"
#include "crypto/cipher_base.h"

namespace win {
class TFileReplacement;
}

namespace utilities {

RTL_EXCEPTION(TQZEECrypto, rtl::Exception);

constexpr int QZE_AlgorithmCount = 8;
extern const std::array<const char*, QZE_AlgorithmCount> AlgorithmNames;
// Short strings: a length byte (40) and 40 hexadecimal digits.
extern const std::array<const char*, QZE_AlgorithmCount> AlgorithmTags;

constexpr size_t QZE_TagSize = 41;
constexpr size_t QZE_CheckSize = 32;
constexpr size_t QZE_NameSize = 501;
constexpr size_t QZE_HeaderSize = QZE_TagSize + QZE_CheckSize + QZE_NameSize;  // 574

class TQZECrypto {
public:
    using TProgressEvent = std::function<void(TQZECrypto* Sender, uint8_t Percent)>;
    using TFileExistsEvent =
        std::function<void(TQZECrypto* Sender, const std::string& FileName, bool& Overwrite)>;

    TProgressEvent OnProgress;
    TFileExistsEvent OnFileExists;

    // Encrypts Source into Source's folder under its name with the extension replaced.
    bool EncryptFile(const std::string& Source, int Algorithm, const std::string& Password,
                     const std::string& Extension);
    // Decrypts Source into DestFolder under the name stored in it.
    bool DecryptFile(const std::string& Source, const std::string& DestFolder,
                     const std::string& Password);
    static bool IsFile_QZE_Encrypted(const std::string& FileName);
    // The name DecryptFile would give Source's output (checking the password first),
    // without decrypting the data.
    static std::string StoredName(const std::string& Source, const std::string& Password);
    // Writes Destination, replacing it once complete (through an unnamed file beside it);
    // decrypting returns the stored name.
    std::string EncDec_File(const std::string& Source, const std::string& Destination,
                            const std::string& Password, int Algorithm, bool Encrypt);
    static std::unique_ptr<crypto::TQC_blockcipher> Create_Comp(int Algorithm);

    // The algorithm whose tag starts this header (QZE_TagSize bytes), or -1.
    static int FindTag(const uint8_t* Header);
    // The file EncryptFile writes for Source: its extension replaced (or added).
    static std::string DestinationName(const std::string& Source, const std::string& Extension);
    // The file-name part of a stored name; empty when nothing usable is left.
    static std::string SafeStoredName(const std::string& Stored);

private:
    void Progress(uint8_t Percent);
    // Source into Out, opened here; the caller puts it in place.
    std::string EncDec(const std::string& Source, win::TFileReplacement& Out, const std::string& Password,
                       int Algorithm, bool Encrypt);
};

}  // namespace utilities
