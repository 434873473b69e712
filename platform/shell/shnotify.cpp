/*
 * Gives handles to message-only callbacks and delivers shell change notifications as messages to
 * them. A handle is a counter value mapped to a shared callback. Posting queues a lambda on the
 * application's queue, and Dispatch looks the handle up again when the lambda runs, so messages to
 * a window deallocated meanwhile are dropped. SHChangeNotify matches an event against the
 * registration table under its lock and then queues one message for each matching window. The
 * inotify watcher thread reports changes made in watched folders through SHChangeNotifyPath as
 * interrupt-level events.
 */
#include "platform/shell/shnotify.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>
#include <memory>
#include <mutex>
#include <cstring>
#include <vector>

#include "platform/rtl/endian.h"
#include "platform/rtl/threads.h"

namespace winshell {

namespace {

// Next starts at 1 and only grows, so no handle is 0 and no handle value is reused after
// DeallocateHWnd.
struct TWindows {
    std::mutex Lock;
    uintptr_t Next = 1;
    std::map<uintptr_t, std::shared_ptr<TWndMethod>> Methods;
};

TWindows& Windows() {
    static TWindows* w = new TWindows;  // outlives every static destructor that may post
    return *w;
}

// Hands out a copy of the shared_ptr, so a callback that is running stays alive even if
// DeallocateHWnd erases its entry meanwhile.
std::shared_ptr<TWndMethod> MethodOf(HWND wnd) {
    TWindows& w = Windows();
    std::lock_guard<std::mutex> g(w.Lock);
    auto it = w.Methods.find(reinterpret_cast<uintptr_t>(wnd));
    return it == w.Methods.end() ? nullptr : it->second;
}

intptr_t Dispatch(HWND wnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // The table lock is released before the callback runs, so a callback may allocate or
    // deallocate windows without deadlocking.
    std::shared_ptr<TWndMethod> m = MethodOf(wnd);
    if (!m || !*m) return 0;
    // Result starts at 0, and the callback may set it to give SendMessage its answer.
    TMessage message{msg, wParam, lParam, 0};
    (*m)(message);
    return message.Result;
}

struct TRegistration {
    HWND Wnd;
    int Sources;  // SHCNRF_InterruptLevel: the file system's own changes; SHCNRF_ShellLevel: announced ones
    int32_t Events;
    uint32_t Msg;
    struct TEntry {
        std::string Items;  // the list's bytes, terminator included; empty: the desktop
        bool Recursive;
    };
    // Entries hold copies of the lists, so callers may free their own lists once they have
    // registered.
    std::vector<TEntry> Entries;
};

struct TRegistrations {
    std::mutex Lock;
    // Starts at 1 because SHChangeNotifyRegister answers 0 for failure.
    ULONG Next = 1;
    std::map<ULONG, TRegistration> Items;
};

TRegistrations& Registrations() {
    static TRegistrations* r = new TRegistrations;
    return *r;
}

bool Covers(const TRegistration::TEntry& e, LPCITEMIDLIST item) {
    if (!item) return false;
    // Size 2 or less is the desktop: the terminator alone, or the empty string stored for a null
    // list.
    if (e.Items.size() <= 2) {
        // The desktop: everything, or itself and its own items.
        if (e.Recursive || ILGetSize(item) <= 2) return true;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(item);
        // Without recursion, an item matches only if it has one id: with a 10-byte first id, the
        // size read at offset 10 must be 0; a second id makes it nonzero.
        return rtl::LoadLE16(p + rtl::LoadLE16(p)) == 0;
    }
    LPCITEMIDLIST folder = reinterpret_cast<LPCITEMIDLIST>(e.Items.data());
    // ILIsParent's last argument asks for an immediate child, so a non-recursive entry matches the
    // folder and its direct items only.
    return ILIsEqual(folder, item) || ILIsParent(folder, item, !e.Recursive);
}

// Owns the clones for one delivery and frees both when the last shared owner is gone.
struct TListPair {
    LPITEMIDLIST Items[2] = {nullptr, nullptr};
    ~TListPair() {
        ILFree(Items[0]);
        ILFree(Items[1]);
    }
};

// One inotify descriptor and one thread for every watched folder of the process.
class TFolderWatcher {
public:
    ~TFolderWatcher() {
        // Run checks the flag at least every 50 ms because of its poll timeout, and the descriptor
        // is closed only after the join so the thread never reads a closed descriptor.
        FStop = true;
        if (FThread.joinable()) FThread.join();
        if (FFd >= 0) close(FFd);
    }
    int Add(const std::string& path) {
        std::lock_guard<std::mutex> g(FLock);
        if (FFd < 0) {
            FFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (FFd < 0) return 0;
        }
        // IN_ONLYDIR makes the call fail for anything but a folder, and Add then answers 0.
        int wd = inotify_add_watch(FFd, path.c_str(),
                                   IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_CLOSE_WRITE |
                                       IN_ONLYDIR);
        if (wd < 0) return 0;
        auto& w = FWatches[wd];
        w.Path = path;
        // Adding the same folder again yields the same descriptor from inotify, so the count
        // records how many callers must remove it.
        ++w.Count;
        // The thread starts only after the first watch succeeds.
        if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
        return wd;
    }
    void Remove(int wd) {
        std::lock_guard<std::mutex> g(FLock);
        auto it = FWatches.find(wd);
        if (it == FWatches.end()) return;
        // The kernel watch is dropped only when the last caller removes it; unknown ids are
        // ignored.
        if (--it->second.Count == 0) {
            inotify_rm_watch(FFd, wd);
            FWatches.erase(it);
        }
    }

private:
    struct TWatch {
        std::string Path;
        int Count = 0;
    };
    void Run() {
        alignas(inotify_event) char buf[16384];
        while (!FStop) {
            pollfd p{FFd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = read(FFd, buf, sizeof buf);
            if (n <= 0) continue;
            // Each record is a header followed by e->len bytes of name, so off moves past both
            // before any check. A record that would run past n, or one with no name (an event on
            // the watched folder itself), is skipped.
            for (ssize_t off = 0; off + ssize_t(sizeof(inotify_event)) <= n;) {
                const inotify_event* e = reinterpret_cast<const inotify_event*>(buf + off);
                off += ssize_t(sizeof(inotify_event) + e->len);
                if (off > n || e->len == 0) continue;
                std::string dir;
                {
                    std::lock_guard<std::mutex> g(FLock);
                    auto it = FWatches.find(e->wd);
                    // The watch may have been removed after the kernel queued this event.
                    if (it == FWatches.end()) continue;
                    dir = it->second.Path;
                }
                // The name is padded with NULs up to e->len, hence strnlen.
                std::string path = dir + "/" + std::string(e->name, strnlen(e->name, e->len));
                bool folder = e->mask & IN_ISDIR;
                int32_t event = 0;
                if (e->mask & (IN_CREATE | IN_MOVED_TO)) event = folder ? SHCNE_MKDIR : SHCNE_CREATE;
                else if (e->mask & (IN_DELETE | IN_MOVED_FROM)) event = folder ? SHCNE_RMDIR : SHCNE_DELETE;
                else if (e->mask & (IN_ATTRIB | IN_CLOSE_WRITE)) event = SHCNE_UPDATEITEM;
                // A file saved as a.txt in a watched /tmp/x raises IN_CLOSE_WRITE and becomes
                // SHCNE_UPDATEITEM|SHCNE_INTERRUPT for /tmp/x/a.txt, sent from this thread.
                if (event) SHChangeNotifyPath(event | SHCNE_INTERRUPT, path);
            }
        }
    }
    std::mutex FLock;
    int FFd = -1;
    std::map<int, TWatch> FWatches;
    std::thread FThread;
    std::atomic<bool> FStop{false};
};

TFolderWatcher& Watcher() {
    static TFolderWatcher w;
    return w;
}

}  // namespace

int SHWatchFolder(const std::string& path) { return path.empty() ? 0 : Watcher().Add(path); }

void SHUnwatchFolder(int id) { Watcher().Remove(id); }

HWND AllocateHWnd(TWndMethod method) {
    TWindows& w = Windows();
    std::lock_guard<std::mutex> g(w.Lock);
    uintptr_t id = w.Next++;
    w.Methods[id] = std::make_shared<TWndMethod>(std::move(method));
    return reinterpret_cast<HWND>(id);
}

void DeallocateHWnd(HWND wnd) {
    TWindows& w = Windows();
    std::lock_guard<std::mutex> g(w.Lock);
    w.Methods.erase(reinterpret_cast<uintptr_t>(wnd));
}

bool IsWindow(HWND wnd) { return MethodOf(wnd) != nullptr; }

bool PostMessage(HWND wnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // This check only avoids queuing work; Dispatch checks again at delivery.
    if (!IsWindow(wnd)) return false;
    vcl::Application().Queue([=] { Dispatch(wnd, msg, wParam, lParam); });
    return true;
}

intptr_t SendMessage(HWND wnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return Dispatch(wnd, msg, wParam, lParam);
}

intptr_t DefWindowProc(HWND, uint32_t, uintptr_t, intptr_t) { return 0; }

ULONG SHChangeNotifyRegister(HWND wnd, int sources, int32_t events, uint32_t msg, int count,
                             const SHChangeNotifyEntry* entries) {
    // A null pidl is stored as an empty string, which Covers treats as the desktop.
    if (!IsWindow(wnd) || count < 1 || !entries) return 0;
    TRegistration r{wnd, sources, events, msg, {}};
    for (int i = 0; i < count; ++i) {
        std::string bytes;
        if (entries[i].pidl)
            bytes.assign(reinterpret_cast<const char*>(entries[i].pidl), ILGetSize(entries[i].pidl));
        r.Entries.push_back({bytes, entries[i].fRecursive != 0});
    }
    TRegistrations& all = Registrations();
    std::lock_guard<std::mutex> g(all.Lock);
    ULONG id = all.Next++;
    all.Items.emplace(id, std::move(r));
    return id;
}

bool SHChangeNotifyDeregister(ULONG id) {
    TRegistrations& all = Registrations();
    std::lock_guard<std::mutex> g(all.Lock);
    return all.Items.erase(id) != 0;
}

void SHChangeNotify(int32_t event, LPCITEMIDLIST item1, LPCITEMIDLIST item2) {
    std::vector<std::pair<HWND, uint32_t>> targets;
    {
        TRegistrations& all = Registrations();
        std::lock_guard<std::mutex> g(all.Lock);
        for (const auto& [id, r] : all.Items) {
            // The interrupt bit is masked off before the event test and then picks the required
            // source: SHCNE_CREATE|SHCNE_INTERRUPT needs bit 0x2 in Events and
            // SHCNRF_InterruptLevel in Sources.
            if (!(r.Events & event & ~SHCNE_INTERRUPT)) continue;
            if (!(r.Sources & ((event & SHCNE_INTERRUPT) ? SHCNRF_InterruptLevel : SHCNRF_ShellLevel))) continue;
            for (const TRegistration::TEntry& e : r.Entries)
                if (Covers(e, item1) || Covers(e, item2)) {
                    // The break queues at most one message per registration, even when several
                    // entries match.
                    targets.emplace_back(r.Wnd, r.Msg);
                    break;
                }
        }
    }
    for (const auto& target : targets) {
        HWND wnd = target.first;
        uint32_t msg = target.second;
        // Each window gets its own copies, valid while its message is handled.
        auto pair = std::make_shared<TListPair>();
        pair->Items[0] = ILClone(item1);
        pair->Items[1] = ILClone(item2);
        // The lambda holds the pair, so the lists passed in WParam live until the callback
        // returns.
        vcl::Application().Queue([wnd, msg, event, pair] {
            Dispatch(wnd, msg, reinterpret_cast<uintptr_t>(pair->Items), intptr_t(event));
        });
    }
}

void SHChangeNotifyPath(int32_t event, const std::string& path1, const std::string& path2) {
    LPITEMIDLIST a = path1.empty() ? nullptr : SHSimpleIDListFromPath(path1);
    LPITEMIDLIST b = path2.empty() ? nullptr : SHSimpleIDListFromPath(path2);
    // SHChangeNotify clones what it queues, so both lists are freed right here.
    if (a || b) SHChangeNotify(event, a, b);
    ILFree(a);
    ILFree(b);
}

}  // namespace winshell
