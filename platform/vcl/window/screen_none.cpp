// A build without SDL2: forms stay headless and a window is refused.
#include <stdexcept>

#include "platform/vcl/window/screen.h"

namespace vcl::screen {

std::string OpenDisplay() { return "this build has no window support (SDL2 was not there to build with)"; }
void CloseDisplay() {}
IDialogService& WindowDialogService() { return DialogService(); }
void RunForm(TCustomForm&, const TShowOptions&) { throw std::runtime_error(OpenDisplay()); }
bool VirtualKeyOf(int32_t, uint16_t&) { return false; }
uint8_t ShiftStateOf(uint16_t) { return 0; }

}  // namespace vcl::screen
