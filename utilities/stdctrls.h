// The few standard controls the utilities' dialogs use, as headless models.
#pragma once

#include <string>
#include <vector>

#include "platform/vcl/forms.h"

namespace utilities {

class TGroupBox : public vcl::TWinControl {
public:
    using TWinControl::TWinControl;
    std::string ClassName() const override { return "TGroupBox"; }
};

// A button with a modal result closes its form with it.
class TButton : public vcl::TWinControl {
public:
    using TWinControl::TWinControl;
    std::string ClassName() const override { return "TButton"; }
    vcl::TModalResult ModalResult = vcl::mrNone;
    bool Default = false;
    bool Cancel = false;
    void Click() override {
        if (!Enabled()) return;
        TWinControl::Click();
        if (ModalResult != vcl::mrNone)
            if (auto* form = dynamic_cast<vcl::TCustomForm*>(Owner())) form->ModalResult = ModalResult;
    }
    std::string DescribeState() const override { return Enabled() ? "" : "disabled"; }
};

class TEdit : public vcl::TWinControl {
public:
    using TWinControl::TWinControl;
    std::string ClassName() const override { return "TEdit"; }
    char PasswordChar = 0;
    rtl::TNotifyEvent OnChange;
    const std::string& Text() const { return FText; }
    void SetText(std::string t) {
        FText = std::move(t);
        if (OnChange) OnChange(this);
    }
    std::string DescribeState() const override {
        return "Text: " + (PasswordChar ? std::string(FText.size(), PasswordChar) : FText);
    }

private:
    std::string FText;
};

class TCheckBox : public vcl::TWinControl {
public:
    using TWinControl::TWinControl;
    std::string ClassName() const override { return "TCheckBox"; }
    bool Checked = false;
    std::string DescribeState() const override { return Checked ? "checked" : "unchecked"; }
};

class TComboBox : public vcl::TWinControl {
public:
    using TWinControl::TWinControl;
    std::string ClassName() const override { return "TComboBox"; }
    std::vector<std::string> Items;
    int ItemIndex = -1;
    std::string DescribeState() const override {
        return ItemIndex >= 0 && ItemIndex < int(Items.size()) ? "Selected: " + Items[size_t(ItemIndex)]
                                                                : "no selection";
    }
};

class TProgressBar : public vcl::TWinControl {
public:
    using TWinControl::TWinControl;
    std::string ClassName() const override { return "TProgressBar"; }
    int Min = 0, Max = 100, Position = 0;
    std::string DescribeState() const override { return "Position: " + std::to_string(Position); }
};

}  // namespace utilities
