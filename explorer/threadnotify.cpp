/*
 * Watches folders from worker threads through inotify and hands the results to the user-interface
 * thread. Each TQZFileThread polls its inotify descriptor and a stop eventfd, then drains a burst
 * of events and waits until no new event arrives within the settle time. It maps the masks to
 * filter bits and posts them with its id to the notifier's hidden window. WndProc looks the id up
 * among live workers and fires OnChange, or removes a vanished folder's workers and fires
 * OnFolderGone.
 */
#include "explorer/threadnotify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/rtl/scope_guard.h"
#include "explorer/shellcommon.h"

namespace shell {

namespace {

constexpr uint32_t kWatchMask = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kAllFilters = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                 FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                 FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SECURITY;
// Events after which the watch no longer sees the folder at its path.
constexpr uint32_t kGoneMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

enum class TWake { Change, Timeout, Stop };

// Waits for the change descriptor or the stop event, the time measured on the class
// library's clock (which tests drive); a failed wait counts as a stop.
TWake WaitForChange(int changes, int stop, uint32_t timeoutMs) {
    pollfd fds[2] = {{changes, POLLIN, 0}, {stop, POLLIN, 0}};
    int r = vcl::PollOnClock(fds, 2, timeoutMs);
    if (r < 0) return TWake::Stop;
    if (r == 0) return TWake::Timeout;
    // The stop event is checked first, so a stop wins when both descriptors are ready.
    if (fds[1].revents) {
        eventfd_t value;
        (void)eventfd_read(stop, &value);  // an automatic reset
        return TWake::Stop;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return TWake::Stop;
    return TWake::Change;
}

// Reads every pending event, adding their filters; false when the descriptor fails.
bool DrainEvents(int fd, uint32_t& filters, bool& gone) {
    alignas(inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // The descriptor is non-blocking, so EAGAIN means the queue is empty, which is the normal
        // end of a drain.
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        if (n == 0) return true;
        for (size_t off = 0; off + sizeof(inotify_event) <= size_t(n);) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
            // A record whose name runs past the bytes read ends the scan of this buffer.
            if (e->len > size_t(n) - off - sizeof(inotify_event)) break;
            off += sizeof(inotify_event) + e->len;
            filters |= FiltersFromInotify(e->mask);
            if (e->mask & kGoneMask) gone = true;
        }
    }
}

}  // namespace

TQZFileChanges ChangesFromFilters(uint32_t filters) {
    TQZFileChanges changes = 0;
    for (unsigned i = 0; i < 6; ++i)
        if (filters & kChangeFilters[i]) changes |= 1u << i;
    return changes;
}

uint32_t FiltersFromInotify(uint32_t mask) {
    // An overflowed queue lost events: anything may have changed.
    if (mask & IN_Q_OVERFLOW) return kAllFilters;
    uint32_t filters = 0;
    if (mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))
        filters |= (mask & IN_ISDIR) ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME;
    // Mode, owner, ACL and time changes arrive as one kind of event.
    if (mask & IN_ATTRIB) filters |= FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY;
    if (mask & IN_MODIFY) filters |= FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;
    if (mask & IN_CLOSE_WRITE) filters |= FILE_NOTIFY_CHANGE_LAST_WRITE;
    return filters;
}

// ---- TQZFileThread ------------------------------------------------------------------------

