/*
 * Tests the HTML highlighter ThkHTMLSyn: identity and default attribute styles, a table of token
 * dumps with the range each line leaves, every known tag word, entities at the start of a line,
 * export hooks, canvas updates, and invariants over real documents, random bytes and random edits.
 * It uses its own line check because this scanner emits empty tokens, which the shared
 * CheckLineInvariants rejects. The last test compares tag names with those reported by Python's
 * html.parser, run as a subprocess on the same files. Tests that need the documentation directory
 * skip when it is absent.
 */
#include "syntax/html.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "highlighter_test_util.h"

using namespace syntax;
using namespace syntax_test;

namespace {
// Indexed by token kind in Dump; the order sets each label in the expected strings.
const KindNames Names = {"comment", "ident", "key", "null", "space", "str", "sym", "text", "undef", "value", "amp"};
// Read with an error-code directory iterator, so an absent directory just yields no files.
const char* const HtmlDocs = "/usr/share/doc/libxslt1-dev/html";

// As CheckLineInvariants, except that a token may be empty (the text before an entity, an
// empty tag name, an ampersand with no entity pending), but never more than two in a row.
void CheckHtmlLine(ThkHTMLSyn& h, std::string_view line, uint8_t range, const std::string& context) {
    // Like the shared check, the line is judged only up to its first NUL.
    size_t end = line.find('\0');
    if (end == std::string_view::npos) end = line.size();
    h.SetRange(range);
    h.SetLine(line, 1);
    // pos is where the next token must start; tokens must tile the line with no gap or overlap.
    size_t pos = 0, calls = 0;
    int empties = 0;
    while (!h.IsEndOfLine()) {
        std::string tok = h.GetToken();
        if (size_t(h.GetTokenStart()) != pos || pos + tok.size() > end || line.substr(pos, tok.size()) != tok) {
            ADD_FAILURE() << context << ": token '" << tok << "' at " << h.GetTokenStart() << ", expected at " << pos;
            return;
        }
        // Counts consecutive empty tokens; any non-empty token resets it to 0.
        empties = tok.empty() ? empties + 1 : 0;
        // The call bound allows two empty tokens beside each character: a 10-character line may
        // take 33 calls before it counts as no progress.
        if (empties > 2 || ++calls > 3 * end + 3) {
            ADD_FAILURE() << context << ": no progress at " << pos;
            return;
        }
        pos += tok.size();
        h.NextToken();
    }
    // Unlike the shared check, the kind of the end token is not compared.
    if (size_t(h.GetTokenStart()) != end || !h.GetToken().empty())
        ADD_FAILURE() << context << ": line ended at " << h.GetTokenStart() << " of " << end;
    h.NextToken();
    if (!h.IsEndOfLine() || size_t(h.GetTokenStart()) != end) ADD_FAILURE() << context << ": moved past the end";
    // After a full scan, a line that did not start in rsAmpersand must not leave it, or the next
    // line would start with an entity pending.
    if (range != uint8_t(THtmlRangeState::rsAmpersand) && h.GetRange() == uintptr_t(THtmlRangeState::rsAmpersand))
        ADD_FAILURE() << context << ": a line ends with an entity pending";
}

void CheckHtmlText(ThkHTMLSyn& h, std::string_view text, const std::string& context) {
    h.ResetRange();
    uint8_t range = uint8_t(h.GetRange());
    int n = 0;
    for (auto& line : SplitLines(text)) {
        CheckHtmlLine(h, line, range, context + " line " + std::to_string(++n));
        if (::testing::Test::HasFailure()) return;
        // Carries the range left by CheckHtmlLine's own full scan instead of scanning the line a
        // second time.
        range = uint8_t(h.GetRange());
    }
}
}  // namespace

