// The general highlighter: a user-supplied keyword list and selectable comment styles.
#pragma once

#include <string>
#include <vector>

#include "syntax/scanner.h"

namespace syntax {

// tkNull has no entry in the Tokens table in general.cpp.
enum class TGeneralTokenKind : uint8_t {
    tkComment, tkIdentifier, tkKey, tkNull, tkNumber, tkSpace, tkString, tkSymbol, tkUnknown
};

// rsStarComment is 1, so rsCode is 4; the first three states each mean a block comment still open
// at the end of a line.
enum class TGeneralRangeState : uint8_t { rsStarComment = 1, rsBraceComment, rsCComment, rsCode };

// Each value is the bit position used for it in CommentStyles.
enum TCommentStyle : uint8_t { csAnsiStyle, csPasStyle, csCStyle, csAsmStyle, csBasStyle };

// A set of comment styles held as bits: {csCStyle, csAsmStyle} sets bits 2 and 3, so FBits is 12.
// The default set is empty, which leaves "//" as the only comment.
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

class TteGeneralSyn : public TTableHighLighter<TteGeneralSyn, TGeneralTokenKind, TGeneralRangeState> {
public:
    explicit TteGeneralSyn(rtl::TComponent* AOwner = nullptr);

    std::string GetLanguageName() override { return "General"; }
    void NextToken() override;
    void ResetRange() override { FRange = TGeneralRangeState::rsCode; }
    bool LoadFromRegistry(win::HKEY RootKey, const std::string& KeyPath) override;
    bool SaveToRegistry(win::HKEY RootKey, const std::string& KeyPath) override;

    // Returns a copy; a change takes effect only through SetComments, which makes the editors
    // rescan.
    CommentStyles Comments() const { return FComments; }
    // Changes how lines scan: the editors rebuild their ranges.
    void SetComments(CommentStyles Value);
    const rtl::TStringList& KeyWords() const { return FKeyWords; }
    // Upper-cases the given list in place, then takes a copy of it.
    void SetKeyWords(rtl::TStringList& Value);

    TteHighLightAttributes* CommentAttri() const { return KindAttri(TGeneralTokenKind::tkComment); }
    TteHighLightAttributes* IdentifierAttri() const { return KindAttri(TGeneralTokenKind::tkIdentifier); }
    TteHighLightAttributes* KeyAttri() const { return KindAttri(TGeneralTokenKind::tkKey); }
    TteHighLightAttributes* NumberAttri() const { return KindAttri(TGeneralTokenKind::tkNumber); }
    TteHighLightAttributes* SpaceAttri() const { return KindAttri(TGeneralTokenKind::tkSpace); }
    TteHighLightAttributes* StringAttri() const { return KindAttri(TGeneralTokenKind::tkString); }
    TteHighLightAttributes* SymbolAttri() const { return KindAttri(TGeneralTokenKind::tkSymbol); }

private:
    void MakeMethodTables();
    void TakeKeyWords(std::string_view Text);
    bool IsKeyWord(std::string_view Word) const;
    void CommentContinue();
    void StarCommentBody();
    void BraceCommentBody();
    void CCommentBody();
    void AsciiCharProc();
    void IntegerProc();
    void StringProc();
    void RoundOpenProc();
    void BraceOpenProc();
    void SlashProc();
    void SemiColonProc();
    void NumberProc();
    void IdentProc();

    // Starts empty, so by default no block comment is recognised.
    CommentStyles FComments;
    // The list as the user gave it, upper-cased, kept sorted and without duplicates; it is stored
    // to the registry.
    rtl::TStringList FKeyWords;
    // The keywords upper-cased and sorted by byte value: looked up with the same order.
    std::vector<std::string> FKeyIndex;
};

}  // namespace syntax
