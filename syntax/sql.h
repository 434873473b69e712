// The SQL highlighter, with colour schemes stored under the editor pack's registry key.
#pragma once

#include "syntax/highlighter.h"

namespace syntax {

enum class TSqlTokenKind : uint8_t { tkComment, tkIdentifier, tkKey, tkNull, tkNumber, tkString, tkSymbol, tkUnknown };

enum class TSqlRangeState : uint8_t { rsComment = 1, rsNormal };

class TwmSQLSyn : public TteCustomHighLighter {
public:
    // Applies the first stored colour scheme, when there is one.
    explicit TwmSQLSyn(rtl::TComponent* AOwner = nullptr);

    std::string GetLanguageName() override { return "SQL"; }
    THighlighterCapabilities GetCapabilities() override { return {capUserSchemes, capRegistryStorage}; }
    bool IsEndOfLine() override { return FTokenID == TSqlTokenKind::tkNull; }
    uintptr_t GetRange() override { return FRange; }
    int GetTokenKind() override { return int(FTokenID); }
    void NextToken() override;
    void SetRange(uint8_t Value) override { FRange = Value; }
    void ResetRange() override { FRange = uint8_t(TSqlRangeState::rsNormal); }
    // The scheme at Index of ListUserSchemes; all or nothing.
    bool LoadUserScheme(int Index) override;
    // The scheme names; List stays as it is when no scheme key exists.
    void ListUserSchemes(rtl::TStringList& List) override;

    TteHighLightAttributes* CommentAttri() const { return FCommentAttri; }
    TteHighLightAttributes* IdentifierAttri() const { return FIdentifierAttri; }
    TteHighLightAttributes* KeyAttri() const { return FKeyAttri; }
    TteHighLightAttributes* NumberAttri() const { return FNumberAttri; }
    TteHighLightAttributes* StringAttri() const { return FStringAttri; }
    TteHighLightAttributes* SymbolAttri() const { return FSymbolAttri; }

    static constexpr const char* SchemeKey = "\\Software\\teEdit team\\Highlighters\\SQL\\";

private:
    using TProc = void (*)(TwmSQLSyn&);
    void MakeMethodTables();
    void CommentContinue();
    void CommentBody();
    void NullProc();
    void SpaceProc();
    void LineBreakProc();
    void HashProc();
    void MinusProc();
    void SlashProc();
    void ApostropheProc();
    void StringProc();
    void NumberProc();
    void IdentProc();
    void SymbolProc();
    void UnknownProc();
    bool ReadSchemeAttribute(const std::string& Scheme, TteHighLightAttributes* Attri);

    TProc FProcTable[256];
    TSqlTokenKind FTokenID = TSqlTokenKind::tkNull;
    // 0 until first set or scanned; anything but rsComment scans as rsNormal.
    uint8_t FRange = 0;
    TteHighLightAttributes *FCommentAttri, *FIdentifierAttri, *FKeyAttri, *FNumberAttri, *FStringAttri,
        *FSymbolAttri;
};

}  // namespace syntax
