// No engine knows a user interface: a program that links an engine's library alone loads no
// library of the platform's UI floor, and neither does the engine's tool.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support/process.h"

namespace {

// The platform's UI floor (and the window back end's SDL) as the loader names them.
const char* const kUserInterfaceLibraries[] = {
    "libqz_vcl.so",      "libqz_vcl_window.so", "libqz_vcl_window_sdl.so", "libqz_axctrls.so", "libqz_shell.so",
    "libqz_db.so",       "libqz_editor.so",     "libqz_richedit.so",       "libqz_media.so",   "libqz_script.so",
    "libqz_storage.so",  "libqz_textconv.so",   "libSDL2"};

struct Engine {
    std::string name;
    std::string alone;  // a program linking the engine's library alone
    std::string tool;   // empty where the engine has none or it is not built
};

// "name|program|tool|..." as the build lists them.
std::vector<Engine> engines() {
    std::vector<std::string> fields;
    std::stringstream in(QZ_ENGINE_FILES);
    for (std::string f; std::getline(in, f, '|');) fields.push_back(f);
    std::vector<Engine> out;
    for (size_t i = 0; i + 2 < fields.size(); i += 3) out.push_back({fields[i], fields[i + 1], fields[i + 2] == "-" ? "" : fields[i + 2]});
    return out;
}

// Expects that the loader, starting the program, loads no user-interface library.
void expectNoUserInterface(const std::string& program, const std::string& what) {
    auto linked = qztest::run("ldd " + qztest::q(program));
    ASSERT_EQ(linked.code, 0) << program << "\n" << linked.out;
    ASSERT_NE(linked.out.find("libc.so"), std::string::npos) << linked.out;
    for (const char* lib : kUserInterfaceLibraries)
        EXPECT_EQ(linked.out.find(lib), std::string::npos) << what << " loads " << lib << "\n" << linked.out;
}

TEST(EnginesAlone, EveryEngineIsListed) {
    std::vector<std::string> names;
    for (const Engine& e : engines()) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"imaging", "syntax", "xbase", "zip", "crypto"}));
}

TEST(EnginesAlone, LibrariesLoadNoUserInterfaceLibrary) {
    for (const Engine& e : engines()) {
        // the program keeps what the engine's link line brings: the platform's runtime at least
        auto linked = qztest::run("ldd " + qztest::q(e.alone));
        EXPECT_NE(linked.out.find("libqz_rtl.so"), std::string::npos) << e.alone << "\n" << linked.out;
        expectNoUserInterface(e.alone, "a program with the " + e.name + " engine alone");
    }
}

TEST(EnginesAlone, ToolsLoadNoUserInterfaceLibrary) {
    int tools = 0;
    for (const Engine& e : engines()) {
        if (e.tool.empty()) continue;
        ++tools;
        expectNoUserInterface(e.tool, e.tool);
    }
    if (tools == 0) GTEST_SKIP() << "no engine's tool is built (QZ_AREAS leaves them out)";
}

}  // namespace
