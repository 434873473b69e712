// What differs between the six viewer libraries: identifiers, names, description and
// extension list. Kept in one table.
#pragma once

#include <string>
#include <vector>

#include "platform/com/com.h"

namespace vf {

enum class ViewerKind { Graphic, DBF, Archive, Syntax, MSCnv, MM };

struct ViewerInfo {
    std::string library;        // "QZGraphicViewer": also the type library's name
    std::string className;      // "TGraphicViewer"
    std::string unitName;       // "GraphicViewerImpl1"
    std::string factoryName;    // "TGraphicViewerFactory"
    std::string coclass;        // "GraphicViewer"
    std::string intfName;       // "IGraphicViewer"
    std::string eventsName;     // "IGraphicViewerEvents"
    com::GUID libid;
    com::IID iid;
    com::IID eventsIid;
    com::CLSID clsid;
    std::string name;           // "Graphic Viewer": its key under QZFileviewers\Viewers
    std::string description;
    std::vector<std::string> extensions;  // in registration order
    int toolboxBitmap = 1;
    bool declaresAlignment = false;       // the table viewer's library also declares TxAlignment
};

const ViewerInfo& GetViewerInfo(ViewerKind kind);
const std::vector<ViewerKind>& AllViewerKinds();

// A GUID whose first group is `first` and whose other groups are those of `base`.
com::GUID WithFirstGroup(const com::GUID& base, uint32_t first);

}  // namespace vf
