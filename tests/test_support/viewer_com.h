// A viewer library loaded into the test process and registered in an in-memory registry,
// with one control created from it: its IPersistFile and the host's view interface.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/axctrls/axctrls.h"
#include "platform/com/comobj.h"
#include "platform/rtl/names.h"
#include "platform/win/registry.h"
#include "viewer_framework/viewer_info.h"

namespace qztest {

// Subclassed for each viewer: the subclass passes the library's path and its ViewerInfo. FInfo is
// kept as a reference, so the info must outlive the fixture.
class ViewerComTest : public ::testing::Test {
protected:
    ViewerComTest(std::string library, const vf::ViewerInfo& info) : FLibrary(std::move(library)), FInfo(info) {}

    void SetUp() override {
        // The registry is switched to memory and emptied, so DllRegisterServer writes only there,
        // and each test starts with no registrations.
        win::SetRegistryMode(win::RegistryMode::InMemory);
        win::ClearMemoryRegistry();
        lib = std::make_unique<com::TLibrary>(FLibrary);
        auto reg = reinterpret_cast<com::DllRegisterServerFn>(lib->Symbol("DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), com::S_OK);
        // CoCreateInstance finds the class only through the registration just made by the library.
        ASSERT_EQ(com::CoCreateInstance(FInfo.clsid, nullptr, com::IID_IUnknown, control.putVoid()), com::S_OK);
        persist = control.query<com::IPersistFile>(com::IID_IPersistFile);
        view = control.query<vcl::IQzViewObject>(vcl::IID_IQzViewObject);
        ASSERT_TRUE(persist && view);
    }
    // The order matters. Every interface is released before the library is unloaded, because their
    // code lives in it. Only then does the registry go back to its file.
    void TearDown() override {
        persist = {};
        view = {};
        control = {};
        lib.reset();
        win::SetRegistryMode(win::RegistryMode::FileBacked);
    }
    // IPersistFile::Load takes a UTF-16 name, so the path is converted first; the mode argument is
    // 0.
    com::HRESULT load(const std::string& path) {
        std::u16string w = rtl::NameToWide(path);
        return persist->Load(w.c_str(), 0);
    }
    // The form dump the host prints.
    std::string describe() {
        // The BSTR is freed after its text has been copied into s.
        com::BSTR text = nullptr;
        EXPECT_EQ(view->Describe(&text), com::S_OK);
        std::string s = com::BstrToUtf8(text);
        com::SysFreeString(text);
        return s;
    }

    std::unique_ptr<com::TLibrary> lib;
    com::ComPtr<com::IUnknown> control;
    com::ComPtr<com::IPersistFile> persist;
    com::ComPtr<vcl::IQzViewObject> view;

private:
    std::string FLibrary;
    const vf::ViewerInfo& FInfo;
};

}  // namespace qztest
