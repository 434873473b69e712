#include "syntax/tcltk.h"

namespace syntax {

using enum TTclTokenKind;
using enum TTclRangeState;

namespace {

struct TclChars {
    bool ident[256] = {};
    constexpr TclChars() {
        for (int c = 0; c < 256; ++c)
            ident[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    }
};
constexpr TclChars Chars;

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

}  // namespace

TsiTCLTKSyn::TsiTCLTKSyn(rtl::TComponent* AOwner) : TteCustomHighLighter(AOwner) {
    FKeyWords.Replace(DefaultKeyWords());
    FCommentAttri = new TteHighLightAttributes("comment");
    FCommentAttri->SetStyle({fsItalic});
    FIdentifierAttri = new TteHighLightAttributes("identifier");
    FKeyAttri = new TteHighLightAttributes("reserved word");
    FKeyAttri->SetStyle({fsBold});
    FSecondKeyAttri = new TteHighLightAttributes("second reserved word");
    FSecondKeyAttri->SetStyle({fsBold});
    FNumberAttri = new TteHighLightAttributes("number");
    FSpaceAttri = new TteHighLightAttributes("space");
    FStringAttri = new TteHighLightAttributes("string");
    FSymbolAttri = new TteHighLightAttributes("symbol");
    for (auto* a : {FCommentAttri, FIdentifierAttri, FKeyAttri, FSecondKeyAttri, FNumberAttri, FSpaceAttri,
                    FStringAttri, FSymbolAttri})
        AddAttribute(a);
    SetAttributesOnChange([this](TteHighLightAttributes* a) { AttributeChanged(a); });
    MakeMethodTables();
}

void TsiTCLTKSyn::MakeMethodTables() {
    for (int c = 0; c < 256; ++c) {
        TProc p = &CallRoutine<TsiTCLTKSyn, &TsiTCLTKSyn::UnknownProc>;
        if (c == 0) p = &CallRoutine<TsiTCLTKSyn, &TsiTCLTKSyn::NullProc>;
        else if (IsBlank((unsigned char)c)) p = &CallRoutine<TsiTCLTKSyn, &TsiTCLTKSyn::SpaceProc>;
        else if (c == 10 || c == 13) p = &CallRoutine<TsiTCLTKSyn, &TsiTCLTKSyn::LineBreakProc>;
        else if (c == '#' || c == '/') p = &CallRoutine<TsiTCLTKSyn, &TsiTCLTKSyn::CommentProc>;
        else if (c == '"') p = &CallRoutine<TsiTCLTKSyn, &TsiTCLTKSyn::StringProc>;
        else if (c >= '0' && c <= '9') p = &CallRoutine<TsiTCLTKSyn, &TsiTCLTKSyn::NumberProc>;
        else if (Chars.ident[c]) p = &CallRoutine<TsiTCLTKSyn, &TsiTCLTKSyn::IdentProc>;
        else if (c == '(' || c == ';' || c == '{') p = &CallRoutine<TsiTCLTKSyn, &TsiTCLTKSyn::SymbolProc>;
        FProcTable[c] = p;
    }
}

void TsiTCLTKSyn::SetKeyWords(rtl::TStringList& Value) {
    FKeyWords.Assign(Value);
    ScanRulesChanged();
}

void TsiTCLTKSyn::SetSecondKeyWords(rtl::TStringList& Value) {
    FSecondKeyWords.Assign(Value);
    ScanRulesChanged();
}

void TsiTCLTKSyn::NextToken() {
    FTokenPos = FRun;
    if (FRange == rsAnsiComment || FRange == rsBraceComment || FRange == rsCComment)
        CommentContinue();
    else
        FProcTable[(unsigned char)FLine[FRun]](*this);
    if (!FCanvas) return;
    switch (FTokenID) {
        case tkComment: PaintAttribute(FCommentAttri); break;
        case tkIdentifier: PaintAttribute(FIdentifierAttri); break;
        case tkKey: PaintAttribute(FKeyAttri); break;
        case tkSecondKey: PaintAttribute(FSecondKeyAttri); break;
        case tkNumber: PaintAttribute(FNumberAttri); break;
        case tkSpace: PaintAttribute(FSpaceAttri); break;
        case tkString: PaintAttribute(FStringAttri); break;
        case tkSymbol:
        case tkUnknown: PaintAttribute(FSymbolAttri); break;
        case tkNull: break;
    }
}

void TsiTCLTKSyn::CommentContinue() {
    switch (FLine[FRun]) {
        case 0: NullProc(); return;
        case 10: case 13: LineBreakProc(); return;
        default: break;
    }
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

void TsiTCLTKSyn::NullProc() {
    FTokenID = tkNull;
}

void TsiTCLTKSyn::SpaceProc() {
    FTokenID = tkSpace;
    SkipBlanks();
}

void TsiTCLTKSyn::LineBreakProc() {
    FTokenID = tkSpace;
    SkipLineBreak();
}

void TsiTCLTKSyn::CommentProc() {
    // #* and /* are a symbol; otherwise both start a comment to the end of the line.
    if (FLine[FRun + 1] == '*') {
        SymbolProc();
        return;
    }
    FTokenID = tkComment;
    SkipToLineEnd();
}

void TsiTCLTKSyn::StringProc() {
    FTokenID = tkString;
    if (FLine[FRun + 1] == '"' && FLine[FRun + 2] == '"') FRun += 2;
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
    for (unsigned char c; Chars.ident[c = (unsigned char)FLine[FRun]]; ++FRun) h = TUpperKeyWords::Hash(h, c);
    std::string_view word(FLine + start, size_t(FRun - start));
    if (FKeyWords.Contains(h, word)) FTokenID = tkKey;
    else if (FSecondKeyWords.Contains(h, word)) FTokenID = tkSecondKey;
    else FTokenID = tkIdentifier;
}

void TsiTCLTKSyn::SymbolProc() {
    FTokenID = tkSymbol;
    ++FRun;
}

void TsiTCLTKSyn::UnknownProc() {
    FTokenID = tkUnknown;
    ++FRun;
}

bool TsiTCLTKSyn::LoadFromRegistry(win::HKEY RootKey, const std::string& KeyPath) {
    bool loaded;
    if (!FKeyWords.Load(RootKey, KeyPath, loaded)) return false;
    if (loaded) ScanRulesChanged();
    return TteCustomHighLighter::LoadFromRegistry(RootKey, KeyPath);
}

// The second list lives only in forms, as it always has.
bool TsiTCLTKSyn::SaveToRegistry(win::HKEY RootKey, const std::string& KeyPath) {
    return FKeyWords.Save(RootKey, KeyPath) && TteCustomHighLighter::SaveToRegistry(RootKey, KeyPath);
}

}  // namespace syntax
