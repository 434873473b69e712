// The HTML highlighter: a small markup state machine held in the range (text, comment, tag
// name expected, inside a tag, value expected, entity pending).
#pragma once

#include "syntax/highlighter.h"

namespace syntax {

enum class THtmlTokenKind : uint8_t {
    tkComment, tkIdentifier, tkKey, tkNull, tkSpace, tkString, tkSymbol, tkText, tkUndefKey, tkValue, tkAmpersand
};

enum class THtmlRangeState : uint8_t { rsText, rsComment, rsTag, rsParam, rsValue = 5, rsAmpersand };

class ThkHTMLSyn : public TteCustomHighLighter {
public:
    explicit ThkHTMLSyn(rtl::TComponent* AOwner = nullptr);

    TIdentChars GetIdentifierChars() override;
    std::string GetLanguageName() override { return "HTML Document"; }
    THighlighterCapabilities GetCapabilities() override {
        return {capUserSchemes, capRegistryStorage, capTokenExport};
    }
    void ExportNext() override;
    bool IsEndOfLine() override { return FTokenID == THtmlTokenKind::tkNull; }
    uintptr_t GetRange() override { return uintptr_t(FRange); }
    int GetTokenKind() override { return int(FTokenID); }
    void NextToken() override;
    void SetLine(std::string_view Text, int LineNumber) override;
    void SetExportLine(std::string_view Text) override;
    void SetRange(uint8_t Value) override { FRange = THtmlRangeState(Value); }
    void ResetRange() override { FRange = THtmlRangeState::rsText; }

    TteHighLightAttributes* AndAttri() const { return FAndAttri; }
    TteHighLightAttributes* CommentAttri() const { return FCommentAttri; }
    TteHighLightAttributes* IdentifierAttri() const { return FIdentifierAttri; }
    TteHighLightAttributes* KeyAttri() const { return FKeyAttri; }
    TteHighLightAttributes* SpaceAttri() const { return FSpaceAttri; }
    TteHighLightAttributes* SymbolAttri() const { return FSymbolAttri; }
    TteHighLightAttributes* TextAttri() const { return FTextAttri; }
    TteHighLightAttributes* UndefKeyAttri() const { return FUndefKeyAttri; }
    TteHighLightAttributes* ValueAttri() const { return FValueAttri; }

private:
    using TProc = void (*)(ThkHTMLSyn&);
    void MakeMethodTables();
    void Scan();
    TteHighLightAttributes* KindAttribute(THtmlTokenKind Kind) const;
    void TextScan();
    void CommentScan();
    void NullProc();
    void SpaceProc();
    void LineBreakProc();
    void LowerProc();
    void GreaterProc();
    void EqualProc();
    void QuoteProc();
    void AmpersandProc();
    void OtherProc();
    void TagNameProc();

    TProc FProcTable[256];
    THtmlTokenKind FTokenID = THtmlTokenKind::tkNull;
    THtmlRangeState FRange = THtmlRangeState::rsText;
    // The entity the text scan stopped at, by its index in the entity list; -1 for none.
    int FPendingEntity = -1;
    TteHighLightAttributes *FAndAttri, *FCommentAttri, *FIdentifierAttri, *FKeyAttri, *FSpaceAttri, *FSymbolAttri,
        *FTextAttri, *FUndefKeyAttri, *FValueAttri;
};

}  // namespace syntax
