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
    return h * 33 + c;
}

const THashedKeywords<AwkWord>& Words() {
    static const THashedKeywords<AwkWord> table = [] {
        THashedKeywords<AwkWord> t(WordSlots);
        auto add = [&](std::initializer_list<const char*> words, AwkWord w) {
            for (const char* s : words) {
                size_t h = 0;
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

}  // namespace

ThkAWKSyn::ThkAWKSyn(rtl::TComponent* AOwner) : TteCustomHighLighter(AOwner) {
    FCommentAttri = new TteHighLightAttributes("comment");
    FCommentAttri->SetForeground(editor::clBlue);
    FIdentifierAttri = new TteHighLightAttributes("identifier");
    FInterFuncAttri = new TteHighLightAttributes("internal function");
    FInterFuncAttri->SetStyle({fsBold});
    FInterFuncAttri->SetForeground(4227200);
    FKeyAttri = new TteHighLightAttributes("reserved word");
    FKeyAttri->SetStyle({fsBold});
    FKeyAttri->SetForeground(16711808);
    FNumberAttri = new TteHighLightAttributes("number");
    FSpaceAttri = new TteHighLightAttributes("space");
    FStringAttri = new TteHighLightAttributes("string");
    FStringAttri->SetForeground(editor::clTeal);
    FSymbolAttri = new TteHighLightAttributes("symbol");
    FSymbolAttri->SetStyle({fsBold});
    FSysVarAttri = new TteHighLightAttributes("system value");
    FSysVarAttri->SetStyle({fsBold});
    FSysVarAttri->SetForeground(33023);
    for (auto* a : {FCommentAttri, FIdentifierAttri, FInterFuncAttri, FKeyAttri, FNumberAttri, FSpaceAttri,
                    FStringAttri, FSymbolAttri, FSysVarAttri})
        AddAttribute(a);
    SetAttributesOnChange([this](TteHighLightAttributes* a) { AttributeChanged(a); });
    MakeMethodTables();
    FDefaultFilter = "AWK Script (*.awk)|*.AWK";
}

void ThkAWKSyn::MakeMethodTables() {
    for (int c = 0; c < 256; ++c) {
        TProc p = &CallRoutine<ThkAWKSyn, &ThkAWKSyn::SymbolProc>;
        if (c == 0) p = &CallRoutine<ThkAWKSyn, &ThkAWKSyn::NullProc>;
        else if (IsBlank((unsigned char)c)) p = &CallRoutine<ThkAWKSyn, &ThkAWKSyn::SpaceProc>;
        else if (c == 10 || c == 13) p = &CallRoutine<ThkAWKSyn, &ThkAWKSyn::LineBreakProc>;
        else if (IsDigit((unsigned char)c)) p = &CallRoutine<ThkAWKSyn, &ThkAWKSyn::NumberProc>;
        else if (IsLetter((unsigned char)c)) p = &CallRoutine<ThkAWKSyn, &ThkAWKSyn::IdentProc>;
        else {
            switch (c) {
                case '#': p = &CallRoutine<ThkAWKSyn, &ThkAWKSyn::CommentProc>; break;
                case '"': case '\'': p = &CallRoutine<ThkAWKSyn, &ThkAWKSyn::StringProc>; break;
                case '$': p = &CallRoutine<ThkAWKSyn, &ThkAWKSyn::DollarProc>; break;
                case '%': case '*': case '/': case '<': case '=': case '>': case '^':
                    p = &CallRoutine<ThkAWKSyn, &ThkAWKSyn::EqualFollowsProc>;
                    break;
                case '!': p = &CallRoutine<ThkAWKSyn, &ThkAWKSyn::NotProc>; break;
                case '+': p = &CallRoutine<ThkAWKSyn, &ThkAWKSyn::PlusProc>; break;
                case '-': p = &CallRoutine<ThkAWKSyn, &ThkAWKSyn::MinusProc>; break;
                case '&': p = &CallRoutine<ThkAWKSyn, &ThkAWKSyn::AndProc>; break;
                case '|': p = &CallRoutine<ThkAWKSyn, &ThkAWKSyn::OrProc>; break;
                case '?': p = &CallRoutine<ThkAWKSyn, &ThkAWKSyn::QuestionProc>; break;
                case '(': case ')': case '[': case ']': p = &CallRoutine<ThkAWKSyn, &ThkAWKSyn::BracketProc>; break;
                default: break;  // , . : ; \ _ { } @ ` ~ and 127..255
            }
        }
        FProcTable[c] = p;
    }
}

TIdentChars ThkAWKSyn::GetIdentifierChars() {
    TIdentChars s;
    for (int c = 0; c < 256; ++c) s[size_t(c)] = IsLetter((unsigned char)c) || IsDigit((unsigned char)c);
    return s;
}

TteHighLightAttributes* ThkAWKSyn::KindAttribute(TAwkTokenKind Kind) const {
    switch (Kind) {
        case tkComment: return FCommentAttri;
        case tkIdentifier: return FIdentifierAttri;
        case tkInterFunc: return FInterFuncAttri;
        case tkKey: return FKeyAttri;
        case tkNumber: return FNumberAttri;
        case tkSpace: return FSpaceAttri;
        case tkString: return FStringAttri;
        case tkSymbol: return FSymbolAttri;
        case tkSysVar: return FSysVarAttri;
        case tkNull: break;
    }
    return nullptr;
}

void ThkAWKSyn::Scan() {
    FTokenPos = FRun;
    FProcTable[(unsigned char)FLine[FRun]](*this);
}

void ThkAWKSyn::NextToken() {
    Scan();
    if (!FCanvas) return;
    if (const TteHighLightAttributes* a = KindAttribute(FTokenID)) {
        if (FCanvas->BrushColor() != a->Background()) FCanvas->SetBrushColor(a->Background());
        if (FCanvas->FontColor() != a->Foreground()) FCanvas->SetFontColor(a->Foreground());
        if (!(FCanvas->FontStyle() == a->Style())) FCanvas->SetFontStyle(a->Style());
    }
}

void ThkAWKSyn::SetExportLine(std::string_view Text) {
    AssignLine(Text);
    ExportNext();
}

void ThkAWKSyn::ExportNext() {
    Scan();
    ExportToken(KindAttribute(FTokenID), false, FTokenID == tkSpace);
}

void ThkAWKSyn::NullProc() {
    FTokenID = tkNull;
}

void ThkAWKSyn::SpaceProc() {
    FTokenID = tkSpace;
    SkipBlanks();
}

void ThkAWKSyn::LineBreakProc() {
    FTokenID = tkSpace;
    SkipLineBreak();
}

void ThkAWKSyn::CommentProc() {
    FTokenID = tkComment;
    SkipToLineEnd();
}

// Either quote opens a string, only a quotation mark closes it; an unclosed one is an identifier.
void ThkAWKSyn::StringProc() {
    for (;;) {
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
        if (p > FRun && std::strncmp(FLine + p, "file", 4) == 0) {
            unsigned char after = (unsigned char)FLine[p + 4];
            if (after <= 32 || after == ';') FRun = p + 4;
        }
    }
}

void ThkAWKSyn::DollarProc() {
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

void ThkAWKSyn::SymbolPair(const char* Seconds) {
    FTokenID = tkSymbol;
    ++FRun;
    if (FLine[FRun] && std::strchr(Seconds, FLine[FRun])) ++FRun;
}

void ThkAWKSyn::EqualFollowsProc() { SymbolPair("="); }
void ThkAWKSyn::NotProc() { SymbolPair("=~"); }
void ThkAWKSyn::PlusProc() { SymbolPair("+="); }
void ThkAWKSyn::MinusProc() { SymbolPair("-="); }

void ThkAWKSyn::DoubledOrIdentifier(char Second) {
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
    FTokenID = tkIdentifier;
    ++FRun;
}

void ThkAWKSyn::SymbolProc() {
    FTokenID = tkSymbol;
    ++FRun;
}

}  // namespace syntax
