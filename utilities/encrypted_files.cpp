#include "utilities/encrypted_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "crypto/ciphers.h"
#include "crypto/sha1.h"
#include "platform/rtl/scope_guard.h"
#include "platform/win/replacefile.h"

namespace utilities {

const std::array<const char*, QZE_AlgorithmCount> AlgorithmNames = {
    "Blowfish", "Cast 128", "Gost", "Idea", "Misty1", "RC2", "RijnDael", "TwoFish"};

const std::array<const char*, QZE_AlgorithmCount> AlgorithmTags = {
    "\x28" "C1C02118909B9BCF57C4CFB773720423EA0ABBBA",
    "\x28" "15285659087E77B3313C9119878E873B9D3AA27D",
    "\x28" "0F068CDD5E5C651D1470C095772CDE0BC7B7271D",
    "\x28" "2853D1F1C7FBE524C961103EBC77CF9C8181A34C",
    "\x28" "D30EE03CAC992A211C7DFC8D25C4BA5C6AD9F1D9",
    "\x28" "2B69EA076BD364D53AD2617C3A0BF3387013220C",
    "\x28" "34380E57F8FBFCACBF6A15EC302EE1A148AD5296",
    "\x28" "3A70C13A7977E75260E88E3E85C851F56FA5052D"};

namespace {

const char* const kSourceError = "Unable to open the SOURCE file";
const char* const kDestError = "Unable to open the DEST file";
const char* const kNotEncrypted = "This file was not encrypted with QZExplorer.";
const char* const kBadPassword = "Incorrect password.";
const char* const kBadStoredName = "The file name stored in the encrypted file is not valid.";

// Reads and writes go through whole multiples of every block size, so the chain runs on
// across calls exactly as in calls of 8192 bytes.
constexpr size_t kChunk = 1 << 20;
constexpr int64_t kWriteBehind = 8 << 20;

// The system's own words for the cause ("No space left on device").
[[noreturn]] void IoError(int err) { throw rtl::EInOutError(rtl::SysErrorMessage(err)); }

class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() { Close(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd& operator=(TFd&& o) noexcept {
        if (this != &o) {
            Close();
            FFd = o.FFd;
            o.FFd = -1;
        }
        return *this;
    }
    int get() const { return FFd; }
    void Close() {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }
    // A close that can report a late write error (NFS, quotas).
    void CloseChecked() {
        int fd = FFd;
        FFd = -1;
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) IoError(errno);
    }

private:
    int FFd;
};

size_t ReadFull(int fd, uint8_t* p, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            IoError(errno);
        }
        if (r == 0) break;
        got += size_t(r);
    }
    return got;
}

void WriteFull(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::write(fd, p, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            IoError(errno);
        }
        if (r == 0) IoError(ENOSPC);
        p += r;
        n -= size_t(r);
    }
}

