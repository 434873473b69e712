// The Tcl/Tk highlighter: commands from two editable keyword lists, comments, strings, numbers.
#pragma once

#include "syntax/galaxy.h"  // TUpperKeyWords
#include "syntax/scanner.h"

namespace syntax {

enum class TTclTokenKind : uint8_t {
    tkComment, tkIdentifier, tkKey, tkNull, tkNumber, tkSpace, tkString, tkSymbol, tkUnknown, tkSecondKey
};

// Scanning only ever sets rsNormal; the comment states work when given to SetRange.
enum class TTclRangeState : uint8_t { rsAnsiComment = 1, rsBraceComment, rsCComment, rsNormal };

class TsiTCLTKSyn : public TTableHighLighter<TsiTCLTKSyn, TTclTokenKind, TTclRangeState> {
public:
    explicit TsiTCLTKSyn(rtl::TComponent* AOwner = nullptr);

    std::string GetLanguageName() override { return "Tcl/Tk"; }
    void NextToken() override;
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

    TteHighLightAttributes* CommentAttri() const { return KindAttri(TTclTokenKind::tkComment); }
    TteHighLightAttributes* IdentifierAttri() const { return KindAttri(TTclTokenKind::tkIdentifier); }
    TteHighLightAttributes* KeyAttri() const { return KindAttri(TTclTokenKind::tkKey); }
    TteHighLightAttributes* SecondKeyAttri() const { return KindAttri(TTclTokenKind::tkSecondKey); }
    TteHighLightAttributes* NumberAttri() const { return KindAttri(TTclTokenKind::tkNumber); }
    TteHighLightAttributes* SpaceAttri() const { return KindAttri(TTclTokenKind::tkSpace); }
    TteHighLightAttributes* StringAttri() const { return KindAttri(TTclTokenKind::tkString); }
    TteHighLightAttributes* SymbolAttri() const { return KindAttri(TTclTokenKind::tkSymbol); }

private:
    void MakeMethodTables();
    void CommentContinue();
    void CommentProc();  // # and /
    void StringProc();
    void NumberProc();
    void IdentProc();

    TUpperKeyWords FKeyWords, FSecondKeyWords;
};

}  // namespace syntax
