/*
 * Shows a file read-only in an editor, coloured by a highlighter chosen from its extension. The
 * constructor creates the editor and thirteen highlighters, gives each a file-dialog filter, and
 * resets every attribute to plain before applying bold, italic and colours. LoadFile asks
 * HighlighterFor, which tries the filters in Highlighters() order and falls back to SynGeneral. A
 * .DFM file always gets the Pascal highlighter; when its first byte is 0xFF, it is converted from
 * binary resource form to text first.
 */
#include "viewers/syntax/syntax_viewer.h"

#include <memory>

#include "platform/rtl/classes.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/objtext.h"
#include "viewer_framework/viewer_library.h"

namespace syntaxviewer {

using editor::TFontStyles;
using syntax::TteHighLightAttributes;

namespace {

// Creates a T owned by the viewer and sets its component name in the same step.
template <class T>
T* component(TSyntaxViewer* owner, const char* name) {
    auto* c = new T(owner);
    c->SetName(name);
    return c;
}

// Changes only style and foreground; the background stays as plain() left it.
void set(TteHighLightAttributes* a, TFontStyles style, editor::TColor fore = editor::clWindowText) {
    a->SetStyle(style);
    a->SetForeground(fore);
}

// Every attribute plain black on the window colour, as the form stores them before its own settings.
void plain(syntax::TteCustomHighLighter* h) {
    for (int i = 0; i < h->GetAttributeCount(); ++i) {
        TteHighLightAttributes* a = h->GetAttribute(i);
        a->SetBackground(editor::clWindow);
        a->SetForeground(editor::clWindowText);
        a->SetStyle({});
    }
}

// Sizes the string from the stream and reads it whole; an empty file gives an empty string without
// calling ReadBuffer.
std::string readFile(const std::string& fileName) {
    rtl::TFileStream f(fileName, rtl::fmOpenRead | rtl::fmShareDenyNone);
    std::string text(size_t(f.GetSize()), '\0');
    if (!text.empty()) f.ReadBuffer(text.data(), int64_t(text.size()));
    return text;
}

}  // namespace

// Odd '|'-fields are ';'-lists of patterns, and the loop runs to i == size so the last field, with
// no closing '|', is still checked. With "Pascal files (*.pas,*.inc)|*.PAS;*.INC" and ".inc",
// field 0 is skipped although it names *.inc, field 1 yields "*.PAS" and "*.INC", and ".INC"
// matches by SameText. An empty Filter is a single even field, so it never matches.
bool FilterHasExtension(const std::string& Filter, const std::string& Ext) {
    if (Ext.empty()) return false;
    // patterns are the second, fourth... fields; each may list several split by ';'
    size_t field = 0, start = 0;
    for (size_t i = 0; i <= Filter.size(); ++i) {
        if (i < Filter.size() && Filter[i] != '|') continue;
        if (field % 2 == 1) {
            std::string patterns = Filter.substr(start, i - start);
            size_t p = 0;
            // p <= size also tests the empty piece after a trailing ';'; it fails the size > 1
            // test, and p then moves past the end.
            while (p <= patterns.size()) {
                size_t e = patterns.find(';', p);
                if (e == std::string::npos) e = patterns.size();
                std::string pat = rtl::Trim(patterns.substr(p, e - p));
                if (pat.size() > 1 && pat[0] == '*' && rtl::SameText(pat.substr(1), Ext)) return true;
                p = e + 1;
            }
        }
        ++field;
        start = i + 1;
    }
    return false;
}

TSyntaxViewer::TSyntaxViewer() : vf::TViewerControl(vf::GetViewerInfo(vf::ViewerKind::Syntax)) {
    Caption = "SyntaxViewer";
    Color = vcl::clBtnFace;
    Width = 640;
    Height = 480;

    teCustomEdit1 = component<editor::TteEditControl>(this, "teCustomEdit1");
    synPascal = component<syntax::TtePasSyn>(this, "synPascal");
    SynCPP = component<syntax::TDcjCppSyn>(this, "SynCPP");
    SynPerl = component<syntax::TDcjPerlSyn>(this, "SynPerl");
    SynGeneral = component<syntax::TteGeneralSyn>(this, "SynGeneral");
    SynHP = component<syntax::TcbHPSyn>(this, "SynHP");
    SynClipper = component<syntax::TcwCACSyn>(this, "SynClipper");
    DcjJavaSyn1 = component<syntax::TDcjJavaSyn>(this, "DcjJavaSyn1");
    wmSQLSyn1 = component<syntax::TwmSQLSyn>(this, "wmSQLSyn1");
    siTCLTKSyn1 = component<syntax::TsiTCLTKSyn>(this, "siTCLTKSyn1");
    hkHTMLSyn1 = component<syntax::ThkHTMLSyn>(this, "hkHTMLSyn1");
    hkAWKSyn1 = component<syntax::ThkAWKSyn>(this, "hkAWKSyn1");
    lbVbsSyn1 = component<syntax::TlbVbsSyn>(this, "lbVbsSyn1");
    mkGalaxySyn1 = component<syntax::TmkGalaxySyn>(this, "mkGalaxySyn1");

    // HighlighterFor matches extensions against these filters; SynGeneral and siTCLTKSyn1 have
    // empty ones, so no extension selects them.
    synPascal->SetDefaultFilter("Pascal files (*.pas,*.inc)|*.PAS;*.INC");
    SynCPP->SetDefaultFilter("C++ files (*.cpp,*.h,*.hpp)|*.CPP;*.H;*.HPP");
    SynPerl->SetDefaultFilter("Perl files (*.pl,*.pm,*.cgi)|*.PL;*.PM;*.CGI");
    SynGeneral->SetDefaultFilter("");
    SynGeneral->SetComments({});
    SynHP->SetDefaultFilter("HP48 files (*.s,*.sou,*.a,*.hp)|*.S;*.SOU;*.A;*.HP");
    SynHP->SetBaseRange(syntax::TRangeState::rsRpl);
    SynClipper->SetDefaultFilter("CA-Clipper files (*.prg, *.ch, *.inc)|*.PRG;*.CH;*.INC");
    DcjJavaSyn1->SetDefaultFilter("Java files (*.java)|*.JAVA");
    wmSQLSyn1->SetDefaultFilter("SQL files (*.sql)|*.SQL");
    siTCLTKSyn1->SetDefaultFilter("");
    hkHTMLSyn1->SetDefaultFilter("HTML Document (*.htm,*.html)|*.HTM;*.HTML");
    hkAWKSyn1->SetDefaultFilter("AWK Script (*.awk)|*.AWK");
    lbVbsSyn1->SetDefaultFilter("VBScript files (*.vbs)|*.VBS");
    mkGalaxySyn1->SetDefaultFilter("Galaxy files (*.gtv,*.galrep,*.txt)|*.gtv;*.galrep;*.txt");

    // Resetting first means the settings below only add style and foreground; any attribute they
    // don't name stays plain.
    for (auto* h : Highlighters()) plain(h);
    using editor::fsBold;
    using editor::fsItalic;
    for (auto* a : {synPascal->CommentAttri(), SynGeneral->CommentAttri(), SynClipper->CommentAttri(),
                    wmSQLSyn1->CommentAttri(), lbVbsSyn1->CommentAttri(), mkGalaxySyn1->CommentAttri(),
                    SynCPP->CommentAttri(), SynPerl->CommentAttri(), DcjJavaSyn1->CommentAttri(),
                    DcjJavaSyn1->DocumentAttri(), siTCLTKSyn1->CommentAttri()})
        set(a, {fsItalic});
    for (auto* a : {synPascal->KeyAttri(), SynGeneral->KeyAttri(), SynClipper->KeyAttri(), wmSQLSyn1->KeyAttri(),
                    lbVbsSyn1->KeyAttri(), mkGalaxySyn1->KeyAttri(), SynCPP->KeyAttri(), SynPerl->KeyAttri(),
                    SynPerl->PragmaAttri(), SynPerl->VariableAttri(), DcjJavaSyn1->KeyAttri(),
                    siTCLTKSyn1->KeyAttri(), siTCLTKSyn1->SecondKeyAttri()})
        set(a, {fsBold});
    for (auto* a : {SynCPP->SpaceAttri(), SynPerl->SpaceAttri(), DcjJavaSyn1->SpaceAttri()})
        set(a, {}, editor::clWindow);
    set(hkHTMLSyn1->AndAttri(), {fsBold}, editor::clLime);
    set(hkHTMLSyn1->IdentifierAttri(), {fsBold});
    set(hkHTMLSyn1->SymbolAttri(), {fsBold});
    set(hkHTMLSyn1->KeyAttri(), {fsBold}, 0xFF0080);
    set(hkHTMLSyn1->UndefKeyAttri(), {fsBold}, editor::clRed);
    set(hkHTMLSyn1->ValueAttri(), {}, 0xFF8000);
    set(hkAWKSyn1->CommentAttri(), {}, editor::clBlue);
    set(hkAWKSyn1->InterFuncAttri(), {fsBold}, 0x408080);
    set(hkAWKSyn1->KeyAttri(), {fsBold}, 0xFF0080);
    set(hkAWKSyn1->SymbolAttri(), {fsBold});
    set(hkAWKSyn1->SysVarAttri(), {fsBold}, 0x0080FF);
    set(hkAWKSyn1->StringAttri(), {}, editor::clTeal);

    teCustomEdit1->SetParent(this);
    teCustomEdit1->Align = vcl::TAlign::alClient;
    teCustomEdit1->SetBounds(0, 0, Width, Height);
    teCustomEdit1->Font.Name = "Courier New";
    teCustomEdit1->Font.Size = 10;  // height -13 at 96 pixels per inch
    teCustomEdit1->ReadOnly = true;
    teCustomEdit1->WantTabs = false;
    teCustomEdit1->TabIndent = 4;
    teCustomEdit1->MaxUndo = 10;
    teCustomEdit1->RightEdge = -1;
    teCustomEdit1->ScrollPastEOL = false;
    teCustomEdit1->GutterVisible = false;
    teCustomEdit1->ScrollBars = vcl::TScrollStyle::ssBoth;
    teCustomEdit1->SetHighlighter(SynGeneral);
    ActiveControl = teCustomEdit1;
}

// The order settles ties: ".inc" is in both synPascal's and SynClipper's filters, and synPascal,
// listed first, wins.
std::vector<syntax::TteCustomHighLighter*> TSyntaxViewer::Highlighters() const {
    return {synPascal, SynCPP,     SynPerl,   SynGeneral, SynHP,     SynClipper,  DcjJavaSyn1,
            wmSQLSyn1, siTCLTKSyn1, hkHTMLSyn1, hkAWKSyn1, lbVbsSyn1, mkGalaxySyn1};
}

// The extension keeps its dot, as in ".pas", matching the text after '*'; a name with no extension
// gives an empty string, which FilterHasExtension rejects, so SynGeneral is returned.
syntax::TteCustomHighLighter* TSyntaxViewer::HighlighterFor(const std::string& fileName) const {
    std::string ext = rtl::LowerCase(rtl::ExtractFileExt(fileName));
    for (auto* h : Highlighters())
        if (FilterHasExtension(h->GetDefaultFilter(), ext)) return h;
    return SynGeneral;
}

void TSyntaxViewer::LoadFile(const std::string& fileName) {
    editor::TteEditControl& ed = *teCustomEdit1;
    ed.BeginUpdate();
    // Its destructor ends the update and signals the text change on every exit: each return, and
    // any exception thrown while opening or reading the file.
    struct Unlock {
        editor::TteEditControl& ed;
        ~Unlock() {
            ed.EndUpdate();
            ed.TextReplaced();
        }
    } unlock{ed};
    ed.Clear();
    ed.SetHighlighter(SynGeneral);
    ed.SetHighlighter(HighlighterFor(fileName));
    // Compared in upper case, so .dfm in any case takes this path; no filter lists .dfm, so the
    // Pascal highlighter is set explicitly below.
    if (rtl::UpperCase(rtl::ExtractFileExt(fileName)) != ".DFM") {
        ed.SetText(readFile(fileName));
        return;
    }
    ed.SetHighlighter(synPascal);
    rtl::TFileStream f(fileName, rtl::fmOpenRead | rtl::fmShareDenyNone);
    uint8_t first = 0;
    // An empty file reads no byte and counts as text; either way the stream is rewound so both
    // paths read from the start.
    bool binary = f.Read(&first, 1) == 1 && first == 0xFF;
    f.Seek(0, rtl::TSeekOrigin::soBeginning);
    if (!binary) {
        std::string text(size_t(f.GetSize()), '\0');
        if (!text.empty()) f.ReadBuffer(text.data(), int64_t(text.size()));
        ed.SetText(text);
        return;
    }
    // Only rtl::Exception is caught: a form that fails to convert is shown as its error message on
    // one line.
    try {
        rtl::TMemoryStream out;
        rtl::ObjectResourceToText(f, out);
        std::string text(size_t(out.GetSize()), '\0');
        // Writing left the memory stream positioned at its end, so it is rewound before the text
        // is read back.
        out.Seek(0, rtl::TSeekOrigin::soBeginning);
        if (!text.empty()) out.ReadBuffer(text.data(), int64_t(text.size()));
        ed.SetText(text);
    } catch (const rtl::Exception& e) {
        ed.SetLines({e.Message});
    }
}

}  // namespace syntaxviewer

QZ_VIEWER_LIBRARY(vf::GetViewerInfo(vf::ViewerKind::Syntax), syntaxviewer::TSyntaxViewer)