std::string NameOf(const std::string& path) {
    auto p = path.find_last_of('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

// Output is written beside its target, as an unnamed file linked in at the end: a failure
// or a killed process leaves no partial plaintext or ciphertext, and the final rename stays
// within one file system and never passes through a shared folder. Mode 0600, as the
// system's temporary files.
constexpr int kOutputMode = 0600;

void OpenOutput(win::TFileReplacement& Out) {
    if (Out.Open() != 0) throw TQZEECrypto(kDestError);
}

struct TKeyed {
    std::unique_ptr<crypto::TQC_blockcipher> Cipher;
    uint8_t Check[QZE_CheckSize];
    ~TKeyed() { crypto::SecureFill(Check, 0xFF, sizeof Check); }
};

// Keys the cipher with the password's digest and leaves it reset, with the check block.
void KeyCipher(TKeyed& k, int Algorithm, const std::string& Password) {
    k.Cipher = TQZECrypto::Create_Comp(Algorithm);
    if (!k.Cipher) throw TQZEECrypto("Invalid algorithm");
    uint8_t key[QZE_CheckSize];
    auto wipe = rtl::ScopeGuard([&] { crypto::SecureFill(key, 0xFF, sizeof key); });
    std::memset(key, 0xFF, sizeof key);
    crypto::TQC_sha1 sha;
    sha.Init();
    sha.UpdateString(Password);
    sha.Final(key);
    int bits = k.Cipher->MaxKeySize() < 256 ? k.Cipher->MaxKeySize() : 256;
    k.Cipher->Init(key, bits, nullptr);
    k.Cipher->EncryptCBC(key, k.Check, sizeof k.Check);
    k.Cipher->Reset();
}

// Reads the header of an encrypted file of that algorithm from the start, checks the
// password and answers the stored name; the chain then continues with the data.
std::string ReadHeader(int Fd, int64_t Size, TKeyed& k, int Algorithm) {
    uint8_t head[QZE_TagSize + QZE_CheckSize];
    if (Size < int64_t(QZE_HeaderSize) || ReadFull(Fd, head, sizeof head) != sizeof head ||
        TQZECrypto::FindTag(head) != Algorithm)
        throw TQZEECrypto(kNotEncrypted);
    if (std::memcmp(head + QZE_TagSize, k.Check, QZE_CheckSize) != 0) throw TQZEECrypto(kBadPassword);
    uint8_t name[QZE_NameSize];
    auto wipeName = rtl::ScopeGuard([&] { crypto::SecureZero(name, sizeof name); });
    if (ReadFull(Fd, name, sizeof name) != sizeof name) throw TQZEECrypto(kNotEncrypted);
    k.Cipher->DecryptCBC(name, name, sizeof name);
    return std::string(reinterpret_cast<const char*>(name), strnlen(reinterpret_cast<const char*>(name), sizeof name));
}

}  // namespace

std::unique_ptr<crypto::TQC_blockcipher> TQZECrypto::Create_Comp(int Algorithm) {
    return crypto::CreateCipher(Algorithm);
}

std::string TQZECrypto::DestinationName(const std::string& Source, const std::string& Extension) {
    auto slash = Source.find_last_of('/');
    auto dot = Source.find_last_of('.');
    std::string base = Source;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base = Source.substr(0, dot);
    return base + "." + Extension;
}

int TQZECrypto::FindTag(const uint8_t* Header) {
    for (int i = 0; i < QZE_AlgorithmCount; ++i)
        if (std::memcmp(Header, AlgorithmTags[size_t(i)], QZE_TagSize) == 0) return i;
    return -1;
}

std::string TQZECrypto::SafeStoredName(const std::string& Stored) {
    // Only '/' separates folders here: a backslash or colon is a byte of the name.
    auto p = Stored.find_last_of('/');
    std::string name = p == std::string::npos ? Stored : Stored.substr(p + 1);
    if (name.empty() || name == "." || name == "..") return {};
    return name;
}

bool TQZECrypto::IsFile_QZE_Encrypted(const std::string& FileName) {
    TFd fd(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    uint8_t head[QZE_TagSize];
    try {
        if (ReadFull(fd.get(), head, sizeof head) != sizeof head) return false;
    } catch (const rtl::Exception&) {
        return false;
    }
    return FindTag(head) >= 0;
}

void TQZECrypto::Progress(uint8_t Percent) {
    if (!OnProgress) return;
    try {
        OnProgress(this, Percent);
    } catch (...) {
    }
}

namespace {

uint8_t PercentOf(int64_t Pos, int64_t Size) {
    if (Size <= 0) return 0;
    double p = std::floor(double(Pos) / double(Size) * 100.0);
    if (!(p >= 0)) return 0;
    return uint8_t(p > 255 ? 255 : p);
}

}  // namespace

std::string TQZECrypto::EncDec_File(const std::string& Source, const std::string& Destination,
                                    const std::string& Password, int Algorithm, bool Encrypt) {
    win::TFileReplacement out(Destination, kOutputMode);
    // A destination that is the source itself is refused: the source would be lost.
    struct stat sst, dst;
    if (::stat(Source.c_str(), &sst) == 0 && ::stat(out.Target().c_str(), &dst) == 0 && dst.st_dev == sst.st_dev &&
        dst.st_ino == sst.st_ino)
        throw TQZEECrypto(kDestError);
    std::string stored = EncDec(Source, out, Password, Algorithm, Encrypt);
    if (int err = out.Commit()) IoError(err);
    return stored;
}

std::string TQZECrypto::EncDec(const std::string& Source, win::TFileReplacement& Out, const std::string& Password,
                               int Algorithm, bool Encrypt) {
    TKeyed k;
    TFd in(::open(Source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) throw TQZEECrypto(kSourceError);
    struct stat sst;
    if (::fstat(in.get(), &sst) != 0 || !S_ISREG(sst.st_mode)) throw TQZEECrypto(kSourceError);
    KeyCipher(k, Algorithm, Password);
    crypto::TQC_blockcipher& c = *k.Cipher;

    std::string stored;
    uint8_t name[QZE_NameSize];
    auto wipeName = rtl::ScopeGuard([&] { crypto::SecureZero(name, sizeof name); });
    std::memset(name, 0, sizeof name);
    int64_t size = sst.st_size;
    int64_t pos = 0;

    if (!Encrypt) {
        stored = ReadHeader(in.get(), size, k, Algorithm);
        pos = int64_t(QZE_HeaderSize);
    }
    OpenOutput(Out);
    const int out = Out.Handle();

    if (Encrypt) {
        std::string base = NameOf(Source);
        std::memcpy(name, base.data(), std::min(base.size(), sizeof name));
        WriteFull(out, reinterpret_cast<const uint8_t*>(AlgorithmTags[size_t(Algorithm)]), QZE_TagSize);
        WriteFull(out, k.Check, QZE_CheckSize);
        c.EncryptCBC(name, name, sizeof name);
        WriteFull(out, name, sizeof name);
    }

    std::vector<uint8_t> buf(kChunk);
    auto wipeBuf = rtl::ScopeGuard([&] { crypto::SecureZero(buf.data(), buf.size()); });
    int64_t written = 0, flushed = 0;
    for (;;) {
        Progress(PercentOf(pos, size));
        size_t n = ReadFull(in.get(), buf.data(), buf.size());
        pos += int64_t(n);
        if (Encrypt)
            c.EncryptCBC(buf.data(), buf.data(), n);
        else
            c.DecryptCBC(buf.data(), buf.data(), n);
        WriteFull(out, buf.data(), n);
        written += int64_t(n);
        // Start writing back what is done, so that the flush before the file is linked in
        // finds little left to do.
        if (written - flushed >= kWriteBehind) {
            ::sync_file_range(out, flushed, written - flushed, SYNC_FILE_RANGE_WRITE);
            // The window before is on disk by now: wait for it and drop it from the cache,
            // so that a large file does not fill memory with pages waiting to be written.
            if (flushed >= kWriteBehind) {
                ::sync_file_range(out, flushed - kWriteBehind, kWriteBehind,
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
                ::posix_fadvise(out, flushed - kWriteBehind, kWriteBehind, POSIX_FADV_DONTNEED);
            }
            flushed = written;
        }
        if (n < buf.size()) break;
    }
    c.Wipe();
    return stored;
}

bool TQZECrypto::EncryptFile(const std::string& Source, int Algorithm, const std::string& Password,
                             const std::string& Extension) {
    try {
        EncDec_File(Source, DestinationName(Source, Extension), Password, Algorithm, true);
        Progress(100);
        return true;
    } catch (const std::exception& e) {
        throw rtl::Exception(e.what());
    }
}

std::string TQZECrypto::StoredName(const std::string& Source, const std::string& Password) {
    try {
        TFd in(::open(Source.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st;
        if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw TQZEECrypto(kSourceError);
        uint8_t head[QZE_TagSize];
        if (ReadFull(in.get(), head, sizeof head) != sizeof head || FindTag(head) < 0) throw TQZEECrypto(kNotEncrypted);
        const int alg = FindTag(head);
        if (::lseek(in.get(), 0, SEEK_SET) != 0) throw TQZEECrypto(kSourceError);
        TKeyed k;
        KeyCipher(k, alg, Password);
        std::string name = SafeStoredName(ReadHeader(in.get(), st.st_size, k, alg));
        k.Cipher->Wipe();
        if (name.empty()) throw TQZEECrypto(kBadStoredName);
        return name;
    } catch (const std::exception& e) {
        throw rtl::Exception(e.what());
    }
}

bool TQZECrypto::DecryptFile(const std::string& Source, const std::string& DestFolder,
                             const std::string& Password) {
    try {
        int alg;
        {
            TFd in(::open(Source.c_str(), O_RDONLY | O_CLOEXEC));
            struct stat st;
            if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
                throw TQZEECrypto(kSourceError);
            uint8_t head[QZE_TagSize];
            if (ReadFull(in.get(), head, sizeof head) != sizeof head) throw TQZEECrypto(kNotEncrypted);
            alg = FindTag(head);
            if (alg < 0) throw TQZEECrypto(kNotEncrypted);
        }
        std::string folder = DestFolder.empty() ? "." : DestFolder;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        // The stored name first (a wrong password stops here), then the data into an
        // unnamed file that takes the name only when it is complete.
        const std::string target = (folder == "/" ? "" : folder) + "/" + StoredName(Source, Password);
        win::TFileReplacement out(target, kOutputMode);
        EncDec(Source, out, Password, alg, false);
        for (int attempt = 0; attempt < 2; ++attempt) {
            struct stat st;
            if (::lstat(target.c_str(), &st) == 0) {
                bool overwrite = true;
                if (OnFileExists) OnFileExists(this, target, overwrite);
                if (!overwrite) break;
                if (int err = out.Commit(true)) IoError(err);
                break;
            }
            int err = out.Commit(false);
            if (err == 0) break;
            if (err != EEXIST) IoError(err);  // else it appeared meanwhile: ask
        }
        Progress(100);
        return true;
    } catch (const std::exception& e) {
        throw rtl::Exception(e.what());
    }
}

}  // namespace utilities