TEST(HtmlHighlighter, Identity) {
    ThkHTMLSyn h;
    EXPECT_EQ(h.GetLanguageName(), "HTML Document");
    EXPECT_EQ(h.GetCapabilities().Bits(), 7);
    EXPECT_EQ(h.GetDefaultFilter(), "HTML Document (*.htm,*.html)|*.HTM;*.HTML");
    ASSERT_EQ(h.GetAttributeCount(), 9);
    EXPECT_EQ(h.GetAttribute(1)->Name(), "escape ampersand");
    EXPECT_EQ(h.GetAttribute(7)->Name(), "unknown word");
    EXPECT_EQ(h.KeyAttri()->Foreground(), 16711808);
    EXPECT_EQ(h.UndefKeyAttri()->Foreground(), editor::clRed);
    EXPECT_EQ(h.ValueAttri()->Foreground(), 16744448);
    EXPECT_EQ(h.ValueAttri()->IntegerStyle(), 0);
    EXPECT_EQ(h.AndAttri()->Foreground(), editor::clLime);
    for (auto* a : {h.IdentifierAttri(), h.KeyAttri(), h.SymbolAttri(), h.UndefKeyAttri(), h.AndAttri()})
        EXPECT_EQ(a->IntegerStyle(), 1) << a->Name();
    EXPECT_EQ(h.GetIdentifierChars().count(), 62u);
    h.ResetRange();
    // After ResetRange the range is 0, the range the token table shows for lines that end outside
    // a tag.
    EXPECT_EQ(h.GetRange(), 0u);
}

TEST(HtmlHighlighter, TokenTable) {
    struct Case {
        const char* text;
        std::vector<const char*> lines;
    };
    // Ranges seen below: 0 for text, 1 inside an open comment, 3 inside an unclosed tag, so
    // "title" on the next line of a tag is still an attribute. "&amp;" and "&AMP;" are entity
    // tokens, but "&hellip;" stays text; "&divide" is an entity with its ";" left as text. An
    // entity after a blank is preceded by an empty text token. "<h1a" splits into key "h1" and
    // ident "a". A tab starts a new space token, and blanks join the token before them.
    const std::vector<Case> cases = {
        {"a&amp;b &amp;c &AMP; &hellip; &divide;",
         {"text@0\"a\" amp@1\"&amp;\" text@6\"b\" space@7\" \" text@8\"\" amp@8\"&amp;\" text@13\"c\" space@14\" \" "
          "text@15\"\" amp@15\"&AMP;\" space@20\" \" text@21\"&hellip;\" space@29\" \" text@30\"\" amp@30\"&divide\" "
          "text@37\";\" => 0"}},
        {"<!--> <!-- x --> <!-- open\nstill -- > -->x",
         {"comment@0\"<!--\" comment@4\">\" space@5\" \" comment@6\"<!--\" comment@10\" x -->\" space@16\" \" "
          "comment@17\"<!--\" comment@21\" open\" => 1",
          "comment@0\"still -- > -->\" text@14\"x\" => 0"}},
        {"a < x a < b", {"text@0\"a\" space@1\" \" sym@2\"<\" space@3\" \" undef@4\"x\" space@5\" \" ident@6\"a\" space@7\" \" "
                         "sym@8\"<\" space@9\" \" key@10\"b\" => 3"}},
        {"<Body bgcolor=\"#8b7765\">",
         {"sym@0\"<\" key@1\"Body\" space@5\" \" ident@6\"bgcolor\" sym@13\"=\" value@14\"\"#8b7765\"\" sym@23\">\" => 0"}},
        {"<td width=50%>x", {"sym@0\"<\" key@1\"td\" space@3\" \" ident@4\"width\" sym@9\"=\" value@10\"50%\" sym@13\">\" "
                             "text@14\"x\" => 0"}},
        {"</td></ td><h1a><-x>", {"sym@0\"<\" key@1\"/td\" sym@4\">\" sym@5\"<\" undef@6\"/\" space@7\" \" ident@8\"td\" "
                                  "sym@10\">\" sym@11\"<\" key@12\"h1\" ident@14\"a\" sym@15\">\" sym@16\"<\" undef@17\"\" "
                                  "ident@17\"-x\" sym@19\">\" => 0"}},
        {"<a href=x\n  title=\"t\" name\n  =y>z", {"sym@0\"<\" key@1\"a\" space@2\" \" ident@3\"href\" sym@7\"=\" value@8\"x\" => 3",
                                                  "space@0\"  \" ident@2\"title\" sym@7\"=\" value@8\"\"t\"\" space@11\" \" "
                                                  "ident@12\"name\" => 3",
                                                  "space@0\"  \" sym@2\"=\" value@3\"y\" sym@4\">\" text@5\"z\" => 0"}},
        {"\t\t  \t", {"space@0\"\t\" space@1\"\t  \" space@4\"\t\" => 0"}},
        {"<p \"str\" x=\"open", {"sym@0\"<\" key@1\"p\" space@2\" \" str@3\"\"str\"\" space@8\" \" ident@9\"x\" sym@10\"=\" "
                               "value@11\"\"open\" => 3"}},
        {"<!DOCTYPE html><H6></H6><BLOCKQUOTE></BLOCKQUOTE><blink2>",
         {"sym@0\"<\" key@1\"!DOCTYPE\" space@9\" \" ident@10\"html\" sym@14\">\" sym@15\"<\" key@16\"H6\" sym@18\">\" "
          "sym@19\"<\" key@20\"/H6\" sym@23\">\" sym@24\"<\" key@25\"BLOCKQUOTE\" sym@35\">\" sym@36\"<\" "
          "key@37\"/BLOCKQUOTE\" sym@48\">\" sym@49\"<\" undef@50\"blink2\" sym@56\">\" => 0"}},
        {"<abcdefghijklmnopqrstuvwxyz x>", {"sym@0\"<\" ident@1\"abcdefghijklmnopqrstuvwxyz\" space@27\" \" ident@28\"x\" "
                                           "sym@29\">\" => 0"}},
        // An ampersand inside a tag with nothing pending: an empty token of the kind before, then text.
        {"<a &b &amp;", {"sym@0\"<\" key@1\"a\" space@2\" \" space@3\"\" text@3\"&b\" space@5\" \" text@6\"\" amp@6\"&amp;\" => 0"}},
    };
    ThkHTMLSyn h;
    for (auto& c : cases) {
        EXPECT_EQ(DumpText(h, c.text, Names), std::vector<std::string>(c.lines.begin(), c.lines.end())) << c.text;
        // Each case is also checked against the HTML invariants, so the expected empty tokens must
        // still tile the line.
        CheckHtmlText(h, c.text, c.text);
    }
}

