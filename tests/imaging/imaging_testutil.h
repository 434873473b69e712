// Helpers of the imaging tests: running the independent tools, reading their PNM output.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace imaging_test {

// The name goes into a shell command unquoted, so it must be a plain tool name; status 0 from
// command -v means the shell found it.
inline bool HaveTool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a command line of our own making (fixed tool names and temporary paths); answers stdout.
inline std::vector<uint8_t> RunTool(const std::string& cmd, int* status = nullptr) {
    std::vector<uint8_t> out;
    // Output is read until the pipe closes, so the call waits for the command to end; if popen
    // fails the result is empty and *status keeps its old value.
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    // pclose gives the raw wait status, not the exit code; callers compare it with 0 or take it
    // apart with WIFEXITED and WEXITSTATUS.
    int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

inline std::string AsText(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline std::string FixturesDir() { return std::string(QZ_FIXTURES_DIR) + "/images"; }

// RGB pixels of a PPM (P6, maxval 255) or PAM image; empty when unreadable.
struct Rgb {
    int width = 0, height = 0, depth = 3;
    std::vector<uint8_t> pixels;  // width * height * depth
};

inline Rgb ParsePnm(const std::vector<uint8_t>& d) {
    Rgb r;
    size_t i = 0;
    // Reads one whitespace-separated header token, skipping '#' comments up to the end of their
    // line, and stops with i on the whitespace that ended the token.
    auto token = [&]() {
        std::string t;
        while (i < d.size()) {
            if (d[i] == '#') { while (i < d.size() && d[i] != '\n') ++i; continue; }
            if (isspace(d[i])) { if (!t.empty()) break; ++i; continue; }
            t += char(d[i++]);
        }
        return t;
    };
    std::string magic = token();
    if (magic == "P6") {
        r.width = std::atoi(token().c_str());
        r.height = std::atoi(token().c_str());
        int maxval = std::atoi(token().c_str());
        if (maxval != 255) return Rgb{};
        // Skips the single whitespace byte after maxval, where the raster begins.
        ++i;
    } else if (magic == "P7") {
        // Header words other than WIDTH, HEIGHT, DEPTH and ENDHDR, such as MAXVAL and TUPLTYPE and
        // their values, are read and dropped; an empty token means the data ended before ENDHDR.
        for (;;) {
            std::string t = token();
            if (t == "WIDTH") r.width = std::atoi(token().c_str());
            else if (t == "HEIGHT") r.height = std::atoi(token().c_str());
            else if (t == "DEPTH") r.depth = std::atoi(token().c_str());
            else if (t == "ENDHDR") { ++i; break; }
            else if (t.empty()) return Rgb{};
        }
    } else {
        return Rgb{};
    }
    size_t n = size_t(r.width) * size_t(r.height) * size_t(r.depth);
    // A raster shorter than width × height × depth gives an empty result rather than a partial
    // one.
    if (d.size() < i + n) return Rgb{};
    r.pixels.assign(d.begin() + long(i), d.begin() + long(i + n));
    return r;
}

}  // namespace imaging_test
