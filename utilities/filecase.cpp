#include "utilities/filecase.h"

#include <limits.h>
#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <cstdint>
#include <functional>

#include "platform/rtl/scope_guard.h"
#include "platform/rtl/names.h"
#include "platform/rtl/text.h"
#include "platform/shell/shnotify.h"
#include "explorer/shellcommon.h"

namespace utilities {

namespace {

// Names are UTF-8 here, the user's code page: every letter has its case forms, taken one
// character for one as the code page's rules do (no "SS" for "ß"), from the C library's
// UTF-8 tables whatever the program's locale.
locale_t Utf8Locale() {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C.utf8", locale_t(0));
    }();
    return loc;
}

char32_t ToCase(char32_t cp, bool upper) {
    locale_t loc = Utf8Locale();
    if (!loc) {  // no UTF-8 tables at all: the ASCII letters still change
        if (upper && cp >= 'a' && cp <= 'z') return cp - 'a' + 'A';
        if (!upper && cp >= 'A' && cp <= 'Z') return cp - 'A' + 'a';
        return cp;
    }
    const wint_t r = upper ? towupper_l(wint_t(cp), loc) : towlower_l(wint_t(cp), loc);
    // never a character that cannot be in a name
    return r == 0 || r > 0x10FFFF || r == '/' || (r >= 0xD800 && r <= 0xDFFF) ? cp : char32_t(r);
}

// Case forms of a few letters are longer in bytes than the letter (U+023A, U+2C65...):
// those keep their form when the name would otherwise grow past what a name may hold.
constexpr size_t kMaxName = NAME_MAX;

std::string Convert(const std::string& name, const std::function<bool(size_t index, bool afterBlank)>& upper,
                    bool mayGrow) {
    std::string out;
    out.reserve(name.size());
    bool afterBlank = false;
    size_t index = 0;
    for (size_t i = 0, n = 0; i < name.size(); i += n, ++index) {
        size_t next = i;
        const char32_t cp = rtl::NextUtf8(name, next);
        n = next - i;
        // (bytes that are no UTF-8 stay as they are)
        const char32_t to = cp == 0xFFFD ? cp : ToCase(cp, upper(index, afterBlank));
        std::string piece;
        rtl::AppendUtf8(piece, to);
        if (to == cp || (!mayGrow && piece.size() > n)) piece = name.substr(i, n);
        out += piece;
        afterBlank = cp == ' ';
    }
    return out;
}

// Asks the shell for a rename only; the shell's own rename refuses a name that exists.
constexpr winshell::DWORD kRenameFlags = 0x20;

}  // namespace

std::string ExtractLastName(const std::string& Path) {
    std::string p = Path;
    if (!p.empty() && p.back() == '/') p.pop_back();
    auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string ConvertCase(const std::string& Name, TFileNameCase Mode) {
    std::function<bool(size_t, bool)> upper;
    switch (Mode) {
        case fcUpperCase: upper = [](size_t, bool) { return true; }; break;
        case fcLowerCase: upper = [](size_t, bool) { return false; }; break;
        case fcTitleCase: upper = [](size_t i, bool afterBlank) { return i == 0 || afterBlank; }; break;
        case fcSentenceCase: upper = [](size_t i, bool) { return i == 0; }; break;
        default: return Name;
    }
    std::string s = Convert(Name, upper, true);
    if (s.size() > kMaxName && s.size() > Name.size()) s = Convert(Name, upper, false);
    return s;
}

void ChangeFileCase(winshell::HWND Owner, const rtl::TStringList& Files, TFileNameCase Mode) {
    using namespace winshell;
    IShellFolder* desktop = nullptr;
    if (com::FAILED(SHGetDesktopFolder(&desktop)) || !desktop) return;
    auto releaseDesktop = rtl::ScopeGuard([&] { desktop->Release(); });
    for (int i = 0; i < Files.Count(); ++i) {
        const std::string& path = Files[i];
        LPITEMIDLIST pidl = nullptr;
        if (!shell::GetItemIDFromPath(Owner, desktop, path, pidl) || !pidl) continue;
        auto freePidl = rtl::ScopeGuard([&] { ILFree(pidl); });
        LPITEMIDLIST parentPidl = ILClone(pidl);
        auto freeParent = rtl::ScopeGuard([&] { ILFree(parentPidl); });
        ILRemoveLastID(parentPidl);
        IShellFolder* parent = nullptr;
        if (com::FAILED(desktop->BindToObject(parentPidl, nullptr, IID_IShellFolder,
                                         reinterpret_cast<void**>(&parent))) ||
            !parent)
            continue;
        auto releaseParent = rtl::ScopeGuard([&] { parent->Release(); });

        // Decided before the rename: on a case-sensitive file system the old name is gone
        // afterwards.
        struct stat st;
        bool isFile = ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
        std::string trimmed = path;
        if (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
        std::string folder = trimmed.substr(0, trimmed.find_last_of('/') + 1);
        std::string newName = ConvertCase(ExtractLastName(path), Mode);
        std::u16string wide = rtl::NameToWide(newName);
        LPITEMIDLIST newPidl = nullptr;
        parent->SetNameOf(Owner, ILFindLastID(pidl), wide.c_str(), kRenameFlags, &newPidl);
        SHChangeNotifyPath(isFile ? SHCNE_RENAMEITEM : SHCNE_RENAMEFOLDER, path, folder + newName);
        if (newPidl) ILFree(newPidl);
    }
}

}  // namespace utilities
