// A file's text in the source view's edit control under a highlighter, driven by keys, typed
// characters, pastes of hostile clipboard text and caret jumps, painted as it goes.
// Input: highlighter, options, width and height in cells, the number of steps, two bytes per
// step, then the text (what follows its first zero byte is the clipboard's text).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_paint.h"
#include "platform/editor/edit_control.h"
#include "platform/vcl/clipbrd.h"
#include "syntax/catalog.h"

using namespace editor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    static const auto& catalog = syntax::HighlighterCatalog();
    const auto& bindings = DefaultKeyBindings();
    auto highlighter = catalog[data[0] % catalog.size()].Create();
    const uint8_t options = data[1];
    const size_t steps = std::min<size_t>(data[4] % 48, (size - 5) / 2);
    const uint8_t* step = data + 5;
    std::string_view rest(reinterpret_cast<const char*>(step + 2 * steps), size - 5 - 2 * steps);
    std::string_view text = rest.substr(0, rest.find('\0'));
    std::string_view clip = text.size() < rest.size() ? rest.substr(text.size() + 1) : std::string_view();

    TteEditControl edit(nullptr);
    edit.ReadOnly = options & 1;
    edit.ScrollPastEOL = options & 2;
    edit.GutterVisible = options & 4;
    edit.InsertMode = !(options & 8);
    edit.RightEdge = (options & 16) ? -1 : 80;
    edit.TabIndent = 1 + (options >> 5) * 2;
    edit.SetHighlighter(highlighter.get());
    edit.SetBounds(0, 0, (1 + data[2] % 64) * edit.CharWidth(), (1 + data[3] % 16) * edit.LineHeight());
    edit.SetText(text);
    edit.TextReplaced();
    vcl::TClipboard& c = vcl::Clipboard();
    c.Open();
    c.Clear();
    c.SetAsBytes(1, std::vector<uint8_t>(clip.begin(), clip.end()));
    c.Close();
    fuzzpaint::Paint(edit);
    for (size_t i = 0; i < steps; ++i, step += 2) {
        const uint8_t a = step[0], b = step[1];
        switch (a >> 6) {
            case 0:
            case 1: edit.KeyDown(bindings[a % bindings.size()].Key, bindings[a % bindings.size()].Shift); break;
            case 2: {
                char ch = char(b);
                edit.KeyPress(ch);
                break;
            }
            default:
                // jumps anywhere, also past the text's ends
                edit.SetCaretXY({int(a & 0x3F) - 8, int(b) - 16});
                if (b & 1) edit.SetTopLine(int(b) - 128);
                break;
        }
        if (i % 8 == 7) fuzzpaint::Paint(edit);
    }
    (void)edit.SelText();
    (void)edit.DescribeState();
    fuzzpaint::Paint(edit);
    edit.SetHighlighter(nullptr);
    return 0;
}
