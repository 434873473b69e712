#include "syntax/perl.h"

#include <cstring>

#include "syntax/keywords.h"

namespace syntax {

using enum TPerlTokenKind;

namespace {

// WordChars adds the sigils to Chars, so a sigil starts and continues a word: $ARGV is scanned and
// hashed with its $.
constexpr TWordChars Chars(0, 0);           // digits letters _
constexpr TWordChars WordChars(0, 0, "$%@");  // and $ % @

// Slot count for the byte-sum hash; words summing to this or more are dropped by Add and never
// looked up.
constexpr size_t TableSize = 2168;

const THashedKeywords<TPerlTokenKind>& Keywords() {
    static const THashedKeywords<TPerlTokenKind> table = [] {
        THashedKeywords<TPerlTokenKind> t(TableSize);
        // The hash is the plain sum of the bytes, the same sum IdentProc computes: if gives 105 +
        // 102 = 207.
        auto add = [&](std::initializer_list<const char*> words, TPerlTokenKind kind) {
            for (const char* w : words) {
                size_t h = 0;
                for (const char* p = w; *p; ++p) h += (unsigned char)*p;
                t.Add(h, w, kind);
            }
        };
        add({"abs", "accept", "alarm", "atan2", "bind", "binmode", "bless", "caller", "chdir", "chmod", "chomp",
             "chop", "chown", "chr", "chroot", "close", "closedir", "connect", "cos", "crypt", "dbmclose", "dbmopen",
             "defined", "delete", "die", "do", "dump", "each", "else", "elsif", "endgrent", "endhostent", "endnetent",
             "endprotoent", "endpwent", "endservent", "eof", "eval", "exec", "exists", "exit", "exp", "fcntl",
             "fileno", "flock", "for", "foreach", "fork", "format", "formline", "getc", "getgrent", "getgrgid",
             "getgrnam", "gethostbyaddr", "gethostbyname", "gethostent", "getlogin", "getnetbyaddr", "getnetbyname",
             "getnetent", "getpeername", "getpgrp", "getppid", "getpriority", "getprotobyname", "getprotobynumber",
             "getprotoent", "getpwent", "getpwnam", "getpwuid", "getservbyname", "getservbyport", "getservent",
             "getsockname", "getsockopt", "glob", "gmtime", "goto", "grep", "hex", "if", "import", "index", "int",
             "ioctl", "join", "keys", "kill", "last", "lc", "lcfirst", "length", "link", "listen", "local",
             "localtime", "log", "lstat", "m", "map", "mkdir", "msgctl", "msgget", "msgrcv", "msgsnd", "my", "next",
             "no", "oct", "open", "opendir", "ord", "pack", "package", "pipe", "pop", "pos", "print", "push", "q",
             "qq", "quotemeta", "qw", "qx", "rand", "read", "readdir", "readlink", "recv", "redo", "ref", "rename",
             "require", "reset", "return", "reverse", "rewinddir", "rindex", "rmdir", "scalar", "seek", "seekdir",
             "select", "semctl", "semget", "semop", "send", "setgrent", "sethostent", "setnetent", "setpgrp",
             "setpriority", "setprotoent", "setpwent", "setservent", "setsockopt", "shift", "shmctl", "shmget",
             "shmread", "shmwrite", "shutdown", "sin", "sleep", "socket", "socketpair", "sort", "splice", "split",
             "sprintf", "sqrt", "srand", "stat", "study", "sub", "substr", "symlink", "syscall", "sysread", "system",
             "syswrite", "tell", "telldir", "tie", "time", "times", "tr", "truncate", "uc", "ucfirst", "umask",
             "undef", "unless", "unlink", "unpack", "unshift", "untie", "use", "utime", "values", "vec", "wait",
             "waitpid", "wantarray", "warn", "while", "write"},
            tkKey);
        // Word operators get their own kind and attribute.
        add({"and", "cmp", "eq", "ge", "gt", "le", "lt", "ne", "not", "or", "xor"}, tkOperator);
        add({"constant", "diagnostics", "integer", "less", "locale", "sigtrap", "strict", "subs", "vars"}, tkPragma);
        // The sigil is part of each entry and of its hash, matching how IdentProc scans it.
        add({"$ACCUMULATOR", "$ARG", "$ARGV", "$BASETIME", "$CHILD_ERROR", "$DEBUGGING", "$EFFECTIVE_GROUP_ID",
             "$EFFECTIVE_USER_ID", "$EGID", "$ENV", "$ERRNO", "$EUID", "$EVAL_ERROR", "$EXECUTABLE_NAME",
             "$FORMAT_FORMFEED", "$FORMAT_LINE_BREAK_CHARACTERS", "$FORMAT_LINES_LEFT", "$FORMAT_LINES_PER_PAGE",
             "$FORMAT_NAME", "$FORMAT_PAGE_NUMBER", "$FORMAT_TOP_NAME", "$GID", "$INPLACE_EDIT",
             "$INPUT_LINE_NUMBER", "$INPUT_RECORD_SEPARATOR", "$LAST_PAREN_MATCH", "$LIST_SEPARATOR", "$MATCH",
             "$MULTILINE_MATCHING", "$NR", "$OFMT", "$ORS", "$OS_ERROR", "$OUTPUT_AUTOFLUSH",
             "$OUTPUT_FIELD_SEPARATOR", "$PERL_VERSION", "$PERLDB", "$PID", "$POSTMATCH", "$PREMATCH",
             "$PROCESS_ID", "$PROGRAM_NAME", "$REAL_GROUP_ID", "$REAL_USER_ID", "$RS", "$SIG",
             "$SUBSCRIPT_SEPARATOR", "$SUBSEP", "$SYSTEM_FD_MAX", "$UID", "$WARNING", "%INC", "@ARGV", "@INC"},
            tkVariable);
        return t;
    }();
    return table;
}

// Space is painted on the window background colour; tkNull has no entry.
constexpr TTokenAttribute<TPerlTokenKind> Tokens[] = {
    {tkComment, "comment", {fsItalic}},
    {tkIdentifier, "identifier"},
    {tkKey, "reserved word", {fsBold}},
    {tkNumber, "number"},
    {tkOperator, "operator"},
    {tkPragma, "pragma", {fsBold}},
    {tkSpace, "space", {}, clWindow},
    {tkString, "string"},
    {tkSymbol, "symbol"},
    {tkUnknown, "illegal char"},
    {tkVariable, "variable", {fsBold}},
};

}  // namespace

// The range is 0 and stays so; WordChars is the identifier set handed to the base class.
TDcjPerlSyn::TDcjPerlSyn(rtl::TComponent* AOwner) : TTableHighLighter(AOwner, Tokens, 0, &WordChars) {
    MakeMethodTables();
    FDefaultFilter = "Perl files (*.pl,*.pm,*.cgi)|*.PL;*.PM;*.CGI";
}

void TDcjPerlSyn::MakeMethodTables() {
    InitMethodTable(&Call<&TDcjPerlSyn::UnknownProc>);  // ` and 127..255
    SetProcs('0', '9', &Call<&TDcjPerlSyn::NumberProc>);
    // The sigils dispatch to IdentProc as well, which handles special variables before scanning a
    // word.
    SetIdentProcs(WordChars, &Call<&TDcjPerlSyn::IdentProc>);
    SetProcs("#", &Call<&TDcjPerlSyn::CommentProc>);
    SetProcs("\"", &Call<&TDcjPerlSyn::StringInterpProc>);
    SetProcs("'", &Call<&TDcjPerlSyn::StringLiteralProc>);
    SetProcs("!", &Call<&TDcjPerlSyn::NotSymbolProc>);
    SetProcs("&", &Call<&TDcjPerlSyn::AndSymbolProc>);
    SetProcs("(),;?\\{}~[]", &Call<&TDcjPerlSyn::SymbolProc>);
    SetProcs("*", &Call<&TDcjPerlSyn::StarProc>);
    SetProcs("+", &Call<&TDcjPerlSyn::PlusProc>);
    SetProcs("-", &Call<&TDcjPerlSyn::MinusProc>);
    SetProcs("/", &Call<&TDcjPerlSyn::SlashProc>);
    SetProcs(":", &Call<&TDcjPerlSyn::ColonProc>);
    SetProcs("<", &Call<&TDcjPerlSyn::LowerProc>);
    SetProcs("=", &Call<&TDcjPerlSyn::EqualProc>);
    SetProcs(">", &Call<&TDcjPerlSyn::GreaterProc>);
    SetProcs("^", &Call<&TDcjPerlSyn::XOrSymbolProc>);
    SetProcs("|", &Call<&TDcjPerlSyn::OrSymbolProc>);
    SetProcs(".", &Call<&TDcjPerlSyn::DotProc>);
}

// No range check: every token starts from the method table.
void TDcjPerlSyn::NextToken() {
    FTokenPos = FRun;
    Dispatch();
    PaintToken(FTokenID);
}

void TDcjPerlSyn::CommentProc() {
    FTokenID = tkComment;
    SkipToLineEnd();
}

void TDcjPerlSyn::StringInterpProc() {
    FTokenID = tkString;
    ++FRun;
    // Three quotes in a row: the two after the opening one are skipped so they do not close the
    // string at once.
    if (FLine[FRun] == '"' && FLine[FRun + 1] == '"') FRun += 2;
    // Stops at the line end too, so an unclosed string ends there and the check below consumes a
    // quote only when one was found.
    for (char c; (c = FLine[FRun]) != 0 && c != 10 && c != 13 && c != '"';) {
        // An escaped quote stays in the string; an escaped backslash cannot escape the quote after it.
        if (c == '\\' && (FLine[FRun + 1] == '"' || FLine[FRun + 1] == '\\')) ++FRun;
        ++FRun;
    }
    if (FLine[FRun] == '"') ++FRun;
}

void TDcjPerlSyn::StringLiteralProc() {
    FTokenID = tkString;
    ++FRun;
    SkipPast('\'');  // unclosed: ends with the line
}

// Forms are tried in the given order and the first match wins, so each list puts a longer form
// before its prefix. Example with LowerProc on <<=: rest begins <=, which matches the first form,
// and FRun moves 3.
void TDcjPerlSyn::SymbolForms(std::initializer_list<const char*> Forms) {
    FTokenID = tkSymbol;
    const char* rest = FLine + FRun + 1;
    for (const char* f : Forms) {
        size_t n = std::strlen(f);
        if (std::strncmp(rest, f, n) == 0) {
            FRun += int(n) + 1;
            return;
        }
    }
    ++FRun;
}

// With no forms the symbol is always one character.
void TDcjPerlSyn::SymbolProc() { SymbolForms({}); }
void TDcjPerlSyn::NotSymbolProc() { SymbolForms({"=", "~"}); }
// &&= is three characters, && and &= two, a lone & one.
void TDcjPerlSyn::AndSymbolProc() { SymbolForms({"&=", "&", "="}); }
void TDcjPerlSyn::StarProc() { SymbolForms({"*=", "*", "="}); }
void TDcjPerlSyn::PlusProc() { SymbolForms({"+", "="}); }
void TDcjPerlSyn::MinusProc() { SymbolForms({"-", "=", ">"}); }
void TDcjPerlSyn::SlashProc() { SymbolForms({"="}); }
void TDcjPerlSyn::ColonProc() { SymbolForms({":"}); }
// Yields <<=, <=>, <<, <= or <.
void TDcjPerlSyn::LowerProc() { SymbolForms({"<=", "=>", "<", "="}); }
void TDcjPerlSyn::EqualProc() { SymbolForms({"=", ">", "~"}); }
void TDcjPerlSyn::GreaterProc() { SymbolForms({">=", "=", ">"}); }
void TDcjPerlSyn::XOrSymbolProc() { SymbolForms({"="}); }
void TDcjPerlSyn::OrSymbolProc() { SymbolForms({"|=", "|", "="}); }

// A dot followed by a dot, =, underscore or letter is a symbol; anything else goes to NumberProc,
// so .5 scans as a number.
void TDcjPerlSyn::DotProc() {
    char n = FLine[FRun + 1];
    if (n == '.' || n == '=' || n == '_' || (n >= 'A' && n <= 'Z') || (n >= 'a' && n <= 'z')) {
        SymbolForms({"..", ".", "="});
        return;
    }
    NumberProc();
}

// The first character is taken unchecked, as the dispatch already saw a digit or dot; hex digits,
// x and underscore then continue the number.
void TDcjPerlSyn::NumberProc() {
    FTokenID = tkNumber;
    ++FRun;
    for (;;) {
        char c = FLine[FRun];
        // A dot ends the number when another dot follows: 1..10 scans as 1, then .. from DotProc,
        // then 10.
        if (c == '.') {
            if (FLine[FRun + 1] == '.') break;
        } else if (c == '-') {
            if (FLine[FRun + 1] != 'e' && FLine[FRun + 1] != 'E') break;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == 'X' ||
                     c == 'x' || c == '_')) {
            break;
        }
        ++FRun;
    }
}

