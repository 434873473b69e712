/*
 * Keeps the three registry roots as in-memory trees of keys and values and, in file-backed mode,
 * mirrors each root to its own text file in RegistryDirectory(). Every TRegistry call first
 * resolves a key string to name components. It then hands a lambda to Store::transact, which takes
 * the process mutex and locks the root's lock file, exclusively for writes and shared for reads.
 * transact reloads the hive when the file changed, runs the lambda on the root key, and saves the
 * whole hive when the lambda set its dirty flag. TRegistry holds only the root, the open path and
 * its access flags, so each call walks the tree again from the root and sees changes made by other
 * objects and processes.
 */
#include "platform/win/registry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {

namespace {

// Subkeys and values are looked up by their upper-cased names, which makes lookups
// case-insensitive while Key and Value keep the name as first written.
std::string upper(std::string_view s) { return rtl::AnsiUpperCase(s); }

// Key trees go as deep as Windows lets them; deeper ones would take the stack with them when
// they are written out or freed.
constexpr size_t kMaxDepth = 512;

// Bumped by every CountedLess comparison and read by ValueNameComparisons; relaxed ordering keeps
// the count exact without ordering other memory.
std::atomic<uint64_t> gValueNameComparisons{0};

// Orders value names, counting how often it is asked.
struct CountedLess {
    bool operator()(const std::string& a, const std::string& b) const {
        gValueNameComparisons.fetch_add(1, std::memory_order_relaxed);
        return a < b;
    }
};

// type is one of the REG_* numbers or, when read from a hex(n) line, any number up to 0xFFFF; data
// holds strings without a terminating zero and dwords in native byte order.
struct Value {
    std::string name;
    uint32_t type = REG_SZ;
    std::vector<uint8_t> data;
};

// Invariant: valueAt maps each value's upper-cased name to its position in values, and both hold
// the same count; addValue and eraseValue keep that.
struct Key {
    std::string name;
    std::map<std::string, std::unique_ptr<Key>> subkeys;  // by upper-case name
    std::vector<Value> values;                            // in the order written
    std::map<std::string, size_t, CountedLess> valueAt;   // upper-case name -> index in values

    // Null when no subkey matches case-insensitively.
    Key* child(std::string_view n) const {
        auto it = subkeys.find(upper(n));
        return it == subkeys.end() ? nullptr : it->second.get();
    }
    // Returns the existing subkey when one matches case-insensitively, keeping its stored name;
    // only a new subkey takes n's spelling. E.g. addChild("Software") then addChild("SOFTWARE")
    // yield the same key, named Software.
    Key* addChild(std::string_view n) {
        auto& slot = subkeys[upper(n)];
        if (!slot) {
            slot = std::make_unique<Key>();
            slot->name = std::string(n);
        }
        return slot.get();
    }
    // Values are found through their index: keys with many of them are searched as fast as
    // keys with few.
    Value* value(std::string_view n) {
        auto it = valueAt.find(upper(n));
        return it == valueAt.end() ? nullptr : &values[it->second];
    }
    // A value of a name the key does not hold yet; false when it holds one.
    bool addValue(Value v) {
        // emplace leaves valueAt untouched when the upper-cased name is already there, so nothing
        // is appended and the indices stay aligned.
        if (!valueAt.emplace(upper(v.name), values.size()).second) return false;
        values.push_back(std::move(v));
        return true;
    }
    bool eraseValue(std::string_view n) {
        auto it = valueAt.find(upper(n));
        if (it == valueAt.end()) return false;
        const size_t at = it->second;
        values.erase(values.begin() + std::ptrdiff_t(at));
        valueAt.erase(it);
        // Erasing from the vector shifts every later value down one, so each index above the
        // erased one is decremented; e.g. erasing index 1 of [A, B, C] leaves C at index 1.
        for (auto& [u, i] : valueAt)
            if (i > at) --i;
        return true;
    }
};

// ---- text form --------------------------------------------------------------------

const char* kMagic = "QZREG1";

// Escapes key names for a [path] header as %XX hex: control bytes, DEL, '%' and ']'; e.g. "a]b"
// becomes "a%5Db". Parser::unescapeName reverses it.
std::string escapeName(std::string_view s) {
    std::string r;
    for (unsigned char c : s) {
        if (c < 0x20 || c == '%' || c == ']' || c == 0x7F) r += rtl::Format("%%%02X", c);
        else r += char(c);
    }
    return r;
}

// Wraps value names and string data in double quotes with C-style escapes; other control bytes and
// DEL become \xXX, so each value stays on one line. Bytes from 0x80 up pass through unchanged.
std::string quote(std::string_view s) {
    std::string r = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '\\': r += "\\\\"; break;
            case '"': r += "\\\""; break;
            case '\n': r += "\\n"; break;
            case '\r': r += "\\r"; break;
            case '\t': r += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) r += rtl::Format("\\x%02X", c);
                else r += char(c);
        }
    }
    return r + "\"";
}

