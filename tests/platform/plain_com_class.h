// The interface and class of the test suite's plain COM library (plain_com_server.cpp).
#pragma once

#include "platform/com/com.h"

namespace qztest {

QZ_INTERFACE ICounter : com::IUnknown {
    virtual com::HRESULT Next(int32_t* value) = 0;
};

inline constexpr com::IID IID_ICounter =
    com::MakeGUID(0x0A7E5711, 0x51A3, 0x4E2B, 0x9C, 0x1D, 0x7E, 0x57, 0xE5, 0x7E, 0x57, 0x11);
inline constexpr com::CLSID CLSID_Counter =
    com::MakeGUID(0x0A7E5712, 0x51A3, 0x4E2B, 0x9C, 0x1D, 0x7E, 0x57, 0xE5, 0x7E, 0x57, 0x11);

}  // namespace qztest
