/*
 * Names shell items with item-ID lists. Each item is a two-byte little-endian size that counts its
 * own three-byte header, then a kind byte, then a payload, and a zero size ends the list. A list
 * walks from the desktop through Home, My Computer and its drives (read from /proc/self/mountinfo)
 * or Trash, then one directory entry per path component, and Resolve turns it back into a path.
 * TShellFolder holds the absolute list of one folder and answers every call about a child list by
 * appending that list to its own, checking the disk through FactsOf. Each folder made by
 * BindToObject gets its own cache of entry kinds, which its enumerators fill and sorting reads.
 * The free functions around it copy and compare lists, map paths and special folders to lists, and
 * report file information and drives.
 */
#include "platform/shell/shlobj.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <unordered_map>

#include "platform/rtl/endian.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/names.h"
#include "platform/rtl/text.h"
#include "platform/shell/mimetypes.h"
#include "platform/shell/shcontextmenu.h"

namespace winshell {

// Interface identifiers matched by the QueryInterface methods below.
const IID IID_IMalloc = com::MakeGUID(0x00000002, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IEnumIDList = com::MakeGUID(0x000214F2, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IShellFolder = com::MakeGUID(0x000214E6, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IShellIcon = com::MakeGUID(0x000214E5, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IQueryInfo = com::MakeGUID(0x00021500, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);

namespace {

using Bytes = const uint8_t*;

Bytes B(LPCITEMIDLIST p) { return reinterpret_cast<Bytes>(p); }

// ---- item kinds ----------------------------------------------------------------------
enum : uint8_t { kHome = 1, kComputer = 2, kDrive = 3, kEntry = 4, kTrash = 5 };

// One decoded item: the kind byte and the payload bytes that follow the three-byte header.
struct TItem {
    uint8_t Kind = 0;
    std::string Payload;
};

// Appends one item without a terminator. The size counts the header, so payload "docs" of kind
// kEntry gives the bytes 07 00 04 'd' 'o' 'c' 's'.
void AppendItem(std::string& list, uint8_t kind, std::string_view payload) {
    size_t cb = 3 + payload.size();
    uint8_t hdr[3] = {uint8_t(cb & 0xFF), uint8_t(cb >> 8), kind};
    list.append(reinterpret_cast<const char*>(hdr), 3);
    list.append(payload);
}

// Adds the two zero bytes that end a list and copies the result to task memory. The copy is null
// when ILFromBytes finds the bytes malformed or memory runs out.
LPITEMIDLIST ListFromItems(const std::string& items) {
    std::string all = items;
    all.append(2, '\0');
    return ILFromBytes(all.data(), all.size());
}

// A single path component: non-empty, not "." or "..", and free of slashes and zero bytes, so
// joining it to a folder path never climbs or splits.
bool ValidName(std::string_view n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos &&
           n.find('\0') == std::string_view::npos;
}

// Splits a list into items; false when an item is not one of ours.
bool DecodeItems(LPCITEMIDLIST pidl, std::vector<TItem>& out) {
    // The list is walked by its own sizes up to the zero size. A size below 3 cannot hold the kind
    // byte, so the whole list is refused, although items already read stay in out.
    if (!pidl) return false;
    Bytes p = B(pidl);
    for (;;) {
        uint16_t cb = rtl::LoadLE16(p);
        if (cb == 0) return true;
        if (cb < 3) return false;
        TItem it;
        it.Kind = p[2];
        it.Payload.assign(reinterpret_cast<const char*>(p + 3), cb - 3);
        out.push_back(std::move(it));
        p += cb;
    }
}

// Only an absolute value of the variable counts; an unset, empty or relative value gives the home
// folder plus the fallback.
std::string XdgDir(const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    if (v && *v == '/') return v;
    return HomeFolder() + fallback;
}

// The files folder of the home trash, where Resolve points a Trash item.
std::string TrashFilesDir() { return XdgDir("XDG_DATA_HOME", "/.local/share") + "/Trash/files"; }

// Where a list leads: the desktop, My Computer, or a file-system path.
enum class TNodeKind { Desktop, Computer, Path };
struct TNode {
    TNodeKind Kind = TNodeKind::Desktop;
    // Set only when Kind is TNodeKind::Path.
    std::string Path;
};

// Items must come in the order the desktop hands them out: Home, My Computer or Trash first and
// with empty payloads, a drive only right after My Computer, and entries only once a path is
// known. For example, Computer, Drive "/mnt/usb", Entry "a" resolves to "/mnt/usb/a", and an empty
// list stays the desktop.
bool Resolve(const std::vector<TItem>& items, TNode& node) {
    node = TNode{};
    for (const TItem& it : items) {
        switch (it.Kind) {
            case kHome:
            case kComputer:
            case kTrash:
                if (node.Kind != TNodeKind::Desktop || !it.Payload.empty()) return false;
                if (it.Kind == kComputer) {
                    node.Kind = TNodeKind::Computer;
                } else {
                    node.Kind = TNodeKind::Path;
                    node.Path = it.Kind == kHome ? HomeFolder() : TrashFilesDir();
                }
                break;
            case kDrive:
                // A drive payload is its absolute mount point; zero bytes and "/../" are refused
                // so the node cannot point above the mount.
                if (node.Kind != TNodeKind::Computer || it.Payload.empty() || it.Payload[0] != '/' ||
                    it.Payload.find('\0') != std::string::npos || it.Payload.find("/../") != std::string::npos)
                    return false;
                node.Kind = TNodeKind::Path;
                node.Path = it.Payload;
                break;
            case kEntry:
                if (node.Kind != TNodeKind::Path || !ValidName(it.Payload)) return false;
                // The slash is added only when it is missing, so the root drive "/" with entry "a"
                // gives "/a", not "//a".
                if (node.Path.empty() || node.Path.back() != '/') node.Path += '/';
                node.Path += it.Payload;
                break;
            default:
                return false;
        }
    }
    return true;
}

// Decodes and resolves in one step; false when either step fails.
bool ResolveList(LPCITEMIDLIST pidl, TNode& node) {
    std::vector<TItem> items;
    return DecodeItems(pidl, items) && Resolve(items, node);
}

// Lexically normal absolute path: no empty, "." components, no trailing slash; ".."
// is refused rather than followed.
bool NormalizePath(std::string_view in, std::string& out) {
    // Example: "//a/./b/" gives "/a/b", and "/" or "/./" gives "/". Relative input is refused
    // outright.
    if (in.empty() || in[0] != '/') return false;
    out = "";
    size_t i = 0;
    while (i < in.size()) {
        while (i < in.size() && in[i] == '/') ++i;
        size_t j = in.find('/', i);
        if (j == std::string_view::npos) j = in.size();
        std::string_view comp = in.substr(i, j - i);
        i = j;
        if (comp.empty() || comp == ".") continue;
        if (comp == ".." || comp.find('\0') != std::string_view::npos) return false;
        out += '/';
        out += comp;
    }
    if (out.empty()) out = "/";
    return true;
}

// A typed name may climb with "..": the part up to the last ".." is read as the kernel reads
// it (through links), the rest stays as written, so that the item named is the one a program
// opening the name would reach. Names without ".." come back unchanged.
std::string ResolveDotDot(const std::string& path) {
    // last ends up just past the final ".." component. For "/x/link/../y" it is 10, so realpath
    // resolves "/x/link/..", giving "/p" when link points to "/p/q", and "/y" is appended, giving
    // "/p/y".
    size_t last = std::string::npos;
    for (size_t i = 0; i < path.size();) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (path.compare(i, j - i, "..") == 0) last = j;
        i = j + 1;
    }
    if (last == std::string::npos) return path;
    char resolved[PATH_MAX];
    // When realpath fails the name comes back as typed, and NormalizePath in ParseDisplayName then
    // refuses its "..".
    if (!realpath(path.substr(0, last).c_str(), resolved)) return path;
    std::string out = resolved;
    if (last < path.size()) out += path.substr(last);
    return out;
}

// Items for the components of `path` below `base` (both normal); false when not below.
bool AppendComponents(const std::string& base, const std::string& path, std::string& items) {
    // Equal paths add nothing and succeed. With base "/home/u" and path "/home/u/a/b" the entries
    // "a" and "b" are appended; "/home/uv" is not below, because the character after the base must
    // be a slash.
    std::string_view rest;
    if (path == base) return true;
    if (base == "/") {
        rest = std::string_view(path).substr(1);
    } else {
        if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0 || path[base.size()] != '/')
            return false;
        rest = std::string_view(path).substr(base.size() + 1);
    }
    size_t i = 0;
    // Both paths are normal, so rest holds no empty, "." or ".." component and each piece is a
    // valid entry name.
    while (i <= rest.size()) {
        size_t j = rest.find('/', i);
        if (j == std::string_view::npos) j = rest.size();
        AppendItem(items, kEntry, rest.substr(i, j - i));
        i = j + 1;
    }
    return true;
}

// The root holds every path; otherwise a prefix counts only when it ends on a component boundary,
// so "/home" holds "/home/u" but not "/homework".
bool IsUnder(const std::string& base, const std::string& path) {
    if (base == "/") return true;
    return path == base ||
           (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/');
}

// Items below My Computer for a normal path: the drive with the longest mount point
// holding it, then the components.
bool ComputerItemsFor(const std::string& path, std::string& items) {
    // With drives on "/" and "/home", the path "/home/u/x" picks "/home" and becomes Drive "/home"
    // plus the entries "u" and "x". best points into drives, which lives until the function
    // returns.
    const TDriveInfo* best = nullptr;
    std::vector<TDriveInfo> drives = GetDrives();
    for (const TDriveInfo& d : drives)
        if (IsUnder(d.MountPoint, path) && (!best || d.MountPoint.size() > best->MountPoint.size())) best = &d;
    if (!best) return false;
    AppendItem(items, kDrive, best->MountPoint);
    return AppendComponents(best->MountPoint, path, items);
}

bool DesktopItemsFor(const std::string& path, std::string& items) {
    std::string home;
    // A home of "/" would hold every path, so it is skipped and such paths go through My Computer,
    // as do all paths outside home.
    if (NormalizePath(HomeFolder(), home) && home != "/" && IsUnder(home, path)) {
        AppendItem(items, kHome, "");
        return AppendComponents(home, path, items);
    }
    AppendItem(items, kComputer, "");
    return ComputerItemsFor(path, items);
}

// Matches the mount point exactly; the pointer stays valid only while drives lives.
const TDriveInfo* FindDrive(const std::vector<TDriveInfo>& drives, const std::string& mount) {
    for (const TDriveInfo& d : drives)
        if (d.MountPoint == mount) return &d;
    return nullptr;
}

// The text after the last dot, lower-cased: "archive.tar.gz" gives "gz", while a name without a
// dot, or whose only dot leads it as in ".bashrc", gives "".
std::string LowerExt(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string e = name.substr(dot + 1);
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// The icon is chosen by extension alone, and the executable flag matters only when no list
// matches: an executable "run.sh" gets siExecutable, but an executable "a.png" gets siImage.
int IconForFile(const std::string& name, bool executable) {
    static const char* const images[] = {"bmp", "gif", "png", "jpg", "jpeg", "tif", "tiff", "ico", "pcx", "tga", "dcx"};
    static const char* const archives[] = {"zip", "gz", "tgz", "bz2", "xz", "7z", "tar", "rar"};
    static const char* const texts[] = {"txt", "log", "ini", "cfg", "md", "csv"};
    std::string e = LowerExt(name);
    for (const char* x : images)
        if (e == x) return siImage;
    for (const char* x : archives)
        if (e == x) return siArchive;
    for (const char* x : texts)
        if (e == x) return siText;
    return executable ? siExecutable : siFile;
}

// Without a MIME description a folder is "File Folder" and a file falls back to its upper-cased
// extension, "report.pdf" giving "PDF File", or to "File" when it has none.
std::string TypeNameFor(const std::string& name, bool folder) {
    // The shared MIME database's description when it knows the name.
    std::string description = MimeTypeDescription(MimeTypeForName(name, folder));
    if (!description.empty()) return description;
    if (folder) return "File Folder";
    std::string e = LowerExt(name);
    if (e.empty()) return "File";
    for (char& c : e) c = char(std::toupper(static_cast<unsigned char>(c)));
    return e + " File";
}

// Stops at the first subfolder found. Entries whose type readdir does not give, and symbolic
// links, are checked with stat, so a link to a folder counts. A folder that cannot be opened
// reports none.
bool HasSubfolder(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        if (e->d_type == DT_DIR) { found = true; break; }
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            std::string p = path + "/" + e->d_name;
            if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) { found = true; break; }
        }
    }
    closedir(d);
    return found;
}

// What the shell says about one node: attributes (limited to `ask` where costly), icon,
// names. False when the item does not exist.
struct TFacts {
    // SFGAO flags. SFGAO_HASSUBFOLDER and SFGAO_READONLY appear only when ask names them; callers
    // mask the rest themselves.
    DWORD Attributes = 0;
    // Indexes into the system image list, for the closed and the open state.
    int Icon = siFile;
    int OpenIcon = siFile;
    std::string Name;        // display name in its folder
    std::string Parsing;     // path, or "" without one
    std::string TypeName;
    bool TypeFromName = false;  // the type name is looked up from Name when asked for
    bool Folder = false;
};

// The list is resolved first, so a malformed list fails before any disk access. The desktop and My
// Computer are answered without the disk; every other item must exist.
bool FactsOf(const std::vector<TItem>& items, DWORD ask, TFacts& f) {
    TNode node;
    if (!Resolve(items, node)) return false;
    f = TFacts{};
    if (items.empty()) {
        f.Attributes = SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER;
        f.Icon = f.OpenIcon = siDesktop;
        f.Name = "Desktop";
        f.TypeName = "System Folder";
        return true;
    }
    const TItem& last = items.back();
    if (last.Kind == kComputer) {
        f.Attributes = SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER | SFGAO_HASPROPSHEET;
        f.Icon = f.OpenIcon = siComputer;
        f.Name = "My Computer";
        f.TypeName = "System Folder";
        return true;
    }
    f.Parsing = node.Path;
    struct stat lst;
    // lstat, so a dangling link still exists as an item.
    if (lstat(node.Path.c_str(), &lst) != 0) return false;
    struct stat st = lst;
    bool link = S_ISLNK(lst.st_mode);
    if (link && stat(node.Path.c_str(), &st) != 0) st = lst;  // dangling: a file
    bool folder = S_ISDIR(st.st_mode);
    DWORD a = SFGAO_FILESYSTEM;
    if (folder) a |= SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_DROPTARGET;
    // Finding a subfolder costs a directory scan, so it runs only when asked for.
    if ((ask & SFGAO_HASSUBFOLDER) && folder && HasSubfolder(node.Path)) a |= SFGAO_HASSUBFOLDER;
    if ((ask & SFGAO_READONLY) && access(node.Path.c_str(), W_OK) != 0) a |= SFGAO_READONLY;
    if (last.Kind == kDrive) {
        std::vector<TDriveInfo> drives = GetDrives();
        const TDriveInfo* d = FindDrive(drives, last.Payload);
        // A drive item whose mount point is gone from the mount table no longer exists.
        if (!d) return false;
        a |= SFGAO_CANLINK | SFGAO_HASPROPSHEET;
        bool removable = d->Type == DRIVE_REMOVABLE || d->Type == DRIVE_CDROM;
        if (removable) a |= SFGAO_REMOVABLE;
        f.Icon = f.OpenIcon = removable ? siDriveRemovable : siDriveFixed;
        // The label is the last component of the mount point, "/" being "File System";
        // "/media/usb" with letter D gives "usb (D:)".
        std::string label = d->MountPoint == "/" ? "File System" : d->MountPoint.substr(d->MountPoint.rfind('/') + 1);
        f.Name = d->Letter ? label + " (" + d->Letter + ":)" : label;
        f.TypeName = removable ? "Removable Disk" : "Local Disk";
    } else if (last.Kind == kHome || last.Kind == kTrash) {
        a |= SFGAO_HASPROPSHEET;
        f.Icon = f.OpenIcon = last.Kind == kHome ? siHome : siTrash;
        f.Name = last.Kind == kHome ? "Home" : "Trash";
        f.TypeName = "System Folder";
    } else {
        a |= SFGAO_CANCOPY | SFGAO_CANMOVE | SFGAO_CANLINK | SFGAO_CANRENAME | SFGAO_CANDELETE | SFGAO_HASPROPSHEET;
        if (link) a |= SFGAO_LINK;
        // Payload is non-empty here because Resolve accepted it through ValidName.
        if (last.Payload[0] == '.') a |= SFGAO_HIDDEN;
        f.Name = last.Payload;
        f.TypeFromName = true;
        f.Folder = folder;
        if (folder) {
            f.Icon = siFolder;
            f.OpenIcon = siFolderOpen;
        } else {
            // A link to a file shows the link icon whatever its target. Executable means a regular
            // file with any execute bit set.
            f.Icon = f.OpenIcon = link ? siLink : IconForFile(last.Payload, S_ISREG(st.st_mode) && (st.st_mode & 0111));
        }
    }
    f.Attributes = a;
    return true;
}

// ---- task allocator ----------------------------------------------------------------
class TMalloc final : public IMalloc {
public:
    // A single static instance backs SHGetMalloc, so AddRef and Release always answer 1 and never
    // delete it. Alloc and Free go to the task allocator, the same memory ILFree and
    // StrRetToString release.
    HRESULT QueryInterface(const IID& riid, void** ppv) override {
        if (!ppv) return com::E_POINTER;
        if (riid == com::IID_IUnknown || riid == IID_IMalloc) {
            *ppv = static_cast<IMalloc*>(this);
            return com::S_OK;
        }
        *ppv = nullptr;
        return com::E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    void* Alloc(size_t cb) override { return com::CoTaskMemAlloc(cb); }
    void* Realloc(void*, size_t) override { return nullptr; }
    void Free(void* pv) override { com::CoTaskMemFree(pv); }
    size_t GetSize(void*) override { return size_t(-1); }
    int DidAlloc(void*) override { return -1; }
    void HeapMinimize() override {}
};

// "1.50 KB", "12.3 MB": three significant digits, as the shell writes sizes.
std::string ByteSizeText(uint64_t bytes) {
    // Sizes under 1024 are exact bytes. Otherwise v starts in KB and moves up a unit while it is
    // 1000 or more, keeping three digits: 1536 gives "1.50 KB", and 1047552 (1023 KB) gives 0.999
    // MB, shown as "0.99 MB". PB is the last unit, so larger sizes show more digits.
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
    double v = double(bytes) / 1024;
    size_t u = 0;
    while (v >= 1000 && u + 1 < sizeof units / sizeof units[0]) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    // Truncated, not rounded, so a size never reads larger than it is.
    if (v < 10) std::snprintf(buf, sizeof buf, "%.2f %s", std::floor(v * 100) / 100, units[u]);
    else if (v < 100) std::snprintf(buf, sizeof buf, "%.1f %s", std::floor(v * 10) / 10, units[u]);
    else std::snprintf(buf, sizeof buf, "%.0f %s", std::floor(v), units[u]);
    return buf;
}

class TInfoTip final : public com::TRefCounted, public IQueryInfo {
public:
    // Holds finished tip text; each GetInfoTip hands out a fresh UTF-16 copy in task memory, which
    // the caller frees.
    explicit TInfoTip(std::string text) : FText(std::move(text)) {}
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT QueryInterface(const IID& riid, void** ppv) override {
        if (!ppv) return com::E_POINTER;
        if (riid == com::IID_IUnknown || riid == IID_IQueryInfo) {
            *ppv = static_cast<IQueryInfo*>(this);
            AddRef();
            return com::S_OK;
        }
        *ppv = nullptr;
        return com::E_NOINTERFACE;
    }
    HRESULT GetInfoTip(DWORD, com::LPOLESTR* tip) override {
        if (!tip) return com::E_POINTER;
        *tip = com::TaskAllocString(rtl::Utf8ToWide(FText));
        return *tip ? com::S_OK : com::E_OUTOFMEMORY;
    }
    HRESULT GetInfoFlags(DWORD* flags) override {
        if (!flags) return com::E_POINTER;
        *flags = 0;
        return com::S_OK;
    }

private:
    std::string FText;
};

// ---- folders -------------------------------------------------------------------------
template <class... I>
class TUnknownImpl : public com::TRefCounted, public I... {
public:
    // Lets one reference count serve all the listed interfaces; each final class answers
    // QueryInterface itself.
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
};

// Upper bound on the names remembered per folder: enumeration stops adding at it, and
// IsFolderCached empties the cache when it is reached.
constexpr size_t kKindCacheLimit = 500000;

// Adds the slash only when the folder lacks one, so "/" and "a" give "/a".
std::string JoinPath(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path.append(name);
    return path;
}

// Whether each entry of a directory is a folder, by name; sorting asks often.
struct TNameHash {
    using is_transparent = void;
    // With is_transparent and std::equal_to<>, the cache can be searched by string_view without
    // building a string.
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
using TKindCache = std::unordered_map<std::string, bool, TNameHash, std::equal_to<>>;

// Each Next hands out one-item lists relative to the folder, allocated with ListFromItems. A
// directory is opened on the first request, not when the enumerator is made.
class TEnumIDList final : public TUnknownImpl<IEnumIDList> {
public:
    // Fixed items (the desktop's, the computer's) or a directory read as it goes; what the
    // directory tells of each entry's kind goes into the folder's cache.
    TEnumIDList(std::vector<std::string> fixed, std::string dir, DWORD flags,
                std::shared_ptr<TKindCache> kinds = nullptr)
        : FFixed(std::move(fixed)), FDir(std::move(dir)), FFlags(flags), FKinds(std::move(kinds)) {}
    ~TEnumIDList() override { if (FHandle) closedir(FHandle); }
    HRESULT QueryInterface(const IID& riid, void** ppv) override {
        if (!ppv) return com::E_POINTER;
        if (riid == com::IID_IUnknown || riid == IID_IEnumIDList) {
            *ppv = static_cast<IEnumIDList*>(this);
            AddRef();
            return com::S_OK;
        }
        *ppv = nullptr;
        return com::E_NOINTERFACE;
    }
    // Fills up to celt entries, and an allocation failure stops early. S_FALSE tells the caller
    // that fewer than celt came, with fetched giving the count.
    HRESULT Next(ULONG celt, LPITEMIDLIST* rgelt, ULONG* fetched) override {
        if (!rgelt) return com::E_POINTER;
        ULONG n = 0;
        std::string item;
        while (n < celt && NextItem(item)) {
            rgelt[n] = ListFromItems(item);
            if (!rgelt[n]) break;
            ++n;
        }
        if (fetched) *fetched = n;
        return n == celt ? com::S_OK : com::S_FALSE;
    }
    // Reads and drops items without allocating any.
    HRESULT Skip(ULONG celt) override {
        std::string item;
        for (ULONG i = 0; i < celt; ++i)
            if (!NextItem(item)) return com::S_FALSE;
        return com::S_OK;
    }
    HRESULT Reset() override {
        FIndex = 0;
        if (FHandle) rewinddir(FHandle);
        return com::S_OK;
    }
    // The clone shares the kind cache but starts from the first item, not from this enumerator's
    // position.
    HRESULT Clone(IEnumIDList** ppenum) override {
        if (!ppenum) return com::E_POINTER;
        *ppenum = new TEnumIDList(FFixed, FDir, FFlags, FKinds);
        (*ppenum)->AddRef();
        return com::S_OK;
    }

private:
    bool NextItem(std::string& item) {
        item.clear();
        // An empty FDir means the fixed list.
        if (FDir.empty()) {
            if (FIndex >= FFixed.size()) return false;
            item = FFixed[FIndex++];
            return true;
        }
        if (!FHandle) {
            // A failed open is remembered, so later calls return false without retrying.
            if (FOpenFailed) return false;
            FHandle = opendir(FDir.c_str());
            if (!FHandle) { FOpenFailed = true; return false; }
        }
        while (dirent* e = readdir(FHandle)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            if (e->d_name[0] == '.' && !(FFlags & SHCONTF_INCLUDEHIDDEN)) continue;
            bool folder = e->d_type == DT_DIR;
            // Links and entries of unknown type are looked up with stat, so a link to a folder
            // lists as a folder and a dangling one as a file.
            if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
                struct stat st;
                std::string p = FDir + "/" + e->d_name;
                folder = stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            // The kind is recorded before the folder and non-folder filter, so entries left out
            // still spare IsFolderCached a stat later.
            if (FKinds && FKinds->size() < kKindCacheLimit) (*FKinds)[e->d_name] = folder;
            if (folder ? !(FFlags & SHCONTF_FOLDERS) : !(FFlags & SHCONTF_NONFOLDERS)) continue;
            AppendItem(item, kEntry, e->d_name);
            return true;
        }
        return false;
    }

    // Complete encoded items without a terminator, used when FDir is empty.
    std::vector<std::string> FFixed;
    size_t FIndex = 0;
    std::string FDir;
    DWORD FFlags;
    DIR* FHandle = nullptr;
    bool FOpenFailed = false;
    std::shared_ptr<TKindCache> FKinds;
};

// Renames without ever replacing an existing target: 0 on success, otherwise -1 with errno set,
// EEXIST when the target is there.
int RenameNoReplace(const char* from, const char* to) {
#ifdef SYS_renameat2
    if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1u /* RENAME_NOREPLACE */) == 0) return 0;
    // Only a kernel or file system that lacks the call or the flag falls through; any other
    // failure, EEXIST among them, is final.
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    // File systems without the flag: a hard link cannot replace, folders are checked first.
    struct stat st;
    if (lstat(to, &st) == 0) { errno = EEXIST; return -1; }
    if (lstat(from, &st) != 0) return -1;
    // link fails with EEXIST if the target exists, so a file never replaces one, and the source is
    // unlinked only after the new name exists. Folders cannot be hard-linked, so they rely on the
    // lstat check above.
    if (!S_ISDIR(st.st_mode) && link(from, to) == 0) return unlink(from);
    return rename(from, to);
}

// Any errno not listed becomes E_FAIL.
HRESULT HresultFromErrno(int e) {
    switch (e) {
        case ENOENT: return HRESULT_FILE_NOT_FOUND;
        case ENOTDIR: return HRESULT_PATH_NOT_FOUND;
        case EACCES:
        case EPERM: return HRESULT_ACCESS_DENIED;
        case EEXIST:
        case ENOTEMPTY: return HRESULT_ALREADY_EXISTS;
        default: return com::E_FAIL;
    }
}

class TShellFolder final : public TUnknownImpl<IShellFolder, IShellIcon> {
public:
    // The node is resolved once here; later calls rely on FNode for the folder's path.
    explicit TShellFolder(std::string items) : FItems(std::move(items)) {
        std::string all = FItems;
        all.append(2, '\0');
        std::vector<TItem> decoded;
        DecodeItems(reinterpret_cast<LPCITEMIDLIST>(all.data()), decoded);
        Resolve(decoded, FNode);
    }
    HRESULT QueryInterface(const IID& riid, void** ppv) override {
        if (!ppv) return com::E_POINTER;
        if (riid == com::IID_IUnknown || riid == IID_IShellFolder) {
            *ppv = static_cast<IShellFolder*>(this);
        } else if (riid == IID_IShellIcon) {
            *ppv = static_cast<IShellIcon*>(this);
        } else {
            *ppv = nullptr;
            return com::E_NOINTERFACE;
        }
        AddRef();
        return com::S_OK;
    }

    HRESULT ParseDisplayName(HWND, void*, const char16_t* name, ULONG* eaten, LPITEMIDLIST* pidl,
                             DWORD* attributes) override {
        // Accepts an absolute path, or a name relative to this folder when the folder has a path,
        // and returns a list relative to this folder. The item must exist by lstat, and a name
        // outside this folder fails with E_INVALIDARG.
        if (!pidl) return com::E_POINTER;
        *pidl = nullptr;
        if (!name) return com::E_INVALIDARG;
        return com::SafeCall([&]() -> HRESULT {
            std::string text = rtl::WideToName(name);
            std::string path;
            if (text.empty()) return com::E_INVALIDARG;
            if (text[0] != '/') {
                if (FNode.Kind != TNodeKind::Path) return com::E_INVALIDARG;
                text = FNode.Path + "/" + text;
            }
            // ".." is first read through links by ResolveDotDot, then the name is made normal.
            if (!NormalizePath(ResolveDotDot(text), path)) return com::E_INVALIDARG;
            struct stat st;
            if (lstat(path.c_str(), &st) != 0) return HresultFromErrno(errno);
            std::string items;
            bool ok = false;
            // The desktop reaches items through Home or My Computer, My Computer only through its
            // drives, and a path folder only below itself.
            switch (FNode.Kind) {
                case TNodeKind::Desktop: ok = DesktopItemsFor(path, items); break;
                case TNodeKind::Computer: ok = ComputerItemsFor(path, items); break;
                case TNodeKind::Path: {
                    std::string base;
                    ok = NormalizePath(FNode.Path, base) && AppendComponents(base, path, items);
                    break;
                }
            }
            if (!ok) return com::E_INVALIDARG;
            *pidl = ListFromItems(items);
            if (!*pidl) return com::E_OUTOFMEMORY;
            // The whole name counts as eaten.
            if (eaten) *eaten = ULONG(std::char_traits<char16_t>::length(name));
            // Attributes are fetched only when the caller names some, through GetAttributesOf on
            // the new list.
            if (attributes && *attributes) {
                LPCITEMIDLIST one = *pidl;
                GetAttributesOf(1, &one, attributes);
            }
            return com::S_OK;
        });
    }

    HRESULT EnumObjects(HWND, DWORD flags, IEnumIDList** ppenum) override {
        if (!ppenum) return com::E_POINTER;
        *ppenum = nullptr;
        // The desktop lists Home and My Computer, and My Computer one item per mounted drive, both
        // only when folders are asked for. A path folder is checked before the enumerator is made:
        // it must be a directory the caller may read and search.
        return com::SafeCall([&]() -> HRESULT {
            std::vector<std::string> fixed;
            std::string dir;
            if (FNode.Kind == TNodeKind::Desktop) {
                if (flags & SHCONTF_FOLDERS) {
                    std::string it;
                    AppendItem(it, kHome, "");
                    fixed.push_back(it);
                    it.clear();
                    AppendItem(it, kComputer, "");
                    fixed.push_back(it);
                }
            } else if (FNode.Kind == TNodeKind::Computer) {
                if (flags & SHCONTF_FOLDERS)
                    for (const TDriveInfo& d : GetDrives()) {
                        std::string it;
                        AppendItem(it, kDrive, d.MountPoint);
                        fixed.push_back(it);
                    }
            } else {
                struct stat st;
                if (stat(FNode.Path.c_str(), &st) != 0) return HresultFromErrno(errno);
                if (!S_ISDIR(st.st_mode)) return HRESULT_PATH_NOT_FOUND;
                if (access(FNode.Path.c_str(), R_OK | X_OK) != 0) return HresultFromErrno(errno);
                dir = FNode.Path;
            }
            *ppenum = new TEnumIDList(std::move(fixed), std::move(dir), flags, dir.empty() ? nullptr : FKindCache);
            (*ppenum)->AddRef();
            return com::S_OK;
        }, com::E_OUTOFMEMORY);
    }

    HRESULT BindToObject(LPCITEMIDLIST pidl, void*, const IID& riid, void** ppv) override {
        if (!ppv) return com::E_POINTER;
        *ppv = nullptr;
        if (!pidl) return com::E_INVALIDARG;
        // The child list, without its terminator, is added to this folder's list, and the item
        // must exist and be a folder. The new folder starts with its own empty kind cache.
        return com::SafeCall([&]() -> HRESULT {
            std::string items = FItems;
            size_t size = ILGetSize(pidl);
            // A list shorter than its two-byte terminator is refused.
            if (size < 2) return com::E_INVALIDARG;
            items.append(reinterpret_cast<const char*>(pidl), size - 2);
            std::string all = items;
            all.append(2, '\0');
            std::vector<TItem> decoded;
            TFacts facts;
            if (!DecodeItems(reinterpret_cast<LPCITEMIDLIST>(all.data()), decoded) ||
                !FactsOf(decoded, 0, facts))
                return HRESULT_FILE_NOT_FOUND;
            if (!(facts.Attributes & SFGAO_FOLDER)) return com::E_INVALIDARG;
            com::ComPtr<TShellFolder> f(new TShellFolder(std::move(items)));
            return f->QueryInterface(riid, ppv);
        });
    }

    HRESULT CompareIDs(intptr_t, LPCITEMIDLIST a, LPCITEMIDLIST b) override {
        // Folders sort before files, then names by CompareNames. The sign travels in the low 16
        // bits of the result: -1 becomes 0xFFFF and 1 becomes 0x0001.
        return com::SafeCall([&]() -> HRESULT {
            int r = 0;
            std::string_view na, nb;
            // One-item entries of this folder skip FactsOf and use the kind cache instead.
            if (EntryName(a, na) && EntryName(b, nb)) {
                // Two items of this folder: sorting asks often, so what each is stays known.
                bool da = IsFolderCached(na), db = IsFolderCached(nb);
                r = da != db ? (da ? -1 : 1) : CompareNames(na, nb);
            } else {
                TFacts fa, fb;
                bool oka = FactsFor(a, 0, fa), okb = FactsFor(b, 0, fb);
                // (the names of two items of other folders)
                if (oka != okb) {
                    // Items that resolve sort before those that do not; two items that both fail
                    // fall through to default facts and compare equal.
                    r = oka ? -1 : 1;
                } else {
                    bool da = fa.Attributes & SFGAO_FOLDER, db = fb.Attributes & SFGAO_FOLDER;
                    r = da != db ? (da ? -1 : 1) : CompareNames(fa.Name, fb.Name);
                }
            }
            return HRESULT(uint16_t(int16_t(r)));
        });
    }

    // CompareIDs' order of two entries of this folder as bytes: folders first, then the
    // name folded as strncasecmp folds it, a zero byte (no name holds one, so a name that
    // begins another comes first), then the name as it stands.
    bool AppendCompareKey(LPCITEMIDLIST rel, std::string& key) const {
        // Example: the folder "B" gives "\0b\0B" and the file "a" gives "\1a\0a", so the folder
        // comes first; "ab" comes before "abc" because the zero after "ab" is below 'c'; and "A"
        // comes before "a" in the final part, as memcmp orders them. On false, key is left
        // unchanged.
        std::string_view name;
        if (!EntryName(rel, name)) return false;
        size_t at = key.size();
        // One kind byte, the folded name, a zero byte and the name itself: 2n + 2 bytes.
        key.resize(at + 2 * name.size() + 2);
        char* p = key.data() + at;
        *p++ = IsFolderCached(name) ? '\0' : '\1';
        for (char c : name) *p++ = char(std::tolower(uint8_t(c)));
        *p++ = '\0';
        std::memcpy(p, name.data(), name.size());
        return true;
    }

    HRESULT GetAttributesOf(ULONG count, LPCITEMIDLIST* pidls, DWORD* inOut) override {
        if (!inOut) return com::E_POINTER;
        if (count > 0 && !pidls) return com::E_INVALIDARG;
        // The flags of every item are ANDed together, then limited to those asked for in inOut. A
        // count of 0 answers 0. If any item fails, inOut becomes 0, and SFGAO_VALIDATE turns the
        // error into file-not-found.
        return com::SafeCall([&]() -> HRESULT {
            DWORD ask = *inOut;
            if (count == 0) {
                *inOut = 0;
                return com::S_OK;
            }
            // Starts with every bit set, so the first item decides the value.
            DWORD result = ~DWORD(0);
            for (ULONG i = 0; i < count; ++i) {
                TFacts f;
                if (!FactsFor(pidls[i], ask, f)) {
                    *inOut = 0;
                    return (ask & SFGAO_VALIDATE) ? HRESULT_FILE_NOT_FOUND : com::E_INVALIDARG;
                }
                result &= f.Attributes;
            }
            *inOut = result & ask;
            return com::S_OK;
        });
    }

    HRESULT GetUIObjectOf(HWND, ULONG count, LPCITEMIDLIST* pidls, const IID& riid, unsigned*, void** ppv) override {
        if (!ppv) return com::E_POINTER;
        *ppv = nullptr;
        if (count == 0 || !pidls) return com::E_INVALIDARG;
        if (riid == IID_IQueryInfo) {
            // Info tips are given for exactly one item; an item without a path describes only its
            // type.
            return com::SafeCall([&]() -> HRESULT {
                TFacts f;
                if (count != 1 || !FactsFor(pidls[0], 0, f)) return com::E_INVALIDARG;
                std::string type = f.TypeFromName ? TypeNameFor(f.Name, f.Folder) : f.TypeName;
                std::string text = f.Parsing.empty() ? "Type: " + type : InfoTipOfPath(f.Parsing, type);
                com::ComPtr<TInfoTip> tip(new TInfoTip(text));
                return tip->QueryInterface(riid, ppv);
            });
        }
        if (riid != IID_IContextMenu && riid != IID_IContextMenu2) return com::E_NOINTERFACE;
        // Context menus are given only for items with a path, so the desktop and My Computer are
        // refused, and all the paths go to one menu.
        return com::SafeCall([&]() -> HRESULT {
            std::vector<std::string> paths;
            for (ULONG i = 0; i < count; ++i) {
                TFacts f;
                if (!FactsFor(pidls[i], 0, f) || f.Parsing.empty()) return com::E_INVALIDARG;
                paths.push_back(f.Parsing);
            }
            return CreateFileContextMenu(paths, riid, ppv);
        });
    }

    HRESULT GetDisplayNameOf(LPCITEMIDLIST pidl, DWORD flags, STRRET* result) override {
        if (!result) return com::E_POINTER;
        result->uType = STRRET_CSTR;
        result->cStr[0] = 0;
        return com::SafeCall([&]() -> HRESULT {
            // An entry of this folder is named by its item, without asking the disk: the
            // name stands in the list, ended by the list's terminator.
            std::string_view entry;
            if (EntryName(pidl, entry)) {
                // A full parsing name joins the folder path and the entry name.
                if ((flags & SHGDN_FORPARSING) && !(flags & SHGDN_INFOLDER))
                    return SetWide(*result, JoinPath(FNode.Path, entry));
                // Offset 3 skips the item's header; EntryName checked that the terminator follows
                // the name, so the text ends right there.
                result->uType = STRRET_OFFSET;
                result->uOffset = 3;
                return com::S_OK;
            }
            TFacts f;
            if (!FactsFor(pidl, 0, f)) return com::E_INVALIDARG;
            std::string name;
            if ((flags & SHGDN_FORPARSING) && !f.Parsing.empty()) {
                // For a parsing name within the folder, the last component is used; the root "/"
                // has an empty last component, so the full path is used instead.
                name = (flags & SHGDN_INFOLDER) ? f.Parsing.substr(f.Parsing.rfind('/') + 1) : f.Parsing;
                if (name.empty()) name = f.Parsing;
            } else {
                name = f.Name;
            }
            // Names that fill cStr or hold a zero byte go back as UTF-16 in task memory.
            if (name.size() >= sizeof result->cStr || name.find('\0') != std::string::npos) return SetWide(*result, name);
            std::memcpy(result->cStr, name.c_str(), name.size() + 1);
            return com::S_OK;
        });
    }

    HRESULT SetNameOf(HWND, LPCITEMIDLIST pidl, const char16_t* newName, DWORD, LPITEMIDLIST* newPidl) override {
        if (newPidl) *newPidl = nullptr;
        if (!pidl || !newName) return com::E_INVALIDARG;
        // Renames one entry of a path folder in place, never replacing an existing name; the same
        // name does nothing. newPidl gets a one-item list of the new name relative to this folder,
        // or stays null when it could not be allocated.
        return com::SafeCall([&]() -> HRESULT {
            std::vector<TItem> rel;
            if (!DecodeItems(pidl, rel) || rel.size() != 1 || rel[0].Kind != kEntry || FNode.Kind != TNodeKind::Path)
                return com::E_INVALIDARG;
            std::string name = rtl::WideToName(newName);
            if (!ValidName(name)) return com::E_INVALIDARG;
            std::string from = FNode.Path + "/" + rel[0].Payload;
            std::string to = FNode.Path + "/" + name;
            if (from != to && RenameNoReplace(from.c_str(), to.c_str()) != 0) return HresultFromErrno(errno);
            if (newPidl) {
                std::string it;
                AppendItem(it, kEntry, name);
                *newPidl = ListFromItems(it);
            }
            return com::S_OK;
        });
    }

    HRESULT GetIconOf(LPCITEMIDLIST pidl, unsigned flags, int* iconIndex) override {
        if (!iconIndex) return com::E_POINTER;
        return com::SafeCall([&]() -> HRESULT {
            TFacts f;
            // An unknown item answers S_FALSE and leaves iconIndex unchanged.
            if (!FactsFor(pidl, 0, f)) return com::S_FALSE;
            *iconIndex = (flags & GIL_OPENICON) ? f.OpenIcon : f.Icon;
            return com::S_OK;
        });
    }

private:
    // strcasecmp, then strcmp, over names that hold no zero byte.
    static HRESULT SetWide(STRRET& result, const std::string& text) {
        // The result becomes a UTF-16 copy in task memory, which StrRetToString frees; uType
        // changes only when the copy succeeds.
        result.pOleStr = com::TaskAllocString(rtl::NameToWide(text));
        if (!result.pOleStr) return com::E_OUTOFMEMORY;
        result.uType = STRRET_WSTR;
        return com::S_OK;
    }

    // Case-insensitive over the common prefix, then the shorter name first, then byte order over
    // the prefix. "ab" and "AB" fold equal and are the same length, so "AB" comes first because
    // 'A' is below 'a'. Results are -1, 0 or 1.
    static int CompareNames(std::string_view a, std::string_view b) {
        size_t n = std::min(a.size(), b.size());
        int r = strncasecmp(a.data(), b.data(), n);
        if (r == 0) r = a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
        if (r == 0) r = std::memcmp(a.data(), b.data(), n);
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }

    // The name of a one-item list of a file-system entry of this folder, in the list's bytes.
    bool EntryName(LPCITEMIDLIST rel, std::string_view& name) const {
        // A size of at least 4 means a name of one byte or more, and the size right after the item
        // must be zero, so only one-item lists qualify. The view points into rel's bytes and lives
        // only as long as they do.
        if (!rel || FNode.Kind != TNodeKind::Path) return false;
        const uint8_t* p = B(rel);
        uint16_t cb = rtl::LoadLE16(p);
        if (cb < 4 || p[2] != kEntry || rtl::LoadLE16(p + cb) != 0) return false;
        name = std::string_view(reinterpret_cast<const char*>(p + 3), cb - 3);
        return ValidName(name);
    }

    // A name not yet seen is checked with stat, following links, and remembered; when the cache
    // already holds kKindCacheLimit names it is emptied first. A missing entry reads as not a
    // folder.
    bool IsFolderCached(std::string_view name) const {
        auto it = FKindCache->find(name);
        if (it != FKindCache->end()) return it->second;
        if (FKindCache->size() >= kKindCacheLimit) FKindCache->clear();
        struct stat st;
        std::string path = FNode.Path + "/";
        path.append(name);
        bool folder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        FKindCache->emplace(std::string(name), folder);
        return folder;
    }

    bool FactsFor(LPCITEMIDLIST rel, DWORD ask, TFacts& f) const {
        if (!rel) return false;
        // Appends rel with its terminator to the folder's list, making the absolute list that
        // FactsOf needs.
        std::string all = FItems;
        all.append(reinterpret_cast<const char*>(rel), ILGetSize(rel));
        std::vector<TItem> items;
        return DecodeItems(reinterpret_cast<LPCITEMIDLIST>(all.data()), items) && FactsOf(items, ask, f);
    }

    std::string FItems;  // the folder's absolute list without terminator
    // What FItems resolves to, fixed when the folder is made.
    TNode FNode;
    // Shared with this folder's directory enumerators, which fill it as they read.
    std::shared_ptr<TKindCache> FKindCache = std::make_shared<TKindCache>();
};

// Turns a backslash and three octal digits into one byte, the way mountinfo writes spaces and
// other special characters in paths: "\040" becomes a space. The first digit must be 0 to 3, so
// the value fits a byte; anything else stays as written.
std::string Unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
            s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// File system types whose mounts are left out of the drive list.
bool PseudoFs(const std::string& type) {
    static const char* const pseudo[] = {"proc",   "sysfs",     "cgroup",     "cgroup2",  "devpts",   "devtmpfs",
                                         "mqueue", "securityfs", "debugfs",   "tracefs",  "pstore",   "bpf",
                                         "configfs", "fusectl",  "hugetlbfs", "autofs",   "binfmt_misc",
                                         "efivarfs", "nsfs",     "rpc_pipefs", "selinuxfs", "overlay", "squashfs"};
    for (const char* p : pseudo)
        if (type == p) return true;
    return false;
}

// Mounts under these roots are left out, except those under /run/media/, which stay listed
// although /run is otherwise excluded.
bool SystemMount(const std::string& mp) {
    static const char* const roots[] = {"/proc", "/sys", "/dev", "/run", "/boot/efi", "/snap"};
    if (mp.rfind("/run/media/", 0) == 0) return false;
    for (const char* r : roots)
        if (IsUnder(r, mp)) return true;
    return false;
}

// Reads the sysfs removable flag for the device, then the one a level up, where a partition's disk
// keeps it. No readable flag means not removable.
bool RemovableBlock(unsigned major, unsigned minor) {
    char path[96];
    for (const char* tail : {"removable", "../removable"}) {
        std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/%s", major, minor, tail);
        std::ifstream f(path);
        int v = 0;
        if (f >> v) return v == 1;
    }
    return false;
}

}  // namespace

// ---- item-ID lists -----------------------------------------------------------------
size_t ILGetSize(LPCITEMIDLIST pidl) {
    // Counts every item plus the two-byte terminator: one item of size 7 gives 9, and the empty
    // list gives 2. Null gives 0.
    if (!pidl) return 0;
    Bytes p = B(pidl);
    size_t size = 0;
    for (;;) {
        uint16_t cb = rtl::LoadLE16(p + size);
        size += 2;
        if (cb == 0) return size;
        size += cb - 2;
    }
}

LPITEMIDLIST ILFromBytes(const void* data, size_t size) {
    // Only bytes that pass the layout check are copied, so a malformed list gives null.
    if (!ILIsWellFormed(data, size)) return nullptr;
    void* block = com::CoTaskMemAlloc(size);
    if (!block) return nullptr;
    std::memcpy(block, data, size);
    return static_cast<LPITEMIDLIST>(block);
}

bool ILIsWellFormed(const void* data, size_t size) {
    if (!data) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t pos = 0;
    for (;;) {
        // size - pos cannot wrap, because pos never passes size.
        if (size - pos < 2) return false;
        uint16_t cb = rtl::LoadLE16(p + pos);
        // The terminator must be the last two bytes; extra bytes after it are refused.
        if (cb == 0) return pos + 2 == size;
        if (cb < 2 || cb > size - pos) return false;
        pos += cb;
    }
}

LPITEMIDLIST ILClone(LPCITEMIDLIST pidl) {
    if (!pidl) return nullptr;
    // The size is found by walking the list, so the list must be well formed.
    size_t size = ILGetSize(pidl);
    void* block = com::CoTaskMemAlloc(size);
    if (block) std::memcpy(block, pidl, size);
    return static_cast<LPITEMIDLIST>(block);
}

LPITEMIDLIST ILCombine(LPCITEMIDLIST parent, LPCITEMIDLIST child) {
    // A null side gives a copy of the other, and both null give null.
    if (!parent) return ILClone(child);
    if (!child) return ILClone(parent);
    // The parent's terminator is dropped and the child's kept: a parent of 9 bytes and a child of
    // 9 give 16.
    size_t a = ILGetSize(parent) - 2, b = ILGetSize(child);
    uint8_t* block = static_cast<uint8_t*>(com::CoTaskMemAlloc(a + b));
    if (!block) return nullptr;
    std::memcpy(block, parent, a);
    std::memcpy(block + a, child, b);
    return reinterpret_cast<LPITEMIDLIST>(block);
}

LPITEMIDLIST ILFindLastID(LPCITEMIDLIST pidl) {
    // Returns the last item, or the terminator itself for an empty list.
    if (!pidl) return nullptr;
    uint8_t* p = const_cast<uint8_t*>(B(pidl));
    uint8_t* last = p;
    for (;;) {
        uint16_t cb = rtl::LoadLE16(p);
        if (cb == 0) return reinterpret_cast<LPITEMIDLIST>(last);
        last = p;
        p += cb;
    }
}

bool ILRemoveLastID(LPITEMIDLIST pidl) {
    // Zeroes the size of the last item so that it becomes the terminator; the block keeps its
    // length. False for null or empty lists.
    if (!pidl || rtl::LoadLE16(B(pidl)) == 0) return false;
    uint8_t* last = reinterpret_cast<uint8_t*>(ILFindLastID(pidl));
    last[0] = last[1] = 0;
    return true;
}

bool ILIsEqual(LPCITEMIDLIST a, LPCITEMIDLIST b) {
    // Two nulls are equal; otherwise the lists must match byte for byte, sizes included.
    if (!a || !b) return a == b;
    size_t sa = ILGetSize(a), sb = ILGetSize(b);
    return sa == sb && std::memcmp(a, b, sa) == 0;
}

bool ILIsParent(LPCITEMIDLIST parent, LPCITEMIDLIST child, bool immediate) {
    // The child must start with the parent's bytes, the parent must end on one of the child's item
    // boundaries, and the child must be longer, so a list is not its own parent. immediate then
    // asks that exactly one item follows.
    if (!parent || !child) return false;
    size_t sp = ILGetSize(parent) - 2, sc = ILGetSize(child) - 2;
    if (sp > sc || std::memcmp(parent, child, sp) != 0) return false;
    // The parent must end on an item boundary of the child.
    Bytes c = B(child);
    size_t pos = 0;
    while (pos < sp) pos += rtl::LoadLE16(c + pos);
    if (pos != sp || sp == sc) return false;
    if (!immediate) return true;
    uint16_t cb = rtl::LoadLE16(c + sp);
    return rtl::LoadLE16(c + sp + cb) == 0;
}

void ILFree(LPITEMIDLIST pidl) { com::CoTaskMemFree(pidl); }

HRESULT SHGetMalloc(IMalloc** ppMalloc) {
    // One static allocator is handed out; no reference is added because TMalloc counts none.
    static TMalloc malloc;
    if (!ppMalloc) return com::E_POINTER;
    *ppMalloc = &malloc;
    return com::S_OK;
}

// The desktop folder is the one with an empty list.
HRESULT SHGetDesktopFolder(IShellFolder** ppshf) {
    if (!ppshf) return com::E_POINTER;
    *ppshf = nullptr;
    return com::SafeCall([&]() -> HRESULT {
        *ppshf = new TShellFolder("");
        (*ppshf)->AddRef();
        return com::S_OK;
    }, com::E_OUTOFMEMORY);
}

bool AppendCompareKey(IShellFolder* folder, LPCITEMIDLIST pidl, std::string& key) {
    // Only folders of this module give keys; any other folder, or an item that is not one of that
    // folder's own entries, gives false.
    auto* own = dynamic_cast<TShellFolder*>(folder);
    return own && own->AppendCompareKey(pidl, key);
}

bool StrRetToString(STRRET& strret, LPCITEMIDLIST pidl, std::string& text) {
    text.clear();
    // A UTF-16 result is freed and cleared, so a STRRET of that kind can be read only once. An
    // offset must find a zero byte inside the list, else false; a null list has size 0, so every
    // offset fails.
    switch (strret.uType) {
        case STRRET_WSTR:
            if (!strret.pOleStr) return false;
            text = rtl::WideToName(std::u16string_view(strret.pOleStr, com::OleStrLen(strret.pOleStr)));
            com::CoTaskMemFree(strret.pOleStr);
            strret.pOleStr = nullptr;
            return true;
        case STRRET_OFFSET: {
            // The text must end inside the list.
            size_t size = ILGetSize(pidl);
            if (!pidl || strret.uOffset >= size) return false;
            const char* p = reinterpret_cast<const char*>(pidl) + strret.uOffset;
            size_t len = strnlen(p, size - strret.uOffset);
            if (len == size - strret.uOffset) return false;
            text.assign(p, len);
            return true;
        }
        case STRRET_CSTR: text.assign(strret.cStr, strnlen(strret.cStr, sizeof strret.cStr)); return true;
        default: return false;
    }
}

std::string InfoTipOfPath(const std::string& path, const std::string& typeName) {
    // stat follows links, and an item that cannot be examined gives "". Folders get no size line.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "";
    int y, mo, d, h, mi, sec, ms;
    rtl::TDateTime t = rtl::TimeTToLocalDateTime(st.st_mtime);
    rtl::DecodeDate(t, y, mo, d);
    rtl::DecodeTime(t, h, mi, sec, ms);
    std::string text = "Type: " + typeName + "\nDate Modified: " + rtl::Format("%04d-%02d-%02d %02d:%02d", y, mo, d, h, mi);
    if (!S_ISDIR(st.st_mode)) text += "\nSize: " + ByteSizeText(uint64_t(st.st_size));
    return text;
}

std::string HomeFolder() {
    // HOME counts only when it is absolute; next comes the password database, then "/" as the last
    // resort.
    const char* h = std::getenv("HOME");
    if (h && *h == '/') return h;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

namespace {

// A folder named in $XDG_CONFIG_HOME/user-dirs.dirs ("XDG_DESKTOP_DIR" and so on).
std::string UserDir(const std::string& key) {
    // The first line starting with key= wins. Quotes are removed and a leading $HOME replaced, so
    // XDG_DESKTOP_DIR="$HOME/Desktop" gives the home folder plus "/Desktop". No other variable is
    // expanded, and a result that is not absolute gives "".
    std::ifstream f(XdgDir("XDG_CONFIG_HOME", "/.config") + "/user-dirs.dirs");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string v = line.substr(key.size() + 1);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        if (v.rfind("$HOME", 0) == 0) v = HomeFolder() + v.substr(5);
        return v.empty() || v[0] != '/' ? "" : v;
    }
    return "";
}

}  // namespace

HRESULT SHGetSpecialFolderLocation(HWND, int csidl, LPITEMIDLIST* ppidl) {
    if (!ppidl) return com::E_POINTER;
    *ppidl = nullptr;
    // The desktop is the empty list, and My Computer and Trash are fixed items. The other folders
    // must be existing directories, which are then named from the desktop like any path. Unknown
    // values give E_FAIL.
    return com::SafeCall([&]() -> HRESULT {
        std::string items;
        std::string path;
        switch (csidl) {
            case CSIDL_DESKTOP: break;
            case CSIDL_DRIVES: AppendItem(items, kComputer, ""); break;
            case CSIDL_BITBUCKET: AppendItem(items, kTrash, ""); break;
            case CSIDL_PERSONAL: path = UserDir("XDG_DOCUMENTS_DIR"); break;
            case CSIDL_DESKTOPDIRECTORY: path = UserDir("XDG_DESKTOP_DIR"); break;
            case 2:   // programs
            case 11:  // start menu
                path = XdgDir("XDG_DATA_HOME", "/.local/share") + "/applications"; break;
            case 20: path = XdgDir("XDG_DATA_HOME", "/.local/share") + "/fonts"; break;
            case 21: path = UserDir("XDG_TEMPLATES_DIR"); break;
            case 26: path = XdgDir("XDG_CONFIG_HOME", "/.config"); break;
            default: return com::E_FAIL;
        }
        if (csidl != CSIDL_DESKTOP && items.empty()) {
            std::string norm;
            struct stat st;
            if (path.empty() || !NormalizePath(path, norm) || stat(norm.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
                !DesktopItemsFor(norm, items))
                return com::E_FAIL;
        }
        *ppidl = ListFromItems(items);
        return *ppidl ? com::S_OK : com::E_OUTOFMEMORY;
    }, com::E_FAIL);
}

LPITEMIDLIST SHSimpleIDListFromPath(const std::string& path) {
    // The path must be absolute and free of ".."; the item need not exist, but it must lie under
    // home or a listed drive.
    try {
        std::string norm, items;
        if (!NormalizePath(path, norm) || !DesktopItemsFor(norm, items)) return nullptr;
        return ListFromItems(items);
    } catch (...) {
        return nullptr;
    }
}

bool SHGetPathFromIDList(LPCITEMIDLIST pidl, std::string& path) {
    // Only lists that lead to a path give one, so the desktop and My Computer give false; Trash
    // gives its files folder.
    path.clear();
    try {
        TNode node;
        if (!ResolveList(pidl, node) || node.Kind != TNodeKind::Path) return false;
        path = node.Path;
        return true;
    } catch (...) {
        path.clear();
        return false;
    }
}

DWORD GetFileAttributes(const std::string& path) {
    // Links are followed for the folder bit but still flagged as reparse points, and a dangling
    // link counts as a plain entry. Dot-names are hidden, and an entry the caller cannot write to
    // reads as read-only. With no flag set the answer is FILE_ATTRIBUTE_NORMAL.
    struct stat lst, st;
    if (path.empty() || lstat(path.c_str(), &lst) != 0) return INVALID_FILE_ATTRIBUTES;
    st = lst;
    if (S_ISLNK(lst.st_mode) && stat(path.c_str(), &st) != 0) st = lst;
    DWORD a = 0;
    if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    if (S_ISLNK(lst.st_mode)) a |= FILE_ATTRIBUTE_REPARSE_POINT;
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
    if (access(path.c_str(), W_OK) != 0) a |= FILE_ATTRIBUTE_READONLY;
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

bool MoveFile(const std::string& from, const std::string& to) {
    // Never replaces an existing target; false with errno set on any failure.
    return RenameNoReplace(from.c_str(), to.c_str()) == 0;
}

// One handle value per icon size; ImageList_GetImageCount recognises only these two.
HIMAGELIST SystemImageList(bool small) { return small ? 0x51C0 : 0x51C1; }

int ImageList_GetImageCount(HIMAGELIST list) {
    return list == SystemImageList(true) || list == SystemImageList(false) ? siCount : 0;
}

const char* SystemIconName(int index) {
    static const char* const names[siCount] = {"file",           "folder",  "folder-open", "desktop",    "computer",
                                               "drive-harddisk", "drive-removable", "home", "trash", "executable",
                                               "link",           "image",   "archive",     "text"};
    // Null outside 0 to siCount - 1.
    return index >= 0 && index < siCount ? names[index] : nullptr;
}

uintptr_t SHGetFileInfo(const void* item, DWORD fileAttributes, SHFILEINFO& info, unsigned flags) {
    // The flags choose what item is: an executable test, a bare name read by its extension without
    // touching the disk (SHGFI_USEFILEATTRIBUTES), an absolute list (SHGFI_PIDL), or a path.
    // info.dwAttributes carries both the flags asked for and the answer. The result is the image
    // list handle when SHGFI_SYSICONINDEX is set, otherwise 1, and 0 on any failure.
    try {
        TFacts f;
        if (flags & SHGFI_EXETYPE) {
            struct stat st;
            const char* path = static_cast<const char*>(item);
            // 1 only for an existing regular file with an execute bit set; links are followed.
            return path && stat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) ? 1 : 0;
        }
        if (flags & SHGFI_USEFILEATTRIBUTES) {
            std::string name = item ? static_cast<const char*>(item) : "";
            // With no slash, npos + 1 is 0 and the whole name is kept.
            name = name.substr(name.find_last_of('/') + 1);
            bool folder = fileAttributes & FILE_ATTRIBUTE_DIRECTORY;
            f.Name = name;
            f.TypeFromName = true;
            f.Folder = folder;
            f.Icon = folder ? siFolder : IconForFile(name, false);
            f.OpenIcon = folder ? siFolderOpen : f.Icon;
        } else if (flags & SHGFI_PIDL) {
            std::vector<TItem> items;
            if (!item || !DecodeItems(static_cast<LPCITEMIDLIST>(item), items) ||
                !FactsOf(items, (flags & SHGFI_ATTRIBUTES) ? info.dwAttributes : 0, f))
                return 0;
        } else {
            std::string path;
            if (!item) return 0;
            if (std::string_view(static_cast<const char*>(item)).empty()) {
                // The empty path only serves to reach the system image list.
                if (!(flags & SHGFI_SYSICONINDEX)) return 0;
                info.iIcon = 0;
                // The icon index is 0, and the handle follows SHGFI_SMALLICON.
                return SystemImageList(flags & SHGFI_SMALLICON);
            }
            std::string items;
            // The path is made normal and named from the desktop, then treated like a list.
            if (!NormalizePath(static_cast<const char*>(item), path) || !DesktopItemsFor(path, items)) return 0;
            items.append(2, '\0');
            std::vector<TItem> decoded;
            if (!DecodeItems(reinterpret_cast<LPCITEMIDLIST>(items.data()), decoded) ||
                !FactsOf(decoded, (flags & SHGFI_ATTRIBUTES) ? info.dwAttributes : 0, f))
                return 0;
        }
        if (flags & SHGFI_DISPLAYNAME) info.szDisplayName = f.Name;
        if (flags & SHGFI_TYPENAME) info.szTypeName = f.TypeFromName ? TypeNameFor(f.Name, f.Folder) : f.TypeName;
        if (flags & SHGFI_ATTRIBUTES) info.dwAttributes = f.Attributes & info.dwAttributes;
        if (flags & (SHGFI_SYSICONINDEX | SHGFI_ICON)) info.iIcon = (flags & SHGFI_OPENICON) ? f.OpenIcon : f.Icon;
        if (flags & SHGFI_SYSICONINDEX) return SystemImageList(flags & SHGFI_SMALLICON);
        return 1;
    } catch (...) {
        return 0;
    }
}

std::vector<TDriveInfo> ParseMountInfo(std::string_view text) {
    // A mountinfo line holds the major:minor pair in its third field and the mount point in its
    // fifth, then optional fields up to "-", after which come the file system type and the source.
    // Lines with fewer than seven fields, or without two fields after "-", are skipped, and so are
    // pseudo and system mounts.
    std::vector<TDriveInfo> out;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::vector<std::string> f;
        std::string w;
        while (ls >> w) f.push_back(w);
        auto sep = std::find(f.begin(), f.end(), "-");
        if (f.size() < 7 || sep == f.end() || f.end() - sep < 3) continue;
        TDriveInfo d;
        d.MountPoint = Unescape(f[4]);
        d.FsType = sep[1];
        d.Source = Unescape(sep[2]);
        if (d.MountPoint.empty() || d.MountPoint[0] != '/' || PseudoFs(d.FsType) || SystemMount(d.MountPoint)) continue;
        unsigned major = 0, minor = 0;
        // A mount of a /dev device takes its type from sysfs; tmpfs and ramfs are RAM disks, and
        // the listed network file systems are remote. Any other mount keeps the type TDriveInfo
        // starts with.
        if (std::sscanf(f[2].c_str(), "%u:%u", &major, &minor) == 2 && d.Source.rfind("/dev/", 0) == 0)
            d.Type = RemovableBlock(major, minor) ? DRIVE_REMOVABLE : DRIVE_FIXED;
        else if (d.FsType == "tmpfs" || d.FsType == "ramfs")
            d.Type = DRIVE_RAMDISK;
        else if (d.FsType == "nfs" || d.FsType == "nfs4" || d.FsType == "cifs" || d.FsType == "smb3" ||
                 d.FsType.rfind("fuse.sshfs", 0) == 0)
            d.Type = DRIVE_REMOTE;
        // Disc file systems read as CD-ROM whatever the device says.
        if (d.FsType == "iso9660" || d.FsType == "udf") d.Type = DRIVE_CDROM;
        // A later mount on the same point hides the earlier one.
        out.erase(std::remove_if(out.begin(), out.end(), [&](const TDriveInfo& o) { return o.MountPoint == d.MountPoint; }),
                  out.end());
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<TDriveInfo> GetDrives() {
    // Letters run from C in mount-table order, so the first drive listed is C, and drives after Z
    // get 0. Device stays unset when stat fails.
    std::ifstream f("/proc/self/mountinfo");
    std::stringstream ss;
    ss << f.rdbuf();
    std::vector<TDriveInfo> drives = ParseMountInfo(ss.str());
    char letter = 'C';
    for (TDriveInfo& d : drives) {
        struct stat st;
        if (stat(d.MountPoint.c_str(), &st) == 0) d.Device = st.st_dev;
        d.Letter = letter <= 'Z' ? letter++ : 0;
    }
    return drives;
}

unsigned GetDriveType(const std::string& root) {
    std::string norm;
    // The root must name a mount point exactly once normalised: "/home/" matches "/home", but
    // "/home/u" does not.
    if (!NormalizePath(root, norm)) return DRIVE_NO_ROOT_DIR;
    for (const TDriveInfo& d : GetDrives())
        if (d.MountPoint == norm) return d.Type;
    return DRIVE_NO_ROOT_DIR;
}

int64_t DiskSize(int drive) {
    // Drive 1 is A, so 3 is C, the first drive listed. The answer is the total size, blocks times
    // fragment size, or -1 when no drive has that letter or statvfs fails.
    if (drive < 1 || drive > 26) return -1;
    for (const TDriveInfo& d : GetDrives()) {
        if (d.Letter != char('A' + drive - 1)) continue;
        struct statvfs vfs;
        if (statvfs(d.MountPoint.c_str(), &vfs) != 0) return -1;
        return int64_t(vfs.f_blocks) * int64_t(vfs.f_frsize);
    }
    return -1;
}

}  // namespace winshell
