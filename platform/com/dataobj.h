// Data objects: what a drag-and-drop or the shell hands over as a set of formats, each
// fetched into a storage medium (here global memory only).
#pragma once

#include <cstdint>

#include "platform/com/com.h"
#include "platform/win/globalmem.h"

namespace com {

using CLIPFORMAT = uint16_t;

constexpr uint32_t DVASPECT_CONTENT = 1;
constexpr uint32_t TYMED_NULL = 0, TYMED_HGLOBAL = 1;

constexpr HRESULT DV_E_FORMATETC = HRESULT(0x80040064);
constexpr HRESULT DV_E_TYMED = HRESULT(0x80040069);
constexpr HRESULT DV_E_DVASPECT = HRESULT(0x8004006B);
constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = HRESULT(0x80040003);

struct FORMATETC {
    CLIPFORMAT cfFormat = 0;
    void* ptd = nullptr;  // no target device
    uint32_t dwAspect = DVASPECT_CONTENT;
    int32_t lindex = -1;
    uint32_t tymed = TYMED_HGLOBAL;
};

struct STGMEDIUM {
    uint32_t tymed = TYMED_NULL;
    win::HGLOBAL hGlobal = nullptr;
    IUnknown* pUnkForRelease = nullptr;
};

// Frees what the medium holds (or lets its owner do so) and empties it.
void ReleaseStgMedium(STGMEDIUM* medium);

// The methods in slot order; the enumerators and advise sinks are not offered here.
QZ_INTERFACE IDataObject : IUnknown {
    virtual HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT GetDataHere(const FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT QueryGetData(const FORMATETC* format) = 0;
    virtual HRESULT GetCanonicalFormatEtc(const FORMATETC* in, FORMATETC* out) = 0;
    virtual HRESULT SetData(const FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
    virtual HRESULT EnumFormatEtc(uint32_t direction, void** ppEnum) = 0;
    virtual HRESULT DAdvise(const FORMATETC* format, uint32_t flags, void* sink, DWORD* connection) = 0;
    virtual HRESULT DUnadvise(DWORD connection) = 0;
    virtual HRESULT EnumDAdvise(void** ppEnum) = 0;
};
extern const IID IID_IDataObject;

}  // namespace com
