/*
 * Helpers shared by converter libraries. GlobalText and SendRtf move text between global blocks
 * and the bridge. The registration pair writes or deletes the library's subkey under kImportKey in
 * HKEY_LOCAL_MACHINE. Registration first asks the entry's Missing callback, then finds the
 * library's own file from the address it is given, and only then opens the key. Each path returns
 * 0 or kRegistrationFailed with a message in error.
 */
#include "platform/textconv/converter_support.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/textconv/rtf_import.h"
#include "platform/win/registry.h"

namespace textconv {

namespace {

constexpr int32_t kRegistrationFailed = int32_t(0x80004005);  // E_FAIL

// Resolves the shared object that contains addr with dladdr and canonicalises its name with
// realpath, freeing realpath's buffer; it is empty when either step fails, which
// RegisterConverterLibrary reports as an unknown path.
std::string LibraryPathOf(const void* addr) {
    Dl_info info{};
    if (::dladdr(addr, &info) == 0 || !info.dli_fname) return {};
    char* full = ::realpath(info.dli_fname, nullptr);
    if (!full) return {};
    std::string path(full);
    std::free(full);
    return path;
}

// True only when the key existed and was deleted; both callers ignore the result, so an absent key
// counts as already removed.
bool RemoveEntry(const TConverterEntry& entry) {
    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    std::string key = std::string(kImportKey) + "\\" + entry.Key;
    return reg.KeyExists(key) && reg.DeleteKey(key);
}

}  // namespace

std::string GlobalText(win::HGLOBAL h) {
    const char* p = static_cast<const char*>(win::GlobalLock(h));
    // strnlen bounds the read by the block's size, so a block without a terminating zero still
    // yields at most GlobalSize bytes.
    std::string s = p ? std::string(p, strnlen(p, win::GlobalSize(h))) : std::string();
    if (p) win::GlobalUnlock(h);
    return s;
}

int32_t SendRtf(const std::string& rtf, win::HGLOBAL buffer, PFN_RTF out) {
    size_t room = win::GlobalSize(buffer);
    if (room == 0 || !out) return -1;
    // Each chunk is at most room bytes. With a 16385-byte buffer and 40000 bytes of RTF, the
    // bridge gets 16385, 16385 and 7230 bytes at 40, 81 and 100 percent. An empty rtf calls out
    // never and returns 0.
    for (size_t pos = 0; pos < rtf.size(); pos += room) {
        size_t n = std::min(room, rtf.size() - pos);
        char* p = static_cast<char*>(win::GlobalLock(buffer));
        if (!p) return -1;
        std::memcpy(p, rtf.data() + pos, n);
        win::GlobalUnlock(buffer);
        // A non-zero reply from the bridge ends the transfer at once with -8; the chunks already
        // handed over stay with the bridge.
        if (out(int32_t(n), int32_t((pos + n) * 100 / rtf.size())) != 0) return -8;
    }
    return 0;
}

int32_t RegisterConverterLibrary(const TConverterEntry& entry, const void* addr, std::string& error) noexcept {
    try {
        error.clear();
        std::string missing = entry.Missing ? entry.Missing() : std::string();
        if (!missing.empty()) {
            // A converter that cannot work here is not listed, not even from an earlier setup.
            RemoveEntry(entry);
            error = missing;
            return kRegistrationFailed;
        }
        std::string path = LibraryPathOf(addr);
        if (path.empty()) {
            error = "the converter library's path is unknown";
            return kRegistrationFailed;
        }
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        if (!reg.OpenKey(std::string(kImportKey) + "\\" + entry.Key, true)) {
            error = "cannot create the converter's key";
            return kRegistrationFailed;
        }
        reg.WriteString("Name", entry.Name);
        reg.WriteString("Extensions", entry.Extensions);
        reg.WriteString("Path", path);
        return 0;
    } catch (const std::exception& e) {
        error = e.what();
        return kRegistrationFailed;
    } catch (...) {
        error = "registration failed";
        return kRegistrationFailed;
    }
}

int32_t UnregisterConverterLibrary(const TConverterEntry& entry, std::string& error) noexcept {
    try {
        error.clear();
        RemoveEntry(entry);
        return 0;
    } catch (const std::exception& e) {
        error = e.what();
        return kRegistrationFailed;
    } catch (...) {
        error = "unregistration failed";
        return kRegistrationFailed;
    }
}

}  // namespace textconv
