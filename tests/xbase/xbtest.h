// Helpers for the xBase engine tests.
#pragma once

#include <string>
#include <vector>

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

}  // namespace xbtest
