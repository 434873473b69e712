/*
 * Feeds RTF text to ReadRtf and checks the TRtfDocument it builds. The checks cover the font and
 * colour tables, paragraphs split into runs of like formatting, and PlainText, which ends every
 * paragraph with a newline even when no \par closes it. Formatting set inside a brace group ends
 * when the group closes. Input ReadRtf cannot read raises ERichEditError instead of yielding a
 * document.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/richedit/rtfreader.h"

using namespace richedit;

TEST(RtfReader, FontsColoursAndCharacterFormatting) {
    TRtfDocument doc = ReadRtf(
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}{\\f1\\fswiss Arial;}}"
        "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\n"
        "{\\*\\generator Some Writer 1.0;}{\\info{\\title Hidden}}"
        "\\pard\\plain\\f1\\fs32 Big {\\b bold}{\\i italic}{\\ul under\\ulnone  no}\\cf1  red\\par\n"
        "plain\\b0  x\\par}");
    EXPECT_EQ(doc.Fonts.at(0), "Times New Roman");
    EXPECT_EQ(doc.Fonts.at(1), "Arial");
    ASSERT_EQ(doc.Colors.size(), 3u);
    // The colour table opens with an empty entry, which is read as the automatic colour, so \cf1
    // names the first real entry, red.
    EXPECT_TRUE(doc.Colors[0].Auto);
    EXPECT_EQ(doc.Colors[1].Red, 255);
    EXPECT_EQ(doc.Colors[2].Blue, 255);
    EXPECT_EQ(doc.PlainText(), "Big bolditalicunder no red\nplain x\n");
    ASSERT_EQ(doc.Paragraphs.size(), 2u);
    const auto& runs = doc.Paragraphs[0].Runs;
    ASSERT_EQ(runs.size(), 6u);
    EXPECT_EQ(runs[0].Text, "Big ");
    EXPECT_EQ(runs[0].Format.Font, 1);
    EXPECT_EQ(runs[0].Format.SizeHalfPoints, 32);
    EXPECT_TRUE(runs[1].Format.Bold);
    // The bold group has closed by now, so bold no longer holds for the italic run.
    EXPECT_FALSE(runs[2].Format.Bold);
    EXPECT_TRUE(runs[2].Format.Italic);
    EXPECT_TRUE(runs[3].Format.Underline);
    EXPECT_EQ(runs[4].Text, " no");
    EXPECT_FALSE(runs[4].Format.Underline);
    EXPECT_EQ(runs[5].Format.Color, 1);
}

TEST(RtfReader, ParagraphAlignmentIndentsAndTabs) {
    TRtfDocument doc = ReadRtf(
        "{\\rtf1 \\pard\\qc\\li720\\ri360\\fi-360\\tx1440\\tx2880 centred\\tab x\\par"
        "\\pard\\qr right\\line next\\par\\pard\\qj last}");
    ASSERT_EQ(doc.Paragraphs.size(), 3u);
    const TRtfParaFormat& p = doc.Paragraphs[0].Format;
    EXPECT_EQ(p.Alignment, TRtfAlignment::Center);
    EXPECT_EQ(p.LeftIndent, 720);
    EXPECT_EQ(p.RightIndent, 360);
    // \fi takes a signed parameter; -360 with a left indent of 720 gives a hanging first line.
    EXPECT_EQ(p.FirstIndent, -360);
    EXPECT_EQ(p.Tabs, (std::vector<int>{1440, 2880}));
    // \tab and \line stay inside the paragraph as a tab and a newline; Text() has no paragraph end
    // mark, unlike PlainText.
    EXPECT_EQ(doc.Paragraphs[0].Text(), "centred\tx");
    EXPECT_EQ(doc.Paragraphs[1].Format.Alignment, TRtfAlignment::Right);
    EXPECT_EQ(doc.Paragraphs[1].Text(), "right\nnext");
    // A last paragraph with no \par still counts as a paragraph.
    EXPECT_EQ(doc.Paragraphs[2].Format.Alignment, TRtfAlignment::Justify);
    EXPECT_EQ(doc.Paragraphs[2].Text(), "last");
}

TEST(RtfReader, UnicodeEscapesAndCodePageBytes) {
    TRtfDocument doc = ReadRtf(
        "{\\rtf1\\ansi\\ansicpg1252 Gr\\'fc\\'dfe \\'80 \\u8364?\\uc2\\u20013\\'3f\\'3f \\u-10179\\u-8704?? "
        "{\\uc0\\u228}a \\{\\}\\\\\\~\\emdash\\par}");
    EXPECT_EQ(doc.PlainText(), "Grüße € €中 \xF0\x9F\x98\x80 äa {}\\\u00A0\u2014\n");
}

TEST(RtfReader, PicturesObjectsAndIgnorableDestinationsAreSkipped) {
    // Six raw bytes holding a NUL, braces and a backslash; after \bin6 they must be skipped by
    // count, not parsed as RTF.
    std::string binary("\x00\x01{}\\\x7f", 6);
    TRtfDocument doc = ReadRtf(
        "{\\rtf1 before{\\pict\\pngblip 89504e470d0a1a0a}{\\*\\shppict{\\pict\\bin6 " + binary +
        "}}{\\object{\\*\\objdata 0102}{\\result shown}}{\\*\\unknowndest hidden}"
        "{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}} after\\par}");
    // A field shows its result; an object is skipped with its result.
    EXPECT_EQ(doc.PlainText(), "beforelink after\n");
}

// Each case is empty, headerless, unclosed, malformed or nested far too deep, and every one must
// raise ERichEditError with the same message.
TEST(RtfReader, HostileInputIsAnErrorNotACrash) {
    const std::string cases[] = {
        "",
        "plain text",
        "{\\rtf1 unterminated",
        "{\\rtf1 {\\b nested}",
        "{\\rtf1 \\fs99999999999999999 x}",
        "{\\rtf1 \\u-}",
        "{\\rtf1 \\'4}",
        "{\\rtf1 \\'zz}",
        "{\\rtf1 \\bin999 short}",
        "{\\rtf1 \\bin-1 x}",
        "{\\rtf1 \\",
        std::string("{\\rtf1 ") + std::string(100000, '{') + std::string(100000, '}') + "}",
    };
    for (const std::string& c : cases) {
        try {
            ReadRtf(c);
            ADD_FAILURE() << "no error for " << c.substr(0, 40);
        } catch (const ERichEditError& e) {
            EXPECT_EQ(e.Message, "Failed to Load Stream");
        }
    }
    // What follows the document's closing brace is not read.
    EXPECT_EQ(ReadRtf("{\\rtf1 x}}{junk").PlainText(), "x\n");
    // Nesting that writers do produce is fine, and a huge font size is clamped.
    std::string deep = "{\\rtf1 " + std::string(200, '{') + "x" + std::string(200, '}') + "\\fs2147483647 y}";
    // Two hundred levels of nesting are read, and \fs with the largest int is clamped instead of
    // overflowing.
    TRtfDocument doc = ReadRtf(deep);
    EXPECT_EQ(doc.PlainText(), "xy\n");
    EXPECT_LE(doc.Paragraphs[0].Runs.back().Format.SizeHalfPoints, 3276);
}
