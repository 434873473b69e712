#include "viewer_framework/viewer_control.h"

#include <map>
#include <mutex>

#include "viewer_framework/uRegistry.h"

namespace vf {

using namespace com;

// ---- type library ------------------------------------------------------------------------

namespace {

struct PropDecl {
    const char* name;
    DISPID id;
    const char* type;
    bool put;
    bool putRef;
};

const PropDecl kProps[] = {
    {"Visible", dispid::Visible, "VARIANT_BOOL", true, false},
    {"AutoScroll", dispid::AutoScroll, "VARIANT_BOOL", true, false},
    {"AutoSize", dispid::AutoSize, "VARIANT_BOOL", true, false},
    {"AxBorderStyle", dispid::AxBorderStyle, "TxActiveFormBorderStyle", true, false},
    {"Caption", dispid::Caption, "BSTR", true, false},
    {"Color", dispid::Color, "OLE_COLOR", true, false},
    {"Font", dispid::Font, "IFontDisp*", true, true},
    {"KeyPreview", dispid::KeyPreview, "VARIANT_BOOL", true, false},
    {"PixelsPerInch", dispid::PixelsPerInch, "long", true, false},
    {"PrintScale", dispid::PrintScale, "TxPrintScale", true, false},
    {"Scaled", dispid::Scaled, "VARIANT_BOOL", true, false},
    {"Active", dispid::Active, "VARIANT_BOOL", false, false},
    {"DropTarget", dispid::DropTarget, "VARIANT_BOOL", true, false},
    {"HelpFile", dispid::HelpFile, "BSTR", true, false},
    {"DoubleBuffered", dispid::DoubleBuffered, "VARIANT_BOOL", true, false},
    {"Enabled", dispid::Enabled, "VARIANT_BOOL", true, false},
    {"BiDiMode", dispid::BiDiMode, "TxBiDiMode", true, false},
    {"Cursor", dispid::Cursor, "short", true, false},
};

TypeLibrary buildTypeLibrary(const ViewerInfo& info) {
    TypeLibrary lib;
    lib.name = info.library;
    lib.libid = info.libid;
    lib.helpString = info.library + " Library";
    lib.imports = {"stdole2.tlb"};
    TypeLibInterface dual{info.intfName, info.iid, "Dispatch interface for " + info.coclass + " Control",
                          TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE, false, {}};
    for (const PropDecl& p : kProps) {
        dual.members.push_back({p.name, p.id, p.type, InvokeKind::PropertyGet, "Value", false});
        if (p.put) dual.members.push_back({p.name, p.id, p.type, InvokeKind::PropertyPut, "Value", false});
        if (p.putRef) dual.members.push_back({p.name, p.id, p.type, InvokeKind::PropertyPutRef, "Value", false});
    }
    TypeLibInterface events{info.eventsName, info.eventsIid, "Events interface for " + info.coclass + " Control",
                            TYPEFLAG_FDISPATCHABLE, true, {}};
    const std::pair<const char*, DISPID> evs[] = {
        {"OnActivate", dispid::OnActivate}, {"OnClick", dispid::OnClick}, {"OnCreate", dispid::OnCreate},
        {"OnDblClick", dispid::OnDblClick}, {"OnDestroy", dispid::OnDestroy}, {"OnDeactivate", dispid::OnDeactivate},
        {"OnKeyPress", dispid::OnKeyPress}, {"OnPaint", dispid::OnPaint}};
    for (auto [n, id] : evs) {
        bool key = id == dispid::OnKeyPress;
        events.members.push_back({n, id, key ? "short" : "", InvokeKind::Func, key ? "Key" : "", key});
    }
    lib.interfaces = {dual, events};
    lib.coclasses = {{info.coclass, info.clsid, info.coclass + " Control", TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL,
                      info.intfName, info.eventsName}};
    lib.enums = {
        {"TxActiveFormBorderStyle", {{"afbNone", 0}, {"afbSingle", 1}, {"afbSunken", 2}, {"afbRaised", 3}}},
        {"TxPrintScale", {{"poNone", 0}, {"poProportional", 1}, {"poPrintToFit", 2}}},
        {"TxMouseButton", {{"mbLeft", 0}, {"mbRight", 1}, {"mbMiddle", 2}}},
        {"TxBiDiMode", {{"bdLeftToRight", 0}, {"bdRightToLeft", 1}, {"bdRightToLeftNoAlign", 2},
                        {"bdRightToLeftReadingOnly", 3}}},
    };
    if (info.declaresAlignment)
        lib.enums.push_back({"TxAlignment", {{"taLeftJustify", 0}, {"taRightJustify", 1}, {"taCenter", 2}}});
    return lib;
}

VARIANT_BOOL toBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

void checkRange(int32_t v, int32_t hi) {
    if (v < 0 || v > hi) throw rtl::EConvertError(rtl::Format("Invalid property value %d", v));
}

}  // namespace

const TypeLibrary& ViewerTypeLibrary(const ViewerInfo& info) {
    static std::mutex m;
    static std::map<const ViewerInfo*, TypeLibrary> cache;
    std::lock_guard g(m);
    auto it = cache.find(&info);
    if (it == cache.end()) it = cache.emplace(&info, buildTypeLibrary(info)).first;
    return it->second;
}

// ---- control -------------------------------------------------------------------------------

TViewerControl::TViewerControl(const ViewerInfo& info) : FInfo(info) {}

TViewerControl::~TViewerControl() {
    if (FEvents) FEvents->Release();
}

void TViewerControl::Initialize() {
    vcl::TActiveForm::Initialize();
    OnActivate = [this](rtl::TObject* s) { ActivateEvent(s); };
    OnClick = [this](rtl::TObject* s) { ClickEvent(s); };
    OnCreate = [this](rtl::TObject* s) { CreateEvent(s); };
    OnDblClick = [this](rtl::TObject* s) { DblClickEvent(s); };
    OnDeactivate = [this](rtl::TObject* s) { DeactivateEvent(s); };
    OnDestroy = [this](rtl::TObject* s) { DestroyEvent(s); };
    OnKeyPress = [this](rtl::TObject* s, char& k) { KeyPressEvent(s, k); };
    OnPaint = [this](rtl::TObject* s) { PaintEvent(s); };
}

void TViewerControl::EventSinkChanged(IUnknown* sink) {
    IDispatch* events = nullptr;
    if (sink && FAILED(sink->QueryInterface(FInfo.eventsIid, reinterpret_cast<void**>(&events))))
        throw rtl::EIntfCastError("Interface not supported");
    if (FEvents) FEvents->Release();
    FEvents = events;
}

HRESULT TViewerControl::QueryFormInterface(const IID& iid, void** ppv) {
    if (iid == IID_IPersist || iid == IID_IPersistFile) *ppv = static_cast<IPersistFile*>(this);
    else if (iid == FInfo.iid || iid == IID_IDispatch) *ppv = static_cast<IViewerDispatch*>(this);
    else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT TViewerControl::QueryInterface(const IID& iid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (Control()) return Control()->QueryInterface(iid, ppv);
    return QueryFormInterface(iid, ppv);
}

ULONG TViewerControl::AddRef() { return Control() ? Control()->AddRef() : 1; }
ULONG TViewerControl::Release() { return Control() ? Control()->Release() : 1; }

// ---- IPersistFile ----------------------------------------------------------------------------

HRESULT TViewerControl::GetClassID(CLSID* classID) {
    if (!classID) return E_POINTER;
    *classID = FInfo.clsid;
    return S_OK;
}

HRESULT TViewerControl::IsDirty() { return S_FALSE; }

HRESULT TViewerControl::Load(LPCOLESTR fileName, DWORD) {
    try {
        FFileName = rtl::WideToUtf8(std::u16string_view(fileName ? fileName : u"", OleStrLen(fileName)));
        LoadFile(FFileName);
        return S_OK;
    } catch (...) {
        return LoadFailureResult();
    }
}

HRESULT TViewerControl::Save(LPCOLESTR, BOOL) { return E_NOTIMPL; }
HRESULT TViewerControl::SaveCompleted(LPCOLESTR) { return E_NOTIMPL; }

HRESULT TViewerControl::GetCurFile(LPOLESTR* fileName) {
    if (!fileName) return E_POINTER;
    *fileName = TaskAllocString(rtl::Utf8ToWide(FFileName));
    return *fileName ? S_OK : E_OUTOFMEMORY;
}

// ---- I<X> accessors --------------------------------------------------------------------------
// Exceptions inside an accessor become a failure result, as the class library's safecall does.

#define QZ_GET(Prop, Type, expr)                              \
    HRESULT TViewerControl::Get_##Prop(Type* Value) {         \
        if (!Value) return E_POINTER;                         \
        return SafeCall([&] { *Value = (expr); return S_OK; }); \
    }
#define QZ_PUT(Prop, Type, stmt)                              \
    HRESULT TViewerControl::Set_##Prop(Type Value) {          \
        return SafeCall([&] { stmt; return S_OK; });          \
    }

