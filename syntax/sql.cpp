#include "syntax/sql.h"

#include <memory>

#include "syntax/keywords.h"

namespace syntax {

using enum TSqlTokenKind;
using enum TSqlRangeState;

namespace {

// Keyword hash values: letters 1..26 in either case, everything else 0.
constexpr TWordChars Chars(1, 1);

constexpr size_t KeywordSlots = 157;

// Built once, on the first call. A hash is a sum of letter values, so "AND" gives 1+14+4 = 19 and
// "select" gives the same 64 as "SELECT"; the underscore in BASE_NAME and ENTRY_POINT adds
// nothing.
const THashedKeywords<TSqlTokenKind>& Keywords() {
    static const auto table = MakeKeywords(
        KeywordSlots, Chars,
        {"ACTIVE", "AFTER", "ALL", "ALTER", "AND", "ANY", "AS", "ASC", "ASCENDING", "AT", "AUTO", "BASE_NAME",
         "BEFORE", "BEGIN", "BETWEEN", "BY", "CACHE", "CAST", "CHECK", "COLUMN", "COMMIT", "COMMITTED",
         "COMPUTED", "CONDITIONAL", "CONSTRAINT", "CONTAINING", "COUNT", "CREATE", "CURRENT", "CURSOR",
         "DATABASE", "DEBUG", "DECLARE", "DEFAULT", "DELETE", "DESC", "DESCENDING", "DISTINCT", "DO", "DOMAIN",
         "DROP", "ELSE", "END", "ENTRY_POINT", "ESCAPE", "EXCEPTION", "EXECUTE", "EXISTS", "EXIT", "EXTERNAL",
         "EXTRACT", "FILTER", "FOR", "FOREIGN", "FROM", "FULL", "FUNCTION", "GENERATOR", "GRANT", "GROUP",
         "HAVING", "IF", "IN", "INACTIVE", "INDEX", "INNER", "INSERT", "INTO", "IS", "ISOLATION", "JOIN", "KEY",
         "LEFT", "LEVEL", "LIKE", "MERGE", "NAMES", "NO", "NOT", "NULL", "OF", "ON", "ONLY", "OR", "ORDER",
         "OUTER", "PARAMETER", "PASSWORD", "PLAN", "POSITION", "PRIMARY", "PRIVILEGES", "PROCEDURE",
         "PROTECTED", "READ", "RETAIN", "RETURNS", "REVOKE", "RIGHT", "ROLLBACK", "SCHEMA", "SELECT", "SET",
         "SHADOW", "SHARED", "SNAPSHOT", "SOME", "SUSPEND", "TABLE", "THEN", "TO", "TRANSACTION", "TRIGGER",
         "UNCOMMITTED", "UNION", "UNIQUE", "UPDATE", "USER", "USING", "VIEW", "WAIT", "WHEN", "WHERE", "WHILE",
         "WITH", "WORK"},
        tkKey);
    return table;
}

// Rows with the same name share one attribute, so unknown characters are painted like symbols;
// tkNull has no row and so no attribute.
constexpr TTokenAttribute<TSqlTokenKind> Tokens[] = {
    {tkComment, "comment", {fsItalic}},
    {tkIdentifier, "identifier"},
    {tkKey, "reserved word", {fsBold}},
    {tkNumber, "number"},
    {tkString, "string"},
    {tkSymbol, "symbol"},
    {tkUnknown, "symbol"},
};

// A value of another type counts as missing, so one damaged value does not lose the scheme.
bool ReadSchemeInteger(win::TRegistry& Reg, const char* Name, int32_t& Value) {
    // On false, Value is left as it was, so the caller keeps the attribute's current setting.
    if (!Reg.ValueExists(Name) || Reg.GetDataType(Name) != win::TRegDataType::rdInteger) return false;
    Value = Reg.ReadInteger(Name);
    return true;
}

}  // namespace

TwmSQLSyn::TwmSQLSyn(rtl::TComponent* AOwner) : TTableHighLighter(AOwner, Tokens, 0) {
    // The attributes already exist from the base constructor, so the scheme loaded below can
    // overwrite them.
    MakeMethodTables();
    FDefaultFilter = "SQL files (*.sql)|*.SQL";
    // A damaged registry file leaves the default colours: the highlighter is still made.
    try {
        LoadUserScheme(0);
    } catch (const rtl::Exception&) {
    }
}

void TwmSQLSyn::MakeMethodTables() {
    // The calls below override this default for their characters; digits stay with NumberProc
    // because SetIdentProcs skips them.
    InitMethodTable(&Call<&TwmSQLSyn::UnknownProc>);  // ! $ % { } @ ` ~ and 127..255
    SetProcs('0', '9', &Call<&TwmSQLSyn::NumberProc>);
    // NumberProc decides whether a '.' is a range symbol, a qualifier dot or the start of a number
    // such as .5.
    SetProcs(".", &Call<&TwmSQLSyn::NumberProc>);
    SetIdentProcs(Chars, &Call<&TwmSQLSyn::IdentProc>);
    SetProcs("#", &Call<&TwmSQLSyn::HashProc>);
    SetProcs("-", &Call<&TwmSQLSyn::MinusProc>);
    SetProcs("/", &Call<&TwmSQLSyn::SlashProc>);
    SetProcs("'", &Call<&TwmSQLSyn::ApostropheProc>);
    SetProcs("\"", &Call<&TwmSQLSyn::StringProc>);
    SetProcs("&()*+,:;<=>?[\\]^|", &Call<&TwmSQLSyn::SymbolProc>);
}

void TwmSQLSyn::NextToken() {
    FTokenPos = FRun;
    if (FRange == uint8_t(rsComment)) {
        CommentContinue();
    } else {
        FRange = uint8_t(rsNormal);
        Dispatch();
    }
    PaintToken(FTokenID);
}

void TwmSQLSyn::CommentContinue() {
    // At a line end or break the range stays rsComment, so the next line resumes the comment.
    if (ScanLineEnd()) return;
    FTokenID = tkComment;
    CommentBody();
}

void TwmSQLSyn::CommentBody() {
    for (char c; (c = FLine[FRun]) != 0 && c != 10 && c != 13; ++FRun) {
        if (c == '*' && FLine[FRun + 1] == '/') {
            FRun += 2;
            FRange = uint8_t(rsNormal);
            return;
        }
    }
}

// SQL has no space kind: blanks and line breaks scan as symbols and so take the symbol attribute.
void TwmSQLSyn::SpaceProc() {
    FTokenID = tkSymbol;
    SkipBlanks();
}

void TwmSQLSyn::LineBreakProc() {
    FTokenID = tkSymbol;
    SkipLineBreak();
}

// '#' starts a comment that runs to the end of the line.
void TwmSQLSyn::HashProc() {
    FTokenID = tkComment;
    SkipToLineEnd();
}

void TwmSQLSyn::MinusProc() {
    // A lone '-' is a symbol; "--" starts a line comment.
    if (FLine[FRun + 1] == '-') {
        FTokenID = tkComment;
        SkipToLineEnd();
    } else {
        SymbolProc();
    }
}

void TwmSQLSyn::SlashProc() {
    if (FLine[FRun + 1] == '*') {
        FTokenID = tkComment;
        FRange = uint8_t(rsComment);
        FRun += 2;
        CommentBody();
    } else if (FLine[FRun + 1] == '/') {
        FTokenID = tkComment;
        SkipToLineEnd();
    } else {
        SymbolProc();
    }
}

void TwmSQLSyn::ApostropheProc() {
    // No escapes: '' ends one string and starts the next.
    FTokenID = tkString;
    // Each step tests the character after the current one, so the opening quote never closes the
    // string: "'ab'" breaks with FRun at 3 and the final increment makes a 4-character token. An
    // unclosed string stops at the line's end and takes the CR or LF it finds there.
    for (;;) {
        char c = FLine[FRun];
        if (c == 0 || c == 10 || c == 13) break;
        if (FLine[++FRun] == '\'') break;
    }
    if (FLine[FRun]) ++FRun;
}

void TwmSQLSyn::StringProc() {
    FTokenID = tkString;
    // Three quotes in a row open a string that the next single quote closes, so """x" is one
    // 5-character token; two quotes alone make an empty string.
    if (FLine[FRun + 1] == '"' && FLine[FRun + 2] == '"') FRun += 2;
    // In "a\"b" the backslash step jumps over the escaped quote, so the token runs to the last
    // quote, 6 characters.
    for (;;) {
        char c = FLine[FRun];
        if (c == 0 || c == 10 || c == 13) break;
        // An escaped backslash must not escape the closing quote after it.
        if (c == '\\' && (FLine[FRun + 1] == '"' || FLine[FRun + 1] == '\\')) ++FRun;
        if (FLine[++FRun] == '"') break;
    }
    if (FLine[FRun]) ++FRun;
}

void TwmSQLSyn::NumberProc() {
    const char* p = FLine + FRun;
    // A leading dot is a symbol when it forms "..", "..." or ".=", or precedes a letter or
    // underscore as in a qualified name; otherwise it starts a number.
    if (p[0] == '.') {
        const unsigned char next = (unsigned char)p[1];
        if (next == '.') {
            FTokenID = tkSymbol;
            FRun += p[2] == '.' ? 3 : 2;
            return;
        }
        if (next == '=') {
            FTokenID = tkSymbol;
            FRun += 2;
            return;
        }
        if (Chars.ident[next] && !(next >= '0' && next <= '9')) {
            SymbolProc();
            return;
        }
    }
    FTokenID = tkNumber;
    for (++FRun;; ++FRun) {
        char c = FLine[FRun];
        // A dot followed by another dot ends the number, so "1..10" leaves ".." for the range
        // symbol; hex letters, x and _ keep "0x1F" one number.
        if (c == '.') {
            if (FLine[FRun + 1] == '.') break;
        } else if (c == '-') {
            if (FLine[FRun + 1] != 'E' && FLine[FRun + 1] != 'e') break;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == 'X' ||
                     c == 'x' || c == '_')) {
            break;
        }
    }
}

