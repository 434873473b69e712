// Folder watching with one worker thread per watched folder: each worker waits on the
// kernel's change notifications (inotify) of its folder, lets a burst settle, and posts one
// message with the kinds of change to the component's hidden window, which turns it into an
// event on the user-interface thread. A folder that disappears is reported and unwatched.
//
// Paths are compared as the file system compares them: here letter case matters, so
// "/data/Photos" and "/data/photos" are two different folders.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/shell/shnotify.h"
#include "platform/rtl/threads.h"

namespace shell {

// The kinds of change, in order; bit n of a TQZFileChanges stands for kind n.
enum class TQZFileChange { Attributes, DirName, FileName, LastWrite, Security, Size };
using TQZFileChanges = uint32_t;
constexpr TQZFileChanges ChangeBit(TQZFileChange c) { return 1u << unsigned(c); }

// The change-notification filter each kind stands for.
constexpr uint32_t FILE_NOTIFY_CHANGE_FILE_NAME = 0x1;
constexpr uint32_t FILE_NOTIFY_CHANGE_DIR_NAME = 0x2;
constexpr uint32_t FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x4;
constexpr uint32_t FILE_NOTIFY_CHANGE_SIZE = 0x8;
constexpr uint32_t FILE_NOTIFY_CHANGE_LAST_WRITE = 0x10;
constexpr uint32_t FILE_NOTIFY_CHANGE_SECURITY = 0x100;
constexpr uint32_t kChangeFilters[6] = {FILE_NOTIFY_CHANGE_ATTRIBUTES, FILE_NOTIFY_CHANGE_DIR_NAME,
                                         FILE_NOTIFY_CHANGE_FILE_NAME, FILE_NOTIFY_CHANGE_LAST_WRITE,
                                         FILE_NOTIFY_CHANGE_SECURITY, FILE_NOTIFY_CHANGE_SIZE};

constexpr uint32_t WM_FOLDER_CHANGED = winshell::WM_USER + 2;
constexpr uint32_t WM_FOLDER_GONE = winshell::WM_USER + 3;

// The change set of a combination of filter bits.
TQZFileChanges ChangesFromFilters(uint32_t filters);
// The filter bits an inotify event mask stands for.
uint32_t FiltersFromInotify(uint32_t mask);

using TQZFolderChangeEvent =
    std::function<void(rtl::TObject* Sender, TQZFileChanges Changes, const std::string& Folder)>;

class TQZThreadFileNotifier;

class TQZFileThread : public vcl::TThread {
public:
    // `id` stands for the thread's handle in the messages it posts; it is never reused by
    // the same notifier, so a message from a removed worker finds nobody.
    TQZFileThread(const std::string& folder, winshell::HWND target, uint64_t id, int settleTime);
    ~TQZFileThread() override;
    void Terminate() override;
    const std::string& Folder() const { return FFolder; }
    uint64_t Id() const { return FId; }

protected:
    void Execute() override;

private:
    std::string FFolder;
    winshell::HWND FTarget;
    uint64_t FId;
    int FSettleTime;
    int FStopEvent = -1;  // an eventfd; reading it takes the signal
};

class TQZThreadFileNotifier : public rtl::TComponent {
public:
    explicit TQZThreadFileNotifier(rtl::TComponent* owner = nullptr);
    ~TQZThreadFileNotifier() override;

    void AddFolder(const std::string& Path);
    void RemoveFolder(const std::string& Path);
    void RemoveAllFolders();
    bool Active() const { return FActive; }
    void SetActive(bool Value);
    int SettleTime() const { return FSettleTime; }
    void SetSettleTime(int Value) { FSettleTime = Value < 0 ? 0 : Value; }

    int WatchCount() const { return FThreads.Count(); }
    TQZFileThread* Thread(int Index) const;
    winshell::HWND Handle() const { return FHandle; }

    TQZFolderChangeEvent OnChange;
    TQZFolderChangeEvent OnFolderGone;

private:
    void WndProc(winshell::TMessage& message);
    TQZFileThread* FindThread(uint64_t id) const;
    void StopAndFree(std::vector<TQZFileThread*> threads);

    rtl::TList<TQZFileThread> FThreads;
    bool FActive = true;
    int FSettleTime = 100;
    uint64_t FNextId = 1;
    winshell::HWND FHandle = nullptr;
};

}  // namespace shell
