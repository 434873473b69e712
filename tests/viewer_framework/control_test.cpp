/*
 * Loads the test viewer library, registers it in an in-memory registry, and drives the resulting
 * control through its COM interfaces. It covers file loading through IPersistFile, properties
 * through IDispatch::Invoke by dispid, events through a connection point to a recording sink,
 * server lock and unload rules, the registry keys written and removed, and the type library. SetUp
 * gives every test a cleared registry and a freshly registered library, so tests share no state.
 * The helpers getProp, putProp and intVar build the DISPPARAMS and VARIANTs that the property
 * calls need.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/com/comobj.h"
#include "platform/com/typelib.h"
#include "platform/axctrls/axctrls.h"
#include "platform/rtl/names.h"
#include "platform/win/registry.h"
#include "test_support/temp_dir.h"
#include "viewer_framework/viewer_control.h"

using namespace com;

namespace {

// These are the identifiers the test library registers under. All four share every group but the
// first, which is how test_viewer builds them from its library GUID.
const CLSID kClsid = StringToGUID("{0A7E5706-51A3-4E2B-9C1D-7E57E57E5701}");
const IID kIid = StringToGUID("{0A7E5702-51A3-4E2B-9C1D-7E57E57E5701}");
const IID kEventsIid = StringToGUID("{0A7E5704-51A3-4E2B-9C1D-7E57E57E5701}");
const GUID kLibid = StringToGUID("{0A7E5701-51A3-4E2B-9C1D-7E57E57E5701}");

// Opens a fresh read-only registry object on each call, so no open key carries over between
// checks. Paths are relative to HKEY_CLASSES_ROOT.
bool keyExists(const std::string& key) {
    win::TRegistry r(win::KEY_READ);
    r.SetRootKey(win::HKEY_CLASSES_ROOT);
    return r.KeyExists(key);
}

// Returns a marker text instead of an empty string for a missing key or value, so a failed
// EXPECT_EQ shows which part is absent.
std::string readValue(const std::string& key, const std::string& name = "") {
    win::TRegistry r(win::KEY_READ);
    r.SetRootKey(win::HKEY_CLASSES_ROOT);
    if (!r.OpenKeyReadOnly(key)) return "<missing key>";
    if (!r.ValueExists(name)) return "<missing value>";
    return r.ReadString(name);
}

// The host's side of the events: records dispids and can rewrite the key.
class RecordingSink final : public IDispatch {
public:
    // With supportsEvents false the sink refuses the events interface, which the events test uses
    // to make Advise fail.
    explicit RecordingSink(bool supportsEvents = true) : FSupports(supportsEvents) {}
    HRESULT QueryInterface(const IID& iid, void** ppv) override {
        // Answers for IUnknown, IDispatch and, when enabled, the events IID, always with the same
        // IDispatch pointer and one added reference.
        if (iid == IID_IUnknown || iid == IID_IDispatch || (FSupports && iid == kEventsIid)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++Refs; }
    // Release only counts down and never deletes, because the sinks live on the test's stack. A
    // final Refs of 1 shows that the connection point gave back each reference it took.
    ULONG Release() override { return --Refs; }
    // Type information and name lookup are not needed here, because the control fires events by
    // dispid.
    HRESULT GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, LPOLESTR*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
    // Records every fired dispid in order and checks the call shape: a plain method call with
    // positional arguments only.
    HRESULT Invoke(DISPID id, const IID&, LCID, uint16_t flags, DISPPARAMS* p, VARIANT*, EXCEPINFO*, uint32_t*) override {
        Fired.push_back(id);
        EXPECT_EQ(flags, DISPATCH_METHOD);
        EXPECT_EQ(p->cNamedArgs, 0u);
        // OnKeyPress carries the key as one by-reference 16-bit integer. The sink records it and,
        // when NewKey is set, writes through the pointer so that the control sees the host's
        // change.
        if (id == vf::dispid::OnKeyPress) {
            EXPECT_EQ(p->cArgs, 1u);
            EXPECT_EQ(p->rgvarg[0].vt, VT_I2 | VT_BYREF);
            SeenKey = *p->rgvarg[0].piVal;
            if (NewKey >= 0) *p->rgvarg[0].piVal = int16_t(NewKey);
        } else {
            // Every event other than OnKeyPress must arrive without arguments.
            EXPECT_EQ(p->cArgs, 0u);
        }
        return S_OK;
    }
    std::vector<DISPID> Fired;
    // SeenKey stays -1 until an OnKeyPress arrives, and a NewKey of -1 leaves the key untouched.
    int SeenKey = -1;
    int NewKey = -1;
    ULONG Refs = 1;

private:
    bool FSupports;
};

class ViewerControl : public ::testing::Test {
protected:
    // Each test starts from an empty in-memory registry, then loads the library and calls its
    // DllRegisterServer so that CoCreateInstance can find the class. The ASSERTs stop the test if
    // the entry point is absent or registration fails.
    void SetUp() override {
        win::SetRegistryMode(win::RegistryMode::InMemory);
        win::ClearMemoryRegistry();
        lib = std::make_unique<TLibrary>(QZ_TEST_VIEWER);
        auto reg = reinterpret_cast<DllRegisterServerFn>(lib->Symbol("DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
    }
    // Releases the library, then restores the file-backed mode so that later tests do not inherit
    // the in-memory registry.
    void TearDown() override {
        lib.reset();
        win::SetRegistryMode(win::RegistryMode::FileBacked);
    }
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function. On
    // failure it returns an empty pointer, which callers check with ASSERT_TRUE.
    ComPtr<IUnknown> create() {
        ComPtr<IUnknown> unk;
        EXPECT_EQ(CoCreateInstance(kClsid, nullptr, IID_IUnknown, unk.putVoid()), S_OK);
        return unk;
    }
    // The ofstream is a temporary, so it is flushed and closed at the end of the statement and the
    // file is complete before its path is returned.
    std::string writeFile(const std::string& name, const std::string& text) {
        std::string p = dir.file(name);
        std::ofstream(p) << text;
        return p;
    }
    std::unique_ptr<TLibrary> lib;
    qztest::TempDir dir;
};

// out is initialized first, so it is a valid empty VARIANT even when Invoke fails. The caller must
// clear what it receives.
HRESULT getProp(IDispatch* d, DISPID id, VARIANT& out) {
    VariantInit(&out);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &out, nullptr, nullptr);
}

// A put passes its value as one named argument with the DISPID_PROPERTYPUT name, as Automation
// requires. flags lets a caller send DISPATCH_PROPERTYPUTREF instead. v is never cleared here, so
// the caller keeps ownership of any BSTR or interface inside it.
HRESULT putProp(IDispatch* d, DISPID id, VARIANT v, uint16_t flags = DISPATCH_PROPERTYPUT) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS p{&v, &named, 1, 1};
    return d->Invoke(id, IID_NULL, 0, flags, &p, nullptr, nullptr, nullptr);
}

// Stores the number in the field that the given type reads. For VT_BOOL the number goes in
// unchanged, so intVar(VT_BOOL, 1) holds 1 rather than VARIANT_TRUE, which the BOOL property
// checks rely on.
VARIANT intVar(VARTYPE vt, int32_t n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    if (vt == VT_BOOL) v.boolVal = VARIANT_BOOL(n);
    else if (vt == VT_I2) v.iVal = int16_t(n);
    else v.lVal = n;
    return v;
}

}  // namespace

// Covers the class id, the dirty state, who owns the current file name, and loading good,
// non-UTF-8 and failing files.
TEST_F(ViewerControl, PersistFileContract) {
    ComPtr<IUnknown> unk = create();
    ASSERT_TRUE(unk);
    auto pf = unk.query<IPersistFile>(IID_IPersistFile);
    ASSERT_TRUE(pf);
    CLSID got{};
    EXPECT_EQ(pf->GetClassID(&got), S_OK);
    EXPECT_EQ(got, kClsid);
    EXPECT_EQ(pf->IsDirty(), S_FALSE);

    // CoTaskMemLiveBlocks counts outstanding task allocations. GetCurFile must hand the caller
    // exactly one block, holding an empty string before any load, and CoTaskMemFree must bring the
    // count back down.
    long blocks = CoTaskMemLiveBlocks();
    LPOLESTR cur = nullptr;
    EXPECT_EQ(pf->GetCurFile(&cur), S_OK);
    ASSERT_NE(cur, nullptr);
    EXPECT_EQ(cur[0], 0);
    EXPECT_EQ(CoTaskMemLiveBlocks(), blocks + 1);
    CoTaskMemFree(cur);
    EXPECT_EQ(CoTaskMemLiveBlocks(), blocks);

    // The name is UTF-8 with a non-ASCII letter. Loading must not mark the control dirty, and both
    // save methods answer E_NOTIMPL.
    std::string good = writeFile("hello wörld.qzt", "first line\nsecond\n");
    std::u16string wgood = rtl::Utf8ToWide(good);
    EXPECT_EQ(pf->Load(wgood.c_str(), 0), S_OK);
    EXPECT_EQ(pf->IsDirty(), S_FALSE);
    EXPECT_EQ(pf->Save(wgood.c_str(), 1), E_NOTIMPL);
    EXPECT_EQ(pf->SaveCompleted(wgood.c_str()), E_NOTIMPL);
    ASSERT_EQ(pf->GetCurFile(&cur), S_OK);
    EXPECT_EQ(std::u16string(cur), wgood);
    CoTaskMemFree(cur);

    // Describe lists the form's controls, and the label's caption shows the first line of the
    // loaded file.
    auto view = unk.query<vcl::IQzViewObject>(vcl::IID_IQzViewObject);
    BSTR text = nullptr;
    ASSERT_EQ(view->Describe(&text), S_OK);
    EXPECT_NE(BstrToUtf8(text).find("TLabel Label1 (8,8,200,16) \"first line\""), std::string::npos) << BstrToUtf8(text);
    SysFreeString(text);

    // Names that are not UTF-8 open the file itself and come back as the same wide string.
    for (const std::string& name : {writeFile("caf\xE9.qzt", "Latin-1\n"), writeFile("\xFF.qzt", "lone byte\n")}) {
        const std::u16string wide = rtl::NameToWide(name);
        EXPECT_EQ(pf->Load(wide.c_str(), 0), S_OK) << name;
        ASSERT_EQ(pf->GetCurFile(&cur), S_OK);
        EXPECT_EQ(rtl::WideToName(cur), name);
        CoTaskMemFree(cur);
    }

    // A file whose first line starts with raise and a file that does not exist both make Load fail
    // with E_UNEXPECTED. GetCurFile still reports the name that was tried.
    for (std::string bad : {writeFile("bad.qzt", "raise please\n"), dir.file("missing.qzt")}) {
        std::u16string wbad = rtl::Utf8ToWide(bad);
        EXPECT_EQ(pf->Load(wbad.c_str(), 0), E_UNEXPECTED) << bad;
        ASSERT_EQ(pf->GetCurFile(&cur), S_OK);
        EXPECT_EQ(std::u16string(cur), wbad);
        CoTaskMemFree(cur);
    }
}

// The custom IID and IID_IDispatch must give the same pointer, so the control exposes one dual
// interface.
TEST_F(ViewerControl, PropertiesThroughInvokeByDispid) {
    ComPtr<IUnknown> unk = create();
    auto disp = unk.query<IDispatch>(kIid);
    ASSERT_TRUE(disp);
    ASSERT_EQ(unk.query<IDispatch>(IID_IDispatch).get(), disp.get());

    // BOOL properties: any non-zero put is true, and true reads back as all bits set.
    const DISPID bools[] = {vf::dispid::Visible, vf::dispid::AutoScroll, vf::dispid::AutoSize, vf::dispid::KeyPreview,
                            vf::dispid::Scaled, vf::dispid::DropTarget, vf::dispid::DoubleBuffered, vf::dispid::Enabled};
    // Each BOOL property takes three puts in turn: 5 as VT_I4 reads back VARIANT_TRUE, 0 as
    // VT_BOOL reads VARIANT_FALSE, and 1 as VT_BOOL reads VARIANT_TRUE.
    for (DISPID id : bools) {
        VARIANT v;
        for (auto [in, expect] : {std::pair{intVar(VT_I4, 5), VARIANT_TRUE}, std::pair{intVar(VT_BOOL, 0), VARIANT_FALSE},
                                  std::pair{intVar(VT_BOOL, 1), VARIANT_TRUE}}) {
            ASSERT_EQ(putProp(disp.get(), id, in), S_OK) << id;
            ASSERT_EQ(getProp(disp.get(), id, v), S_OK) << id;
            EXPECT_EQ(v.vt, VT_BOOL);
            EXPECT_EQ(v.boolVal, expect) << id;
        }
    }

    // Numbers and enumerations, with the values out of range refused.
    struct IntCase { DISPID id; VARTYPE vt; int32_t value; HRESULT put; };
    const IntCase ints[] = {
        {vf::dispid::AxBorderStyle, VT_I4, 2, S_OK}, {vf::dispid::AxBorderStyle, VT_I4, 7, E_UNEXPECTED},
        {vf::dispid::PixelsPerInch, VT_I4, 120, S_OK}, {vf::dispid::PrintScale, VT_I4, 2, S_OK},
        {vf::dispid::PrintScale, VT_I4, -1, E_UNEXPECTED}, {vf::dispid::BiDiMode, VT_I4, 3, S_OK},
        {vf::dispid::Cursor, VT_I2, -21, S_OK}, {vf::dispid::Color, VT_I4, 0x00336699, S_OK},
    };
    // Each property is read before and after its put, and a refused put must leave the value
    // unchanged. For example, putting AxBorderStyle 7 returns E_UNEXPECTED and the getter still
    // gives the earlier value. Cursor is put as VT_I2 to show that a short integer is accepted
    // too.
    for (const IntCase& c : ints) {
        VARIANT v;
        ASSERT_EQ(getProp(disp.get(), c.id, v), S_OK);
        int32_t before;
        ASSERT_TRUE(VariantToInt(v, before));
        EXPECT_EQ(putProp(disp.get(), c.id, intVar(c.vt, c.value)), c.put) << c.id;
        ASSERT_EQ(getProp(disp.get(), c.id, v), S_OK);
        int32_t after;
        ASSERT_TRUE(VariantToInt(v, after));
        EXPECT_EQ(after, c.put == S_OK ? c.value : before) << c.id;
    }

    // Texts.
    for (DISPID id : {vf::dispid::Caption, vf::dispid::HelpFile}) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringUtf8("Ansicht – Grüße");
        // The BSTR is freed right after the put, so the control must keep its own copy. An integer
        // put into either text property is refused with DISP_E_TYPEMISMATCH.
        EXPECT_EQ(putProp(disp.get(), id, v), S_OK);
        VariantClear(&v);
        ASSERT_EQ(getProp(disp.get(), id, v), S_OK);
        ASSERT_EQ(v.vt, VT_BSTR);
        EXPECT_EQ(BstrToUtf8(v.bstrVal), "Ansicht – Grüße");
        VariantClear(&v);
        EXPECT_EQ(putProp(disp.get(), id, intVar(VT_I4, 3)), DISP_E_TYPEMISMATCH);
    }
    // The help file is a file name: its bytes that are no UTF-8 come back as they were.
    {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        // NameToWide carries the 0xE9 and 0xFF bytes into the BSTR, and WideToName turns the
        // getter's result back into the same bytes.
        v.bstrVal = SysAllocString(rtl::NameToWide("/help/caf\xE9\xFF.hlp"));
        EXPECT_EQ(putProp(disp.get(), vf::dispid::HelpFile, v), S_OK);
        VariantClear(&v);
        ASSERT_EQ(getProp(disp.get(), vf::dispid::HelpFile, v), S_OK);
        EXPECT_EQ(rtl::WideToName(BstrToWide(v.bstrVal)), "/help/caf\xE9\xFF.hlp");
        VariantClear(&v);
    }

    // Active reads, and has no put.
    VARIANT v;
    // Active starts false, has only a getter, and follows IQzViewObject::Activate. Dispid 99 is no
    // member and is refused.
    ASSERT_EQ(getProp(disp.get(), vf::dispid::Active, v), S_OK);
    EXPECT_EQ(v.vt, VT_BOOL);
    EXPECT_EQ(v.boolVal, VARIANT_FALSE);
    EXPECT_EQ(putProp(disp.get(), vf::dispid::Active, intVar(VT_BOOL, -1)), DISP_E_MEMBERNOTFOUND);
    unk.query<vcl::IQzViewObject>(vcl::IID_IQzViewObject)->Activate(1);
    ASSERT_EQ(getProp(disp.get(), vf::dispid::Active, v), S_OK);
    EXPECT_EQ(v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(getProp(disp.get(), 99, v), DISP_E_MEMBERNOTFOUND);

    // Font: an OLE font object out, and one taken in by put and by putref.
    ASSERT_EQ(getProp(disp.get(), vf::dispid::Font, v), S_OK);
    ASSERT_EQ(v.vt, VT_DISPATCH);
    // Attach takes over the reference returned in the VARIANT, so the ComPtr releases it instead
    // of VariantClear.
    ComPtr<IDispatch> font = ComPtr<IDispatch>::Attach(v.pdispVal);
    VARIANT name;
    ASSERT_EQ(getProp(font.get(), DISPID_FONT_NAME, name), S_OK);
    EXPECT_EQ(BstrToUtf8(name.bstrVal), "MS Sans Serif");
    VariantClear(&name);
    // The same font object gets a new name and bold, then is passed back, first by put and then by
    // putref. Each time a fresh getter read must show the new name and bold, proving that the
    // control took over the font's state.
    for (uint16_t flags : {DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF}) {
        VARIANT n;
        VariantInit(&n);
        n.vt = VT_BSTR;
        n.bstrVal = SysAllocStringUtf8(flags == DISPATCH_PROPERTYPUT ? "Courier New" : "Arial");
        ASSERT_EQ(putProp(font.get(), DISPID_FONT_NAME, n), S_OK);
        VariantClear(&n);
        ASSERT_EQ(putProp(font.get(), DISPID_FONT_BOLD, intVar(VT_BOOL, -1)), S_OK);
        VARIANT f;
        VariantInit(&f);
        f.vt = VT_DISPATCH;
        // f borrows font's pointer without AddRef and is never cleared, so the reference count
        // stays balanced.
        f.pdispVal = font.get();
        EXPECT_EQ(putProp(disp.get(), vf::dispid::Font, f, flags), S_OK);
        ASSERT_EQ(getProp(disp.get(), vf::dispid::Font, v), S_OK);
        ComPtr<IDispatch> again = ComPtr<IDispatch>::Attach(v.pdispVal);
        ASSERT_EQ(getProp(again.get(), DISPID_FONT_NAME, name), S_OK);
        EXPECT_EQ(BstrToUtf8(name.bstrVal), flags == DISPATCH_PROPERTYPUT ? "Courier New" : "Arial");
        VariantClear(&name);
        ASSERT_EQ(getProp(again.get(), DISPID_FONT_BOLD, name), S_OK);
        EXPECT_EQ(name.boolVal, VARIANT_TRUE);
    }
    // Names map to the same dispids.
    std::u16string caption = u"caption";
    LPOLESTR names[] = {caption.data()};
    DISPID id = 0;
    // A lowercase name still resolves to Caption's dispid.
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, vf::dispid::Caption);
}

TEST_F(ViewerControl, EventsReachTheConnectedSink) {
    ComPtr<IUnknown> unk = create();
    auto view = unk.query<vcl::IQzViewObject>(vcl::IID_IQzViewObject);
    // Without a sink nothing fails.
    EXPECT_EQ(view->Click(), S_OK);
    int16_t key = 'x';
    EXPECT_EQ(view->KeyPress(&key), S_OK);
    EXPECT_EQ(key, 'x');

    // Only the events IID has a connection point. The dual interface IID has none, which gives
    // CONNECT_E_NOCONNECTION.
    auto cpc = unk.query<IConnectionPointContainer>(IID_IConnectionPointContainer);
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(cpc->FindConnectionPoint(kEventsIid, cp.put()), S_OK);
    ComPtr<IConnectionPoint> none;
    EXPECT_EQ(cpc->FindConnectionPoint(kIid, none.put()), CONNECT_E_NOCONNECTION);

    RecordingSink wrong(false);
    DWORD cookie = 0;
    // A sink that refuses the events interface cannot be connected, and no reference is kept on
    // it.
    EXPECT_EQ(cp->Advise(&wrong, &cookie), CONNECT_E_CANNOTCONNECT);

    RecordingSink sink;
    ASSERT_EQ(cp->Advise(&sink, &cookie), S_OK);
    // Activate(1), Click and Activate(0) must appear in Fired as OnActivate, OnClick and
    // OnDeactivate, in that order.
    view->Activate(1);
    view->Click();
    view->Activate(0);
    key = 'a';
    sink.NewKey = 0;  // the host cancels the key
    view->KeyPress(&key);
    EXPECT_EQ(sink.SeenKey, 'a');
    EXPECT_EQ(key, 0);
    // Where char is signed, char(0xE9) becomes the int16_t -23, yet the sink sees 0xE9 (233). The
    // written-back 0x142 leaves key 0x42, because 0x142 & 0xFF is 0x42.
    key = char(0xE9);  // passed zero-extended
    sink.NewKey = 0x142;  // only the low 8 bits come back
    view->KeyPress(&key);
    EXPECT_EQ(sink.SeenKey, 0xE9);
    EXPECT_EQ(key, 0x42);
    EXPECT_EQ(sink.Fired, (std::vector<DISPID>{vf::dispid::OnActivate, vf::dispid::OnClick, vf::dispid::OnDeactivate,
                                               vf::dispid::OnKeyPress, vf::dispid::OnKeyPress}));

    // The form resource's own click handler was replaced by the firer.
    BSTR text = nullptr;
    // A click ran above with a sink connected. Had the resource's OnClick survived, the label
    // caption would now read resource handler ran.
    view->Describe(&text);
    EXPECT_EQ(BstrToUtf8(text).find("resource handler ran"), std::string::npos);
    SysFreeString(text);

    // After Unadvise a click no longer reaches the sink, so Fired stays at 5. Refs back at 1 means
    // that the connection point released the sink.
    EXPECT_EQ(cp->Unadvise(cookie), S_OK);
    view->Click();
    EXPECT_EQ(sink.Fired.size(), 5u);
    EXPECT_EQ(sink.Refs, 1u);
}

// DllCanUnloadNow must answer S_FALSE while an object is alive or the server is locked, and S_OK
// otherwise.
TEST_F(ViewerControl, LibraryUnloadsOnlyWithoutLiveControls) {
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(lib->Symbol("DllCanUnloadNow"));
    {
        ComPtr<IUnknown> unk = create();
        EXPECT_EQ(canUnload(), S_FALSE);
    }
    EXPECT_EQ(canUnload(), S_OK);
    ComPtr<IClassFactory> f;
    ASSERT_EQ(CoGetClassObject(kClsid, IID_IClassFactory, f.putVoid()), S_OK);
    // LockServer(1) alone keeps the library from unloading with no objects alive, and
    // LockServer(0) undoes it.
    EXPECT_EQ(f->LockServer(1), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);
    f->LockServer(0);
    ComPtr<IUnknown> agg;
    // Passing an outer unknown asks for aggregation, which the factory refuses with
    // CLASS_E_NOAGGREGATION.
    EXPECT_EQ(f->CreateInstance(reinterpret_cast<IUnknown*>(f.get()), IID_IUnknown, agg.putVoid()), CLASS_E_NOAGGREGATION);
    // kIid names an interface, not a class, so no class object is registered for it.
    EXPECT_EQ(CoGetClassObject(kIid, IID_IClassFactory, f.putVoid()), REGDB_E_CLASSNOTREG);
}

// Checks the class, type library, interface and viewer keys that DllRegisterServer wrote, then
// checks what DllUnregisterServer leaves behind.
TEST_F(ViewerControl, RegistrationWritesAndRemovesExactlyItsKeys) {
    std::string path = rtl::ExpandFileName(QZ_TEST_VIEWER);
    std::string cls = "\\CLSID\\" + GUIDToString(kClsid);
    EXPECT_EQ(readValue(cls), "TestViewer Control");
    EXPECT_EQ(readValue(cls + "\\InprocServer32"), path);
    EXPECT_EQ(readValue(cls + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_TRUE(keyExists(cls + "\\Control"));
    EXPECT_EQ(readValue(cls + "\\MiscStatus"), "0");
    EXPECT_EQ(readValue(cls + "\\MiscStatus\\1"), "73728");
    EXPECT_EQ(readValue(cls + "\\ToolboxBitmap32"), path + ",1");
    EXPECT_EQ(readValue(cls + "\\TypeLib"), GUIDToString(kLibid));
    EXPECT_EQ(readValue(cls + "\\Version"), "1.0");
    std::string tl = "\\TypeLib\\" + GUIDToString(kLibid) + "\\1.0";
    EXPECT_EQ(readValue(tl), "QZTestViewer Library");
    EXPECT_EQ(readValue(tl + "\\0\\win32"), path);
    // Both the dual interface and the events interface point back to the same type library.
    for (const IID& i : {kIid, kEventsIid}) {
        std::string key = "\\Interface\\" + GUIDToString(i);
        EXPECT_EQ(readValue(key + "\\TypeLib"), GUIDToString(kLibid));
        EXPECT_EQ(readValue(key + "\\ProxyStubClsid32"), "{00020424-0000-0000-C000-000000000046}");
    }
    EXPECT_EQ(readValue(cls), "TestViewer Control");
    // The viewer's name key holds the class id and description. Each extension in ViewerInfo gets
    // the class id as a subkey, and the letter case of .QZT and .qzt2 is kept.
    EXPECT_EQ(readValue("\\QZFileviewers\\Viewers\\Test Viewer", "CLSID"), GUIDToString(kClsid));
    EXPECT_EQ(readValue("\\QZFileviewers\\Viewers\\Test Viewer", "Description"), "Viewer for test files");
    EXPECT_TRUE(keyExists("\\QZFileviewers\\.QZT\\" + GUIDToString(kClsid)));
    EXPECT_TRUE(keyExists("\\QZFileviewers\\.qzt2\\" + GUIDToString(kClsid)));

    auto unreg = reinterpret_cast<DllRegisterServerFn>(lib->Symbol("DllUnregisterServer"));
    ASSERT_EQ(unreg(), S_OK);
    win::TRegistry r(win::KEY_READ);
    r.SetRootKey(win::HKEY_CLASSES_ROOT);
    ASSERT_TRUE(r.OpenKeyReadOnly("\\"));
    rtl::TStringList top;
    r.GetKeyNames(top);
    // CLSID, Interface and TypeLib stay only as the empty parents the registration created.
    for (int i = 0; i < top.Count(); ++i) {
        if (top[i] == "QZFileviewers") continue;
        win::TRegistry sub(win::KEY_READ);
        sub.SetRootKey(win::HKEY_CLASSES_ROOT);
        ASSERT_TRUE(sub.OpenKeyReadOnly("\\" + top[i]));
        EXPECT_FALSE(sub.HasSubKeys()) << top[i];
    }
    // Under QZFileviewers only the viewer's own key and its class subkey go. The Viewers and .QZT
    // keys themselves stay.
    EXPECT_FALSE(keyExists("\\QZFileviewers\\Viewers\\Test Viewer"));
    EXPECT_TRUE(keyExists("\\QZFileviewers\\Viewers"));
    EXPECT_TRUE(keyExists("\\QZFileviewers\\.QZT"));
    EXPECT_FALSE(keyExists("\\QZFileviewers\\.QZT\\" + GUIDToString(kClsid)));
}

// Finds the type library through the class id, then checks names, help strings, flags, member
// order and dispids.
TEST_F(ViewerControl, TypeLibraryContents) {
    const TypeLibrary* tl = LoadClassTypeLib(kClsid);
    ASSERT_NE(tl, nullptr);
    EXPECT_EQ(tl->name, "QZTestViewer");
    EXPECT_EQ(tl->helpString, "QZTestViewer Library");
    const TypeLibInterface* dual = tl->FindInterface("ITestViewer");
    ASSERT_NE(dual, nullptr);
    EXPECT_EQ(dual->doc, "Dispatch interface for TestViewer Control");
    EXPECT_EQ(dual->flags, uint32_t(TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE));
    // 18 properties give 36 members: a getter and a setter each, minus the setter that Active
    // lacks, plus the putref for Font.
    ASSERT_EQ(dual->members.size(), 36u);
    std::string order;
    for (const auto& m : dual->members)
        order += m.name + (m.kind == InvokeKind::PropertyGet ? "/g " : m.kind == InvokeKind::PropertyPut ? "/p " : "/r ");
    EXPECT_EQ(order,
              "Visible/g Visible/p AutoScroll/g AutoScroll/p AutoSize/g AutoSize/p AxBorderStyle/g AxBorderStyle/p "
              "Caption/g Caption/p Color/g Color/p Font/g Font/p Font/r KeyPreview/g KeyPreview/p PixelsPerInch/g "
              "PixelsPerInch/p PrintScale/g PrintScale/p Scaled/g Scaled/p Active/g DropTarget/g DropTarget/p "
              "HelpFile/g HelpFile/p DoubleBuffered/g DoubleBuffered/p Enabled/g Enabled/p BiDiMode/g BiDiMode/p "
              "Cursor/g Cursor/p ");
    // By the order string, indices 8, 10, 12 and 30 are the getters of Caption, Color, Font and
    // Enabled. Their dispids are these fixed negative numbers, not counted ones.
    EXPECT_EQ(dual->members[8].dispid, -518);
    EXPECT_EQ(dual->members[10].dispid, -501);
    EXPECT_EQ(dual->members[12].dispid, -512);
    EXPECT_EQ(dual->members[30].dispid, -514);
    const TypeLibInterface* ev = tl->FindInterface("ITestViewerEvents");
    ASSERT_NE(ev, nullptr);
    EXPECT_TRUE(ev->dispinterface);
    EXPECT_EQ(ev->doc, "Events interface for TestViewer Control");
    std::string events;
    // Event dispids are not consecutive: OnKeyPress is 10 and OnPaint is 15.
    for (const auto& m : ev->members) events += m.name + "=" + std::to_string(m.dispid) + " ";
    EXPECT_EQ(events, "OnActivate=1 OnClick=2 OnCreate=3 OnDblClick=4 OnDestroy=5 OnDeactivate=6 OnKeyPress=10 OnPaint=15 ");
    ASSERT_EQ(tl->coclasses.size(), 1u);
    EXPECT_EQ(tl->coclasses[0].doc, "TestViewer Control");
    EXPECT_EQ(tl->coclasses[0].flags, uint32_t(TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL));
    EXPECT_EQ(tl->coclasses[0].defaultSource, "ITestViewerEvents");
    ASSERT_EQ(tl->enums.size(), 4u);
    EXPECT_EQ(tl->enums[3].name, "TxBiDiMode");
    EXPECT_EQ(tl->enums[3].values[3].first, "bdRightToLeftReadingOnly");
}
