/*
 * Builds, once, a table from each viewer kind to its identity. The names are derived from a few
 * stems, and the type library GUID is parsed from text. The interface, events and class GUIDs are
 * made from that library GUID by replacing its first group. GetViewerInfo reads that table, and
 * AllViewerKinds lists the kinds in enum order.
 */
#include "viewer_framework/viewer_info.h"

#include <map>

namespace vf {

// Copies base and overwrites only Data1. For the graphic viewer, the IID is its libid with the
// first group replaced by 0xFB12451E and every other group unchanged.
com::GUID WithFirstGroup(const com::GUID& base, uint32_t first) {
    com::GUID g = base;
    g.Data1 = first;
    return g;
}

namespace {

// Derives the Pascal-style names from the stems. For MM, classPrefix QZMMViewerX gives className
// TQZMMViewerX, intfName IQZMMViewerX and eventsName IQZMMViewerXEvents, and stem QZMMViewer gives
// unitName QZMMViewerImpl1. The factory name is T plus prefix plus Factory, except that
// QZMMViewerX maps to TMMViewerFactory.
ViewerInfo make(const char* library, const char* stem, const char* classPrefix, const char* coclass,
                const char* libid, uint32_t iid, uint32_t events, uint32_t clsid, const char* name,
                const char* description, std::vector<std::string> exts, int bitmap = 1) {
    ViewerInfo v;
    v.library = library;
    v.className = std::string("T") + classPrefix;
    v.unitName = std::string(stem) + "Impl1";
    v.factoryName = std::string("T") + (std::string(classPrefix) == "QZMMViewerX" ? "MMViewer" : classPrefix) + "Factory";
    v.coclass = coclass;
    v.intfName = std::string("I") + coclass;
    v.eventsName = v.intfName + "Events";
    // The iid, eventsIid and clsid below are built from this parsed libid, so it must be set
    // before them.
    v.libid = com::StringToGUID(libid);
    v.iid = WithFirstGroup(v.libid, iid);
    v.eventsIid = WithFirstGroup(v.libid, events);
    v.clsid = WithFirstGroup(v.libid, clsid);
    v.name = name;
    v.description = description;
    v.extensions = std::move(exts);
    v.toolboxBitmap = bitmap;
    return v;
}

const std::map<ViewerKind, ViewerInfo>& table() {
    // The map is filled on the first call by an immediately invoked lambda. C++ initialises a
    // function-local static once, even with concurrent callers, and every later call returns the
    // same map.
    static const std::map<ViewerKind, ViewerInfo> t = [] {
        std::map<ViewerKind, ViewerInfo> m;
        m[ViewerKind::Graphic] = make("QZGraphicViewer", "GraphicViewer", "GraphicViewer", "GraphicViewer",
            "{FB12451D-19DC-11D3-9153-00207814F6ED}", 0xFB12451E, 0xFB124520, 0xFB124522, "Graphic Viewer",
            "Viewer for graphic and picture files",
            {".BMP", ".JPG", ".WMF", ".GIF", ".ICO", ".PNG", ".TGA", ".TIF", ".EMF", ".PCX", ".DCX", ".PCC", ".VST", ".AFI"});
        m[ViewerKind::DBF] = make("QZDBFViewer", "DBFViewer", "DBFViewer", "DBFViewer",
            "{E50A9931-169B-11D3-914A-00207814F6ED}", 0xE50A993B, 0xE50A993D, 0xE50A993F, "DBase Viewer",
            "Viewer for DBase files", {".DBF"}, 2);
        // make has no parameter for this flag, so it is set on the stored entry afterwards; the
        // other five kinds keep false.
        m[ViewerKind::DBF].declaresAlignment = true;
        m[ViewerKind::Archive] = make("QZArchiveViewer", "ArchiveViewer", "ArchiveViewer", "ArchiveViewer",
            "{F8B50AAE-3DEF-11D3-80B3-00C04F681584}", 0xF8B50AAF, 0xF8B50AB1, 0xF8B50AB3, "Archive Viewer",
            "Viewer for file archives", {".ZIP"});
        m[ViewerKind::Syntax] = make("QZSyntaxViewer", "SyntaxViewer", "SyntaxViewer", "SyntaxViewer",
            "{75188762-17A6-11D3-914D-00207814F6ED}", 0x75188763, 0x75188765, 0x75188767, "Syntax Viewer",
            "Viewer for viewing text files with syntax highlighting",
            {".PAS", ".DPR", ".INC", ".CPP", ".H", ".HPP", ".PL", ".PM", ".CGI", ".S", ".SOU", ".A", ".HP", ".PRG",
             ".CH", ".DFM", ".JAVA", ".SQL", ".AWK", ".VBS", ".GTV"});
        m[ViewerKind::MSCnv] = make("QZMSCnvViewer", "QZMSConverter", "QZMSConverter", "QZMSConverter",
            "{BD07AC6D-6607-11D3-B88C-00207814F6ED}", 0xBD07AC6E, 0xBD07AC70, 0xBD07AC72,
            "Microsoft Converter Viewer", "Viewer that utilizes Microsoft text converters", {".DOC", ".WRI", ".XLS"});
        m[ViewerKind::MM] = make("QZMMViewer", "QZMMViewer", "QZMMViewerX", "QZMMViewerX",
            "{D41BE2C0-362A-11D3-BE49-ED8663FB7174}", 0xD41BE2C1, 0xD41BE2C3, 0xD41BE2C5, "Multimedia Viewer",
            "Viewer for multimedia files", {".avi", ".wav", ".mid", ".midi", ".mpg", ".mpeg", ".cda"});
        return m;
    }();
    return t;
}

}  // namespace

// at throws std::out_of_range for a kind missing from the table, but each of the six enum values
// has an entry.
const ViewerInfo& GetViewerInfo(ViewerKind kind) { return table().at(kind); }

const std::vector<ViewerKind>& AllViewerKinds() {
    static const std::vector<ViewerKind> all = {ViewerKind::Graphic, ViewerKind::DBF, ViewerKind::Archive,
                                                ViewerKind::Syntax, ViewerKind::MSCnv, ViewerKind::MM};
    return all;
}

}  // namespace vf
