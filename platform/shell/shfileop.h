// The shell's file operation: copy, move (across file systems by copy then delete),
// delete (to the freedesktop trash when undo is allowed) and rename (never replacing),
// with confirmations through the dialog service, progress, and a cancel that leaves
// every item either wholly done or not started.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/shell/shlobj.h"

namespace winshell {

constexpr unsigned FO_MOVE = 1;
constexpr unsigned FO_COPY = 2;
constexpr unsigned FO_DELETE = 3;
constexpr unsigned FO_RENAME = 4;

constexpr unsigned FOF_MULTIDESTFILES = 0x1;
constexpr unsigned FOF_SILENT = 0x4;
constexpr unsigned FOF_RENAMEONCOLLISION = 0x8;
constexpr unsigned FOF_NOCONFIRMATION = 0x10;
constexpr unsigned FOF_ALLOWUNDO = 0x40;
constexpr unsigned FOF_FILESONLY = 0x80;
constexpr unsigned FOF_SIMPLEPROGRESS = 0x100;
constexpr unsigned FOF_NOCONFIRMMKDIR = 0x200;
constexpr unsigned FOF_NOERRORUI = 0x400;

constexpr int ERROR_FILE_NOT_FOUND = 2;
constexpr int ERROR_ACCESS_DENIED = 5;
constexpr int ERROR_INVALID_PARAMETER = 87;
constexpr int ERROR_ALREADY_EXISTS = 183;
constexpr int ERROR_CANCELLED = 1223;
constexpr int ERROR_GEN_FAILURE = 31;

struct SHFILEOPSTRUCT {
    HWND hwnd = nullptr;
    unsigned wFunc = 0;
    const char* pFrom = nullptr;  // paths, each ended by a zero byte, the list by one more
    const char* pTo = nullptr;    // the same form; null for FO_DELETE
    unsigned fFlags = 0;
    BOOL fAnyOperationsAborted = 0;
    std::string lpszProgressTitle;
};

// 0 on success; an error code otherwise (ERROR_CANCELLED when the user cancelled).
int SHFileOperation(SHFILEOPSTRUCT& op);

// What the progress window shows. The observer answers false to cancel.
struct TFileOpProgress {
    std::string Title;
    std::string Item;          // the item being worked on
    uint64_t BytesDone = 0;
    uint64_t BytesTotal = 0;
    int ItemsDone = 0;
    int ItemsTotal = 0;
};
using TFileOpProgressObserver = std::function<bool(const TFileOpProgress&)>;
// Replaces the progress window (none by default, nothing shown); answers the previous one.
TFileOpProgressObserver SetFileOpProgressObserver(TFileOpProgressObserver observer);

// Moves one item to the trash of its file system (the home trash, or the top folder's
// .Trash-$UID), writing its .trashinfo; answers 0 or an error code.
int MoveToTrash(const std::string& path);
// The home trash folder ($XDG_DATA_HOME/Trash).
std::string HomeTrash();

}  // namespace winshell
