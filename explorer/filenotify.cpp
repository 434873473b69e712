/*
 * Registers a hidden window for all shell change notifications and turns each one's mask into a
 * bitset of TQZShellChangeEvent members. Most notifications are copied into FEvents with a
 * WM_DELIVER posted for each, so OnFileChange runs later from the message loop, oldest first, one
 * event per post. With Concatenate on, each delivery first merges buffered mergeable events that
 * share a folder into one UpdateDir event for that folder. The buffer owns the copied item lists;
 * the callback sees them only while it runs.
 */
#include "explorer/filenotify.h"

namespace shell {

using namespace winshell;

namespace {

struct TEventInfo {
    uint32_t Mask;
    bool Mergeable;
};

// Entry i is the shell mask that must be fully present to set bit i, and whether that event may be
// merged into a folder update.
constexpr TEventInfo EventTable[] = {
    {0x1, true},        {0x2, true},        {0x4, true},         {0x8, true},        {0x10, true},
    {0x20, false},      {0x40, false},      {0x80, false},       {0x100, false},     {0x200, false},
    {0x400, false},     {0x800, false},     {0x1000, true},      {0x2000, true},     {0x4000, false},
    {0x8000, false},    {0x10000, false},   {0x20000, true},     {0x40000, false},   {0x4000000, false},
    {0x8000000, false}, {0x2381F, false},   {0xC0581E0, false},  {0x7FFFFFFF, false}, {0x80000000, false},
};
// One entry per enum member, so bit positions and table indexes line up.
static_assert(sizeof EventTable / sizeof EventTable[0] == size_t(TQZShellChangeEvent::Interrupt) + 1);

constexpr uint32_t WM_SHELLNOTIFY = WM_USER + 1;
constexpr uint32_t WM_DELIVER = WM_USER + 4;

// The folder a buffered change happened in; the caller frees it.
LPITEMIDLIST FolderOf(const TQZBufferedEvent& e) {
    // An UpdateDir event already names the folder in PIDL1; for others the last item ID is dropped
    // to reach the containing folder.
    LPITEMIDLIST folder = PidlManager->ClonePIDL(e.PIDL1, "TQZFileNotifier: DoConcatenateEvents");
    if (folder && !(e.Events & EventBit(TQZShellChangeEvent::UpdateDir))) ILRemoveLastID(folder);
    return folder;
}

}  // namespace

TQZBufferedEvent::~TQZBufferedEvent() {
    PidlManager->FreePIDL(PIDL1);
    PIDL1 = nullptr;
    PidlManager->FreePIDL(PIDL2);
    PIDL2 = nullptr;
}

TQZFileNotifier::TQZFileNotifier(rtl::TComponent* owner) : rtl::TComponent(owner) {
    // The window must exist before registering, because notifications are posted to it.
    FHandle = AllocateHWnd([this](TMessage& m) { WndProc(m); });
    RegisterNotification();
    FActive = true;
}

TQZFileNotifier::~TQZFileNotifier() {
    // Freed first: each buffered event releases its lists in its destructor.
    FEvents.clear();
    if (FNotifyID != 0) SHChangeNotifyDeregister(FNotifyID);
    DeallocateHWnd(FHandle);
}

void TQZFileNotifier::RegisterNotification() {
    SHChangeNotifyEntry entry;
    entry.pidl = nullptr;
    entry.fRecursive = 1;
    FNotifyID = SHChangeNotifyRegister(FHandle, SHCNRF_InterruptLevel | SHCNRF_ShellLevel, SHCNE_ALLEVENTS,
                                       WM_SHELLNOTIFY, 1, &entry);
}

void TQZFileNotifier::SetActive(bool value) {
    if (value == FActive) return;
    FActive = value;
    if (value) {
        RegisterNotification();
    } else {
        SHChangeNotifyDeregister(FNotifyID);
        FNotifyID = 0;
    }
}

TQZShellChangeEvents TQZFileNotifier::EventsFromMask(uint32_t mask) {
    TQZShellChangeEvents set = 0;
    for (size_t i = 0; i < sizeof EventTable / sizeof EventTable[0]; ++i)
        if ((mask & EventTable[i].Mask) == EventTable[i].Mask) set |= 1u << i;
    return set;
}

bool TQZFileNotifier::CanConcatenate(TQZShellChangeEvents events) {
    // An empty set is not mergeable; any set containing a non-mergeable member blocks merging.
    if (events == 0) return false;
    for (size_t i = 0; i < sizeof EventTable / sizeof EventTable[0]; ++i)
        if ((events & (1u << i)) && !EventTable[i].Mergeable) return false;
    return true;
}

void TQZFileNotifier::WndProc(TMessage& message) {
    if (message.Msg == WM_SHELLNOTIFY) {
        LPITEMIDLIST* pair = reinterpret_cast<LPITEMIDLIST*>(message.WParam);
        uint32_t mask = uint32_t(message.LParam);
        // Update-image changes are handed over at once with the shell's own lists, unbuffered.
        if (mask == uint32_t(SHCNE_UPDATEIMAGE)) {
            if (OnFileChange) OnFileChange(EventsFromMask(mask), pair);
            return;
        }
        auto e = std::make_unique<TQZBufferedEvent>();
        e->PIDL1 = PidlManager->ClonePIDL(pair ? pair[0] : nullptr, "TQZFileNotifier: WndProc");
        e->PIDL2 = PidlManager->ClonePIDL(pair ? pair[1] : nullptr, "TQZFileNotifier: WndProc");
        e->Events = EventsFromMask(mask);
        FEvents.push_back(std::move(e));
        // One post per buffered event; after merges shrink the buffer, the surplus posts find it
        // empty and return at the check below.
        PostMessage(FHandle, WM_DELIVER, 0, 0);
    } else if (message.Msg == WM_DELIVER) {
        if (FConcatenate) DoConcatenateEvents();
        if (FEvents.empty()) return;
        // Taken off the buffer first: the callback may destroy or reenter the notifier.
        std::unique_ptr<TQZBufferedEvent> e = std::move(FEvents.front());
        FEvents.erase(FEvents.begin());
        LPITEMIDLIST pair[2] = {e->PIDL1, e->PIDL2};
        if (OnFileChange) OnFileChange(e->Events, pair);
    } else {
        message.Result = DefWindowProc(FHandle, message.Msg, message.WParam, message.LParam);
    }
}

// Three Create events in folder F at indexes 0, 1 and 2 leave one event at index 0, an UpdateDir
// whose PIDL1 is F; 1 and 2 are erased.
void TQZFileNotifier::DoConcatenateEvents() {
    for (size_t i = 0; i < FEvents.size(); ++i) {
        if (!CanConcatenate(FEvents[i]->Events) || !FEvents[i]->PIDL1) continue;
        TPIDLHolder folder(FolderOf(*FEvents[i]));
        size_t j = 0;
        while (j < FEvents.size()) {
            if (j == i || !CanConcatenate(FEvents[j]->Events) || !FEvents[j]->PIDL1) {
                ++j;
                continue;
            }
            TPIDLHolder other(FolderOf(*FEvents[j]));
            if (!ILIsEqual(folder.get(), other.get())) {
                ++j;
                continue;
            }
            TQZBufferedEvent& ei = *FEvents[i];
            // An event already turned into UpdateDir keeps its folder list, so later matches are
            // only erased.
            if (!(ei.Events & EventBit(TQZShellChangeEvent::UpdateDir))) {
                ei.Events = EventBit(TQZShellChangeEvent::UpdateDir);
                PidlManager->FreePIDL(ei.PIDL1);
                ei.PIDL1 = PidlManager->ClonePIDL(folder.get(), "TQZFileNotifier: DoConcatenateEvents");
            }
            FEvents.erase(FEvents.begin() + std::ptrdiff_t(j));
            // Keeps i on the same event when an earlier entry is removed.
            if (j < i) --i;
        }
    }
}

}  // namespace shell
