/*
 * Highlights Tcl/Tk with the shared table scanner: each token's first character picks a routine,
 * and identifiers are classified against two upper-case keyword lists, the first filled with
 * defaults at construction. A comment state in the range makes NextToken resume that comment until
 * its closer. The first list is loaded and saved in the registry together with the attributes, and
 * changing either list rescans the editors.
 */
#include "syntax/tcltk.h"

namespace syntax {

using enum TTclTokenKind;
using enum TTclRangeState;

namespace {

// Only the identifier set is used: IdentProc hashes with TUpperKeyWords::Hash, so these letter
// values are never read. The constructor does not pass this table on, so GetIdentifierChars gives
// the framework's set.
constexpr TWordChars Chars(0, 0);

// Upper case, as the lists keep their words; the constructor copies them into the first list.
const std::vector<std::string>& DefaultKeyWords() {
    static const std::vector<std::string> words = {
        "AFTER", "APPEND", "ARRAY", "BELL", "BGERROR", "BINARY", "BIND", "BINDIDPROC", "BINDPROC", "BINDTAGS",
        "BITMAP", "BREAK", "BUTTON", "CANVAS", "CATCH", "CD", "CHECKBUTTON", "CLIPBOARD", "CLOCK", "CLOSE", "CONCAT",
        "CONTINUE", "DESTROY", "ELSE", "ENTRY", "EOF", "ERROR", "EVAL", "EVENT", "EXEC", "EXIT", "EXPR", "FBLOCKED",
        "FCONFIGURE", "FCOPY", "FILE", "FILEEVENT", "FILENAME", "FLUSH", "FOCUS", "FONT", "FOR", "FOREACH",
        "FORMAT", "FRAME", "GETS", "GLOB", "GLOBAL", "GRAB", "GRID", "HISTORY", "HTTP", "IF", "IMAGE", "INCR",
        "INFO", "INTERP", "JOIN", "LABEL", "LAPPEND", "LIBRARY", "LINDEX", "LINSERT", "LIST", "LISTBOX", "LLENGTH",
        "LOAD", "LOADTK", "LOWER", "LRANGE", "LREPLACE", "LSEARCH", "LSORT", "MENU", "MESSAGE", "NAMESPACE",
        "NAMESPUPD", "OPEN", "OPTION", "OPTIONS", "PACK", "PACKAGE", "PHOTO", "PID", "PKG_MKINDEX", "PLACE", "PROC",
        "PUTS", "PWD", "RADIOBUTTON", "RAISE", "READ", "REGEXP", "REGISTRY", "REGSUB", "RENAME", "RESOURCE",
        "RETURN", "RGB", "SAFEBASE", "SCALE", "SCAN", "SEEK", "SELECTION", "SEND", "SENDOUT", "SET", "SOCKET",
        "SOURCE", "SPLIT", "STRING", "SUBST", "SWITCH", "TCL", "TCLVARS", "TELL", "TEXT", "THEN", "TIME", "TK",
        "TK_BISQUE", "TK_CHOOSECOLOR", "TK_DIALOG", "TK_FOCUSFOLLOWSMOUSE", "TK_FOCUSNEXT", "TK_FOCUSPREV",
        "TK_GETOPENFILE", "TK_GETSAVEFILE", "TK_MESSAGEBOX", "TK_OPTIONMENU", "TK_POPUP", "TK_SETPALETTE",
        "TKERROR", "TKVARS", "TKWAIT", "TOPLEVEL", "TRACE", "UNKNOWN", "UNSET", "UPDATE", "UPLEVEL", "UPVAR",
        "VARIABLE", "VWAIT", "WHILE", "WINFO", "WM"};
    return words;
}

// Unknown characters share the symbol attribute; tkSecondKey has its own, bold by default.
constexpr TTokenAttribute<TTclTokenKind> Tokens[] = {
    {tkComment, "comment", {fsItalic}},
    {tkIdentifier, "identifier"},
    {tkKey, "reserved word", {fsBold}},
    {tkNumber, "number"},
    {tkSpace, "space"},
    {tkString, "string"},
    {tkSymbol, "symbol"},
    {tkUnknown, "symbol"},
    {tkSecondKey, "second reserved word", {fsBold}},
};

}  // namespace

TsiTCLTKSyn::TsiTCLTKSyn(rtl::TComponent* AOwner) : TTableHighLighter(AOwner, Tokens, rsNormal) {
    FKeyWords.Replace(DefaultKeyWords());
    MakeMethodTables();
}

void TsiTCLTKSyn::MakeMethodTables() {
    InitMethodTable(&Call<&TsiTCLTKSyn::UnknownProc>);
    // Characters not given here, such as ')' and '}', stay unknown but are painted as symbols.
    SetProcs("#/", &Call<&TsiTCLTKSyn::CommentProc>);
    SetProcs("\"", &Call<&TsiTCLTKSyn::StringProc>);
    SetIdentProcs(Chars, &Call<&TsiTCLTKSyn::IdentProc>);
    SetProcs('0', '9', &Call<&TsiTCLTKSyn::NumberProc>);
    SetProcs("(;{", &Call<&TsiTCLTKSyn::SymbolProc>);
}

void TsiTCLTKSyn::SetKeyWords(rtl::TStringList& Value) {
    FKeyWords.Assign(Value);
    // The rescan comes after the assignment so the editors see the new words.
    ScanRulesChanged();
}

void TsiTCLTKSyn::SetSecondKeyWords(rtl::TStringList& Value) {
    FSecondKeyWords.Assign(Value);
    ScanRulesChanged();
}

void TsiTCLTKSyn::NextToken() {
    FTokenPos = FRun;
    // A comment state resumes its comment; rsNormal dispatches on the first character. The range
    // is not reset here.
    if (FRange == rsAnsiComment || FRange == rsBraceComment || FRange == rsCComment)
        CommentContinue();
    else
        Dispatch();
    PaintToken(FTokenID);
}

void TsiTCLTKSyn::CommentContinue() {
    // At a line end or break the range stays, so the comment continues on the next line.
    if (ScanLineEnd()) return;
    FTokenID = tkComment;
    const char close1 = FRange == rsBraceComment ? '}' : '*';
    const char close2 = FRange == rsAnsiComment ? ')' : FRange == rsCComment ? '/' : 0;
    for (char c; (c = FLine[FRun]) != 0 && c != 10 && c != 13; ++FRun) {
        if (c == close1 && (close2 == 0 || FLine[FRun + 1] == close2)) {
            FRun += close2 ? 2 : 1;
            FRange = rsNormal;
            return;
        }
    }
}

void TsiTCLTKSyn::CommentProc() {
    // #* and /* are a symbol; otherwise both start a comment to the end of the line.
    if (FLine[FRun + 1] == '*') {
        // Only the first character becomes a symbol; the '*' then scans on its own as an unknown
        // character.
        SymbolProc();
        return;
    }
    FTokenID = tkComment;
    SkipToLineEnd();
}

void TsiTCLTKSyn::StringProc() {
    FTokenID = tkString;
    if (FLine[FRun + 1] == '"' && FLine[FRun + 2] == '"') FRun += 2;
    // The increment comes before each test, so the opening quote is never the closer; an unclosed
    // string stops before the CR, LF or end of line, which then scan on their own.
    for (;;) {
        char c = FLine[++FRun];
        if (c == 0 || c == 10 || c == 13) return;
        if (c == '"') {
            ++FRun;
            return;
        }
    }
}

void TsiTCLTKSyn::NumberProc() {
    FTokenID = tkNumber;
    // Digits, E and e continue, so "1.5e3" is one number; a dot followed by another dot ends it,
    // leaving the dots of "1..2" to scan separately.
    for (++FRun;; ++FRun) {
        char c = FLine[FRun];
        if (c == '.') {
            if (FLine[FRun + 1] == '.') break;
        } else if (!((c >= '0' && c <= '9') || c == 'E' || c == 'e')) {
            break;
        }
    }
}

void TsiTCLTKSyn::IdentProc() {
    size_t h = 0;
    const int start = FRun;
    // The hash grows character by character during the scan, so the word is read once. The first
    // list is tested first, so a word in both lists is a reserved word.
    for (unsigned char c; Chars.ident[c = (unsigned char)FLine[FRun]]; ++FRun) h = TUpperKeyWords::Hash(h, c);
    std::string_view word(FLine + start, size_t(FRun - start));
    if (FKeyWords.Contains(h, word)) FTokenID = tkKey;
    else if (FSecondKeyWords.Contains(h, word)) FTokenID = tkSecondKey;
    else FTokenID = tkIdentifier;
}

bool TsiTCLTKSyn::LoadFromRegistry(win::HKEY RootKey, const std::string& KeyPath) {
    bool loaded;
    // A failed keyword load returns before the attributes are read; the editors are rescanned only
    // when a list was actually read.
    if (!FKeyWords.Load(RootKey, KeyPath, loaded)) return false;
    if (loaded) ScanRulesChanged();
    return TteCustomHighLighter::LoadFromRegistry(RootKey, KeyPath);
}

// The second list lives only in forms, as it always has.
bool TsiTCLTKSyn::SaveToRegistry(win::HKEY RootKey, const std::string& KeyPath) {
    // The && stops at a failed keyword save, and the attributes are then not written.
    return FKeyWords.Save(RootKey, KeyPath) && TteCustomHighLighter::SaveToRegistry(RootKey, KeyPath);
}

}  // namespace syntax
