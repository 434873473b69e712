// What every converter library of ours needs: the texts of the bridge's global blocks, RTF
// handed back through the transfer buffer in chunks, and the library's own entry in the
// converter list, written by its DllRegisterServer as an office program's setup does.
#pragma once

#include <cstdint>
#include <string>

#include "platform/textconv/converter_abi.h"

namespace textconv {

// The text in a block made by StrToGlobalHandle (up to its first zero or the block's end).
std::string GlobalText(win::HGLOBAL h);

// Hands rtf to the bridge through the transfer buffer, as many chunks as it takes; 0 when
// all went, non-zero when the buffer is unusable or the bridge asked to stop.
int32_t SendRtf(const std::string& rtf, win::HGLOBAL buffer, PFN_RTF out);

// One converter's entry in the import list; Missing says why it cannot work on this machine
// (a program it needs is not installed), empty when it can.
struct TConverterEntry {
    const char* Key;
    const char* Name;
    const char* Extensions;
    std::string (*Missing)();
};

// Writes (or, when the converter cannot work here, removes) the entry for the library that
// holds addr; 0 on success, an error code with error set otherwise. No exception leaves them.
int32_t RegisterConverterLibrary(const TConverterEntry& entry, const void* addr, std::string& error) noexcept;
int32_t UnregisterConverterLibrary(const TConverterEntry& entry, std::string& error) noexcept;

}  // namespace textconv

#define QZ_CONVERTER_EXPORT extern "C" __attribute__((visibility("default")))
// The registration exports of a converter library described by ENTRY (a TConverterEntry).
#define QZ_CONVERTER_REGISTRATION(ENTRY)                                                                   \
    namespace {                                                                                            \
    std::string& ConverterRegistrationError() {                                                            \
        static std::string error;                                                                          \
        return error;                                                                                      \
    }                                                                                                      \
    }                                                                                                      \
    QZ_CONVERTER_EXPORT int32_t DllRegisterServer() {                                                      \
        return textconv::RegisterConverterLibrary(ENTRY, reinterpret_cast<const void*>(&DllRegisterServer), \
                                                  ConverterRegistrationError());                           \
    }                                                                                                      \
    QZ_CONVERTER_EXPORT int32_t DllUnregisterServer() {                                                    \
        return textconv::UnregisterConverterLibrary(ENTRY, ConverterRegistrationError());                  \
    }                                                                                                      \
    QZ_CONVERTER_EXPORT const char* QzLastRegistrationError() { return ConverterRegistrationError().c_str(); }
