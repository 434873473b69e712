// The pictures of the editor window's tool buttons and menu entries.
#pragma once

#include "platform/vcl/imglist.h"

namespace script_editor {

// Image indexes in the window's image list.
enum TToolImage { tiNew, tiOpen, tiSave, tiCut, tiCopy, tiPaste };

// Fills a 16 x 16 image list with the six pictures, in TToolImage order.
void AddToolImages(vcl::TCustomImageList& Images);

}  // namespace script_editor
