// The engine knows no user interface: neither its tests nor the qzzip driver load the class
// library, the shell namespace or the drawing libraries (the archive layer lends those).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "test_support/process.h"

namespace {

const char* const kUserInterfaceLibraries[] = {"libqz_vcl.so", "libqz_shell.so", "libqz_gdi.so", "libqz_axctrls.so",
                                               "libqz_com.so", "libSDL2"};

TEST(EngineAlone, LoadsNoUserInterfaceLibrary) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream loaded;
    loaded << maps.rdbuf();
    auto linked = qztest::run("ldd " + qztest::q(QZZIP_EXE));
    ASSERT_EQ(linked.code, 0) << linked.out;
    ASSERT_NE(linked.out.find("libqz_rtl.so"), std::string::npos) << linked.out;
    for (const char* lib : kUserInterfaceLibraries) {
        EXPECT_EQ(loaded.str().find(lib), std::string::npos) << "the engine's tests load " << lib;
        EXPECT_EQ(linked.out.find(lib), std::string::npos) << "qzzip links " << lib << "\n" << linked.out;
    }
}

}  // namespace
