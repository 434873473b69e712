#include "zip/test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace ziptest {

TempDir::TempDir() {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/qzziptest-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    FPath = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Undo read-only modes the tests may have set before removing.
    for (auto& e : std::filesystem::recursive_directory_iterator(FPath, ec))
        if (!e.is_symlink()) ::chmod(e.path().c_str(), e.is_directory() ? 0700 : 0600);
    std::filesystem::remove_all(FPath, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
}

bool Exists(const std::string& path) {
    struct stat sb;
    return ::lstat(path.c_str(), &sb) == 0;
}

int Run(const std::string& cmd, const std::string& cwd, std::string* output) {
    std::string full = cwd.empty() ? cmd : "cd '" + cwd + "' && " + cmd;
    if (!output) full += " >/dev/null 2>&1";
    FILE* p = ::popen(full.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        if (output) output->append(buf, n);
    int st = ::pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool HaveTool(const std::string& name) { return Run("command -v " + name) == 0; }

std::string FixturesDir() {
    const char* env = std::getenv("QZ_FIXTURES_DIR");
    return env && *env ? env : QZ_FIXTURES_DIR;
}

std::string SampleText(size_t size, uint32_t seed) {
    static const char* words[] = {"archive ", "entry ", "the ", "central ", "directory ", "local ", "header ",
                                  "inflate ", "window ", "of ", "data ", "record\n", "and ", "a ", "zip ", "file\n"};
    std::string s;
    uint32_t x = seed * 2654435761u + 1;
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) & 15];
    }
    s.resize(size);
    return s;
}

std::string SampleBinary(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Mostly random with runs, so that compressors find something.
        s[i] = (i / 64) % 3 == 0 ? char(i / 64) : char(x);
    }
    return s;
}

std::vector<std::string> ListFiles(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(root, ec))
        if (e.is_regular_file() || e.is_symlink()) out.push_back(std::filesystem::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace ziptest
