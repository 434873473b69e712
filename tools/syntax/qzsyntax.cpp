// Prints a file's tokens, or renders it as HTML in the highlighter's colours.
//   qzsyntax [--lang NAME] [--html] FILE
//   qzsyntax --list
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/editor/highlighter_intf.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/text.h"
#include "syntax/catalog.h"

using namespace syntax;

namespace {

// Standard output through one buffer; everything the tool prints goes through Write.
class TOutput {
public:
    // Flushing on destruction writes whatever is still buffered on every return path; main still
    // flushes by hand, because only then can it check Failed before exiting.
    ~TOutput() { Flush(); }
    void Write(std::string_view s) {
        // The buffer never grows past Capacity (64 KiB): with 65,000 bytes held, a 1,000-byte
        // piece first flushes the buffer and then goes into the empty one, while a piece of at
        // least 64 KiB is written directly after the flush.
        if (FBuf.size() + s.size() > Capacity) Flush();
        if (s.size() >= Capacity) Put(s);
        else FBuf.append(s);
    }
    void Write(char c) {
        if (FBuf.size() + 1 > Capacity) Flush();
        FBuf.push_back(c);
    }
    void Flush() {
        Put(FBuf);
        FBuf.clear();
    }
    bool Failed() const { return FFailed; }

private:
    static constexpr size_t Capacity = 1 << 16;
    void Put(std::string_view s) {
        // write may take fewer bytes than asked, so the rest is retried; an interrupted call is
        // repeated, and any other error or a zero count sets FFailed, after which all later output
        // is dropped.
        while (!s.empty() && !FFailed) {
            ssize_t n = ::write(1, s.data(), s.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) FFailed = true;
            else s.remove_prefix(size_t(n));
        }
    }
    std::string FBuf;
    bool FFailed = false;
};

// What each byte becomes in HTML text; none for bytes that stand as they are.
struct THtmlEscapes {
    // Indexed by the byte as unsigned char, so bytes 128 to 255 land in the upper half instead of
    // at negative indices; built at compile time because the constructor is constexpr.
    const char* to[256] = {};
    constexpr THtmlEscapes() {
        to[(unsigned char)'<'] = "&lt;";
        to[(unsigned char)'>'] = "&gt;";
        to[(unsigned char)'&'] = "&amp;";
        to[(unsigned char)'"'] = "&quot;";
    }
};
constexpr THtmlEscapes HtmlEscapes;

void WriteEscaped(TOutput& Out, std::string_view s) {
    // Plain bytes between escapes go out as one run: "a<b" is written as "a", "&lt;", "b".
    size_t plain = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (const char* e = HtmlEscapes.to[(unsigned char)s[i]]) {
            Out.Write(s.substr(plain, i - plain));
            Out.Write(e);
            plain = i + 1;
        }
    }
    Out.Write(s.substr(plain));
}

void CssColor(std::string& Out, editor::TColor c, bool background) {
    // TColor keeps red in the low byte, so 0x0000FF becomes "#ff0000"; negative values are system
    // colours, with window and window text mapped to white and black and any other to white as
    // background or black as text.
    if (c == editor::clWindow) Out += "#ffffff";
    else if (c == editor::clWindowText) Out += "#000000";
    else if (c < 0) Out += background ? "#ffffff" : "#000000";  // other system colours
    else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
        Out += buf;
    }
}

// Receives the colours a highlighter puts on the canvas for each token; nothing is drawn.
class TAttributeCanvas : public editor::TTokenCanvas {
public:
    editor::TColor BrushColor() const override { return FBrush; }
    void SetBrushColor(editor::TColor c) override { FBrush = c; }
    editor::TColor FontColor() const override { return FFont; }
    void SetFontColor(editor::TColor c) override { FFont = c; }
    editor::TFontStyles FontStyle() const override { return FStyle; }
    void SetFontStyle(editor::TFontStyles s) override { FStyle = s; }
    // Text drawing is ignored: only the colour and style setters matter, since the highlighter
    // sets them before each token.
    void TextOut(int, int, std::string_view) override {}

    // Compares exactly the three attributes SpanTag reads, so equal canvases always produce the
    // same tag and can share a cached one.
    bool operator==(const TAttributeCanvas& o) const {
        return FBrush == o.FBrush && FFont == o.FFont && FStyle == o.FStyle;
    }
    // The opening tag of a span in these colours and style.
    std::string SpanTag() const {
        std::string s = "<span style=\"color:";
        CssColor(s, FFont, false);
        s += ";background:";
        CssColor(s, FBrush, true);
        if (FStyle.Contains(editor::fsBold)) s += ";font-weight:bold";
        if (FStyle.Contains(editor::fsItalic)) s += ";font-style:italic";
        if (FStyle.Contains(editor::fsUnderline)) s += ";text-decoration:underline";
        if (FStyle.Contains(editor::fsStrikeOut)) s += ";text-decoration:line-through";
        s += "\">";
        return s;
    }

private:
    editor::TColor FBrush = editor::clWindow, FFont = editor::clWindowText;
    editor::TFontStyles FStyle;
};

// Scans the lines in order, each from the range the line before ended in, as the editor does.
template <class OnToken, class OnLineEnd>
void ScanLines(TteCustomHighLighter& H, const std::vector<std::string_view>& Lines, OnToken Token,
               OnLineEnd LineEnd) {
    // The range is the scanner state left at a line's end, such as being inside a multi-line
    // comment; each line is started from the state the line before ended in, beginning from the
    // reset state.
    H.ResetRange();
    uint8_t range = uint8_t(H.GetRange());
    for (size_t i = 0; i < Lines.size(); ++i) {
        H.SetRange(range);
        H.SetLine(Lines[i], int(i));
        for (; !H.IsEndOfLine(); H.NextToken()) Token(i);
        range = uint8_t(H.GetRange());
        LineEnd(i);
    }
}

