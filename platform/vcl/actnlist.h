// Actions: the commands a program offers, each shared by its menu item and its tool button.
// The clients show the action's caption and enabled state as they are when painted or
// clicked, so the program's idle updates reach every one of them.
#pragma once

#include <string>
#include <vector>

#include "platform/rtl/classes.h"

namespace vcl {

using rtl::TComponent;
using rtl::TNotifyEvent;

class TCustomImageList;

class TAction : public TComponent {
public:
    explicit TAction(TComponent* owner) : TComponent(owner) {}
    std::string Caption, Hint, Category;
    int ImageIndex = -1;
    bool Enabled = true;
    // An action with no OnExecute is shown disabled by its update.
    bool DisableIfNoHandler = true;
    TNotifyEvent OnExecute;
    TNotifyEvent OnUpdate;
    // Runs OnExecute when the action is enabled and has one; true when it ran.
    bool Execute();
    // Runs OnUpdate, or disables an action that has nothing to run.
    void Update();
};

class TActionList : public TComponent {
public:
    explicit TActionList(TComponent* owner) : TComponent(owner) {}
    // The images the actions' ImageIndex refers to; shared with the menu and tool bar.
    TCustomImageList* Images = nullptr;
    // Creates an action owned by the list.
    TAction* Add(const std::string& name, const std::string& caption, const std::string& hint,
                 const std::string& category, TNotifyEvent onExecute, int imageIndex = -1);
    int Count() const { return int(FActions.size()); }
    TAction* Actions(int i) const { return FActions.at(size_t(i)); }
    // The action of that name, or nullptr.
    TAction* Find(const std::string& name) const;
    // Updates every action, as the application does when it is idle.
    void UpdateActions();

private:
    std::vector<TAction*> FActions;  // owned through the component tree
};

}  // namespace vcl
