/*
 * Maps file names to MIME types, and types to descriptions, using the shared MIME database in the
 * XDG data folders. Both public functions hold one mutex and call Load. Load rereads every
 * folder's globs2 file only when the folder list built from the environment has changed, and it
 * clears cached descriptions along with it. A name lookup scans every kept glob for the best
 * match. Descriptions are read on demand from each type's XML file and cached, including empty
 * results.
 */
#include "platform/shell/mimetypes.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/rtl/sysutils.h"
#include "platform/shell/shlobj.h"

namespace winshell {

namespace {

// One kept globs2 rule: either a suffix such as ".txt" (Suffix true) or a literal whole name, with
// a weight from 0 to 100.
struct TGlob {
    int Weight = 50;
    std::string Type;
    std::string Pattern;  // "*.ext" kept as the extension, lower case unless case-sensitive
    bool Suffix = false;
    bool CaseSensitive = false;
};

struct TDatabase {
    std::string Dirs;  // the folder list it was read from
    std::vector<std::string> MimeDirs;
    std::vector<TGlob> Globs;
    std::map<std::string, std::string> Descriptions;
};

std::mutex Lock;
// Built on first use. Every access goes through Lock.
TDatabase& Database() {
    static TDatabase d;
    return d;
}

// The user folder comes first, then the system folders in list order; relative entries are
// skipped. With no variables set, the list is HomeFolder()/.local/share/mime,
// /usr/local/share/mime and /usr/share/mime.
std::vector<std::string> MimeDirs() {
    std::vector<std::string> dirs;
    const char* home = std::getenv("XDG_DATA_HOME");
    dirs.push_back((home && *home == '/' ? std::string(home) : HomeFolder() + "/.local/share") + "/mime");
    const char* data = std::getenv("XDG_DATA_DIRS");
    std::string list = data && *data ? data : "/usr/local/share:/usr/share";
    std::stringstream ss(list);
    std::string d;
    while (std::getline(ss, d, ':'))
        if (!d.empty() && d[0] == '/') dirs.push_back(d + "/mime");
    return dirs;
}

bool HasWildcards(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

void Load(TDatabase& db) {
    std::vector<std::string> dirs = MimeDirs();
    std::string key;
    // The folders joined with newlines form the cache key, so a changed environment forces a
    // reload.
    for (const std::string& d : dirs) key += d + "\n";
    if (key == db.Dirs) return;
    // Everything is discarded before reading, including cached descriptions.
    db = TDatabase{};
    db.Dirs = key;
    db.MimeDirs = dirs;
    for (const std::string& d : dirs) {
        std::ifstream f(d + "/globs2");
        std::string line;
        while (std::getline(f, line)) {
            if (line.empty() || line[0] == '#') continue;
            // Lines have the form weight:type:pattern with optional further fields. Lines with
            // fewer than two colons are skipped.
            size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
            if (b == std::string::npos) continue;
            TGlob g;
            int64_t w = 0;
            // Lines whose weight is not a number or lies outside 0..100 are discarded.
            if (!rtl::TryStrToInt64(line.substr(0, a), w) || w < 0 || w > 100) continue;
            g.Weight = int(w);
            g.Type = line.substr(a + 1, b - a - 1);
            std::string rest = line.substr(b + 1);
            size_t c = rest.find(':');
            std::string pattern = rest.substr(0, c);
            // The line counts as case-sensitive when "cs" appears anywhere after the third colon.
            g.CaseSensitive = c != std::string::npos && rest.find("cs", c) != std::string::npos;
            // "*.tar.gz" has no wildcard after "*.", so it becomes the suffix ".tar.gz". "*.[ch]"
            // has one and is dropped, and "Makefile" stays a literal name.
            if (pattern.size() > 2 && pattern.compare(0, 2, "*.") == 0 && !HasWildcards(pattern.substr(2))) {
                g.Suffix = true;
                pattern = pattern.substr(1);  // ".ext"
            } else if (HasWildcards(pattern)) {
                continue;  // other wildcard patterns are rare in type names: left out
            }
            g.Pattern = g.CaseSensitive ? pattern : rtl::LowerCase(pattern);
            if (!g.Type.empty() && !g.Pattern.empty()) db.Globs.push_back(std::move(g));
        }
    }
}

// The few entities a comment may hold, in one pass: what one stands for is never read as
// the start of another ("&amp;lt;" is "&lt;").
std::string DecodeEntities(std::string_view c) {
    static const std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(c.size());
    for (size_t i = 0; i < c.size(); ++i) {
        char ch = c[i];
        // An ampersand that matches no entity is kept as it is.
        if (ch == '&')
            for (const auto& [from, to] : entities)
                if (c.substr(i, from.size()) == from) {
                    ch = to;
                    // Skips to the entity's last character, and the loop's ++i steps past it.
                    i += from.size() - 1;
                    break;
                }
        out += ch;
    }
    return out;
}

// The first <comment> without a language in a type's XML file.
std::string ReadComment(const std::string& file) {
    // A missing file gives empty text and therefore an empty result.
    std::ifstream f(file);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    size_t pos = 0;
    while ((pos = text.find("<comment", pos)) != std::string::npos) {
        size_t close = text.find('>', pos);
        if (close == std::string::npos) break;
        std::string tag = text.substr(pos, close - pos);
        size_t end = text.find("</comment>", close);
        if (end == std::string::npos) break;
        // Localized comments carry xml:lang. The first comment without it is taken.
        if (tag.find("xml:lang") == std::string::npos) {
            return DecodeEntities(std::string_view(text).substr(close + 1, end - close - 1));
        }
        // The search resumes from this comment's closing tag.
        pos = end;
    }
    return "";
}

}  // namespace

std::string MimeTypeForName(const std::string& name, bool folder) {
    // Folders never touch the database.
    if (folder) return "inode/directory";
    std::lock_guard<std::mutex> g(Lock);
    TDatabase& db = Database();
    Load(db);
    std::string lower = rtl::LowerCase(name);
    const TGlob* best = nullptr;
    for (const TGlob& glob : db.Globs) {
        const std::string& subject = glob.CaseSensitive ? name : lower;
        // A suffix must be strictly shorter than the name, so a name of just ".txt" does not match
        // ".txt". A literal must equal the whole name.
        bool match = glob.Suffix ? subject.size() > glob.Pattern.size() &&
                                       subject.compare(subject.size() - glob.Pattern.size(), glob.Pattern.size(), glob.Pattern) == 0
                                 : subject == glob.Pattern;
        if (!match) continue;
        // Literal names beat suffixes; then the heavier, then the longer pattern.
        if (!best || (!glob.Suffix && best->Suffix) ||
            (glob.Suffix == best->Suffix &&
             (glob.Weight > best->Weight || (glob.Weight == best->Weight && glob.Pattern.size() > best->Pattern.size()))))
            best = &glob;
    }
    return best ? best->Type : "";
}

std::string MimeTypeDescription(const std::string& mimeType) {
    size_t slash = mimeType.find('/');
    // Types with no slash, with a second slash, or with ".." are refused before the type is used
    // in a file path.
    if (slash == std::string::npos || mimeType.find("..") != std::string::npos ||
        mimeType.find('/', slash + 1) != std::string::npos)
        return "";
    std::lock_guard<std::mutex> g(Lock);
    TDatabase& db = Database();
    Load(db);
    auto it = db.Descriptions.find(mimeType);
    // A cached empty string also counts as found, so a type with no comment is looked up only once
    // per load.
    if (it != db.Descriptions.end()) return it->second;
    std::string comment;
    // The first non-empty comment wins, with folders tried in MimeDirs order and the user folder
    // first.
    for (const std::string& d : db.MimeDirs) {
        comment = ReadComment(d + "/" + mimeType + ".xml");
        if (!comment.empty()) break;
    }
    db.Descriptions[mimeType] = comment;
    return comment;
}

}  // namespace winshell
