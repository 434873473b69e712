/*
 * Implements the viewer control on top of one static property table, which drives the dual
 * interface's accessors, IDispatch's GetIDsOfNames and Invoke, and the type library built for each
 * ViewerInfo. An accessor finds its table row by dispatch identifier and passes the value through
 * a variant of the row's kind to the row's get or put function. SafeCall turns exceptions in those
 * functions into failure results. Reference counting and interface queries go to the control
 * object when there is one. Initialize points the form's events at firers, which call the host's
 * sink that EventSinkChanged stores. The factory registers the viewer and its extensions on top of
 * what the active form factory registers.
 */
#include "viewer_framework/viewer_control.h"

#include <map>
#include <mutex>
#include <span>
#include <type_traits>

#include "platform/rtl/names.h"
#include "viewer_framework/viewer_registration.h"

namespace vf {

using namespace com;

// ---- type library ------------------------------------------------------------------------

namespace {

// Members follow the table's order. Each property gets a get, then a put if it has a setter, then
// a put-by-reference if putRef is set, all under the property's one dispatch identifier. Font
// therefore appears three times and Active once.
TypeLibrary buildTypeLibrary(const ViewerInfo& info, std::span<const TViewerControl::Property> props) {
    TypeLibrary lib;
    lib.name = info.library;
    lib.libid = info.libid;
    lib.helpString = info.library + " Library";
    lib.imports = {"stdole2.tlb"};
    TypeLibInterface dual{info.intfName, info.iid, "Dispatch interface for " + info.coclass + " Control",
                          TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE, false, {}};
    for (const auto& p : props) {
        dual.members.push_back({p.name, p.id, p.typeName, InvokeKind::PropertyGet, "Value", false});
        if (p.put) dual.members.push_back({p.name, p.id, p.typeName, InvokeKind::PropertyPut, "Value", false});
        if (p.putRef) dual.members.push_back({p.name, p.id, p.typeName, InvokeKind::PropertyPutRef, "Value", false});
    }
    TypeLibInterface events{info.eventsName, info.eventsIid, "Events interface for " + info.coclass + " Control",
                            TYPEFLAG_FDISPATCHABLE, true, {}};
    const std::pair<const char*, DISPID> evs[] = {
        {"OnActivate", dispid::OnActivate}, {"OnClick", dispid::OnClick}, {"OnCreate", dispid::OnCreate},
        {"OnDblClick", dispid::OnDblClick}, {"OnDestroy", dispid::OnDestroy}, {"OnDeactivate", dispid::OnDeactivate},
        {"OnKeyPress", dispid::OnKeyPress}, {"OnPaint", dispid::OnPaint}};
    for (auto [n, id] : evs) {
        bool key = id == dispid::OnKeyPress;
        // OnKeyPress alone gets a parameter, a short named Key, with the last field set. The other
        // events get empty type and parameter names.
        events.members.push_back({n, id, key ? "short" : "", InvokeKind::Func, key ? "Key" : "", key});
    }
    lib.interfaces = {dual, events};
    lib.coclasses = {{info.coclass, info.clsid, info.coclass + " Control", TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL,
                      info.intfName, info.eventsName}};
    // These ranges match the setters' checks below: AxBorderStyle and BiDiMode accept 0 to 3, and
    // PrintScale accepts 0 to 2.
    lib.enums = {
        {"TxActiveFormBorderStyle", {{"afbNone", 0}, {"afbSingle", 1}, {"afbSunken", 2}, {"afbRaised", 3}}},
        {"TxPrintScale", {{"poNone", 0}, {"poProportional", 1}, {"poPrintToFit", 2}}},
        {"TxMouseButton", {{"mbLeft", 0}, {"mbRight", 1}, {"mbMiddle", 2}}},
        {"TxBiDiMode", {{"bdLeftToRight", 0}, {"bdRightToLeft", 1}, {"bdRightToLeftNoAlign", 2},
                        {"bdRightToLeftReadingOnly", 3}}},
    };
    // TxAlignment is added only when the ViewerInfo asks for it; no property in the table uses it.
    if (info.declaresAlignment)
        lib.enums.push_back({"TxAlignment", {{"taLeftJustify", 0}, {"taRightJustify", 1}, {"taCenter", 2}}});
    return lib;
}

VARIANT_BOOL toBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// The variant type that carries each kind of property.
VARTYPE variantType(TViewerControl::PropKind k) {
    using K = TViewerControl::PropKind;
    // The switch covers every PropKind; VT_EMPTY comes back only for a value outside the
    // enumeration.
    switch (k) {
        case K::Bool: return VT_BOOL;
        case K::Int: return VT_I4;
        case K::Color: return VT_UI4;
        case K::Short: return VT_I2;
        case K::Text: return VT_BSTR;
        case K::Font: return VT_DISPATCH;
    }
    return VT_EMPTY;
}

// A property's value out of the variant its getter filled.
template <class T>
T fromVariant(const VARIANT& v, TViewerControl::PropKind k) {
    using K = TViewerControl::PropKind;
    // BSTR and IDispatch* values are handed out as they are, without copies, so the caller
    // receives what the getter allocated.
    if constexpr (std::is_same_v<T, BSTR>) return v.bstrVal;
    else if constexpr (std::is_same_v<T, IDispatch*>) return v.pdispVal;
    else switch (k) {
        case K::Bool: return T(v.boolVal);
        case K::Short: return T(v.iVal);
        case K::Color: return T(v.ulVal);
        // Int kinds, including the enumerations, read lVal.
        default: return T(v.lVal);
    }
}

// A value for a property's setter, as the variant the setter reads; text and fonts are
// borrowed, not copied.
template <class T>
VARIANT toVariant(T value, TViewerControl::PropKind k) {
    using K = TViewerControl::PropKind;
    VARIANT v;
    VariantInit(&v);
    v.vt = variantType(k);
    if constexpr (std::is_same_v<T, BSTR>) v.bstrVal = value;
    else if constexpr (std::is_same_v<T, IDispatch*>) v.pdispVal = value;
    else switch (k) {
        // Any nonzero value becomes VARIANT_TRUE, so a caller's VARIANT_BOOL of 1 is stored as
        // true.
        case K::Bool: v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; break;
        // The value is narrowed to the member's width: an int32 of 70000 becomes the int16 4464
        // for a Short.
        case K::Short: v.iVal = int16_t(value); break;
        case K::Color: v.ulVal = uint32_t(value); break;
        default: v.lVal = int32_t(value); break;
    }
    return v;
}

// Values must lie in 0 to hi. For example, PrintScale 3 raises "Invalid property value 3", which
// SafeCall then turns into a failure result.
void checkRange(int32_t v, int32_t hi) {
    if (v < 0 || v > hi) throw rtl::EConvertError(rtl::Format("Invalid property value %d", v));
}

}  // namespace

// One library is built per ViewerInfo address, on the first request and under the mutex, then
// kept. std::map does not move its elements, so the returned reference stays valid as more entries
// are added.
const TypeLibrary& ViewerTypeLibrary(const ViewerInfo& info) {
    static std::mutex m;
    static std::map<const ViewerInfo*, TypeLibrary> cache;
    std::lock_guard g(m);
    auto it = cache.find(&info);
    if (it == cache.end()) it = cache.emplace(&info, buildTypeLibrary(info, TViewerControl::Properties())).first;
    return it->second;
}

// ---- control -------------------------------------------------------------------------------

TViewerControl::TViewerControl(const ViewerInfo& info) : FInfo(info) {}

// Releases the sink reference taken in EventSinkChanged.
TViewerControl::~TViewerControl() {
    if (FEvents) FEvents->Release();
}

// The base Initialize runs first. Each form event is then pointed at its firer, replacing any
// handler set before.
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

// The new sink is queried before the old one is released, so a sink without the event interface
// raises and leaves the old sink in place. A null sink releases the old one and clears FEvents.
void TViewerControl::EventSinkChanged(IUnknown* sink) {
    IDispatch* events = nullptr;
    if (sink && FAILED(sink->QueryInterface(FInfo.eventsIid, reinterpret_cast<void**>(&events))))
        throw rtl::EIntfCastError("Interface not supported");
    if (FEvents) FEvents->Release();
    FEvents = events;
}

// ppv is not checked here; QueryInterface checks it before calling. IPersist gets the IPersistFile
// base, and the viewer's own identifier and IDispatch get the IViewerDispatch base.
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
    // When a control object exists, every query goes to it, even for the form's own interfaces;
    // the form answers only when there is none.
    if (Control()) return Control()->QueryInterface(iid, ppv);
    return QueryFormInterface(iid, ppv);
}

