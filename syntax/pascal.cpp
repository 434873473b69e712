#include "syntax/pascal.h"

#include "syntax/keywords.h"

namespace syntax {

using enum TPasTokenKind;
using enum TPasRangeState;

namespace {

// Letters count 1..26 in either case, underscore 31, anything else 0.
struct PasChars {
    uint8_t value[256] = {};
    bool ident[256] = {};
    bool letter[256] = {};
    constexpr PasChars() {
        for (int c = 'A'; c <= 'Z'; ++c) {
            value[c] = value[c + 32] = uint8_t(c - 'A' + 1);
            letter[c] = letter[c + 32] = true;
        }
        value[int('_')] = 31;
        for (int c = 0; c < 256; ++c) ident[c] = letter[c] || c == '_' || (c >= '0' && c <= '9');
    }
};
constexpr PasChars Chars;

enum class Cond : uint8_t { Always, D4, Property, PropertyD4 };
enum class Action : uint8_t { None, Asm, ToCode, Property, Automated, Visibility };
struct PasKey {
    Cond cond;
    Action action;
};

bool PasEqual(std::string_view Word, std::string_view Keyword) {
    for (size_t i = 0; i < Word.size(); ++i)
        if (Chars.value[(unsigned char)Word[i]] != Chars.value[(unsigned char)Keyword[i]]) return false;
    return true;
}

const THashedKeywords<PasKey>& Keywords() {
    static const THashedKeywords<PasKey> table = [] {
        THashedKeywords<PasKey> t(192);
        auto add = [&](const char* w, Cond c, Action a = Action::None) {
            size_t h = 0;
            for (const char* p = w; *p; ++p) h += Chars.value[(unsigned char)*p];
            t.Add(h, w, {c, a});
        };
        for (const char* w :
             {"Absolute", "Abstract", "And", "Array", "As", "Assembler", "Begin", "Case", "Cdecl", "Class", "Const",
              "Constructor", "Default", "Destructor", "Dispid", "Dispinterface", "Div", "Do", "Downto", "Dynamic",
              "Else", "Except", "Export", "Exports", "External", "Far", "File", "Finalization", "Finally", "For",
              "Forward", "Goto", "If", "Implementation", "In", "Inherited", "Initialization", "Inline", "Interface",
              "Is", "Label", "Library", "Message", "Mod", "Near", "Nil", "Not", "Object", "Of", "Or", "Out",
              "Override", "Packed", "Pascal", "Program", "Raise", "Record", "Register", "Repeat", "Resourcestring",
              "Safecall", "Set", "Shl", "Shr", "Stdcall", "String", "Stringresource", "Then", "Threadvar", "To",
              "Try", "Type", "Unit", "Until", "Uses", "Var", "Virtual", "While", "With", "Xor"})
            add(w, Cond::Always);
        add("Asm", Cond::Always, Action::Asm);
        add("End", Cond::Always, Action::ToCode);
        add("Function", Cond::Always, Action::ToCode);
        add("Procedure", Cond::Always, Action::ToCode);
        add("Property", Cond::Always, Action::Property);
        for (const char* w : {"Public", "Private", "Protected", "Published"}) add(w, Cond::Always, Action::Visibility);
        add("overload", Cond::D4);
        add("Reintroduce", Cond::D4);
        for (const char* w : {"Index", "Nodefault", "Read", "Readonly", "Stored", "Write", "Writeonly"})
            add(w, Cond::Property);
        add("Automated", Cond::Property, Action::Automated);
        add("Implements", Cond::PropertyD4);
        return t;
    }();
    return table;
}

}  // namespace

TtePasSyn::TtePasSyn(rtl::TComponent* AOwner) : TteCustomHighLighter(AOwner) {
    FAsmAttri = CreateAttribute("assembler");
    FCommentAttri = CreateAttribute("comment", {fsItalic});
    FIdentifierAttri = CreateAttribute("identifier");
    FKeyAttri = CreateAttribute("reserved word", {fsBold});
    FNumberAttri = CreateAttribute("number");
    FSpaceAttri = CreateAttribute("space");
    FStringAttri = CreateAttribute("string");
    FSymbolAttri = CreateAttribute("symbol");
    SetAttributesOnChange([this](TteHighLightAttributes* a) { AttributeChanged(a); });
    MakeMethodTables();
    FRange = rsCode;
    FDefaultFilter = "Pascal files (*.pas,*.dpr,*.inc)|*.PAS;*.DPR;*.INC";
}

void TtePasSyn::MakeMethodTables() {
    for (int c = 0; c < 256; ++c) {
        TProc p = &CallRoutine<TtePasSyn, &TtePasSyn::SymbolProc>;
        if (c == 0) p = &CallRoutine<TtePasSyn, &TtePasSyn::NullProc>;
        else if (IsBlank((unsigned char)c)) p = &CallRoutine<TtePasSyn, &TtePasSyn::SpaceProc>;
        else if (c == 10 || c == 13) p = &CallRoutine<TtePasSyn, &TtePasSyn::LineBreakProc>;
        else if (c >= '0' && c <= '9') p = &CallRoutine<TtePasSyn, &TtePasSyn::NumberProc>;
        else if (Chars.ident[c]) p = &CallRoutine<TtePasSyn, &TtePasSyn::IdentProc>;
        else if (c == '|' || c >= 127) p = &CallRoutine<TtePasSyn, &TtePasSyn::UnknownProc>;
        else {
            switch (c) {
                case '#': p = &CallRoutine<TtePasSyn, &TtePasSyn::AsciiCharProc>; break;
                case '$': p = &CallRoutine<TtePasSyn, &TtePasSyn::IntegerProc>; break;
                case '\'': p = &CallRoutine<TtePasSyn, &TtePasSyn::StringProc>; break;
                case '(': p = &CallRoutine<TtePasSyn, &TtePasSyn::RoundOpenProc>; break;
                case '{': p = &CallRoutine<TtePasSyn, &TtePasSyn::BraceOpenProc>; break;
                case '/': p = &CallRoutine<TtePasSyn, &TtePasSyn::SlashProc>; break;
                case '.': p = &CallRoutine<TtePasSyn, &TtePasSyn::PointProc>; break;
                case ':': p = &CallRoutine<TtePasSyn, &TtePasSyn::ColonProc>; break;
                case '<': p = &CallRoutine<TtePasSyn, &TtePasSyn::LowerProc>; break;
                case '>': p = &CallRoutine<TtePasSyn, &TtePasSyn::GreaterProc>; break;
                case '@': p = &CallRoutine<TtePasSyn, &TtePasSyn::AddressOpProc>; break;
                default: break;
            }
        }
        FProcTable[c] = p;
    }
}

TIdentChars TtePasSyn::GetIdentifierChars() {
    TIdentChars s;
    for (int c = 0; c < 256; ++c) s[size_t(c)] = Chars.ident[c];
    return s;
}

int TtePasSyn::GetTokenKind() {
    if (FRange == rsAsmBlock && !FAsmStart && FTokenID != tkComment && FTokenID != tkNull && FTokenID != tkSpace)
        return int(tkAsm);
    return int(FTokenID);
}

TteHighLightAttributes* TtePasSyn::KindAttribute(TPasTokenKind Kind) const {
    switch (Kind) {
        case tkAsm: return FAsmAttri;
        case tkComment: return FCommentAttri;
        case tkIdentifier: return FIdentifierAttri;
        case tkKey: return FKeyAttri;
        case tkNumber: return FNumberAttri;
        case tkSpace: return FSpaceAttri;
        case tkString: return FStringAttri;
        case tkSymbol:
        case tkUnknown: return FSymbolAttri;
        case tkNull: break;
    }
    return nullptr;
}

void TtePasSyn::Scan() {
    FAsmStart = false;
    FTokenPos = FRun;
    switch (FRange) {
        case rsStarComment:
        case rsStarCommentInAsm:
        case rsBraceComment:
        case rsBraceCommentInAsm: CommentContinue(); break;
        default: FProcTable[(unsigned char)FLine[FRun]](*this); break;
    }
}

void TtePasSyn::NextToken() {
    Scan();
    if (!FCanvas) return;
    if (const TteHighLightAttributes* a = KindAttribute(TPasTokenKind(GetTokenKind()))) {
        if (FCanvas->BrushColor() != a->Background()) FCanvas->SetBrushColor(a->Background());
        if (FCanvas->FontColor() != a->Foreground()) FCanvas->SetFontColor(a->Foreground());
        if (!(FCanvas->FontStyle() == a->Style())) FCanvas->SetFontStyle(a->Style());
    }
}

void TtePasSyn::SetExportLine(std::string_view Text) {
    AssignLine(Text);
    ExportNext();
}

void TtePasSyn::ExportNext() {
    Scan();
    TPasTokenKind kind = TPasTokenKind(GetTokenKind());
    switch (kind) {
        case tkAsm:
        case tkIdentifier:
        case tkKey:
        case tkNumber: ExportToken(KindAttribute(kind), false, false); break;
        case tkComment:
        case tkString:
        case tkSymbol:
        case tkUnknown: ExportToken(KindAttribute(kind), true, false); break;
        case tkSpace: ExportToken(FSpaceAttri, false, true); break;
        case tkNull: ExportToken(nullptr, false, false); break;
    }
}

void TtePasSyn::CommentContinue() {
    switch (FLine[FRun]) {
        case 0: NullProc(); return;
        case 10: case 13: LineBreakProc(); return;
        default: break;
    }
    FTokenID = tkComment;
    if (FRange == rsStarComment || FRange == rsStarCommentInAsm) StarCommentBody();
    else BraceCommentBody();
}

void TtePasSyn::StarCommentBody() {
    if (SkipPast('*', ')')) FRange = FRange == rsStarCommentInAsm ? rsAsmBlock : rsCode;
}

void TtePasSyn::BraceCommentBody() {
    if (SkipPast('}')) FRange = FRange == rsBraceCommentInAsm ? rsAsmBlock : rsCode;
}
void TtePasSyn::NullProc() {
    FTokenID = tkNull;
}

void TtePasSyn::SpaceProc() {
    FTokenID = tkSpace;
    SkipBlanks();
}

void TtePasSyn::LineBreakProc() {
    FTokenID = tkSpace;
    SkipLineBreak();
}

void TtePasSyn::AsciiCharProc() {
    FTokenID = tkString;
    SkipPrefixedDigits(false);
}

void TtePasSyn::IntegerProc() {
    FTokenID = tkNumber;
    SkipPrefixedDigits(true);
}

void TtePasSyn::StringProc() {
    FTokenID = tkString;
    SkipQuoted('\'');
}

void TtePasSyn::RoundOpenProc() {
    if (FLine[FRun + 1] == '*') {
        FTokenID = tkComment;
        FRange = FRange == rsAsmBlock ? rsStarCommentInAsm : rsStarComment;
        FRun += 2;
        StarCommentBody();
        return;
    }
    FTokenID = tkSymbol;
    FRun += FLine[FRun + 1] == '.' ? 2 : 1;
}

void TtePasSyn::BraceOpenProc() {
    FTokenID = tkComment;
    FRange = FRange == rsAsmBlock ? rsBraceCommentInAsm : rsBraceComment;
    ++FRun;
    BraceCommentBody();
}

void TtePasSyn::SlashProc() {
    if (FLine[FRun + 1] == '/') {
        FTokenID = tkComment;
        SkipToLineEnd();
        return;
    }
    FTokenID = tkSymbol;
    ++FRun;
}

void TtePasSyn::PointProc() {
    FTokenID = tkSymbol;
    FRun += (FLine[FRun + 1] == ')' || FLine[FRun + 1] == '.') ? 2 : 1;
}

void TtePasSyn::ColonProc() {
    FTokenID = tkSymbol;
    FRun += FLine[FRun + 1] == '=' ? 2 : 1;
}

void TtePasSyn::LowerProc() {
    FTokenID = tkSymbol;
    FRun += (FLine[FRun + 1] == '=' || FLine[FRun + 1] == '>') ? 2 : 1;
}

void TtePasSyn::GreaterProc() {
    FTokenID = tkSymbol;
    FRun += FLine[FRun + 1] == '=' ? 2 : 1;
}

void TtePasSyn::AddressOpProc() {
    FTokenID = tkSymbol;
    FRun += FLine[FRun + 1] == '@' ? 2 : 1;
}

void TtePasSyn::NumberProc() {
    FTokenID = tkNumber;
    SkipDecimalNumber();
}

void TtePasSyn::UnknownProc() {
    FTokenID = tkUnknown;
    ++FRun;
}

void TtePasSyn::SymbolProc() {
    FTokenID = tkSymbol;
    ++FRun;
}

void TtePasSyn::IdentProc() {
    const int start = FRun;
    size_t hash = 0;
    int len = 0;
    while (Chars.letter[(unsigned char)FLine[start + len]]) hash += Chars.value[(unsigned char)FLine[start + len++]];
    // One more character takes part in the comparison when a digit or underscore follows the letters,
    // so that Begin1 or End_ never match.
    unsigned char next = (unsigned char)FLine[start + len];
    if (next == '_' || (next >= '0' && next <= '9')) ++len;
    FTokenID = tkIdentifier;
    if (hash < 192) {
        if (const auto* e = Keywords().Find(hash, std::string_view(FLine + start, size_t(len)), PasEqual)) {
            const PasKey k = e->TokenKind;
            bool on = k.cond == Cond::Always || (k.cond == Cond::D4 && FD4syntax) ||
                      (k.cond == Cond::Property && FRange == rsPropertyDecl) ||
                      (k.cond == Cond::PropertyD4 && FRange == rsPropertyDecl && FD4syntax);
            if (on) {
                FTokenID = tkKey;
                switch (k.action) {
                    case Action::None: break;
                    case Action::Asm:
                        FRange = rsAsmBlock;
                        FAsmStart = true;
                        break;
                    case Action::ToCode:
                    case Action::Automated: FRange = rsCode; break;
                    case Action::Property: FRange = rsPropertyDecl; break;
                    case Action::Visibility: {
                        bool first = true;
                        for (int i = 0; i < start; ++i)
                            if ((unsigned char)FLine[i] > 32) first = false;
                        if (first) FRange = rsCode;
                        break;
                    }
                }
            }
        }
    }
    while (Chars.ident[(unsigned char)FLine[FRun]]) ++FRun;
}

void TtePasSyn::ListUserSchemes(rtl::TStringList& List) {
    ListIdeVersions(IdeProductKey, List);
}

bool TtePasSyn::LoadUserScheme(int Index) {
    return LoadIdeScheme(IdeProductKey, Index,
                         [](const std::string& v) { return v.starts_with("2") || v.starts_with("3"); },
                         {{FAsmAttri, "Assembler"},
                          {FCommentAttri, "Comment"},
                          {FIdentifierAttri, "Identifier"},
                          {FKeyAttri, "Reserved word"},
                          {FNumberAttri, "Number"},
                          {FSpaceAttri, "Whitespace"},
                          {FStringAttri, "String"},
                          {FSymbolAttri, "Symbol"}});
}

}  // namespace syntax
