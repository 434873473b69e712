// COM on this platform: GUIDs, result codes, interfaces laid out in slot order (pure
// virtual classes without destructors, so that the function table is the interface's),
// BSTRs and the task allocator, VARIANTs and dispatch parameters.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/sysutils.h"
#include "platform/rtl/text.h"

namespace com {

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
    bool operator==(const GUID&) const = default;
};
using IID = GUID;
using CLSID = GUID;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
std::string GUIDToString(const GUID& g);
bool TryStringToGUID(std::string_view s, GUID& out);  // accepts either letter case
GUID StringToGUID(std::string_view s);                // raises rtl::EConvertError
constexpr GUID MakeGUID(uint32_t d1, uint16_t d2, uint16_t d3, uint8_t a, uint8_t b, uint8_t c, uint8_t d,
                        uint8_t e, uint8_t f, uint8_t g, uint8_t h) {
    return GUID{d1, d2, d3, {a, b, c, d, e, f, g, h}};
}

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002);
constexpr HRESULT E_POINTER = HRESULT(0x80004003);
constexpr HRESULT E_FAIL = HRESULT(0x80004005);
constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000E);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HRESULT(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = HRESULT(0x80040154);
constexpr HRESULT SELFREG_E_CLASS = HRESULT(0x80040201);
constexpr HRESULT CONNECT_E_NOCONNECTION = HRESULT(0x80040200);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = HRESULT(0x80040202);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = HRESULT(0x80020003);
constexpr HRESULT DISP_E_TYPEMISMATCH = HRESULT(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = HRESULT(0x80020006);
constexpr HRESULT DISP_E_EXCEPTION = HRESULT(0x80020009);
constexpr HRESULT DISP_E_BADPARAMCOUNT = HRESULT(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = HRESULT(0x8002000F);
constexpr HRESULT CO_E_DLLNOTFOUND = HRESULT(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = HRESULT(0x800401F9);
inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

using BOOL = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using DISPID = int32_t;
using LCID = uint32_t;
using OLE_COLOR = uint32_t;
using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// BSTR: UTF-16 text preceded by its byte length; nullptr is the empty string.
using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
BSTR SysAllocString(std::u16string_view s);
BSTR SysAllocStringUtf8(std::string_view s);
void SysFreeString(BSTR s);
uint32_t SysStringLen(BSTR s);
std::u16string BstrToWide(BSTR s);
std::string BstrToUtf8(BSTR s);

// The task allocator; the count of live blocks lets tests see that callers free.
void* CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void* p);
long CoTaskMemLiveBlocks();
// A zero-terminated copy of s from the task allocator.
LPOLESTR TaskAllocString(std::u16string_view s);
size_t OleStrLen(LPCOLESTR s);

// ---- interfaces ---------------------------------------------------------------------
#define QZ_INTERFACE struct

QZ_INTERFACE IUnknown {
    virtual HRESULT QueryInterface(const IID& riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};
extern const IID IID_IUnknown;
extern const IID IID_NULL;

struct VARIANT;
struct DISPPARAMS;
struct EXCEPINFO;
QZ_INTERFACE ITypeInfo;

QZ_INTERFACE IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(uint32_t* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(uint32_t iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(const IID& riid, LPOLESTR* names, uint32_t cNames, LCID lcid, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, const IID& riid, LCID lcid, uint16_t flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excep, uint32_t* argErr) = 0;
};
extern const IID IID_IDispatch;

QZ_INTERFACE IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& riid, void** ppv) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;
};
extern const IID IID_IClassFactory;

QZ_INTERFACE IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* classID) = 0;
};
extern const IID IID_IPersist;

QZ_INTERFACE IPersistFile : IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(LPCOLESTR fileName, DWORD mode) = 0;
    virtual HRESULT Save(LPCOLESTR fileName, BOOL remember) = 0;
    virtual HRESULT SaveCompleted(LPCOLESTR fileName) = 0;
    virtual HRESULT GetCurFile(LPOLESTR* fileName) = 0;
};
extern const IID IID_IPersistFile;

QZ_INTERFACE IConnectionPointContainer;
QZ_INTERFACE IConnectionPoint : IUnknown {
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** cpc) = 0;
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    virtual HRESULT EnumConnections(void** ppEnum) = 0;
};
extern const IID IID_IConnectionPoint;

QZ_INTERFACE IConnectionPointContainer : IUnknown {
    virtual HRESULT EnumConnectionPoints(void** ppEnum) = 0;
    virtual HRESULT FindConnectionPoint(const IID& riid, IConnectionPoint** ppCP) = 0;
};
extern const IID IID_IConnectionPointContainer;