// One span per run of tokens in equal colours and style, one source line per output line.
void WriteHtml(TOutput& Out, TteCustomHighLighter& H, const std::vector<std::string_view>& Lines,
               const std::string& Title) {
    Out.Write("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>");
    WriteEscaped(Out, Title);
    Out.Write("</title></head>\n<body style=\"background:#ffffff\"><pre style=\"font-family:'Courier New',monospace\">");
    // canvas receives the current token's colours from the highlighter; open keeps the colours of
    // the span currently written.
    TAttributeCanvas canvas, open;
    bool spanOpen = false;
    // The tags of the colour sets met so far: a text has only a handful.
    std::vector<std::pair<TAttributeCanvas, std::string>> tags;
    H.SetCanvas(&canvas);
    ScanLines(
        H, Lines,
        [&](size_t) {
            std::string_view token = H.GetTokenView();
            // Empty tokens are skipped so that they never open an empty span.
            if (token.empty()) return;
            // A new span starts only when no span is open or the colours changed, so a run of
            // like-coloured tokens shares one span.
            if (!spanOpen || !(canvas == open)) {
                if (spanOpen) Out.Write("</span>");
                size_t t = 0;
                while (t < tags.size() && !(tags[t].first == canvas)) ++t;
                if (t == tags.size()) tags.emplace_back(canvas, canvas.SpanTag());
                Out.Write(tags[t].second);
                open = canvas;
                spanOpen = true;
            }
            WriteEscaped(Out, token);
        },
        [&](size_t i) {
            // Each line closes its span, so every output line is balanced; lines are joined by
            // newlines, and a final one is added after the loop only when there was any line.
            if (spanOpen) Out.Write("</span>");
            spanOpen = false;
            if (i + 1 < Lines.size()) Out.Write('\n');
        });
    H.SetCanvas(nullptr);
    if (!Lines.empty()) Out.Write('\n');
    Out.Write("</pre></body></html>\n");
}

std::string Escaped(std::string_view s) {
    std::string r;
    for (unsigned char c : s) {
        // Backslash and quote get a backslash before them, and control bytes and DEL become \xNN,
        // so a tab prints as \x09 and every token stays on one output line.
        if (c == '\\' || c == '"') r += '\\', r += char(c);
        else if (c < 32 || c == 127) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            r += b;
        } else r += char(c);
    }
    return r;
}

// Each token as line:start kind "text", and each line's end with the range it ends in.
void WriteTokens(TOutput& Out, TteCustomHighLighter& H, const std::vector<std::string_view>& Lines,
                 const std::string& File) {
    Out.Write("# " + File + ": " + H.GetLanguageName() + "\n");
    ScanLines(
        H, Lines,
        [&](size_t i) {
            // Line numbers count from 1; the token start is printed as the highlighter reports it.
            Out.Write(std::to_string(i + 1) + ":" + std::to_string(H.GetTokenStart()) + " " +
                      std::to_string(H.GetTokenKind()) + " \"" + Escaped(H.GetTokenView()) + "\"\n");
        },
        [&](size_t i) { Out.Write(std::to_string(i + 1) + " end " + std::to_string(unsigned(H.GetRange())) + "\n"); });
}

int Usage() {
    std::fprintf(stderr, "usage: qzsyntax [--lang NAME] [--html] FILE\n       qzsyntax --list\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string lang, file;
    bool html = false;
    for (int i = 1; i < argc; ++i) {
        // --list answers at once and ignores every other argument; a --lang with no value after it
        // falls through to the dash check and shows the usage.
        if (!std::strcmp(argv[i], "--list")) {
            for (auto& e : HighlighterCatalog()) {
                auto h = e.Create();
                std::printf("%-9s %s\n", e.Name.c_str(), h->GetLanguageName().c_str());
            }
            return 0;
        }
        if (!std::strcmp(argv[i], "--html")) html = true;
        else if (!std::strcmp(argv[i], "--lang") && i + 1 < argc) lang = argv[++i];
        else if (argv[i][0] == '-') return Usage();
        else file = argv[i];
    }
    if (file.empty()) return Usage();
    // A named language that is unknown, or a file name no highlighter claims, falls back to the
    // general highlighter; only when that is missing too does the tool stop.
    const THighlighterEntry* entry = lang.empty() ? FindHighlighterForFile(file) : FindHighlighter(lang);
    if (!entry) entry = FindHighlighter("general");
    if (!entry) {
        std::fprintf(stderr, "qzsyntax: unknown language '%s'\n", lang.c_str());
        return 2;
    }
    std::string text;
    try {
        rtl::TFileStream f(file, rtl::fmOpenRead | rtl::fmShareDenyNone);
        // The whole file is read at once, sized by the stream's length.
        text.resize(size_t(f.Size()));
        f.ReadBuffer(text.data(), int64_t(text.size()));
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "qzsyntax: %s\n", e.Message.c_str());
        return 1;
    }
    auto h = entry->Create();
    const auto lines = rtl::SplitLines(text);
    TOutput out;
    if (html) WriteHtml(out, *h, lines, file);
    else WriteTokens(out, *h, lines, file);
    // Flushed here so that a failed write is known before the exit status is chosen.
    out.Flush();
    if (out.Failed()) {
        std::fprintf(stderr, "qzsyntax: cannot write the output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
