/*
 * Highlights HTML with a range-driven state machine. Text is scanned directly, comments run until
 * "-->" across lines, and inside tags each character is dispatched through the method table to a
 * proc that sets the token and the next range. Tag names are checked against a hashed table of
 * opening tags and '/'-prefixed closing tags. Character entities are looked up in a list indexed
 * by the character after the ampersand. When the text scan meets a listed entity it stops, records
 * the entity in FPendingEntity and switches to rsAmpersand, so the next scan dispatches the '&' to
 * AmpersandProc; NextToken paints each token, while ExportNext passes it to the export path.
 */
#include "syntax/html.h"

#include <cstring>

#include "syntax/keywords.h"

namespace syntax {

using enum THtmlTokenKind;
using enum THtmlRangeState;

namespace {

// Tag hash values: ! 123, / 122, letters 1..26 in either case, everything else 0.
struct HtmlChars {
    uint8_t value[256] = {};
    constexpr HtmlChars() {
        // Upper- and lower-case letters share a value, which makes both hashing and TagEqual
        // ignore case.
        for (int c = 'A'; c <= 'Z'; ++c) value[c] = value[c + 32] = uint8_t(c - 'A' + 1);
        value[(unsigned char)'!'] = 123;
        value[(unsigned char)'/'] = 122;
    }
};
constexpr HtmlChars Chars;

// Hashes at or above this are never looked up; /BLOCKQUOTE sums to 122 + 121 = 243, just inside.
constexpr size_t TagSlots = 244;

// Compares by character value, so letters match in either case; only Name's length is walked.
bool TagEqual(std::string_view Name, std::string_view Tag) {
    for (size_t i = 0; i < Name.size(); ++i)
        if (Chars.value[(unsigned char)Name[i]] != Chars.value[(unsigned char)Tag[i]]) return false;
    return true;
}

size_t TagHash(std::string_view Name) {
    size_t h = 0;
    // Digits add their numeric value: H1 hashes to 8 + 1 = 9 and /H2 to 122 + 8 + 2 = 132, the
    // same sums TagNameProc builds while scanning.
    for (unsigned char c : Name) h += (c >= '0' && c <= '9') ? size_t(c - '0') : Chars.value[c];
    return h;
}

const THashedKeywords<THtmlTokenKind>& Tags() {
    // Built once on first use. Closing tags are added with their slash, so they hash and compare
    // as typed, e.g. /B at 122 + 2 = 124.
    static const THashedKeywords<THtmlTokenKind> table = [] {
        THashedKeywords<THtmlTokenKind> t(TagSlots);
        const char* const opening[] = {
            "!DOCTYPE", "A", "ABBR", "ACRONYM", "ADDRESS", "APPLET", "AREA", "B", "BASE", "BASEFONT", "BGSOUND", "BIG",
            "BLINK", "BLOCKQUOTE", "BODY", "BR", "BUTTON", "CAPTION", "CENTER", "CITE", "CODE", "COL", "COLGROUP",
            "COMMENT", "DD", "DEL", "DFN", "DIR", "DIV", "DL", "DT", "EM", "EMBED", "FIELDSET", "FONT", "FORM",
            "FRAME", "FRAMESET", "H1", "H2", "H3", "H4", "H5", "H6", "HEAD", "HR", "HTML", "I", "IFRAME", "ILAYER",
            "IMG", "INPUT", "INS", "ISINDEX", "KBD", "KEYGEN", "LABEL", "LAYER", "LEGEND", "LI", "LINK", "LISTING",
            "MAP", "MARQUEE", "MENU", "META", "MULTICOL", "NEXTID", "NOBR", "NOEMBED", "NOFRAMES", "NOLAYER",
            "NOSCRIPT", "OBJECT", "OL", "OPTION", "P", "PARAM", "PLAINTEXT", "PRE", "Q", "S", "SAMP", "SCRIPT",
            "SELECT", "SERVER", "SMALL", "SPACER", "SPAN", "STRIKE", "STRONG", "STYLE", "SUB", "SUP", "TABLE", "TBODY",
            "TD", "TEXTAREA", "TFOOT", "TH", "THEAD", "TITLE", "TR", "TT", "U", "UL", "VAR", "WBR", "XMP"};
        const char* const closing[] = {
            "A", "ABBR", "ACRONYM", "ADDRESS", "APPLET", "B", "BIG", "BLINK", "BLOCKQUOTE", "BODY", "BUTTON",
            "CAPTION", "CENTER", "CITE", "CODE", "COLGROUP", "COMMENT", "DD", "DEL", "DFN", "DIR", "DIV", "DL", "DT",
            "EM", "EMBED", "FIELDSET", "FONT", "FORM", "FRAMESET", "H1", "H2", "H3", "H4", "H5", "H6", "HEAD", "HTML",
            "I", "IFRAME", "ILAYER", "INS", "KBD", "LABEL", "LAYER", "LEGEND", "LI", "LISTING", "MAP", "MARQUEE",
            "MENU", "MULTICOL", "NOBR", "NOEMBED", "NOFRAMES", "NOLAYER", "NOSCRIPT", "OBJECT", "OL", "OPTION", "P",
            "PRE", "Q", "S", "SAMP", "SCRIPT", "SELECT", "SERVER", "SMALL", "SPAN", "STRIKE", "STRONG", "STYLE", "SUB",
            "SUP", "TABLE", "TBODY", "TD", "TEXTAREA", "TFOOT", "TH", "THEAD", "TITLE", "TR", "TT", "U", "UL", "VAR",
            "XMP"};
        for (const char* w : opening) t.Add(TagHash(w), w, tkKey);
        for (const char* w : closing) {
            std::string name = std::string("/") + w;
            t.Add(TagHash(name), name, tkKey);
        }
        return t;
    }();
    return table;
}

// The character entities, in the order they are tried ("&divide" has no semicolon).
const char* const Entities[] = {
    "&amp;", "&lt;", "&gt;", "&quot;", "&trade;", "&nbsp;", "&copy;", "&reg;", "&Agrave;", "&Aacute;", "&Acirc;",
    "&Atilde;", "&Auml;", "&Aring;", "&AElig;", "&Ccedil;", "&Egrave;", "&Eacute;", "&Ecirc;", "&Euml;", "&Igrave;",
    "&Iacute;", "&Icirc;", "&Iuml;", "&ETH;", "&Ntilde;", "&Ograve;", "&Oacute;", "&Ocirc;", "&Otilde;", "&Ouml;",
    "&Oslash;", "&Ugrave;", "&Uacute;", "&Ucirc;", "&Uuml;", "&Yacute;", "&THORN;", "&szlig;", "&agrave;",
    "&aacute;", "&acirc;", "&atilde;", "&auml;", "&aring;", "&aelig;", "&ccedil;", "&egrave;", "&eacute;", "&ecirc;",
    "&euml;", "&igrave;", "&iacute;", "&icirc;", "&iuml;", "&eth;", "&ntilde;", "&ograve;", "&oacute;", "&ocirc;",
    "&otilde;", "&ouml;", "&oslash;", "&ugrave;", "&uacute;", "&ucirc;", "&uuml;", "&yacute;", "&thorn;", "&yuml;",
    "&iexcl;", "&cent;", "&pound;", "&curren;", "&yen;", "&brvbar;", "&sect;", "&uml;", "&ordf;", "&laquo;",
    "&shy;", "&macr;", "&deg;", "&plusmn;", "&sup2;", "&sup3;", "&acute;", "&micro;", "&middot;", "&cedil;",
    "&sup1;", "&ordm;", "&raquo;", "&frac14;", "&frac12;", "&frac34;", "&iquest;", "&times;", "&divide", "&euro;",
    "&#9;", "&#127;", "&#128;", "&#129;", "&#130;", "&#131;", "&#132;", "&ldots;", "&#134;", "&#135;", "&#136;",
    "&#137;", "&#138;", "&#139;", "&#140;", "&#141;", "&#142;", "&#143;", "&#144;", "&#152;", "&#153;", "&#154;",
    "&#155;", "&#156;", "&#157;", "&#158;", "&#159;", "&#161;", "&#162;", "&#163;", "&#164;", "&#165;", "&#166;",
    "&#167;", "&#168;", "&#170;", "&#175;", "&#176;", "&#177;", "&#178;", "&#180;", "&#181;", "&#183;", "&#184;",
    "&#185;", "&#186;", "&#188;", "&#189;", "&#190;", "&#191;", "&#215;"};
constexpr int EntityCount = int(std::size(Entities));
// Keeps the list length fixed, since the index table's arrays are sized from it.
static_assert(EntityCount == 151);

constexpr unsigned char Lower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

// Entity indices grouped by the (lower-case) character after the ampersand, in list order.
struct EntityIndex {
    // Indexed by the lower-cased second character, so &AMP; and &amp; share a bucket, and all
    // numeric entities sit under '#'.
    std::vector<int> byFirst[256];
    // Lengths are cached so AmpersandProc can advance without measuring; every entity is short
    // enough for a byte.
    uint8_t length[EntityCount];
    EntityIndex() {
        for (int i = 0; i < EntityCount; ++i) {
            byFirst[Lower((unsigned char)Entities[i][1])].push_back(i);
            length[i] = uint8_t(std::strlen(Entities[i]));
        }
    }
};

const EntityIndex& EntityTable() {
    static const EntityIndex index;
    return index;
}

// Whether entity i stands at p, ignoring letter case; the line's NUL stops any match.
bool EntityAt(int i, const char* p) {
    const char* e = Entities[i];
    for (size_t k = 0; e[k]; ++k)
        if (Lower((unsigned char)p[k]) != Lower((unsigned char)e[k])) return false;
    return true;
}

// The first listed entity at p (which holds an ampersand), or -1.
int FindEntity(const char* p) {
    // A zero after the ampersand indexes an empty bucket and gives -1. Because the comparison
    // ignores case, text "&agrave;" is first matched by the earlier "&Agrave;", which has the same
    // length, so the token is the same.
    for (int i : EntityTable().byFirst[Lower((unsigned char)p[1])])
        if (EntityAt(i, p)) return i;
    return -1;
}

// Each entry gives a kind its attribute name, styles and, where set, a colour; tkString and
// tkValue share the name "value", and tkNull has no entry.
constexpr TTokenAttribute<THtmlTokenKind> Tokens[] = {
    {tkComment, "comment"},
    {tkIdentifier, "identifier", {fsBold}},
    {tkKey, "reserved word", {fsBold}, 16711808},
    {tkSpace, "space"},
    {tkString, "value", {}, 16744448},
    {tkSymbol, "symbol", {fsBold}},
    {tkText, "text"},
    {tkUndefKey, "unknown word", {fsBold}, editor::clRed},
    {tkValue, "value", {}, 16744448},
    {tkAmpersand, "escape ampersand", {fsBold}, editor::clLime},
};

}  // namespace

// Scanning starts in the text range; the method table is built before any line is scanned.
ThkHTMLSyn::ThkHTMLSyn(rtl::TComponent* AOwner) : TTableHighLighter(AOwner, Tokens, rsText) {
    MakeMethodTables();
    FDefaultFilter = "HTML Document (*.htm,*.html)|*.HTM;*.HTML";
}

// OtherProc is the default for every character; the later calls replace it for <, >, =, the double
// quote and &.
void ThkHTMLSyn::MakeMethodTables() {
    InitMethodTable(&Call<&ThkHTMLSyn::OtherProc>);
    SetProcs("<", &Call<&ThkHTMLSyn::LowerProc>);
    SetProcs(">", &Call<&ThkHTMLSyn::GreaterProc>);
    SetProcs("=", &Call<&ThkHTMLSyn::EqualProc>);
    SetProcs("\"", &Call<&ThkHTMLSyn::QuoteProc>);
    SetProcs("&", &Call<&ThkHTMLSyn::AmpersandProc>);
}

TIdentChars ThkHTMLSyn::GetIdentifierChars() {
    TIdentChars s;
    for (int c = 0; c < 256; ++c)
        s[size_t(c)] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return s;
}

void ThkHTMLSyn::SetLine(std::string_view Text, int LineNumber) {
    // An entity found on another line is no entity here.
    FPendingEntity = -1;
    TteCustomHighLighter::SetLine(Text, LineNumber);
}

// Like SetLine, it drops any pending entity, then scans the first token for export.
void ThkHTMLSyn::SetExportLine(std::string_view Text) {
    FPendingEntity = -1;
    AssignLine(Text);
    ExportNext();
}

// Text and comment ranges are scanned directly. Every other range, rsAmpersand included, goes
// through the character table, where '&' reaches AmpersandProc.
void ThkHTMLSyn::Scan() {
    FTokenPos = FRun;
    switch (FRange) {
        case rsText: TextScan(); break;
        case rsComment: CommentScan(); break;
        default: Dispatch(); break;
    }
}

void ThkHTMLSyn::NextToken() {
    Scan();
    PaintTokenChanges(FTokenID);
}

// Comment, string, symbol, text, unknown-word and value tokens pass true as the second argument;
// identifiers, keys, spaces and entities pass false. The third argument marks space tokens.
void ThkHTMLSyn::ExportNext() {
    Scan();
    bool first = false;
    switch (FTokenID) {
        case tkComment: case tkString: case tkSymbol: case tkText: case tkUndefKey: case tkValue: first = true; break;
        default: break;
    }
    ExportToken(KindAttri(FTokenID), first, FTokenID == tkSpace);
}

void ThkHTMLSyn::TextScan() {
    unsigned char c = (unsigned char)FLine[FRun];
    // Blanks, control characters, the zero at line end and '<' are left to the table; '>' does not
    // end text.
    if (c <= 32 || c == '<') {
        Dispatch();
        return;
    }
    // Stops before a listed entity, which is the next token; at the start that leaves an
    // empty text token.
    FTokenID = tkText;
    // Example: a&amp;b gives the text "a", then the entity token, then the text "b"; an unlisted
    // &x stays inside the text.
    for (; (c = (unsigned char)FLine[FRun]) > 32 && c != '<'; ++FRun) {
        if (c == '&') {
            int e = FindEntity(FLine + FRun);
            if (e >= 0) {
                FPendingEntity = e;
                FRange = rsAmpersand;
                return;
            }
        }
    }
}

void ThkHTMLSyn::CommentScan() {
    if (ScanLineEnd()) return;
    FTokenID = tkComment;
    // Without a closing "-->", the comment runs to the line end and the range stays rsComment for
    // the next line.
    for (unsigned char c; (c = (unsigned char)FLine[FRun]) != 0 && c != 10 && c != 13; ++FRun) {
        // The hyphens may be those of the opener: <!--> is a whole comment.
        if (c == '>' && FRun >= 2 && FLine[FRun - 1] == '-' && FLine[FRun - 2] == '-') {
            ++FRun;
            FRange = rsText;
            return;
        }
    }
}

// Example: two blanks, two tabs and a blank give three tokens: the two blanks, one tab, and the
// second tab with its blank.
void ThkHTMLSyn::SpaceProc() {
    // A tab always starts a space token of its own.
    FTokenID = tkSpace;
    ++FRun;
    while (FLine[FRun] != 9 && IsBlank((unsigned char)FLine[FRun])) ++FRun;
}

void ThkHTMLSyn::LowerProc() {
    // The chain stops at the first mismatch, so a line ending right after '<' is not read past its
    // zero; the four opener characters become a comment token.
    if (FLine[FRun + 1] == '!' && FLine[FRun + 2] == '-' && FLine[FRun + 3] == '-') {
        FTokenID = tkComment;
        FRun += 4;
        FRange = rsComment;
    } else {
        FTokenID = tkSymbol;
        ++FRun;
        // The next token is scanned as a tag name.
        FRange = rsTag;
    }
}

void ThkHTMLSyn::GreaterProc() {
    FTokenID = tkSymbol;
    ++FRun;
    // '>' returns to text from any tag range in which it is dispatched.
    FRange = rsText;
}

void ThkHTMLSyn::EqualProc() {
    FTokenID = tkSymbol;
    ++FRun;
    // The next token is read as an attribute value.
    FRange = rsValue;
}

void ThkHTMLSyn::QuoteProc() {
    // Only a quote right after '=' is a value, and it ends the value state; a quote anywhere else
    // is a string.
    if (FRange == rsValue) {
        FTokenID = tkValue;
        FRange = rsParam;
    } else {
        FTokenID = tkString;
    }
    // The token runs to the closing quote inclusive, or to the line end when there is none; blanks
    // inside stay in the token, as in "a b".
    for (char c = FLine[++FRun]; c != 0 && c != 10 && c != 13; c = FLine[++FRun]) {
        if (c == '"') {
            ++FRun;
            break;
        }
    }
}

void ThkHTMLSyn::AmpersandProc() {
    const int e = FPendingEntity;
    FPendingEntity = -1;
    FRange = rsText;
    // The pending entity is taken only where it really stands, so it can never run past the line.
    if (e >= 0 && EntityAt(e, FLine + FRun)) {
        FTokenID = tkAmpersand;
        FRun += EntityTable().length[e];
        return;
    }
    // Nothing pending: an empty token that leaves the kind as it was, but never as the
    // end of the line, which would cut the line short.
    if (FTokenID == tkNull) FTokenID = tkText;
}

void ThkHTMLSyn::OtherProc() {
    switch (FRange) {
        case rsTag: TagNameProc(); return;
        // An unquoted value takes its first character unconditionally, then runs to a blank or
        // '>': in width=5> the value is 5 and '>' then closes the tag.
        case rsValue: {
            FTokenID = tkValue;
            unsigned char c;
            while ((c = (unsigned char)FLine[++FRun]) > 32 && c != '>') {
            }
            FRange = rsParam;
            return;
        }
        // Attribute names stop at a blank, a quote, '=' or '>'; the first character is always
        // consumed, so the token is never empty.
        default: {
            FTokenID = tkIdentifier;
            unsigned char c;
            while ((c = (unsigned char)FLine[++FRun]) > 32 && c != '"' && c != '=' && c != '>') {
            }
            return;
        }
    }
}

void ThkHTMLSyn::TagNameProc() {
    // The name: exclamation marks, slashes and letters, then digits; it may be empty.
    const int start = FRun;
    size_t hash = 0;
    // Example: in <H1X the letters and digits give H1 with hash 8 + 1 = 9, and X begins the next
    // token in the parameter range.
    for (unsigned char c; (c = (unsigned char)FLine[FRun]) == '!' || c == '/' || Chars.value[c]; ++FRun)
        hash += Chars.value[c];
    for (unsigned char c; (c = (unsigned char)FLine[FRun]) >= '0' && c <= '9'; ++FRun) hash += size_t(c - '0');
    // The range changes even for an empty name, as after "< ", so the next scan moves on although
    // this token consumed nothing.
    FRange = rsParam;
    // A sum at or past the slot count cannot be a listed tag and is not looked up.
    if (hash >= TagSlots) {
        FTokenID = tkIdentifier;
        return;
    }
    std::string_view name(FLine + start, size_t(FRun - start));
    // Names found in the table are keys; any other name is marked unknown.
    FTokenID = Tags().Find(hash, name, TagEqual) ? tkKey : tkUndefKey;
}

}  // namespace syntax
