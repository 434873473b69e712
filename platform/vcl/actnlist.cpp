/*
 * An action runs its handler only when enabled and updates itself through OnUpdate; the list
 * creates, finds and updates its actions in creation order.
 */
#include "platform/vcl/actnlist.h"

namespace vcl {

bool TAction::Execute() {
    if (!Enabled || !OnExecute) return false;
    OnExecute(this);
    return true;
}

// OnUpdate takes precedence: with one set, an action lacking OnExecute is not disabled here.
void TAction::Update() {
    if (OnUpdate) OnUpdate(this);
    else if (DisableIfNoHandler && !OnExecute) Enabled = false;
}

TAction* TActionList::Add(const std::string& name, const std::string& caption, const std::string& hint,
                          const std::string& category, TNotifyEvent onExecute, int imageIndex) {
    auto* a = new TAction(this);
    a->SetName(name);
    a->Caption = caption;
    a->Hint = hint;
    a->Category = category;
    a->ImageIndex = imageIndex;
    a->OnExecute = std::move(onExecute);
    // Updated at once, so an action added without a handler starts disabled.
    a->Update();
    FActions.push_back(a);
    return a;
}

TAction* TActionList::Find(const std::string& name) const {
    for (TAction* a : FActions)
        if (a->Name() == name) return a;
    return nullptr;
}

void TActionList::UpdateActions() {
    for (TAction* a : FActions) a->Update();
}

}  // namespace vcl
