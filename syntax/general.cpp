#include "syntax/general.h"

#include <algorithm>

namespace syntax {

using enum TGeneralTokenKind;
using enum TGeneralRangeState;

namespace {
constexpr bool IsIdentChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
}  // namespace

TteGeneralSyn::TteGeneralSyn(rtl::TComponent* AOwner) : TteCustomHighLighter(AOwner) {
    FKeyWords.SetSorted(true);
    FKeyWords.Duplicates = rtl::TDuplicates::dupIgnore;
    FCommentAttri = CreateAttribute("comment", {fsItalic});
    FIdentifierAttri = CreateAttribute("identifier");
    FKeyAttri = CreateAttribute("reserved word", {fsBold});
    FNumberAttri = CreateAttribute("number");
    FSpaceAttri = CreateAttribute("space");
    FStringAttri = CreateAttribute("string");
    FSymbolAttri = CreateAttribute("symbol");
    SetAttributesOnChange([this](TteHighLightAttributes* a) { AttributeChanged(a); });
    MakeMethodTables();
    FRange = rsCode;
}

void TteGeneralSyn::MakeMethodTables() {
    for (int c = 0; c < 256; ++c) {
        TProc p = &CallRoutine<TteGeneralSyn, &TteGeneralSyn::UnknownProc>;
        if (c == 0) p = &CallRoutine<TteGeneralSyn, &TteGeneralSyn::NullProc>;
        else if (IsBlank((unsigned char)c)) p = &CallRoutine<TteGeneralSyn, &TteGeneralSyn::SpaceProc>;
        else if (c == 10 || c == 13) p = &CallRoutine<TteGeneralSyn, &TteGeneralSyn::LineBreakProc>;
        else if (c >= '0' && c <= '9') p = &CallRoutine<TteGeneralSyn, &TteGeneralSyn::NumberProc>;
        else if (IsIdentChar((unsigned char)c)) p = &CallRoutine<TteGeneralSyn, &TteGeneralSyn::IdentProc>;
        else {
            switch (c) {
                case '#': p = &CallRoutine<TteGeneralSyn, &TteGeneralSyn::AsciiCharProc>; break;
                case '$': p = &CallRoutine<TteGeneralSyn, &TteGeneralSyn::IntegerProc>; break;
                case '\'': p = &CallRoutine<TteGeneralSyn, &TteGeneralSyn::StringProc>; break;
                case '(': p = &CallRoutine<TteGeneralSyn, &TteGeneralSyn::RoundOpenProc>; break;
                case '{': p = &CallRoutine<TteGeneralSyn, &TteGeneralSyn::BraceOpenProc>; break;
                case '/': p = &CallRoutine<TteGeneralSyn, &TteGeneralSyn::SlashProc>; break;
                case ';': p = &CallRoutine<TteGeneralSyn, &TteGeneralSyn::SemiColonProc>; break;
                default: break;
            }
        }
        FProcTable[c] = p;
    }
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
    TakeKeyWords(Value.Text());
}

void TteGeneralSyn::TakeKeyWords(std::string_view Text) {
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
    std::sort(FKeyIndex.begin(), FKeyIndex.end());
    FKeyIndex.erase(std::unique(FKeyIndex.begin(), FKeyIndex.end()), FKeyIndex.end());
    ScanRulesChanged();
}

bool TteGeneralSyn::IsKeyWord(std::string_view Word) const {
    if (FKeyIndex.empty()) return false;
    char buf[64];
    std::string big;
    std::string_view key;
    if (Word.size() <= sizeof buf) {
        for (size_t i = 0; i < Word.size(); ++i) buf[i] = (Word[i] >= 'a' && Word[i] <= 'z') ? char(Word[i] - 32) : Word[i];
        key = std::string_view(buf, Word.size());
    } else {
        big = rtl::UpperCase(Word);
        key = big;
    }
    return std::binary_search(FKeyIndex.begin(), FKeyIndex.end(), key,
                              [](std::string_view a, std::string_view b) { return a < b; });
}

void TteGeneralSyn::NextToken() {
    FTokenPos = FRun;
    if (FRange == rsStarComment || FRange == rsBraceComment || FRange == rsCComment) CommentContinue();
    else FProcTable[(unsigned char)FLine[FRun]](*this);
    if (FCanvas) {
        TteHighLightAttributes* const byKind[] = {FCommentAttri, FIdentifierAttri, FKeyAttri, nullptr,     FNumberAttri,
                                                  FSpaceAttri,   FStringAttri,     FSymbolAttri, FSymbolAttri};
        PaintAttribute(byKind[int(FTokenID)]);
    }
}

void TteGeneralSyn::CommentContinue() {
    switch (FLine[FRun]) {
        case 0: NullProc(); return;
        case 10: case 13: LineBreakProc(); return;
        default: break;
    }
    FTokenID = tkComment;
    if (FRange == rsStarComment) StarCommentBody();
    else if (FRange == rsBraceComment) BraceCommentBody();
    else CCommentBody();
}

void TteGeneralSyn::StarCommentBody() {
    if (SkipPast('*', ')')) FRange = rsCode;
}

void TteGeneralSyn::BraceCommentBody() {
    if (SkipPast('}')) FRange = rsCode;
}
void TteGeneralSyn::CCommentBody() {
    if (SkipPast('*', '/')) FRange = rsCode;
}

void TteGeneralSyn::NullProc() {
    FTokenID = tkNull;
}

void TteGeneralSyn::SpaceProc() {
    FTokenID = tkSpace;
    SkipBlanks();
}

void TteGeneralSyn::LineBreakProc() {
    FTokenID = tkSpace;
    SkipLineBreak();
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
    if (FComments.Contains(csAnsiStyle)) {
        if (FLine[FRun + 1] == '*') {
            FTokenID = tkComment;
            FRange = rsStarComment;
            FRun += 2;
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
    SkipDecimalNumber();
}

void TteGeneralSyn::IdentProc() {
    const int start = FRun;
    while (IsIdentChar((unsigned char)FLine[FRun])) ++FRun;
    FTokenID = IsKeyWord(std::string_view(FLine + start, size_t(FRun - start))) ? tkKey : tkIdentifier;
}

void TteGeneralSyn::UnknownProc() {
    FTokenID = tkUnknown;
    ++FRun;
}

bool TteGeneralSyn::LoadFromRegistry(win::HKEY RootKey, const std::string& KeyPath) {
    std::vector<std::optional<std::string>> values;
    if (!ReadRegistryStrings(RootKey, KeyPath, {"KeyWords"}, values)) return false;
    if (values[0]) TakeKeyWords(*values[0]);
    return TteCustomHighLighter::LoadFromRegistry(RootKey, KeyPath);
}

bool TteGeneralSyn::SaveToRegistry(win::HKEY RootKey, const std::string& KeyPath) {
    if (!WriteRegistryStrings(RootKey, KeyPath, {{"KeyWords", WordListText(FKeyWords)}})) return false;
    return TteCustomHighLighter::SaveToRegistry(RootKey, KeyPath);
}

}  // namespace syntax
