// The active-form framework: a form that is the visible part of an ActiveX control, the
// control object that the host holds (reference counting, the event connection point), and
// the class factory with its control registration, on the general COM server of
// platform/com.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/dataobj.h"
#include "platform/com/comserv.h"
#include "platform/com/typelib.h"
#include "platform/vcl/forms.h"

namespace vcl {

class TActiveFormControl;
using com::TThreadingModel;

constexpr uint32_t OLEMISC_ACTSLIKELABEL = 0x2000;
constexpr uint32_t OLEMISC_SIMPLEFRAME = 0x10000;

class TActiveForm : public TForm {
public:
    // The host's site holds the form: it gets no window of its own when shown.
    TActiveForm() : TForm(nullptr) { InPlace = true; }
    enum class TActiveFormBorderStyle { afbNone, afbSingle, afbSunken, afbRaised };
    TActiveFormBorderStyle AxBorderStyle = TActiveFormBorderStyle::afbNone;

    // The control object that holds this form.
    TActiveFormControl* Control() const { return FControl; }

    // Called once the form exists, before the host sees the control.
    virtual void Initialize() {}
    // The host connected (sink set) or disconnected (nullptr) its event sink.
    virtual void EventSinkChanged(com::IUnknown* sink) { (void)sink; }
    virtual void DefinePropertyPages() {}
    // Answers a query for one of the form's own interfaces (the control answers IUnknown
    // and IConnectionPointContainer); the returned pointer shares the control's count.
    virtual com::HRESULT QueryFormInterface(const com::IID& iid, void** ppv) {
        (void)iid;
        *ppv = nullptr;
        return com::E_NOINTERFACE;
    }
    // A command of the form that is no popup-menu item, such as an action behind a tool
    // button, named by its caption or name: S_OK when it ran, S_FALSE when it is disabled,
    // E_INVALIDARG when the form has none of that name.
    virtual com::HRESULT ExecuteCommand(const std::string& name) {
        (void)name;
        return com::E_INVALIDARG;
    }
    // Data dropped at a point of the form: the effect of the drop (0 when nothing there
    // takes it).
    virtual uint32_t DropData(com::IDataObject* data, int x, int y) {
        (void)data, (void)x, (void)y;
        return 0;
    }
    std::string ClassName() const override { return "TActiveForm"; }

private:
    friend class TActiveFormControl;
    TActiveFormControl* FControl = nullptr;
};

// An OLE font object over a copy of a form's font: IFontDisp's properties through Invoke.
com::IDispatch* GetOleFont(const TFont& font);  // a new reference
// Takes the properties of an OLE font object into font; false when they cannot be read.
bool SetOleFont(TFont& font, com::IDispatch* oleFont);

class TActiveFormFactory;

// What a host on this platform asks of a control beyond OLE: drive the user's actions on
// its form (in-place activation, a click, a typed key) and describe what the form shows.
QZ_INTERFACE IQzViewObject : com::IUnknown {
    virtual com::HRESULT Activate(com::BOOL active) = 0;
    virtual com::HRESULT Click() = 0;
    virtual com::HRESULT KeyPress(int16_t* key) = 0;
    virtual com::HRESULT Describe(com::BSTR* text) = 0;
    // The form's size, and painting the form onto a device context with its top-left
    // corner at (x, y): what a snapshot shows.
    virtual com::HRESULT GetFormSize(int32_t* width, int32_t* height) = 0;
    virtual com::HRESULT PaintTo(gdi::HDC dc, int32_t x, int32_t y) = 0;
    // Pops up the menu holding the item of that name (its OnPopup runs) and clicks the
    // item, or runs the form's command of that name: S_OK, S_FALSE when the item is hidden
    // or disabled, E_INVALIDARG when nothing has that name. An error the command raises is
    // shown as the application shows it and the answer is still S_OK.
    virtual com::HRESULT ClickMenuItem(com::BSTR name) = 0;
    // A key pressed with shift states (1 Shift, 2 Alt, 4 Ctrl), as a virtual-key code:
    // S_OK when the focused control took it, S_FALSE when nothing is bound to it.
    virtual com::HRESULT KeyDown(uint16_t key, uint8_t shift) = 0;
    // A click at a point of the form (the control under it takes it): E_INVALIDARG when
    // the point is outside the form.
    virtual com::HRESULT ClickAt(int32_t x, int32_t y) = 0;
    // Drops a data object (files as CF_HDROP) at a point of the form; *effect tells what the
    // drop did (0: nothing took it). E_INVALIDARG when the point is outside the form.
    virtual com::HRESULT Drop(com::IDataObject* data, int32_t x, int32_t y, uint32_t* effect) = 0;
    // The form itself, for a host that shows it in a window of its own (it lives as long as
    // the control).
    virtual com::HRESULT GetForm(TCustomForm** form) = 0;
};
extern const com::IID IID_IQzViewObject;

// The object the host holds: it owns the form, counts references, and offers the form's
// event interface as its one connection point.
class TActiveFormControl final : public com::IConnectionPointContainer,
                                 public com::IConnectionPoint, public IQzViewObject {
public:
    TActiveFormControl(TActiveFormFactory& factory, std::unique_ptr<TActiveForm> form);

    com::HRESULT QueryInterface(const com::IID& iid, void** ppv) override;
    com::ULONG AddRef() override;
    com::ULONG Release() override;

    com::HRESULT EnumConnectionPoints(void** ppEnum) override;
    com::HRESULT FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** cp) override;