// Value of one hex digit of either case, or -1 so callers can reject the character.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends a key's [path] header, then its values in write order, then recurses into subkeys in the
// map's upper-case order. The root's header is "[]" and is left out when the root has no values;
// every other key gets a header even when empty, so keys without values survive a save.
void writeKey(std::string& out, const Key& k, const std::string& path, bool isRoot) {
    if (!isRoot || !k.values.empty()) out += "[" + path + "]\n";
    for (const Value& v : k.values) {
        out += quote(v.name) + "=";
        if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
            out += v.type == REG_SZ ? "sz:" : "expand:";
            out += quote(std::string(v.data.begin(), v.data.end()));
        } else if (v.type == REG_DWORD && v.data.size() == 4) {
            uint32_t d;
            std::memcpy(&d, v.data.data(), 4);
            // %08x prints the number most significant digit first and the parser rebuilds the same
            // number, so the native bytes round-trip.
            out += rtl::Format("dword:%08x", d);
        } else {
            out += rtl::Format("hex(%u):", v.type);
            for (size_t i = 0; i < v.data.size(); ++i) out += rtl::Format(i ? ",%02x" : "%02x", v.data[i]);
        }
        out += "\n";
    }
    // Child paths join escaped names with '\'; children of the root start without a leading
    // separator.
    for (auto& [u, child] : k.subkeys)
        writeKey(out, *child, isRoot ? escapeName(child->name) : path + "\\" + escapeName(child->name), false);
}

// Parses the text form into a Key tree, counting lines so fail() can report where the file is
// corrupt.
struct Parser {
    std::string_view text;
    std::string file;
    int line = 0;

    // Every syntax error ends here, with the file name and the number of the line being parsed.
    [[noreturn]] void fail() const {
        throw ERegistryException(rtl::Format("Registry file \"%s\" is corrupt (line %d)", file.c_str(), line));
    }

