#include "syntax/cpp.h"

#include "syntax/color_schemes.h"
#include "syntax/keywords.h"

namespace syntax {

using enum TCppTokenKind;
using enum TCppRangeState;

namespace {

// Word hash: A..Z count 1..26, a..z 2..27, digits and underscore 0.
constexpr TWordChars Chars(1, 2);

// Matching is exact, so keywords are case-sensitive: "If" is an identifier.
const THashedKeywords<TCppTokenKind>& Keywords() {
    static const auto table = MakeKeywords(
        207, Chars,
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
         "while"},
        tkKey);
    return table;
}

// tkNull has no entry, and tkSpace alone gets a default background, clWindow.
constexpr TTokenAttribute<TCppTokenKind> Tokens[] = {
    {tkAsm, "assembler"},
    {tkComment, "comment", {fsItalic}},
    {tkPreprocessor, "preprocessor"},
    {tkIdentifier, "identifier"},
    {tkKey, "reserved word", {fsBold}},
    {tkNumber, "number"},
    {tkSpace, "space", {}, clWindow},
    {tkString, "string"},
    {tkSymbol, "symbol"},
    {tkUnknown, "illegal char"},
};

}  // namespace

TDcjCppSyn::TDcjCppSyn(rtl::TComponent* AOwner) : TTableHighLighter(AOwner, Tokens, rsCode, &Chars) {
    MakeMethodTables();
    FDefaultFilter = "C++ files (*.cpp,*.h,*.hpp)|*.CPP;*.H;*.HPP";
}

void TDcjCppSyn::MakeMethodTables() {
    // Every character first gets UnknownProc and the calls below override their own, so this call
    // must stay first. Digits are set after SetIdentProcs, so NumberProc handles a leading digit.
    InitMethodTable(&Call<&TDcjCppSyn::UnknownProc>);  // $ \ ` @ and 127..255
    SetIdentProcs(Chars, &Call<&TDcjCppSyn::IdentProc>);
    SetProcs('0', '9', &Call<&TDcjCppSyn::NumberProc>);
    SetProcs("#", &Call<&TDcjCppSyn::DirectiveProc>);
    SetProcs("\"", &Call<&TDcjCppSyn::StringProc>);
    SetProcs("'", &Call<&TDcjCppSyn::CharProc>);
    SetProcs("(),?[]~", &Call<&TDcjCppSyn::SymbolProc>);
    SetProcs("!", &Call<&TDcjCppSyn::NotProc>);
    SetProcs("%", &Call<&TDcjCppSyn::ModProc>);
    SetProcs("&", &Call<&TDcjCppSyn::AndProc>);
    SetProcs("*", &Call<&TDcjCppSyn::StarProc>);
    SetProcs("+", &Call<&TDcjCppSyn::PlusProc>);
    SetProcs("-", &Call<&TDcjCppSyn::MinusProc>);
    SetProcs(".", &Call<&TDcjCppSyn::DotProc>);
    SetProcs("/", &Call<&TDcjCppSyn::SlashProc>);
    SetProcs(":", &Call<&TDcjCppSyn::ColonProc>);
    SetProcs(";", &Call<&TDcjCppSyn::SemiColonProc>);
    SetProcs("<", &Call<&TDcjCppSyn::LowerProc>);
    SetProcs("=", &Call<&TDcjCppSyn::EqualProc>);
    SetProcs(">", &Call<&TDcjCppSyn::GreaterProc>);
    SetProcs("^", &Call<&TDcjCppSyn::XorProc>);
    SetProcs("|", &Call<&TDcjCppSyn::OrProc>);
    SetProcs("{", &Call<&TDcjCppSyn::BraceOpenProc>);
    SetProcs("}", &Call<&TDcjCppSyn::BraceCloseProc>);
}

// Inside an asm range, every token except comments, spaces, tkNull and the one that opened the
// range is reported as tkAsm. For asm mov ax, 1; the word asm stays a keyword and mov, ax and 1
// are tkAsm. The ';' is a symbol because SemiColonProc has already set rsCode when this runs.
int TDcjCppSyn::GetTokenKind() {
    if ((FRange == rsAsmStatement || FRange == rsAsmBlock) && !FAsmStart && FTokenID != tkComment &&
        FTokenID != tkNull && FTokenID != tkSpace)
        return int(tkAsm);
    return int(FTokenID);
}

