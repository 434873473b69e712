/*
 * Shows a table file in an editable grid with a record navigator above it. The constructor links
 * the xbase dataset to a data source, which feeds both the navigator and the grid. LoadFile closes
 * any open table, opens the new one by folder and file name, and warns when the dataset reports a
 * read-only reason. CloseQuery settles a record still being edited before the viewer may close.
 * The destructor unhooks the controls before it closes the dataset.
 */
#include "viewers/dbf/dbf_viewer.h"

#include "platform/vcl/dialogs.h"
#include "viewer_framework/viewer_library.h"

namespace dbfviewer {

namespace {
constexpr const char* SSaveRecordQuestion = "Save changes to the current record?";
}  // namespace

TDBFViewer::TDBFViewer() : vf::TViewerControl(vf::GetViewerInfo(vf::ViewerKind::DBF)) {
    Caption = "DBFViewer";
    Width = 696;
    Height = 480;
    Font.Name = "MS Sans Serif";
    Font.Size = 8;  // height -11 at 96 pixels per inch
    Color = vcl::clBtnFace;

    // The table is opened without exclusive access.
    XbDataSet1 = new TXbDataSet(this);
    XbDataSet1->SetName("XbDataSet1");
    XbDataSet1->Exclusive = false;
    XbDataSet1->SetLockProtocol(xbase::TxbLokProtocol::Default);
    XbDataSet1->TranslateASCII = true;
    XbDataSet1->SetUseDeleted(false);
    XbDataSet1->SetUserID(0);

    DataSource1 = new db::TDataSource(this);
    DataSource1->SetName("DataSource1");
    DataSource1->SetDataSet(XbDataSet1);

    // The panel holds the navigator along the top, and the grid fills the rest and takes focus
    // first.
    Panel1 = new vcl::TPanel(this);
    Panel1->SetName("Panel1");
    Panel1->SetParent(this);
    Panel1->Align = vcl::TAlign::alTop;
    Panel1->SetBounds(0, 0, Width, 30);

    DBNavigator1 = new db::TDBNavigator(this);
    DBNavigator1->SetName("DBNavigator1");
    DBNavigator1->SetParent(Panel1);
    DBNavigator1->SetBounds(2, 2, 240, 25);
    DBNavigator1->SetDataSource(DataSource1);

    DBGrid1 = new db::TDBGrid(this);
    DBGrid1->SetName("DBGrid1");
    DBGrid1->SetParent(this);
    DBGrid1->Align = vcl::TAlign::alClient;
    DBGrid1->SetBounds(0, 30, Width, Height - 30);
    DBGrid1->TitleFont.Name = "MS Sans Serif";
    DBGrid1->TitleFont.Size = 8;
    DBGrid1->SetDataSource(DataSource1);
    ActiveControl = DBGrid1;
}

TDBFViewer::~TDBFViewer() {
    // The controls' links go before the dataset they watch.
    DBGrid1->SetDataSource(nullptr);
    DBNavigator1->SetDataSource(nullptr);
    DataSource1->SetDataSet(nullptr);
    try {
        // Errors from closing are swallowed so the destructor does not throw.
        XbDataSet1->Close();
    } catch (...) {
    }
}

void TDBFViewer::LoadFile(const std::string& fileName) {
    try {
        // Any open table is closed before the new folder and file name are set.
        if (XbDataSet1->Active()) XbDataSet1->Close();
        XbDataSet1->SetDatabaseName(rtl::ExtractFilePath(fileName));
        XbDataSet1->SetTableName(rtl::ExtractFileName(fileName));
        XbDataSet1->Open();
    } catch (...) {
        try {
            // A failed close is ignored so that the original open error is the one rethrown.
            XbDataSet1->Close();
        } catch (...) {
        }
        throw;
    }
    // The layout and the grid's row count are refreshed only after a successful open.
    Realign();
    DBGrid1->UpdateRowCount();
    // A read-only table stays open; the user is only warned.
    if (!XbDataSet1->ReadOnlyReason().empty())
        vcl::MessageDlg(XbDataSet1->ReadOnlyReason(), vcl::TMsgDlgType::mtWarning, vcl::mbOK);
}

void TDBFViewer::KeyPress(char& key) {
    // The base class may use up the key by setting it to zero; only keys left over reach the grid.
    vf::TViewerControl::KeyPress(key);
    if (!key) return;
    try {
        // Errors from grid editing are shown to the user and do not leave KeyPress.
        DBGrid1->KeyPress(key);
    } catch (const std::exception& e) {
        vcl::ShowException(e);
    }
}

bool TDBFViewer::CloseQuery() {
    if (!vf::TViewerControl::CloseQuery()) return false;
    const db::TDataSetState state = XbDataSet1->State();
    // Only a record being edited or inserted needs a decision.
    if (state != db::TDataSetState::dsEdit && state != db::TDataSetState::dsInsert) return true;
    try {
        XbDataSet1->UpdateRecord();  // the text typed into the cell goes into the record
        if (XbDataSet1->Modified()) {
            switch (vcl::MessageDlg(SSaveRecordQuestion, vcl::TMsgDlgType::mtConfirmation, vcl::mbYesNoCancel)) {
                // Yes saves the record and lets the viewer close; Cancel or closing the box keeps
                // it open.
                case vcl::mrYes: XbDataSet1->Post(); return true;
                case vcl::mrNo: break;
                default: return false;
            }
        }
        XbDataSet1->Cancel();  // nothing to keep: the record's lock goes
        return true;
    } catch (const std::exception& e) {
        vcl::ShowException(e);
        return false;
    }
}

}  // namespace dbfviewer

// Registers the DBF viewer as a loadable viewer library.
QZ_VIEWER_LIBRARY(vf::GetViewerInfo(vf::ViewerKind::DBF), dbfviewer::TDBFViewer)