QZ_GET(Visible, VARIANT_BOOL, toBool(Visible()))
QZ_PUT(Visible, VARIANT_BOOL, SetVisible(Value != 0))
QZ_GET(AutoScroll, VARIANT_BOOL, toBool(AutoScroll))
QZ_PUT(AutoScroll, VARIANT_BOOL, AutoScroll = Value != 0)
QZ_GET(AutoSize, VARIANT_BOOL, toBool(AutoSize))
QZ_PUT(AutoSize, VARIANT_BOOL, AutoSize = Value != 0)
QZ_GET(AxBorderStyle, int32_t, int32_t(AxBorderStyle))
QZ_PUT(AxBorderStyle, int32_t, (checkRange(Value, 3), AxBorderStyle = TActiveFormBorderStyle(Value)))
QZ_GET(Caption, BSTR, SysAllocStringUtf8(Caption))
QZ_PUT(Caption, BSTR, Caption = BstrToUtf8(Value))
QZ_GET(Color, OLE_COLOR, OLE_COLOR(Color))
QZ_PUT(Color, OLE_COLOR, Color = vcl::TColor(Value))
QZ_GET(KeyPreview, VARIANT_BOOL, toBool(KeyPreview))
QZ_PUT(KeyPreview, VARIANT_BOOL, KeyPreview = Value != 0)
QZ_GET(PixelsPerInch, int32_t, PixelsPerInch)
QZ_PUT(PixelsPerInch, int32_t, PixelsPerInch = Value)
QZ_GET(PrintScale, int32_t, int32_t(PrintScale))
QZ_PUT(PrintScale, int32_t, (checkRange(Value, 2), PrintScale = vcl::TPrintScale(Value)))
QZ_GET(Scaled, VARIANT_BOOL, toBool(Scaled))
QZ_PUT(Scaled, VARIANT_BOOL, Scaled = Value != 0)
QZ_GET(Active, VARIANT_BOOL, toBool(Active()))
QZ_GET(DropTarget, VARIANT_BOOL, toBool(DropTarget))
QZ_PUT(DropTarget, VARIANT_BOOL, DropTarget = Value != 0)
QZ_GET(HelpFile, BSTR, SysAllocStringUtf8(HelpFile))
QZ_PUT(HelpFile, BSTR, HelpFile = BstrToUtf8(Value))
QZ_GET(DoubleBuffered, VARIANT_BOOL, toBool(DoubleBuffered))
QZ_PUT(DoubleBuffered, VARIANT_BOOL, DoubleBuffered = Value != 0)
QZ_GET(Enabled, VARIANT_BOOL, toBool(Enabled()))
QZ_PUT(Enabled, VARIANT_BOOL, SetEnabled(Value != 0))
QZ_GET(BiDiMode, int32_t, int32_t(BiDiMode))
QZ_PUT(BiDiMode, int32_t, (checkRange(Value, 3), BiDiMode = vcl::TBiDiMode(Value)))
QZ_GET(Cursor, int16_t, int16_t(Cursor))
QZ_PUT(Cursor, int16_t, Cursor = Value)
QZ_GET(Font, IDispatch*, vcl::GetOleFont(Font))

