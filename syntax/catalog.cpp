/*
 * Keeps one table of every highlighter, built on first use, pairing a short name and its
 * lower-case extensions with a factory function. FindHighlighter scans it by name and
 * FindHighlighterForFile by extension. Both return a pointer into the static table, which lives
 * until the program ends, or nullptr when nothing matches.
 */
#include "syntax/catalog.h"

#include "syntax/clipper.h"
#include "syntax/cpp.h"
#include "syntax/general.h"
#include "syntax/hp48.h"
#include "syntax/pascal.h"
#include "syntax/perl.h"
#include "syntax/java.h"
#include "syntax/sql.h"
#include "syntax/tcltk.h"
#include "syntax/html.h"
#include "syntax/awk.h"
#include "syntax/vbscript.h"
#include "syntax/galaxy.h"

namespace syntax {

namespace {
// Used as each entry's Create pointer; every call builds a new highlighter with T's no-argument
// constructor and hands ownership to the caller.
template <class T>
std::unique_ptr<TteCustomHighLighter> Make() {
    return std::make_unique<T>();
}
}  // namespace

const std::vector<THighlighterEntry>& HighlighterCatalog() {
    // The lambda runs once, on the first call, and later calls return the same vector. The entry
    // order fixed here decides which entry a lookup finds first.
    static const std::vector<THighlighterEntry> catalog = [] {
        std::vector<THighlighterEntry> c;
        c.push_back({"pascal", {".pas", ".dpr", ".inc", ".pp", ".dfm"}, &Make<TtePasSyn>});
        c.push_back({"cpp", {".cpp", ".h", ".hpp", ".c", ".cc", ".cxx", ".hh"}, &Make<TDcjCppSyn>});
        c.push_back({"perl", {".pl", ".pm", ".cgi"}, &Make<TDcjPerlSyn>});
        c.push_back({"general", {".txt"}, &Make<TteGeneralSyn>});
        c.push_back({"hp48", {".s", ".sou", ".a", ".hp"}, &Make<TcbHPSyn>});
        c.push_back({"clipper", {".prg", ".ch"}, &Make<TcwCACSyn>});
        c.push_back({"java", {".java"}, &Make<TDcjJavaSyn>});
        c.push_back({"sql", {".sql"}, &Make<TwmSQLSyn>});
        c.push_back({"tcltk", {".tcl", ".tk"}, &Make<TsiTCLTKSyn>});
        c.push_back({"html", {".htm", ".html"}, &Make<ThkHTMLSyn>});
        c.push_back({"awk", {".awk"}, &Make<ThkAWKSyn>});
        c.push_back({"vbscript", {".vbs"}, &Make<TlbVbsSyn>});
        c.push_back({"galaxy", {".gtv", ".galrep"}, &Make<TmkGalaxySyn>});
        return c;
    }();
    return catalog;
}

const THighlighterEntry* FindHighlighter(std::string_view Name) {
    for (auto& e : HighlighterCatalog())
        if (rtl::SameText(e.Name, Name)) return &e;
    return nullptr;
}

const THighlighterEntry* FindHighlighterForFile(std::string_view FileName) {
    // Lower-casing lets "Main.CPP" match ".cpp". A name with no extension, such as "Makefile",
    // returns nullptr before any scan.
    std::string ext = rtl::LowerCase(rtl::ExtractFileExt(FileName));
    if (ext.empty()) return nullptr;
    for (auto& e : HighlighterCatalog())
        for (auto& x : e.Extensions)
            if (x == ext) return &e;
    return nullptr;
}

}  // namespace syntax
