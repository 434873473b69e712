/*
 * Builds and reads CF_HDROP file lists in global memory, wraps a path list in a COM data object
 * that hands one out, and feeds dropped lists to a drop target. CreateDropFiles writes a 20-byte
 * header followed by UTF-16 names. readNames parses UTF-16 or 8-bit names back and checks every
 * offset against the block's size. GetDroppedFiles asks a data object for CF_HDROP, parses the
 * list and releases the medium, and TDropFileTarget::Drop builds on that before calling its
 * handlers.
 */
#include "platform/shell/dropfiles.h"

#include <cstring>

#include "platform/rtl/endian.h"
#include "platform/rtl/names.h"

namespace winshell {

const com::IID IID_IShellExtInit = com::MakeGUID(0x000214E8, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);

// Each name is followed by a zero, and one more zero closes the list. For {"a","bc"} the string is
// a\0bc\0\0, which is 6 units, so the block is 20 + 12 = 32 bytes.
HDROP CreateDropFiles(const std::vector<std::string>& paths) {
    std::u16string names;
    for (const auto& p : paths) {
        names += rtl::NameToWide(p);
        names += u'\0';
    }
    names += u'\0';
    const size_t bytes = DROPFILES_SIZE + names.size() * 2;
    HDROP h = win::GlobalAlloc(win::GHND, bytes);
    if (!h) return nullptr;
    auto* p = static_cast<uint8_t*>(win::GlobalLock(h));
    // The first name starts directly after the header.
    rtl::StoreLE32(p, DROPFILES_SIZE);
    rtl::StoreLE32(p + 16, 1);  // UTF-16 names
    // Units are stored little-endian one by one, so the layout does not depend on the host's byte
    // order.
    for (size_t i = 0; i < names.size(); ++i) rtl::StoreLE16(p + DROPFILES_SIZE + 2 * i, uint16_t(names[i]));
    win::GlobalUnlock(h);
    return h;
}

namespace {

// The names of a list, read within the block's bounds; false when the header points
// outside it or a name or the list runs past its end.
bool readNames(HDROP drop, std::vector<std::string>& names) {
    names.clear();
    if (!drop) return false;
    const size_t size = win::GlobalSize(drop);
    const auto* p = static_cast<const uint8_t*>(win::GlobalLock(drop));
    if (!p) return false;
    bool ok = false;
    // A block smaller than the header is rejected, and ok stays false.
    if (size >= DROPFILES_SIZE) {
        const size_t start = rtl::LoadLE32(p);
        const bool wide = rtl::LoadLE32(p + 16) != 0;
        const size_t unit = wide ? 2 : 1;
        size_t pos = start;
        // A start offset that falls inside the header fails this condition at once, so the list
        // counts as damaged. The check pos + unit <= size keeps each read in bounds.
        while (start >= DROPFILES_SIZE && pos + unit <= size) {
            auto at = [&](size_t i) { return wide ? rtl::LoadLE16(p + i) : uint16_t(p[i]); };
            // A zero where a name would begin is the list's closing terminator, and this is the
            // only path to success. An empty list is just that zero at start.
            if (at(pos) == 0) {
                ok = true;
                break;
            }
            size_t end = pos;
            while (end + unit <= size && at(end) != 0) end += unit;
            if (end + unit > size) break;  // no terminator inside the block
            if (wide) {
                std::u16string w;
                for (size_t i = pos; i < end; i += 2) w += char16_t(at(i));
                names.push_back(rtl::WideToName(w));
            } else {
                // 8-bit names are copied byte for byte, without conversion.
                names.emplace_back(reinterpret_cast<const char*>(p + pos), end - pos);
            }
            // Move past the terminator to where the next name starts.
            pos = end + unit;
        }
    }
    win::GlobalUnlock(drop);
    // On failure, any names already gathered are dropped, so callers never see a partial list.
    if (!ok) names.clear();
    return ok;
}

}  // namespace

bool DragQueryFiles(HDROP drop, std::vector<std::string>& names) { return readNames(drop, names); }

uint32_t DragQueryFile(HDROP drop, uint32_t index, char* buffer, uint32_t size) {
    std::vector<std::string> names;
    // The whole list is parsed again on every call.
    if (!readNames(drop, names)) return 0;
    if (index == 0xFFFFFFFFu) return uint32_t(names.size());
    if (index >= names.size()) return 0;
    const std::string& name = names[index];
    // Without a buffer the full length is returned, so the caller can size a buffer.
    if (!buffer) return uint32_t(name.size());
    if (size == 0) return 0;
    // One byte is kept for the terminator. A 10-byte name in a 4-byte buffer copies 3 bytes and
    // returns 3.
    const size_t n = std::min<size_t>(name.size(), size - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return uint32_t(n);
}

void DragFinish(HDROP drop) {
    if (drop) win::GlobalFree(drop);
}

namespace {

// Reference-counted data object that keeps its own copy of the paths and offers only CF_HDROP
// content in global memory.
class TFileDataObject final : public com::TRefCounted, public com::IDataObject {
public:
    explicit TFileDataObject(std::vector<std::string> paths) : FPaths(std::move(paths)) {}
    com::HRESULT QueryInterface(const com::IID& iid, void** ppv) override {
        if (!ppv) return com::E_POINTER;
        if (iid == com::IID_IUnknown || iid == com::IID_IDataObject) {
            *ppv = static_cast<com::IDataObject*>(this);
            AddRef();
            return com::S_OK;
        }
        *ppv = nullptr;
        return com::E_NOINTERFACE;
    }
    com::ULONG AddRef() override { return DoAddRef(); }
    com::ULONG Release() override { return DoRelease(); }

    com::HRESULT GetData(const com::FORMATETC* format, com::STGMEDIUM* medium) override {
        if (!medium) return com::E_POINTER;
        *medium = com::STGMEDIUM{};
        if (com::HRESULT hr = QueryGetData(format); hr != com::S_OK) return hr;
        // A fresh block is made per call. The receiver owns it, and GetDroppedFiles frees it
        // through ReleaseStgMedium.
        HDROP h = CreateDropFiles(FPaths);
        if (!h) return com::E_OUTOFMEMORY;
        medium->tymed = com::TYMED_HGLOBAL;
        medium->hGlobal = h;
        return com::S_OK;
    }
    com::HRESULT GetDataHere(const com::FORMATETC*, com::STGMEDIUM*) override { return com::E_NOTIMPL; }
    com::HRESULT QueryGetData(const com::FORMATETC* format) override {
        if (!format) return com::E_POINTER;
        if (format->cfFormat != CF_HDROP) return com::DV_E_FORMATETC;
        if (format->dwAspect != com::DVASPECT_CONTENT) return com::DV_E_DVASPECT;
        // tymed is a bit mask, so any request that includes TYMED_HGLOBAL is accepted.
        if (!(format->tymed & com::TYMED_HGLOBAL)) return com::DV_E_TYMED;
        return com::S_OK;
    }
    com::HRESULT GetCanonicalFormatEtc(const com::FORMATETC*, com::FORMATETC* out) override {
        if (out) out->ptd = nullptr;
        return com::E_NOTIMPL;
    }
    com::HRESULT SetData(const com::FORMATETC*, com::STGMEDIUM*, com::BOOL) override { return com::E_NOTIMPL; }
    com::HRESULT EnumFormatEtc(uint32_t, void** ppEnum) override {
        if (ppEnum) *ppEnum = nullptr;
        return com::E_NOTIMPL;
    }
    com::HRESULT DAdvise(const com::FORMATETC*, uint32_t, void*, com::DWORD*) override {
        return com::OLE_E_ADVISENOTSUPPORTED;
    }
    com::HRESULT DUnadvise(com::DWORD) override { return com::OLE_E_ADVISENOTSUPPORTED; }
    com::HRESULT EnumDAdvise(void** ppEnum) override {
        if (ppEnum) *ppEnum = nullptr;
        return com::OLE_E_ADVISENOTSUPPORTED;
    }

private:
    std::vector<std::string> FPaths;
};

}  // namespace

com::HRESULT CreateFileDataObject(const std::vector<std::string>& paths, com::IDataObject** out) {
    if (!out) return com::E_POINTER;
    return com::SafeCall([&] {
        auto* obj = new TFileDataObject(paths);
        // The object starts with one reference, which is handed to the caller through *out.
        obj->AddRef();
        *out = obj;
        return com::S_OK;
    }, com::E_OUTOFMEMORY);
}

com::HRESULT GetDroppedFiles(com::IDataObject* data, std::vector<std::string>& names) {
    names.clear();
    if (!data) return com::E_INVALIDARG;
    com::FORMATETC format;
    format.cfFormat = CF_HDROP;
    com::STGMEDIUM medium;
    // Only failing (negative) results return early. Any success code goes on to the medium check.
    if (com::HRESULT hr = data->GetData(&format, &medium); hr < 0) return hr;
    // A medium that is not global memory, or a list that readNames rejects, gives E_UNEXPECTED.
    // The medium is released in either case.
    bool ok = medium.tymed == com::TYMED_HGLOBAL && DragQueryFiles(medium.hGlobal, names);
    com::ReleaseStgMedium(&medium);
    return ok ? com::S_OK : com::E_UNEXPECTED;
}

uint32_t TDropFileTarget::Drop(com::IDataObject* data) {
    FFiles.clear();
    // On any failure, or when the list is empty, Files() stays empty and neither handler runs.
    if (!FTarget || GetDroppedFiles(data, FFiles) != com::S_OK || FFiles.empty()) {
        FFiles.clear();
        return DROPEFFECT_NONE;
    }
    // Copy is the default. OnGetDropEffect may change it by reference, and if it sets
    // DROPEFFECT_NONE, OnDrop is skipped and that value is returned.
    uint32_t effect = DROPEFFECT_COPY;
    if (OnGetDropEffect) OnGetDropEffect(this, effect);
    if (effect != DROPEFFECT_NONE && OnDrop) OnDrop(this, effect);
    return effect;
}

}  // namespace winshell
