// Tokenizer, parser and handler of the expression language.
#include <algorithm>

#include "xbase/expression.h"

namespace xbase {

namespace {

// Token kinds: Char holds one character of a word, Sep a blank or control byte, Open, Close and
// Comma the punctuation, Op an operator, and Lit a whole quoted, bracketed or braced literal.
enum class TokKind : uint8_t { Char, Sep, Open, Close, Comma, Op, Lit };

struct Tok {
    explicit Tok(TokKind kind, char c = 0, TxbOperator op = TxbOperator::None, std::string lit = {})
        : Kind(kind), C(c), Op(op), Lit(std::move(lit)) {}
    TokKind Kind;
    char C;           // Char: the character; Lit: the opening mark
    // Set only for Op tokens; None for every other kind.
    TxbOperator Op;
    std::string Lit;  // Lit: the literal's characters
};

// Nesting of groups and calls beyond this is refused, so that recursion stays bounded.
constexpr int kMaxDepth = 100;

bool isOp(const Tok& t) { return t.Kind == TokKind::Op; }

// Turns the text into one token per character, with two exceptions: a literal becomes a single
// token, and a two-character operator folds into one. Word characters stay separate Char tokens
// for the parser to join. prev holds the previous raw character, so the second character of an
// operator can look back at it.
std::vector<Tok> tokenize(std::string_view text) {
    std::vector<Tok> toks;
    // At most one token per character, so the vector never grows past this.
    toks.reserve(text.size());
    char prev = 0;
    size_t i = 0;
    auto emitOp = [&](TxbOperator op) { toks.emplace_back(TokKind::Op, char(0), op); };
    // A two-character operator replaces the token of its first character.
    auto replaceOp = [&](TxbOperator op) {
        // In the normal case the last token is the operator made from prev. A fresh token is made
        // only when it is not, for example after "->" has turned the last token into a character.
        if (!toks.empty() && isOp(toks.back()))
            toks.back().Op = op;
        else
            emitOp(op);
    };
    while (i < text.size()) {
        char c = text[i];
        char close = 0;
        switch (c) {
            case '"': close = '"'; break;
            case '\'': close = '\''; break;
            case '[': close = ']'; break;
            case '{': close = '}'; break;
            default: break;
        }
        // For 'abc' the token is Lit with C = '\'' and Lit = "abc", and i moves past the closing
        // quote.
        if (close) {
            // No escapes; an unterminated literal runs to the end of the text.
            size_t end = text.find(close, i + 1);
            size_t stop = end == std::string_view::npos ? text.size() : end;
            toks.push_back(Tok(TokKind::Lit, c, TxbOperator::None, std::string(text.substr(i + 1, stop - i - 1))));
            i = end == std::string_view::npos ? text.size() : end + 1;
            // Without this reset prev would still hold the character before the literal, so in
            // <'x'= the '=' would fold with the '<' ahead of it.
            prev = 0;
            continue;
        }
        // Every byte up to and including the space counts as a separator: tabs, line ends and
        // other control bytes.
        if (static_cast<unsigned char>(c) <= ' ') {
            toks.push_back(Tok(TokKind::Sep));
        } else if (c == '(') {
            toks.push_back(Tok(TokKind::Open));
        } else if (c == ')') {
            toks.push_back(Tok(TokKind::Close));
        } else if (c == ',') {
            toks.push_back(Tok(TokKind::Comma));
        } else if (c == '=') {
            // Trace of ">=": '>' emits Greater, then '=' sees prev '>' and turns that token into
            // GreaterEqual. "==" becomes ExactlyEqual. "=<" and "=>" are folded by the '<' and '>'
            // branches below.
            if (prev == '!') replaceOp(TxbOperator::NotEqual);
            else if (prev == '<') replaceOp(TxbOperator::LessEqual);
            else if (prev == '>') replaceOp(TxbOperator::GreaterEqual);
            else if (prev == '=') replaceOp(TxbOperator::ExactlyEqual);
            else emitOp(TxbOperator::Equal);
        } else if (c == '#') {
            emitOp(TxbOperator::NotEqual);
        } else if (c == '<') {
            if (prev == '=') replaceOp(TxbOperator::LessEqual);
            else emitOp(TxbOperator::Less);
        } else if (c == '>') {
            // "<>" turns the Less token into NotEqual. "->" turns the Subtract token into the
            // character '.', so "A->NAME" reaches the parser as the single word "A.NAME".
            if (prev == '<') replaceOp(TxbOperator::NotEqual);
            else if (prev == '=') replaceOp(TxbOperator::GreaterEqual);
            else if (prev == '-' && !toks.empty() && isOp(toks.back())) toks.back() = Tok(TokKind::Char, '.');
            else emitOp(TxbOperator::Greater);
        } else if (c == '*') {
            // "**" replaces the Multiply token with Power, which "^" also gives.
            if (prev == '*') replaceOp(TxbOperator::Power);
            else emitOp(TxbOperator::Multiply);
        } else if (c == '^') {
            emitOp(TxbOperator::Power);
        } else if (c == '+') {
            emitOp(TxbOperator::Add);
        } else if (c == '-') {
            emitOp(TxbOperator::Subtract);
        } else if (c == '/') {
            emitOp(TxbOperator::Divide);
        } else if (c == '!') {
            emitOp(TxbOperator::Not);
        } else {
            toks.push_back(Tok(TokKind::Char, c));
        }
        // prev is the raw character, blanks included, so "< =" stays two operators.
        prev = c;
        ++i;
    }
    return toks;
}

// Bytes from 0x80 up count as letters, so a word made of non-ASCII bytes is looked up as a field
// name.
bool isLetter(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || u >= 0x80;
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// ASCII-only uppercasing, used to match the dotted keywords.
char upChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

}  // namespace

// A recursive-descent parser over the token vector. Each level gathers operands and still unbound
// operator nodes into a flat list, and bind() then ties the operators to their neighbours. Ranges
// are half-open token indices [b, e), and methods that take size_t& i move it past what they
// consumed.
class TxbExpParser {
public:
    TxbExpParser(TxbExpHandler& h, std::vector<Tok> toks) : H(h), T(std::move(toks)) {}