// Without a control object the count is always reported as 1, and nothing is deleted through these
// calls.
ULONG TViewerControl::AddRef() { return Control() ? Control()->AddRef() : 1; }
ULONG TViewerControl::Release() { return Control() ? Control()->Release() : 1; }

// ---- IPersistFile ----------------------------------------------------------------------------

HRESULT TViewerControl::GetClassID(CLSID* classID) {
    if (!classID) return E_POINTER;
    *classID = FInfo.clsid;
    return S_OK;
}

// Nothing is ever saved, so the control is never dirty.
HRESULT TViewerControl::IsDirty() { return S_FALSE; }

HRESULT TViewerControl::Load(LPCOLESTR fileName, DWORD) {
    try {
        // FFileName is set before LoadFile runs, so it keeps the new name even when LoadFile
        // raises.
        FFileName = rtl::WideToName(std::u16string_view(fileName ? fileName : u"", OleStrLen(fileName)));
        LoadFile(FFileName);
        return S_OK;
    } catch (const std::exception& e) {
        // the caller may take the message from the thread's error object
        com::SetErrorDescription(e.what(), ClassName());
        // Any failure, with or without a message, becomes E_UNEXPECTED.
        return E_UNEXPECTED;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT TViewerControl::Save(LPCOLESTR, BOOL) { return E_NOTIMPL; }
HRESULT TViewerControl::SaveCompleted(LPCOLESTR) { return E_NOTIMPL; }

HRESULT TViewerControl::GetCurFile(LPOLESTR* fileName) {
    if (!fileName) return E_POINTER;
    *fileName = TaskAllocString(rtl::NameToWide(FFileName));
    return *fileName ? S_OK : E_OUTOFMEMORY;
}

// ---- the dual interface's properties ---------------------------------------------------------
// One row per property: the accessors, Invoke and the type library all read this table.

std::span<const TViewerControl::Property> TViewerControl::Properties() {
    using K = PropKind;
    using C = TViewerControl;
    // Row order is the member order in the type library and the search order for names. Active has
    // no setter, and Font alone can be set by reference.
    static const Property rows[] = {
        {"Visible", dispid::Visible, K::Bool, "VARIANT_BOOL",
         [](C& c, VARIANT& v) { v.boolVal = toBool(c.Visible()); },
         [](C& c, const VARIANT& v) { c.SetVisible(v.boolVal != 0); }, false},
        {"AutoScroll", dispid::AutoScroll, K::Bool, "VARIANT_BOOL",
         [](C& c, VARIANT& v) { v.boolVal = toBool(c.AutoScroll); },
         [](C& c, const VARIANT& v) { c.AutoScroll = v.boolVal != 0; }, false},
        {"AutoSize", dispid::AutoSize, K::Bool, "VARIANT_BOOL",
         [](C& c, VARIANT& v) { v.boolVal = toBool(c.AutoSize); },
         [](C& c, const VARIANT& v) { c.AutoSize = v.boolVal != 0; }, false},
        {"AxBorderStyle", dispid::AxBorderStyle, K::Int, "TxActiveFormBorderStyle",
         [](C& c, VARIANT& v) { v.lVal = int32_t(c.AxBorderStyle); },
         [](C& c, const VARIANT& v) {
             // Enumerated properties reject out-of-range values before the cast, so an invalid
             // enumeration is never stored.
             checkRange(v.lVal, 3);
             c.AxBorderStyle = TActiveFormBorderStyle(v.lVal);
         }, false},
        {"Caption", dispid::Caption, K::Text, "BSTR",
         [](C& c, VARIANT& v) { v.bstrVal = SysAllocStringUtf8(c.Caption); },
         [](C& c, const VARIANT& v) { c.Caption = BstrToUtf8(v.bstrVal); }, false},
        {"Color", dispid::Color, K::Color, "OLE_COLOR",
         [](C& c, VARIANT& v) { v.ulVal = OLE_COLOR(c.Color); },
         [](C& c, const VARIANT& v) { c.Color = vcl::TColor(v.ulVal); }, false},
        {"Font", dispid::Font, K::Font, "IFontDisp*",
         [](C& c, VARIANT& v) { v.pdispVal = vcl::GetOleFont(c.Font); },
         [](C& c, const VARIANT& v) {
             // A font that SetOleFont refuses raises, so the put fails.
             if (!vcl::SetOleFont(c.Font, v.pdispVal)) throw rtl::EConvertError("Invalid font");
         }, true},
        {"KeyPreview", dispid::KeyPreview, K::Bool, "VARIANT_BOOL",
         [](C& c, VARIANT& v) { v.boolVal = toBool(c.KeyPreview); },
         [](C& c, const VARIANT& v) { c.KeyPreview = v.boolVal != 0; }, false},
        {"PixelsPerInch", dispid::PixelsPerInch, K::Int, "long",
         [](C& c, VARIANT& v) { v.lVal = c.PixelsPerInch; },
         [](C& c, const VARIANT& v) { c.PixelsPerInch = v.lVal; }, false},
        {"PrintScale", dispid::PrintScale, K::Int, "TxPrintScale",
         [](C& c, VARIANT& v) { v.lVal = int32_t(c.PrintScale); },
         [](C& c, const VARIANT& v) {
             checkRange(v.lVal, 2);
             c.PrintScale = vcl::TPrintScale(v.lVal);
         }, false},
        {"Scaled", dispid::Scaled, K::Bool, "VARIANT_BOOL",
         [](C& c, VARIANT& v) { v.boolVal = toBool(c.Scaled); },
         [](C& c, const VARIANT& v) { c.Scaled = v.boolVal != 0; }, false},
        {"Active", dispid::Active, K::Bool, "VARIANT_BOOL",
         [](C& c, VARIANT& v) { v.boolVal = toBool(c.Active()); }, nullptr, false},
        {"DropTarget", dispid::DropTarget, K::Bool, "VARIANT_BOOL",
         [](C& c, VARIANT& v) { v.boolVal = toBool(c.DropTarget); },
         [](C& c, const VARIANT& v) { c.DropTarget = v.boolVal != 0; }, false},
        {"HelpFile", dispid::HelpFile, K::Text, "BSTR",
         [](C& c, VARIANT& v) { v.bstrVal = SysAllocString(rtl::NameToWide(c.HelpFile)); },
         [](C& c, const VARIANT& v) { c.HelpFile = rtl::WideToName(BstrToWide(v.bstrVal)); }, false},
        {"DoubleBuffered", dispid::DoubleBuffered, K::Bool, "VARIANT_BOOL",
         [](C& c, VARIANT& v) { v.boolVal = toBool(c.DoubleBuffered); },
         [](C& c, const VARIANT& v) { c.DoubleBuffered = v.boolVal != 0; }, false},
        {"Enabled", dispid::Enabled, K::Bool, "VARIANT_BOOL",
         [](C& c, VARIANT& v) { v.boolVal = toBool(c.Enabled()); },
         [](C& c, const VARIANT& v) { c.SetEnabled(v.boolVal != 0); }, false},
        {"BiDiMode", dispid::BiDiMode, K::Int, "TxBiDiMode",
         [](C& c, VARIANT& v) { v.lVal = int32_t(c.BiDiMode); },
         [](C& c, const VARIANT& v) {
             checkRange(v.lVal, 3);
             c.BiDiMode = vcl::TBiDiMode(v.lVal);
         }, false},
        {"Cursor", dispid::Cursor, K::Short, "short",
         [](C& c, VARIANT& v) { v.iVal = int16_t(c.Cursor); },
         [](C& c, const VARIANT& v) { c.Cursor = v.iVal; }, false},
    };
    // The rows have static storage, so the span stays valid for the life of the program.
    return rows;
}

// A linear search of the 18 rows; it returns nullptr for an unknown identifier.
const TViewerControl::Property* TViewerControl::findProperty(DISPID id) {
    for (const Property& p : Properties())
        if (p.id == id) return &p;
    return nullptr;
}

// Exceptions inside a getter or setter become a failure result, as the class library's
// safecall does.
HRESULT TViewerControl::getProperty(const Property& p, VARIANT& out) {
    // out is reset and typed before the getter runs, so a getter writes only the value member. On
    // failure it is cleared again, so no half-made string or font reaches the caller.
    VariantInit(&out);
    out.vt = variantType(p.kind);
    HRESULT hr = SafeCall([&] {
        p.get(*this, out);
        return S_OK;
    });
    if (FAILED(hr)) VariantClear(&out);
    return hr;
}

HRESULT TViewerControl::putProperty(const Property& p, const VARIANT& value) {
    // A read-only property, such as Active, answers DISP_E_MEMBERNOTFOUND to a put.
    if (!p.put) return DISP_E_MEMBERNOTFOUND;
    return SafeCall([&] {
        p.put(*this, value);
        return S_OK;
    });
}

template <class T>
HRESULT TViewerControl::getAs(DISPID id, T* value) {
    if (!value) return E_POINTER;
    // Every identifier the accessor macros pass has a row in the table, so the lookup finds one.
    const Property* p = findProperty(id);
    VARIANT v;
    HRESULT hr = getProperty(*p, v);
    // For example, Get_Caption returns the very string the Caption getter allocated.
    if (SUCCEEDED(hr)) *value = fromVariant<T>(v, p->kind);  // ownership of text and fonts passes on
    return hr;
}

template <class T>
HRESULT TViewerControl::putAs(DISPID id, T value) {
    const Property* p = findProperty(id);
    // The value is wrapped in a variant of the row's type without a copy. The result is whatever
    // the setter gives through SafeCall.
    return putProperty(*p, toVariant(value, p->kind));
}

// Each generated accessor forwards to getAs or putAs with the dispid of the same name. Font gets
// only its Get_ here; its two setters are written out below.
#define QZ_GET(Prop, Type) \
    HRESULT TViewerControl::Get_##Prop(Type* Value) { return getAs(dispid::Prop, Value); }
#define QZ_PROP(Prop, Type) \
    QZ_GET(Prop, Type)      \
    HRESULT TViewerControl::Set_##Prop(Type Value) { return putAs(dispid::Prop, Value); }
#define QZ_FONT(Prop) QZ_GET(Prop, IDispatch*)

// Expands to every accessor of the dual interface, in slot order.
QZ_VIEWER_DISPATCH_SLOTS(QZ_PROP, QZ_GET, QZ_FONT)

#undef QZ_FONT
#undef QZ_PROP
#undef QZ_GET

HRESULT TViewerControl::_Set_Font(IDispatch* Value) { return putAs(dispid::Font, Value); }

// A null outer pointer gives E_POINTER; otherwise the font it points to is set as _Set_Font does.
HRESULT TViewerControl::Set_Font(IDispatch** Value) {
    if (!Value) return E_POINTER;
    return _Set_Font(*Value);
}

// ---- IDispatch -------------------------------------------------------------------------------

HRESULT TViewerControl::GetTypeInfoCount(uint32_t* pctinfo) {
    // Reports zero type infos, matching GetTypeInfo below, which always fails.
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

HRESULT TViewerControl::GetTypeInfo(uint32_t, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
}

// Only the first name is matched, case-insensitively, against the table. Any further names get -1
// and make the whole result DISP_E_UNKNOWNNAME: ["caption"] gives -518 and S_OK, while
// ["Caption","x"] gives -518, -1 and DISP_E_UNKNOWNNAME.
HRESULT TViewerControl::GetIDsOfNames(const IID&, LPOLESTR* names, uint32_t cNames, LCID, DISPID* ids) {
    if (!names || !ids || cNames == 0) return E_INVALIDARG;
    std::string n = rtl::WideToUtf8(std::u16string_view(names[0], OleStrLen(names[0])));
    HRESULT hr = DISP_E_UNKNOWNNAME;
    ids[0] = -1;
    for (const Property& p : Properties())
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
    const Property* prop = findProperty(id);
    if (!prop) return DISP_E_MEMBERNOTFOUND;

    // The get flag is tested first, so a call carrying both get and put flags is served as a get
    // and must have no arguments.
    if (flags & DISPATCH_PROPERTYGET) {
        if (params && params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
        if (!result) return E_POINTER;
        return getProperty(*prop, *result);
    }

    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        bool ref = (flags & DISPATCH_PROPERTYPUTREF) != 0;
        // A by-reference put needs both a setter and putRef, which only Font has.
        if (!prop->put || (ref && !prop->putRef)) return DISP_E_MEMBERNOTFOUND;
        if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        const VARIANT& v = params->rgvarg[0];
        VARTYPE want = variantType(prop->kind);
        // Text and fonts must come as they are; numbers of any integer type are taken.
        int32_t n = 0;
        // Text and fonts must arrive as exactly VT_BSTR or VT_DISPATCH. Other kinds take whatever
        // VariantToInt converts, which toVariant then narrows: a Bool put with 5 becomes true, and
        // a Short put with 70000 becomes 4464.
        bool ok = want == VT_BSTR || want == VT_DISPATCH ? v.vt == want : VariantToInt(v, n);
        if (!ok) {
            // The one argument is reported at index 0.
            if (argErr) *argErr = 0;
            return DISP_E_TYPEMISMATCH;
        }
        // The caller's variant goes through unchanged.
        if (want == VT_BSTR || want == VT_DISPATCH) return putProperty(*prop, v);
        return putProperty(*prop, toVariant(n, prop->kind));
    }
    // A call with none of the get or put flags, such as a method call, finds no member.
    return DISP_E_MEMBERNOTFOUND;
}

// ---- events --------------------------------------------------------------------------------

void TViewerControl::fire(DISPID id, DISPPARAMS& params) {
    // With no sink connected, events are dropped. Invoke's result is ignored, so a failure in the
    // sink never reaches the form.
    if (!FEvents) return;
    FEvents->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
}

// Each firer sends its event with no arguments and does not pass the sender on.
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
    // The char is widened through unsigned char, so byte 0xE9 arrives as 233, not -23. It is
    // passed by reference, so the sink may change it.
    int16_t key = int16_t(static_cast<unsigned char>(Key));
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I2 | VT_BYREF;
    arg.piVal = &key;
    DISPPARAMS params{&arg, nullptr, 1, 0};
    fire(dispid::OnKeyPress, params);
    // Only the low byte of what the sink leaves is kept: 321 (0x141) comes back as 65.
    Key = char(key & 0xFF);
}

// ---- factory -------------------------------------------------------------------------------

TViewerFactory::TViewerFactory(com::TComServer& server, const ViewerInfo& info, FormCreator create)
    : vcl::TActiveFormFactory(server, std::move(create), info.clsid, info.coclass, info.coclass + " Control",
                              info.eventsIid, info.toolboxBitmap, vcl::OLEMISC_SIMPLEFRAME | vcl::OLEMISC_ACTSLIKELABEL,
                              com::TThreadingModel::tmApartment),
      FInfo(info) {}

// The base registration runs first in both directions. The same Extensions() list is then
// registered or removed, so an override applies to both.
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
