// A non-visual component that receives every shell change notification of the namespace
// and hands each to its owner's callback after the shell's call has returned, buffering
// them and, on request, merging bursts inside one folder into one folder update.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/shell/shnotify.h"
#include "explorer/shellcommon.h"

namespace shell {

enum class TQZShellChangeEvent {
    RenameItem, Create, Delete, MkDir, RmDir, MediaInserted, MediaRemoved, DriveRemoved, DriveAdd, NetShare,
    NetUnshare, Attributes, UpdateDir, UpdateItem, ServerDisconnect, UpdateImage, DriveAddGUI, RenameFolder,
    FreeSpace, ExtendedEvent, AssocChanged, DiskEvents, GlobalEvents, AllEvents, Interrupt
};
// Bit n stands for member n.
using TQZShellChangeEvents = uint32_t;
constexpr TQZShellChangeEvents EventBit(TQZShellChangeEvent e) { return 1u << unsigned(e); }

// The two lists of a change (null where absent), valid only during the callback.
using TQZPIDLPair = LPITEMIDLIST[2];
using TQZFileChangeEvent = std::function<void(TQZShellChangeEvents events, LPITEMIDLIST* pidls)>;

class TQZBufferedEvent : public rtl::TObject {
public:
    ~TQZBufferedEvent() override;
    LPITEMIDLIST PIDL1 = nullptr;  // owned
    LPITEMIDLIST PIDL2 = nullptr;  // owned
    TQZShellChangeEvents Events = 0;
};

class TQZFileNotifier : public rtl::TComponent {
public:
    explicit TQZFileNotifier(rtl::TComponent* owner = nullptr);
    ~TQZFileNotifier() override;

    virtual void RegisterNotification();
    void SetActive(bool value);
    bool Active() const { return FActive; }
    bool Concatenate() const { return FConcatenate; }
    void SetConcatenate(bool value) { FConcatenate = value; }
    TQZFileChangeEvent OnFileChange;

    winshell::HWND Handle() const { return FHandle; }
    ULONG NotifyID() const { return FNotifyID; }
    int BufferedCount() const { return int(FEvents.size()); }

    static TQZShellChangeEvents EventsFromMask(uint32_t mask);
    static bool CanConcatenate(TQZShellChangeEvents events);

protected:
    void WndProc(winshell::TMessage& message);
    void DoConcatenateEvents();

private:
    winshell::HWND FHandle = nullptr;
    ULONG FNotifyID = 0;
    std::vector<std::unique_ptr<TQZBufferedEvent>> FEvents;
    bool FConcatenate = false;
    bool FActive = false;
};

}  // namespace shell
