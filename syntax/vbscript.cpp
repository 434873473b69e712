#include "syntax/vbscript.h"

#include "syntax/keywords.h"

namespace syntax {

using enum TVbsTokenKind;

namespace {

// Keyword hash values: letters 1..26 in either case, underscore 31, anything else 0.
struct VbsChars {
    uint8_t value[256] = {};
    bool ident[256] = {};
    constexpr VbsChars() {
        for (int c = 'A'; c <= 'Z'; ++c) value[c] = value[c + 32] = uint8_t(c - 'A' + 1);
        value['_'] = 31;
        for (int c = 0; c < 256; ++c)
            ident[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    }
};
constexpr VbsChars Chars;

bool VbsEqual(std::string_view Word, std::string_view Keyword) {
    for (size_t i = 0; i < Word.size(); ++i)
        if (Chars.value[(unsigned char)Word[i]] != Chars.value[(unsigned char)Keyword[i]]) return false;
    return true;
}

constexpr size_t KeywordSlots = 134;

const THashedKeywords<TVbsTokenKind>& Keywords() {
    static const THashedKeywords<TVbsTokenKind> table = [] {
        THashedKeywords<TVbsTokenKind> t(KeywordSlots);
        for (const char* w :
             {"And", "Call", "Case", "Class", "Const", "Dim", "Do", "Each", "Else", "End", "Eqv", "Erase", "Error",
              "Exit", "Explicit", "For", "Function", "Get", "If", "Imp", "Is", "Let", "Loop", "Mod", "Next", "Not",
              "On", "Option", "Or", "Private", "property", "Public", "Randomize", "ReDim", "Rem", "Select", "Set",
              "Sub", "Then", "Wend", "While", "Xor"}) {
            size_t h = 0;
            for (const char* p = w; *p; ++p) h += Chars.value[(unsigned char)*p];
            t.Add(h, w, tkKey);
        }
        return t;
    }();
    return table;
}

}  // namespace

TlbVbsSyn::TlbVbsSyn(rtl::TComponent* AOwner) : TteCustomHighLighter(AOwner) {
    FCommentAttri = new TteHighLightAttributes("comment");
    FCommentAttri->SetStyle({fsItalic});
    FIdentifierAttri = new TteHighLightAttributes("identifier");
    FKeyAttri = new TteHighLightAttributes("reserved word");
    FKeyAttri->SetStyle({fsBold});
    FNumberAttri = new TteHighLightAttributes("number");
    FSpaceAttri = new TteHighLightAttributes("space");
    FStringAttri = new TteHighLightAttributes("string");
    FSymbolAttri = new TteHighLightAttributes("symbol");
    for (auto* a : {FCommentAttri, FIdentifierAttri, FKeyAttri, FNumberAttri, FSpaceAttri, FStringAttri, FSymbolAttri})
        AddAttribute(a);
    SetAttributesOnChange([this](TteHighLightAttributes* a) { AttributeChanged(a); });
    MakeMethodTables();
    FDefaultFilter = "VBScript files (*.vbs)|*.VBS";
}

void TlbVbsSyn::MakeMethodTables() {
    for (int c = 0; c < 256; ++c) {
        TProc p = &CallRoutine<TlbVbsSyn, &TlbVbsSyn::UnknownProc>;
        if (c == 0) p = &CallRoutine<TlbVbsSyn, &TlbVbsSyn::NullProc>;
        else if (IsBlank((unsigned char)c)) p = &CallRoutine<TlbVbsSyn, &TlbVbsSyn::SpaceProc>;
        else if (c == 10 || c == 13) p = &CallRoutine<TlbVbsSyn, &TlbVbsSyn::LineBreakProc>;
        else if (c >= '0' && c <= '9') p = &CallRoutine<TlbVbsSyn, &TlbVbsSyn::NumberProc>;
        else if (Chars.ident[c]) p = &CallRoutine<TlbVbsSyn, &TlbVbsSyn::IdentProc>;
        else {
            switch (c) {
                case '\'': p = &CallRoutine<TlbVbsSyn, &TlbVbsSyn::ApostropheProc>; break;
                case '"': p = &CallRoutine<TlbVbsSyn, &TlbVbsSyn::StringProc>; break;
                case '#': p = &CallRoutine<TlbVbsSyn, &TlbVbsSyn::DateProc>; break;
                case '<': p = &CallRoutine<TlbVbsSyn, &TlbVbsSyn::LowerProc>; break;
                case '>': p = &CallRoutine<TlbVbsSyn, &TlbVbsSyn::GreaterProc>; break;
                case '&': case '(': case ')': case '*': case '+': case ',': case '-': case '.': case '/':
                case ':': case ';': case '=': case '^': case '{': case '}':
                    p = &CallRoutine<TlbVbsSyn, &TlbVbsSyn::SymbolProc>;
                    break;
                default: break;  // ! $ % ? [ \ ] @ ` | ~ and 127..255: one-character identifiers
            }
        }
        FProcTable[c] = p;
    }
}

TIdentChars TlbVbsSyn::GetIdentifierChars() {
    TIdentChars s;
    for (int c = 0; c < 256; ++c) s[size_t(c)] = Chars.ident[c];
    return s;
}

void TlbVbsSyn::NextToken() {
    FTokenPos = FRun;
    FProcTable[(unsigned char)FLine[FRun]](*this);
    if (!FCanvas || FTokenID == tkNull) return;
    const TteHighLightAttributes* a = FIdentifierAttri;
    switch (FTokenID) {
        case tkComment: a = FCommentAttri; break;
        case tkKey: a = FKeyAttri; break;
        case tkNumber: a = FNumberAttri; break;
        case tkSpace: a = FSpaceAttri; break;
        case tkString: a = FStringAttri; break;
        case tkSymbol: a = FSymbolAttri; break;
        default: break;
    }
    if (FCanvas->BrushColor() != a->Background()) FCanvas->SetBrushColor(a->Background());
    if (FCanvas->FontColor() != a->Foreground()) FCanvas->SetFontColor(a->Foreground());
    if (!(FCanvas->FontStyle() == a->Style())) FCanvas->SetFontStyle(a->Style());
}

void TlbVbsSyn::NullProc() {
    FTokenID = tkNull;
}

void TlbVbsSyn::SpaceProc() {
    FTokenID = tkSpace;
    SkipBlanks();
}

void TlbVbsSyn::LineBreakProc() {
    FTokenID = tkSpace;
    SkipLineBreak();
}

void TlbVbsSyn::ApostropheProc() {
    FTokenID = tkComment;
    SkipToLineEnd();
}

void TlbVbsSyn::QuotedBody(char Quote) {
    for (;;) {
        char c = FLine[FRun];
        if (c == 0 || c == 10 || c == 13) break;
        if (FLine[++FRun] == Quote) break;
    }
    if (FLine[FRun]) ++FRun;
}

void TlbVbsSyn::StringProc() {
    FTokenID = tkString;
    if (FLine[FRun + 1] == '"' && FLine[FRun + 2] == '"') FRun += 2;
    QuotedBody('"');
}

void TlbVbsSyn::DateProc() {
    FTokenID = tkString;
    QuotedBody('#');
}

void TlbVbsSyn::NumberProc() {
    FTokenID = tkNumber;
    for (char c = FLine[++FRun]; (c >= '0' && c <= '9') || c == '.' || c == 'E' || c == 'e'; c = FLine[++FRun]) {
    }
}

void TlbVbsSyn::IdentProc() {
    size_t hash = 0;
    const int start = FRun;
    for (unsigned char c; Chars.ident[c = (unsigned char)FLine[FRun]]; ++FRun) hash += Chars.value[c];
    std::string_view word(FLine + start, size_t(FRun - start));
    FTokenID = hash < KeywordSlots && Keywords().Find(hash, word, VbsEqual) ? tkKey : tkIdentifier;
}

void TlbVbsSyn::LowerProc() {
    FTokenID = tkSymbol;
    FRun += (FLine[FRun + 1] == '=' || FLine[FRun + 1] == '>') ? 2 : 1;
}

void TlbVbsSyn::GreaterProc() {
    FTokenID = tkSymbol;
    FRun += FLine[FRun + 1] == '=' ? 2 : 1;
}

void TlbVbsSyn::SymbolProc() {
    FTokenID = tkSymbol;
    ++FRun;
}

void TlbVbsSyn::UnknownProc() {
    FTokenID = tkIdentifier;
    ++FRun;
}

}  // namespace syntax
