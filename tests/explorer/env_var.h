// Sets an environment variable for a scope and puts back what was there.
#pragma once

#include <cstdlib>
#include <string>

namespace qztest {

class EnvVar {
public:
    EnvVar(const char* name, const std::string& value) : FName(name) {
        const char* v = std::getenv(name);
        FHad = v != nullptr;
        FOld = v ? v : "";
        setenv(name, value.c_str(), 1);
    }
    ~EnvVar() {
        if (FHad) setenv(FName.c_str(), FOld.c_str(), 1); else unsetenv(FName.c_str());
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string FName, FOld;
    bool FHad = false;
};

}  // namespace qztest
