/*
 * Scans Object Pascal one token at a time: the method table from MakeMethodTables maps each first
 * character to a handler that sets FTokenID and moves FRun past the token. FRange carries state
 * between tokens and lines. Open star and brace comments resume in Scan, asm blocks recolour their
 * tokens through GetTokenKind, and property declarations enable extra reserved words. Identifiers
 * are looked up in a hashed keyword table whose entries also say when a word counts and which
 * range it switches to. NextToken paints each token, while SetExportLine and ExportNext feed the
 * same scan to token export.
 */
#include "syntax/pascal.h"

#include "syntax/color_schemes.h"

#include "syntax/keywords.h"

namespace syntax {

using enum TPasTokenKind;
using enum TPasRangeState;

namespace {

// Letters count 1..26 in either case, underscore 31, anything else 0.
constexpr TWordChars Chars(1, 1, {}, 31);

// Only ASCII letters feed the keyword hash; a digit or underscore ends it, which IdentProc relies
// on.
constexpr bool IsLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Cond says when a word counts as reserved: always, only with FD4syntax, only inside a property
// declaration, or only when both hold. Action is the range change IdentProc applies once the word
// is accepted.
enum class Cond : uint8_t { Always, D4, Property, PropertyD4 };
enum class Action : uint8_t { None, Asm, ToCode, Property, Automated, Visibility };
struct PasKey {
    Cond cond;
    Action action;
};

// Built once on first use. Slots are indexed by Chars.Hash of each word, which must agree with the
// letter sum IdentProc computes or lookups miss; Add drops any word whose hash is 192 or more.
const THashedKeywords<PasKey>& Keywords() {
    static const THashedKeywords<PasKey> table = [] {
        THashedKeywords<PasKey> t(192);
        auto add = [&](const char* w, Cond c, Action a = Action::None) { t.Add(Chars.Hash(w), w, {c, a}); };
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
        // These words are reserved everywhere but also move FRange, as the switch in IdentProc
        // shows.
        add("Asm", Cond::Always, Action::Asm);
        add("End", Cond::Always, Action::ToCode);
        add("Function", Cond::Always, Action::ToCode);
        add("Procedure", Cond::Always, Action::ToCode);
        add("Property", Cond::Always, Action::Property);
        // Visibility words end the current range only when they are the first word on the line.
        for (const char* w : {"Public", "Private", "Protected", "Published"}) add(w, Cond::Always, Action::Visibility);
        add("overload", Cond::D4);
        add("Reintroduce", Cond::D4);
        // Reserved only while FRange is rsPropertyDecl, so Read or Write elsewhere stay
        // identifiers.
        for (const char* w : {"Index", "Nodefault", "Read", "Readonly", "Stored", "Write", "Writeonly"})
            add(w, Cond::Property);
        // Automated is likewise reserved only inside a property declaration, and there it ends the
        // declaration.
        add("Automated", Cond::Property, Action::Automated);
        add("Implements", Cond::PropertyD4);
        return t;
    }();
    return table;
}

// Attribute names and default styles per token kind; tkNull has no entry, and tkUnknown shares the
// symbol name with tkSymbol.
constexpr TTokenAttribute<TPasTokenKind> Tokens[] = {
    {tkAsm, "assembler"},
    {tkComment, "comment", {fsItalic}},
    {tkIdentifier, "identifier"},
    {tkKey, "reserved word", {fsBold}},
    {tkNumber, "number"},
    {tkSpace, "space"},
    {tkString, "string"},
    {tkSymbol, "symbol"},
    {tkUnknown, "symbol"},
};

}  // namespace

// Starts in rsCode, the same state ResetRange restores.
TtePasSyn::TtePasSyn(rtl::TComponent* AOwner) : TTableHighLighter(AOwner, Tokens, rsCode, &Chars) {
    MakeMethodTables();
    FDefaultFilter = "Pascal files (*.pas,*.dpr,*.inc)|*.PAS;*.DPR;*.INC";
}

// SymbolProc is the default for every character; each later call replaces it for its own
// characters.
void TtePasSyn::MakeMethodTables() {
    InitMethodTable(&Call<&TtePasSyn::SymbolProc>);
    SetProcs('0', '9', &Call<&TtePasSyn::NumberProc>);
    SetIdentProcs(Chars, &Call<&TtePasSyn::IdentProc>);
    SetProcs("|", &Call<&TtePasSyn::UnknownProc>);
    SetProcs(char(127), char(255), &Call<&TtePasSyn::UnknownProc>);
    SetProcs("#", &Call<&TtePasSyn::AsciiCharProc>);
    SetProcs("$", &Call<&TtePasSyn::IntegerProc>);
    SetProcs("'", &Call<&TtePasSyn::StringProc>);
    SetProcs("(", &Call<&TtePasSyn::RoundOpenProc>);
    SetProcs("{", &Call<&TtePasSyn::BraceOpenProc>);
    SetProcs("/", &Call<&TtePasSyn::SlashProc>);
    SetProcs(".", &Call<&TtePasSyn::PointProc>);
    SetProcs(":", &Call<&TtePasSyn::ColonProc>);
    SetProcs("<", &Call<&TtePasSyn::LowerProc>);
    SetProcs(">", &Call<&TtePasSyn::GreaterProc>);
    SetProcs("@", &Call<&TtePasSyn::AddressOpProc>);
}

// Inside an asm block every token except comments, spaces and the line end reports as tkAsm, while
// FAsmStart keeps the asm keyword itself reported as a reserved word.
int TtePasSyn::GetTokenKind() {
    if (FRange == rsAsmBlock && !FAsmStart && FTokenID != tkComment && FTokenID != tkNull && FTokenID != tkSpace)
        return int(tkAsm);
    return int(FTokenID);
}

void TtePasSyn::Scan() {
    // Cleared before every token so that only the token that scanned asm sees it set.
    FAsmStart = false;
    FTokenPos = FRun;
    // An open comment is resumed before any dispatch, since the line starts inside it.
    switch (FRange) {
        case rsStarComment:
        case rsStarCommentInAsm:
        case rsBraceComment:
        case rsBraceCommentInAsm: CommentContinue(); break;
        default: Dispatch(); break;
    }
}

void TtePasSyn::NextToken() {
    Scan();
    // Paints with the kind GetTokenKind reports, so asm-block tokens take the assembler attribute.
    PaintTokenChanges(TPasTokenKind(GetTokenKind()));
}

void TtePasSyn::SetExportLine(std::string_view Text) {
    // The first token is exported at once; each later token needs another ExportNext call.
    AssignLine(Text);
    ExportNext();
}

void TtePasSyn::ExportNext() {
    Scan();
    TPasTokenKind kind = TPasTokenKind(GetTokenKind());
    // Every TPasTokenKind has a case; tkNull passes no attribute.
    switch (kind) {
        case tkAsm:
        case tkIdentifier:
        case tkKey:
        case tkNumber: ExportToken(KindAttri(kind), false, false); break;
        case tkComment:
        case tkString:
        case tkSymbol:
        case tkUnknown: ExportToken(KindAttri(kind), true, false); break;
        case tkSpace: ExportToken(SpaceAttri(), false, true); break;
        case tkNull: ExportToken(nullptr, false, false); break;
    }
}

void TtePasSyn::CommentContinue() {
    // When ScanLineEnd reports the line end, FRange is left open, so the comment resumes on the
    // next line.
    if (ScanLineEnd()) return;
    FTokenID = tkComment;
    // The range chooses the closer to seek: *) for star comments, } for brace comments.
    if (FRange == rsStarComment || FRange == rsStarCommentInAsm) StarCommentBody();
    else BraceCommentBody();
}

void TtePasSyn::StarCommentBody() {
    // Without *) on this line the range is left as is and the comment carries on. Closing returns
    // to the asm block only when the comment opened inside one.
    if (SkipPast('*', ')')) FRange = FRange == rsStarCommentInAsm ? rsAsmBlock : rsCode;
}

void TtePasSyn::BraceCommentBody() {
    if (SkipPast('}')) FRange = FRange == rsBraceCommentInAsm ? rsAsmBlock : rsCode;
}
// A # character code counts as a string token.
void TtePasSyn::AsciiCharProc() {
    FTokenID = tkString;
    SkipPrefixedDigits(false);
}

// A $ starts a number token; it differs from AsciiCharProc only in the flag passed to
// SkipPrefixedDigits.
void TtePasSyn::IntegerProc() {
    FTokenID = tkNumber;
    SkipPrefixedDigits(true);
}

void TtePasSyn::StringProc() {
    FTokenID = tkString;
    SkipQuoted('\'');
}

void TtePasSyn::RoundOpenProc() {
    // (* opens a star comment; FRun skips both characters before the closer is sought, so the star
    // of (* cannot pair with a following ).
    if (FLine[FRun + 1] == '*') {
        FTokenID = tkComment;
        FRange = FRange == rsAsmBlock ? rsStarCommentInAsm : rsStarComment;
        FRun += 2;
        StarCommentBody();
        return;
    }
    SymbolPair(".");
}

void TtePasSyn::BraceOpenProc() {
    FTokenID = tkComment;
    // The InAsm variant records that the comment opened in an asm block so BraceCommentBody can
    // return there.
    FRange = FRange == rsAsmBlock ? rsBraceCommentInAsm : rsBraceComment;
    ++FRun;
    BraceCommentBody();
}

void TtePasSyn::SlashProc() {
    // A // comment runs to the line end without touching FRange, so nothing carries to the next
    // line.
    if (FLine[FRun + 1] == '/') {
        FTokenID = tkComment;
        SkipToLineEnd();
        return;
    }
    FTokenID = tkSymbol;
    ++FRun;
}

void TtePasSyn::PointProc() {
    SymbolPair(").");
}

void TtePasSyn::ColonProc() {
    SymbolPair("=");
}

void TtePasSyn::LowerProc() {
    SymbolPair("=>");
}

void TtePasSyn::GreaterProc() {
    SymbolPair("=");
}

void TtePasSyn::AddressOpProc() {
    SymbolPair("@");
}

void TtePasSyn::NumberProc() {
    FTokenID = tkNumber;
    SkipDecimalNumber();
}

void TtePasSyn::IdentProc() {
    // FRun stays at start while the letters are hashed; the loop at the end moves it past the
    // whole word, digits and underscores included. Example: Do sums 4 + 15 = 19.
    const int start = FRun;
    size_t hash = 0;
    int len = 0;
    while (IsLetter((unsigned char)FLine[start + len])) hash += Chars.value[(unsigned char)FLine[start + len++]];
    // One more character takes part in the comparison when a digit or underscore follows the letters,
    // so that Begin1 or End_ never match.
    unsigned char next = (unsigned char)FLine[start + len];
    // The extra character makes len one longer than the keyword it extends, and Find rejects
    // entries of a different length: Begin1 compares six characters against the five of Begin.
    if (next == '_' || (next >= '0' && next <= '9')) ++len;
    FTokenID = tkIdentifier;
    // Sums of 192 or more cannot be keywords and skip the lookup.
    if (hash < 192) {
        if (const auto* e = Keywords().Find(hash, std::string_view(FLine + start, size_t(len)), SameValues<Chars>)) {
            const PasKey k = e->TokenKind;
            // A found word is reserved only when its Cond holds for the current setting and range;
            // otherwise it stays an identifier.
            bool on = k.cond == Cond::Always || (k.cond == Cond::D4 && FD4syntax) ||
                      (k.cond == Cond::Property && FRange == rsPropertyDecl) ||
                      (k.cond == Cond::PropertyD4 && FRange == rsPropertyDecl && FD4syntax);
            if (on) {
                FTokenID = tkKey;
                switch (k.action) {
                    case Action::None: break;
                    // FAsmStart keeps the asm word itself a key token although FRange is already
                    // rsAsmBlock.
                    case Action::Asm:
                        FRange = rsAsmBlock;
                        FAsmStart = true;
                        break;
                    // End, Function and Procedure leave an asm block or property declaration;
                    // Automated leaves a property declaration.
                    case Action::ToCode:
                    case Action::Automated: FRange = rsCode; break;
                    case Action::Property: FRange = rsPropertyDecl; break;
                    case Action::Visibility: {
                        bool first = true;
                        // The word counts as first when every character before it is a space or
                        // control character.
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

// Fills List with the version names found under IdeProductKey.
void TtePasSyn::ListUserSchemes(rtl::TStringList& List) {
    ListIdeVersions(IdeProductKey, List);
}

bool TtePasSyn::LoadUserScheme(int Index) {
    // Only versions whose name begins with 2 or 3 are accepted; each attribute is paired with the
    // name its colours are read under.
    return LoadIdeScheme(*this, IdeProductKey, Index,
                         [](const std::string& v) { return v.starts_with("2") || v.starts_with("3"); },
                         {{AsmAttri(), "Assembler"},
                          {CommentAttri(), "Comment"},
                          {IdentifierAttri(), "Identifier"},
                          {KeyAttri(), "Reserved word"},
                          {NumberAttri(), "Number"},
                          {SpaceAttri(), "Whitespace"},
                          {StringAttri(), "String"},
                          {SymbolAttri(), "Symbol"}});
}

}  // namespace syntax
