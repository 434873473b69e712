// The SQL highlighter, with colour schemes stored under the editor pack's registry key.
#pragma once

#include "syntax/scanner.h"

namespace syntax {

enum class TSqlTokenKind : uint8_t { tkComment, tkIdentifier, tkKey, tkNull, tkNumber, tkString, tkSymbol, tkUnknown };

enum class TSqlRangeState : uint8_t { rsComment = 1, rsNormal };

class TwmSQLSyn : public TTableHighLighter<TwmSQLSyn, TSqlTokenKind, uint8_t> {
public:
    // Applies the first stored colour scheme, when there is one.
    explicit TwmSQLSyn(rtl::TComponent* AOwner = nullptr);

    std::string GetLanguageName() override { return "SQL"; }
    THighlighterCapabilities GetCapabilities() override { return {capUserSchemes, capRegistryStorage}; }
    void NextToken() override;
    // 0 until first set or scanned; anything but rsComment scans as rsNormal.
    void ResetRange() override { FRange = uint8_t(TSqlRangeState::rsNormal); }
    // The scheme at Index of ListUserSchemes; all or nothing.
    bool LoadUserScheme(int Index) override;
    // The scheme names; List stays as it is when no scheme key exists.
    void ListUserSchemes(rtl::TStringList& List) override;

    TteHighLightAttributes* CommentAttri() const { return KindAttri(TSqlTokenKind::tkComment); }
    TteHighLightAttributes* IdentifierAttri() const { return KindAttri(TSqlTokenKind::tkIdentifier); }
    TteHighLightAttributes* KeyAttri() const { return KindAttri(TSqlTokenKind::tkKey); }
    TteHighLightAttributes* NumberAttri() const { return KindAttri(TSqlTokenKind::tkNumber); }
    TteHighLightAttributes* StringAttri() const { return KindAttri(TSqlTokenKind::tkString); }
    TteHighLightAttributes* SymbolAttri() const { return KindAttri(TSqlTokenKind::tkSymbol); }

    static constexpr const char* SchemeKey = "\\Software\\teEdit team\\Highlighters\\SQL\\";

private:
    friend TTableHighLighter;
    void MakeMethodTables();
    void CommentContinue();
    void CommentBody();
    void SpaceProc();
    void LineBreakProc();
    void HashProc();
    void MinusProc();
    void SlashProc();
    void ApostropheProc();
    void StringProc();
    void NumberProc();
    void IdentProc();
    bool ReadSchemeAttribute(const std::string& Scheme, TteHighLightAttributes* Attri);
};

}  // namespace syntax
