// The viewer control template: a form that is an ActiveX control, loads a file through
// IPersistFile, offers the form's properties through a dual interface and fires the
// form's events to the host's sink. Each viewer derives from TViewerControl, builds its
// form in its constructor and does its work in LoadFile.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/com/com.h"
#include "platform/com/typelib.h"
#include "platform/axctrls/axctrls.h"
#include "viewer_framework/viewer_info.h"

namespace vf {

using com::BSTR;
using com::HRESULT;
using com::OLE_COLOR;
using com::VARIANT_BOOL;

// The dual interface's accessors in slot order, as one list: P(Name, Type) is a Get_ and Set_
// pair, R(Name, Type) a Get_ alone, F(Name) the font's Get_Font, _Set_Font and Set_Font.
#define QZ_VIEWER_DISPATCH_SLOTS(P, R, F)                                                              \
    P(Visible, VARIANT_BOOL) P(AutoScroll, VARIANT_BOOL) P(AutoSize, VARIANT_BOOL)                      \
    P(AxBorderStyle, int32_t) P(Caption, BSTR) P(Color, OLE_COLOR) F(Font) P(KeyPreview, VARIANT_BOOL) \
    P(PixelsPerInch, int32_t) P(PrintScale, int32_t) P(Scaled, VARIANT_BOOL) R(Active, VARIANT_BOOL)   \
    P(DropTarget, VARIANT_BOOL) P(HelpFile, BSTR) P(DoubleBuffered, VARIANT_BOOL)                      \
    P(Enabled, VARIANT_BOOL) P(BiDiMode, int32_t) P(Cursor, int16_t)

#define QZ_VIEWER_GET(Name, Type, Tail) virtual HRESULT Get_##Name(Type* Value) Tail;
#define QZ_VIEWER_SET(Name, Type, Tail) virtual HRESULT Set_##Name(Type Value) Tail;
#define QZ_VIEWER_PURE_P(Name, Type) QZ_VIEWER_GET(Name, Type, = 0) QZ_VIEWER_SET(Name, Type, = 0)
#define QZ_VIEWER_PURE_R(Name, Type) QZ_VIEWER_GET(Name, Type, = 0)
#define QZ_VIEWER_PURE_F(Name)                                 \
    virtual HRESULT Get_##Name(com::IDispatch** Value) = 0;    \
    virtual HRESULT _Set_##Name(com::IDispatch* Value) = 0;    \
    virtual HRESULT Set_##Name(com::IDispatch** Value) = 0;
#define QZ_VIEWER_OVERRIDE_P(Name, Type) QZ_VIEWER_GET(Name, Type, override) QZ_VIEWER_SET(Name, Type, override)
#define QZ_VIEWER_OVERRIDE_R(Name, Type) QZ_VIEWER_GET(Name, Type, override)
#define QZ_VIEWER_OVERRIDE_F(Name)                                 \
    HRESULT Get_##Name(com::IDispatch** Value) override;           \
    HRESULT _Set_##Name(com::IDispatch* Value) override;           \
    HRESULT Set_##Name(com::IDispatch** Value) override;

// The viewers' dual interface: the same 36 members in every library, in this order.
QZ_INTERFACE IViewerDispatch : com::IDispatch {
    QZ_VIEWER_DISPATCH_SLOTS(QZ_VIEWER_PURE_P, QZ_VIEWER_PURE_R, QZ_VIEWER_PURE_F)
};

// Dispatch identifiers of the properties and events.
namespace dispid {
constexpr com::DISPID Visible = 1, AutoScroll = 2, AutoSize = 3, AxBorderStyle = 4, Caption = -518,
                      Color = -501, Font = -512, KeyPreview = 5, PixelsPerInch = 6, PrintScale = 7, Scaled = 8,
                      Active = 9, DropTarget = 10, HelpFile = 11, DoubleBuffered = 12, Enabled = -514,
                      BiDiMode = 13, Cursor = 14;
constexpr com::DISPID OnActivate = 1, OnClick = 2, OnCreate = 3, OnDblClick = 4, OnDestroy = 5,
                      OnDeactivate = 6, OnKeyPress = 10, OnPaint = 15;
}  // namespace dispid

// The type library every viewer library carries, from its table row.
const com::TypeLibrary& ViewerTypeLibrary(const ViewerInfo& info);

class TViewerControl : public vcl::TActiveForm, public com::IPersistFile, public IViewerDispatch {
public:
    explicit TViewerControl(const ViewerInfo& info);
    ~TViewerControl() override;

