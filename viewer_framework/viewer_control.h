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

// The viewers' dual interface: the same 36 members in every library, in this order.
QZ_INTERFACE IViewerDispatch : com::IDispatch {
    virtual HRESULT Get_Visible(VARIANT_BOOL* Value) = 0;
    virtual HRESULT Set_Visible(VARIANT_BOOL Value) = 0;
    virtual HRESULT Get_AutoScroll(VARIANT_BOOL* Value) = 0;
    virtual HRESULT Set_AutoScroll(VARIANT_BOOL Value) = 0;
    virtual HRESULT Get_AutoSize(VARIANT_BOOL* Value) = 0;
    virtual HRESULT Set_AutoSize(VARIANT_BOOL Value) = 0;
    virtual HRESULT Get_AxBorderStyle(int32_t* Value) = 0;
    virtual HRESULT Set_AxBorderStyle(int32_t Value) = 0;
    virtual HRESULT Get_Caption(BSTR* Value) = 0;
    virtual HRESULT Set_Caption(BSTR Value) = 0;
    virtual HRESULT Get_Color(OLE_COLOR* Value) = 0;
    virtual HRESULT Set_Color(OLE_COLOR Value) = 0;
    virtual HRESULT Get_Font(com::IDispatch** Value) = 0;
    virtual HRESULT _Set_Font(com::IDispatch* Value) = 0;
    virtual HRESULT Set_Font(com::IDispatch** Value) = 0;
    virtual HRESULT Get_KeyPreview(VARIANT_BOOL* Value) = 0;
    virtual HRESULT Set_KeyPreview(VARIANT_BOOL Value) = 0;
    virtual HRESULT Get_PixelsPerInch(int32_t* Value) = 0;
    virtual HRESULT Set_PixelsPerInch(int32_t Value) = 0;
    virtual HRESULT Get_PrintScale(int32_t* Value) = 0;
    virtual HRESULT Set_PrintScale(int32_t Value) = 0;
    virtual HRESULT Get_Scaled(VARIANT_BOOL* Value) = 0;
    virtual HRESULT Set_Scaled(VARIANT_BOOL Value) = 0;
    virtual HRESULT Get_Active(VARIANT_BOOL* Value) = 0;
    virtual HRESULT Get_DropTarget(VARIANT_BOOL* Value) = 0;
    virtual HRESULT Set_DropTarget(VARIANT_BOOL Value) = 0;
    virtual HRESULT Get_HelpFile(BSTR* Value) = 0;
    virtual HRESULT Set_HelpFile(BSTR Value) = 0;
    virtual HRESULT Get_DoubleBuffered(VARIANT_BOOL* Value) = 0;
    virtual HRESULT Set_DoubleBuffered(VARIANT_BOOL Value) = 0;
    virtual HRESULT Get_Enabled(VARIANT_BOOL* Value) = 0;
    virtual HRESULT Set_Enabled(VARIANT_BOOL Value) = 0;
    virtual HRESULT Get_BiDiMode(int32_t* Value) = 0;
    virtual HRESULT Set_BiDiMode(int32_t Value) = 0;
    virtual HRESULT Get_Cursor(int16_t* Value) = 0;
    virtual HRESULT Set_Cursor(int16_t Value) = 0;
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
    virtual void LoadFile(const std::string& fileName) = 0;
    // What Load answers when LoadFile raised: E_UNEXPECTED (the image viewer: S_OK).
    virtual HRESULT LoadFailureResult() const { return com::E_UNEXPECTED; }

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
    HRESULT Get_Visible(VARIANT_BOOL* Value) override;
    HRESULT Set_Visible(VARIANT_BOOL Value) override;
    HRESULT Get_AutoScroll(VARIANT_BOOL* Value) override;
    HRESULT Set_AutoScroll(VARIANT_BOOL Value) override;
    HRESULT Get_AutoSize(VARIANT_BOOL* Value) override;
    HRESULT Set_AutoSize(VARIANT_BOOL Value) override;
    HRESULT Get_AxBorderStyle(int32_t* Value) override;
    HRESULT Set_AxBorderStyle(int32_t Value) override;
    HRESULT Get_Caption(BSTR* Value) override;
    HRESULT Set_Caption(BSTR Value) override;
    HRESULT Get_Color(OLE_COLOR* Value) override;
    HRESULT Set_Color(OLE_COLOR Value) override;
    HRESULT Get_Font(com::IDispatch** Value) override;
    HRESULT _Set_Font(com::IDispatch* Value) override;
    HRESULT Set_Font(com::IDispatch** Value) override;
    HRESULT Get_KeyPreview(VARIANT_BOOL* Value) override;
    HRESULT Set_KeyPreview(VARIANT_BOOL Value) override;
    HRESULT Get_PixelsPerInch(int32_t* Value) override;
    HRESULT Set_PixelsPerInch(int32_t Value) override;
    HRESULT Get_PrintScale(int32_t* Value) override;
    HRESULT Set_PrintScale(int32_t Value) override;
    HRESULT Get_Scaled(VARIANT_BOOL* Value) override;
    HRESULT Set_Scaled(VARIANT_BOOL Value) override;
    HRESULT Get_Active(VARIANT_BOOL* Value) override;
    HRESULT Get_DropTarget(VARIANT_BOOL* Value) override;
    HRESULT Set_DropTarget(VARIANT_BOOL Value) override;
    HRESULT Get_HelpFile(BSTR* Value) override;
    HRESULT Set_HelpFile(BSTR Value) override;
    HRESULT Get_DoubleBuffered(VARIANT_BOOL* Value) override;
    HRESULT Set_DoubleBuffered(VARIANT_BOOL Value) override;
    HRESULT Get_Enabled(VARIANT_BOOL* Value) override;
    HRESULT Set_Enabled(VARIANT_BOOL Value) override;
    HRESULT Get_BiDiMode(int32_t* Value) override;
    HRESULT Set_BiDiMode(int32_t Value) override;
    HRESULT Get_Cursor(int16_t* Value) override;
    HRESULT Set_Cursor(int16_t Value) override;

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
