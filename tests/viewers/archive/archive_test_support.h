// Archives made by other tools for the viewer's tests, and folder trees to compare.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "test_support/process.h"

namespace avtest {

inline void writeFile(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every file below a folder with its contents, by relative path.
inline std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> out;
    if (!std::filesystem::exists(root)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[std::filesystem::relative(e.path(), root).string()] = readFile(e.path().string());
    return out;
}

// Runs Debian's Python on a script written beside the files it makes.
inline qztest::ProcessResult python(const std::string& scriptPath, const std::string& script) {
    writeFile(scriptPath, script);
    return qztest::run("/usr/bin/python3 " + qztest::q(scriptPath));
}

}  // namespace avtest
