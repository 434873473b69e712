/*
 * Highlights Java one token at a time. NextToken either continues a block or documentation comment
 * held in the range, or dispatches the current character through the table built in
 * MakeMethodTables. Words go through a hashed keyword table matched case for case; numbers, quoted
 * literals and operators are consumed greedily. '/' chooses between a line comment, a block
 * comment, a documentation comment and a division symbol. A comment still open at the end of a
 * line keeps its range, so the next line resumes it.
 */
#include "syntax/java.h"

#include "syntax/keywords.h"

namespace syntax {

using enum TJavaTokenKind;
using enum TJavaRangeState;

namespace {

// Keyword hash values: A..Z count 1..26, a..z 2..27, everything else 0.
constexpr TWordChars Chars(1, 2, "$");

constexpr size_t KeywordSlots = 173;

const THashedKeywords<TJavaTokenKind>& Keywords() {
    // Built once on first use; IdentProc compares exactly, so Class is an identifier while class
    // is a key.
    static const auto table = MakeKeywords(
        KeywordSlots, Chars,
        {"abstract", "boolean", "break", "byte", "case", "catch", "char", "class", "const", "continue",
         "default", "do", "double", "else", "extends", "false", "final", "finally", "float", "for", "goto", "if",
         "implements", "import", "instanceof", "int", "interface", "long", "native", "new", "null", "package",
         "private", "protected", "public", "return", "short", "static", "strictfp", "super", "switch",
         "synchronized", "this", "throw", "throws", "transient", "true", "try", "void", "volatile", "while"},
        tkKey);
    return table;
}

// tkUnknown uses the same attribute name as tkInvalid.
constexpr TTokenAttribute<TJavaTokenKind> Tokens[] = {
    {tkComment, "comment", {fsItalic}},
    {tkDocument, "documentation", {fsItalic}},
    {tkIdentifier, "identifier"},
    {tkInvalid, "invalid symbol"},
    {tkKey, "reserved word", {fsBold}},
    {tkNumber, "number"},
    {tkSpace, "space", {}, clWindow},
    {tkString, "string"},
    {tkSymbol, "symbol"},
    {tkUnknown, "invalid symbol"},
};

}  // namespace

TDcjJavaSyn::TDcjJavaSyn(rtl::TComponent* AOwner) : TTableHighLighter(AOwner, Tokens, rsNormal, &Chars) {
    MakeMethodTables();
    FDefaultFilter = "Java files (*.java)|*.JAVA";
}

void TDcjJavaSyn::MakeMethodTables() {
    // UnknownProc is the default; later calls replace earlier ones, so the order of these calls
    // decides which proc owns a character.
    InitMethodTable(&Call<&TDcjJavaSyn::UnknownProc>);
    SetProcs('0', '9', &Call<&TDcjJavaSyn::NumberProc>);
    SetIdentProcs(Chars, &Call<&TDcjJavaSyn::IdentProc>);
    SetProcs("/", &Call<&TDcjJavaSyn::SlashProc>);
    SetProcs("\"", &Call<&TDcjJavaSyn::StringProc>);
    SetProcs("'", &Call<&TDcjJavaSyn::CharProc>);
    SetProcs("!=*%^", &Call<&TDcjJavaSyn::EqualFollowsProc>);
    SetProcs("&", &Call<&TDcjJavaSyn::AndProc>);
    SetProcs("|", &Call<&TDcjJavaSyn::OrProc>);
    SetProcs("+", &Call<&TDcjJavaSyn::PlusProc>);
    SetProcs("-", &Call<&TDcjJavaSyn::MinusProc>);
    SetProcs("<", &Call<&TDcjJavaSyn::LowerProc>);
    SetProcs(">", &Call<&TDcjJavaSyn::GreaterProc>);
    SetProcs("()[]{}.:;?~", &Call<&TDcjJavaSyn::SymbolProc>);
    SetProcs(",#@", &Call<&TDcjJavaSyn::InvalidProc>);  // \ ` and 127..255 stay unknown
}

void TDcjJavaSyn::NextToken() {
    FTokenPos = FRun;
    // Any range other than the two comment ranges is reset to rsNormal before dispatch.
    if (FRange == rsComment || FRange == rsDocument) {
        CommentContinue();
    } else {
        FRange = rsNormal;
        Dispatch();
    }
    PaintToken(FTokenID);
}

void TDcjJavaSyn::CommentContinue() {
    if (ScanLineEnd()) return;
    // The kind follows the range, so a documentation comment keeps its colour on later lines.
    FTokenID = FRange == rsDocument ? tkDocument : tkComment;
    CommentBody();
}

void TDcjJavaSyn::CommentBody() {
    for (char c; (c = FLine[FRun]) != 0 && c != 10 && c != 13; ++FRun) {
        if (c == '*' && FLine[FRun + 1] == '/') {
            FRun += 2;
            FRange = rsNormal;
            return;
        }
    }
}

void TDcjJavaSyn::SlashProc() {
    switch (FLine[FRun + 1]) {
        case '/':
            FTokenID = tkComment;
            SkipToLineEnd();
            break;
        case '*':
            // The close is looked for right after the opening pair, so /**/ closes at once.
            if (FLine[FRun + 2] == '*') {
                FTokenID = tkDocument;
                FRange = rsDocument;
            } else {
                FTokenID = tkComment;
                FRange = rsComment;
            }
            FRun += 2;
            CommentBody();
            break;
        case '=':
            FTokenID = tkSymbol;
            FRun += 2;
            break;
        default:
            FTokenID = tkSymbol;
            ++FRun;
            break;
    }
}

// FRun starts on the opening quote. Example on "a\"b": the backslash skips the quote after it, the
// scan stops on the final quote at offset 5, and the token takes six characters, closing quote
// included.
void TDcjJavaSyn::LiteralBody(char Quote) {
    for (;;) {
        char c = FLine[FRun];
        if (c == 0 || c == 10 || c == 13) break;
        // An escaped backslash must not escape the closing quote after it.
        if (c == '\\' && (FLine[FRun + 1] == Quote || FLine[FRun + 1] == '\\')) ++FRun;
        if (FLine[++FRun] == Quote) break;
    }
    if (FLine[FRun]) ++FRun;
}

void TDcjJavaSyn::StringProc() {
    FTokenID = tkString;
    // Three quotes in a row are taken as one opener, and the literal then ends at the next quote;
    // two quotes followed by anything else fall through as an empty string.
    if (FLine[FRun + 1] == '"' && FLine[FRun + 2] == '"') FRun += 2;
    LiteralBody('"');
}

void TDcjJavaSyn::CharProc() {
    FTokenID = tkString;
    LiteralBody('\'');
}

void TDcjJavaSyn::NumberProc() {
    FTokenID = tkNumber;
    // The first digit is already known. The loop takes digits, hex letters, x, L and '-', so 0x1FL
    // and 1e-5 are one token each; a '.' is taken unless another '.' follows, so in 1..5 the
    // number ends at 1.
    for (++FRun;; ++FRun) {
        char c = FLine[FRun];
        if (c == '.') {
            if (FLine[FRun + 1] == '.') break;
        } else if (!((c >= '0' && c <= '9') || c == '-' || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') ||
                     c == 'L' || c == 'l' || c == 'X' || c == 'x')) {
            break;
        }
    }
}

void TDcjJavaSyn::IdentProc() {
    KeywordOrIdent(Chars, Keywords(), ExactEqual, tkIdentifier);
}

void TDcjJavaSyn::EqualFollowsProc() { SymbolPair("="); }
void TDcjJavaSyn::AndProc() { SymbolPair("&="); }
void TDcjJavaSyn::OrProc() { SymbolPair("|="); }
void TDcjJavaSyn::PlusProc() { SymbolPair("+="); }
void TDcjJavaSyn::MinusProc() { SymbolPair("-="); }

void TDcjJavaSyn::LowerProc() {
    FTokenID = tkSymbol;
    // Takes <, <=, << or <<=; the third character is read only when the second is '<'.
    if (FLine[FRun + 1] == '<') FRun += FLine[FRun + 2] == '=' ? 3 : 2;
    else FRun += FLine[FRun + 1] == '=' ? 2 : 1;
}

void TDcjJavaSyn::GreaterProc() {
    FTokenID = tkSymbol;
    const char* p = FLine + FRun;
    // Longest match first: >>>= takes four characters, >>> and >>= three, >> and >= two.
    if (p[1] == '>' && p[2] == '>') FRun += p[3] == '=' ? 4 : 3;
    else if (p[1] == '>') FRun += p[2] == '=' ? 3 : 2;
    else FRun += p[1] == '=' ? 2 : 1;
}

void TDcjJavaSyn::InvalidProc() {
    OneChar(tkInvalid);
}

}  // namespace syntax
