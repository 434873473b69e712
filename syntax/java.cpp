#include "syntax/java.h"

#include "syntax/keywords.h"

namespace syntax {

using enum TJavaTokenKind;
using enum TJavaRangeState;

namespace {

// Keyword hash values: A..Z count 1..26, a..z 2..27, everything else 0.
struct JavaChars {
    uint8_t value[256] = {};
    bool ident[256] = {};
    constexpr JavaChars() {
        for (int c = 'A'; c <= 'Z'; ++c) value[c] = uint8_t(c - 'A' + 1);
        for (int c = 'a'; c <= 'z'; ++c) value[c] = uint8_t(c - 'a' + 2);
        for (int c = 0; c < 256; ++c)
            ident[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
                       c == '$';
    }
};
constexpr JavaChars Chars;

constexpr size_t KeywordSlots = 173;

const THashedKeywords<TJavaTokenKind>& Keywords() {
    static const THashedKeywords<TJavaTokenKind> table = [] {
        THashedKeywords<TJavaTokenKind> t(KeywordSlots);
        for (const char* w :
             {"abstract", "boolean", "break", "byte", "case", "catch", "char", "class", "const", "continue",
              "default", "do", "double", "else", "extends", "false", "final", "finally", "float", "for", "goto", "if",
              "implements", "import", "instanceof", "int", "interface", "long", "native", "new", "null", "package",
              "private", "protected", "public", "return", "short", "static", "strictfp", "super", "switch",
              "synchronized", "this", "throw", "throws", "transient", "true", "try", "void", "volatile", "while"}) {
            size_t h = 0;
            for (const char* p = w; *p; ++p) h += Chars.value[(unsigned char)*p];
            t.Add(h, w, tkKey);
        }
        return t;
    }();
    return table;
}

}  // namespace

TDcjJavaSyn::TDcjJavaSyn(rtl::TComponent* AOwner) : TteCustomHighLighter(AOwner) {
    FCommentAttri = new TteHighLightAttributes("comment");
    FCommentAttri->SetStyle({fsItalic});
    FDocumentAttri = new TteHighLightAttributes("documentation");
    FDocumentAttri->SetStyle({fsItalic});
    FIdentifierAttri = new TteHighLightAttributes("identifier");
    FInvalidAttri = new TteHighLightAttributes("invalid symbol");
    FKeyAttri = new TteHighLightAttributes("reserved word");
    FKeyAttri->SetStyle({fsBold});
    FNumberAttri = new TteHighLightAttributes("number");
    FSpaceAttri = new TteHighLightAttributes("space");
    FSpaceAttri->SetForeground(clWindow);
    FStringAttri = new TteHighLightAttributes("string");
    FSymbolAttri = new TteHighLightAttributes("symbol");
    for (auto* a : {FCommentAttri, FDocumentAttri, FIdentifierAttri, FInvalidAttri, FKeyAttri, FNumberAttri,
                    FSpaceAttri, FStringAttri, FSymbolAttri})
        AddAttribute(a);
    SetAttributesOnChange([this](TteHighLightAttributes* a) { AttributeChanged(a); });
    MakeMethodTables();
    FDefaultFilter = "Java files (*.java)|*.JAVA";
}

void TDcjJavaSyn::MakeMethodTables() {
    for (int c = 0; c < 256; ++c) {
        TProc p = &CallRoutine<TDcjJavaSyn, &TDcjJavaSyn::UnknownProc>;
        if (c == 0) p = &CallRoutine<TDcjJavaSyn, &TDcjJavaSyn::NullProc>;
        else if (IsBlank((unsigned char)c)) p = &CallRoutine<TDcjJavaSyn, &TDcjJavaSyn::SpaceProc>;
        else if (c == 10 || c == 13) p = &CallRoutine<TDcjJavaSyn, &TDcjJavaSyn::LineBreakProc>;
        else if (c >= '0' && c <= '9') p = &CallRoutine<TDcjJavaSyn, &TDcjJavaSyn::NumberProc>;
        else if (Chars.ident[c]) p = &CallRoutine<TDcjJavaSyn, &TDcjJavaSyn::IdentProc>;
        else {
            switch (c) {
                case '/': p = &CallRoutine<TDcjJavaSyn, &TDcjJavaSyn::SlashProc>; break;
                case '"': p = &CallRoutine<TDcjJavaSyn, &TDcjJavaSyn::StringProc>; break;
                case '\'': p = &CallRoutine<TDcjJavaSyn, &TDcjJavaSyn::CharProc>; break;
                case '!': case '=': case '*': case '%': case '^':
                    p = &CallRoutine<TDcjJavaSyn, &TDcjJavaSyn::EqualFollowsProc>;
                    break;
                case '&': p = &CallRoutine<TDcjJavaSyn, &TDcjJavaSyn::AndProc>; break;
                case '|': p = &CallRoutine<TDcjJavaSyn, &TDcjJavaSyn::OrProc>; break;
                case '+': p = &CallRoutine<TDcjJavaSyn, &TDcjJavaSyn::PlusProc>; break;
                case '-': p = &CallRoutine<TDcjJavaSyn, &TDcjJavaSyn::MinusProc>; break;
                case '<': p = &CallRoutine<TDcjJavaSyn, &TDcjJavaSyn::LowerProc>; break;
                case '>': p = &CallRoutine<TDcjJavaSyn, &TDcjJavaSyn::GreaterProc>; break;
                case '(': case ')': case '[': case ']': case '{': case '}': case '.': case ':': case ';': case '?':
                case '~':
                    p = &CallRoutine<TDcjJavaSyn, &TDcjJavaSyn::SymbolProc>;
                    break;
                case ',': case '#': case '@': p = &CallRoutine<TDcjJavaSyn, &TDcjJavaSyn::InvalidProc>; break;
                default: break;  // \ ` and 127..255
            }
        }
        FProcTable[c] = p;
    }
}

TIdentChars TDcjJavaSyn::GetIdentifierChars() {
    TIdentChars s;
    for (int c = 0; c < 256; ++c) s[size_t(c)] = Chars.ident[c];
    return s;
}

void TDcjJavaSyn::NextToken() {
    FTokenPos = FRun;
    if (FRange == rsComment || FRange == rsDocument) {
        CommentContinue();
    } else {
        FRange = rsNormal;
        FProcTable[(unsigned char)FLine[FRun]](*this);
    }
    if (!FCanvas) return;
    switch (FTokenID) {
        case tkComment: PaintAttribute(FCommentAttri); break;
        case tkDocument: PaintAttribute(FDocumentAttri); break;
        case tkIdentifier: PaintAttribute(FIdentifierAttri); break;
        case tkInvalid:
        case tkUnknown: PaintAttribute(FInvalidAttri); break;
        case tkKey: PaintAttribute(FKeyAttri); break;
        case tkNumber: PaintAttribute(FNumberAttri); break;
        case tkSpace: PaintAttribute(FSpaceAttri); break;
        case tkString: PaintAttribute(FStringAttri); break;
        case tkSymbol: PaintAttribute(FSymbolAttri); break;
        case tkNull: break;
    }
}

void TDcjJavaSyn::CommentContinue() {
    switch (FLine[FRun]) {
        case 0: NullProc(); return;
        case 10: case 13: LineBreakProc(); return;
        default: break;
    }
    FTokenID = FRange == rsDocument ? tkDocument : tkComment;
    CommentBody();
}

void TDcjJavaSyn::CommentBody() {
    for (char c; (c = FLine[FRun]) != 0 && c != 10 && c != 13; ++FRun) {
        if (c == '*' && FLine[FRun + 1] == '/') {
            FRun += 2;
            FRange = rsNormal;
            return;
        }
    }
}

void TDcjJavaSyn::NullProc() {
    FTokenID = tkNull;
}

void TDcjJavaSyn::SpaceProc() {
    FTokenID = tkSpace;
    SkipBlanks();
}

void TDcjJavaSyn::LineBreakProc() {
    FTokenID = tkSpace;
    SkipLineBreak();
}

void TDcjJavaSyn::SlashProc() {
    switch (FLine[FRun + 1]) {
        case '/':
            FTokenID = tkComment;
            SkipToLineEnd();
            break;
        case '*':
            // The close is looked for right after the opening pair, so /**/ closes at once.
            if (FLine[FRun + 2] == '*') {
                FTokenID = tkDocument;
                FRange = rsDocument;
            } else {
                FTokenID = tkComment;
                FRange = rsComment;
            }
            FRun += 2;
            CommentBody();
            break;
        case '=':
            FTokenID = tkSymbol;
            FRun += 2;
            break;
        default:
            FTokenID = tkSymbol;
            ++FRun;
            break;
    }
}

void TDcjJavaSyn::LiteralBody(char Quote) {
    for (;;) {
        char c = FLine[FRun];
        if (c == 0 || c == 10 || c == 13) break;
        // An escaped backslash must not escape the closing quote after it.
        if (c == '\\' && (FLine[FRun + 1] == Quote || FLine[FRun + 1] == '\\')) ++FRun;
        if (FLine[++FRun] == Quote) break;
    }
    if (FLine[FRun]) ++FRun;
}

void TDcjJavaSyn::StringProc() {
    FTokenID = tkString;
    if (FLine[FRun + 1] == '"' && FLine[FRun + 2] == '"') FRun += 2;
    LiteralBody('"');
}

void TDcjJavaSyn::CharProc() {
    FTokenID = tkString;
    LiteralBody('\'');
}

void TDcjJavaSyn::NumberProc() {
    FTokenID = tkNumber;
    for (++FRun;; ++FRun) {
        char c = FLine[FRun];
        if (c == '.') {
            if (FLine[FRun + 1] == '.') break;
        } else if (!((c >= '0' && c <= '9') || c == '-' || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') ||
                     c == 'L' || c == 'l' || c == 'X' || c == 'x')) {
            break;
        }
    }
}

void TDcjJavaSyn::IdentProc() {
    size_t hash = 0;
    const int start = FRun;
    for (unsigned char c; Chars.ident[c = (unsigned char)FLine[FRun]]; ++FRun) hash += Chars.value[c];
    std::string_view word(FLine + start, size_t(FRun - start));
    FTokenID = hash < KeywordSlots && Keywords().Find(hash, word, ExactEqual) ? tkKey : tkIdentifier;
}

void TDcjJavaSyn::SymbolPair(char Second1, char Second2) {
    FTokenID = tkSymbol;
    char c = FLine[FRun + 1];
    FRun += (c == Second1 || c == Second2) ? 2 : 1;
}

void TDcjJavaSyn::EqualFollowsProc() { SymbolPair('=', '='); }
void TDcjJavaSyn::AndProc() { SymbolPair('&', '='); }
void TDcjJavaSyn::OrProc() { SymbolPair('|', '='); }
void TDcjJavaSyn::PlusProc() { SymbolPair('+', '='); }
void TDcjJavaSyn::MinusProc() { SymbolPair('-', '='); }

void TDcjJavaSyn::LowerProc() {
    FTokenID = tkSymbol;
    if (FLine[FRun + 1] == '<') FRun += FLine[FRun + 2] == '=' ? 3 : 2;
    else FRun += FLine[FRun + 1] == '=' ? 2 : 1;
}

void TDcjJavaSyn::GreaterProc() {
    FTokenID = tkSymbol;
    const char* p = FLine + FRun;
    if (p[1] == '>' && p[2] == '>') FRun += p[3] == '=' ? 4 : 3;
    else if (p[1] == '>') FRun += p[2] == '=' ? 3 : 2;
    else FRun += p[1] == '=' ? 2 : 1;
}

void TDcjJavaSyn::SymbolProc() {
    FTokenID = tkSymbol;
    ++FRun;
}

void TDcjJavaSyn::InvalidProc() {
    FTokenID = tkInvalid;
    ++FRun;
}

void TDcjJavaSyn::UnknownProc() {
    FTokenID = tkUnknown;
    ++FRun;
}

}  // namespace syntax
