/*
 * Implements the runtime side of COM declared in com.h: GUID text conversion, a task allocator
 * that counts its live blocks, BSTRs as length-prefixed malloc blocks, VARIANT clearing, copying
 * and integer conversion, a process-wide count of live objects, and a per-thread error object. The
 * two atomic counters are shared by every thread, while the error slot is thread-local.
 * VariantCopy expects an initialized destination. SetErrorDescription builds an error object and
 * parks it through SetErrorInfo, and a later GetErrorInfo on the same thread takes it away.
 */
#include "platform/com/com.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace com {

const IID IID_NULL = MakeGUID(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
const IID IID_IUnknown = MakeGUID(0x00000000, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IClassFactory = MakeGUID(0x00000001, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IDispatch = MakeGUID(0x00020400, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IPersist = MakeGUID(0x0000010C, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IPersistFile = MakeGUID(0x0000010B, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IConnectionPoint = MakeGUID(0xB196B286, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
const IID IID_IConnectionPointContainer =
    MakeGUID(0xB196B284, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
const IID IID_IErrorInfo = MakeGUID(0x1CF2B120, 0x547D, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19);
const IID IID_IFontDisp = MakeGUID(0xBEF6E003, 0xA874, 0x101A, 0x8B, 0xBA, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB);

// Data1, Data2 and Data3 are printed as 8, 4 and 4 hex digits, then Data4's first two bytes form
// the fourth group and its other six the last, so the text is always 38 characters, the length
// TryStringToGUID demands.
std::string GUIDToString(const GUID& g) {
    return rtl::Format("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3, g.Data4[0],
                       g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

// Example: "{00112233-4455-6677-8899-AABBCCDDEEFF}" passes the length and brace checks and yields
// 16 bytes in text order, 0x00 through 0xFF.
bool TryStringToGUID(std::string_view s, GUID& out) {
    if (s.size() != 38 || s[0] != '{' || s[37] != '}') return false;
    static const int dashes[] = {9, 14, 19, 24};
    uint8_t bytes[16];
    int n = 0;
    // i starts after the opening brace and stops before the closing one. Every hex pair moves it
    // by 2 and each dash by 1, so only positions 9, 14, 19 and 24 may hold a dash, and any other
    // character at those positions fails.
    for (size_t i = 1; i < 37;) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (s[i] != '-') return false;
            ++i;
            continue;
        }
        auto hex = [](char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int hi = hex(s[i]), lo = hex(s[i + 1]);
        if (hi < 0 || lo < 0 || n >= 16) return false;
        bytes[n++] = uint8_t(hi * 16 + lo);
        i += 2;
    }
    (void)dashes;
    if (n != 16) return false;
    // The first eight bytes are read most significant first. In the example, Data1 becomes
    // 0x00112233, Data2 0x4455 and Data3 0x6677, and Data4 takes the remaining eight bytes in text
    // order.
    out.Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    out.Data2 = uint16_t(bytes[4] << 8 | bytes[5]);
    out.Data3 = uint16_t(bytes[6] << 8 | bytes[7]);
    std::memcpy(out.Data4, bytes + 8, 8);
    return true;
}

GUID StringToGUID(std::string_view s) {
    GUID g;
    if (!TryStringToGUID(s, g)) throw rtl::EConvertError("'" + std::string(s) + "' is not a valid GUID value");
    return g;
}

// ---- task allocator and BSTRs ---------------------------------------------------------

static std::atomic<long> gLiveBlocks{0};
static std::atomic<long> gLiveObjects{0};

// A zero-byte request still allocates one byte, so success gives a non-null pointer. Only
// successful allocations are counted, and CoTaskMemFree counts down only for non-null pointers, so
// paired calls keep the live count balanced.
void* CoTaskMemAlloc(size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (p) ++gLiveBlocks;
    return p;
}

void CoTaskMemFree(void* p) {
    if (!p) return;
    --gLiveBlocks;
    std::free(p);
}

long CoTaskMemLiveBlocks() { return gLiveBlocks; }

size_t OleStrLen(LPCOLESTR s) {
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

LPOLESTR TaskAllocString(std::u16string_view s) {
    auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(OLECHAR)));
    if (!p) return nullptr;
    std::memcpy(p, s.data(), s.size() * sizeof(OLECHAR));
    p[s.size()] = 0;
    return p;
}

// Lays out a 4-byte byte count, the UTF-16 text and a zero terminator in one malloc block, and
// returns the pointer just past the count. For example, "ab" takes 4 + 4 + 2 = 10 bytes with a
// count of 4. These blocks bypass the task allocator and are not counted.
BSTR SysAllocString(std::u16string_view s) {
    size_t bytes = s.size() * sizeof(OLECHAR);
    auto* block = static_cast<uint8_t*>(std::malloc(4 + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    uint32_t len = uint32_t(bytes);
    std::memcpy(block, &len, 4);
    auto* text = reinterpret_cast<BSTR>(block + 4);
    std::memcpy(text, s.data(), bytes);
    text[s.size()] = 0;
    return text;
}

BSTR SysAllocStringUtf8(std::string_view s) { return SysAllocString(rtl::Utf8ToWide(s)); }

// Accepts only pointers from SysAllocString, since it frees from 4 bytes before the text.
void SysFreeString(BSTR s) {
    if (s) std::free(reinterpret_cast<uint8_t*>(s) - 4);
}

// Divides the stored byte count by the character size, so a count of 4 gives 2 characters. Unlike
// OleStrLen, it does not stop at an embedded zero.
uint32_t SysStringLen(BSTR s) {
    if (!s) return 0;
    uint32_t len;
    std::memcpy(&len, reinterpret_cast<uint8_t*>(s) - 4, 4);
    return len / sizeof(OLECHAR);
}

std::u16string BstrToWide(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(); }
std::string BstrToUtf8(BSTR s) { return rtl::WideToUtf8(BstrToWide(s)); }

// ---- VARIANT ----------------------------------------------------------------------------

void VariantInit(VARIANT* v) { std::memset(v, 0, sizeof *v); }

// The variant owns only BSTRs and interface pointers; scalar and by-reference types are left
// alone. Zeroing afterwards leaves vt at VT_EMPTY, so a second clear does nothing.
HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    switch (v->vt) {
        case VT_BSTR: SysFreeString(v->bstrVal); break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (v->punkVal) v->punkVal->Release();
            break;
        default: break;
    }
    VariantInit(v);
    return S_OK;
}

// dst must already hold a valid or initialized variant, because it is cleared first. The early
// return for dst == src matters: clearing first would free the very BSTR or interface being
// copied. After the bitwise copy, a BSTR is duplicated and an interface gains a reference, so both
// variants can be cleared independently.
HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) {
    if (!dst || !src) return E_INVALIDARG;
    if (dst == src) return S_OK;
    VariantClear(dst);
    *dst = *src;
    if (src->vt == VT_BSTR) {
        dst->bstrVal = SysAllocString(BstrToWide(src->bstrVal));
    } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
        src->punkVal->AddRef();
    }
    return S_OK;
}

// VT_UI4 values above 2147483647 wrap to negatives, and VARIANT_TRUE gives -1. A by-reference
// variant is followed through its pointer, recursively. A null reference, or any other type,
// answers false and leaves out untouched.
bool VariantToInt(const VARIANT& v, int32_t& out) {
    switch (v.vt) {
        case VT_I2: out = v.iVal; return true;
        case VT_I4: out = v.lVal; return true;
        case VT_UI4: out = int32_t(v.ulVal); return true;
        case VT_UI1: out = v.bVal; return true;
        case VT_BOOL: out = v.boolVal; return true;
        case VT_I2 | VT_BYREF: if (!v.piVal) return false; out = *v.piVal; return true;
        case VT_I4 | VT_BYREF: if (!v.plVal) return false; out = *v.plVal; return true;
        case VT_BOOL | VT_BYREF: if (!v.pboolVal) return false; out = *v.pboolVal; return true;
        case VT_VARIANT | VT_BYREF: return v.pvarVal && VariantToInt(*v.pvarVal, out);
        default: return false;
    }
}

void ObjectCreated() { ++gLiveObjects; }
void ObjectDestroyed() { --gLiveObjects; }
long LiveObjectCount() { return gLiveObjects; }

// ---- error objects ---------------------------------------------------------------------

namespace {

// Reference counting comes from TRefCounted, so the object deletes itself when Release brings the
// count to zero. Each text getter allocates a fresh BSTR for the caller to free.
class TErrorInfo final : public IErrorInfo, private TRefCounted {
public:
    TErrorInfo(std::string_view description, std::string_view source) : FDescription(description), FSource(source) {}
    // Both identities answer the same IErrorInfo pointer and add a reference, which the caller
    // later releases.
    HRESULT QueryInterface(const IID& iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IErrorInfo) {
            *ppv = static_cast<IErrorInfo*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT GetGUID(GUID* guid) override {
        if (!guid) return E_POINTER;
        *guid = IID_NULL;
        return S_OK;
    }
    HRESULT GetSource(BSTR* source) override { return text(FSource, source); }
    HRESULT GetDescription(BSTR* description) override { return text(FDescription, description); }
    HRESULT GetHelpFile(BSTR* helpFile) override { return text({}, helpFile); }
    HRESULT GetHelpContext(DWORD* helpContext) override {
        if (!helpContext) return E_POINTER;
        *helpContext = 0;
        return S_OK;
    }

private:
    static HRESULT text(const std::string& value, BSTR* out) {
        if (!out) return E_POINTER;
        *out = SysAllocStringUtf8(value);
        return S_OK;
    }
    std::string FDescription, FSource;
};

// The thread's error object, released when the thread ends.
struct TThreadErrorInfo {
    IErrorInfo* info = nullptr;
    ~TThreadErrorInfo() {
        if (info) info->Release();
    }
};
// Each thread gets its own slot, and its destructor drops at thread exit any error object that was
// never taken.
thread_local TThreadErrorInfo tErrorInfo;

}  // namespace

HRESULT SetErrorInfo(DWORD, IErrorInfo* info) {
    // Adding the new reference before releasing the old keeps the object alive when the same
    // object is set twice.
    if (info) info->AddRef();
    if (IErrorInfo* old = std::exchange(tErrorInfo.info, info)) old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(DWORD, IErrorInfo** info) {
    if (!info) return E_POINTER;
    *info = std::exchange(tErrorInfo.info, nullptr);
    return *info ? S_OK : S_FALSE;
}

void SetErrorDescription(std::string_view description, std::string_view source) {
    // The new object starts with no references. This AddRef keeps it alive through SetErrorInfo,
    // and the Release afterwards leaves the thread's reference as its only one.
    auto* info = new TErrorInfo(description, source);
    info->AddRef();
    SetErrorInfo(0, info);
    info->Release();
}

}  // namespace com
