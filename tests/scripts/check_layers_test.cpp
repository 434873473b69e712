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
    LayerCase{"imaging/right.cpp", "platform/vcl/graphics.h", true, ""},
    LayerCase{"host/right.cpp", "viewer_framework/viewer_info.h", true, ""},
    LayerCase{"utilities/right.cpp", "crypto/cipher_base.h", true, ""},
    LayerCase{"tests/viewers/graphic/right_test.cpp", "viewer_framework/viewer_control.h", true, ""},
    LayerCase{"tests/zip/right_test.cpp", "test_support/temp_dir.h", true, ""},
    // the archive layer stands on the engines and the explorer components
    LayerCase{"archive/right.cpp", "zip/unzip.h", true, ""},
    LayerCase{"archive/right.cpp", "explorer/shelldialogs.h", true, ""},
    LayerCase{"viewers/archive/right.cpp", "archive/archive.h", true, ""},
    // the explorer's tests lend its thumbnails the image library, as a program does
    LayerCase{"tests/explorer/right_test.cpp", "imaging/imagelib.h", true, ""}));

// A library's link line is held to the same floors as its sources' includes: an engine that
// links a component library is named, whatever its sources include.
TEST(LayerCheck, LinksAboveTheLibrarysFloorFail) {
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
    };
    for (const Case& c : cases) {
        Tree tree(std::string(c.folder) + "/a.cpp", "platform/rtl/classes.h");
        const std::filesystem::path root(tree.dir.path());
        std::ofstream(root / c.folder / "CMakeLists.txt") << c.cmake;
        // the libraries the lines name, each in its own folder
        std::filesystem::create_directories(root / "platform");
        std::ofstream(root / "platform/CMakeLists.txt") << "qz_platform_part(rtl)\nqz_platform_part(win qz_rtl)\n"
                                                          "qz_platform_part(vcl qz_win qz_rtl)\n";
        for (const char* other : {"explorer", "archive", "zip"}) {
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
