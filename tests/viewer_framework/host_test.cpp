// The registration tool and the host as separate processes over a file-backed registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "test_support/env_var.h"
#include "test_support/process.h"
#include "test_support/temp_dir.h"

namespace {

using qztest::ProcessResult;
using qztest::q;
using qztest::run;

// Each test gets its own registry folder and file folder. registry is declared after reg because
// members are built in declaration order and it needs reg.path(). Child processes inherit
// QZ_REGISTRY_DIR, so the registration tool and the host share that registry.
class HostPrograms : public ::testing::Test {
protected:
    qztest::TempDir reg, files;
    qztest::EnvVar registry{"QZ_REGISTRY_DIR", reg.path()};
};

}  // namespace

// Each step runs as a separate process, so it sees only what earlier steps wrote to the
// file-backed registry.
TEST_F(HostPrograms, RegisterViewAndUnregister) {
    ProcessResult r = run(q(QZ_REGSVR_BIN) + " " + q(QZ_TEST_VIEWER));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("DllRegisterServer in"), std::string::npos);

    r = run(q(QZ_HOST_BIN) + " viewers");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Test Viewer {0A7E5706-51A3-4E2B-9C1D-7E57E57E5701} \"Viewer for test files\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(".QZT {0A7E5706-51A3-4E2B-9C1D-7E57E57E5701} Test Viewer"), std::string::npos) << r.out;

    std::string file = files.file("sample.qzt");
    std::ofstream(file) << "shown by the viewer\n";
    r = run(q(QZ_HOST_BIN) + " view " + q(file) + " --click --key q");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Load: S_OK 0x00000000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("GetCurFile: " + file), std::string::npos) << r.out;
    // --key q reaches the sink as 113, the character code of q.
    EXPECT_NE(r.out.find("events: OnActivate OnClick OnKeyPress(113)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("TLabel Label1 (8,8,200,16) \"shown by the viewer\""), std::string::npos) << r.out;

    std::string bad = files.file("bad.QZT");
    std::ofstream(bad) << "raise\n";
    // The uppercase .QZT name still finds the viewer. A failed load does not fail the host: it
    // exits 0 after printing Load's HRESULT and the current file name.
    r = run(q(QZ_HOST_BIN) + " view " + q(bad));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Load: E_UNEXPECTED 0x8000FFFF"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("GetCurFile: " + bad), std::string::npos) << r.out;

    r = run(q(QZ_REGSVR_BIN) + " /u " + q(QZ_TEST_VIEWER));
    ASSERT_EQ(r.code, 0) << r.out;
    r = run(q(QZ_HOST_BIN) + " view " + q(file));
    // Once the library is unregistered, the lookup for .qzt finds no viewer and the host exits
    // with 3.
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find("no viewer is registered for \".qzt\""), std::string::npos) << r.out;
}

TEST_F(HostPrograms, FailuresAreReportedWithNonZeroExit) {
    // A library path that does not exist gives exit code 3, and no arguments at all gives 2.
    ProcessResult r = run(q(QZ_REGSVR_BIN) + " " + q(files.file("missing.so")));
    EXPECT_EQ(r.code, 3) << r.out;
    r = run(q(QZ_REGSVR_BIN));
    EXPECT_EQ(r.code, 2) << r.out;
    // A library without the entry point.
    r = run(q(QZ_REGSVR_BIN) + " " + q(QZ_HOST_BIN));
    EXPECT_NE(r.code, 0) << r.out;
    // A registry folder that cannot be written: registration fails and says why.
    std::string blocker = files.file("not-a-folder");
    std::ofstream(blocker) << "x";
    registry.Set(blocker + "/reg");
    r = run(q(QZ_REGSVR_BIN) + " " + q(QZ_TEST_VIEWER));
    EXPECT_EQ(r.code, 5) << r.out;
    EXPECT_NE(r.out.find("failed. Return code was: 0x80004005"), std::string::npos) << r.out;
    // The working folder is restored before checking that an unknown host command exits with 2.
    registry.Set(reg.path());
    r = run(q(QZ_HOST_BIN) + " bogus");
    EXPECT_EQ(r.code, 2);
}