void TwmSQLSyn::IdentProc() {
    // Both cases have the same values in Chars, so the hash finds the slot whatever the case, and
    // LetterCaseEqual decides the match.
    KeywordOrIdent(Chars, Keywords(), LetterCaseEqual, tkIdentifier);
}

void TwmSQLSyn::ListUserSchemes(rtl::TStringList& List) {
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    if (reg.OpenKeyReadOnly(SchemeKey)) {
        List.Clear();
        // Each subkey under SchemeKey is one scheme; the names replace what List held rather than
        // being appended.
        reg.GetKeyNames(List);
        reg.CloseKey();
    }
}

bool TwmSQLSyn::ReadSchemeAttribute(const std::string& Scheme, TteHighLightAttributes* Attri) {
    try {
        win::TRegistry reg(win::KEY_READ);
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        // The scheme's key is opened first, then the subkey named after the attribute; a missing
        // one of either reads as failure.
        if (!reg.OpenKeyReadOnly(SchemeKey + Scheme) || !reg.OpenKeyReadOnly(Attri->Name())) return false;
        int32_t v;
        if (ReadSchemeInteger(reg, "Background", v)) Attri->SetBackground(v);
        if (ReadSchemeInteger(reg, "Foreground", v)) Attri->SetForeground(v);
        // Values absent or of another type keep the current setting; true only means the keys
        // existed, even when no value was read.
        if (ReadSchemeInteger(reg, "Style", v)) Attri->SetIntegerStyle(v);
        return true;
    } catch (const rtl::Exception&) {
        return false;
    }
}

bool TwmSQLSyn::LoadUserScheme(int Index) {
    // A negative index names no scheme.
    if (Index < 0) return false;
    rtl::TStringList names;
    ListUserSchemes(names);
    if (Index >= names.Count()) return false;
    // These six cover every attribute, since unknown characters share the symbol one.
    TteHighLightAttributes* const attris[] = {CommentAttri(), IdentifierAttri(), KeyAttri(),
                                              NumberAttri(),  StringAttri(),     SymbolAttri()};
    // Copies taken before any read let a failure midway, say at the fourth attribute, restore the
    // three already changed.
    std::vector<std::unique_ptr<TteHighLightAttributes>> saved;
    for (auto* a : attris) {
        saved.push_back(std::make_unique<TteHighLightAttributes>(a->Name()));
        saved.back()->Assign(a);
    }
    for (auto* a : attris) {
        if (ReadSchemeAttribute(names[Index], a)) continue;
        for (size_t i = 0; i < std::size(attris); ++i) attris[i]->Assign(saved[i].get());
        // Assign does not notify: editors that showed the half-read scheme must repaint.
        FEditors.InvalidateEditors();
        return false;
    }
    return true;
}

}  // namespace syntax
