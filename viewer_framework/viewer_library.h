// The four exports of a viewer library. A viewer's source says, once:
//   QZ_VIEWER_LIBRARY(vf::GetViewerInfo(vf::ViewerKind::Graphic), TGraphicViewer)
// (or QZ_VIEWER_LIBRARY_WITH_FACTORY with a factory class of its own). The library's
// server and factory are created when the library is loaded.
#pragma once

#include <memory>

#include "viewer_framework/viewer_control.h"

namespace vf {

template <class Factory>
struct TViewerLibrary {
    TViewerLibrary(const ViewerInfo& info, vcl::TActiveFormFactory::FormCreator create, const void* self)
        : Server(ViewerTypeLibrary(info), vcl::ModuleFileName(self)), Factory_(Server, info, std::move(create)) {}
    vcl::TComServer Server;
    Factory Factory_;
};

}  // namespace vf

#define QZ_VIEWER_EXPORT extern "C" __attribute__((visibility("default")))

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
    QZ_VIEWER_EXPORT com::HRESULT DllGetClassObject(const com::CLSID& clsid, const com::IID& iid, void** ppv) { \
        return com::SafeCall([&] { return qzViewerLibrary().Server.GetClassObject(clsid, iid, ppv); });   \
    }                                                                                                      \
    QZ_VIEWER_EXPORT com::HRESULT DllCanUnloadNow() { return qzViewerLibrary().Server.CanUnloadNow(); }    \
    QZ_VIEWER_EXPORT com::HRESULT DllRegisterServer() {                                                    \
        return com::SafeCall([&] { return qzViewerLibrary().Server.RegisterServer(); }, com::E_FAIL);      \
    }                                                                                                      \
    QZ_VIEWER_EXPORT com::HRESULT DllUnregisterServer() {                                                  \
        return com::SafeCall([&] { return qzViewerLibrary().Server.UnregisterServer(); }, com::E_FAIL);    \
    }                                                                                                      \
    QZ_VIEWER_EXPORT const char* QzLastRegistrationError() {                                               \
        return qzViewerLibrary().Server.LastError().c_str();                                               \
    }                                                                                                      \
    QZ_VIEWER_EXPORT const com::TypeLibrary* QzTypeLibrary() { return &qzViewerLibrary().Server.TypeLib(); }

#define QZ_VIEWER_LIBRARY(INFO, FORM_CLASS) QZ_VIEWER_LIBRARY_WITH_FACTORY(INFO, FORM_CLASS, vf::TViewerFactory)
