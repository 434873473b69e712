// The 32-bit text-converter interface as converter libraries export it (C linkage).
// All text arrives in global memory blocks; results are 32-bit integers.
#pragma once

#include <cstdint>

#include "platform/win/globalmem.h"

extern "C" {

// Receives each piece of RTF that the converter placed in the transfer buffer; 0 continues.
typedef int32_t (*PFN_RTF)(int32_t cchBuff, int32_t nPercent);

// Non-zero when the converter is ready.
typedef int32_t (*PFN_InitConverter32)(void* hwnd, const char* szModule);
// Non-zero when the converter can read the file.
typedef int32_t (*PFN_IsFormatCorrect32)(win::HGLOBAL ghszFile, win::HGLOBAL ghszClass);
// Zero on success.
typedef int32_t (*PFN_ForeignToRtf32)(win::HGLOBAL ghszFile, void* pstgForeign, win::HGLOBAL ghBuff,
                                      win::HGLOBAL ghszClass, win::HGLOBAL ghszSubset, PFN_RTF lpfnOut);
}

namespace textconv {
inline constexpr const char* kInitConverter32 = "InitConverter32";
inline constexpr const char* kIsFormatCorrect32 = "IsFormatCorrect32";
inline constexpr const char* kForeignToRtf32 = "ForeignToRtf32";
// Size of the transfer buffer handed to ForeignToRtf32.
inline constexpr int32_t kTransferBufferSize = 16385;
}  // namespace textconv