    std::string unescapeName(std::string_view s) const {
        std::string r;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '%') {
                // Needs two more characters after the '%'; e.g. a name ending in "%4" fails. An
                // empty decoded name fails too.
                if (i + 2 >= s.size() + 0 || hexDigit(s[i + 1]) < 0 || hexDigit(s[i + 2]) < 0) fail();
                r += char(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
                i += 2;
            } else {
                r += s[i];
            }
        }
        if (r.empty()) fail();
        return r;
    }

    // Parses a quoted string at s[pos], leaving pos after the closing quote.
    std::string unquote(std::string_view s, size_t& pos) const {
        if (pos >= s.size() || s[pos] != '"') fail();
        std::string r;
        for (++pos; pos < s.size(); ++pos) {
            char c = s[pos];
            if (c == '"') { ++pos; return r; }
            if (c != '\\') { r += c; continue; }
            // A backslash must be followed by one of the escapes quote() writes; anything else is
            // corrupt.
            if (++pos >= s.size()) fail();
            switch (s[pos]) {
                case '\\': r += '\\'; break;
                case '"': r += '"'; break;
                case 'n': r += '\n'; break;
                case 'r': r += '\r'; break;
                case 't': r += '\t'; break;
                case 'x':
                    if (pos + 2 >= s.size() || hexDigit(s[pos + 1]) < 0 || hexDigit(s[pos + 2]) < 0) fail();
                    r += char(hexDigit(s[pos + 1]) * 16 + hexDigit(s[pos + 2]));
                    pos += 2;
                    break;
                default: fail();
            }
        }
        // Reaching the end of the line without a closing quote is corrupt.
        fail();
    }

    // The first line must be the magic line, blank lines are skipped, and a [path] line selects,
    // creating as needed, the current key. Every other line must be "name"=typed-data for the
    // current key, and a value before any header fails. A header naming a key already seen reuses
    // it, so its values accumulate.
    void parse(Key& root) {
        Key* current = nullptr;
        size_t start = 0;
        bool first = true;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view l = text.substr(start, end - start);
            // A last line without a newline ends the loop because end is text.size().
            start = end + 1;
            ++line;
            if (first) {
                if (l != kMagic) fail();
                first = false;
                continue;
            }
            if (l.empty()) continue;
            if (l.front() == '[') {
                if (l.back() != ']') fail();
                std::string_view path = l.substr(1, l.size() - 2);
                current = &root;
                if (!path.empty()) {
                    const std::vector<std::string> parts = rtl::SplitString(path, '\\');
                    // Same depth cap as walkCreate, checked before any key of this header is
                    // created.
                    if (parts.size() > kMaxDepth) fail();
                    for (const std::string& part : parts) current = current->addChild(unescapeName(part));
                }
                continue;
            }
            if (!current) fail();
            size_t pos = 0;
            Value v;
            v.name = unquote(l, pos);
            if (pos >= l.size() || l[pos] != '=') fail();
            std::string_view rest = l.substr(pos + 1);
            // rest[0] tells the two prefixes apart; p starts on the opening quote after the prefix
            // and must end exactly at the line's end, so trailing text fails.
            if (rest.substr(0, 3) == "sz:" || rest.substr(0, 7) == "expand:") {
                v.type = rest[0] == 's' ? REG_SZ : REG_EXPAND_SZ;
                size_t p = rest[0] == 's' ? 3 : 7;
                std::string s = unquote(rest, p);
                if (p != rest.size()) fail();
                v.data.assign(s.begin(), s.end());
            } else if (rest.substr(0, 6) == "dword:") {
                std::string_view h = rest.substr(6);
                // Exactly eight hex digits, most significant first; e.g. dword:0000002a gives 42.
                if (h.size() != 8) fail();
                uint32_t d = 0;
                for (char c : h) {
                    if (hexDigit(c) < 0) fail();
                    d = d << 4 | uint32_t(hexDigit(c));
                }
                v.type = REG_DWORD;
                v.data.resize(4);
                std::memcpy(v.data.data(), &d, 4);
            } else if (rest.substr(0, 4) == "hex(") {
                size_t close = rest.find("):");
                if (close == std::string_view::npos) fail();
                int64_t t;
                // The type number between "hex(" and "):" must lie in 0..0xFFFF.
                if (!rtl::TryStrToInt64(rest.substr(4, close - 4), t) || t < 0 || t > 0xFFFF) fail();
                v.type = uint32_t(t);
                std::string_view bytes = rest.substr(close + 2);
                // Bytes are two hex digits each, separated by commas; an empty list gives empty
                // data and a lone digit fails. E.g. "01,ff" gives {0x01, 0xff}.
                for (size_t i = 0; i < bytes.size();) {
                    if (i + 1 >= bytes.size() || hexDigit(bytes[i]) < 0 || hexDigit(bytes[i + 1]) < 0) fail();
                    v.data.push_back(uint8_t(hexDigit(bytes[i]) * 16 + hexDigit(bytes[i + 1])));
                    i += 2;
                    if (i < bytes.size()) {
                        if (bytes[i] != ',') fail();
                        ++i;
                    }
                }
            } else {
                fail();
            }
            // A second value with the same name in one key, in any case, makes the file corrupt.
            if (!current->addValue(std::move(v))) fail();
        }
        if (first && !text.empty()) fail();
    }
};

// ---- the process-wide store ---------------------------------------------------------

