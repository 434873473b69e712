#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/rtl/temp_dir.h"
#include "test_support/process.h"

namespace {

using qztest::q;

const std::string kScript = std::string(QZ_SOURCE_DIR) + "/scripts/check_layers.py";

qztest::ProcessResult checkTree(const std::string& root) { return qztest::run("/usr/bin/python3 " + q(kScript) + " " + q(root)); }

// A tree with one source file that includes one header.
struct Tree {
    rtl::TTempDir dir{"qzlayers"};
    Tree(const std::string& source, const std::string& include) {
        std::filesystem::path p = std::filesystem::path(dir.path()) / source;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "// a source\n#include \"" << include << "\"\n";
    }
};

TEST(LayerCheck, TheRepositoryKeepsItsLayers) {
    auto r = checkTree(QZ_SOURCE_DIR);
    EXPECT_EQ(r.code, 0) << r.out;
}

struct LayerCase {
    const char* source;
    const char* include;
    bool allowed;
    const char* usedLayer;  // named in the complaint
};

class LayerCheckCases : public ::testing::TestWithParam<LayerCase> {};

TEST_P(LayerCheckCases, IncludesAboveTheFilesLayerFail) {
    const LayerCase& c = GetParam();
    Tree tree(c.source, c.include);
    auto r = checkTree(tree.dir.path());
    if (c.allowed) {
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out, "");
    } else {
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find(std::string(c.source) + ":2: includes " + c.include + " (" + c.usedLayer + ")"),
                  std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Includes, LayerCheckCases, ::testing::Values(
    // an engine reaching up to the viewer framework: the deliberately wrong include
    LayerCase{"imaging/wrong.cpp", "viewer_framework/viewer_control.h", false, "deliverables"},
    LayerCase{"platform/vcl/wrong.cpp", "imaging/gif.h", false, "engines"},
    LayerCase{"crypto/wrong.h", "utilities/shellext.h", false, "deliverables"},
    LayerCase{"viewers/graphic/wrong.cpp", "host/qzhost.h", false, "host"},
    LayerCase{"tools/zip/wrong.cpp", "viewers/archive/archive_viewer.h", false, "deliverables"},
    // the engines and the explorer components stand on the platform alone, side by side
    LayerCase{"zip/wrong.cpp", "explorer/shellcommon.h", false, "explorer"},
    LayerCase{"imaging/wrong.cpp", "zip/unzip.h", false, "engines"},
    LayerCase{"explorer/wrong.cpp", "imaging/imagelib.h", false, "engines"},
    LayerCase{"zip/wrong.cpp", "archive/archive.h", false, "archive"},
    LayerCase{"explorer/wrong.cpp", "archive/zip_archive.h", false, "archive"},
    LayerCase{"archive/wrong.cpp", "viewers/archive/archive_viewer.h", false, "deliverables"},
    // tests, fuzz targets and benchmarks stand where the folder they mirror stands
    LayerCase{"tests/platform/wrong_test.cpp", "xbase/dbf.h", false, "engines"},
    LayerCase{"fuzz/crypto/fuzz_wrong.cpp", "viewers/graphic/graphic_viewer.h", false, "deliverables"},
    LayerCase{"bench/zip/wrong_bench.cpp", "viewer_framework/viewer_info.h", false, "deliverables"},
    // downward and sideways includes are fine
    LayerCase{"viewers/graphic/right.cpp", "imaging/gif.h", true, ""},
    LayerCase{"imaging/right.cpp", "platform/graphics/graphics.h", true, ""},
    LayerCase{"host/right.cpp", "viewer_framework/viewer_info.h", true, ""},
    LayerCase{"utilities/right.cpp", "crypto/cipher_base.h", true, ""},
    LayerCase{"tests/viewers/graphic/right_test.cpp", "viewer_framework/viewer_control.h", true, ""},
    LayerCase{"tests/zip/right_test.cpp", "test_support/temp_dir.h", true, ""},
    // the archive layer stands on the engines and the explorer components
    LayerCase{"archive/right.cpp", "zip/unzip.h", true, ""},
    LayerCase{"archive/right.cpp", "explorer/shelldialogs.h", true, ""},
    LayerCase{"viewers/archive/right.cpp", "archive/archive.h", true, ""},
    // the explorer's tests lend its thumbnails the image library, as a program does
    LayerCase{"tests/explorer/right_test.cpp", "imaging/imagelib.h", true, ""},
    // engines stand on the platform's rtl, win and drawing floors, never its UI floor
    LayerCase{"imaging/png.cpp", "platform/vcl/dialogs.h", false, "UI"},
    LayerCase{"imaging/gif.cpp", "platform/vcl/clipbrd.h", false, "UI"},
    LayerCase{"syntax/wrong.cpp", "platform/editor/editor.h", false, "UI"},
    LayerCase{"xbase/wrong.cpp", "platform/db/db.h", false, "UI"},
    LayerCase{"zip/wrong.cpp", "platform/shell/shfileop.h", false, "UI"},
    LayerCase{"crypto/wrong.cpp", "platform/vcl/forms.h", false, "UI"},
    LayerCase{"imaging/right.cpp", "platform/bmk/bmk.h", true, ""},
    LayerCase{"zip/right.cpp", "platform/win/filelock.h", true, ""},
    LayerCase{"syntax/right.cpp", "platform/editor/highlighter_intf.h", true, ""},
    // an engine's tests lend it the user interface, as the layer above does
    LayerCase{"tests/imaging/right_test.cpp", "platform/vcl/dialogs.h", true, ""},
    // a platform part stands on its own floor and those below: rtl, win, drawing, UI
    LayerCase{"platform/rtl/text.cpp", "platform/vcl/forms.h", false, "UI"},
    LayerCase{"platform/rtl/wrong.cpp", "platform/win/registry.h", false, "win"},
    LayerCase{"platform/rtl/wrong.cpp", "platform/com/com.h", false, "win"},
    LayerCase{"platform/win/wrong.cpp", "platform/gdi/gdi.h", false, "drawing"},
    LayerCase{"platform/gdi/wrong.cpp", "platform/vcl/clipbrd.h", false, "UI"},
    LayerCase{"platform/graphics/wrong.cpp", "platform/shell/shlobj.h", false, "UI"},
    LayerCase{"platform/bmk/wrong.cpp", "platform/media/mplayer.h", false, "UI"},
    LayerCase{"platform/graphics/right.cpp", "platform/gdi/gdi.h", true, ""},
    LayerCase{"platform/vcl/right.cpp", "platform/graphics/graphics.h", true, ""},
    LayerCase{"platform/shell/right.cpp", "platform/vcl/forms.h", true, ""},
    LayerCase{"platform/com/right.cpp", "platform/win/registry.h", true, ""}));

// A target's link line is held to the same floors as its sources' includes, whatever made
// the target (a platform part with its objects and static copy, add_library, an executable,
// a test or fuzz target, in a loop or through a variable): a target that links a library of
// a floor it must not use is named, whatever its sources include.
TEST(LayerCheck, LinksAboveTheTargetsFloorFail) {
    struct Case {
        const char* folder;
        const char* cmake;
        const char* complaint;  // empty: allowed
    } const cases[] = {
        {"zip", "qz_library(qz_zip SOURCES a.cpp\n  LIBS qz_explorer qz_win) # the shell's icons\n",
         "zip/CMakeLists.txt: qz_zip links qz_explorer (explorer), which engines code must not use"},
        {"xbase", "qz_library(qz_xbase SOURCES a.cpp)\ntarget_link_libraries(qz_xbase PRIVATE qz_archive)\n",
         "xbase/CMakeLists.txt: qz_xbase links qz_archive (archive), which engines code must not use"},
        {"explorer", "qz_library(qz_explorer SOURCES a.cpp LIBS qz_zip qz_vcl)\n",
         "explorer/CMakeLists.txt: qz_explorer links qz_zip (engines), which explorer code must not use"},
        {"zip", "qz_library(qz_zip SOURCES a.cpp LIBS qz_win ZLIB::ZLIB)\n", ""},
        {"archive", "qz_library(qz_archive SOURCES a.cpp LIBS qz_zip qz_explorer qz_vcl)\n", ""},
        // an engine links no part of the UI floor
        {"imaging", "qz_library(qz_imaging SOURCES a.cpp LIBS qz_vcl qz_gdi qz_rtl)\n",
         "imaging/CMakeLists.txt: qz_imaging links qz_vcl (UI), which engines code must not use"},
        {"imaging", "qz_library(qz_imaging SOURCES a.cpp LIBS qz_graphics qz_gdi qz_rtl)\n", ""},
        {"xbase", "add_executable(xbprobe a.cpp)\ntarget_link_libraries(xbprobe PRIVATE qz_vcl_static)\n",
         "xbase/CMakeLists.txt: xbprobe links qz_vcl_static (UI), which engines code must not use"},
        {"tests/zip", "foreach(kind a b)\n  qz_test(test_zip_${kind} SOURCES ${kind}_test.cpp LIBS qz_zip qz_archive)\nendforeach()\n",
         "tests/zip/CMakeLists.txt: test_zip_a links qz_archive (archive), which engines code must not use"},
        {"fuzz/imaging", "set(libs qz_imaging qz_explorer)\nqz_fuzz(fuzz_imaging_png SOURCES fuzz_png.cpp LIBS ${libs})\n",
         "fuzz/imaging/CMakeLists.txt: fuzz_imaging_png links qz_explorer (explorer), which engines code must not use"},
        {"tests/imaging", "qz_test(test_imaging SOURCES a_test.cpp LIBS qz_imaging qz_vcl)\n", ""},
        {"tools/zip", "add_executable(qzzip qzzip.cpp)\ntarget_link_libraries(qzzip PRIVATE $<TARGET_FILE:qz_archive>)\n",
         "tools/zip/CMakeLists.txt: qzzip links qz_archive (archive), which tools code must not use"},
        {"tools/imaging", "add_executable(qzimage a.cpp)\n"
                          "target_link_libraries(qzimage PRIVATE $<TARGET_FILE:qz_imaging> qz_vcl_static qz_rtl_static)\n", ""},
        // a platform part, its objects and what add_library makes stand on the part's floor
        {"platform", "qz_platform_part(bmk qz_vcl qz_rtl)\n",
         "platform/CMakeLists.txt: qz_bmk links qz_vcl (UI), which drawing code must not use"},
        {"platform", "target_link_libraries(qz_rtl_objects PRIVATE qz_win)\n",
         "platform/CMakeLists.txt: qz_rtl_objects links qz_win (win), which rtl code must not use"},
        {"platform", "target_link_libraries(qz_graphics_static PUBLIC qz_vcl_static)\n",
         "platform/CMakeLists.txt: qz_graphics_static links qz_vcl_static (UI), which drawing code must not use"},
        {"platform", "add_library(qz_vcl_window_sdl MODULE vcl/window/screen_sdl.cpp)\n"
                     "target_link_libraries(qz_vcl_window_sdl PRIVATE qz_vcl qz_explorer)\n",
         "platform/CMakeLists.txt: qz_vcl_window_sdl links qz_explorer (explorer), which UI code must not use"},
        {"platform", "add_library(qz_vcl_window_sdl MODULE vcl/window/screen_sdl.cpp)\n"
                     "target_link_libraries(qz_vcl_window_sdl PRIVATE qz_vcl qz_graphics qz_rtl)\n", ""},
    };
    // the platform's parts on their floors; a case in platform/ adds its lines after them
    const std::string platform = "qz_platform_part(rtl)\nqz_platform_part(win qz_rtl)\nqz_platform_part(gdi qz_rtl)\n"
                                 "qz_platform_part(graphics qz_gdi qz_rtl)\nqz_platform_part(vcl qz_graphics qz_win qz_rtl)\n"
                                 "foreach(part rtl win gdi graphics vcl)\n  qz_platform_static(${part})\nendforeach()\n";
    for (const Case& c : cases) {
        Tree tree(std::string(c.folder) + "/a.cpp", "platform/rtl/classes.h");
        const std::filesystem::path root(tree.dir.path());
        const bool inPlatform = std::string(c.folder) == "platform";
        std::ofstream(root / c.folder / "CMakeLists.txt") << (inPlatform ? platform : "") << c.cmake;
        // the libraries the lines name, each in its own folder
        std::filesystem::create_directories(root / "platform");
        if (!inPlatform) std::ofstream(root / "platform/CMakeLists.txt") << platform;
        for (const char* other : {"explorer", "archive", "zip", "imaging"}) {
            if (std::string(other) == c.folder) continue;
            std::filesystem::create_directories(root / other);
            std::ofstream(root / other / "CMakeLists.txt") << "qz_library(qz_" << other << " SOURCES b.cpp)\n";
        }
        auto r = checkTree(tree.dir.path());
        if (*c.complaint) {
            EXPECT_EQ(r.code, 1) << c.cmake << r.out;
            EXPECT_NE(r.out.find(c.complaint), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.code, 0) << c.cmake << r.out;
        }
    }
}

}  // namespace
