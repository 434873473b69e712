#include "syntax/clipper.h"

#include "syntax/keywords.h"

namespace syntax {

using enum TClipperTokenKind;
using enum TClipperRangeState;

namespace {

// Letters 1..26 in either case, underscore 31, every other character (digits included) 0.
struct ClipperChars {
    uint8_t value[256] = {};
    bool word[256] = {};
    constexpr ClipperChars() {
        for (int c = 'A'; c <= 'Z'; ++c) value[c] = value[c + 32] = uint8_t(c - 'A' + 1);
        value[int('_')] = 31;
        for (int c = 0; c < 256; ++c)
            word[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    }
};
constexpr ClipperChars Chars;

bool ClipperEqual(std::string_view Word, std::string_view Keyword) {
    for (size_t i = 0; i < Word.size(); ++i)
        if (Chars.value[(unsigned char)Word[i]] != Chars.value[(unsigned char)Keyword[i]]) return false;
    return true;
}

const THashedKeywords<TClipperTokenKind>& Keywords() {
    static const THashedKeywords<TClipperTokenKind> table = [] {
        THashedKeywords<TClipperTokenKind> t(125);
        for (const char* w :
             {"AADD", "ABS", "AND", "ANNOUNCE", "ASC", "AT", "AVERAGE", "BEGIN", "BOF", "BREAK", "CALL", "CANCEL",
              "CDOW", "CHR", "CLEAR", "CLOSE", "CMONTH", "COL", "COMMIT", "CONTINUE", "COPY", "COUNT", "CREATE", "CTOD",
              "DATE", "DAY", "DECLARE", "DELETE", "DELETED", "DEVPOS", "DIR", "DISPLAY", "DOW", "DTOC", "DTOS",
              "EJECT", "ELSE", "ELSEIF", "EMPTY", "ENDCASE", "ENDDO", "ENDIF", "EOF", "ERASE", "EXIT", "EXP",
              "EXTERNAL", "FCOUNT", "FIELD", "FIELDNAME", "FILE", "FIND", "FLOCK", "FOR", "FOUND", "FUNCTION", "GET",
              "GO", "IF", "IIF", "INDEX", "INIT", "INKEY", "INPUT", "INT", "JOIN", "KEYBOARD", "LASTREC", "LEN",
              "LIST", "LOCAL", "LOCATE", "LOCK", "LOG", "LOWER", "LTRIM", "MAX", "MEMVAR", "MIN", "MONTH", "NOT",
              "NOTE", "OR", "PACK", "PARAMETERS", "PCOL", "PCOUNT", "PRIVATE", "PROCEDURE", "PROMPT", "PROW",
              "PUBLIC", "QUIT", "READ", "RECALL", "RECCOUNT", "RECNO", "REINDEX", "RELEASE", "RENAME", "REPLACE",
              "REPLICATE", "REQUEST", "RESTORE", "RETURN", "RLOCK", "ROUND", "ROW", "RTRIM", "RUN", "SAVE", "SAY",
              "SECONDS", "SEEK", "SELECT", "SEQUENCE", "SETPOS", "SKIP", "SORT", "SPACE", "SQRT", "STATIC", "STORE",
              "STR", "SUBSTR", "SUM", "TEXT", "TIME", "TOTAL", "TRANSFORM", "TRIM", "TYPE", "UNLOCK", "UPDATE",
              "UPPER", "USE", "VAL", "VALTYPE", "WAIT", "WHILE", "WORD", "YEAR", "ZAP"}) {
            size_t h = 0;
            for (const char* p = w; *p; ++p) h += Chars.value[(unsigned char)*p];
            t.Add(h, w, tkKey);
        }
        return t;
    }();
    return table;
}

}  // namespace

TcwCACSyn::TcwCACSyn(rtl::TComponent* AOwner) : TteCustomHighLighter(AOwner) {
    FCommentAttri = CreateAttribute("comment", {fsItalic});
    FIdentifierAttri = CreateAttribute("identifier");
    FKeyAttri = CreateAttribute("reserved word", {fsBold});
    FNumberAttri = CreateAttribute("number");
    FSpaceAttri = CreateAttribute("space");
    FStringAttri = CreateAttribute("string");
    FOperatorAttri = CreateAttribute("operator");
    FDirecAttri = CreateAttribute("preprocessor");
    SetAttributesOnChange([this](TteHighLightAttributes* a) { AttributeChanged(a); });
    MakeMethodTables();
    FRange = rsNormal;
    FDefaultFilter = "CA-Clipper files (*.prg, *.ch, *.inc)|*.PRG;*.CH;*.INC";
}

void TcwCACSyn::MakeMethodTables() {
    for (int c = 0; c < 256; ++c) {
        TProc p = &CallRoutine<TcwCACSyn, &TcwCACSyn::UnknownProc>;
        if (c == 0) p = &CallRoutine<TcwCACSyn, &TcwCACSyn::NullProc>;
        else if (IsBlank((unsigned char)c)) p = &CallRoutine<TcwCACSyn, &TcwCACSyn::SpaceProc>;
        else if (c == 10 || c == 13) p = &CallRoutine<TcwCACSyn, &TcwCACSyn::LineBreakProc>;
        else if (c >= '0' && c <= '9') p = &CallRoutine<TcwCACSyn, &TcwCACSyn::NumberProc>;
        else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) p = &CallRoutine<TcwCACSyn, &TcwCACSyn::IdentProc>;
        else {
            switch (c) {
                case '*': p = &CallRoutine<TcwCACSyn, &TcwCACSyn::StarProc>; break;
                case '/': p = &CallRoutine<TcwCACSyn, &TcwCACSyn::SlashProc>; break;
                case '#': p = &CallRoutine<TcwCACSyn, &TcwCACSyn::DirectiveProc>; break;
                case '"': case '\'': p = &CallRoutine<TcwCACSyn, &TcwCACSyn::StringProc>; break;
                case '!': case '$': case '&': case '(': case ')': case '+': case ',': case '-': case '.': case ':':
                case ';': case '<': case '=': case '>': case '?': case '[': case ']': case '{': case '}': case '@':
                    p = &CallRoutine<TcwCACSyn, &TcwCACSyn::OperatorProc>;
                    break;
                default: break;  // % \ ^ _ ` | ~ and 127..255
            }
        }
        FProcTable[c] = p;
    }
}

void TcwCACSyn::NextToken() {
    FTokenPos = FRun;
    if (FRange == rsComment) {
        switch (FLine[FRun]) {
            case 0: NullProc(); break;
            case 10: case 13: LineBreakProc(); break;
            default:
                FTokenID = tkComment;
                BlockCommentBody();
                break;
        }
    } else {
        FProcTable[(unsigned char)FLine[FRun]](*this);
    }
    if (FCanvas) {
        TteHighLightAttributes* const byKind[] = {FCommentAttri, FDirecAttri, FIdentifierAttri, FKeyAttri,
                                                  nullptr,       FNumberAttri, FSpaceAttri,     FStringAttri,
                                                  FOperatorAttri, FOperatorAttri};
        PaintAttribute(byKind[int(FTokenID)]);
    }
}

void TcwCACSyn::BlockCommentBody() {
    if (SkipPast('*', '/')) FRange = rsNormal;
}

void TcwCACSyn::NullProc() {
    FTokenID = tkNull;
}

void TcwCACSyn::SpaceProc() {
    FTokenID = tkSpace;
    SkipBlanks();
}

void TcwCACSyn::LineBreakProc() {
    FTokenID = tkSpace;
    SkipLineBreak();
}

void TcwCACSyn::StarProc() {
    // A star opens a comment line only in the first column.
    if (FRun == 0 || FLine[FRun - 1] == 10 || FLine[FRun - 1] == 13) {
        FTokenID = tkComment;
        SkipToLineEnd();
        return;
    }
    OperatorProc();
}

void TcwCACSyn::SlashProc() {
    if (FLine[FRun + 1] == '*') {
        FTokenID = tkComment;
        FRange = rsComment;
        FRun += 2;
        BlockCommentBody();
    } else if (FLine[FRun + 1] == '/') {
        FTokenID = tkComment;
        SkipToLineEnd();
    } else {
        OperatorProc();
    }
}

void TcwCACSyn::DirectiveProc() {
    FTokenID = tkDirective;
    do {
        ++FRun;
    } while (FLine[FRun] && FLine[FRun] != '"' && FLine[FRun] != '\'' && FLine[FRun] != 10 && FLine[FRun] != 13 &&
             !(FLine[FRun] == '/' && FLine[FRun + 1] == '/'));
}

void TcwCACSyn::StringProc() {
    FTokenID = tkString;
    const char close = FLine[FRun];
    const char a = FLine[FRun + 1];
    if ((a == '\'' || a == '"') && FLine[FRun + 2] == a) FRun += 2;
    while (FLine[FRun] && FLine[FRun] != 10 && FLine[FRun] != 13) {
        ++FRun;
        if (FLine[FRun] == close) break;
    }
    if (FLine[FRun]) ++FRun;
}

void TcwCACSyn::NumberProc() {
    FTokenID = tkNumber;
    SkipDecimalNumber();
}

void TcwCACSyn::IdentProc() {
    const int start = FRun;
    size_t hash = 0;
    while (Chars.word[(unsigned char)FLine[FRun]]) hash += Chars.value[(unsigned char)FLine[FRun++]];
    FTokenID = hash <= 124 && Keywords().Find(hash, std::string_view(FLine + start, size_t(FRun - start)), ClipperEqual)
                   ? tkKey
                   : tkIdentifier;
}

void TcwCACSyn::OperatorProc() {
    FTokenID = tkOperator;
    ++FRun;
}

void TcwCACSyn::UnknownProc() {
    FTokenID = tkUnknown;
    ++FRun;
}

}  // namespace syntax