const char* rootName(int i) {
    // These are also the base names of each root's .reg and .lock files; i comes from rootIndex.
    static const char* names[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};
    return names[i];
}

// Maps a root handle to its slot in FHives and in rootName; any other handle throws.
int rootIndex(HKEY root) {
    switch (root) {
        case HKEY_CLASSES_ROOT: return 0;
        case HKEY_CURRENT_USER: return 1;
        case HKEY_LOCAL_MACHINE: return 2;
    }
    throw ERegistryException(rtl::Format("Invalid registry root key %08X", root));
}

// One instance per process with a Hive per root; FMutex serialises every access to all roots,
// including the disk I/O done under it.
class Store {
public:
    static Store& instance() {
        static Store s;
        return s;
    }

    // Resetting every hive to loaded false makes file-backed mode read from disk again, in the
    // directory current at that time, on next access.
    void setMode(RegistryMode m) {
        std::lock_guard g(FMutex);
        FMode = m;
        for (auto& h : FHives) h = Hive{};
    }

    // In file-backed mode the hives mirror files and are left alone.
    void clearMemory() {
        std::lock_guard g(FMutex);
        if (FMode == RegistryMode::InMemory)
            for (auto& h : FHives) h = Hive{};
    }

    // Runs fn on the root key of `root`, with the latest state from disk; saves the hive when
    // fn reports a change. Writers hold an exclusive lock on the hive's lock file throughout.
    template <class Fn>
    auto transact(HKEY root, bool write, Fn fn) {
        // Validated before locking, so an invalid root throws without touching any hive.
        int idx = rootIndex(root);
        std::lock_guard g(FMutex);
        Hive& h = FHives[idx];
        // In memory there is no file: dirty is ignored and nothing is saved.
        if (FMode == RegistryMode::InMemory) {
            bool dirty = false;
            return fn(h.root, dirty);
        }
        std::string dir = RegistryDirectory();
        // Only writers create the folder; a reader of a missing folder proceeds without a lock,
        // finds no file and sees an empty root.
        if (write && !rtl::ForceDirectories(dir))
            throw ERegistryException("Cannot create registry folder \"" + dir + "\"");
        std::string data = dir + "/" + rootName(idx) + ".reg";
        std::string lockName = dir + "/" + rootName(idx) + ".lock";
        int lockFd = -1;
        // A reader that cannot open the lock file reads without it; a writer must have it.
        if (write || rtl::DirectoryExists(dir)) {
            lockFd = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (lockFd < 0 && write) throw ERegistryException("Cannot open registry lock \"" + lockName + "\"");
        }
        // Closes the lock file on every exit, including exceptions from fn or save, which also
        // drops the flock.
        struct Unlock {
            int fd;
            ~Unlock() { if (fd >= 0) ::close(fd); }
        } unlock{lockFd};
        if (lockFd >= 0) {
            // flock is retried when a signal interrupts it.
            while (::flock(lockFd, write ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {}
        }
        // Runs under the file lock so fn sees the latest state saved by any process.
        reloadIfChanged(h, data);
        bool dirty = false;
        // fn may return void, as for CreateKey, or a value; either way the hive is saved before
        // returning, while the lock is still held.
        if constexpr (std::is_void_v<decltype(fn(h.root, dirty))>) {
            fn(h.root, dirty);
            if (dirty) save(h, dir, data);
        } else {
            auto result = fn(h.root, dirty);
            if (dirty) save(h, dir, data);
            return result;
        }
    }

private:
    // What stat reports about the data file; a change in device, inode, size or nanosecond mtime
    // counts as a new file. The inode catches replacement by rename even when size and time match.
    struct Signature {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        int64_t mtimeNs = 0;
        bool operator==(const Signature&) const = default;
    };
    // file records which path root came from, so a changed RegistryDirectory forces a reload even
    // when the signatures agree.
    struct Hive {
        Key root;
        bool loaded = false;
        std::string file;
        Signature sig;
    };

    static Signature signatureOf(const std::string& file) {
        Signature s;
        struct stat st;
        if (::stat(file.c_str(), &st) == 0) {
            s.exists = true;
            s.dev = st.st_dev;
            s.ino = st.st_ino;
            s.size = st.st_size;
            s.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        }
        return s;
    }

    void reloadIfChanged(Hive& h, const std::string& file) {
        Signature sig = signatureOf(file);
        // Skips parsing when this hive was loaded from the same path and the file looks unchanged.
        if (h.loaded && h.file == file && sig == h.sig) return;
        Key fresh;
        // A missing file loads as an empty root.
        if (sig.exists) {
            rtl::TMemoryStream m;
            try {
                m.LoadFromFile(file);
            } catch (const rtl::Exception& e) {
                throw ERegistryException("Cannot read registry file \"" + file + "\": " + e.Message);
            }
            Parser p{std::string_view(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size())), file};
            // Parses into a fresh tree and only then replaces root, so a parse error throws with
            // the previous tree and signature intact.
            p.parse(fresh);
        }
        h.root = std::move(fresh);
        h.loaded = true;
        h.file = file;
        h.sig = sig;
    }

    void save(Hive& h, const std::string& dir, const std::string& file) {
        // The whole hive is rewritten on each save.
        std::string text = std::string(kMagic) + "\n";
        writeKey(text, h.root, "", true);
        std::string tmpl = dir + "/.reg.XXXXXX";
        // The temporary is created in the registry folder itself, so the rename below stays on one
        // file system and replaces the data file in one step.
        int fd = ::mkstemp(tmpl.data());
        if (fd < 0) throw ERegistryException("Cannot write registry file \"" + file + "\"");
        bool ok = true;
        size_t done = 0;
        while (ok && done < text.size()) {
            ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            // Partial writes continue where they stopped and a signal retries; zero or another
            // error fails.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else done += size_t(n);
        }
        ok = ok && ::fsync(fd) == 0;
        // close runs even when writing failed, and its failure counts too.
        ok = ::close(fd) == 0 && ok;
        if (!ok || ::rename(tmpl.c_str(), file.c_str()) != 0) {
            ::unlink(tmpl.c_str());
            h.loaded = false;  // memory is ahead of the file: re-read on next access
            throw ERegistryException("Cannot write registry file \"" + file + "\"");
        }
        // Records the file just written so the next transact does not re-read this process's own
        // save.
        h.sig = signatureOf(file);
    }

    std::mutex FMutex;
    RegistryMode FMode = RegistryMode::FileBacked;
    // Indexed by rootIndex.
    Hive FHives[3];
};

// Follows path components case-insensitively from root and returns null at the first missing one;
// an empty path returns root.
Key* walk(Key& root, const std::vector<std::string>& path) {
    Key* k = &root;
    for (const auto& part : path) {
        k = k->child(part);
        if (!k) return nullptr;
    }
    return k;
}

// Like walk but creates missing keys, setting dirty only when one was created, so opening an
// existing key writes nothing. Paths deeper than kMaxDepth return null before anything is created.
Key* walkCreate(Key& root, const std::vector<std::string>& path, bool& dirty) {
    if (path.size() > kMaxDepth) return nullptr;
    Key* k = &root;
    for (const auto& part : path) {
        Key* c = k->child(part);
        if (!c) {
            c = k->addChild(part);
            dirty = true;
        }
        k = c;
    }
    return k;
}

}  // namespace

