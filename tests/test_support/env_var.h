// Sets (or removes) an environment variable for a scope and puts back what was there, also
// when an assertion leaves the test early.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace qztest {

class EnvVar {
public:
    EnvVar(const char* name, const std::string& value) : FName(name) {
        save();
        Set(value);
    }
    // Removed for the scope.
    explicit EnvVar(const char* name) : FName(name) {
        save();
        unsetenv(name);
    }
    ~EnvVar() {
        if (FOld) setenv(FName.c_str(), FOld->c_str(), 1);
        else unsetenv(FName.c_str());
    }
    void Set(const std::string& value) { setenv(FName.c_str(), value.c_str(), 1); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    void save() {
        if (const char* v = std::getenv(FName.c_str())) FOld = v;
    }
    std::string FName;
    std::optional<std::string> FOld;
};

}  // namespace qztest
