/*
 * Checks VBScript source for syntax without running it. A Lexer turns the text into tokens
 * (identifiers with lower-cased keys, numbers, strings, dates, operators and line ends), and a
 * recursive-descent Parser walks them statement by statement; the first problem either one finds
 * is thrown as a SyntaxError carrying a VBScript error number, description and position.
 * CheckVBScript catches it and copies it, with the text of the offending line, into a
 * TScriptError; on success it hands back the Subs and Functions declared at the top level.
 * TScriptControl appends those procedures across AddCode calls until Reset clears them.
 */
#include "platform/script/scriptcontrol.h"

#include <cctype>
#include <map>
#include <set>

#include "platform/rtl/sysutils.h"

namespace script {

namespace {

enum class TK { Ident, Number, String, Date, Op, EndOfLine, EndOfText };

// Text keeps the source spelling and includes the quotes or # of string and date literals; Key is
// the lower-cased spelling for identifiers, equals Text for operators and is empty for literals.
struct Token {
    TK Kind;
    std::string Text;  // identifiers lower-cased in Key
    // Bracketed identifiers get a "[" prefix here, so [End] never compares equal to a keyword or
    // is found in Reserved().
    std::string Key;
    // Line counts from 1; Column is the byte offset from the start of the line, counting from 0.
    int Line, Column;
};

// Thrown by both the lexer and the parser; the first one ends the check. Description always points
// at a string literal, so it outlives the throw.
struct SyntaxError {
    int Number;
    const char* Description;
    int Line, Column;
};

// VBScript nests deeper than any real script does before this; deeper input is refused
// rather than exhausting the stack.
constexpr int MaxNesting = 200;
// Identifiers longer than this are refused with error 1030.
constexpr size_t MaxIdentifier = 255;

// Each char is passed to tolower as unsigned char, because a negative char value would be
// undefined behaviour there.
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Bytes from 0x80 up count as letters, so UTF-8 names lex as identifiers without being decoded. An
// underscore may follow a letter but cannot start a name.
bool IsIdentStart(unsigned char c) { return std::isalpha(c) || c >= 0x80; }
bool IsIdentChar(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

// Keeps only a reference to the source, which must outlive Run. P is the read position and
// LineStart the offset of the current line's first byte, from which columns are taken.
class Lexer {
public:
    explicit Lexer(const std::string& s) : S(s) {}

    // A single pass over the bytes. The order of the tests matters: a lone "_" is tried as a line
    // continuation before anything else, so one not followed by a line end falls through every
    // test to "Invalid character" (1032).
    std::vector<Token> Run() {
        std::vector<Token> out;
        // A file saved by another editor may start with a UTF-8 byte-order mark.
        if (S.compare(0, 3, "\xEF\xBB\xBF") == 0) P = LineStart = 3;
        while (P < S.size()) {
            unsigned char c = S[P];
            // NUL bytes are skipped like blanks.
            if (c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == 0) { ++P; continue; }
            if (c == '\r' || c == '\n') { NewLine(out); continue; }
            if (c == '\'') { SkipComment(); continue; }
            // The column is taken before anything is consumed, so every token records where it
            // starts.
            int col = int(P - LineStart);
            if (c == '_' && ContinuationFollows()) continue;
            if (c == '[') { Bracketed(out, col); continue; }
            if (IsIdentStart(c)) {
                size_t b = P;
                while (P < S.size() && IsIdentChar(static_cast<unsigned char>(S[P]))) ++P;
                std::string text = S.substr(b, P - b);
                if (text.size() > MaxIdentifier) throw SyntaxError{1030, "Identifier too long", Line, col};
                std::string key = Lower(text);
                // Only the whole word counts: "Remark" has already been read as one identifier, so
                // it stays a name.
                if (key == "rem") { SkipComment(); continue; }
                out.push_back({TK::Ident, text, key, Line, col});
                continue;
            }
            // A leading "." starts a number only when no identifier or ")" precedes it, so "x.5"
            // lexes as x, ".", 5 (a member access) while "= .5" gives the number .5.
            if (std::isdigit(c) || (c == '.' && P + 1 < S.size() && std::isdigit(static_cast<unsigned char>(S[P + 1])) &&
                                    !(PrevIsOperand(out)))) {
                Number(out, col);
                continue;
            }
            // "&" followed by H, O or a digit starts a radix literal (&H1F, &O17, &17); otherwise
            // it is the concatenation operator.
            if (c == '&' && P + 1 < S.size() && (S[P + 1] == 'h' || S[P + 1] == 'H' || S[P + 1] == 'o' || S[P + 1] == 'O' ||
                                                 std::isdigit(static_cast<unsigned char>(S[P + 1])))) {
                RadixNumber(out, col);
                continue;
            }
            if (c == '"') { String(out, col); continue; }
            // Date either consumes the literal and answers true or throws, so a "#" never reaches
            // the operator tests.
            if (c == '#' && Date(out, col)) continue;
            // Two-character operators are tried before single ones, so "<>" is one token rather
            // than "<" then ">".
            static const char* const two[] = {"<>", "<=", ">=", "=<", "=>"};
            bool done = false;
            for (const char* t : two)
                if (S.compare(P, 2, t) == 0) {
                    out.push_back({TK::Op, t, t, Line, col});
                    P += 2;
                    done = true;
                    break;
                }
            if (done) continue;
            if (std::string_view("+-*/\\^&=<>(),.:").find(char(c)) != std::string_view::npos) {
                std::string t(1, char(c));
                out.push_back({TK::Op, t, t, Line, col});
                ++P;
                continue;
            }
            // Any other byte, such as "!" or "$", ends the check here.
            throw SyntaxError{1032, "Invalid character", Line, col};
        }
        // A last EndOfLine lets a final statement without a trailing newline end as the others do;
        // EndOfText is the sentinel the parser stops at.
        out.push_back({TK::EndOfLine, "", "", Line, int(P - LineStart)});
        out.push_back({TK::EndOfText, "", "", Line, int(P - LineStart)});
        return out;
    }

private:
    // A CRLF pair counts as one break, as does a lone CR or LF; the EndOfLine token is placed at
    // the column of the break.
    void NewLine(std::vector<Token>& out) {
        out.push_back({TK::EndOfLine, "", "", Line, int(P - LineStart)});
        if (S[P] == '\r' && P + 1 < S.size() && S[P + 1] == '\n') ++P;
        ++P;
        ++Line;
        LineStart = P;
    }
    void SkipComment() {
        while (P < S.size() && S[P] != '\r' && S[P] != '\n') ++P;
    }
    // "_" before the end of the line joins the next line to this one. It cannot start an
    // identifier, so it needs no blank before it ("a" &_ and Foo()._ continue too).
    bool ContinuationFollows() {
        // Blanks may follow the underscore. Anything else on the line answers false without moving
        // P. When the text ends, P moves to its end and no line is counted. For "x = 1 + _\r\n 2",
        // P moves past the \n and Line goes up, but no EndOfLine is emitted, so the statement
        // carries on.
        size_t q = P + 1;
        while (q < S.size() && (S[q] == ' ' || S[q] == '\t')) ++q;
        if (q < S.size() && S[q] != '\r' && S[q] != '\n') return false;
        if (q >= S.size()) {
            P = q;
            return true;
        }
        if (S[q] == '\r' && q + 1 < S.size() && S[q + 1] == '\n') ++q;
        P = q + 1;
        ++Line;
        LineStart = P;
        return true;
    }
    // Only an identifier or ")" counts as an operand; a number or string before "." does not.
    static bool PrevIsOperand(const std::vector<Token>& out) {
        if (out.empty()) return false;
        const Token& t = out.back();
        return t.Kind == TK::Ident || (t.Kind == TK::Op && t.Text == ")");
    }
    // Any text up to "]" on the same line names an identifier, keywords included; "[]" gives an
    // empty name. A bracket left open at the line's end fails with 1010 at the "[" column.
    void Bracketed(std::vector<Token>& out, int col) {
        size_t b = ++P;
        while (P < S.size() && S[P] != ']' && S[P] != '\r' && S[P] != '\n') ++P;
        if (P >= S.size() || S[P] != ']') throw SyntaxError{1010, "Expected identifier", Line, col};
        std::string text = S.substr(b, P - b);
        ++P;
        out.push_back({TK::Ident, text, "[" + Lower(text), Line, col});
    }
    // Digits, an optional fraction and an optional exponent whose sign must be followed by a
    // digit: "1e" and "1e+" fail with 1031, while "1." is accepted. Only the text is kept; the
    // value is never computed.
    void Number(std::vector<Token>& out, int col) {
        size_t b = P;
        while (P < S.size() && std::isdigit(static_cast<unsigned char>(S[P]))) ++P;
        if (P < S.size() && S[P] == '.') {
            ++P;
            while (P < S.size() && std::isdigit(static_cast<unsigned char>(S[P]))) ++P;
        }
        if (P < S.size() && (S[P] == 'e' || S[P] == 'E')) {
            size_t q = P + 1;
            if (q < S.size() && (S[q] == '+' || S[q] == '-')) ++q;
            if (q >= S.size() || !std::isdigit(static_cast<unsigned char>(S[q]))) throw SyntaxError{1031, "Invalid number", Line, col};
            P = q;
            while (P < S.size() && std::isdigit(static_cast<unsigned char>(S[P]))) ++P;
        }
        out.push_back({TK::Number, S.substr(b, P - b), "", Line, col});
    }
    // P moves past the "&"; H or O is skipped when present, and without either the digits are read
    // as octal. A trailing "&" is taken into the token. "&H" with no digits after it fails with
    // 1031.
    void RadixNumber(std::vector<Token>& out, int col) {
        size_t b = P++;
        bool hex = S[P] == 'h' || S[P] == 'H';
        if (hex || S[P] == 'o' || S[P] == 'O') ++P;
        size_t digits = P;
        while (P < S.size() && (hex ? std::isxdigit(static_cast<unsigned char>(S[P])) : (S[P] >= '0' && S[P] <= '7'))) ++P;
        if (P == digits) throw SyntaxError{1031, "Invalid number", Line, col};
        if (P < S.size() && S[P] == '&') ++P;
        out.push_back({TK::Number, S.substr(b, P - b), "", Line, col});
    }
    // A doubled quote stands for a quote inside the literal and does not end it. A string may not
    // run past its line; that fails with 1033 at the opening quote.
    void String(std::vector<Token>& out, int col) {
        size_t b = P++;
        for (;;) {
            if (P >= S.size() || S[P] == '\r' || S[P] == '\n') throw SyntaxError{1033, "Unterminated string constant", Line, col};
            if (S[P] == '"') {
                if (P + 1 < S.size() && S[P + 1] == '"') { P += 2; continue; }
                ++P;
                break;
            }
            ++P;
        }
        out.push_back({TK::String, S.substr(b, P - b), "", Line, col});
    }
    // Everything up to the next "#" on the same line is taken and its contents are not checked;
    // with no closing "#" on the line it fails with 1032.
    bool Date(std::vector<Token>& out, int col) {
        size_t q = P + 1;
        while (q < S.size() && S[q] != '#' && S[q] != '\r' && S[q] != '\n') ++q;
        if (q >= S.size() || S[q] != '#') throw SyntaxError{1032, "Invalid character", Line, col};
        out.push_back({TK::Date, S.substr(P, q + 1 - P), "", Line, col});
        P = q + 1;
        return true;
    }

    const std::string& S;
    size_t P = 0, LineStart = 0;
    int Line = 1;
};

// Words refused as names by Identifier, Target, For and Primary. Words such as Step, Property,
// Default, Error and Explicit are not in the set and may still name variables. The set is built
// once, on first use.
const std::set<std::string>& Reserved() {
    static const std::set<std::string> words = {
        "and", "byref", "byval", "call", "case", "class", "const", "dim", "do", "each", "else", "elseif", "empty",
        "end", "eqv", "erase", "exit", "false", "for", "function", "get", "goto", "if", "imp",
        "in", "is", "let", "loop", "mod", "new", "next", "not", "nothing", "null", "on", "option", "or",
        "preserve", "private", "public", "redim", "resume", "select", "set", "sub", "then", "to", "true",
        "until", "wend", "while", "with", "xor"};
    return words;
}

// Decides which statements Statement accepts: the top level, the body of a Sub, Function or
// Property, or the body of a Class.
enum class Scope { Global, Procedure, Class };

// Owns the token vector and reads it through I, which Next never moves past EndOfText. Declared
// names, nesting depth and the enclosing loops and procedure are the only state it keeps; Procs
// receives the top-level procedures found.
class Parser {
public:
    Parser(std::vector<Token> tokens, std::vector<TProcedure>* procs) : T(std::move(tokens)), Procs(procs) {}

    void Program() {
        Block(Scope::Global, {});
        if (Cur().Kind != TK::EndOfText) Fail(1024, "Expected statement");
    }

private:
    const Token& Cur() const { return T[I]; }
    // Clamps to the last token (EndOfText), so looking ahead never indexes past the vector.
    const Token& Peek(size_t n = 1) const { return T[std::min(I + n, T.size() - 1)]; }
    bool Is(const char* key) const { return Cur().Kind == TK::Ident && Cur().Key == key; }
    bool IsOp(const char* op) const { return Cur().Kind == TK::Op && Cur().Text == op; }
    // ":" counts as an end of statement, so "a = 1 : b = 2" holds two statements.
    bool AtEnd() const { return Cur().Kind == TK::EndOfLine || Cur().Kind == TK::EndOfText || IsOp(":"); }
    void Next() {
        if (Cur().Kind != TK::EndOfText) ++I;
    }
    [[noreturn]] void Fail(int number, const char* description) const { FailAt(Cur(), number, description); }
    [[noreturn]] static void FailAt(const Token& at, int number, const char* description) {
        throw SyntaxError{number, description, at.Line, at.Column};
    }
    void Expect(const char* key, int number, const char* description) {
        if (!Is(key)) Fail(number, description);
        Next();
    }
    void ExpectOp(const char* op, int number, const char* description) {
        if (!IsOp(op)) Fail(number, description);
        Next();
    }
    std::string Identifier() {
        if (Cur().Kind != TK::Ident || Reserved().count(Cur().Key)) Fail(1010, "Expected identifier");
        std::string name = Cur().Text;
        Next();
        return name;
    }
    // A declared identifier: a second declaration of the name in the same scope (variables,
    // constants, procedures and classes share one) is refused there. The property kinds
    // Get, Let and Set may each declare a name once.
    enum : unsigned { nkPlain = 1, nkGet = 2, nkLet = 4, nkSet = 8 };
    // Seen is a bitmask for the lower-cased name in the innermost scope only, so a local may reuse
    // a global's name. Property Get X then Property Let X: seen 2, kind 4, no test fires, seen
    // becomes 6. A second Let X fails on seen & 4, and a later Dim X fails because seen is nonzero
    // and the kind is plain. The error is placed at the name, whose token is taken before
    // Identifier advances.
    std::string Declare(unsigned kind = nkPlain) {
        const Token& at = Cur();
        std::string name = Identifier();
        unsigned& seen = Names.back()[Lower(name)];
        if ((seen & nkPlain) || (seen && kind == nkPlain) || (seen & kind)) FailAt(at, 1041, "Name redefined");
        seen |= kind;
        return name;
    }
    // Names declared in a procedure or class, dropped at its end.
    struct NameScope {
        // Pushes a fresh name map on construction and pops it when the scope ends, exception or
        // not.
        Parser& P;
        explicit NameScope(Parser& p) : P(p) { P.Names.emplace_back(); }
        ~NameScope() { P.Names.pop_back(); }
    };
    void EndOfStatement() {
        if (!AtEnd()) Fail(1025, "Expected end of statement");
    }
    // Block, Expression, Unary, LiteralConstant and InlineStatements each enter once and leave at
    // their end, so recursion rather than line count is limited: each pair of brackets around an
    // expression costs two levels (Expression and Unary), and about a hundred nested pairs reach
    // the limit.
    void Enter() {
        if (++Depth > MaxNesting) Fail(1002, "Syntax error");
    }

    // A word that ends the enclosing block rather than starting a statement.
    bool AtBlockEnd() const {
        if (Cur().Kind == TK::EndOfText) return true;
        if (Cur().Kind != TK::Ident) return false;
        const std::string& k = Cur().Key;
        // Else, ElseIf and Case are included so that If and Select bodies stop where their next
        // part begins.
        return k == "end" || k == "next" || k == "loop" || k == "wend" || k == "else" || k == "elseif" || k == "case";
    }

    // Statements up to a block end; blank lines and ":" separators between them.
    void Block(Scope scope, std::vector<std::string> ends) {
        Enter();
        for (;;) {
            while (Cur().Kind == TK::EndOfLine || IsOp(":")) Next();
            if (AtBlockEnd()) {
                if (Cur().Kind == TK::EndOfText) break;
                // "End If" at the top level has no If to close.
                if (Is("end") && Peek().Kind == TK::Ident && Peek().Key == "if" && ends.empty()) Fail(1024, "Expected statement");
                // Only the top level calls Block with no ends, so a block-ending word here has
                // nothing to close; Next and Loop get their own error numbers.
                if (scope == Scope::Global && ends.empty()) {
                    if (Is("next")) Fail(1055, "Unexpected 'Next'");
                    if (Is("loop")) Fail(1038, "'loop' without 'do'");
                    Fail(1024, "Expected statement");
                }
                // Inside a nested block the caller checks that the word found is its own: "For ...
                // Loop" leaves the body at Loop, and For's Expect("next") then fails with 1020.
                break;
            }
            Statement(scope);
            // Every statement must be followed by a line end, ":" or the end of text.
            EndOfStatement();
        }
        --Depth;
    }

    // "End <word>" closing a block opened by `word`.
    void ExpectEnd(const char* word, const char* expectWord, int number) {
        if (!Is("end")) Fail(1014, "Expected 'End'");
        Next();
        if (!Is(word)) Fail(number, expectWord);
        Next();
    }

    void Statement(Scope scope) {
        // Counts every statement, nested and one-line ones included, so Option is accepted only as
        // the very first.
        const bool first = Statements++ == 0;
        // A statement starting with "." assigns or calls a member of a With object.
        if (Cur().Kind == TK::Op && Cur().Text == ".") {
            Assignment();
            return;
        }
        if (Cur().Kind != TK::Ident) Fail(1024, "Expected statement");
        const std::string k = Cur().Key;
        // Where Sub, Function and Property may be declared: the top level or a class body.
        bool procLevel = scope == Scope::Global || scope == Scope::Class;
        if (k == "private" || k == "public") {
            // Inside a procedure only Dim declares; its constants are private by nature.
            if (scope == Scope::Procedure) Fail(1024, "Expected statement");
            Next();
            // Public Default may only precede a procedure.
            if (Is("default")) {
                if (k != "public") Fail(1057, "'Default' specification must also specify 'Public'");
                Next();
                if (!Is("function") && !Is("sub") && !Is("property")) Fail(1002, "Syntax error");
            }
            if (Is("sub") || Is("function") || Is("property")) {
                Procedure(scope);
                return;
            }
            if (Is("const")) {
                // A class has fields and procedures, never constants.
                if (scope == Scope::Class) Fail(1010, "Expected identifier");
                Next();
                ConstList();
                return;
            }
            // Private or Public followed by a name declares variables as Dim does; in a class
            // these are its fields.
            VariableList(false);
            return;
        }
        if (k == "sub" || k == "function" || k == "property") {
            if (!procLevel) Fail(1024, "Expected statement");
            Procedure(scope);
            return;
        }
        if (k == "class") {
            if (scope != Scope::Global) Fail(1024, "Expected statement");
            Next();
            // The class name goes into the global scope before the member scope opens.
            Declare();
            EndOfStatement();
            NameScope members(*this);
            Block(Scope::Class, {"class"});
            ExpectEnd("class", "Expected 'Class'", 1047);
            return;
        }
        // A class body holds only declarations; executable statements are refused.
        if (scope == Scope::Class && k != "dim") Fail(1024, "Expected statement");
        if (k == "dim") { Next(); VariableList(false); return; }
        if (k == "redim") {
            Next();
            if (Is("preserve")) Next();
            VariableList(true);
            return;
        }
        if (k == "const") { Next(); ConstList(); return; }
        if (k == "option") {
            // Only before every other statement of the code.
            if (!first || scope != Scope::Global) Fail(1024, "Expected statement");
            Next();
            Expect("explicit", 1002, "Syntax error");
            return;
        }
        if (k == "if") { If(scope); return; }
        if (k == "for") {
            // The counts of enclosing For and Do loops let Exit For and Exit Do be checked.
            ++ForDepth;
            For(scope);
            --ForDepth;
            return;
        }
        if (k == "do") {
            ++DoDepth;
            Do(scope);
            --DoDepth;
            return;
        }
        if (k == "while") {
            Next();
            Expression();
            EndOfStatement();
            Block(scope, {"wend"});
            Expect("wend", 1018, "Expected 'Wend'");
            return;
        }
        if (k == "select") { Select(scope); return; }
        if (k == "with") {
            Next();
            Expression();
            EndOfStatement();
            Block(scope, {"with"});
            ExpectEnd("with", "Expected 'With'", 1029);
            return;
        }
        if (k == "exit") {
            // Only out of what encloses the statement: no Exit Sub at the top level or in a Function.
            Next();
            // ProcKind holds the procedure's own word, so Exit Sub inside a Function fails with
            // 1039, while Exit Property works in Get, Let and Set alike.
            bool inside = (Is("do") && DoDepth > 0) || (Is("for") && ForDepth > 0) ||
                          ((Is("function") || Is("sub") || Is("property")) && Cur().Key == ProcKind);
            if (!inside) Fail(1039, "Invalid 'exit' statement");
            Next();
            return;
        }
        // Only On Error Resume Next and On Error GoTo 0 are accepted; the target must be the
        // number token "0" itself, so "00" is refused.
        if (k == "on") {
            Next();
            Expect("error", 1002, "Syntax error");
            if (Is("resume")) {
                Next();
                Expect("next", 1002, "Syntax error");
                return;
            }
            Expect("goto", 1002, "Syntax error");
            if (Cur().Kind != TK::Number || Cur().Text != "0") Fail(1026, "Expected integer constant");
            Next();
            return;
        }
        // Erase takes a single non-reserved name.
        if (k == "erase") { Next(); Identifier(); return; }
        if (k == "call") {
            Next();
            // The target may end in a bracketed argument list; with no arguments the brackets may
            // be left out.
            Target();
            return;
        }
        if (k == "set" || k == "let") {
            Next();
            Target();
            ExpectOp("=", 1011, "Expected '='");
            Expression();
            return;
        }
        // Any other keyword, such as Then, To or And, cannot start a statement.
        if (Reserved().count(k)) Fail(1024, "Expected statement");
        Assignment();
    }

    // An assignment, or a procedure called as a statement with its arguments unbracketed.
    void Assignment() {
        // The last bracket list's argument count decides how a call used as a statement is read.
        // "Foo(a, b)" alone fails with 1044; "Foo(a)" is accepted. "Foo a, b" ends with no call,
        // so ArgumentsWithoutBrackets reads a and then b. "Foo (a), c" skips BinaryRest and reads
        // ", c". "Foo(a, b) c" returns early, and EndOfStatement then fails with 1025.
        int lastArgs = -1;
        bool endedInCall = Target(&lastArgs);
        if (IsOp("=")) {
            Next();
            Expression();
            return;
        }
        if (AtEnd()) {
            if (endedInCall && lastArgs > 1) Fail(1044, "Cannot use parentheses when calling a Sub");
            return;
        }
        if (endedInCall && lastArgs == 1 && !IsOp(",")) {
            // "Foo (a) + b": the bracket was part of the first argument.
            BinaryRest();
        }
        if (IsOp(",") || !endedInCall) ArgumentsWithoutBrackets(endedInCall);
    }

    // Empty arguments between commas are allowed: "Foo a, , c".
    void ArgumentsWithoutBrackets(bool firstDone) {
        if (!firstDone && !IsOp(",")) Expression();
        while (IsOp(",")) {
            Next();
            if (!AtEnd() && !IsOp(",")) Expression();
        }
    }

    // name[(args)][.member[(args)]]...; true when it ended in a bracketed argument list.
    bool Target(int* lastArgs = nullptr) {
        // A leading "." names a member of the With object.
        if (IsOp(".")) {
            Next();
            MemberName();
        } else {
            if (Cur().Kind != TK::Ident) Fail(1010, "Expected identifier");
            if (Reserved().count(Cur().Key)) Fail(1010, "Expected identifier");
            Next();
        }
        bool call = false;
        for (;;) {
            if (IsOp("(")) {
                int n = Arguments();
                // Each bracket list overwrites the count, so the value left is that of the last
                // one; "a(1).b" ends as no call because a member follows the brackets.
                if (lastArgs) *lastArgs = n;
                call = true;
            } else if (IsOp(".")) {
                Next();
                MemberName();
                call = false;
            } else {
                return call;
            }
        }
    }

    // After "." any word is a member name, keywords included.
    void MemberName() {
        if (Cur().Kind != TK::Ident) Fail(1010, "Expected identifier");
        Next();
    }

    // Answers the number of argument slots, empty ones included: "()" gives 0, "(a,,b)" gives 3.
    int Arguments() {
        ExpectOp("(", 1005, "Expected '('");
        int n = 0;
        if (IsOp(")")) {
            Next();
            return 0;
        }
        for (;;) {
            ++n;
            if (!IsOp(",") && !IsOp(")")) Expression();
            if (IsOp(",")) {
                Next();
                continue;
            }
            ExpectOp(")", 1006, "Expected ')'");
            return n;
        }
    }

    // Dim bounds must each be a single number token: "Dim a(n)" and "Dim a(-1)" fail with 1026,
    // while "Dim a()" declares a dynamic array. ReDim takes expressions and refuses empty brackets
    // with 1023.
    void VariableList(bool redim) {
        for (;;) {
            // ReDim sizes what Dim declared, or declares a name of its own.
            if (redim) Identifier();
            else Declare();
            if (IsOp("(")) {
                Next();
                if (!IsOp(")")) {
                    for (;;) {
                        if (redim) Expression();
                        else if (Cur().Kind == TK::Number) Next();
                        else Fail(1026, "Expected integer constant");
                        if (!IsOp(",")) break;
                        Next();
                    }
                } else if (redim) {
                    Fail(1023, "Expected expression");
                }
                ExpectOp(")", 1006, "Expected ')'");
            }
            if (!IsOp(",")) return;
            Next();
        }
    }

    // Each constant's name is declared in the current scope before its "=" and literal value.
    void ConstList() {
        for (;;) {
            Declare();
            ExpectOp("=", 1011, "Expected '='");
            LiteralConstant();
            if (!IsOp(",")) return;
            Next();
        }
    }

    // A constant's value: a literal, signed or bracketed, never an expression or a call.
    void LiteralConstant() {
        Enter();
        // A sign must be followed by a number or a bracket: "-5" and "-(5)" pass, "-x" and "--5"
        // fail with 1045.
        if (IsOp("-") || IsOp("+")) {
            Next();
            if (Cur().Kind != TK::Number && !IsOp("(")) Fail(1045, "Expected literal constant");
        }
        if (IsOp("(")) {
            Next();
            LiteralConstant();
            ExpectOp(")", 1006, "Expected ')'");
        } else if (Cur().Kind == TK::Number || Cur().Kind == TK::String || Cur().Kind == TK::Date || Is("true") || Is("false") ||
                   Is("null") || Is("empty") || Is("nothing")) {
            Next();
        } else {
            Fail(1045, "Expected literal constant");
        }
        // Whatever follows the literal must end it, so "Const a = 1 + 2" fails with 1045 at the
        // "+".
        if (!AtEnd() && !IsOp(",") && !IsOp(")")) Fail(1045, "Expected literal constant");
        --Depth;
    }

    // Property needs a class and one of Get, Let or Set, whose bit joins the name's mask.
    // Parameters are declared in the procedure's own scope, so "Sub f(a, a)" fails with 1041;
    // "a()" marks an array parameter.
    void Procedure(Scope scope) {
        std::string kind = Cur().Key;
        Next();
        unsigned nameKind = nkPlain;
        if (kind == "property") {
            if (scope != Scope::Class) Fail(1048, "Must be defined inside a Class");
            if (!Is("get") && !Is("let") && !Is("set")) Fail(1049, "Expected Let or Set or Get in property declaration");
            nameKind = Is("get") ? nkGet : Is("let") ? nkLet : nkSet;
            Next();
        }
        // The name is declared before the local scope opens, so it belongs to the enclosing scope.
        std::string name = Declare(nameKind);
        NameScope locals(*this);
        int args = 0;
        if (IsOp("(")) {
            Next();
            if (!IsOp(")")) {
                for (;;) {
                    if (Is("byval") || Is("byref")) Next();
                    Declare();
                    if (IsOp("(")) {
                        Next();
                        ExpectOp(")", 1006, "Expected ')'");
                    }
                    ++args;
                    if (!IsOp(",")) break;
                    Next();
                }
            }
            ExpectOp(")", 1006, "Expected ')'");
        }
        EndOfStatement();
        // Set for the body so that Exit statements can be matched against it, and cleared once the
        // body ends.
        ProcKind = kind;
        Block(Scope::Procedure, {kind});
        ProcKind.clear();
        if (kind == "sub") ExpectEnd("sub", "Expected 'Sub'", 1016);
        else if (kind == "function") ExpectEnd("function", "Expected 'Function'", 1015);
        else ExpectEnd("property", "Expected 'Property'", 1050);
        // Only Subs and Functions at the top level are reported, with their parameter count and
        // whether each is a Function.
        if (scope == Scope::Global && Procs && kind != "property") Procs->push_back({name, args, kind == "function"});
    }

    void If(Scope scope) {
        Next();
        Expression();
        Expect("then", 1017, "Expected 'Then'");
        // Anything after Then on the same line selects the one-line form, "If a Then b Else c".
        if (Cur().Kind != TK::EndOfLine && Cur().Kind != TK::EndOfText) {
            // One-line form: statements up to the end of the line, optionally an Else part.
            InlineStatements(scope);
            if (Is("else")) {
                Next();
                InlineStatements(scope);
            }
            return;
        }
        Block(scope, {"if"});
        while (Is("elseif")) {
            Next();
            Expression();
            Expect("then", 1017, "Expected 'Then'");
            // "ElseIf b Then c" parses c on the same line, and the block then carries on over the
            // following lines.
            if (!AtEnd()) InlineStatements(scope);
            Block(scope, {"if"});
        }
        if (Is("else")) {
            Next();
            Block(scope, {"if"});
        }
        ExpectEnd("if", "Expected 'If'", 1012);
    }

    // The statements of a one-line If nest as a block does: "If a Then If b Then ..." goes
    // one level deeper with each If.
    void InlineStatements(Scope scope) {
        Enter();
        for (;;) {
            if (Is("else") || Is("end")) break;
            Statement(scope);
            if (IsOp(":")) {
                Next();
                // A trailing ":" before the line end is allowed.
                if (Cur().Kind == TK::EndOfLine || Cur().Kind == TK::EndOfText) break;
                continue;
            }
            if (Is("else") || Cur().Kind == TK::EndOfLine || Cur().Kind == TK::EndOfText) break;
            Fail(1025, "Expected end of statement");
        }
        --Depth;
    }

    // For Each takes a non-reserved name, In and an expression; the counted form needs a
    // non-reserved control variable (1040), "=", To and an optional Step. Next takes no variable
    // after it: "Next i" fails with 1025 at i.
    void For(Scope scope) {
        Next();
        if (Is("each")) {
            Next();
            Identifier();
            Expect("in", 1046, "Expected 'In'");
            Expression();
        } else {
            if (Cur().Kind != TK::Ident || Reserved().count(Cur().Key)) Fail(1040, "Invalid 'for' loop control variable");
            Next();
            ExpectOp("=", 1011, "Expected '='");
            Expression();
            Expect("to", 1013, "Expected 'To'");
            Expression();
            if (Is("step")) {
                Next();
                Expression();
            }
        }
        EndOfStatement();
        Block(scope, {"next"});
        Expect("next", 1020, "Expected 'Next'");
    }

    // The condition may stand after Do or after Loop, never both: "Do While a ... Loop Until b"
    // fails with 1025. Anything else after Do fails with 1028.
    void Do(Scope scope) {
        Next();
        bool head = false;
        if (Is("while") || Is("until")) {
            Next();
            Expression();
            head = true;
        }
        if (!AtEnd()) Fail(1028, "Expected 'While', 'Until' or end of statement");
        Block(scope, {"loop"});
        Expect("loop", 1019, "Expected 'Loop'");
        if (Is("while") || Is("until")) {
            if (head) Fail(1025, "Expected end of statement");
            Next();
            Expression();
        }
    }

    // Blank lines between Select Case and the first Case are skipped. Each Case is Else or a comma
    // list of expressions, and its body runs to the next Case or End; any other word before End
    // Select fails in ExpectEnd.
    void Select(Scope scope) {
        Next();
        Expect("case", 1021, "Expected 'Case'");
        Expression();
        EndOfStatement();
        while (Cur().Kind == TK::EndOfLine || IsOp(":")) Next();
        while (Is("case")) {
            Next();
            if (Is("else")) {
                Next();
            } else {
                for (;;) {
                    Expression();
                    if (!IsOp(",")) break;
                    Next();
                }
            }
            Block(scope, {"select"});
        }
        ExpectEnd("select", "Expected 'Select'", 1022);
    }

    // Expressions, loosest binding first.
    void Expression() {
        Enter();
        Unary();
        BinaryRest();
        --Depth;
    }

    // Is is included for "x Is Nothing"; Not is only a prefix and is handled in Unary.
    bool AtBinaryOperator() const {
        if (Cur().Kind == TK::Op) {
            static const std::set<std::string> ops = {"+", "-", "*", "/", "\\", "^", "&", "=", "<>", "<", ">", "<=", ">=", "=<", "=>"};
            return ops.count(Cur().Text) > 0;
        }
        if (Cur().Kind != TK::Ident) return false;
        static const std::set<std::string> words = {"and", "or", "xor", "eqv", "imp", "mod", "is"};
        return words.count(Cur().Key) > 0;
    }

    // Precedence changes no answer to "is this valid", so operators are taken left to right.
    void BinaryRest() {
        while (AtBinaryOperator()) {
            Next();
            Unary();
        }
    }

    // Prefix chains such as "- - Not x" recurse, each sign costing one nesting level.
    void Unary() {
        Enter();
        if (IsOp("-") || IsOp("+") || Is("not")) {
            Next();
            Unary();
        } else {
            Primary();
        }
        --Depth;
    }

    // Accepts literals, a bracketed expression followed by members or calls, a "." member of a
    // With object, the keyword constants, New with a class name, or a name path. Fail never
    // returns, so the operator case cannot fall through into the identifier case.
    void Primary() {
        const Token& t = Cur();
        switch (t.Kind) {
        case TK::Number:
        case TK::String:
        case TK::Date:
            Next();
            return;
        case TK::Op:
            if (t.Text == "(") {
                Next();
                Expression();
                ExpectOp(")", 1006, "Expected ')'");
                Postfix();
                return;
            }
            if (t.Text == ".") {
                Target();
                return;
            }
            Fail(1023, "Expected expression");
        case TK::Ident:
            if (t.Key == "true" || t.Key == "false" || t.Key == "nothing" || t.Key == "null" || t.Key == "empty") {
                Next();
                return;
            }
            if (t.Key == "new") {
                Next();
                Identifier();
                return;
            }
            if (Reserved().count(t.Key)) Fail(1023, "Expected expression");
            Target();
            return;
        default:
            Fail(1023, "Expected expression");
        }
    }

    // What follows a bracketed expression: members, and calls of its value ("(New P)("Bob")").
    void Postfix() {
        for (;;) {
            if (IsOp("(")) {
                Arguments();
            } else if (IsOp(".")) {
                Next();
                MemberName();
            } else {
                return;
            }
        }
    }

    std::vector<Token> T;
    size_t I = 0;
    int Depth = 0;
    int Statements = 0;
    // Starts with the one map for the top level; classes and procedures push their own on top of
    // it.
    std::vector<std::map<std::string, unsigned>> Names = std::vector<std::map<std::string, unsigned>>(1);
    int DoDepth = 0, ForDepth = 0;
    std::string ProcKind;  // "sub", "function" or "property" inside a procedure
    std::vector<TProcedure>* Procs;
};

}  // namespace

// Error is cleared first, and the procedures found are handed over only on success, so Procedures
// is left as it was when the check fails; it may be null.
bool CheckVBScript(const std::string& Code, TScriptError& Error, std::vector<TProcedure>* Procedures) {
    Error.Clear();
    std::vector<TProcedure> found;
    try {
        Lexer lexer(Code);
        Parser parser(lexer.Run(), &found);
        parser.Program();
    } catch (const SyntaxError& e) {
        Error.Number = e.Number;
        Error.Line = e.Line;
        Error.Column = e.Column;
        Error.Description = e.Description;
        size_t start = 0;
        for (int line = 1; line < e.Line && start != std::string::npos; ++line) {
            start = Code.find_first_of("\r\n", start);
            if (start == std::string::npos) break;
            start += (Code[start] == '\r' && start + 1 < Code.size() && Code[start + 1] == '\n') ? 2 : 1;
        }
        // When the error lies after a final newline, start equals the size of Code and Text comes
        // out empty.
        if (start != std::string::npos && start <= Code.size()) {
            size_t stop = Code.find_first_of("\r\n", start);
            Error.Text = Code.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        }
        return false;
    }
    if (Procedures) *Procedures = std::move(found);
    return true;
}

// Drops the last error and every procedure collected so far.
void TScriptControl::Reset() {
    FError.Clear();
    FProcedures.clear();
}

// Each chunk is checked on its own with a fresh Parser, so names declared in earlier chunks take
// no part in this one's redefinition check. On failure FError keeps the details, nothing from this
// chunk is added and earlier procedures stay.
void TScriptControl::AddCode(const std::string& Code) {
    std::vector<TProcedure> found;
    if (!CheckVBScript(Code, FError, &found)) throw EScriptError(FError.Description);
    FProcedures.insert(FProcedures.end(), found.begin(), found.end());
}

}  // namespace script
