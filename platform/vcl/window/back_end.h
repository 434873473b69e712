// The window back end's entry points, as the library that opens windows hands them to the
// loader: that library, with SDL and the many libraries SDL needs, is loaded only when a
// program first asks for a window.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vcl/window/screen.h"

namespace vcl::screen {

struct TWindowBackEnd {
    std::string (*OpenDisplay)();
    void (*CloseDisplay)();
    IDialogService& (*WindowDialogService)();
    void (*RunForm)(TCustomForm& form, const TShowOptions& options);
    bool (*VirtualKeyOf)(int32_t keycode, uint16_t& vk);
    uint8_t (*ShiftStateOf)(uint16_t modifiers);
};

}  // namespace vcl::screen

// The name the loader looks the table up by.
#define QZ_WINDOW_BACK_END_ENTRY "qz_window_back_end"
