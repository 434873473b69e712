// Keys and dialog answers given by name on the command lines of the headless programs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vcl/dialogs.h"

namespace vcl {

// A key name such as "Down", "Ctrl+End", "Shift+Ctrl+Right" or "PgDn*3" (pressed three
// times): the virtual-key code, the shift states (1 Shift, 2 Alt, 4 Ctrl) and the count.
bool ParseKeyName(std::string name, uint16_t& vk, uint8_t& shift, int& count);

// Queues one answer: "yes", "no", "ok" or "cancel" (any case) press that button; any other
// text is typed into the dialog and confirmed.
void PushAnswer(TScriptedDialogService& service, const std::string& answer);

}  // namespace vcl
