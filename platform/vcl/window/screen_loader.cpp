// Opens the window back end beside this library when a program first needs it; a program
// that stays headless never loads SDL.
#include <dlfcn.h>

#include <mutex>
#include <stdexcept>

#include "platform/vcl/window/back_end.h"

namespace vcl::screen {

namespace {

struct Loaded {
    const TWindowBackEnd* backEnd = nullptr;
    std::string error;
};

const Loaded& loaded() {
    // Initialised once, even with several threads calling: the library is opened at most once, and
    // a failure stays recorded for every later call.
    static const Loaded l = [] {
        Loaded r;
        // the back end lies in the folder of this library
        Dl_info self{};
        std::string dir;
        if (::dladdr(reinterpret_cast<void*>(&loaded), &self) && self.dli_fname) {
            dir = self.dli_fname;
            // The path up to and including its last '/'; with no '/' it is empty, and dlopen then
            // searches for the bare file name.
            dir = dir.substr(0, dir.find_last_of('/') + 1);
        }
        const std::string path = dir + QZ_WINDOW_BACK_END_FILE;
        void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char* why = ::dlerror();
            // dlerror's text, or the path when it gives none.
            r.error = "cannot load the window back end: " + std::string(why ? why : path);
            return r;
        }
        using Entry = const TWindowBackEnd* (*)();
        auto entry = reinterpret_cast<Entry>(::dlsym(h, QZ_WINDOW_BACK_END_ENTRY));
        if (!entry) r.error = "cannot load the window back end: " + path + " has no entry";
        else r.backEnd = entry();
        return r;
    }();
    return l;
}

const TWindowBackEnd& backEnd() {
    const Loaded& l = loaded();
    // Entry points that need the back end throw the recorded reason it could not be loaded.
    if (!l.backEnd) throw std::runtime_error(l.error);
    return *l.backEnd;
}

}  // namespace

std::string OpenDisplay() {
    const Loaded& l = loaded();
    // A load failure comes back as the reason there is no display, not as an exception.
    return l.backEnd ? l.backEnd->OpenDisplay() : l.error;
}

void CloseDisplay() {
    // Nothing was opened when loading failed, so there is nothing to close.
    if (loaded().backEnd) loaded().backEnd->CloseDisplay();
}

IDialogService& WindowDialogService() { return backEnd().WindowDialogService(); }
void RunForm(TCustomForm& form, const TShowOptions& options) { backEnd().RunForm(form, options); }
bool VirtualKeyOf(int32_t keycode, uint16_t& vk) { return backEnd().VirtualKeyOf(keycode, vk); }
uint8_t ShiftStateOf(uint16_t modifiers) { return backEnd().ShiftStateOf(modifiers); }

}  // namespace vcl::screen