    // Parses tokens [b, e) into one node. It returns nullptr when the range holds only separators,
    // as in an empty group or an empty argument. depth counts nested groups, calls and signs.
    std::unique_ptr<TxbExpBaseObject> parseLevel(size_t b, size_t e, int depth) {
        if (depth > kMaxDepth) ExpressionError(rsCannotEvaluate);
        std::vector<std::unique_ptr<TxbExpBaseObject>> items;
        size_t i = b;
        while (i < e) {
            if (T[i].Kind == TokKind::Sep) {
                ++i;
                continue;
            }
            if (T[i].Kind == TokKind::Op) {
                // A '+' or '-' is a sign, not a binary operator, when it opens the level or
                // follows another operator. In "3*-2" the '-' follows Multiply, so parseSigned
                // makes the literal -2.
                bool sign = (T[i].Op == TxbOperator::Add || T[i].Op == TxbOperator::Subtract) &&
                            (items.empty() || items.back()->NodeKind == xbkOperator);
                if (sign) {
                    auto n = parseSigned(i, e, depth);
                    if (n) items.push_back(std::move(n));
                    continue;
                }
                items.push_back(std::make_unique<TxbExpOperator>(T[i].Op, H));
                ++i;
                continue;
            }
            // A skipped word gives nullptr, but i has already moved past it, so the loop still
            // advances.
            auto n = parseOperand(i, e, depth);
            if (n) items.push_back(std::move(n));
        }
        return bind(std::move(items));
    }

private:
    TxbExpHandler& H;
    std::vector<Tok> T;

