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
    LayerCase{"tests/zip/right_test.cpp", "test_support/temp_dir.h", true, ""}));

}  // namespace