// What a method that answered a failure left to say why: the system keeps one such error
// object per thread, which the caller takes.
QZ_INTERFACE IErrorInfo : IUnknown {
    virtual HRESULT GetGUID(GUID* guid) = 0;
    virtual HRESULT GetSource(BSTR* source) = 0;
    virtual HRESULT GetDescription(BSTR* description) = 0;
    virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;
};
extern const IID IID_IErrorInfo;
// Makes info the thread's error object (nullptr: none); the thread holds a reference.
HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* info);
// Hands the thread's error object to the caller, who releases it, and leaves none; S_FALSE
// with nullptr when there is none.
HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** info);
// Leaves an error object with that description and source (UTF-8) on the thread, as the
// class library does when an exception ends an interface method.
void SetErrorDescription(std::string_view description, std::string_view source);

// The OLE font's dispatch interface (stdole2); its properties are reached through Invoke.
extern const IID IID_IFontDisp;
constexpr DISPID DISPID_FONT_NAME = 0;
constexpr DISPID DISPID_FONT_SIZE = 2;
constexpr DISPID DISPID_FONT_BOLD = 3;
constexpr DISPID DISPID_FONT_ITALIC = 4;
constexpr DISPID DISPID_FONT_UNDER = 5;
constexpr DISPID DISPID_FONT_STRIKE = 6;
constexpr DISPID DISPID_FONT_CHARSET = 8;

// ---- VARIANT and dispatch ---------------------------------------------------------------

using VARTYPE = uint16_t;
enum : VARTYPE {
    VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R8 = 5, VT_BSTR = 8, VT_DISPATCH = 9,
    VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12, VT_UNKNOWN = 13, VT_UI1 = 17, VT_UI4 = 19,
    VT_BYREF = 0x4000,
};

struct VARIANT {
    VARTYPE vt;
    uint16_t reserved[3];
    union {
        int16_t iVal;
        int32_t lVal;
        uint32_t ulVal;
        uint8_t bVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        int16_t* piVal;
        int32_t* plVal;
        VARIANT_BOOL* pboolVal;
        BSTR* pbstrVal;
        VARIANT* pvarVal;
    };
};
void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);   // frees a BSTR, releases an interface
HRESULT VariantCopy(VARIANT* dst, const VARIANT* src);
// Converts to a 32-bit integer from the integer, boolean and byte types (by reference too).
bool VariantToInt(const VARIANT& v, int32_t& out);

constexpr uint16_t DISPATCH_METHOD = 1;
constexpr uint16_t DISPATCH_PROPERTYGET = 2;
constexpr uint16_t DISPATCH_PROPERTYPUT = 4;
constexpr uint16_t DISPATCH_PROPERTYPUTREF = 8;
constexpr DISPID DISPID_PROPERTYPUT = -3;

struct DISPPARAMS {
    VARIANT* rgvarg;            // arguments in reverse order
    DISPID* rgdispidNamedArgs;
    uint32_t cArgs;
    uint32_t cNamedArgs;
};

struct EXCEPINFO {
    uint16_t wCode;
    uint16_t wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    void* pfnDeferredFillIn;
    HRESULT scode;
};

// Drops one reference to an interface pointer it holds, and adds one on copy.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(T* p) : FPtr(p) { if (FPtr) FPtr->AddRef(); }
    ComPtr(const ComPtr& o) : ComPtr(o.FPtr) {}
    ComPtr(ComPtr&& o) noexcept : FPtr(o.FPtr) { o.FPtr = nullptr; }
    ~ComPtr() { reset(); }
    ComPtr& operator=(ComPtr o) { std::swap(FPtr, o.FPtr); return *this; }
    void reset() { if (FPtr) { T* p = FPtr; FPtr = nullptr; p->Release(); } }
    // Takes over a reference the caller already owns.
    static ComPtr Attach(T* p) { ComPtr c; c.FPtr = p; return c; }
    T* get() const { return FPtr; }
    T* operator->() const { return FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }
    T** put() { reset(); return &FPtr; }
    void** putVoid() { reset(); return reinterpret_cast<void**>(&FPtr); }
    template <class U>
    ComPtr<U> query(const IID& iid) const {
        ComPtr<U> r;
        if (FPtr) FPtr->QueryInterface(iid, r.putVoid());
        return r;
    }

private:
    T* FPtr = nullptr;
};

// Reference counting for objects implementing one or more interfaces.
class TRefCounted {
public:
    virtual ~TRefCounted() = default;
    ULONG DoAddRef() { return ++FRefCount; }
    ULONG DoRelease() {
        ULONG n = --FRefCount;
        if (n == 0) delete this;
        return n;
    }

private:
    std::atomic<ULONG> FRefCount{0};
};

// Live COM objects in this process, for DllCanUnloadNow.
void ObjectCreated();
void ObjectDestroyed();
long LiveObjectCount();

// Runs fn; an escaping exception becomes the given result code, so that none crosses an
// interface method.
template <class Fn>
HRESULT SafeCall(Fn&& fn, HRESULT onException = E_UNEXPECTED) noexcept {
    try {
        return fn();
    } catch (...) {
        return onException;
    }
}

}  // namespace com
