// The general highlighter: a user-supplied keyword list and selectable comment styles.
#pragma once

#include <string>
#include <vector>

#include "syntax/highlighter.h"

namespace syntax {

enum class TGeneralTokenKind : uint8_t {
    tkComment, tkIdentifier, tkKey, tkNull, tkNumber, tkSpace, tkString, tkSymbol, tkUnknown
};

enum class TGeneralRangeState : uint8_t { rsStarComment = 1, rsBraceComment, rsCComment, rsCode };

enum TCommentStyle : uint8_t { csAnsiStyle, csPasStyle, csCStyle, csAsmStyle, csBasStyle };

class CommentStyles {
public:
    constexpr CommentStyles() = default;
    constexpr CommentStyles(std::initializer_list<TCommentStyle> styles) {
        for (auto s : styles) FBits = uint8_t(FBits | (1u << s));
    }
    constexpr bool Contains(TCommentStyle s) const { return (FBits >> s) & 1u; }
    constexpr bool operator==(const CommentStyles&) const = default;

private:
    uint8_t FBits = 0;
};

class TteGeneralSyn : public TteCustomHighLighter {
public:
    explicit TteGeneralSyn(rtl::TComponent* AOwner = nullptr);

    std::string GetLanguageName() override { return "General"; }
    bool IsEndOfLine() override { return FTokenID == TGeneralTokenKind::tkNull; }
    uintptr_t GetRange() override { return uintptr_t(FRange); }
    int GetTokenKind() override { return int(FTokenID); }
    void NextToken() override;
    void SetRange(uint8_t Value) override { FRange = TGeneralRangeState(Value); }
    void ResetRange() override { FRange = TGeneralRangeState::rsCode; }
    bool LoadFromRegistry(win::HKEY RootKey, const std::string& KeyPath) override;
    bool SaveToRegistry(win::HKEY RootKey, const std::string& KeyPath) override;

    CommentStyles Comments() const { return FComments; }
    // Changes how lines scan: the editors rebuild their ranges.
    void SetComments(CommentStyles Value);
    const rtl::TStringList& KeyWords() const { return FKeyWords; }
    // Upper-cases the given list in place, then takes a copy of it.
    void SetKeyWords(rtl::TStringList& Value);

    TteHighLightAttributes* CommentAttri() const { return FCommentAttri; }
    TteHighLightAttributes* IdentifierAttri() const { return FIdentifierAttri; }
    TteHighLightAttributes* KeyAttri() const { return FKeyAttri; }
    TteHighLightAttributes* NumberAttri() const { return FNumberAttri; }
    TteHighLightAttributes* SpaceAttri() const { return FSpaceAttri; }
    TteHighLightAttributes* StringAttri() const { return FStringAttri; }
    TteHighLightAttributes* SymbolAttri() const { return FSymbolAttri; }

private:
    using TProc = void (*)(TteGeneralSyn&);
    void MakeMethodTables();
    void TakeKeyWords(std::string_view Text);
    bool IsKeyWord(std::string_view Word) const;
    void CommentContinue();
    void StarCommentBody();
    void BraceCommentBody();
    void CCommentBody();
    void NullProc();
    void SpaceProc();
    void LineBreakProc();
    void AsciiCharProc();
    void IntegerProc();
    void StringProc();
    void RoundOpenProc();
    void BraceOpenProc();
    void SlashProc();
    void SemiColonProc();
    void NumberProc();
    void IdentProc();
    void UnknownProc();

    TProc FProcTable[256];
    TGeneralTokenKind FTokenID = TGeneralTokenKind::tkNull;
    TGeneralRangeState FRange = TGeneralRangeState::rsCode;
    CommentStyles FComments;
    rtl::TStringList FKeyWords;
    // The keywords upper-cased and sorted by byte value: looked up with the same order.
    std::vector<std::string> FKeyIndex;
    TteHighLightAttributes *FCommentAttri, *FIdentifierAttri, *FKeyAttri, *FNumberAttri, *FSpaceAttri, *FStringAttri,
        *FSymbolAttri;
};

}  // namespace syntax
