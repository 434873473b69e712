#include "syntax/cpp.h"

#include <cstring>

#include "syntax/keywords.h"

namespace syntax {

using enum TCppTokenKind;
using enum TCppRangeState;

namespace {

// Word hash: A..Z count 1..26, a..z 2..27, digits and underscore 0.
struct CppChars {
    uint8_t hash[256] = {};
    bool ident[256] = {};
    constexpr CppChars() {
        for (int c = 'A'; c <= 'Z'; ++c) hash[c] = uint8_t(c - 'A' + 1);
        for (int c = 'a'; c <= 'z'; ++c) hash[c] = uint8_t(c - 'a' + 2);
        for (int c = 0; c < 256; ++c)
            ident[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    }
};
constexpr CppChars Chars;

const THashedKeywords<TCppTokenKind>& Keywords() {
    static const THashedKeywords<TCppTokenKind> table = [] {
        THashedKeywords<TCppTokenKind> t(207);
        for (const char* w :
             {"asm", "_asm", "__asm", "auto", "__automated", "bool", "break", "case", "catch", "__cdecl", "_cdecl",
              "cdecl", "char", "class", "__classid", "__closure", "const", "const_cast", "continue", "__declspec",
              "delete", "__dispid", "do", "double", "dynamic_cast", "else", "enum", "__except", "explicit",
              "__export", "_export", "extern", "false", "__fastcall", "_fastcall", "__finally", "float", "for",
              "friend", "goto", "if", "__import", "_import", "inline", "int", "__int16", "__int32", "__int64",
              "__int8", "long", "mutable", "namespace", "new", "operator", "__pascal", "_pascal", "pascal",
              "private", "__property", "protected", "public", "__published", "register", "reinterpret_cast",
              "return", "__rtti", "short", "signed", "sizeof", "static", "static_cast", "__stdcall", "_stdcall",
              "struct", "switch", "template", "this", "__thread", "throw", "true", "__try", "try", "typedef",
              "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t",
              "while"}) {
            size_t h = 0;
            for (const char* p = w; *p; ++p) h += Chars.hash[(unsigned char)*p];
            t.Add(h, w, tkKey);
        }
        return t;
    }();
    return table;
}

}  // namespace

TDcjCppSyn::TDcjCppSyn(rtl::TComponent* AOwner) : TteCustomHighLighter(AOwner) {
    FAsmAttri = CreateAttribute("assembler");
    FCommentAttri = CreateAttribute("comment", {fsItalic});
    FDirecAttri = CreateAttribute("preprocessor");
    FIdentifierAttri = CreateAttribute("identifier");
    FInvalidAttri = CreateAttribute("illegal char");
    FKeyAttri = CreateAttribute("reserved word", {fsBold});
    FNumberAttri = CreateAttribute("number");
    FSpaceAttri = CreateAttribute("space");
    FSpaceAttri->SetForeground(clWindow);
    FStringAttri = CreateAttribute("string");
    FSymbolAttri = CreateAttribute("symbol");
    SetAttributesOnChange([this](TteHighLightAttributes* a) { AttributeChanged(a); });
    MakeMethodTables();
    FRange = rsCode;
    FDefaultFilter = "C++ files (*.cpp,*.h,*.hpp)|*.CPP;*.H;*.HPP";
}

void TDcjCppSyn::MakeMethodTables() {
    for (int c = 0; c < 256; ++c) {
        TProc p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::UnknownProc>;
        if (c == 0) p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::NullProc>;
        else if (IsBlank((unsigned char)c)) p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::SpaceProc>;
        else if (c == 10 || c == 13) p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::LineBreakProc>;
        else if (Chars.ident[c] && !(c >= '0' && c <= '9')) p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::IdentProc>;
        else if (c >= '0' && c <= '9') p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::NumberProc>;
        else {
            switch (c) {
                case '#': p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::DirectiveProc>; break;
                case '"': p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::StringProc>; break;
                case '\'': p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::CharProc>; break;
                case '(': case ')': case ',': case '?': case '[': case ']': case '~': p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::SymbolProc>; break;
                case '!': p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::NotProc>; break;
                case '%': p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::ModProc>; break;
                case '&': p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::AndProc>; break;
                case '*': p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::StarProc>; break;
                case '+': p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::PlusProc>; break;
                case '-': p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::MinusProc>; break;
                case '.': p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::DotProc>; break;
                case '/': p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::SlashProc>; break;
                case ':': p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::ColonProc>; break;
                case ';': p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::SemiColonProc>; break;
                case '<': p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::LowerProc>; break;
                case '=': p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::EqualProc>; break;
                case '>': p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::GreaterProc>; break;
                case '^': p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::XorProc>; break;
                case '|': p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::OrProc>; break;
                case '{': p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::BraceOpenProc>; break;
                case '}': p = &CallRoutine<TDcjCppSyn, &TDcjCppSyn::BraceCloseProc>; break;
                default: break;  // $ \ ` @ and 127..255 stay unknown
            }
        }
        FProcTable[c] = p;
    }
}

TIdentChars TDcjCppSyn::GetIdentifierChars() {
    TIdentChars s;
    for (int c = 0; c < 256; ++c) s[size_t(c)] = Chars.ident[c];
    return s;
}

int TDcjCppSyn::GetTokenKind() {
    if ((FRange == rsAsmStatement || FRange == rsAsmBlock) && !FAsmStart && FTokenID != tkComment &&
        FTokenID != tkNull && FTokenID != tkSpace)
        return int(tkAsm);
    return int(FTokenID);
}

void TDcjCppSyn::NextToken() {
    FAsmStart = false;
    FTokenPos = FRun;
    if (FRange == rsCComment || FRange == rsCCommentInAsm || FRange == rsCCommentInAsmBlock) CommentContinue();
    else FProcTable[(unsigned char)FLine[FRun]](*this);
    if (FCanvas) {
        TteHighLightAttributes* const byKind[] = {FAsmAttri, FCommentAttri, FDirecAttri, FIdentifierAttri, FKeyAttri,
                                                  nullptr, FNumberAttri, FSpaceAttri, FStringAttri, FSymbolAttri,
                                                  FInvalidAttri};
        PaintAttribute(byKind[GetTokenKind()]);
    }
}

void TDcjCppSyn::CommentContinue() {
    switch (FLine[FRun]) {
        case 0: NullProc(); return;
        case 10: case 13: LineBreakProc(); return;
        default: break;
    }
    FTokenID = tkComment;
    CommentBody();
}

// Runs to the end of the line, or through */ which ends the comment.
void TDcjCppSyn::CommentBody() {
    if (SkipPast('*', '/'))
        FRange = FRange == rsCCommentInAsm ? rsAsmStatement : FRange == rsCCommentInAsmBlock ? rsAsmBlock : rsCode;
}

void TDcjCppSyn::NullProc() {
    FTokenID = tkNull;
}

void TDcjCppSyn::SpaceProc() {
    FTokenID = tkSpace;
    SkipBlanks();
}

void TDcjCppSyn::LineBreakProc() {
    FTokenID = tkSpace;
    SkipLineBreak();
}

// The directive takes the rest of the line; a /* comment it leaves open goes on into the
// next line, so the range follows comments (outside strings) through the line.
void TDcjCppSyn::DirectiveProc() {
    FTokenID = tkPreprocessor;
    bool inComment = false;
    for (char c; (c = FLine[FRun]) != 0 && c != 10 && c != 13; ++FRun) {
        if (inComment) {
            if (c == '*' && FLine[FRun + 1] == '/') inComment = false, ++FRun;
        } else if (c == '/' && FLine[FRun + 1] == '*') {
            inComment = true;
            ++FRun;
        } else if (c == '/' && FLine[FRun + 1] == '/') {
            SkipToLineEnd();
            break;
        } else if (c == '"' || c == '\'') {
            // A literal, with its backslash escapes, up to its closing quote.
            while (FLine[FRun + 1] && FLine[FRun + 1] != 10 && FLine[FRun + 1] != 13 && FLine[FRun + 1] != c) {
                if (FLine[FRun + 1] == '\\' && FLine[FRun + 2] && FLine[FRun + 2] != 10 && FLine[FRun + 2] != 13) ++FRun;
                ++FRun;
            }
            if (FLine[FRun + 1] == c) ++FRun;
        }
    }
    if (inComment)
        FRange = FRange == rsAsmStatement ? rsCCommentInAsm : FRange == rsAsmBlock ? rsCCommentInAsmBlock : rsCComment;
}

void TDcjCppSyn::StringProc() {
    FTokenID = tkString;
    ++FRun;
    if (FLine[FRun] == '"' && FLine[FRun + 1] == '"') FRun += 2;
    for (char c; (c = FLine[FRun]) != 0 && c != 10 && c != 13 && c != '"';) {
        // A backslash takes an escaped quote, line feed or backslash with it.
        if (c == '\\' && (FLine[FRun + 1] == '"' || FLine[FRun + 1] == 10 || FLine[FRun + 1] == '\\')) ++FRun;
        ++FRun;
    }
    if (FLine[FRun] == '"') ++FRun;
}

void TDcjCppSyn::CharProc() {
    FTokenID = tkString;
    ++FRun;
    for (char c; (c = FLine[FRun]) != 0 && c != 10 && c != 13 && c != '\'';) {
        if (c == '\\' && (FLine[FRun + 1] == '\'' || FLine[FRun + 1] == '\\')) ++FRun;
        ++FRun;
    }
    if (FLine[FRun] == '\'') ++FRun;
}

void TDcjCppSyn::UnknownProc() {
    FTokenID = tkUnknown;
    ++FRun;
}

void TDcjCppSyn::SymbolProc() {
    FTokenID = tkSymbol;
    ++FRun;
}

void TDcjCppSyn::SymbolPair(const char* Seconds) {
    FTokenID = tkSymbol;
    ++FRun;
    if (FLine[FRun] && std::strchr(Seconds, FLine[FRun])) ++FRun;
}

void TDcjCppSyn::NotProc() { SymbolPair("="); }
void TDcjCppSyn::ModProc() { SymbolPair("="); }
void TDcjCppSyn::AndProc() { SymbolPair("&="); }
void TDcjCppSyn::StarProc() { SymbolPair("="); }
void TDcjCppSyn::PlusProc() { SymbolPair("+="); }
void TDcjCppSyn::MinusProc() { SymbolPair("-=>"); }
void TDcjCppSyn::ColonProc() { SymbolPair(":"); }
void TDcjCppSyn::EqualProc() { SymbolPair("="); }
void TDcjCppSyn::XorProc() { SymbolPair("="); }
void TDcjCppSyn::OrProc() { SymbolPair("|="); }

void TDcjCppSyn::DotProc() {
    FTokenID = tkSymbol;
    FRun += (FLine[FRun + 1] == '.' && FLine[FRun + 2] == '.') ? 3 : 1;
}

void TDcjCppSyn::SlashProc() {
    if (FLine[FRun + 1] == '*') {
        FTokenID = tkComment;
        FRange = FRange == rsAsmStatement ? rsCCommentInAsm : FRange == rsAsmBlock ? rsCCommentInAsmBlock : rsCComment;
        FRun += 2;
        CommentBody();
    } else if (FLine[FRun + 1] == '/') {
        FTokenID = tkComment;
        SkipToLineEnd();
    } else {
        SymbolPair("=");
    }
}

void TDcjCppSyn::NumberProc() {
    FTokenID = tkNumber;
    ++FRun;
    for (;;) {
        char c = FLine[FRun];
        if (c == '.') {
            if (FLine[FRun + 1] == '.') break;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == 'L' ||
                     c == 'l' || c == 'U' || c == 'u' || c == 'X' || c == 'x')) {
            break;
        }
        ++FRun;
    }
}

void TDcjCppSyn::SemiColonProc() {
    FTokenID = tkSymbol;
    ++FRun;
    if (FRange == rsAsmStatement) FRange = rsCode;
}

void TDcjCppSyn::LowerProc() {
    FTokenID = tkSymbol;
    if (FLine[FRun + 1] == '<' && FLine[FRun + 2] == '=') FRun += 3;
    else if (FLine[FRun + 1] == '<' || FLine[FRun + 1] == '=') FRun += 2;
    else ++FRun;
}

void TDcjCppSyn::GreaterProc() {
    FTokenID = tkSymbol;
    if (FLine[FRun + 1] == '>' && FLine[FRun + 2] == '=') FRun += 3;
    else if (FLine[FRun + 1] == '>' || FLine[FRun + 1] == '=') FRun += 2;
    else ++FRun;
}

void TDcjCppSyn::BraceOpenProc() {
    FTokenID = tkSymbol;
    ++FRun;
    if (FRange == rsAsmStatement) {
        FRange = rsAsmBlock;
        FAsmStart = true;
    }
}

void TDcjCppSyn::BraceCloseProc() {
    FTokenID = tkSymbol;
    ++FRun;
    if (FRange == rsAsmBlock) FRange = rsCode;
}

void TDcjCppSyn::IdentProc() {
    size_t hash = 0;
    int start = FRun;
    while (Chars.ident[(unsigned char)FLine[FRun]]) hash += Chars.hash[(unsigned char)FLine[FRun++]];
    std::string_view word(FLine + start, size_t(FRun - start));
    if (hash <= 206 && Keywords().Find(hash, word, ExactEqual)) {
        FTokenID = tkKey;
        if (word == "asm" || word == "_asm" || word == "__asm") {
            FRange = rsAsmStatement;
            FAsmStart = true;
        }
    } else {
        FTokenID = tkIdentifier;
    }
}

void TDcjCppSyn::ListUserSchemes(rtl::TStringList& List) {
    ListIdeVersions(IdeProductKey, List);
}

bool TDcjCppSyn::LoadUserScheme(int Index) {
    rtl::TStringList versions;
    ListIdeVersions(IdeProductKey, versions);
    if (Index < 0 || Index >= versions.Count()) return false;
    const bool old = versions[Index].starts_with("1");
    return LoadIdeScheme(IdeProductKey, Index, [](const std::string& v) { return v.starts_with("1"); },
                         {{FAsmAttri, old ? "Plain text" : "Assembler"},
                          {FCommentAttri, "Comment"},
                          {FIdentifierAttri, "Identifier"},
                          {FInvalidAttri, "Illegal Char"},
                          {FKeyAttri, "Reserved word"},
                          {FNumberAttri, "Integer"},
                          {FSpaceAttri, "Whitespace"},
                          {FStringAttri, "String"},
                          {FSymbolAttri, "Symbol"},
                          {FDirecAttri, "Preprocessor"}});
}

}  // namespace syntax