TEST(HtmlHighlighter, EveryTagWordIsKnownAndSlotsStaySmall) {
    ThkHTMLSyn h;
    const char* opening =
        "!DOCTYPE A ABBR ACRONYM ADDRESS APPLET AREA B BASE BASEFONT BGSOUND BIG BLINK BLOCKQUOTE BODY BR BUTTON "
        "CAPTION CENTER CITE CODE COL COLGROUP COMMENT DD DEL DFN DIR DIV DL DT EM EMBED FIELDSET FONT FORM FRAME "
        "FRAMESET H1 H2 H3 H4 H5 H6 HEAD HR HTML I IFRAME ILAYER IMG INPUT INS ISINDEX KBD KEYGEN LABEL LAYER LEGEND "
        "LI LINK LISTING MAP MARQUEE MENU META MULTICOL NEXTID NOBR NOEMBED NOFRAMES NOLAYER NOSCRIPT OBJECT OL "
        "OPTION P PARAM PLAINTEXT PRE Q S SAMP SCRIPT SELECT SERVER SMALL SPACER SPAN STRIKE STRONG STYLE SUB SUP "
        "TABLE TBODY TD TEXTAREA TFOOT TH THEAD TITLE TR TT U UL VAR WBR XMP";
    const char* closing =
        "A ABBR ACRONYM ADDRESS APPLET B BIG BLINK BLOCKQUOTE BODY BUTTON CAPTION CENTER CITE CODE COLGROUP COMMENT "
        "DD DEL DFN DIR DIV DL DT EM EMBED FIELDSET FONT FORM FRAMESET H1 H2 H3 H4 H5 H6 HEAD HTML I IFRAME ILAYER "
        "INS KBD LABEL LAYER LEGEND LI LISTING MAP MARQUEE MENU MULTICOL NOBR NOEMBED NOFRAMES NOLAYER NOSCRIPT "
        "OBJECT OL OPTION P PRE Q S SAMP SCRIPT SELECT SERVER SMALL SPAN STRIKE STRONG STYLE SUB SUP TABLE TBODY TD "
        "TEXTAREA TFOOT TH THEAD TITLE TR TT U UL VAR XMP";
    int n = 0;
    // Opening words are tried bare and closing words with "/", each lower-cased after "<"; every
    // one must scan as a key.
    for (auto [prefix, words] : {std::pair{"", opening}, std::pair{"/", closing}}) {
        rtl::TStringList list;
        list.SetText(rtl::StringReplaceAll(words, " ", "\n"));
        for (int i = 0; i < list.Count(); ++i, ++n) {
            std::string name = prefix + rtl::LowerCase(list[i]);
            EXPECT_EQ(DumpLine(h, "<" + name, Names), "sym@0\"<\" key@1\"" + name + "\"");
        }
    }
    // n counts the words of both lists, so a word lost when splitting a list changes the total.
    EXPECT_EQ(n, 198);
    // Near misses scan as undef: unknown names, closing forms of tags that only appear in the
    // opening list, and a bare "/".
    for (const char* w : {"h7", "h", "/br", "/img", "section", "!doc", "/", "a1"})
        EXPECT_EQ(DumpLine(h, std::string("<") + w, Names), std::string("sym@0\"<\" undef@1\"") + w + "\"") << w;
}