void SetRegistryMode(RegistryMode mode) { Store::instance().setMode(mode); }
void ClearMemoryRegistry() { Store::instance().clearMemory(); }

std::string RegistryDirectory() {
    // Read on every file-backed transact, so changing the environment moves the registry; with
    // neither XDG_CONFIG_HOME nor HOME set, the base is /tmp.
    if (const char* d = std::getenv("QZ_REGISTRY_DIR"); d && *d) return rtl::ExcludeTrailingPathDelimiter(d);
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) base = x;
    else if (const char* home = std::getenv("HOME"); home && *home) base = std::string(home) + "/.config";
    else base = "/tmp";
    return base + "/qz/registry";
}

// ---- TRegistry -------------------------------------------------------------------------

void TRegistry::SetRootKey(HKEY root) {
    // Called only for its check: an invalid root throws before the open key is closed.
    rootIndex(root);
    CloseKey();
    FRootKey = root;
}

std::string TRegistry::CurrentPath() const {
    std::string r;
    // Joins components with '\' and no leading one; e.g. [Software, App] gives "Software\App".
    for (size_t i = 0; i < FPath.size(); ++i) r += (i ? "\\" : "") + FPath[i];
    return r;
}

// Relative keys extend the open path; absolute keys, or any key given while none is open, start at
// the root. Empty components are dropped, so doubled and trailing backslashes are ignored. E.g.
// with Software\App open, "Sub" gives [Software, App, Sub] and "\Other" gives [Other].
std::vector<std::string> TRegistry::resolve(std::string_view key) const {
    std::vector<std::string> path;
    bool absolute = !key.empty() && key.front() == '\\';
    if (!absolute && FOpen) path = FPath;
    for (std::string& part : rtl::SplitString(key, '\\'))
        if (!part.empty()) path.push_back(std::move(part));
    return path;
}

bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
    auto path = resolve(key);
    // Read-only unless FAccess has every bit of KEY_WRITE; then canCreate is ignored and the key
    // must already exist.
    bool readOnly = (FAccess & KEY_WRITE) != KEY_WRITE;
    // Only a creating open takes the writer's lock and may save.
    bool found = Store::instance().transact(FRootKey, canCreate && !readOnly, [&](Key& root, bool& dirty) {
        if (canCreate && !readOnly) return walkCreate(root, path, dirty) != nullptr;
        return walk(root, path) != nullptr;
    });
    if (found) {
        // FPath keeps the caller's spelling, not the stored names; lookups are case-insensitive,
        // so it still finds the key.
        FPath = std::move(path);
        FOpen = true;
        FReadOnly = readOnly;
    }
    return found;
}

// Never creates, and marks the key read-only whatever FAccess allows, so writes through it throw.
bool TRegistry::OpenKeyReadOnly(std::string_view key) {
    auto path = resolve(key);
    bool found = Store::instance().transact(FRootKey, false, [&](Key& root, bool&) { return walk(root, path) != nullptr; });
    if (found) {
        FPath = std::move(path);
        FOpen = true;
        FReadOnly = true;
    }
    return found;
}

// Afterwards relative keys resolve from the root and value calls fail or come back empty.
void TRegistry::CloseKey() {
    FOpen = false;
    FReadOnly = false;
    FPath.clear();
}

bool TRegistry::CreateKey(std::string_view key) {
    auto path = resolve(key);
    // The root itself, paths deeper than kMaxDepth and read-only access throw; otherwise the call
    // returns true whether or not the key was new.
    if (path.empty() || path.size() > kMaxDepth || (FAccess & KEY_WRITE) != KEY_WRITE)
        throw ERegistryException("Failed to create key " + std::string(key));
    // No save happens when every key on the path already existed.
    Store::instance().transact(FRootKey, true, [&](Key& root, bool& dirty) { walkCreate(root, path, dirty); });
    return true;
}

bool TRegistry::DeleteKey(std::string_view key) {
    auto path = resolve(key);
    // The root cannot be deleted; without write access this returns false instead of throwing.
    if (path.empty() || (FAccess & KEY_WRITE) != KEY_WRITE) return false;
    return Store::instance().transact(FRootKey, true, [&](Key& root, bool& dirty) {
        std::vector<std::string> parentPath(path.begin(), path.end() - 1);
        Key* parent = walk(root, parentPath);
        if (!parent) return false;
        // Erasing the subkey's unique_ptr frees its whole subtree; TRegistry objects whose open
        // path lay inside it then find no key.
        bool erased = parent->subkeys.erase(upper(path.back())) > 0;
        dirty = erased;
        return erased;
    });
}

bool TRegistry::KeyExists(std::string_view key) {
    auto path = resolve(key);
    return Store::instance().transact(FRootKey, false, [&](Key& root, bool&) { return walk(root, path) != nullptr; });
}

