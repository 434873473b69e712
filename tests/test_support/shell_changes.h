// The shell change notifications that a folder view registered for the whole desktop
// gets, recorded as (event, path of the first item) once the UI queue has run.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/shnotify.h"

namespace qztest {

class ShellChanges {
public:
    ShellChanges() {
        FWnd = winshell::AllocateHWnd([this](winshell::TMessage& m) {
            if (m.Msg != kMessage) return;
            auto items = reinterpret_cast<winshell::LPCITEMIDLIST*>(m.WParam);
            std::string path;
            if (items && items[0]) winshell::SHGetPathFromIDList(items[0], path);
            Seen.emplace_back(int32_t(m.LParam), path);
        });
        winshell::SHChangeNotifyEntry desktop{nullptr, 1};
        FId = winshell::SHChangeNotifyRegister(FWnd, winshell::SHCNRF_ShellLevel, winshell::SHCNE_ALLEVENTS, kMessage,
                                                1, &desktop);
    }
    ~ShellChanges() {
        winshell::SHChangeNotifyDeregister(FId);
        winshell::DeallocateHWnd(FWnd);
    }
    ShellChanges(const ShellChanges&) = delete;
    ShellChanges& operator=(const ShellChanges&) = delete;

    std::vector<std::pair<int32_t, std::string>> Seen;

private:
    static constexpr uint32_t kMessage = winshell::WM_USER + 1;
    winshell::HWND FWnd = nullptr;
    winshell::ULONG FId = 0;
};

}  // namespace qztest
