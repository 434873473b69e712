// Prints a file's tokens, or renders it as HTML in the highlighter's colours.
//   qzsyntax [--lang NAME] [--html] FILE
//   qzsyntax --list
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/editor/editor.h"
#include "platform/rtl/classes.h"
#include "syntax/catalog.h"

using namespace syntax;

namespace {

std::string CssColor(editor::TColor c, bool background) {
    if (c == editor::clWindow) return "#ffffff";
    if (c == editor::clWindowText) return "#000000";
    if (c < 0) return background ? "#ffffff" : "#000000";  // other system colours
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    return buf;
}

std::string HtmlEscape(std::string_view s) {
    std::string r;
    for (char c : s) {
        switch (c) {
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '&': r += "&amp;"; break;
            case '"': r += "&quot;"; break;
            default: r += c;
        }
    }
    return r;
}

// Writes each painted token as a styled span, one source line per output line.
class THtmlCanvas : public editor::TTokenCanvas {
public:
    editor::TColor BrushColor() const override { return FBrush; }
    void SetBrushColor(editor::TColor c) override { FBrush = c; }
    editor::TColor FontColor() const override { return FFont; }
    void SetFontColor(editor::TColor c) override { FFont = c; }
    editor::TFontStyles FontStyle() const override { return FStyle; }
    void SetFontStyle(editor::TFontStyles s) override { FStyle = s; }
    void TextOut(int, int row, std::string_view text) override {
        while (FRow < row) {
            Out += "\n";
            ++FRow;
        }
        Out += "<span style=\"color:" + CssColor(FFont, false) + ";background:" + CssColor(FBrush, true);
        if (FStyle.Contains(editor::fsBold)) Out += ";font-weight:bold";
        if (FStyle.Contains(editor::fsItalic)) Out += ";font-style:italic";
        if (FStyle.Contains(editor::fsUnderline)) Out += ";text-decoration:underline";
        if (FStyle.Contains(editor::fsStrikeOut)) Out += ";text-decoration:line-through";
        Out += "\">" + HtmlEscape(text) + "</span>";
    }
    void Finish(int rows) {
        while (FRow < rows) {
            Out += "\n";
            ++FRow;
        }
    }
    std::string Out;

private:
    editor::TColor FBrush = editor::clWindow, FFont = editor::clWindowText;
    editor::TFontStyles FStyle;
    int FRow = 0;
};

std::string Escaped(std::string_view s) {
    std::string r;
    for (unsigned char c : s) {
        if (c == '\\' || c == '"') r += '\\', r += char(c);
        else if (c < 32 || c == 127) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            r += b;
        } else r += char(c);
    }
    return r;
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
    const THighlighterEntry* entry = lang.empty() ? FindHighlighterForFile(file) : FindHighlighter(lang);
    if (!entry) entry = FindHighlighter("general");
    if (!entry) {
        std::fprintf(stderr, "qzsyntax: unknown language '%s'\n", lang.c_str());
        return 2;
    }
    std::string text;
    try {
        rtl::TFileStream f(file, rtl::fmOpenRead | rtl::fmShareDenyNone);
        text.resize(size_t(f.Size()));
        f.ReadBuffer(text.data(), int64_t(text.size()));
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "qzsyntax: %s\n", e.Message.c_str());
        return 1;
    }
    auto h = entry->Create();
    editor::TteCustomEdit edit;
    edit.SetText(text);
    edit.SetHighlighter(h.get());
    if (html) {
        THtmlCanvas canvas;
        edit.Paint(canvas, 0, edit.LineCount());
        canvas.Finish(edit.LineCount());
        std::printf("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%s</title></head>\n"
                    "<body style=\"background:#ffffff\"><pre style=\"font-family:'Courier New',monospace\">%s</pre></body></html>\n",
                    HtmlEscape(file).c_str(), canvas.Out.c_str());
        return 0;
    }
    std::printf("# %s: %s\n", file.c_str(), h->GetLanguageName().c_str());
    for (int i = 0; i < edit.LineCount(); ++i) {
        h->SetRange(uint8_t(edit.LineRange(i)));
        h->SetLine(edit.Lines(i), i);
        while (!h->IsEndOfLine()) {
            std::printf("%d:%d %d \"%s\"\n", i + 1, h->GetTokenStart(), h->GetTokenKind(), Escaped(h->GetToken()).c_str());
            h->NextToken();
        }
        std::printf("%d end %u\n", i + 1, unsigned(h->GetRange()));
    }
    return 0;
}
