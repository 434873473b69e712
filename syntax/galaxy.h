// The highlighter for order and report files of the play-by-mail game Galaxy: command words
// from an editable list, comments, message blocks and symbols.
#pragma once

#include "syntax/highlighter.h"
#include "syntax/keywords.h"

namespace syntax {

enum class TGalaxyTokenKind : uint8_t { tkComment, tkIdentifier, tkKey, tkNull, tkSpace, tkMessage, tkSymbol };

enum class TGalaxyRangeState : uint8_t { rsNormal, rsMessage };

class TmkGalaxySyn : public TteCustomHighLighter {
public:
    explicit TmkGalaxySyn(rtl::TComponent* AOwner = nullptr);

    std::string GetLanguageName() override { return "Galaxy"; }
    THighlighterCapabilities GetCapabilities() override { return {capRegistryStorage, capTokenExport}; }
    void ExportNext() override;
    bool IsEndOfLine() override { return FTokenID == TGalaxyTokenKind::tkNull; }
    uintptr_t GetRange() override { return uintptr_t(FRange); }
    int GetTokenKind() override { return int(FTokenID); }
    void NextToken() override;
    void SetExportLine(std::string_view Text) override;
    void SetRange(uint8_t Value) override { FRange = TGalaxyRangeState(Value); }
    void ResetRange() override { FRange = TGalaxyRangeState::rsNormal; }
    // Loads the "KeyWords" value, then the attributes.
    bool LoadFromRegistry(win::HKEY RootKey, const std::string& KeyPath) override;
    bool SaveToRegistry(win::HKEY RootKey, const std::string& KeyPath) override;

    // The command words, upper case, sorted, without duplicates.
    const rtl::TStringList& KeyWords() const { return FKeyWords; }
    // Turns Value's lines to upper case (in Value itself), takes a copy and rescans the editors.
    void SetKeyWords(rtl::TStringList& Value);

    TteHighLightAttributes* CommentAttri() const { return FCommentAttri; }
    TteHighLightAttributes* IdentifierAttri() const { return FIdentifierAttri; }
    TteHighLightAttributes* KeyAttri() const { return FKeyAttri; }
    TteHighLightAttributes* SpaceAttri() const { return FSpaceAttri; }
    TteHighLightAttributes* MessageAttri() const { return FMessageAttri; }

private:
    using TProc = void (*)(TmkGalaxySyn&);
    void MakeMethodTables();
    void Scan();
    TteHighLightAttributes* KindAttribute(TGalaxyTokenKind Kind) const;
    // Replaces the word list by these words in upper case and rebuilds the lookup.
    void ReplaceKeyWords(const std::vector<std::string>& Words);
    void MessageContinue();
    void NullProc();
    void SpaceProc();
    void LineBreakProc();
    void CommentProc();
    void AtProc();
    void WordProc();
    void SymbolProc();

    TProc FProcTable[256];
    TGalaxyTokenKind FTokenID = TGalaxyTokenKind::tkNull;
    TGalaxyRangeState FRange = TGalaxyRangeState::rsNormal;
    rtl::TStringList FKeyWords;
    // The same words hashed, matched with the list's own case rule.
    THashedKeywords<TGalaxyTokenKind> FKeyIndex;
    TteHighLightAttributes *FCommentAttri, *FIdentifierAttri, *FKeyAttri, *FSpaceAttri, *FMessageAttri,
        *FSymbolAttri;
};

}  // namespace syntax
