/*
 * Lets COM clients host a VCL form as an ActiveX-style control and exchange fonts with it.
 * TOleFont is an IDispatch over its own copy of a TFont, and GetOleFont and SetOleFont convert to
 * and from any dispatch font by DISPID. TActiveFormFactory::CreateComObject builds the form, wraps
 * it in a TActiveFormControl that owns it, and initializes it. The control is its own connection
 * point container and single connection point, and it forwards the IQzViewObject calls to the form
 * through SafeCall. Menu clicks and drops go through userAction so form errors are shown the way
 * the message loop would show them.
 */
#include "platform/axctrls/axctrls.h"

#include "platform/rtl/sysutils.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/keynames.h"

namespace vcl {

using namespace com;

// ---- OLE font --------------------------------------------------------------------------

namespace {

// The reference count starts at 1, so whoever creates the object holds the first reference, and
// Release deletes it at zero. GetIDsOfNames is not implemented, so callers must use the known font
// DISPIDs.
class TOleFont final : public IDispatch {
public:
    explicit TOleFont(const TFont& f) { FFont.Assign(f); }
    HRESULT QueryInterface(const IID& iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // All three interface IDs hand out the same IDispatch pointer.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IFontDisp) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++FRef; }
    ULONG Release() override {
        ULONG n = --FRef;
        if (n == 0) delete this;
        return n;
    }
    HRESULT GetTypeInfoCount(uint32_t* n) override { if (n) *n = 0; return S_OK; }
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, LPOLESTR*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, const IID&, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, uint32_t*) override {
        auto boolOf = [&](uint8_t bit) { return (FFont.Style & bit) ? VARIANT_TRUE : VARIANT_FALSE; };
        // A property get is checked before a put, so a call carrying both flags is treated as a
        // get.
        if (flags & DISPATCH_PROPERTYGET) {
            if (!result) return E_POINTER;
            VariantInit(result);
            switch (id) {
                // The caller owns the returned BSTR and frees it by clearing the variant.
                case DISPID_FONT_NAME: result->vt = VT_BSTR; result->bstrVal = SysAllocStringUtf8(FFont.Name); return S_OK;
                case DISPID_FONT_SIZE: result->vt = VT_R8; result->dblVal = FFont.Size; return S_OK;
                case DISPID_FONT_BOLD: result->vt = VT_BOOL; result->boolVal = boolOf(fsBold); return S_OK;
                case DISPID_FONT_ITALIC: result->vt = VT_BOOL; result->boolVal = boolOf(fsItalic); return S_OK;
                case DISPID_FONT_UNDER: result->vt = VT_BOOL; result->boolVal = boolOf(fsUnderline); return S_OK;
                case DISPID_FONT_STRIKE: result->vt = VT_BOOL; result->boolVal = boolOf(fsStrikeOut); return S_OK;
                // The charset is narrowed to 16 bits for VT_I2.
                case DISPID_FONT_CHARSET: result->vt = VT_I2; result->iVal = int16_t(FFont.Charset); return S_OK;
            }
            return DISP_E_MEMBERNOTFOUND;
        }
        if (flags & DISPATCH_PROPERTYPUT) {
            // Exactly one positional argument is accepted; the named-argument count is not looked
            // at.
            if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
            const VARIANT& v = params->rgvarg[0];
            int32_t n = 0;
            // Any nonzero integer sets the style bit and zero clears it, so VARIANT_TRUE (-1) sets
            // it.
            auto setBit = [&](uint8_t bit) {
                if (!VariantToInt(v, n)) return DISP_E_TYPEMISMATCH;
                FFont.Style = n ? uint8_t(FFont.Style | bit) : uint8_t(FFont.Style & ~bit);
                return S_OK;
            };
            switch (id) {
                case DISPID_FONT_NAME:
                    if (v.vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
                    FFont.Name = BstrToUtf8(v.bstrVal);
                    return S_OK;
                case DISPID_FONT_SIZE:
                    // Fractional sizes are rounded up from .5, so 10.5 becomes 11 and 10.4 becomes
                    // 10.
                    if (v.vt == VT_R8) { FFont.Size = int(v.dblVal + 0.5); return S_OK; }
                    if (!VariantToInt(v, n)) return DISP_E_TYPEMISMATCH;
                    FFont.Size = n;
                    return S_OK;
                case DISPID_FONT_BOLD: return setBit(fsBold);
                case DISPID_FONT_ITALIC: return setBit(fsItalic);
                case DISPID_FONT_UNDER: return setBit(fsUnderline);
                case DISPID_FONT_STRIKE: return setBit(fsStrikeOut);
                case DISPID_FONT_CHARSET:
                    if (!VariantToInt(v, n)) return DISP_E_TYPEMISMATCH;
                    FFont.Charset = n;
                    return S_OK;
            }
        }
        // Puts of unknown IDs and calls with neither property flag end here.
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    TFont FFont;
    std::atomic<ULONG> FRef{1};
};

// Reads one property with no arguments. out is initialized even when Invoke fails, so clearing it
// afterwards is always allowed.
bool getProp(IDispatch* d, DISPID id, VARIANT& out) {
    VariantInit(&out);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return SUCCEEDED(d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &out, nullptr, nullptr));
}

}  // namespace

// The caller receives the one reference and must Release it. The object keeps its own copy, so
// later changes to font do not show through it.
IDispatch* GetOleFont(const TFont& font) { return new TOleFont(font); }

// Works on a copy and assigns it only at the end, so font is unchanged when false is returned.
// Only the name is required; a size, style bit or charset that is missing or has an unusable type
// keeps font's current value.
bool SetOleFont(TFont& font, IDispatch* oleFont) {
    if (!oleFont) return false;
    TFont f;
    f.Assign(font);
    VARIANT v;
    if (!getProp(oleFont, DISPID_FONT_NAME, v) || v.vt != VT_BSTR) { VariantClear(&v); return false; }
    f.Name = BstrToUtf8(v.bstrVal);
    VariantClear(&v);
    if (getProp(oleFont, DISPID_FONT_SIZE, v)) {
        int32_t n;
        if (v.vt == VT_R8) f.Size = int(v.dblVal + 0.5);
        else if (VariantToInt(v, n)) f.Size = n;
    }
    // This table lets one loop read all four style bits.
    const std::pair<DISPID, uint8_t> bits[] = {{DISPID_FONT_BOLD, fsBold}, {DISPID_FONT_ITALIC, fsItalic},
                                               {DISPID_FONT_UNDER, fsUnderline}, {DISPID_FONT_STRIKE, fsStrikeOut}};
    for (auto [id, bit] : bits) {
        int32_t n;
        if (getProp(oleFont, id, v) && VariantToInt(v, n)) f.Style = n ? uint8_t(f.Style | bit) : uint8_t(f.Style & ~bit);
    }
    int32_t cs;
    if (getProp(oleFont, DISPID_FONT_CHARSET, v) && VariantToInt(v, cs)) f.Charset = cs;
    font.Assign(f);
    return true;
}

// ---- control -------------------------------------------------------------------------------

TActiveFormControl::TActiveFormControl(TActiveFormFactory& factory, std::unique_ptr<TActiveForm> form)
    : FFactory(factory), FForm(std::move(form)) {
    // The form is given its control before anything else. The server's object count rises here and
    // falls in the destructor.
    FForm->FControl = this;
    FFactory.ComServer().ObjectCreated();
}

// The sink is released before the form is torn down. Errors from DoDestroy are swallowed because a
// destructor must not throw, and the server count drops only after the form is freed.
TActiveFormControl::~TActiveFormControl() {
    if (FSink) {
        FSink->Release();
        FSink = nullptr;
    }
    try {
        FForm->DoDestroy();
    } catch (...) {
    }
    FForm.reset();
    FFactory.ComServer().ObjectDestroyed();
}

// IIDs not handled here go to the form, and its result is returned without the AddRef below.
HRESULT TActiveFormControl::QueryInterface(const IID& iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The container's IUnknown is the control's identity.
    if (iid == IID_IUnknown || iid == IID_IConnectionPointContainer) *ppv = static_cast<IConnectionPointContainer*>(this);
    else if (iid == IID_IQzViewObject) *ppv = static_cast<IQzViewObject*>(this);
    else return FForm->QueryFormInterface(iid, ppv);
    AddRef();
    return S_OK;
}

ULONG TActiveFormControl::AddRef() { return ++FRefCount; }

// One count covers every interface of the control, and the object deletes itself at zero.
ULONG TActiveFormControl::Release() {
    ULONG n = --FRefCount;
    if (n == 0) delete this;
    return n;
}

// Enumeration is not supported, so containers must ask for the connection point by IID.
HRESULT TActiveFormControl::EnumConnectionPoints(void** ppEnum) {
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
}

// Only the factory's event IID has a connection point, and that point is the control itself.
HRESULT TActiveFormControl::FindConnectionPoint(const IID& iid, IConnectionPoint** cp) {
    if (!cp) return E_POINTER;
    *cp = nullptr;
    if (!(iid == FFactory.EventIID())) return CONNECT_E_NOCONNECTION;
    *cp = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

HRESULT TActiveFormControl::GetConnectionInterface(IID* iid) {
    if (!iid) return E_POINTER;
    *iid = FFactory.EventIID();
    return S_OK;
}

HRESULT TActiveFormControl::GetConnectionPointContainer(IConnectionPointContainer** cpc) {
    if (!cpc) return E_POINTER;
    *cpc = this;
    AddRef();
    return S_OK;
}

// One sink at a time: the form keeps a single event interface.
constexpr DWORD kCookie = 1;

// The form is told first and may raise. In that case SafeCall returns CONNECT_E_CANNOTCONNECT, no
// reference is kept and FSink stays empty. The sink is AddRef'd only after the form accepts it.
HRESULT TActiveFormControl::Advise(IUnknown* sink, DWORD* cookie) {
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    if (FSink) return HRESULT(0x80040201);  // CONNECT_E_ADVISELIMIT
    return SafeCall([&] {
        FForm->EventSinkChanged(sink);  // raises when the sink lacks the event interface
        sink->AddRef();
        FSink = sink;
        *cookie = kCookie;
        return S_OK;
    }, CONNECT_E_CANNOTCONNECT);
}

// FSink is cleared before the form is notified and the old sink is released last. Errors the form
// raises while detaching are ignored.
HRESULT TActiveFormControl::Unadvise(DWORD cookie) {
    if (cookie != kCookie || !FSink) return CONNECT_E_NOCONNECTION;
    IUnknown* old = FSink;
    FSink = nullptr;
    SafeCall([&] { FForm->EventSinkChanged(nullptr); return S_OK; });
    old->Release();
    return S_OK;
}

HRESULT TActiveFormControl::EnumConnections(void** ppEnum) {
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
}

const IID IID_IQzViewObject = MakeGUID(0x5A3C0F11, 0x7B2E, 0x4C61, 0x9E, 0x40, 0x51, 0x5A, 0x56, 0x49, 0x45, 0x57);

// Activation shows the form and then activates it; deactivation does not hide it.
HRESULT TActiveFormControl::Activate(BOOL active) {
    return SafeCall([&] {
        if (active) {
            FForm->Show();
            FForm->Activate();
        } else {
            FForm->Deactivate();
        }
        return S_OK;
    });
}

HRESULT TActiveFormControl::Click() {
    return SafeCall([&] {
        FForm->Click();
        return S_OK;
    });
}

HRESULT TActiveFormControl::ClickAt(int32_t x, int32_t y) {
    return SafeCall([&] {
        // A point on the form's far edge is outside it: with Width 200, x must be 0 to 199.
        if (x < 0 || y < 0 || x >= FForm->Width || y >= FForm->Height) return E_INVALIDARG;
        FForm->ClickAt(x, y);
        return S_OK;
    });
}

HRESULT TActiveFormControl::GetForm(TCustomForm** form) {
    if (!form) return E_POINTER;
    *form = FForm.get();
    return S_OK;
}

HRESULT TActiveFormControl::KeyDown(uint16_t key, uint8_t shift) {
    return SafeCall([&] {
        // S_FALSE tells the caller that the form did not handle the key.
        return FForm->UserKeyDown(key, shift) ? S_OK : S_FALSE;
    });
}

HRESULT TActiveFormControl::KeyPress(int16_t* key) {
    if (!key) return E_POINTER;
    return SafeCall([&] {
        // Only the low byte reaches the form, so 0x0141 is passed as 'A'. The possibly changed
        // character is written back as 0 to 255, so 0xE9 returns as 233.
        char k = char(*key & 0xFF);
        FForm->KeyPress(k);
        *key = int16_t(static_cast<unsigned char>(k));
        return S_OK;
    });
}

HRESULT TActiveFormControl::Describe(BSTR* text) {
    if (!text) return E_POINTER;
    return SafeCall([&] {
        std::string out;
        FForm->Describe(out, 0);
        *text = SysAllocStringUtf8(out);
        return S_OK;
    });
}

// No SafeCall is used because this only reads two fields.
HRESULT TActiveFormControl::GetFormSize(int32_t* width, int32_t* height) {
    if (!width || !height) return E_POINTER;
    *width = FForm->Width;
    *height = FForm->Height;
    return S_OK;
}

HRESULT TActiveFormControl::PaintTo(gdi::HDC dc, int32_t x, int32_t y) {
    if (!dc) return E_POINTER;
    return SafeCall([&] {
        // The canvas wraps the caller's device context only for the length of this call.
        TCanvas canvas(dc);
        FForm->PaintTo(canvas, x, y);
        return S_OK;
    });
}

namespace {

// An item by its component name, or by the caption it shows ("Convert...", "&Convert" and
// "convert" alike) when no item has that name.
TMenuItem* findItem(TMenuItem* parent, const std::string& name, bool byCaption) {
    // Depth-first: each item is tested before its subitems, so the first match in menu order wins.
    for (int i = 0; i < parent->Count(); ++i) {
        TMenuItem* it = parent->Items(i);
        if (byCaption ? SameCommandName(it->ShownCaption(), name) : rtl::SameText(it->Name(), name)) return it;
        if (TMenuItem* sub = findItem(it, name, byCaption)) return sub;
    }
    return nullptr;
}

// What the user does on the form: an error it raises reaches the application's default
// handling, which shows it (the silent EAbort excepted), as the message loop would.
template <class Fn>
HRESULT userAction(Fn&& fn) noexcept {
    // EAbort ends silently with S_OK. Other std::exception errors are shown and also report S_OK.
    // Anything else is left to SafeCall.
    return SafeCall([&]() -> HRESULT {
        try {
            return fn();
        } catch (const rtl::EAbort&) {
            return S_OK;
        } catch (const std::exception& e) {
            ShowException(e);
            return S_OK;
        }
    });
}

}  // namespace

// The first pass matches component names across all popup menus; only when none matches does a
// second pass match captions. The menu is popped up before the item's Visible and Enabled flags
// are read, and a hidden or disabled item gives S_FALSE. A name that matches no item in either
// pass goes to the form's ExecuteCommand.
HRESULT TActiveFormControl::ClickMenuItem(BSTR name) {
    return userAction([&] {
        std::string wanted = BstrToUtf8(name);
        for (bool byCaption : {false, true}) {
            for (int i = 0; i < FForm->ComponentCount(); ++i) {
                auto* menu = dynamic_cast<TPopupMenu*>(FForm->Components(i));
                if (!menu) continue;
                TMenuItem* item = findItem(menu->Items(), wanted, byCaption);
                if (!item) continue;
                menu->Popup(0, 0);
                if (!item->Visible || !item->Enabled) return S_FALSE;
                item->Click();
                return S_OK;
            }
        }
        return FForm->ExecuteCommand(wanted);
    });
}

// The point is checked outside userAction, so a bad point returns E_INVALIDARG with effect left at
// 0. Otherwise the effect is whatever DropData returns.
HRESULT TActiveFormControl::Drop(com::IDataObject* data, int32_t x, int32_t y, uint32_t* effect) {
    if (!effect) return E_POINTER;
    *effect = 0;
    if (x < 0 || y < 0 || x >= FForm->Width || y >= FForm->Height) return E_INVALIDARG;
    return userAction([&] {
        *effect = FForm->DropData(data, x, y);
        return S_OK;
    });
}

// ---- factory -------------------------------------------------------------------------------

TActiveFormFactory::TActiveFormFactory(TComServer& server, FormCreator create, const CLSID& classID,
                                       std::string className, std::string description, const IID& eventIID,
                                       int toolboxBitmapID, uint32_t miscStatus, TThreadingModel threadingModel)
    : TComObjectFactory(server, nullptr, classID, std::move(className), std::move(description), threadingModel),
      FCreateForm(std::move(create)), FEventIID(eventIID), FToolboxBitmapID(toolboxBitmapID),
      FMiscStatus(miscStatus) {}

// The form is created and DoCreate'd before the control takes ownership of it. The AddRef is the
// reference handed to the caller. If Initialize throws, Release deletes the control, and with it
// the form, before the exception passes on.
IUnknown* TActiveFormFactory::CreateComObject() {
    std::unique_ptr<TActiveForm> form = FCreateForm();
    form->DoCreate();
    auto* control = new TActiveFormControl(*this, std::move(form));
    control->AddRef();
    try {
        control->Form().Initialize();
    } catch (...) {
        control->Release();
        throw;
    }
    // The container pointer is returned because QueryInterface treats it as the control's
    // identity.
    return static_cast<IConnectionPointContainer*>(control);
}

// Registration is refused without a type library, and unregistering only runs the base step. On
// registration the class key gets a Control marker, MiscStatus values, and a ToolboxBitmap32 value
// of the server file name, a comma and the bitmap ID, for example "path,101".
void TActiveFormFactory::UpdateRegistry(bool doRegister) {
    if (doRegister && !ComServer().TypeLib())
        throw rtl::Exception("An ActiveX control needs a type library: " + ClassName());
    TComObjectFactory::UpdateRegistry(doRegister);
    if (!doRegister) return;
    WriteClassValue("\\Control", "");
    WriteClassValue("\\MiscStatus", "0");
    WriteClassValue("\\MiscStatus\\1", rtl::IntToStr(FMiscStatus));
    WriteClassValue("\\ToolboxBitmap32", ComServer().ServerFileName() + "," + rtl::IntToStr(FToolboxBitmapID));
}

}  // namespace vcl