TEST(HtmlHighlighter, StaleEntityNeverRunsPastTheLine) {
    ThkHTMLSyn h;
    h.ResetRange();
    h.SetLine("x&divide;", 0);  // the text token stops at the entity: pending, range rsAmpersand
    EXPECT_EQ(h.GetRange(), uintptr_t(THtmlRangeState::rsAmpersand));
    // The editor starts another line in the same range: no entity stands there.
    EXPECT_EQ(Dump(ScanLine(h, "&", uint8_t(THtmlRangeState::rsAmpersand)), Names), "text@0\"\" text@0\"&\"");
    // From rsParam the same empty text token comes first, and "&lt" without a semicolon stays one
    // text token.
    EXPECT_EQ(Dump(ScanLine(h, "&lt", uint8_t(THtmlRangeState::rsParam)), Names), "text@0\"\" text@0\"&lt\"");
    // A line that starts with an ampersand in a tag still scans to its end.
    EXPECT_EQ(DumpText(h, "<a\n&b c\nd", Names),
              (std::vector<std::string>{"sym@0\"<\" key@1\"a\" => 3", "text@0\"\" text@0\"&b\" space@2\" \" text@3\"c\" => 0",
                                        "text@0\"d\" => 0"}));
}

TEST(HtmlHighlighter, ExportHooks) {
    struct Rec : TteExportFormatter {
        void FormatToken(const std::string& t, TteHighLightAttributes* a, bool f, bool s) override {
            // Records each token with its attribute name, or "-" when there is none, and the two
            // flags as 0 or 1.
            out += "[" + t + "|" + (a ? a->Name() : "-") + "|" + (f ? "1" : "0") + (s ? "1" : "0") + "]";
        }
        std::string out;
    } rec;
    ThkHTMLSyn h;
    h.ExportFormatter = &rec;
    h.ResetRange();
    h.SetExportLine("<b x=\"1\" \"s\"><zz>a&lt;<!--c-->");
    while (!h.IsEndOfLine()) h.ExportNext();
    EXPECT_EQ(rec.out,
              "[<|symbol|10][b|reserved word|00][ |space|01][x|identifier|00][=|symbol|10][\"1\"|value|10][ |space|01]"
              "[\"s\"|value|10][>|symbol|10][<|symbol|10][zz|unknown word|10][>|symbol|10][a|text|10][&lt;|escape "
              "ampersand|00][<!--|comment|10][c-->|comment|10][|-|00]");
}

TEST(HtmlHighlighter, CanvasTakesAttributeColoursOnlyWhenTheyDiffer) {
    ThkHTMLSyn h;
    TRecordingCanvas canvas;
    h.SetCanvas(&canvas);
    h.ResetRange();
    // Text and space attributes match the canvas's starting colours and style, so scanning "a b"
    // calls no setter.
    h.SetLine("a b", 0);
    h.NextToLineEnd();
    EXPECT_EQ(canvas.Sets, 0);
    h.ResetRange();
    h.SetLine("<p>", 0);
    EXPECT_EQ(canvas.Sets, 1);  // bold symbol
    h.NextToken();              // tag: bold and coloured
    EXPECT_EQ(canvas.Sets, 2);
    EXPECT_EQ(canvas.FontColor(), 16711808);
    h.SetCanvas(nullptr);
}

