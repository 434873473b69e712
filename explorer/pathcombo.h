// An address-bar combo box over the shell namespace: the desktop, its folders, the drives
// under My Computer and the chain of folders down to the current one, each indented by its
// depth. In the address style the user can also type a path or the name of a special
// folder and press Enter to go there. Headless: the drop-down list, the edit part, keys
// and focus are driven by calls, and items are owner-drawn onto a canvas.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/forms.h"
#include "explorer/filenotify.h"
#include "explorer/shellcommon.h"

namespace shell {

enum class TQZPathComboBoxStyle { psNormal, psAddress };

constexpr uint32_t CBS_DROPDOWN = 0x2;
constexpr uint32_t CBS_DROPDOWNLIST = 0x3;
constexpr uint32_t CBS_OWNERDRAWFIXED = 0x10;
constexpr uint32_t CBS_NOINTEGRALHEIGHT = 0x400;

// One entry of the list.
class TItemData : public rtl::TObject {
public:
    ~TItemData() override;
    std::string FName;
    std::string FSortKey;
    int FLevel = 0;
    bool FPermanent = false;
    bool FVirtual = false;
    int FImageIndex = 0;
    int FSelectedIndex = 0;
    LPITEMIDLIST FRelativePIDL = nullptr;  // the last item ID of FAbsolutePIDL
    LPITEMIDLIST FAbsolutePIDL = nullptr;  // owned
};

class TQZPathComboBox : public vcl::TWinControl {
public:
    explicit TQZPathComboBox(rtl::TComponent* owner = nullptr);
    ~TQZPathComboBox() override;
    std::string ClassName() const override { return "TQZPathComboBox"; }
    std::string DescribeState() const override;

    TQZPathComboBoxStyle Style() const { return FStyle; }
    void SetStyle(TQZPathComboBoxStyle value);
    bool ShowVirtualFolders = true;
    // CBS_DROPDOWNLIST or CBS_DROPDOWN with the owner-draw bits.
    uint32_t StyleBits() const;

    // Selects the entry of a folder, building its chain; nothing for null or the selection.
    void SetPIDL(LPCITEMIDLIST AbsPIDL);
    LPCITEMIDLIST SelectedPIDL() const { return FSelectedPIDL; }
    void BuildList();
    // Creates the window (and so the list) on first need.
    void HandleNeeded();
    void DecodeAddress();
    // The desktop's parse of a path, or null.
    LPITEMIDLIST GetPIDLFromPath(const std::string& Path);

    // The combo box as the user sees it.
    int Count() const { return int(FItems.size()); }
    const std::string& Strings(int Index) const { return FStrings.at(size_t(Index)); }
    TItemData* Items(int Index) const { return FItems.at(size_t(Index)).get(); }
    int ItemIndex() const { return FItemIndex; }
    bool DroppedDown() const { return FDroppedDown; }
    const std::string& Text() const { return FEditText; }
    bool TextSelected() const { return FTextSelected; }
    int Beeps() const { return FBeeps; }
    int WindowCreations() const { return FWindowCreations; }
    int Invalidations() const { return FInvalidations; }
    bool AcceptChange() const { return FAcceptChange; }

    // What the user does.
    void DropDown();
    void CloseUp();
    // Picks an entry, in the open list or with the arrow keys on a closed one.
    void SelectIndex(int Index);
    void KeyPress(char& key) override;
    bool KeyDown(uint16_t key, uint8_t shift) override;
    void Enter();
    void Exit();
    bool Focused() const { return FFocused; }
    // The icon beside the edit text: the system index shown, -1 for none.
    int EditIcon() const { return FEditIcon; }
    bool EditIconFocused() const { return FEditIconFocused; }

    // Owner drawing of one entry (-1: no entry) into the rectangle; answers where the text went.
    int DrawItem(vcl::TCanvas& Canvas, int Index, const vcl::TRect& Rect, bool EditPart);
    void PaintTo(vcl::TCanvas& Canvas, int X, int Y) override;
    int ItemHeight() const { return FItemHeight; }
    void FontChanged();

    rtl::TNotifyEvent OnChange;
    // Set by a list view that follows the box.
    rtl::TNotifyEvent ListViewHook;

    virtual void FileChange(TQZShellChangeEvents Events, LPITEMIDLIST* PIDLs);

protected:
    virtual void CreateWnd();

private:
    bool AddItem(LPITEMIDLIST AbsPIDL, int Level, bool SkipIfNoPath);
    void SortRange(int first, int last);
    void BuildNewList(LPCITEMIDLIST AbsPIDL);
    void SelectEntry(int index);
    std::string StringOf(const TItemData& item) const;
    std::string SelectionText() const;
    void RestoreText();
    void Change();
    void PaintEditIcon();
    int FindEntry(LPCITEMIDLIST pidl, int from = 0) const;
    void InsertEntry(int index, std::unique_ptr<TItemData> item, std::string text);
    void RemoveEntry(int index);
    void CallHook();

    TQZPathComboBoxStyle FStyle = TQZPathComboBoxStyle::psNormal;
    std::vector<std::unique_ptr<TItemData>> FItems;
    std::vector<std::string> FStrings;
    std::unique_ptr<TQZFileNotifier> FNotifier;
    std::string FDesktopPath;
    TPIDLHolder FDesktopPIDL, FDrivesPIDL;
    LPITEMIDLIST FSelectedPIDL = nullptr;  // owned
    std::string FSelectedText, FSelectedName;
    bool FSelectedVirtual = false;
    bool FAcceptChange = true;
    int FMargin = 2;
    int FButtonWidth = 0;
    int FItemIndex = -1;
    int FRememberedIndex = -1;
    bool FDroppedDown = false;
    std::string FEditText;
    bool FTextSelected = false;
    bool FFocused = false;
    int FEditIcon = -1;
    bool FEditIconFocused = false;
    int FBeeps = 0;
    int FWindowCreations = 0;
    int FInvalidations = 0;
    int FItemHeight = 18;
};

}  // namespace shell
