// The Tcl/Tk highlighter: commands from two editable keyword lists, comments, strings, numbers.
#pragma once

#include "syntax/galaxy.h"  // TUpperKeyWords
#include "syntax/highlighter.h"

namespace syntax {

enum class TTclTokenKind : uint8_t {
    tkComment, tkIdentifier, tkKey, tkNull, tkNumber, tkSpace, tkString, tkSymbol, tkUnknown, tkSecondKey
};

// Scanning only ever sets rsNormal; the comment states work when given to SetRange.
enum class TTclRangeState : uint8_t { rsAnsiComment = 1, rsBraceComment, rsCComment, rsNormal };

class TsiTCLTKSyn : public TteCustomHighLighter {
public:
    explicit TsiTCLTKSyn(rtl::TComponent* AOwner = nullptr);

    std::string GetLanguageName() override { return "Tcl/Tk"; }
    bool IsEndOfLine() override { return FTokenID == TTclTokenKind::tkNull; }
    uintptr_t GetRange() override { return uintptr_t(FRange); }
    int GetTokenKind() override { return int(FTokenID); }
    void NextToken() override;
    void SetRange(uint8_t Value) override { FRange = TTclRangeState(Value); }
    void ResetRange() override { FRange = TTclRangeState::rsNormal; }
    // Loads the "KeyWords" value (the first list only), then the attributes.
    bool LoadFromRegistry(win::HKEY RootKey, const std::string& KeyPath) override;
    bool SaveToRegistry(win::HKEY RootKey, const std::string& KeyPath) override;

    // Upper case, sorted, without duplicates. Setting one turns Value's lines to upper case
    // (in Value itself), takes a copy and rescans the editors.
    const rtl::TStringList& KeyWords() const { return FKeyWords.List(); }
    void SetKeyWords(rtl::TStringList& Value);
    const rtl::TStringList& SecondKeyWords() const { return FSecondKeyWords.List(); }
    void SetSecondKeyWords(rtl::TStringList& Value);

    TteHighLightAttributes* CommentAttri() const { return FCommentAttri; }
    TteHighLightAttributes* IdentifierAttri() const { return FIdentifierAttri; }
    TteHighLightAttributes* KeyAttri() const { return FKeyAttri; }
    TteHighLightAttributes* SecondKeyAttri() const { return FSecondKeyAttri; }
    TteHighLightAttributes* NumberAttri() const { return FNumberAttri; }
    TteHighLightAttributes* SpaceAttri() const { return FSpaceAttri; }
    TteHighLightAttributes* StringAttri() const { return FStringAttri; }
    TteHighLightAttributes* SymbolAttri() const { return FSymbolAttri; }

private:
    using TProc = void (*)(TsiTCLTKSyn&);
    void MakeMethodTables();
    void CommentContinue();
    void NullProc();
    void SpaceProc();
    void LineBreakProc();
    void CommentProc();  // # and /
    void StringProc();
    void NumberProc();
    void IdentProc();
    void SymbolProc();
    void UnknownProc();

    TProc FProcTable[256];
    TTclTokenKind FTokenID = TTclTokenKind::tkNull;
    TTclRangeState FRange = TTclRangeState::rsNormal;
    TUpperKeyWords FKeyWords, FSecondKeyWords;
    TteHighLightAttributes *FCommentAttri, *FIdentifierAttri, *FKeyAttri, *FSecondKeyAttri, *FNumberAttri,
        *FSpaceAttri, *FStringAttri, *FSymbolAttri;
};

}  // namespace syntax
