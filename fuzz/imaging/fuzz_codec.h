// A picture class over arbitrary bytes: what it accepts is written back and read again.
// Library warnings go to a scripted dialog service, not the terminal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/dibgraphic.h"
#include "platform/gdi/gdi.h"
#include "platform/vcl/dialogs.h"

template <class T> int FuzzPicture(const uint8_t* data, size_t size, bool writeBack = true) {
    gdi::SetMaxBitmapBytes(size_t(64) << 20);
    static vcl::TScriptedDialogService dialogs;
    vcl::TDialogServiceScope scope(dialogs);
    dialogs.Transcript.clear();
    rtl::TBytesStream s(data, int64_t(size));
    try {
        T g;
        g.LoadFromStream(s);
        if (!writeBack || g.GetEmpty()) return 0;
        rtl::TMemoryStream out;
        g.SaveToStream(out);
        out.SetPosition(0);
        T again;
        again.LoadFromStream(out);
    } catch (const rtl::Exception&) {
    }
    return 0;
}
