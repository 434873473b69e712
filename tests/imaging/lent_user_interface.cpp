// The image library's tests lend it the class library's message box and clipboard, as the
// graphic viewer does, so that its warnings and clipboard transfers are seen through them.
#include "imaging/imagelib.h"
#include "platform/vcl/clipbrd.h"
#include "platform/vcl/dialog_service.h"

namespace {

const bool lent = [] {
    imaging::LendUserInterface(
        {[](const std::string& text, const std::string& caption) {
             vcl::MessageBox(text, caption, vcl::MB_OK | vcl::MB_ICONWARNING);
         },
         [](uint16_t format, std::vector<uint8_t>& data) { return vcl::Clipboard().GetAsBytes(format, data); },
         [](uint16_t format, const std::vector<uint8_t>& data) { vcl::Clipboard().SetAsBytes(format, data); }});
    return true;
}();

}  // namespace