    // Whether the characters from i spell ".AND.", ".OR." or ".NOT." (any case).
    bool logicalOperatorAt(size_t i, size_t e) const {
        if (i >= e || T[i].Kind != TokKind::Char || T[i].C != '.') return false;
        for (std::string_view name : {"AND", "OR", "NOT"}) {
            size_t k = i + 1;
            size_t m = 0;
            while (m < name.size() && k < e && T[k].Kind == TokKind::Char && upChar(T[k].C) == name[m]) ++k, ++m;
            // Example: the tokens ". a n d ." match "AND". ".ANDX." fails because the character
            // after D is not '.'.
            if (m == name.size() && k < e && T[k].Kind == TokKind::Char && T[k].C == '.') return true;
        }
        return false;
    }

    // Word characters from i: up to a non-character token; a word that starts with "."
    // also ends after its next ".". A number ends before a "." that begins a logical
    // operator, so that filters such as AGE>40.AND.ACTIVE need no blanks.
    std::string collectWord(size_t& i, size_t e) {
        // Trace of "40.AND.ACTIVE": starting at '4', number is true and "40" is collected; at '.'
        // logicalOperatorAt sees ".AND." and stops. The next call starts a dot word and ends after
        // ".AND.", and a third call gives "ACTIVE". A number not followed by a logical operator
        // keeps its dots, so "1.5" is one word.
        std::string w;
        const bool number = isDigit(T[i].C) ||
                            (T[i].C == '.' && i + 1 < e && T[i + 1].Kind == TokKind::Char && isDigit(T[i + 1].C));
        const bool dotWord = T[i].C == '.' && !number;
        while (i < e && T[i].Kind == TokKind::Char) {
            if (number && !w.empty() && logicalOperatorAt(i, e)) break;
            w.push_back(T[i].C);
            ++i;
            // A dot word stops after its closing dot, so ".T.AND.X" first gives ".T.", not the
            // whole run.
            if (dotWord && w.size() > 1 && w.back() == '.') break;
        }
        return w;
    }

    // Returns the index of the Close token that balances the Open at open, counting nested groups.
    // There is no value after the error call, so ExpressionError must not return.
    size_t matchingClose(size_t open, size_t e) {
        int level = 0;
        for (size_t k = open; k < e; ++k) {
            if (T[k].Kind == TokKind::Open) ++level;
            else if (T[k].Kind == TokKind::Close && --level == 0) return k;
        }
        ExpressionError(rsMissingClose);
    }

    // Its width and decimals feed the handler's maxima through noteLeaf.
    std::unique_ptr<TxbExpBaseObject> numberLiteral(std::string_view text) {
        auto n = std::make_unique<TxbExpNumLit>(text);
        noteLeaf(n->ResultLength, n->Decimals);
        return n;
    }

    // The handler keeps the widest length and the most decimals of numeric literals and field
    // leaves, plus a count of all leaves. Compile zeroes these first.
    void noteLeaf(int32_t length, int32_t decimals) {
        H.FMaxLength = std::max(H.FMaxLength, length);
        H.FMaxDecimals = std::max(H.FMaxDecimals, decimals);
        ++H.FLeafCount;
    }

