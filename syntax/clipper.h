// The CA-Clipper highlighter.
#pragma once

#include "syntax/highlighter.h"

namespace syntax {

enum class TClipperTokenKind : uint8_t {
    tkComment, tkDirective, tkIdentifier, tkKey, tkNull, tkNumber, tkSpace, tkString, tkOperator, tkUnknown
};

enum class TClipperRangeState : uint8_t { rsComment = 1, rsNormal };

class TcwCACSyn : public TteCustomHighLighter {
public:
    explicit TcwCACSyn(rtl::TComponent* AOwner = nullptr);

    std::string GetLanguageName() override { return "CA-Clipper"; }
    bool IsEndOfLine() override { return FTokenID == TClipperTokenKind::tkNull; }
    uintptr_t GetRange() override { return uintptr_t(FRange); }
    int GetTokenKind() override { return int(FTokenID); }
    void NextToken() override;
    void SetRange(uint8_t Value) override { FRange = TClipperRangeState(Value); }
    void ResetRange() override { FRange = TClipperRangeState::rsNormal; }

    TteHighLightAttributes* CommentAttri() const { return FCommentAttri; }
    TteHighLightAttributes* IdentifierAttri() const { return FIdentifierAttri; }
    TteHighLightAttributes* KeyAttri() const { return FKeyAttri; }
    TteHighLightAttributes* NumberAttri() const { return FNumberAttri; }
    TteHighLightAttributes* SpaceAttri() const { return FSpaceAttri; }
    TteHighLightAttributes* StringAttri() const { return FStringAttri; }
    TteHighLightAttributes* OperatorAttri() const { return FOperatorAttri; }
    TteHighLightAttributes* DirecAttri() const { return FDirecAttri; }

private:
    using TProc = void (*)(TcwCACSyn&);
    void MakeMethodTables();
    void BlockCommentBody();
    void NullProc();
    void SpaceProc();
    void LineBreakProc();
    void StarProc();
    void SlashProc();
    void DirectiveProc();
    void StringProc();
    void NumberProc();
    void IdentProc();
    void OperatorProc();
    void UnknownProc();

    TProc FProcTable[256];
    TClipperTokenKind FTokenID = TClipperTokenKind::tkNull;
    TClipperRangeState FRange = TClipperRangeState::rsNormal;
    TteHighLightAttributes *FCommentAttri, *FIdentifierAttri, *FKeyAttri, *FNumberAttri, *FSpaceAttri, *FStringAttri,
        *FOperatorAttri, *FDirecAttri;
};

}  // namespace syntax
