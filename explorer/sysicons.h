// The system image list's icons drawn at 16 or 32 pixels (our own simple shapes), and the
// 3D colours the views draw frames and arrows with.
#pragma once

#include "platform/graphics/graphics.h"
#include "platform/vcl/imglist.h"
#include "explorer/shellcommon.h"

namespace shell {

constexpr vcl::TColor kBtnHighlight = vcl::clWhite;
constexpr vcl::TColor kBtnShadow = 0x808080;
constexpr vcl::TColor kAppWorkSpace = 0x808080;

// Draws icon `index` of the system image list with its top-left corner at (x, y), `size`
// pixels square (16 or 32; other sizes scale the 16-pixel shapes).
void PaintSystemIcon(vcl::TCanvas& canvas, int x, int y, int index, int size);

// Draws an overlay over an icon drawn at (x, y): 1 the shortcut arrow, 0 the shared mark.
void PaintIconOverlay(vcl::TCanvas& canvas, int x, int y, int overlay, int size);

// The system image list as an image list of the class library, for a control that draws
// its small images by index (a list view's SmallImages).
class TSystemImageList : public vcl::TCustomImageList {
public:
    explicit TSystemImageList(rtl::TComponent* owner = nullptr, int size = 16) : vcl::TCustomImageList(owner, size, size) {}
    // The system list it stands for, as AssignSystemImageList fills it.
    TImageList Images;
    void Draw(vcl::TCanvas& Canvas, int X, int Y, int Index, bool Enabled = true) const override;
};

}  // namespace shell
