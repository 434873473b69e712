/*
 * Releases a storage medium through its pUnkForRelease owner when one is set, else frees any
 * global memory it holds; a null medium is ignored and the medium is then reset to empty.
 */
#include "platform/com/dataobj.h"

namespace com {

const IID IID_IDataObject = MakeGUID(0x0000010E, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);

void ReleaseStgMedium(STGMEDIUM* medium) {
    if (!medium) return;
    if (medium->pUnkForRelease)
        medium->pUnkForRelease->Release();
    else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal)
        win::GlobalFree(medium->hGlobal);
    *medium = STGMEDIUM{};
}

}  // namespace com