// Reads and discards the data; true only when a key is open and holds the value.
bool TRegistry::ValueExists(std::string_view name) {
    uint32_t t;
    std::vector<uint8_t> d;
    return readValue(name, t, d);
}

bool TRegistry::DeleteValue(std::string_view name) {
    // Needs a key opened for writing; otherwise returns false without touching the store.
    if (!FOpen || FReadOnly) return false;
    return Store::instance().transact(FRootKey, true, [&](Key& root, bool& dirty) {
        Key* k = walk(root, FPath);
        if (!k) return false;
        if (!k->eraseValue(name)) return false;
        dirty = true;
        return true;
    });
}

// Names in stored case, ordered by their upper-case form; empty when no key is open or it was
// deleted.
void TRegistry::GetKeyNames(rtl::TStringList& out) {
    out.Clear();
    if (!FOpen) return;
    Store::instance().transact(FRootKey, false, [&](Key& root, bool&) {
        if (Key* k = walk(root, FPath))
            for (auto& [u, c] : k->subkeys) out.Add(c->name);
    });
}

// Names in the order their values were first written.
void TRegistry::GetValueNames(rtl::TStringList& out) {
    out.Clear();
    if (!FOpen) return;
    Store::instance().transact(FRootKey, false, [&](Key& root, bool&) {
        if (Key* k = walk(root, FPath))
            for (auto& v : k->values) out.Add(v.name);
    });
}

bool TRegistry::HasSubKeys() {
    if (!FOpen) return false;
    return Store::instance().transact(FRootKey, false, [&](Key& root, bool&) {
        Key* k = walk(root, FPath);
        return k && !k->subkeys.empty();
    });
}

// Copies type and data out under the lock, so callers use their copy after it is released. False
// when no key is open, the key is gone or the value is missing.
bool TRegistry::readValue(std::string_view name, uint32_t& type, std::vector<uint8_t>& data) {
    if (!FOpen) return false;
    return Store::instance().transact(FRootKey, false, [&](Key& root, bool&) {
        Key* k = walk(root, FPath);
        Value* v = k ? k->value(name) : nullptr;
        if (!v) return false;
        type = v->type;
        data = v->data;
        return true;
    });
}

// Adds the value when new, or overwrites type and data in place, keeping its position in the write
// order.
void TRegistry::writeValue(std::string_view name, uint32_t type, const void* data, size_t size) {
    auto failed = [&] { return ERegistryException("Failed to set data for '" + std::string(name) + "'"); };
    if (!FOpen || FReadOnly) throw failed();
    bool ok = Store::instance().transact(FRootKey, true, [&](Key& root, bool& dirty) {
        Key* k = walk(root, FPath);
        if (!k) return false;  // deleted since it was opened
        const auto* bytes = static_cast<const uint8_t*>(data);
        Value* v = k->value(name);
        // Writing what is already there leaves the file alone: settings are written back
        // on every close.
        if (v && v->type == type && std::equal(v->data.begin(), v->data.end(), bytes, bytes + size)) return true;
        if (!v) {
            // The name is absent here, so addValue succeeds and the new value is the last one.
            k->addValue(Value{std::string(name), type, {}});
            v = &k->values.back();
        }
        v->type = type;
        v->data.assign(bytes, bytes + size);
        dirty = true;
        return true;
    });
    // Also thrown when another object or process deleted the key.
    if (!ok) throw failed();
}

// Types other than these four map to rdUnknown.
static TRegDataType dataTypeOf(uint32_t t) {
    switch (t) {
        case REG_SZ: return TRegDataType::rdString;
        case REG_EXPAND_SZ: return TRegDataType::rdExpandString;
        case REG_DWORD: return TRegDataType::rdInteger;
        case REG_BINARY: return TRegDataType::rdBinary;
    }
    return TRegDataType::rdUnknown;
}

bool TRegistry::GetDataInfo(std::string_view name, TRegDataInfo& info) {
    uint32_t t;
    std::vector<uint8_t> d;
    if (!readValue(name, t, d)) {
        info = {};
        return false;
    }
    info.RegData = dataTypeOf(t);
    // Strings count one byte more than stored, as if terminated; e.g. "abc" gives 4.
    info.DataSize = int(d.size()) + ((t == REG_SZ || t == REG_EXPAND_SZ) ? 1 : 0);
    return true;
}

