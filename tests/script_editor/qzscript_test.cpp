// qzscript end to end: keys, typing, menu entries and scripted answers, the printed state.
#include <gtest/gtest.h>

#include "test_support/olefile.h"
#include "test_support/process.h"
#include "test_support/temp_dir.h"

namespace {

using qztest::q;

qztest::ProcessResult Qzscript(const std::string& args) {
    return qztest::run("QZ_REGISTRY_DIR=" + q(std::string(QZ_BINARY_DIR) + "/qzscript-registry") + " " + q(QZSCRIPT) +
                       " " + args + " </dev/null");
}

TEST(Qzscript, TypeSaveReopenAndCheck) {
    qztest::TempDir dir;
    std::string path = dir.file("hello.qzs");
    auto r = Qzscript("--key End --type " + q("  MsgBox \"hi\"") + " --menu Save --answer " + q(path));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("caption: QZExplorer Script Editor - hello.qzs\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("modified: no\n"), std::string::npos) << r.out;
    EXPECT_NE(qztest::OlefileDump(path).find("Script=" + qztest::Hex("Sub Main\r\n  MsgBox \"hi\"\r\nEnd Sub\r\n")),
              std::string::npos);

    r = Qzscript(q(path) + " --menu " + q("Syntax check"));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("  |  MsgBox \"hi\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("status: (1,1)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Syntax check completed with no errors"), std::string::npos) << r.out;

    // "End Sub" deleted: the error is at the end of the text; then New is refused.
    r = Qzscript(q(path) + " --key Ctrl+End --key Shift+Home --key Del --menu acSyntaxCheck --menu New --answer ok --answer no");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("An error occurred at line 4\r\nExpected 'End'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Warning, you will lose any changes you have made, continue?"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("modified: yes\n"), std::string::npos) << r.out;
}

TEST(Qzscript, BadArgumentsAndFiles) {
    EXPECT_EQ(Qzscript("--bogus").code, 2);
    EXPECT_EQ(Qzscript("--menu Nothing").code, 2);
    EXPECT_EQ(Qzscript("--key Hyper+Q").code, 2);
    qztest::TempDir dir;
    auto r = Qzscript(q(dir.file("missing.qzs")));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Could not open script as an error occurred"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  |Sub Main\n"), std::string::npos) << r.out;
}

}  // namespace
