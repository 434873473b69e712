#include "syntax/clipper.h"

#include "syntax/keywords.h"

namespace syntax {

using enum TClipperTokenKind;
using enum TClipperRangeState;

namespace {

// Letters 1..26 in either case, underscore 31, every other character (digits included) 0.
constexpr TWordChars Chars(1, 1, {}, 31);

// Built once on first use. The words are stored in upper case and IdentProc matches them through
// Chars, which counts each letter the same in either case.
const THashedKeywords<TClipperTokenKind>& Keywords() {
    static const auto table = MakeKeywords(
        125, Chars,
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
         "UPPER", "USE", "VAL", "VALTYPE", "WAIT", "WHILE", "WORD", "YEAR", "ZAP"},
        tkKey);
    return table;
}

// Gives each token kind its attribute name and default style. tkNull has no entry, and tkUnknown
// is listed under the same name as tkOperator.
constexpr TTokenAttribute<TClipperTokenKind> Tokens[] = {
    {tkComment, "comment", {fsItalic}},
    {tkDirective, "preprocessor"},
    {tkIdentifier, "identifier"},
    {tkKey, "reserved word", {fsBold}},
    {tkNumber, "number"},
    {tkSpace, "space"},
    {tkString, "string"},
    {tkOperator, "operator"},
    {tkUnknown, "operator"},
};

}  // namespace

TcwCACSyn::TcwCACSyn(rtl::TComponent* AOwner) : TTableHighLighter(AOwner, Tokens, rsNormal) {
    MakeMethodTables();
    FDefaultFilter = "CA-Clipper files (*.prg, *.ch, *.inc)|*.PRG;*.CH;*.INC";
}

void TcwCACSyn::MakeMethodTables() {
    // Every character first gets UnknownProc and the calls below override their own characters, so
    // this call must stay first. Since '_' is left to UnknownProc, a word cannot begin with one.
    InitMethodTable(&Call<&TcwCACSyn::UnknownProc>);  // % \ ^ _ ` | ~ and 127..255
    SetProcs('0', '9', &Call<&TcwCACSyn::NumberProc>);
    SetProcs('A', 'Z', &Call<&TcwCACSyn::IdentProc>);
    SetProcs('a', 'z', &Call<&TcwCACSyn::IdentProc>);
    SetProcs("*", &Call<&TcwCACSyn::StarProc>);
    SetProcs("/", &Call<&TcwCACSyn::SlashProc>);
    SetProcs("#", &Call<&TcwCACSyn::DirectiveProc>);
    SetProcs("\"'", &Call<&TcwCACSyn::StringProc>);
    SetProcs("!$&()+,-.:;<=>?[]{}@", &Call<&TcwCACSyn::OperatorProc>);
}

void TcwCACSyn::NextToken() {
    FTokenPos = FRun;
    // Outside a comment the current character picks the handler. Inside one, ScanLineEnd has the
    // first say, and the comment body is scanned only when it returns false.
    if (FRange != rsComment) {
        Dispatch();
    } else if (!ScanLineEnd()) {
        FTokenID = tkComment;
        BlockCommentBody();
    }
    PaintToken(FTokenID);
}

void TcwCACSyn::BlockCommentBody() {
    if (SkipPast('*', '/')) FRange = rsNormal;
}

// So "* note" at the start of a line is a comment to the line end, while the star in "a * b" is an
// operator.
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

// Takes '#' and what follows but stops at a quote, at // or at the line end. In #include "std.ch"
// the file name therefore becomes a string token of its own.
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
    // The closing quote is the one that opened the string. When the two characters after it are
    // the same quote character, both are stepped over before the search. For """x" the token then
    // runs to the last quote instead of ending as "".
    if ((a == '\'' || a == '"') && FLine[FRun + 2] == a) FRun += 2;
    while (FLine[FRun] && FLine[FRun] != 10 && FLine[FRun] != 13) {
        ++FRun;
        if (FLine[FRun] == close) break;
    }
    // After a closing quote is found, this step takes it into the token.
    if (FLine[FRun]) ++FRun;
}

void TcwCACSyn::NumberProc() {
    FTokenID = tkNumber;
    SkipDecimalNumber();
}

void TcwCACSyn::IdentProc() {
    KeywordOrIdent(Chars, Keywords(), SameValues<Chars>, tkIdentifier);
}

void TcwCACSyn::OperatorProc() {
    OneChar(tkOperator);
}

}  // namespace syntax
