// The source viewer: a read-only editor showing a file coloured by the highlighter its
// extension picks; a binary form file is shown as its text form.
#pragma once

#include <string>
#include <vector>

#include "platform/editor/edit_control.h"
#include "syntax/awk.h"
#include "syntax/clipper.h"
#include "syntax/cpp.h"
#include "syntax/galaxy.h"
#include "syntax/general.h"
#include "syntax/hp48.h"
#include "syntax/html.h"
#include "syntax/java.h"
#include "syntax/pascal.h"
#include "syntax/perl.h"
#include "syntax/sql.h"
#include "syntax/tcltk.h"
#include "syntax/vbscript.h"
#include "viewer_framework/viewer_control.h"

namespace syntaxviewer {

class TSyntaxViewer : public vf::TViewerControl {
public:
    TSyntaxViewer();

    void LoadFile(const std::string& fileName) override;

    // The highlighters in form order: the order Load tries them in.
    std::vector<syntax::TteCustomHighLighter*> Highlighters() const;
    // The highlighter whose filter names the file's extension, SynGeneral when none does.
    syntax::TteCustomHighLighter* HighlighterFor(const std::string& fileName) const;

    editor::TteEditControl* teCustomEdit1;
    syntax::TtePasSyn* synPascal;
    syntax::TDcjCppSyn* SynCPP;
    syntax::TDcjPerlSyn* SynPerl;
    syntax::TteGeneralSyn* SynGeneral;
    syntax::TcbHPSyn* SynHP;
    syntax::TcwCACSyn* SynClipper;
    syntax::TDcjJavaSyn* DcjJavaSyn1;
    syntax::TwmSQLSyn* wmSQLSyn1;
    syntax::TsiTCLTKSyn* siTCLTKSyn1;
    syntax::ThkHTMLSyn* hkHTMLSyn1;
    syntax::ThkAWKSyn* hkAWKSyn1;
    syntax::TlbVbsSyn* lbVbsSyn1;
    syntax::TmkGalaxySyn* mkGalaxySyn1;
};

// Whether a file dialog filter ("Text|*.A;*.B|...") has a pattern "*" + Ext, in any case.
bool FilterHasExtension(const std::string& Filter, const std::string& Ext);

}  // namespace syntaxviewer