    // A "+" or "-" at the start or after another operator: joined to a number that follows,
    // otherwise the sign of the operand that follows.
    std::unique_ptr<TxbExpBaseObject> parseSigned(size_t& i, size_t e, int depth) {
        // Trace of "- 12.5": the separator is skipped, '1' starts a number, collectWord gives
        // "12.5", and the literal text becomes "-12.5". "-X" or "-(A)" instead wraps the operand
        // in a TxbExpSign, and "--5" recurses with depth + 1 for the inner sign.
        if (depth > kMaxDepth) ExpressionError(rsCannotEvaluate);
        const bool negate = T[i].Op == TxbOperator::Subtract;
        ++i;
        while (i < e && T[i].Kind == TokKind::Sep) ++i;
        // A sign followed by nothing, by ')' or ',', or by a non-sign operator (as in "-*") has no
        // operand.
        if (i >= e || T[i].Kind == TokKind::Close || T[i].Kind == TokKind::Comma ||
            (T[i].Kind == TokKind::Op && T[i].Op != TxbOperator::Add && T[i].Op != TxbOperator::Subtract))
            ExpressionError(rsCannotEvaluate);
        if (T[i].Kind == TokKind::Char && (isDigit(T[i].C) || T[i].C == '.')) {
            std::string w = collectWord(i, e);
            // A number right before '(' would read as a call on a number, as in "-5(2)".
            if (i < e && T[i].Kind == TokKind::Open) ExpressionError(rsCannotEvaluate);
            return numberLiteral(std::string(negate ? "-" : "+") + w);
        }
        std::unique_ptr<TxbExpBaseObject> operand =
            T[i].Kind == TokKind::Op ? parseSigned(i, e, depth + 1) : parseOperand(i, e, depth);
        if (!operand) ExpressionError(rsCannotEvaluate);
        // A keyword word such as ".AND." comes back as an operator node and cannot take a sign.
        if (operand->NodeKind == xbkOperator) ExpressionError(rsCannotEvaluate);
        return std::make_unique<TxbExpSign>(negate, std::move(operand));
    }

    // One operand from i (never an operator token); nullptr for a skipped word.
    std::unique_ptr<TxbExpBaseObject> parseOperand(size_t& i, size_t e, int depth) {
        // t refers to a token that stays in place while i moves, since T is never changed while
        // parsing.
        const Tok& t = T[i];
        switch (t.Kind) {
            // A group is parsed recursively between its parentheses and wrapped in a container, so
            // it stays one item for bind.
            case TokKind::Open: {
                size_t k = matchingClose(i, e);
                auto inner = parseLevel(i + 1, k, depth + 1);
                i = k + 1;
                return std::make_unique<TxbExpContainer>(std::move(inner));
            }
            case TokKind::Close: ExpressionError(rsUnexpectedClose);
            case TokKind::Comma: ExpressionError(rsCannotEvaluate);
            // A '{...}' literal is a date; quotes and brackets give text. Literals count as leaves
            // but leave the length maxima alone.
            case TokKind::Lit: {
                ++i;
                if (t.C == '{') {
                    ++H.FLeafCount;
                    return std::make_unique<TxbExpDateLit>(t.Lit);
                }
                ++H.FLeafCount;
                return std::make_unique<TxbExpTextLit>(t.Lit);
            }
            case TokKind::Char: break;
            default: ExpressionError(rsCannotEvaluate);
        }
        std::string word = collectWord(i, e);
        word = rtl::UpperCase(word);
        char c0 = word[0];
        std::string_view k = word;
        // k is the word without one leading and one trailing dot, and is used only for keyword
        // tests, so ".T.", "T." and "TRUE" all give a boolean. The stripping and the tests need
        // two characters, so a lone "T" or "F" is looked up as a field.
        if (word.size() >= 2 && (isLetter(c0) || c0 == '.')) {
            if (k.front() == '.') k.remove_prefix(1);
            if (!k.empty() && k.back() == '.') k.remove_suffix(1);
        }
        // A keyword before '(' is an operator, not a call, so "NOT(X)" negates a group. Any other
        // word directly before '(' is a function name.
        const bool keywordOp = word.size() >= 2 && (k == "AND" || k == "OR" || k == "NOT");
        // .NOT.(X) is the operator before a group, not a call.
        if (i < e && T[i].Kind == TokKind::Open && !keywordOp) return parseCall(word, i, e, depth);
        if (isLetter(c0) || c0 == '.') {
            if (word.size() >= 2) {
                if (k == "T" || k == "TRUE" || k == "F" || k == "FALSE") {
                    ++H.FLeafCount;
                    return std::make_unique<TxbExpBlnLit>(k == "T" || k == "TRUE");
                }
                if (k == "AND") return std::make_unique<TxbExpOperator>(TxbOperator::And, H);
                if (k == "OR") return std::make_unique<TxbExpOperator>(TxbOperator::Or, H);
                if (k == "NOT") return std::make_unique<TxbExpOperator>(TxbOperator::Not, H);
            }
            // FindFieldVar gets the full word, dots included. Without a link, every field name
            // raises rsUnknownField.
            TxbUserDefFieldVar* var = H.FLink ? H.FLink->FindFieldVar(word) : nullptr;
            if (!var) ExpressionError(rtl::Format(rsUnknownField, word.c_str()));
            auto n = std::make_unique<TxbExpFieldvar>(var);
            noteLeaf(n->ResultLength, n->Decimals);
            return n;
        }
        if (isDigit(c0)) return numberLiteral(word);
        // Words starting with anything other than a letter, '.' or a digit, such as "$", give no
        // node.
        return nullptr;  // any other word is skipped
    }