    com::HRESULT GetConnectionInterface(com::IID* iid) override;
    com::HRESULT GetConnectionPointContainer(com::IConnectionPointContainer** cpc) override;
    com::HRESULT Advise(com::IUnknown* sink, com::DWORD* cookie) override;
    com::HRESULT Unadvise(com::DWORD cookie) override;
    com::HRESULT EnumConnections(void** ppEnum) override;

    com::HRESULT Activate(com::BOOL active) override;
    com::HRESULT Click() override;
    com::HRESULT KeyPress(int16_t* key) override;
    com::HRESULT KeyDown(uint16_t key, uint8_t shift) override;
    com::HRESULT Describe(com::BSTR* text) override;
    com::HRESULT GetFormSize(int32_t* width, int32_t* height) override;
    com::HRESULT PaintTo(gdi::HDC dc, int32_t x, int32_t y) override;
    com::HRESULT ClickMenuItem(com::BSTR name) override;
    com::HRESULT ClickAt(int32_t x, int32_t y) override;
    com::HRESULT Drop(com::IDataObject* data, int32_t x, int32_t y, uint32_t* effect) override;
    com::HRESULT GetForm(TCustomForm** form) override;

    TActiveForm& Form() { return *FForm; }

private:
    ~TActiveFormControl();
    TActiveFormFactory& FFactory;
    std::unique_ptr<TActiveForm> FForm;
    std::atomic<com::ULONG> FRefCount{0};
    com::IUnknown* FSink = nullptr;
};

// Creates controls of one class and writes or removes the class's control registration.
class TActiveFormFactory : public com::TComObjectFactory {
public:
    using FormCreator = std::function<std::unique_ptr<TActiveForm>()>;
    TActiveFormFactory(com::TComServer& server, FormCreator create, const com::CLSID& classID,
                       std::string className, std::string description, const com::IID& eventIID,
                       int toolboxBitmapID, uint32_t miscStatus, TThreadingModel threadingModel);

    // Registers (true) or removes (false) the class as an ActiveX control: the class's
    // keys (see TComObjectFactory) with Control, MiscStatus, ToolboxBitmap32, TypeLib and
    // Version. The server must carry a type library.
    void UpdateRegistry(bool doRegister) override;

    const com::IID& EventIID() const { return FEventIID; }
    int ToolboxBitmapID() const { return FToolboxBitmapID; }
    uint32_t MiscStatus() const { return FMiscStatus; }

protected:
    // The form, created and initialized, inside a new control object.
    com::IUnknown* CreateComObject() override;

private:
    FormCreator FCreateForm;
    com::IID FEventIID;
    int FToolboxBitmapID;
    uint32_t FMiscStatus;
};

}  // namespace vcl
