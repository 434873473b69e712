// The few standard controls the utilities' dialogs use, as headless models.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/vcl/forms.h"
#include "platform/vcl/keynames.h"

namespace utilities {

// A control owned by the form, placed on parent.
template <class T>
T* MakeControl(vcl::TCustomForm* form, vcl::TWinControl* parent, const char* name, const char* caption, int l,
               int t, int w, int h) {
    // The form is the owner, which TButton::Click later reads back through Owner(); parent only
    // places the control. The name, caption and bounds are all set before SetParent.
    T* c = new T(form);
    c->SetName(name);
    c->Caption = caption;
    c->SetBounds(l, t, w, h);
    c->SetParent(parent);
    return c;
}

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
    // A disabled button does nothing. Otherwise the base Click runs first, and only then a
    // ModalResult other than mrNone is written to the owner, if the owner is a form. For example,
    // an OK button with mrOk sets its dialog's ModalResult to mrOk after its click.
    void Click() override {
        if (!Enabled()) return;
        TWinControl::Click();
        if (ModalResult != vcl::mrNone)
            if (auto* form = dynamic_cast<vcl::TCustomForm*>(Owner())) form->ModalResult = ModalResult;
    }
    // An enabled button reports an empty state, so only the disabled state is ever shown.
    std::string DescribeState() const override { return Enabled() ? "" : "disabled"; }
};

class TEdit : public vcl::TWinControl {
public:
    using TWinControl::TWinControl;
    std::string ClassName() const override { return "TEdit"; }
    // When nonzero, every character of the text is shown as this one: "abc" with '*' is described
    // as "***".
    char PasswordChar = 0;
    rtl::TNotifyEvent OnChange;
    const std::string& Text() const { return FText; }
    // The text is stored before OnChange fires. OnChange fires on every call, even when the text
    // is unchanged.
    void SetText(std::string t) {
        FText = std::move(t);
        if (OnChange) OnChange(this);
    }
    std::string DescribeState() const override {
        return "Text: " + (PasswordChar ? std::string(FText.size(), PasswordChar) : FText);
    }
    // Any text is accepted, and it goes through SetText so OnChange fires.
    bool SetValueText(const std::string& text) override {
        SetText(text);
        return true;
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
    bool SetValueText(const std::string& text) override { return vcl::ParseCheckedText(text, Checked); }
};

class TComboBox : public vcl::TWinControl {
public:
    using TWinControl::TWinControl;
    std::string ClassName() const override { return "TComboBox"; }
    std::vector<std::string> Items;
    // -1 means no selection; DescribeState treats any index outside Items the same way.
    int ItemIndex = -1;
    std::string DescribeState() const override {
        return ItemIndex >= 0 && ItemIndex < int(Items.size()) ? "Selected: " + Items[size_t(ItemIndex)]
                                                                : "no selection";
    }
    // One of the items, by its text.
    bool SetValueText(const std::string& text) override {
        // Matching is exact and case-sensitive, and the first match wins, so with duplicate items
        // the earliest one is chosen. Text that matches no item leaves ItemIndex unchanged and
        // returns false.
        for (size_t i = 0; i < Items.size(); ++i)
            if (Items[i] == text) {
                ItemIndex = int(i);
                return true;
            }
        return false;
    }
};

class TProgressBar : public vcl::TWinControl {
public:
    using TWinControl::TWinControl;
    std::string ClassName() const override { return "TProgressBar"; }
    // No range is enforced: Position is shown as stored, even outside Min to Max.
    int Min = 0, Max = 100, Position = 0;
    std::string DescribeState() const override { return "Position: " + std::to_string(Position); }
};

}  // namespace utilities

namespace utilities {

// A date or time picker: one local moment, of which the dialog reads the date or the time part.
class TDateTimePicker : public vcl::TWinControl {
public:
    using TWinControl::TWinControl;
    std::string ClassName() const override { return "TDateTimePicker"; }
    // The six fields are independent; nothing checks that they form a real date.
    int Year = 1980, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
    std::string DescribeState() const override {
        char b[40];
        // For four-digit years and two-digit fields the text is 19 characters. Larger numbers are
        // cut off by snprintf at the buffer's end.
        std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", Year, Month, Day, Hour, Minute, Second);
        return b;
    }
    // "YYYY-MM-DD hh:mm:ss", as shown.
    bool SetValueText(const std::string& text) override {
        int v[6];
        char end;
        // The trailing %c rejects extra text: "2020-01-02 03:04:05x" scans 7 items and is refused,
        // while an exact string scans 6. Values are not range-checked, so "2020-13-40 25:61:61" is
        // stored as given.
        if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &end) != 6)
            return false;
        Year = v[0], Month = v[1], Day = v[2], Hour = v[3], Minute = v[4], Second = v[5];
        return true;
    }
};

}  // namespace utilities
