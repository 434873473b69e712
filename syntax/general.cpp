#include "syntax/general.h"

#include "syntax/color_schemes.h"

#include <algorithm>

namespace syntax {

using enum TGeneralTokenKind;
using enum TGeneralRangeState;

namespace {

constexpr TWordChars Chars(0, 0);

constexpr TTokenAttribute<TGeneralTokenKind> Tokens[] = {
    {tkComment, "comment", {fsItalic}},
    {tkIdentifier, "identifier"},
    {tkKey, "reserved word", {fsBold}},
    {tkNumber, "number"},
    {tkSpace, "space"},
    {tkString, "string"},
    {tkSymbol, "symbol"},
    {tkUnknown, "symbol"},
};

}  // namespace

TteGeneralSyn::TteGeneralSyn(rtl::TComponent* AOwner) : TTableHighLighter(AOwner, Tokens, rsCode) {
    FKeyWords.SetSorted(true);
    FKeyWords.Duplicates = rtl::TDuplicates::dupIgnore;
    MakeMethodTables();
}

void TteGeneralSyn::MakeMethodTables() {
    InitMethodTable(&Call<&TteGeneralSyn::UnknownProc>);
    SetProcs('0', '9', &Call<&TteGeneralSyn::NumberProc>);
    SetIdentProcs(Chars, &Call<&TteGeneralSyn::IdentProc>);
    SetProcs("#", &Call<&TteGeneralSyn::AsciiCharProc>);
    SetProcs("$", &Call<&TteGeneralSyn::IntegerProc>);
    SetProcs("'", &Call<&TteGeneralSyn::StringProc>);
    SetProcs("(", &Call<&TteGeneralSyn::RoundOpenProc>);
    SetProcs("{", &Call<&TteGeneralSyn::BraceOpenProc>);
    SetProcs("/", &Call<&TteGeneralSyn::SlashProc>);
    SetProcs(";", &Call<&TteGeneralSyn::SemiColonProc>);
}

void TteGeneralSyn::SetComments(CommentStyles Value) {
    FComments = Value;
    ScanRulesChanged();
}

void TteGeneralSyn::SetKeyWords(rtl::TStringList& Value) {
    const bool sorted = Value.Sorted();
    Value.SetSorted(false);  // a sorted list refuses Put
    for (int i = 0; i < Value.Count(); ++i) Value.Put(i, rtl::UpperCase(Value[i]));
    Value.SetSorted(sorted);
    // The words go back through the list's text, so FKeyWords takes a copy and not Value itself.
    TakeKeyWords(Value.Text());
}

void TteGeneralSyn::TakeKeyWords(std::string_view Text) {
    // Both stores are cleared first, so words from an earlier list do not linger.
    FKeyWords.Clear();
    FKeyIndex.clear();
    rtl::TStringList words;
    words.SetText(Text);
    for (int i = 0; i < words.Count(); ++i) {
        // Every keyword gets the case rule of the lookup, wherever it came from.
        std::string w = rtl::UpperCase(words[i]);
        FKeyWords.Add(w);
        FKeyIndex.push_back(std::move(w));
    }
    // After upper-casing, "begin" and "BEGIN" are the same string, so sort plus unique keeps a
    // single "BEGIN" in the index.
    std::sort(FKeyIndex.begin(), FKeyIndex.end());
    FKeyIndex.erase(std::unique(FKeyIndex.begin(), FKeyIndex.end()), FKeyIndex.end());
    ScanRulesChanged();
}

bool TteGeneralSyn::IsKeyWord(std::string_view Word) const {
    // With no keywords, every word is an identifier and nothing is copied.
    if (FKeyIndex.empty()) return false;
    char buf[64];
    std::string big;
    std::string_view key;
    // Words of up to 64 bytes are upper-cased into a stack buffer by ASCII rule only ("begin"
    // becomes "BEGIN"); longer ones go through rtl::UpperCase.
    if (Word.size() <= sizeof buf) {
        for (size_t i = 0; i < Word.size(); ++i) buf[i] = (Word[i] >= 'a' && Word[i] <= 'z') ? char(Word[i] - 32) : Word[i];
        key = std::string_view(buf, Word.size());
    } else {
        big = rtl::UpperCase(Word);
        key = big;
    }
    // Plain byte comparison, the same order std::sort gave FKeyIndex, which binary_search needs.
    return std::binary_search(FKeyIndex.begin(), FKeyIndex.end(), key,
                              [](std::string_view a, std::string_view b) { return a < b; });
}

void TteGeneralSyn::NextToken() {
    FTokenPos = FRun;
    // Any of the three comment states means a comment is still open from an earlier line; rsCode
    // dispatches on the next character.
    if (FRange == rsStarComment || FRange == rsBraceComment || FRange == rsCComment) CommentContinue();
    else Dispatch();
    PaintToken(FTokenID);
}

void TteGeneralSyn::CommentContinue() {
    if (ScanLineEnd()) return;
    FTokenID = tkComment;
    if (FRange == rsStarComment) StarCommentBody();
    else if (FRange == rsBraceComment) BraceCommentBody();
    else CCommentBody();
}

void TteGeneralSyn::StarCommentBody() {
    // SkipPast fails when the line ends first, so the range stays open and the next line continues
    // the comment.
    if (SkipPast('*', ')')) FRange = rsCode;
}

void TteGeneralSyn::BraceCommentBody() {
    if (SkipPast('}')) FRange = rsCode;
}
void TteGeneralSyn::CCommentBody() {
    if (SkipPast('*', '/')) FRange = rsCode;
}

void TteGeneralSyn::AsciiCharProc() {
    FTokenID = tkString;
    SkipPrefixedDigits(false);
}

void TteGeneralSyn::IntegerProc() {
    FTokenID = tkNumber;
    SkipPrefixedDigits(true);
}

void TteGeneralSyn::StringProc() {
    FTokenID = tkString;
    SkipQuoted('\'');
}

void TteGeneralSyn::RoundOpenProc() {
    FTokenID = tkSymbol;
    // With the ANSI style, "(*" opens a comment and "(." is taken as one two-character symbol;
    // otherwise "(" is a symbol of its own.
    if (FComments.Contains(csAnsiStyle)) {
        if (FLine[FRun + 1] == '*') {
            FTokenID = tkComment;
            FRange = rsStarComment;
            FRun += 2;
            // The body is scanned at once, so "(* x *)" on one line is one token and the range is
            // back to rsCode.
            StarCommentBody();
            return;
        }
        if (FLine[FRun + 1] == '.') {
            FRun += 2;
            return;
        }
    }
    ++FRun;
}

void TteGeneralSyn::BraceOpenProc() {
    // With the Pascal style, every '{' opens a comment; otherwise it is a symbol.
    if (FComments.Contains(csPasStyle)) {
        FTokenID = tkComment;
        FRange = rsBraceComment;
        ++FRun;
        BraceCommentBody();
        return;
    }
    FTokenID = tkSymbol;
    ++FRun;
}

void TteGeneralSyn::SlashProc() {
    if (FLine[FRun + 1] == '*' && FComments.Contains(csCStyle)) {
        FTokenID = tkComment;
        FRange = rsCComment;
        FRun += 2;
        CCommentBody();
    } else if (FLine[FRun + 1] == '/') {
        FTokenID = tkComment;
        SkipToLineEnd();
    } else {
        FTokenID = tkSymbol;
        ++FRun;
    }
}

void TteGeneralSyn::SemiColonProc() {
    // Either the assembler or the Basic style makes ';' start a comment to the line end.
    if (FComments.Contains(csAsmStyle) || FComments.Contains(csBasStyle)) {
        FTokenID = tkComment;
        SkipToLineEnd();
        return;
    }
    FTokenID = tkSymbol;
    ++FRun;
}

void TteGeneralSyn::NumberProc() {
    FTokenID = tkNumber;
    // "3.14e5" is one number, but in "1..9" the number stops before "..", so the range operator is
    // not taken into it.
    SkipDecimalNumber();
}

void TteGeneralSyn::IdentProc() {
    const int start = FRun;
    while (Chars.ident[(unsigned char)FLine[FRun]]) ++FRun;
    FTokenID = IsKeyWord(std::string_view(FLine + start, size_t(FRun - start))) ? tkKey : tkIdentifier;
}

bool TteGeneralSyn::LoadFromRegistry(win::HKEY RootKey, const std::string& KeyPath) {
    std::vector<std::optional<std::string>> values;
    // Failing to read makes the whole load fail without loading the attributes; a missing value
    // keeps the current keywords.
    if (!ReadRegistryStrings(RootKey, KeyPath, {"KeyWords"}, values)) return false;
    if (values[0]) TakeKeyWords(*values[0]);
    return TteCustomHighLighter::LoadFromRegistry(RootKey, KeyPath);
}

bool TteGeneralSyn::SaveToRegistry(win::HKEY RootKey, const std::string& KeyPath) {
    // The attributes are saved only when the keyword list was written.
    if (!WriteRegistryStrings(RootKey, KeyPath, {{"KeyWords", WordListText(FKeyWords)}})) return false;
    return TteCustomHighLighter::SaveToRegistry(RootKey, KeyPath);
}

}  // namespace syntax
