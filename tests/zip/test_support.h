// Helpers shared by the ZIP engine tests: scratch folders, files, running tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ziptest {

// A fresh folder below the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool Exists(const std::string& path);
// Runs a command line through the shell in folder cwd; answers the exit status.
int Run(const std::string& cmd, const std::string& cwd = {}, std::string* output = nullptr);
bool HaveTool(const std::string& name);
std::string FixturesDir();
// Deterministic text and binary data.
std::string SampleText(size_t size, uint32_t seed = 1);
std::string SampleBinary(size_t size, uint32_t seed = 1);
// Names of all regular files below root, relative, sorted.
std::vector<std::string> ListFiles(const std::string& root);

}  // namespace ziptest