TQZFileThread::TQZFileThread(const std::string& folder, winshell::HWND target, uint64_t id, int settleTime)
    : vcl::TThread(true), FFolder(folder), FTarget(target), FId(id), FSettleTime(settleTime) {
    // If this fails the descriptor stays -1, and Execute returns at once.
    FStopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TQZFileThread::~TQZFileThread() {
    // The worker is stopped before its stop event is closed, because it may still be polling on
    // it.
    TerminateAndWait();
    if (FStopEvent >= 0) close(FStopEvent);
}

void TQZFileThread::Terminate() {
    vcl::TThread::Terminate();
    // The flag alone would not wake a worker blocked in poll with no timeout; this write does.
    if (FStopEvent >= 0) (void)eventfd_write(FStopEvent, 1);
}

void TQZFileThread::Execute() {
    if (FStopEvent < 0) return;
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return;
    rtl::ScopeGuard closeChanges([fd] { close(fd); });
    // Without a watch the thread simply ends, and nothing is posted for the folder.
    if (FFolder.empty() || inotify_add_watch(fd, FFolder.c_str(), kWatchMask) < 0) return;
    while (!Terminated()) {
        // The first event is awaited with no time limit; a stop or a failed wait ends the thread.
        if (WaitForChange(fd, FStopEvent, vcl::INFINITE) != TWake::Change) return;
        uint32_t filters = 0;
        bool gone = false;
        if (!DrainEvents(fd, filters, gone)) return;
        // Let the burst settle: every change restarts the wait.
        while (!gone && !Terminated()) {
            // FSettleTime was copied when the worker was made, so SetSettleTime affects only
            // folders added later.
            TWake w = WaitForChange(fd, FStopEvent, uint32_t(FSettleTime));
            if (w == TWake::Timeout) break;
            if (w == TWake::Stop) return;
            if (!DrainEvents(fd, filters, gone)) return;
        }
        if (Terminated()) return;
        if (gone || !FolderExists(FFolder)) {
            // The watch is dead with its folder.
            winshell::PostMessage(FTarget, WM_FOLDER_GONE, uintptr_t(FId), 0);
            return;
        }
        // A burst whose events map to no filter posts nothing.
        if (filters) winshell::PostMessage(FTarget, WM_FOLDER_CHANGED, uintptr_t(FId), intptr_t(filters));
    }
}

// ---- TQZThreadFileNotifier ----------------------------------------------------------------------

TQZThreadFileNotifier::TQZThreadFileNotifier(rtl::TComponent* owner) : rtl::TComponent(owner) {
    FHandle = winshell::AllocateHWnd([this](winshell::TMessage& message) { WndProc(message); });
}

TQZThreadFileNotifier::~TQZThreadFileNotifier() {
    // The window goes first, so that what the workers posted reaches nobody.
    winshell::DeallocateHWnd(FHandle);
    RemoveAllFolders();
}

void TQZThreadFileNotifier::AddFolder(const std::string& Path) {
    // Each call starts a new worker, even for a path already watched; FNextId only grows, so no id
    // is reused.
    auto* thread = new TQZFileThread(Path, FHandle, FNextId++, FSettleTime);
    FThreads.Add(thread);
    thread->Start();
}

void TQZThreadFileNotifier::RemoveFolder(const std::string& Path) {
    std::vector<TQZFileThread*> removed;
    // Walks backwards so Delete(i) shifts only entries already visited; every worker whose path is
    // equal, byte for byte, is removed.
    for (int i = FThreads.Count() - 1; i >= 0; --i)
        if (FThreads[i]->Folder() == Path) {
            removed.push_back(FThreads[i]);
            FThreads.Delete(i);
        }
    StopAndFree(std::move(removed));
}

void TQZThreadFileNotifier::RemoveAllFolders() {
    std::vector<TQZFileThread*> removed;
    for (int i = 0; i < FThreads.Count(); ++i) removed.push_back(FThreads[i]);
    FThreads.Clear();
    StopAndFree(std::move(removed));
}

// The workers are off the list before any is waited for: waiting on the UI thread runs
// queued messages, and theirs must find nobody.
void TQZThreadFileNotifier::StopAndFree(std::vector<TQZFileThread*> threads) {
    // All workers are signalled first so they wind down together; then each is joined and freed.
    for (TQZFileThread* t : threads) t->Terminate();
    for (TQZFileThread* t : threads) {
        t->WaitFor();
        delete t;
    }
}

void TQZThreadFileNotifier::SetActive(bool Value) {
    if (Value == FActive) return;
    FActive = Value;
    // Turning the notifier off removes every watch; turning it on starts none.
    if (!Value) RemoveAllFolders();
}

TQZFileThread* TQZThreadFileNotifier::FindThread(uint64_t id) const {
    for (int i = 0; i < FThreads.Count(); ++i)
        if (FThreads[i]->Id() == id) return FThreads[i];
    return nullptr;
}

TQZFileThread* TQZThreadFileNotifier::Thread(int Index) const { return FThreads[Index]; }

void TQZThreadFileNotifier::WndProc(winshell::TMessage& message) {
    switch (message.Msg) {
        case WM_FOLDER_CHANGED: {
            TQZFileThread* t = FindThread(message.WParam);
            if (!t) return;
            // Copied because a handler may remove the folder and so free the worker that owns the
            // string.
            std::string folder = t->Folder();
            if (OnChange) OnChange(this, ChangesFromFilters(uint32_t(message.LParam)), folder);
            return;
        }
        case WM_FOLDER_GONE: {
            TQZFileThread* t = FindThread(message.WParam);
            if (!t) return;
            std::string folder = t->Folder();
            // This frees the reporting worker and any others on the same path before the event
            // fires, with DirName as its change set.
            RemoveFolder(folder);
            if (OnFolderGone) OnFolderGone(this, ChangeBit(TQZFileChange::DirName), folder);
            return;
        }
        default:
            message.Result = winshell::DefWindowProc(FHandle, message.Msg, message.WParam, message.LParam);
    }
}

}  // namespace shell