TEST(HtmlHighlighter, InvariantsOnLibxsltDocsAndRandomBytes) {
    ThkHTMLSyn h;
    namespace fs = std::filesystem;
    int files = 0;
    std::string some;
    std::error_code ec;
    // Reads at most 12 files; the first file's first 6000 characters become the base text for the
    // random edits.
    for (auto it = fs::directory_iterator(HtmlDocs, ec); !ec && it != fs::directory_iterator() && files < 12;
         it.increment(ec)) {
        if (it->path().extension() != ".html") continue;
        std::string text = ReadFile(it->path());
        CheckHtmlText(h, text, it->path());
        if (some.empty()) some = text.substr(0, 6000);
        ++files;
    }
    std::mt19937 rng(81);
    const char* hot = "<>!-=\"&;#/ \tamplt0123hHbBdiv";
    // Random lines start in ranges 0..7 and draw three of every four characters from the hot set.
    for (int i = 0; i < 3000 && !HasFailure(); ++i) {
        std::string line(rng() % 40, ' ');
        for (auto& c : line) c = (rng() % 4) ? hot[rng() % std::strlen(hot)] : char(rng() % 256);
        CheckHtmlLine(h, line, uint8_t(rng() % 8), "random line " + std::to_string(i));
    }
    // A short built-in text is used when no document was read.
    CheckRandomEditRescan(h, some.empty() ? "<p>a&amp;b<!-- c\n -->\n<a\nhref=x>\n" : some,
                          {"<", ">", "<!--", "-->", "&amp;", "\"", "=", "\n", "&"}, 23, 80);
    // The skip comes last, so the random-byte and edit checks still run without the documents.
    if (files == 0) GTEST_SKIP() << "libxslt's HTML documentation is not installed (libxslt1-dev)";
}

// The tag names Python's own HTML parser finds in a document, in order ("/name" for end tags),
// against the tag-name tokens that follow each opening bracket in our scan.
TEST(HtmlHighlighter, TagsAgreeWithPythonsHtmlParser) {
    namespace fs = std::filesystem;
    if (!fs::exists("/usr/bin/python3") || !fs::exists(HtmlDocs)) GTEST_SKIP() << "needs /usr/bin/python3 and libxslt1-dev";
    // The process id keeps concurrent runs from sharing a script file in the temporary directory.
    const fs::path script = fs::temp_directory_path() / ("qz_html_tags_" + std::to_string(::getpid()) + ".py");
    // The script prints each start or self-closing tag name and "/name" for each end tag. The file
    // is decoded as latin-1 so every byte decodes.
    std::ofstream(script) << "import sys\n"
                             "from html.parser import HTMLParser\n"
                             "class P(HTMLParser):\n"
                             "    def handle_starttag(self, tag, attrs): print(tag)\n"
                             "    def handle_startendtag(self, tag, attrs): print(tag)\n"
                             "    def handle_endtag(self, tag): print('/' + tag)\n"
                             "p = P(convert_charrefs=False)\n"
                             "p.feed(open(sys.argv[1], encoding='latin-1').read())\n"
                             "p.close()\n";
    ThkHTMLSyn h;
    int files = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(HtmlDocs, ec); !ec && it != fs::directory_iterator() && files < 6;
         it.increment(ec)) {
        if (it->path().extension() != ".html") continue;
        ++files;
        std::vector<std::string> python, ours;
        FILE* p = ::popen(("/usr/bin/python3 " + script.string() + " " + it->path().string()).c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) python.emplace_back(rtl::TrimRight(buf));
        // A non-zero exit from the script fails this file.
        ASSERT_EQ(::pclose(p), 0) << it->path();

        h.ResetRange();
        uint8_t range = uint8_t(h.GetRange());
        // A tag name is the key or undef token right after a "<" symbol. Names starting with "!"
        // are skipped because Python reports declarations through a handler the script does not
        // print.
        bool afterBracket = false;
        for (auto& line : SplitLines(ReadFile(it->path()))) {
            for (auto& t : ScanLine(h, line, range)) {
                auto kind = THtmlTokenKind(t.kind);
                if (afterBracket && !t.text.empty() && t.text[0] != '!' &&
                    (kind == THtmlTokenKind::tkKey || kind == THtmlTokenKind::tkUndefKey))
                    ours.push_back(rtl::LowerCase(t.text));
                afterBracket = kind == THtmlTokenKind::tkSymbol && t.text == "<";
            }
            // The range carries across lines, so a tag split over lines scans as it would in an
            // editor.
            range = uint8_t(h.GetRange());
        }
        // Requiring more than 20 tags keeps a nearly empty result from passing as agreement.
        EXPECT_GT(python.size(), 20u) << it->path();
        EXPECT_EQ(ours, python) << it->path();
    }
    fs::remove(script);
}