// A missing value gives rdUnknown.
TRegDataType TRegistry::GetDataType(std::string_view name) {
    TRegDataInfo i;
    GetDataInfo(name, i);
    return i.RegData;
}

int TRegistry::GetDataSize(std::string_view name) {
    TRegDataInfo i;
    return GetDataInfo(name, i) ? i.DataSize : -1;
}

std::string TRegistry::ReadString(std::string_view name) {
    uint32_t t;
    std::vector<uint8_t> d;
    if (!readValue(name, t, d)) return {};
    // Expand strings are returned as stored, unexpanded.
    if (t != REG_SZ && t != REG_EXPAND_SZ) throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
    return std::string(d.begin(), d.end());
}

int32_t TRegistry::ReadInteger(std::string_view name) {
    uint32_t t;
    std::vector<uint8_t> d;
    if (!readValue(name, t, d)) throw ERegistryException("Failed to get data for '" + std::string(name) + "'");
    // Also rejects REG_DWORD values whose data is not 4 bytes, as a hex(4) line can hold.
    if (t != REG_DWORD || d.size() != 4) throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
    int32_t v;
    std::memcpy(&v, d.data(), 4);
    return v;
}

// Any nonzero dword is true; missing or non-dword values throw as in ReadInteger.
bool TRegistry::ReadBool(std::string_view name) { return ReadInteger(name) != 0; }

int TRegistry::ReadBinaryData(std::string_view name, void* buffer, int bufSize) {
    uint32_t t;
    std::vector<uint8_t> d;
    if (!readValue(name, t, d)) return 0;
    // Accepts REG_BINARY and any unnamed type, such as hex(7) data; strings and dwords throw.
    if (dataTypeOf(t) != TRegDataType::rdBinary && dataTypeOf(t) != TRegDataType::rdUnknown)
        throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
    // A buffer that is too small throws the same message as a wrong type, and nothing is copied. A
    // missing value returns 0, as an empty one does.
    if (bufSize < 0 || d.size() > size_t(bufSize))
        throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
    // Skipped for empty data, so a null buffer is accepted then.
    if (!d.empty()) std::memcpy(buffer, d.data(), d.size());
    return int(d.size());
}

std::vector<uint8_t> TRegistry::ReadBinary(std::string_view name) {
    uint32_t t;
    std::vector<uint8_t> d;
    // Unlike ReadBinaryData, a missing value throws.
    if (!readValue(name, t, d)) throw ERegistryException("Failed to get data for '" + std::string(name) + "'");
    if (dataTypeOf(t) != TRegDataType::rdBinary && dataTypeOf(t) != TRegDataType::rdUnknown)
        throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
    return d;
}

void TRegistry::WriteString(std::string_view name, std::string_view value) {
    // Stored as the string's bytes without a terminator.
    writeValue(name, REG_SZ, value.data(), value.size());
}

void TRegistry::WriteExpandString(std::string_view name, std::string_view value) {
    writeValue(name, REG_EXPAND_SZ, value.data(), value.size());
}

// Four bytes in native order, which the text form prints as dword:.
void TRegistry::WriteInteger(std::string_view name, int32_t value) { writeValue(name, REG_DWORD, &value, 4); }

// Stored as the dword 1 or 0.
void TRegistry::WriteBool(std::string_view name, bool value) { WriteInteger(name, value ? 1 : 0); }

void TRegistry::WriteBinaryData(std::string_view name, const void* buffer, int size) {
    // Negative sizes throw before the store is touched.
    if (size < 0) throw ERegistryException("Failed to set data for '" + std::string(name) + "'");
    writeValue(name, REG_BINARY, buffer, size_t(size));
}

// A tally across all keys and threads since the process started.
uint64_t ValueNameComparisons() { return gValueNameComparisons.load(std::memory_order_relaxed); }

}  // namespace win
