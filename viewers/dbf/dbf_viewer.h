// The table viewer: a DBF table in a data grid with a navigator above it, browsed and
// edited in place.
#pragma once

#include <string>

#include "platform/db/dbgrids.h"
#include "platform/vcl/forms.h"
#include "viewer_framework/viewer_control.h"
#include "viewers/dbf/xbdataset.h"

namespace dbfviewer {

class TDBFViewer : public vf::TViewerControl {
public:
    TDBFViewer();
    ~TDBFViewer() override;

    void LoadFile(const std::string& fileName) override;
    // Typed keys go to the grid, which has the focus; what it raises is shown as the application shows errors.
    void KeyPress(char& key) override;
    // Closing with an edit not posted asks whether to save it: Yes posts, No cancels the
    // edit, Cancel keeps the form open (as does a post that fails, after its message).
    bool CloseQuery() override;

    vcl::TPanel* Panel1;
    db::TDBNavigator* DBNavigator1;
    db::TDBGrid* DBGrid1;
    db::TDataSource* DataSource1;
    TXbDataSet* XbDataSet1;
};

}  // namespace dbfviewer
