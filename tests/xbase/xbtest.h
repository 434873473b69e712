// Helpers for the xBase engine tests.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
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

// Runs fn in a child process, as an unprivileged user (nobody) when this one is the superuser,
// whom file modes do not bind. Gives fn's result (0..63), 64 when the child could not become
// nobody, 65 when fn raised, -1 when the child did not end normally.
inline int runAsNobody(const std::function<int()>& fn) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(64);
        int result = 65;
        try {
            result = fn();
        } catch (...) {
        }
        _exit(result);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A table NAME C(8), DT T (date-time) with one record, "anna" at 2001-02-03 04:05:06, made by
// another program: version 0x30 by Python's dbf (Visual FoxPro), version 0x03 by Perl's XBase
// (a dBase III table with a date-time field, as Harbour writes them). Gives what went wrong,
// or "" when the table was made.
inline std::string makeDateTimeTable(const std::string& path, uint8_t version) {
    int rc = -1;
    std::string out;
    if (version == 0x30) {
        out = runCommand("/usr/bin/python3 -c \"import dbf, datetime\nt = dbf.Table('" + path +
                             "', 'NAME C(8); DT T', dbf_type='vfp')\nt.open(dbf.READ_WRITE)\n"
                             "t.append(('anna', datetime.datetime(2001, 2, 3, 4, 5, 6)))\nt.close()\" 2>&1",
                         &rc);
    } else {
        // 981173106: 2001-02-03 04:05:06 in seconds since 1970.
        out = runCommand("perl -MXBase -e '$t = XBase->create(name => $ARGV[0], field_names => [\"NAME\", \"DT\"], "
                         "field_types => [\"C\", \"T\"], field_lengths => [8, 8], field_decimals => [0, 0]) or die "
                         "XBase->errstr; $t->set_record(0, \"anna\", 981173106) or die $t->errstr; $t->close' " +
                             path + " 2>&1",
                         &rc);
    }
    return rc == 0 ? std::string() : "could not make the table: " + out;
}

// Whether Perl's XBase, Python's dbf or dbfread (which make and read date-time tables) is missing.
inline bool dateTimeToolsMissing() {
    int rc = -1;
    runCommand("perl -MXBase -e 1 2>/dev/null", &rc);
    return rc != 0 || !pythonHas("dbf") || !pythonHas("dbfread");
}

// Every record of a makeDateTimeTable table as "NAME|DT" lines, DT "None" when empty, as
// dbfread reads them and, when python is "dbf", as Python's dbf reads them.
inline std::string dateTimesRead(const std::string& path, const std::string& python = "dbfread") {
    const std::string records = python == "dbf" ? "t = dbf.Table('" + path + "')\nt.open()\nrs = [(r[0], r[1]) for r in t]"
                                                : "rs = [(r['NAME'], r['DT']) for r in dbfread.DBF('" + path + "')]";
    return runCommand("/usr/bin/python3 -c \"import " + python + "\n" + records +
                      "\nfor name, dt in rs: print('%s|%s' % (name.strip(), dt))\" 2>&1");
}

inline bool perlHasXBaseIndex() {
    int rc = -1;
    runCommand("/usr/bin/perl -MXBase::Index -e 1 2>/dev/null", &rc);
    return rc == 0;
}

// The character tag's keys as Perl's XBase::Index walks them, in stored order: record number
// and key, trailing blanks dropped. Empty, with what the walk printed in failure, when it failed.
inline std::vector<std::pair<int32_t, std::string>> perlIndexKeys(const std::string& index, const std::string& tag,
                                                                  std::string* failure = nullptr) {
    int rc = -1;
    const std::string out = runCommand(
        "/usr/bin/perl -MXBase::Index -e 'my $i = XBase::Index->new($ARGV[0], tag=>$ARGV[1], type=>\"C\") or die "
        "XBase::Index->errstr; $i->prepare_select; while (my ($k, $r) = $i->fetch) { print \"$r|$k\\n\" }' \'" +
            index + "\' " + tag + " 2>&1",
        &rc);
    std::vector<std::pair<int32_t, std::string>> keys;
    if (rc != 0) {
        if (failure) *failure = out;
        return keys;
    }
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        const size_t bar = line.find('|');
        if (bar == std::string::npos) continue;
        std::string key = line.substr(bar + 1);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\0')) key.pop_back();
        keys.emplace_back(std::stoi(line.substr(0, bar)), key);
    }
    return keys;
}

// Each record's text of field n, trailing blanks dropped.
inline std::map<int32_t, std::string> fieldTexts(const std::string& table, int32_t n) {
    std::map<int32_t, std::string> out;
    xbase::XBO_dBaseFld t(table, "", false, true);
    for (int32_t r = 1; r <= t.RecordCount(); ++r) {
        t.GetRec(r);
        std::string v = t.FieldGet(n);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.pop_back();
        out[r] = v;
    }
    return out;
}

// What is wrong with an index walk against the records' keys: a key that differs from its
// record's, one out of order, a record listed twice or not at all. Empty when nothing is.
inline std::string walkProblems(const std::vector<std::pair<int32_t, std::string>>& walk,
                                const std::map<int32_t, std::string>& keyOf) {
    std::map<int32_t, int> seen;
    for (size_t i = 0; i < walk.size(); ++i) {
        const auto& [rec, key] = walk[i];
        auto it = keyOf.find(rec);
        if (it == keyOf.end()) return "record " + std::to_string(rec) + " is not in the table";
        if (it->second != key) return "record " + std::to_string(rec) + " has key '" + key + "' for '" + it->second + "'";
        if (i > 0 && walk[i - 1].second > key) return "'" + key + "' comes after '" + walk[i - 1].second + "'";
        if (++seen[rec] > 1) return "record " + std::to_string(rec) + " is listed twice";
    }
    if (seen.size() != keyOf.size())
        return std::to_string(seen.size()) + " records listed of " + std::to_string(keyOf.size());
    return {};
}

// What is wrong with the character tag as Perl's XBase::Index walks it, against field n of the
// table's records (see walkProblems), or why the walk failed. Empty when nothing is.
inline std::string perlWalkProblems(const std::string& index, const std::string& tag, const std::string& table,
                                    int32_t n) {
    std::string failure;
    const auto keys = perlIndexKeys(index, tag, &failure);
    if (!failure.empty()) return "XBase::Index failed: " + failure;
    return walkProblems(keys, fieldTexts(table, n));
}

}  // namespace xbtest
