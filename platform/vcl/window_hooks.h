// What a window loop plugs into the class library: a window for each form shown without
// ShowModal, and its windows' input and repainting let through while a long operation runs
// on the UI thread and calls Application().ProcessMessages().
#pragma once

#include "platform/rtl/threads.h"  // SetMessagePump

namespace vcl {

class TCustomForm;

// Called when a form shown without ShowModal appears (shown, form valid) and when it is
// hidden or destroyed (not shown; then only key, the form's identity, may be used).
using TModelessFormHook = void (*)(TCustomForm* form, const void* key, bool shown);
void SetModelessFormHook(TModelessFormHook hook);

// Called when a control of a form asks to be painted again (TControl::Invalidate): the
// window showing that form repaints at the next turn of the loop or of the pump.
using TInvalidateHook = void (*)(const TCustomForm* form);
void SetInvalidateHook(TInvalidateHook hook);

}  // namespace vcl