#undef QZ_GET
#undef QZ_PUT

HRESULT TViewerControl::_Set_Font(IDispatch* Value) {
    return SafeCall([&] {
        if (!vcl::SetOleFont(Font, Value)) throw rtl::EConvertError("Invalid font");
        return S_OK;
    });
}

HRESULT TViewerControl::Set_Font(IDispatch** Value) {
    if (!Value) return E_POINTER;
    return _Set_Font(*Value);
}

// ---- IDispatch -------------------------------------------------------------------------------

HRESULT TViewerControl::GetTypeInfoCount(uint32_t* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

HRESULT TViewerControl::GetTypeInfo(uint32_t, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT TViewerControl::GetIDsOfNames(const IID&, LPOLESTR* names, uint32_t cNames, LCID, DISPID* ids) {
    if (!names || !ids || cNames == 0) return E_INVALIDARG;
    std::string n = rtl::WideToUtf8(std::u16string_view(names[0], OleStrLen(names[0])));
    HRESULT hr = DISP_E_UNKNOWNNAME;
    ids[0] = -1;
    for (const PropDecl& p : kProps)
        if (rtl::SameText(p.name, n)) {
            ids[0] = p.id;
            hr = S_OK;
        }
    for (uint32_t i = 1; i < cNames; ++i) {
        ids[i] = -1;
        hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT TViewerControl::Invoke(DISPID id, const IID&, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO*, uint32_t* argErr) {
    const PropDecl* prop = nullptr;
    for (const PropDecl& p : kProps)
        if (p.id == id) prop = &p;
    if (!prop) return DISP_E_MEMBERNOTFOUND;
    std::string type = prop->type;

    if (flags & DISPATCH_PROPERTYGET) {
        if (params && params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
        if (!result) return E_POINTER;
        VariantInit(result);
        HRESULT hr = E_FAIL;
        if (type == "VARIANT_BOOL") {
            VARIANT_BOOL b = 0;
            switch (id) {
                case dispid::Visible: hr = Get_Visible(&b); break;
                case dispid::AutoScroll: hr = Get_AutoScroll(&b); break;
                case dispid::AutoSize: hr = Get_AutoSize(&b); break;
                case dispid::KeyPreview: hr = Get_KeyPreview(&b); break;
                case dispid::Scaled: hr = Get_Scaled(&b); break;
                case dispid::Active: hr = Get_Active(&b); break;
                case dispid::DropTarget: hr = Get_DropTarget(&b); break;
                case dispid::DoubleBuffered: hr = Get_DoubleBuffered(&b); break;
                case dispid::Enabled: hr = Get_Enabled(&b); break;
            }
            result->vt = VT_BOOL;
            result->boolVal = b;
        } else if (type == "BSTR") {
            BSTR s = nullptr;
            hr = id == dispid::Caption ? Get_Caption(&s) : Get_HelpFile(&s);
            result->vt = VT_BSTR;
            result->bstrVal = s;
        } else if (type == "IFontDisp*") {
            IDispatch* f = nullptr;
            hr = Get_Font(&f);
            result->vt = VT_DISPATCH;
            result->pdispVal = f;
        } else if (type == "short") {
            int16_t c = 0;
            hr = Get_Cursor(&c);
            result->vt = VT_I2;
            result->iVal = c;
        } else {
            int32_t v = 0;
            OLE_COLOR col = 0;
            switch (id) {
                case dispid::AxBorderStyle: hr = Get_AxBorderStyle(&v); break;
                case dispid::Color: hr = Get_Color(&col); v = int32_t(col); break;
                case dispid::PixelsPerInch: hr = Get_PixelsPerInch(&v); break;
                case dispid::PrintScale: hr = Get_PrintScale(&v); break;
                case dispid::BiDiMode: hr = Get_BiDiMode(&v); break;
            }
            result->vt = id == dispid::Color ? VT_UI4 : VT_I4;
            result->lVal = v;
        }
        if (FAILED(hr)) VariantClear(result);
        return hr;
    }

    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        bool ref = (flags & DISPATCH_PROPERTYPUTREF) != 0;
        if (!prop->put || (ref && !prop->putRef)) return DISP_E_MEMBERNOTFOUND;
        if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        const VARIANT& v = params->rgvarg[0];
        auto mismatch = [&] {
            if (argErr) *argErr = 0;
            return DISP_E_TYPEMISMATCH;
        };
        if (type == "BSTR") {
            if (v.vt != VT_BSTR) return mismatch();
            return id == dispid::Caption ? Set_Caption(v.bstrVal) : Set_HelpFile(v.bstrVal);
        }
        if (type == "IFontDisp*") {
            if (v.vt != VT_DISPATCH) return mismatch();
            IDispatch* d = v.pdispVal;
            return ref ? Set_Font(&d) : _Set_Font(d);
        }
        int32_t n;
        if (!VariantToInt(v, n)) return mismatch();
        VARIANT_BOOL b = n != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        switch (id) {
            case dispid::Visible: return Set_Visible(b);
            case dispid::AutoScroll: return Set_AutoScroll(b);
            case dispid::AutoSize: return Set_AutoSize(b);
            case dispid::KeyPreview: return Set_KeyPreview(b);
            case dispid::Scaled: return Set_Scaled(b);
            case dispid::DropTarget: return Set_DropTarget(b);
            case dispid::DoubleBuffered: return Set_DoubleBuffered(b);
            case dispid::Enabled: return Set_Enabled(b);
            case dispid::AxBorderStyle: return Set_AxBorderStyle(n);
            case dispid::Color: return Set_Color(OLE_COLOR(n));
            case dispid::PixelsPerInch: return Set_PixelsPerInch(n);
            case dispid::PrintScale: return Set_PrintScale(n);
            case dispid::BiDiMode: return Set_BiDiMode(n);
            case dispid::Cursor: return Set_Cursor(int16_t(n));
        }
    }
    return DISP_E_MEMBERNOTFOUND;
}

// ---- events --------------------------------------------------------------------------------

void TViewerControl::fire(DISPID id, DISPPARAMS& params) {
    if (!FEvents) return;
    FEvents->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
}

#define QZ_FIRER(Name, Id)                          \
    void TViewerControl::Name(rtl::TObject*) {      \
        DISPPARAMS none{nullptr, nullptr, 0, 0};    \
        fire(Id, none);                             \
    }
QZ_FIRER(ActivateEvent, dispid::OnActivate)
QZ_FIRER(ClickEvent, dispid::OnClick)
QZ_FIRER(CreateEvent, dispid::OnCreate)
QZ_FIRER(DblClickEvent, dispid::OnDblClick)
QZ_FIRER(DeactivateEvent, dispid::OnDeactivate)
QZ_FIRER(DestroyEvent, dispid::OnDestroy)
QZ_FIRER(PaintEvent, dispid::OnPaint)
#undef QZ_FIRER

void TViewerControl::KeyPressEvent(rtl::TObject*, char& Key) {
    if (!FEvents) return;
    int16_t key = int16_t(static_cast<unsigned char>(Key));
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I2 | VT_BYREF;
    arg.piVal = &key;
    DISPPARAMS params{&arg, nullptr, 1, 0};
    fire(dispid::OnKeyPress, params);
    Key = char(key & 0xFF);
}

// ---- factory -------------------------------------------------------------------------------

TViewerFactory::TViewerFactory(com::TComServer& server, const ViewerInfo& info, FormCreator create)
    : vcl::TActiveFormFactory(server, std::move(create), info.clsid, info.coclass, info.coclass + " Control",
                              info.eventsIid, info.toolboxBitmap, vcl::OLEMISC_SIMPLEFRAME | vcl::OLEMISC_ACTSLIKELABEL,
                              com::TThreadingModel::tmApartment),
      FInfo(info) {}

void TViewerFactory::UpdateRegistry(bool doRegister) {
    vcl::TActiveFormFactory::UpdateRegistry(doRegister);
    if (doRegister) {
        RegisterViewer(FInfo.name, FInfo.description, FInfo.clsid);
        for (const auto& ext : Extensions()) RegisterFormat(ext, FInfo.clsid);
    } else {
        UnregisterViewer(FInfo.name);
        for (const auto& ext : Extensions()) UnRegisterFormat(ext, FInfo.clsid);
    }
}

}  // namespace vf