void TDcjPerlSyn::IdentProc() {
    const char c = FLine[FRun], n = FLine[FRun + 1];
    if (c == '$') {
        // $ followed by one of these punctuation characters or a digit is a two-character variable
        // such as $_ or $0. n is tested first because strchr would also find the terminator.
        if (n && std::strchr("!\"#$%&'()*+-./0123456789:;<=>?@[\\]_`|~", n)) {
            FTokenID = tkVariable;
            FRun += 2;
            return;
        }
        if (n == '^') {
            char v = FLine[FRun + 2];
            FTokenID = tkVariable;
            if (v == 0) {
                FRun += 2;
                return;
            }
            // $^ with one of these letters is a three-character variable such as $^W, and $^ at
            // the line end is two characters; any other character leaves the scan to the word loop
            // below.
            if (std::strchr("ADFILPTWX", v)) {
                FRun += 3;
                return;
            }
        }
    } else if (c == '%' || c == 'x') {
        if (n == 0) {
            FTokenID = tkSymbol;
            ++FRun;
            return;
        }
        if (n == '=') {
            FTokenID = tkSymbol;
            FRun += 2;
            return;
        }
    }
    // FRun moves over the word while its bytes are summed; my sums 109 + 121 = 230.
    const int start = FRun;
    size_t hash = 0;
    while (WordChars.ident[(unsigned char)FLine[FRun]]) hash += (unsigned char)FLine[FRun++];
    FTokenID = tkIdentifier;
    // Sums of TableSize or more cannot be in the table. ExactEqual makes the match case-sensitive,
    // so If stays an identifier.
    if (hash < TableSize)
        if (const auto* e = Keywords().Find(hash, std::string_view(FLine + start, size_t(FRun - start)), ExactEqual))
            FTokenID = e->TokenKind;
    while (Chars.ident[(unsigned char)FLine[FRun]]) ++FRun;
}

}  // namespace syntax
