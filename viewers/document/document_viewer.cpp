/*
 * Shows a document read-only in one rich-edit control that fills the viewer. Loading asks the
 * machine's text converters, through ImportFileAsRtf, for the file as RTF in a memory stream, then
 * hands that stream to the control from its start.
 */
#include "viewers/document/document_viewer.h"

#include "platform/rtl/classes.h"
#include "platform/textconv/rtf_import.h"
#include "viewer_framework/viewer_library.h"

namespace documentviewer {

TQZMSConverter::TQZMSConverter() : vf::TViewerControl(vf::GetViewerInfo(vf::ViewerKind::MSCnv)) {
    Caption = "QZMSConverter";
    Width = 640;
    Height = 480;
    RichEditPack1 = new richedit::TRichEditPack(this);
    RichEditPack1->SetName("RichEditPack1");
    RichEditPack1->SetParent(this);
    RichEditPack1->Align = vcl::TAlign::alClient;
    RichEditPack1->SetBounds(0, 0, Width, Height);
    RichEditPack1->BorderNone = true;
    RichEditPack1->ReadOnly = true;
    RichEditPack1->ScrollBars = richedit::TScrollStyle::ssBoth;
    RichEditPack1->PlainRTF = false;
    RichEditPack1->UndoLimit = 0;
    RichEditPack1->AutoURLDetect = false;
    RichEditPack1->SelectionBar = false;
    RichEditPack1->AllowInPlace = false;
    // 1033 is the Windows locale id of US English.
    RichEditPack1->Language = 1033;
    RichEditPack1->AutoFont = true;
    // Keys go to the document, which scrolls with them.
    ActiveControl = RichEditPack1;
}

void TQZMSConverter::LoadFile(const std::string& fileName) {
    rtl::TMemoryStream stream;
    textconv::ImportFileAsRtf(fileName, stream);
    // Rewound so that the control reads the RTF from its first byte rather than from where the
    // import stopped writing.
    stream.SetPosition(0);
    // The control replaces its document only when the whole text was read.
    RichEditPack1->LoadFromStream(stream);
}

}  // namespace documentviewer

QZ_VIEWER_LIBRARY(vf::GetViewerInfo(vf::ViewerKind::MSCnv), documentviewer::TQZMSConverter)