    const ViewerInfo& Info() const { return FInfo; }
    const std::string& FileName() const { return FFileName; }
    std::string ClassName() const override { return FInfo.className; }

    // The viewer's own work on Load; FFileName is already set.
    // When it raises, Load answers E_UNEXPECTED with the exception's message as error info.
    virtual void LoadFile(const std::string& fileName) = 0;

    void Initialize() override;
    void EventSinkChanged(com::IUnknown* sink) override;
    void DefinePropertyPages() override {}
    HRESULT QueryFormInterface(const com::IID& iid, void** ppv) override;

    // IUnknown, shared with the control object.
    HRESULT QueryInterface(const com::IID& iid, void** ppv) override;
    com::ULONG AddRef() override;
    com::ULONG Release() override;

    // IPersistFile
    HRESULT GetClassID(com::CLSID* classID) override;
    HRESULT IsDirty() override;
    HRESULT Load(com::LPCOLESTR fileName, com::DWORD mode) override;
    HRESULT Save(com::LPCOLESTR fileName, com::BOOL remember) override;
    HRESULT SaveCompleted(com::LPCOLESTR fileName) override;
    HRESULT GetCurFile(com::LPOLESTR* fileName) override;

    // The dual interface's properties, once: each row gives the name, dispatch identifier,
    // kind and declared type, and reads or writes the property through a variant of the
    // kind's type. The I<X> accessors, Invoke and the type library all come from it.
    enum class PropKind { Bool, Int, Color, Short, Text, Font };
    struct Property {
        const char* name;
        com::DISPID id;
        PropKind kind;
        const char* typeName;  // as the type library declares it
        void (*get)(TViewerControl& control, com::VARIANT& value);        // raises on failure
        void (*put)(TViewerControl& control, const com::VARIANT& value);  // nullptr: read-only
        bool putRef;                                                      // also set by reference
    };
    static std::span<const Property> Properties();

    // IDispatch
    HRESULT GetTypeInfoCount(uint32_t* pctinfo) override;
    HRESULT GetTypeInfo(uint32_t iTInfo, com::LCID lcid, com::ITypeInfo** ppTInfo) override;
    HRESULT GetIDsOfNames(const com::IID& riid, com::LPOLESTR* names, uint32_t cNames, com::LCID lcid,
                          com::DISPID* ids) override;
    HRESULT Invoke(com::DISPID id, const com::IID& riid, com::LCID lcid, uint16_t flags, com::DISPPARAMS* params,
                   com::VARIANT* result, com::EXCEPINFO* excep, uint32_t* argErr) override;

    // I<X>
    QZ_VIEWER_DISPATCH_SLOTS(QZ_VIEWER_OVERRIDE_P, QZ_VIEWER_OVERRIDE_R, QZ_VIEWER_OVERRIDE_F)

protected:
    // The firers the form's events are pointed at by Initialize.
    void ActivateEvent(rtl::TObject* Sender);
    void ClickEvent(rtl::TObject* Sender);
    void CreateEvent(rtl::TObject* Sender);
    void DblClickEvent(rtl::TObject* Sender);
    void DeactivateEvent(rtl::TObject* Sender);
    void DestroyEvent(rtl::TObject* Sender);
    void KeyPressEvent(rtl::TObject* Sender, char& Key);
    void PaintEvent(rtl::TObject* Sender);

    com::IDispatch* FEvents = nullptr;  // the host's sink, as the event interface
    std::string FFileName;

private:
    static const Property* findProperty(com::DISPID id);
    HRESULT getProperty(const Property& p, com::VARIANT& out);
    HRESULT putProperty(const Property& p, const com::VARIANT& value);
    template <class T>
    HRESULT getAs(com::DISPID id, T* value);
    template <class T>
    HRESULT putAs(com::DISPID id, T value);
    void fire(com::DISPID id, com::DISPPARAMS& params);
    const ViewerInfo& FInfo;
};

// The library's factory: registers the control, then the viewer and its extensions.
class TViewerFactory : public vcl::TActiveFormFactory {
public:
    TViewerFactory(com::TComServer& server, const ViewerInfo& info, FormCreator create);
    void UpdateRegistry(bool doRegister) override;
    // The extensions registered for the viewer, in order (the table's list by default).
    virtual std::vector<std::string> Extensions() const { return FInfo.extensions; }
    const ViewerInfo& Info() const { return FInfo; }

private:
    const ViewerInfo& FInfo;
};

}  // namespace vf
