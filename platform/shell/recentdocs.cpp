/*
 * Records a file in the desktop's recently-used list. SHAddToRecentDocs turns a path or an item
 * identifier list into an absolute file URI and loads the XBEL bookmark file that RecentDocsFile
 * names. It then sets the item's MIME type, registers the running program as an application that
 * opened it, and saves the list. A missing list is started fresh; a list that fails to load for
 * any other reason is left as it is.
 */
#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/shell/mimetypes.h"
#include "platform/shell/shlobj.h"
#include "platform/win/process.h"

namespace winshell {

namespace {

// The name a desktop shows for the program that opened the item.
std::string ProgramPath() {
    // An empty file name falls back to the fixed name "qz", so the application name and its Exec
    // line are never empty.
    const std::string self = win::ProgramFileName();
    return self.empty() ? std::string("qz") : self;
}

}  // namespace

// XDG_DATA_HOME counts only when it is an absolute path; unset, empty or relative values use
// ~/.local/share. For example, XDG_DATA_HOME=/d gives /d/recently-used.xbel.
std::string RecentDocsFile() {
    const char* v = std::getenv("XDG_DATA_HOME");
    return (v && *v == '/' ? std::string(v) : HomeFolder() + "/.local/share") + "/recently-used.xbel";
}

// Only SHARD_PATH (pv is a char string) and SHARD_PIDL (an item list with a file-system path) are
// accepted. Null pv, other flags, an empty path or one that cannot be made absolute return without
// effect.
void SHAddToRecentDocs(unsigned flags, const void* pv) {
    if (!pv) return;
    std::string path;
    if (flags == SHARD_PATH) {
        path = static_cast<const char*>(pv);
    } else if (flags != SHARD_PIDL || !SHGetPathFromIDList(static_cast<LPCITEMIDLIST>(pv), path)) {
        return;
    }
    if (path.empty()) return;
    std::error_code ec;
    // Resolves against the current folder and removes "." and ".." lexically: "docs/../a.txt" in
    // /home/u gives /home/u/a.txt. g_filename_to_uri needs such an absolute path.
    path = std::filesystem::absolute(path, ec).lexically_normal().string();
    if (ec) return;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return;
    const std::string file = RecentDocsFile();
    GBookmarkFile* list = g_bookmark_file_new();
    GError* error = nullptr;
    bool readable = g_bookmark_file_load_from_file(list, file.c_str(), &error);
    // A missing list is started; one that is there but unreadable stays untouched.
    if (!readable && g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) readable = true;
    g_clear_error(&error);
    if (readable) {
        const std::string mime = MimeTypeForName(path, false);
        // Names whose globs match no type are recorded as application/octet-stream.
        g_bookmark_file_set_mime_type(list, uri, mime.empty() ? "application/octet-stream" : mime.c_str());
        const std::string program = ProgramPath();
        const std::string name = std::filesystem::path(program).filename().string();
        gchar* quoted = g_shell_quote(program.c_str());
        // %u is the desktop-entry placeholder for the item's URI.
        const std::string exec = std::string(quoted) + " %u";
        g_free(quoted);
        g_bookmark_file_add_application(list, uri, name.c_str(), exec.c_str());
        // Failure here is ignored; the write below then fails and its error is cleared.
        std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
        // Written to a temporary file and renamed over the list.
        g_bookmark_file_to_file(list, file.c_str(), &error);
        g_clear_error(&error);
    }
    g_bookmark_file_free(list);
    g_free(uri);
}

}  // namespace winshell
