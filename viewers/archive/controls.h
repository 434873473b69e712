// The controls only the archive viewer is made of, as headless models: a report-style list
// view and the flat buttons bound to actions over it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/actnlist.h"
#include "platform/vcl/forms.h"
#include "explorer/shellcommon.h"

namespace archiveviewer {

// Text in the control's font at (x, y) of the canvas, clipped to the rectangle.
void DrawControlText(vcl::TCanvas& canvas, const vcl::TFont& font, int x, int y, const vcl::TRect& clip,
                     const std::string& text, bool enabled = true);
// The width of a text in the control's font.
int ControlTextWidth(vcl::TCanvas& canvas, const vcl::TFont& font, const std::string& text);
// The text, or as much of it as fits in width followed by "...".
std::string FitControlText(vcl::TCanvas& canvas, const vcl::TFont& font, const std::string& text, int width);

// A flat button showing its action's caption; a click runs the action when it is enabled.
class TSpeedButton : public vcl::TControl {
public:
    using vcl::TControl::TControl;
    vcl::TAction* Action = nullptr;
    bool Enabled() const override { return Action ? Action->Enabled : vcl::TControl::Enabled(); }
    void Click() override;
    std::string ClassName() const override { return "TSpeedButton"; }
    std::string DescribeState() const override;
    void PaintTo(vcl::TCanvas& canvas, int x, int y) override;
};

struct TListColumn {
    std::string Caption;
    int Width = 50;
};

struct TListItem {
    std::string Caption;
    int ImageIndex = -1;
    std::vector<std::string> SubItems;
    std::vector<int64_t> SortKeys;  // one per sub-item
    bool Selected = false;
    int Data = -1;                  // the entry the row stands for
};

class TListView : public vcl::TWinControl {
public:
    using vcl::TWinControl::TWinControl;
    std::vector<TListColumn> Columns;
    std::vector<TListItem> Items;
    bool MultiSelect = true;
    // The small images of the rows: the system image list, by each row's ImageIndex.
    const shell::TImageList* SmallImages = nullptr;

    std::function<void(rtl::TObject* Sender, int Column)> OnColumnClick;
    std::function<void(rtl::TObject* Sender, int Item, bool Selected)> OnSelectItem;

    void Clear();
    int SelCount() const;
    // The user clicks a column header.
    void ColumnClick(int column);
    // The user selects or deselects a row (without MultiSelect, selecting deselects the others).
    void SelectItem(int index, bool selected);
    // A click on a column header sorts by it; on a row selects that row alone; below the
    // rows deselects them all.
    void ClickAt(int X, int Y) override;
    // Sorts the rows by a comparison answering <0, 0 or >0; equal rows keep their order.
    void CustomSort(const std::function<int(const TListItem&, const TListItem&)>& compare);
    // The first row shown below the header; the last row stops at the bottom.
    int TopIndex() const;
    void SetTopIndex(int index);
    // Rows wholly inside the control below the header.
    int VisibleRowCount() const;
    // The wheel scrolls the rows (three a notch) while they do not all fit.
    bool MouseWheel(int WheelDelta, uint8_t Shift, int X, int Y) override;

    std::string ClassName() const override { return "TListView"; }
    void Describe(std::string& out, int indent) const override;
    void PaintTo(vcl::TCanvas& canvas, int x, int y) override;

private:
    int FTopIndex = 0;
};

}  // namespace archiveviewer
