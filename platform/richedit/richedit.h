// The rich-edit control of the RichEditPack pack, as a headless control: it shows rich text
// read from a stream, each paragraph with its alignment, indents and character formats.
#pragma once

#include <string>

#include "platform/richedit/rtfreader.h"
#include "platform/vcl/forms.h"

namespace richedit {

enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class TRichEditPack : public vcl::TWinControl {
public:
    explicit TRichEditPack(rtl::TComponent* owner);
    std::string ClassName() const override { return "TRichEditPack"; }

    bool ReadOnly = false;
    bool PlainRTF = false;
    bool BorderNone = false;
    TScrollStyle ScrollBars = TScrollStyle::ssNone;
    int UndoLimit = 100;
    bool AutoURLDetect = true;
    bool SelectionBar = true;
    bool AllowInPlace = true;
    int Language = 1033;
    bool AutoFont = true;

    // Replaces the shown document with the rich text of the stream from its position on; the
    // control keeps what it showed when the text cannot be read.
    void LoadFromStream(rtl::TStream& Stream);
    const TRtfDocument& Document() const { return FDocument; }
    std::string Text() const { return FDocument.PlainText(); }
    // Typing changes nothing: the control only shows.
    void KeyPress(char& key) override;

    void PaintTo(vcl::TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override;

private:
    TRtfDocument FDocument;
};

}  // namespace richedit
