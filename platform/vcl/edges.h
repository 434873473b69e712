// Drawing shared by the bar controls: one-pixel 3-D edges, and captions with their "&"
// accelerator underlined, greyed as a disabled control shows them.
#pragma once

#include <string>

#include "platform/graphics/graphics.h"

namespace vcl {

constexpr TColor kEdgeShadow = 0x808080;
constexpr TColor kEdgeHighlight = clWhite;

enum class TEdgeKind { Raised, Sunken, Etched };
// Raised: light top and left, dark bottom and right; sunken the other way round; etched:
// a dark line with a light one inside it.
void DrawEdge(TCanvas& Canvas, const TRect& R, TEdgeKind Kind);

// A caption without its "&" marks ("&&" is a plain "&"), and the index of the character
// that "&" marks in it (-1 when none).
std::string StripAccel(const std::string& Caption, int* AccelIndex = nullptr);
// The caption marks that character (any letter case) as its accelerator.
bool IsAccel(char Key, const std::string& Caption);
// Width of the caption as drawn (without its marks) in the canvas's font.
int CaptionWidth(TCanvas& Canvas, const std::string& Caption);
// Draws the caption with the canvas's font and colour, transparently, at (X, Y); disabled,
// in grey over a white copy one pixel down and right.
void DrawCaption(TCanvas& Canvas, int X, int Y, const std::string& Caption, bool Enabled = true);

// The text, or as much of it as fits in Width (whole characters) followed by "...", in the
// canvas's font.
std::string EllipsisText(TCanvas& Canvas, const std::string& Text, int Width);
// The dotted frame the focused control shows.
void DrawFocusRect(TCanvas& Canvas, const TRect& R);

// Narrows the canvas's clipping to a rectangle for a scope, then restores it.
class TClipScope {
public:
    TClipScope(TCanvas& Canvas, const TRect& R);
    ~TClipScope();
    TClipScope(const TClipScope&) = delete;
    TClipScope& operator=(const TClipScope&) = delete;

private:
    gdi::HDC FDC;
    gdi::RECT FSaved{};
    bool FHad = false;
};

}  // namespace vcl