    // Looks the function up in order: built-ins, then the link's own functions, then the link's
    // UnknownFunction. The first match wins, so a built-in hides a link function of the same name.
    // Trace of "F(A,G(B,C))": the parentheses of G raise level to 1, so only the first comma
    // splits, and the arguments are A and G(B,C).
    std::unique_ptr<TxbExpBaseObject> parseCall(const std::string& name, size_t& i, size_t e, int depth) {
        size_t k = matchingClose(i, e);
        TxbUserDefFunction* f = BuiltinFunctions().Find(name);
        if (!f && H.FLink) f = H.FLink->FindFunction(name);
        if (!f && H.FLink) f = H.FLink->UnknownFunction(name);
        if (!f) ExpressionError(rtl::Format(rsNoFunction, name.c_str()));
        auto call = std::make_unique<TxbExpFunction>(f, name, &H);
        // Arguments split at top-level commas; an empty one stays empty.
        size_t start = i + 1;
        bool any = false;
        // Only separators between the parentheses means no arguments at all: "F( )" has none,
        // while "F(,X)" has two, the first being nullptr from an empty parseLevel.
        for (size_t j = start; j < k; ++j)
            if (T[j].Kind != TokKind::Sep) any = true;
        if (any) {
            int level = 0;
            for (size_t j = start; j <= k; ++j) {
                bool atEnd = j == k;
                if (!atEnd && T[j].Kind == TokKind::Open) ++level;
                else if (!atEnd && T[j].Kind == TokKind::Close) --level;
                // j == k, the Close itself, ends the last argument.
                if (atEnd || (level == 0 && T[j].Kind == TokKind::Comma)) {
                    call->Args.push_back(parseLevel(start, j, depth + 1));
                    // Each argument gets its own value buffer, matched to Args by index.
                    call->ArgBuffers.push_back(std::make_unique<TxbExpValue>());
                    start = j + 1;
                }
            }
        }
        // Lets the function set the call's result type, length and decimals at compile time.
        f->Describe(*call, call->ResultType, call->ResultLength, call->Decimals);
        i = k + 1;
        return call;
    }