void TDcjCppSyn::NextToken() {
    // Cleared for every token, so only a token whose handler sets it escapes tkAsm.
    FAsmStart = false;
    FTokenPos = FRun;
    if (FRange == rsCComment || FRange == rsCCommentInAsm || FRange == rsCCommentInAsmBlock) CommentContinue();
    else Dispatch();
    PaintToken(TCppTokenKind(GetTokenKind()));
}

void TDcjCppSyn::CommentContinue() {
    if (ScanLineEnd()) return;
    FTokenID = tkComment;
    CommentBody();
}

// Runs to the end of the line, or through */ which ends the comment.
void TDcjCppSyn::CommentBody() {
    if (SkipPast('*', '/'))
        FRange = FRange == rsCCommentInAsm ? rsAsmStatement : FRange == rsCCommentInAsmBlock ? rsAsmBlock : rsCode;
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
    // Two quotes right after the opening one are stepped over, so """a" is one token rather than
    // "" followed by more.
    if (FLine[FRun] == '"' && FLine[FRun + 1] == '"') FRun += 2;
    for (char c; (c = FLine[FRun]) != 0 && c != 10 && c != 13 && c != '"';) {
        // A backslash takes an escaped quote, line feed or backslash with it.
        if (c == '\\' && (FLine[FRun + 1] == '"' || FLine[FRun + 1] == 10 || FLine[FRun + 1] == '\\')) ++FRun;
        ++FRun;
    }
    // The closing quote, when found, is part of the token. An unclosed string stops before the
    // line end.
    if (FLine[FRun] == '"') ++FRun;
}

// Character literals share the string kind. A backslash before ' or before another backslash is
// taken with it, so '\'' is one token.
void TDcjCppSyn::CharProc() {
    FTokenID = tkString;
    ++FRun;
    for (char c; (c = FLine[FRun]) != 0 && c != 10 && c != 13 && c != '\'';) {
        if (c == '\\' && (FLine[FRun + 1] == '\'' || FLine[FRun + 1] == '\\')) ++FRun;
        ++FRun;
    }
    if (FLine[FRun] == '\'') ++FRun;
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
    // Three dots make one ellipsis token; two dots are two separate tokens.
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
    // The first digit is already taken. Hex digits, the letters L, U and X, and dots are accepted,
    // so 0x1FUL and 3.14 are single tokens; a dot followed by another dot ends the number.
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
    // ';' ends an asm statement but not an asm block.
    if (FRange == rsAsmStatement) FRange = rsCode;
}

void TDcjCppSyn::LowerProc() {
    FTokenID = tkSymbol;
    // <<= is taken whole, << and <= as two characters, anything else as one.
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
    // Only a '{' right after asm turns the statement into a block, and FAsmStart keeps the brace
    // itself from being painted as assembler.
    if (FRange == rsAsmStatement) {
        FRange = rsAsmBlock;
        FAsmStart = true;
    }
}

void TDcjCppSyn::BraceCloseProc() {
    FTokenID = tkSymbol;
    ++FRun;
    // The first '}' ends the block; braces inside it are not counted.
    if (FRange == rsAsmBlock) FRange = rsCode;
}

void TDcjCppSyn::IdentProc() {
    size_t hash;
    std::string_view word = ScanWord(Chars, hash);
    if (Keywords().Find(hash, word, ExactEqual)) {
        FTokenID = tkKey;
        // Any of the three spellings starts an asm statement, and FAsmStart lets the keyword
        // itself keep the reserved-word colour.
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
    // Versions whose name starts with "1" use the old layout, where the assembler attribute takes
    // the "Plain text" element. The same test is passed to LoadIdeScheme to pick the key layout.
    const bool old = versions[Index].starts_with("1");
    return LoadIdeScheme(*this, IdeProductKey, Index, [](const std::string& v) { return v.starts_with("1"); },
                         {{AsmAttri(), old ? "Plain text" : "Assembler"},
                          {CommentAttri(), "Comment"},
                          {IdentifierAttri(), "Identifier"},
                          {InvalidAttri(), "Illegal Char"},
                          {KeyAttri(), "Reserved word"},
                          {NumberAttri(), "Integer"},
                          {SpaceAttri(), "Whitespace"},
                          {StringAttri(), "String"},
                          {SymbolAttri(), "Symbol"},
                          {DirecAttri(), "Preprocessor"}});
}

}  // namespace syntax
