// Helpers for the xBase engine tests.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/endian.h"
#include "xbase/dbf.h"
#include "xbase/xberror.h"

namespace xbtest {

// Replaces the engine's error procedure for its lifetime with one that records and returns.
class ErrorRecorder {
public:
    struct Report {
        int32_t code, subcode;
        std::string info;
    };
    ErrorRecorder() : FOld(xbase::EngineErrorProc.exchange(&record)) { reports().clear(); }
    ~ErrorRecorder() { xbase::EngineErrorProc.store(FOld); }
    ErrorRecorder(const ErrorRecorder&) = delete;
    ErrorRecorder& operator=(const ErrorRecorder&) = delete;

    static std::vector<Report>& reports() {
        static std::vector<Report> r;
        return r;
    }
    bool empty() const { return reports().empty(); }
    const Report& last() const { return reports().back(); }
    size_t count() const { return reports().size(); }
    void clear() { reports().clear(); }

private:
    static void record(int32_t code, int32_t subcode, const char* info) {
        reports().push_back({code, subcode, info ? info : ""});
    }
    xbase::TxbErrorProc FOld;
};

// Replaces the pause between lock attempts for its lifetime: counts the pauses, sleeps
// sleepMicroseconds instead of the engine's pause, and calls onPause (when set) with the count.
class PauseRecorder {
public:
    explicit PauseRecorder(uint32_t sleepMicroseconds = 0, std::function<void(int)> onPause = {})
        : FOld(xbase::LockPauseProc.exchange(&pause)), FOldState(state()) {
        state() = {0, 0, sleepMicroseconds, std::move(onPause)};
    }
    ~PauseRecorder() {
        state() = FOldState;
        xbase::LockPauseProc.store(FOld);
    }
    PauseRecorder(const PauseRecorder&) = delete;
    PauseRecorder& operator=(const PauseRecorder&) = delete;

    int count() const { return state().count; }
    // The milliseconds the engine asked to pause, summed.
    uint64_t askedMs() const { return state().askedMs; }

private:
    struct State {
        int count;
        uint64_t askedMs;
        uint32_t sleepMicroseconds;
        std::function<void(int)> onPause;
    };
    static State& state() {
        static State s;
        return s;
    }
    static void pause(uint32_t ms) {
        State& s = state();
        ++s.count;
        s.askedMs += ms;
        if (s.sleepMicroseconds) std::this_thread::sleep_for(std::chrono::microseconds(s.sleepMicroseconds));
        if (s.onPause) s.onPause(s.count);
    }
    xbase::TxbLockPause FOld;
    State FOldState;
};

// The message an operation raised as EXbError, or "" when it raised nothing.
template <class Fn>
std::string xbMessage(Fn fn) {
    try {
        fn();
    } catch (const xbase::EXbError& e) {
        return e.Message;
    }
    return "";
}

struct FieldSpec {
    std::string name;
    char type;
    int length;
    int decimals;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline uint32_t le32At(const std::string& s, size_t at) {
    return rtl::LoadLE32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}
inline uint32_t be32At(const std::string& s, size_t at) {
    return rtl::LoadBE32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

// Writes a table the way an xBase program lays it out. records are the bytes after the
// delete flag (padded with blanks to the record); password scrambles descriptors and records.
inline void makeDbf(const std::string& path, uint8_t version, const std::vector<FieldSpec>& fields,
                    const std::vector<std::string>& records = {}, const std::string& password = "",
                    uint8_t flags = 0, int headerCount = -1) {
    int recordLength = 1;
    for (const auto& f : fields) recordLength += f.length;
    const int headerLength = 32 + 32 * int(fields.size()) + 1 + (version == 0x30 ? 263 : 0);
    std::string h(32, '\0');
    h[0] = char(version);
    h[1] = 24;
    h[2] = 1;
    h[3] = 2;
    uint32_t count = headerCount < 0 ? uint32_t(records.size()) : uint32_t(headerCount);
    for (int i = 0; i < 4; ++i) h[size_t(4 + i)] = char(count >> (8 * i));
    h[8] = char(headerLength & 0xFF);
    h[9] = char(headerLength >> 8);
    h[10] = char(recordLength & 0xFF);
    h[11] = char(recordLength >> 8);
    h[15] = password.empty() ? 0 : 1;
    h[28] = char(flags);
    std::string area;
    for (const auto& f : fields) {
        std::string d(32, '\0');
        std::memcpy(d.data(), f.name.data(), std::min<size_t>(f.name.size(), 11));
        d[11] = f.type;
        d[16] = char(f.length & 0xFF);
        d[17] = char(f.type == 'C' ? f.length >> 8 : f.decimals);
        area += d;
    }
    if (!password.empty()) {
        std::string s(area.size(), '\0');
        xbase::ScrambleBuffer(password, reinterpret_cast<const uint8_t*>(area.data()), reinterpret_cast<uint8_t*>(s.data()),
                              area.size());
        area = s;
    }
    std::string out = h + area + "\r" + std::string(version == 0x30 ? 263 : 0, '\0');
    for (const auto& r : records) {
        std::string rec = " " + r;
        rec.resize(size_t(recordLength), ' ');
        if (!password.empty()) {
            std::string s(rec.size(), '\0');
            xbase::ScrambleBuffer(password, reinterpret_cast<const uint8_t*>(rec.data()), reinterpret_cast<uint8_t*>(s.data()),
                                  rec.size());
            rec = s;
        }
        out += rec;
    }
    out += '\x1a';
    writeFile(path, out);
}

// An empty memo file of the table's format: 0x83 and 0x8B ".dbt", 0x30 and 0xF5 ".fpt".
inline void makeMemoFile(const std::string& tablePath, uint8_t version, int blockSize = 512) {
    std::string m(512, '\0');
    std::string base = tablePath.substr(0, tablePath.size() - 4);
    if (version == 0x30 || version == 0xF5) {
        uint32_t next = uint32_t((512 + blockSize - 1) / blockSize);
        for (int i = 0; i < 4; ++i) m[size_t(3 - i)] = char(next >> (8 * i));
        m[6] = char(blockSize >> 8);
        m[7] = char(blockSize & 0xFF);
        writeFile(base + ".fpt", m);
    } else {
        m[0] = 1;
        if (version == 0x8B) {
            m[20] = char(blockSize & 0xFF);
            m[21] = char(blockSize >> 8);
            if (blockSize > 512) m.resize(size_t(blockSize), '\0');
        }
        writeFile(base + ".dbt", m);
    }
}

// Runs a command and gives what it printed, or nullopt-like "\x01" when it could not run.
inline std::string runCommand(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "\x01";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

inline bool pythonHas(const char* module) {
    int rc = -1;
    runCommand(std::string("/usr/bin/python3 -c 'import ") + module + "' 2>/dev/null", &rc);
    return rc == 0;
}

}  // namespace xbtest
