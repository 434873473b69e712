/*
 * Scans one line of AWK text, token by token, for the table-driven highlighter. The constructor
 * fills a table that maps each first character to a Proc. Scan records where the token starts and
 * dispatches, and each Proc sets FTokenID and moves FRun past the token. NextToken paints the
 * result, while SetExportLine and ExportNext feed the same scan to token export. Reserved words,
 * built-in functions and system variables come from a hashed table built on first use.
 */
#include "syntax/awk.h"

#include <cstring>

#include "syntax/keywords.h"

namespace syntax {

using enum TAwkTokenKind;

namespace {

constexpr bool IsLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// What a listed word scans as: its kind, and whether it is "next", which may take " file" along.
struct AwkWord {
    TAwkTokenKind Kind;
    bool Next;
};

constexpr size_t WordSlots = 256;

// Words are looked up exactly, letter case included.
constexpr size_t WordHash(size_t h, unsigned char c) {
    // IdentProc and the table both hash with this: "if" gives 105, then 105 * 33 + 102 = 3567,
    // which falls in slot 3567 % 256 = 239.
    return h * 33 + c;
}

const THashedKeywords<AwkWord>& Words() {
    // The table is built once, on the first call, and shared by every highlighter.
    static const THashedKeywords<AwkWord> table = [] {
        THashedKeywords<AwkWord> t(WordSlots);
        auto add = [&](std::initializer_list<const char*> words, AwkWord w) {
            for (const char* s : words) {
                size_t h = 0;
                // Hashing must match IdentProc byte for byte, or a listed word lands in a slot
                // Find never looks at.
                for (const char* p = s; *p; ++p) h = WordHash(h, (unsigned char)*p);
                t.Add(h % WordSlots, s, w);
            }
        };
        add({"BEGIN", "END", "break", "continue", "do", "else", "exit", "for", "function", "getline", "if", "print",
             "return", "while"},
            {tkKey, false});
        add({"next"}, {tkKey, true});
        // atan2 is listed but a word is a run of letters, so it can never be found whole.
        add({"atan2", "close", "cos", "delete", "exp", "gsub", "index", "int", "jindex", "jlength", "jsubstr",
             "length", "log", "match", "printf", "rand", "sin", "split", "sprintf", "sqrt", "srand", "strftime", "sub",
             "substr", "system", "systime", "tolower", "toupper"},
            {tkInterFunc, false});
        add({"ARGC", "ARGIND", "ARGV", "CONVFMT", "ENVIRON", "ERRNO", "FIELDWIDTH", "FILENAME", "FNR", "FS",
             "IGNORECASE", "NF", "NR", "OFMT", "OFS", "ORS", "RLENGTH", "RS", "RSTART", "SUBSEP"},
            {tkSysVar, false});
        return t;
    }();
    return table;
}

constexpr TTokenAttribute<TAwkTokenKind> Tokens[] = {
    {tkComment, "comment", {}, editor::clBlue},
    {tkIdentifier, "identifier"},
    {tkInterFunc, "internal function", {fsBold}, 4227200},
    {tkKey, "reserved word", {fsBold}, 16711808},
    {tkNumber, "number"},
    {tkSpace, "space"},
    {tkString, "string", {}, editor::clTeal},
    {tkSymbol, "symbol", {fsBold}},
    {tkSysVar, "system value", {fsBold}, 33023},
};

}  // namespace

ThkAWKSyn::ThkAWKSyn(rtl::TComponent* AOwner) : TTableHighLighter(AOwner, Tokens, 0) {
    MakeMethodTables();
    FDefaultFilter = "AWK Script (*.awk)|*.AWK";
}

void ThkAWKSyn::MakeMethodTables() {
    // Every character first gets SymbolProc; the calls below then override their own characters,
    // so this one must come first.
    InitMethodTable(&Call<&ThkAWKSyn::SymbolProc>);  // , . : ; \ _ { } @ ` ~ and 127..255
    SetProcs('0', '9', &Call<&ThkAWKSyn::NumberProc>);
    SetProcs('A', 'Z', &Call<&ThkAWKSyn::IdentProc>);
    SetProcs('a', 'z', &Call<&ThkAWKSyn::IdentProc>);
    SetProcs("#", &Call<&ThkAWKSyn::CommentProc>);
    SetProcs("\"'", &Call<&ThkAWKSyn::StringProc>);
    SetProcs("$", &Call<&ThkAWKSyn::DollarProc>);
    SetProcs("%*/<=>^", &Call<&ThkAWKSyn::EqualFollowsProc>);
    SetProcs("!", &Call<&ThkAWKSyn::NotProc>);
    SetProcs("+", &Call<&ThkAWKSyn::PlusProc>);
    SetProcs("-", &Call<&ThkAWKSyn::MinusProc>);
    SetProcs("&", &Call<&ThkAWKSyn::AndProc>);
    SetProcs("|", &Call<&ThkAWKSyn::OrProc>);
    SetProcs("?", &Call<&ThkAWKSyn::QuestionProc>);
    SetProcs("()[]", &Call<&ThkAWKSyn::BracketProc>);
}

TIdentChars ThkAWKSyn::GetIdentifierChars() {
    TIdentChars s;
    // Letters and digits are identifier characters here, though IdentProc stops at the first
    // digit: "x1" scans as "x" and then the number "1".
    for (int c = 0; c < 256; ++c) s[size_t(c)] = IsLetter((unsigned char)c) || IsDigit((unsigned char)c);
    return s;
}

void ThkAWKSyn::Scan() {
    // The start is kept so the token spans from FTokenPos up to wherever the Proc leaves FRun.
    FTokenPos = FRun;
    Dispatch();
}

void ThkAWKSyn::NextToken() {
    Scan();
    PaintTokenChanges(FTokenID);
}

void ThkAWKSyn::SetExportLine(std::string_view Text) {
    AssignLine(Text);
    ExportNext();
}

void ThkAWKSyn::ExportNext() {
    Scan();
    ExportToken(KindAttri(FTokenID), false, FTokenID == tkSpace);
}

void ThkAWKSyn::CommentProc() {
    FTokenID = tkComment;
    SkipToLineEnd();
}

// Either quote opens a string, only a quotation mark closes it; an unclosed one is an identifier.
void ThkAWKSyn::StringProc() {
    for (;;) {
        // The first increment skips the opening quote. Any byte below 32, tab included, ends the
        // scan with the token left unclosed, so 'abc' runs to the line's end as an identifier.
        unsigned char c = (unsigned char)FLine[++FRun];
        if (c < 32) {
            FTokenID = tkIdentifier;
            return;
        }
        if (c == '"') {
            ++FRun;
            FTokenID = tkString;
            return;
        }
        // A backslash escapes the character after it, so "\\" closes on its last quote.
        if (c == '\\' && (unsigned char)FLine[FRun + 1] >= 32) ++FRun;
    }
}

void ThkAWKSyn::NumberProc() {
    FTokenID = tkNumber;
    // Only digits count: "3.5" is the number "3", the symbol "." and the number "5".
    while (IsDigit((unsigned char)FLine[++FRun])) {
    }
}

void ThkAWKSyn::IdentProc() {
    size_t h = 0;
    const int start = FRun;
    for (unsigned char c; IsLetter(c = (unsigned char)FLine[FRun]); ++FRun) h = WordHash(h, c);
    const auto* w = Words().Find(h % WordSlots, std::string_view(FLine + start, size_t(FRun - start)), ExactEqual);
    if (!w) {
        FTokenID = tkIdentifier;
        return;
    }
    FTokenID = w->TokenKind.Kind;
    if (w->TokenKind.Next) {
        // "next file" is one word when only blanks stand between them.
        int p = FRun;
        while (FLine[p] == ' ') ++p;
        // At least one space must separate the words, and "file" must end at a blank, a control
        // character or a semicolon: "next file;" is one token, while "next files" leaves "next"
        // alone.
        if (p > FRun && std::strncmp(FLine + p, "file", 4) == 0) {
            unsigned char after = (unsigned char)FLine[p + 4];
            if (after <= 32 || after == ';') FRun = p + 4;
        }
    }
}

void ThkAWKSyn::DollarProc() {
    // Only a single digit after $ makes a two-character symbol: "$1 " is a symbol, while "$12" and
    // "$NF" give a one-character identifier "$" before the rest.
    const unsigned char d = (unsigned char)FLine[FRun + 1];
    if (IsDigit(d)) {
        const unsigned char after = (unsigned char)FLine[FRun + 2];
        if (!IsDigit(after) && !IsLetter(after)) {
            FTokenID = tkSymbol;
            FRun += 2;
            return;
        }
    }
    FTokenID = tkIdentifier;
    ++FRun;
}

void ThkAWKSyn::EqualFollowsProc() { SymbolPair("="); }
void ThkAWKSyn::NotProc() { SymbolPair("=~"); }
void ThkAWKSyn::PlusProc() { SymbolPair("+="); }
void ThkAWKSyn::MinusProc() { SymbolPair("-="); }

void ThkAWKSyn::DoubledOrIdentifier(char Second) {
    // "&&", "||" and "?:" are symbols; a lone "&", "|" or "?" is a one-character identifier.
    if (FLine[FRun + 1] == Second) {
        FTokenID = tkSymbol;
        FRun += 2;
    } else {
        FTokenID = tkIdentifier;
        ++FRun;
    }
}

void ThkAWKSyn::AndProc() { DoubledOrIdentifier('&'); }
void ThkAWKSyn::OrProc() { DoubledOrIdentifier('|'); }
void ThkAWKSyn::QuestionProc() { DoubledOrIdentifier(':'); }

void ThkAWKSyn::BracketProc() {
    // Brackets always scan as one-character identifiers.
    FTokenID = tkIdentifier;
    ++FRun;
}

}  // namespace syntax
