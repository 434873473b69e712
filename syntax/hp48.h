// The HP48 highlighter: RPL code with parenthesised comments and embedded assembler sections.
#pragma once

#include "syntax/highlighter.h"
#include "syntax/wordlist.h"

namespace syntax {

enum class THP48TokenKind : uint8_t {
    tkAsmKey, tkAsmText, tkAsmComment, tkRplKey, tkRplText, tkRplComment, tkNull, tkSpace
};

enum class TRangeState : uint8_t { rsAsm, rsRpl, rsComRpl };

class TcbHPSyn : public TteCustomHighLighter {
public:
    static constexpr int AttributeCount = 8;

    explicit TcbHPSyn(rtl::TComponent* AOwner = nullptr);
    ~TcbHPSyn() override;

    // From another HP48 highlighter: colours and styles (with notification) and both word lists.
    virtual void Assign(const rtl::TObject* Source);
    std::string GetLanguageName() override { return "HP48"; }
    int GetAttributeCount() override { return AttributeCount; }
    TteHighLightAttributes* GetAttribute(int Index) override;
    bool IsEndOfLine() override { return FEol; }
    uintptr_t GetRange() override { return uintptr_t(FRange); }
    int GetTokenKind() override { return int(FTokenID); }
    void NextToken() override;
    void SetLine(std::string_view Text, int LineNumber) override;
    void SetRange(uint8_t Value) override { FRange = TRangeState(Value); }
    void ResetRange() override { FRange = FBaseRange; }
    bool LoadFromRegistry(win::HKEY RootKey, const std::string& KeyPath) override;
    bool SaveToRegistry(win::HKEY RootKey, const std::string& KeyPath) override;

    TRangeState BaseRange() const { return FBaseRange; }
    // The first line's range changes with it: editors rescan.
    void SetBaseRange(TRangeState Value) {
        if (Value == FBaseRange) return;
        FBaseRange = Value;
        ScanRulesChanged();
    }

    TSpeedStringList& AsmKeyWords() { return FAsmKeys; }
    TSpeedStringList& RplKeyWords() { return FRplKeys; }
    void SetAsmKeyWordText(std::string_view Text);
    void SetRplKeyWordText(std::string_view Text);

    TteHighLightAttributes* AsmKey() const { return FAttribs[0]; }
    TteHighLightAttributes* AsmTxt() const { return FAttribs[1]; }
    TteHighLightAttributes* AsmComment() const { return FAttribs[2]; }
    TteHighLightAttributes* RplKey() const { return FAttribs[3]; }
    TteHighLightAttributes* RplTxt() const { return FAttribs[4]; }
    TteHighLightAttributes* RplComment() const { return FAttribs[5]; }
    TteHighLightAttributes* Space() const { return FAttribs[7]; }
    // Writing a published attribute copies the given one into it (colours, style and name).
    void SetAsmKey(const TteHighLightAttributes* Value) { FAttribs[0]->Assign(Value); }
    void SetAsmTxt(const TteHighLightAttributes* Value) { FAttribs[1]->Assign(Value); }
    void SetAsmComment(const TteHighLightAttributes* Value) { FAttribs[2]->Assign(Value); }
    void SetRplKey(const TteHighLightAttributes* Value) { FAttribs[3]->Assign(Value); }
    void SetRplTxt(const TteHighLightAttributes* Value) { FAttribs[4]->Assign(Value); }
    void SetRplComment(const TteHighLightAttributes* Value) { FAttribs[5]->Assign(Value); }
    void SetSpace(const TteHighLightAttributes* Value) { FAttribs[7]->Assign(Value); }

private:
    // Scans an RPL comment from FRun; Opening: any ')' closes it, otherwise only one standing alone.
    void CommentScan(bool Opening);
    bool StandsAlone(int Pos) const;

    TteHighLightAttributes* FAttribs[AttributeCount];
    TSpeedStringList FAsmKeys;
    TSpeedStringList FRplKeys;
    THP48TokenKind FTokenID = THP48TokenKind::tkNull;
    TRangeState FRange = TRangeState::rsRpl;
    TRangeState FBaseRange = TRangeState::rsRpl;
    bool FEol = false;
};

}  // namespace syntax
