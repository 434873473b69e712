// The CA-Clipper highlighter.
#pragma once

#include "syntax/scanner.h"

namespace syntax {

// tkNull is the one kind without an entry in the Tokens table.
enum class TClipperTokenKind : uint8_t {
    tkComment, tkDirective, tkIdentifier, tkKey, tkNull, tkNumber, tkSpace, tkString, tkOperator, tkUnknown
};

enum class TClipperRangeState : uint8_t { rsComment = 1, rsNormal };

// Passes itself as the first template argument so the dispatch table can hold
// Call<&TcwCACSyn::...> entries for its private handlers.
class TcwCACSyn : public TTableHighLighter<TcwCACSyn, TClipperTokenKind, TClipperRangeState> {
public:
    explicit TcwCACSyn(rtl::TComponent* AOwner = nullptr);

    std::string GetLanguageName() override { return "CA-Clipper"; }
    void NextToken() override;
    // Drops any open block comment, so the next token is scanned as normal code.
    void ResetRange() override { FRange = TClipperRangeState::rsNormal; }

    TteHighLightAttributes* CommentAttri() const { return KindAttri(TClipperTokenKind::tkComment); }
    TteHighLightAttributes* IdentifierAttri() const { return KindAttri(TClipperTokenKind::tkIdentifier); }
    TteHighLightAttributes* KeyAttri() const { return KindAttri(TClipperTokenKind::tkKey); }
    TteHighLightAttributes* NumberAttri() const { return KindAttri(TClipperTokenKind::tkNumber); }
    TteHighLightAttributes* SpaceAttri() const { return KindAttri(TClipperTokenKind::tkSpace); }
    TteHighLightAttributes* StringAttri() const { return KindAttri(TClipperTokenKind::tkString); }
    TteHighLightAttributes* OperatorAttri() const { return KindAttri(TClipperTokenKind::tkOperator); }
    // The attribute of '#' directive tokens.
    TteHighLightAttributes* DirecAttri() const { return KindAttri(TClipperTokenKind::tkDirective); }

private:
    void MakeMethodTables();
    void BlockCommentBody();
    void StarProc();
    void SlashProc();
    void DirectiveProc();
    void StringProc();
    void NumberProc();
    void IdentProc();
    void OperatorProc();

};

}  // namespace syntax
