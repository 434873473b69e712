// The exports of a viewer library. A viewer's source says, once:
//   QZ_VIEWER_LIBRARY(vf::GetViewerInfo(vf::ViewerKind::Graphic), TGraphicViewer)
// (or QZ_VIEWER_LIBRARY_WITH_FACTORY with a factory class of its own). The library's
// server and factory are created when the library is loaded.
#pragma once

#include <memory>

#include "platform/com/comserv.h"
#include "viewer_framework/viewer_control.h"

namespace vf {

template <class Factory>
struct TViewerLibrary {
    TViewerLibrary(const ViewerInfo& info, vcl::TActiveFormFactory::FormCreator create, const void* self)
        : Server(com::ModuleFileName(self), &ViewerTypeLibrary(info)), Factory_(Server, info, std::move(create)) {}
    com::TComServer Server;
    Factory Factory_;
};

}  // namespace vf

#define QZ_VIEWER_LIBRARY_WITH_FACTORY(INFO, FORM_CLASS, FACTORY_CLASS)                                    \
    namespace {                                                                                            \
    vf::TViewerLibrary<FACTORY_CLASS>& qzViewerLibrary() {                                                 \
        static vf::TViewerLibrary<FACTORY_CLASS> lib(                                                      \
            INFO, [] { return std::unique_ptr<vcl::TActiveForm>(new FORM_CLASS()); },                      \
            reinterpret_cast<const void*>(&qzViewerLibrary));                                              \
        return lib;                                                                                        \
    }                                                                                                      \
    [[maybe_unused]] const bool qzViewerLibraryLoaded = (qzViewerLibrary(), true);                         \
    }                                                                                                      \
    QZ_COM_SERVER_EXPORTS(qzViewerLibrary().Server)

#define QZ_VIEWER_LIBRARY(INFO, FORM_CLASS) QZ_VIEWER_LIBRARY_WITH_FACTORY(INFO, FORM_CLASS, vf::TViewerFactory)
