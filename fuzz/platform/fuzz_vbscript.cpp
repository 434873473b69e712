// VBScript source of any kind through the syntax checker: an answer, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/script/scriptcontrol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    script::TScriptControl control;
    try {
        control.AddCode(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const script::EScriptError&) {
        if (control.Error().Line < 1 || control.Error().Description.empty()) __builtin_trap();
    }
    return 0;
}
