// The HTML highlighter: a small markup state machine held in the range (text, comment, tag
// name expected, inside a tag, value expected, entity pending).
#pragma once

#include "syntax/scanner.h"

namespace syntax {

// tkNull has no entry in the highlighter's token attribute table.
enum class THtmlTokenKind : uint8_t {
    tkComment, tkIdentifier, tkKey, tkNull, tkSpace, tkString, tkSymbol, tkText, tkUndefKey, tkValue, tkAmpersand
};

// rsValue is fixed at 5, so the value 4 names no state and rsAmpersand is 6; these numbers are
// what the range holds.
enum class THtmlRangeState : uint8_t { rsText, rsComment, rsTag, rsParam, rsValue = 5, rsAmpersand };

// Each scan step either handles text and comments directly or dispatches the current character
// through the table built in MakeMethodTables.
class ThkHTMLSyn : public TTableHighLighter<ThkHTMLSyn, THtmlTokenKind, THtmlRangeState> {
public:
    explicit ThkHTMLSyn(rtl::TComponent* AOwner = nullptr);

    TIdentChars GetIdentifierChars() override;
    std::string GetLanguageName() override { return "HTML Document"; }
    THighlighterCapabilities GetCapabilities() override {
        return {capUserSchemes, capRegistryStorage, capTokenExport};
    }
    void ExportNext() override;
    void NextToken() override;
    void SetLine(std::string_view Text, int LineNumber) override;
    void SetExportLine(std::string_view Text) override;
    // Matches the constructor's starting range; a pending entity is cleared by SetLine, not here.
    void ResetRange() override { FRange = THtmlRangeState::rsText; }

    // Attribute of the entity tokens produced after an ampersand.
    TteHighLightAttributes* AndAttri() const { return KindAttri(THtmlTokenKind::tkAmpersand); }
    TteHighLightAttributes* CommentAttri() const { return KindAttri(THtmlTokenKind::tkComment); }
    TteHighLightAttributes* IdentifierAttri() const { return KindAttri(THtmlTokenKind::tkIdentifier); }
    TteHighLightAttributes* KeyAttri() const { return KindAttri(THtmlTokenKind::tkKey); }
    TteHighLightAttributes* SpaceAttri() const { return KindAttri(THtmlTokenKind::tkSpace); }
    TteHighLightAttributes* SymbolAttri() const { return KindAttri(THtmlTokenKind::tkSymbol); }
    TteHighLightAttributes* TextAttri() const { return KindAttri(THtmlTokenKind::tkText); }
    TteHighLightAttributes* UndefKeyAttri() const { return KindAttri(THtmlTokenKind::tkUndefKey); }
    TteHighLightAttributes* ValueAttri() const { return KindAttri(THtmlTokenKind::tkValue); }

private:
    // The base template calls the private procs registered through Call.
    friend TTableHighLighter;
    void MakeMethodTables();
    // Shared by NextToken and ExportNext: it sets the token start and kind, and leaves painting or
    // export to the caller.
    void Scan();
    void TextScan();
    void CommentScan();
    void SpaceProc();
    void LowerProc();
    void GreaterProc();
    void EqualProc();
    void QuoteProc();
    void AmpersandProc();
    void OtherProc();
    void TagNameProc();

    // The entity the text scan stopped at, by its index in the entity list; -1 for none.
    int FPendingEntity = -1;
};

}  // namespace syntax
