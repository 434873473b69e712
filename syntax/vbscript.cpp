/*
 * Highlights VBScript with the shared table scanner, line by line: no routine changes the range,
 * so each line scans the same whatever came before it. NextToken dispatches on the first character
 * and paints only the settings that differ from the canvas. Reserved words sit in a hashed table
 * built on first use and match regardless of case through equal character values.
 */
#include "syntax/vbscript.h"

#include "syntax/keywords.h"

namespace syntax {

using enum TVbsTokenKind;

namespace {

// Keyword hash values: letters 1..26 in either case, underscore 31, anything else 0.
constexpr TWordChars Chars(1, 1, {}, 31);

constexpr size_t KeywordSlots = 134;

// Built once, on the first call. "Dim" sums 4+9+13 = 26, and "property", listed in lower case,
// still matches "Property" because both cases share values.
const THashedKeywords<TVbsTokenKind>& Keywords() {
    static const auto table = MakeKeywords(
        KeywordSlots, Chars,
        {"And", "Call", "Case", "Class", "Const", "Dim", "Do", "Each", "Else", "End", "Eqv", "Erase", "Error",
         "Exit", "Explicit", "For", "Function", "Get", "If", "Imp", "Is", "Let", "Loop", "Mod", "Next", "Not",
         "On", "Option", "Or", "Private", "property", "Public", "Randomize", "ReDim", "Rem", "Select", "Set",
         "Sub", "Then", "Wend", "While", "Xor"},
        tkKey);
    return table;
}

// tkUnknown shares the identifier attribute, in line with UnknownProc scanning such characters as
// identifiers.
constexpr TTokenAttribute<TVbsTokenKind> Tokens[] = {
    {tkComment, "comment", {fsItalic}},
    {tkIdentifier, "identifier"},
    {tkKey, "reserved word", {fsBold}},
    {tkNumber, "number"},
    {tkSpace, "space"},
    {tkString, "string"},
    {tkSymbol, "symbol"},
    {tkUnknown, "identifier"},
};

}  // namespace

// Passing &Chars makes GetIdentifierChars report letters, digits and the underscore.
TlbVbsSyn::TlbVbsSyn(rtl::TComponent* AOwner) : TTableHighLighter(AOwner, Tokens, 1, &Chars) {
    MakeMethodTables();
    FDefaultFilter = "VBScript files (*.vbs)|*.VBS";
}

void TlbVbsSyn::MakeMethodTables() {
    // ! $ % ? [ \ ] @ ` | ~ and 127..255 are one-character identifiers.
    InitMethodTable(&Call<&TlbVbsSyn::UnknownProc>);
    SetProcs('0', '9', &Call<&TlbVbsSyn::NumberProc>);
    SetIdentProcs(Chars, &Call<&TlbVbsSyn::IdentProc>);
    SetProcs("'", &Call<&TlbVbsSyn::ApostropheProc>);
    SetProcs("\"", &Call<&TlbVbsSyn::StringProc>);
    SetProcs("#", &Call<&TlbVbsSyn::DateProc>);
    SetProcs("<", &Call<&TlbVbsSyn::LowerProc>);
    SetProcs(">", &Call<&TlbVbsSyn::GreaterProc>);
    SetProcs("&()*+,-./:;=^{}", &Call<&TlbVbsSyn::SymbolProc>);
}

void TlbVbsSyn::NextToken() {
    FTokenPos = FRun;
    Dispatch();
    // The line end is left unpainted.
    if (FTokenID != tkNull) PaintTokenChanges(FTokenID);
}

void TlbVbsSyn::ApostropheProc() {
    FTokenID = tkComment;
    SkipToLineEnd();
}

void TlbVbsSyn::QuotedBody(char Quote) {
    for (;;) {
        char c = FLine[FRun];
        if (c == 0 || c == 10 || c == 13) break;
        // Each step tests the character after the current one, so the opening quote is never its
        // own closer.
        if (FLine[++FRun] == Quote) break;
    }
    if (FLine[FRun]) ++FRun;
}

void TlbVbsSyn::StringProc() {
    FTokenID = tkString;
    // A doubled quote inside, as in "a""b", ends the first string: it scans as the adjacent
    // strings "a" and "b".
    if (FLine[FRun + 1] == '"' && FLine[FRun + 2] == '"') FRun += 2;
    QuotedBody('"');
}

void TlbVbsSyn::DateProc() {
    FTokenID = tkString;
    QuotedBody('#');
}

void TlbVbsSyn::NumberProc() {
    FTokenID = tkNumber;
    // Digits, '.', E and e continue the number, so "1.5E3" is one token, while a sign ends it.
    for (char c = FLine[++FRun]; (c >= '0' && c <= '9') || c == '.' || c == 'E' || c == 'e'; c = FLine[++FRun]) {
    }
}

void TlbVbsSyn::IdentProc() {
    KeywordOrIdent(Chars, Keywords(), SameValues<Chars>, tkIdentifier);
}

void TlbVbsSyn::LowerProc() {
    // '<' pairs with '=' or '>' into "<=" or "<>"; '>' pairs only with '='.
    SymbolPair("=>");
}

void TlbVbsSyn::GreaterProc() {
    SymbolPair("=");
}

void TlbVbsSyn::UnknownProc() {
    OneChar(tkIdentifier);
}

}  // namespace syntax
