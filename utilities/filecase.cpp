#include "utilities/filecase.h"

#include <sys/stat.h>

#include "platform/rtl/scope_guard.h"
#include "platform/rtl/text.h"
#include "platform/shell/shnotify.h"
#include "shell/shellcommon.h"

namespace utilities {

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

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
    std::string s = Name;
    switch (Mode) {
        case fcUpperCase:
            for (char& c : s) c = Upper(c);
            break;
        case fcLowerCase:
            for (char& c : s) c = Lower(c);
            break;
        case fcTitleCase:
            for (size_t i = 0; i < s.size(); ++i)
                s[i] = (i == 0 || s[i - 1] == ' ') ? Upper(s[i]) : Lower(s[i]);
            break;
        case fcSentenceCase:
            for (size_t i = 0; i < s.size(); ++i) s[i] = i == 0 ? Upper(s[i]) : Lower(s[i]);
            break;
    }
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
        std::u16string wide = rtl::Utf8ToWide(newName);
        LPITEMIDLIST newPidl = nullptr;
        parent->SetNameOf(Owner, ILFindLastID(pidl), wide.c_str(), kRenameFlags, &newPidl);
        SHChangeNotifyPath(isFile ? SHCNE_RENAMEITEM : SHCNE_RENAMEFOLDER, path, folder + newName);
        if (newPidl) ILFree(newPidl);
    }
}

}  // namespace utilities