    // Operators bind class by class; within a class left to right ("not", which takes
    // only a right operand, right to left, so that a doubled "not" works).
    std::unique_ptr<TxbExpBaseObject> bind(std::vector<std::unique_ptr<TxbExpBaseObject>> items) {
        // Classes 2 to 8 are taken in order, so a lower class binds tighter. Each pass takes the
        // leftmost unbound operator of the class (the rightmost for class 6). It gets the next
        // item as Right and, except in class 6, the previous item as Left, each only when that
        // item is not itself an unbound operator. For "A op B op C" in one class, the first op
        // takes A and B, and the second op then takes that bound op as its Left.
        auto unboundOp = [&](size_t k) { return items[k]->NodeKind == xbkOperator; };
        for (int cls = 2; cls <= 8; ++cls) {
            for (;;) {
                size_t found = items.size();
                for (size_t k = 0; k < items.size(); ++k) {
                    if (!unboundOp(k)) continue;
                    auto* op = static_cast<TxbExpOperator*>(items[k].get());
                    if (op->PrecedenceClass != cls) continue;
                    found = k;
                    if (cls != 6) break;
                }
                if (found == items.size()) break;
                auto* op = static_cast<TxbExpOperator*>(items[found].get());
                if (found + 1 < items.size() && !unboundOp(found + 1)) {
                    op->Right = std::move(items[found + 1]);
                    items.erase(items.begin() + std::ptrdiff_t(found + 1));
                }
                if (cls != 6 && found > 0 && !unboundOp(found - 1)) {
                    op->Left = std::move(items[found - 1]);
                    items.erase(items.begin() + std::ptrdiff_t(found - 1));
                }
                op->Bound();
            }
        }
        // A level with only separators gives no node. More than one item left over, as in "A B",
        // cannot be combined.
        if (items.empty()) return nullptr;
        if (items.size() != 1) ExpressionError(rsCannotEvaluate);
        return std::move(items[0]);
    }
};

// ---- handler ---------------------------------------------------------------------------------

TxbExpHandler::TxbExpHandler(TxbExpUserLink* link, bool sqlStyle, std::string_view text) : FLink(link) {
    // SQL style uses '%' and '_' as wildcards; otherwise the handler's own defaults stay.
    if (sqlStyle) {
        MultiWildcard = '%';
        SingleWildcard = '_';
    }
    // Empty text leaves the handler without a tree, and Evaluate then returns nullptr.
    if (!text.empty()) Compile(text);
}

// Everything from an earlier compile is cleared first, so a failed compile leaves no tree and
// zeroed counts rather than the old expression.
void TxbExpHandler::Compile(std::string_view text) {
    FTree.reset();
    FResultType = xbtNone;
    FMaxLength = 0;
    FMaxDecimals = 0;
    FLeafCount = 0;
    if (text.size() > xbMaxExpressionText) ExpressionError(rsCannotEvaluate);
    std::vector<Tok> toks = tokenize(text);
    // n is read before the tokens move into the parser.
    const size_t n = toks.size();
    TxbExpParser p(*this, std::move(toks));
    // On an error the nodes made so far are freed with the parser's lists.
    FTree = p.parseLevel(0, n, 0);
}

std::string TxbExpHandler::Text() const { return FTree ? FTree->ToText() : std::string(); }

// The result goes into the caller's buffer, and its type is recorded both in FResultType and in
// buf.Type.
TxbExpValue* TxbExpHandler::Evaluate(TxbExpValue& buf) {
    if (!FTree) return nullptr;
    FResultType = FTree->Evaluate(buf);
    buf.Type = FResultType;
    return &buf;
}

// Evaluates into the handler's own FValue and converts that into the variant. It returns false,
// with FResultType cleared, when there is no tree or the result type has no variant form.
bool TxbExpHandler::EvaluateVariant(TxbVariant& v) {
    TxbExpValue* r = Evaluate(FValue);
    if (!r) {
        FResultType = xbtNone;
        return false;
    }
    switch (r->Type) {
        case xbtText: v.SetText(std::string_view(r->Text)); return true;
        case xbtNumber:
        case 7: v.SetFloat(r->Number); return true;
        case xbtDate: v.SetJulian(r->Julian()); return true;
        case xbtBoolean: v.SetBoolean(r->Boolean); return true;
        default: FResultType = xbtNone; return false;
    }
}

// Gives an empty string when there is no tree.
std::string TxbExpHandler::ListByKind(int kind) const {
    std::string out;
    if (FTree) FTree->ListByKind(kind, out);
    return out;
}

}  // namespace xbase
