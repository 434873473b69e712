// Dropped-file lists (CF_HDROP): the list in global memory as the shell hands it over, a
// data object offering one, the file drop target of the drag-and-drop pack, and the
// interface through which the shell gives a context-menu handler its selection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/dataobj.h"
#include "platform/rtl/classes.h"
#include "platform/shell/shlobj.h"
#include "platform/win/registry.h"

namespace winshell {

constexpr com::CLIPFORMAT CF_HDROP = 15;

// The list's header: the offset of the first name, the drop point, whether the point is
// in the non-client area, and whether the names are UTF-16 (else 8-bit). The names
// follow, each ended by a zero, the list by a second zero.
constexpr uint32_t DROPFILES_SIZE = 20;

using HDROP = win::HGLOBAL;

// A list of the paths with UTF-16 names; nullptr when it cannot be allocated.
HDROP CreateDropFiles(const std::vector<std::string>& paths);
// index 0xFFFFFFFF: the number of names. Otherwise the length of that name in bytes of
// UTF-8 (terminator not counted); with a buffer, copies as much of it as fits with a
// terminator and answers the bytes copied. 0 for a damaged list or an index past the end.
uint32_t DragQueryFile(HDROP drop, uint32_t index, char* buffer, uint32_t size);
// Every name of the list, each whole whatever its length; false for a damaged list.
bool DragQueryFiles(HDROP drop, std::vector<std::string>& names);
void DragFinish(HDROP drop);

// A data object that offers the paths as CF_HDROP in global memory (a new copy on every
// GetData); *out holds one reference.
com::HRESULT CreateFileDataObject(const std::vector<std::string>& paths, com::IDataObject** out);
// The files a data object carries as CF_HDROP: the request's failure result, S_OK with the
// names, or E_UNEXPECTED for a damaged list.
com::HRESULT GetDroppedFiles(com::IDataObject* data, std::vector<std::string>& names);

// How a context-menu handler learns the selection: the folder (none for a selection of
// files), the data object with the files, and the class's program-identifier key.
QZ_INTERFACE IShellExtInit : com::IUnknown {
    virtual com::HRESULT Initialize(LPCITEMIDLIST folder, com::IDataObject* data, win::HKEY progIdKey) = 0;
};
extern const com::IID IID_IShellExtInit;

constexpr uint32_t DROPEFFECT_NONE = 0, DROPEFFECT_COPY = 1, DROPEFFECT_MOVE = 2, DROPEFFECT_LINK = 4;

// The drag-and-drop pack's file drop target: registered for a control, it takes files
// dropped onto it. Headless, the host delivers a drop by calling Drop.
class TDropFileTarget : public rtl::TComponent {
public:
    using TDropEvent = std::function<void(rtl::TObject* Sender, uint32_t& Effect)>;
    using rtl::TComponent::TComponent;
    void Register(rtl::TObject* target) { FTarget = target; }
    rtl::TObject* Target() const { return FTarget; }
    // The files of the drop in progress.
    const std::vector<std::string>& Files() const { return FFiles; }
    TDropEvent OnGetDropEffect;
    TDropEvent OnDrop;
    // Takes the files of the data object: the effect the handlers chose, DROPEFFECT_NONE
    // when it carries no file list (or no target is registered).
    uint32_t Drop(com::IDataObject* data);

private:
    rtl::TObject* FTarget = nullptr;
    std::vector<std::string> FFiles;
};

}  // namespace winshell
