// Shows a folder in the explorer list view, headless: prints the rows as the view has them
// and paints the view into a PNG, with pictures' thumbnails made by the image library.
//
//   qzlistview FOLDER [--style icons|small|list|report|thumbs] [--size W,H] [--sort N [--desc]]
//              [--full] [--filter MASK]... [--select NAME]... [--snapshot OUT.png]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "imaging/imagelib.h"
#include "platform/gdi/snapshot.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/threads.h"
#include "platform/vcl/dialog_service.h"
#include "explorer/listview.h"

using namespace shell;

namespace {

// Prints the synopsis to stderr and returns 2, the exit status for any bad argument.
int Usage() {
    std::fprintf(stderr,
                 "usage: qzlistview FOLDER [--style icons|small|list|report|thumbs] [--size W,H] [--sort N [--desc]]\n"
                 "                  [--full] [--filter MASK]... [--select NAME]... [--snapshot OUT.png]\n");
    return 2;
}

bool ParseStyle(const std::string& s, TQZViewStyle& style) {
    // The index into names is cast to TQZViewStyle, so this list must follow the enum's order:
    // icons is 0 and thumbs is 4.
    static const char* const names[] = {"icons", "small", "list", "report", "thumbs"};
    for (int i = 0; i < 5; ++i)
        if (s == names[i]) {
            style = TQZViewStyle(i);
            return true;
        }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string folder = argv[1], snapshot;
    // The folder is named as on any command line: relative to where the program runs.
    if (!folder.empty() && folder[0] != '/') {
        std::error_code ec;
        std::filesystem::path cwd = std::filesystem::current_path(ec);
        if (!ec) folder = (cwd / folder).string();
    }
    TQZViewStyle style = TQZViewStyle::gvsIcon;
    int width = 480, height = 320, sort = 0;
    bool desc = false, full = false;
    std::vector<std::string> filters, selects;
    // Options take their value from the next argument; when an option that needs one comes last,
    // more is false and it falls through to Usage.
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--style" && more) {
            if (!ParseStyle(argv[++i], style)) return Usage();
        } else if (a == "--size" && more) {
            // Both numbers must parse and lie between 50 and 4000; for example "640,480" passes,
            // while "640" or "30,30" print the usage text.
            if (std::sscanf(argv[++i], "%d,%d", &width, &height) != 2 || width < 50 || height < 50 || width > 4000 ||
                height > 4000)
                return Usage();
        } else if (a == "--sort" && more) {
            // atoi gives 0, the first column, for text that is not a number.
            sort = std::atoi(argv[++i]);
        } else if (a == "--desc") {
            desc = true;
        } else if (a == "--full") {
            full = true;
        } else if (a == "--filter" && more) {
            filters.push_back(argv[++i]);
        } else if (a == "--select" && more) {
            selects.push_back(argv[++i]);
        } else if (a == "--snapshot" && more) {
            snapshot = argv[++i];
        } else {
            return Usage();
        }
    }
    // a thumbnail's warnings are boxes, as the class library shows them on a terminal
    imaging::TLentUserInterface ui;
    // Warnings raised while making thumbnails become a message box with an OK button and a warning
    // icon.
    ui.OnWarning = [](const std::string& text, const std::string& caption) {
        vcl::MessageBox(text, caption, vcl::MB_OK | vcl::MB_ICONWARNING);
    };
    imaging::LendUserInterface(std::move(ui));
    imaging::StartImageLibrary();
    int rc = 0;
    {
        // The view lives inside this block so that it is destroyed before StopImageLibrary runs.
        TQZExplorerListView view;
        view.Width = width;
        view.Height = height;
        view.SetViewStyleEx(style);
        if (full) view.SetSizeStyle(TQZSizeStyle::ssFull);
        view.SetDirectory(folder);
        // Without a folder PIDL the folder cannot be shown, and the program exits with status 1.
        if (!view.FolderPIDL()) {
            std::fprintf(stderr, "qzlistview: cannot show %s\n", folder.c_str());
            rc = 1;
        } else {
            if (!filters.empty()) view.SetFilters(filters);
            view.SetSortColumn(sort);
            if (desc) view.SetSortDirection(TQZSortDirection::sdDesc);
            // Every row whose caption equals a --select name is selected, so duplicate captions
            // are all marked.
            for (const std::string& name : selects)
                for (int i = 0; i < view.ItemCount(); ++i)
                    if (view.FetchRow(i).Caption == name) view.SetSelected(i, true);
            // Painting loads the shown rows and queues their thumbnails; a second paint
            // shows the thumbnails the worker made meanwhile.
            auto paint = [&](gdi::HDC dc) {
                vcl::TCanvas canvas(dc);
                view.PaintTo(canvas, 0, 0);
                return true;
            };
            std::vector<uint8_t> rgb;
            // This first capture's result is ignored; WaitForThumbnails then lets the worker
            // finish before the state is printed.
            gdi::CaptureRgb(width, height, paint, rgb);
            view.ItemData().WaitForThumbnails();
            std::printf("%s; first shown %d, last shown %d; %d loaded, total %lld\n", view.DescribeState().c_str(),
                        view.FirstVisibleIndex(), view.LastVisibleIndex(), view.LoadCount(),
                        static_cast<long long>(view.TotalSize()));
            // Rows from 0 through the last visible index are printed, with "* " marking selected
            // rows and subitems joined by " | ".
            for (int i = 0; i <= view.LastVisibleIndex(); ++i) {
                TQZListRow row = view.FetchRow(i);
                std::string line = (view.Selected(i) ? "* " : "  ") + row.Caption;
                for (const std::string& s : row.SubItems) line += " | " + s;
                std::printf("%s\n", line.c_str());
            }
            if (!snapshot.empty()) {
                // The snapshot comes from a second capture, so it shows the finished thumbnails; a
                // failed capture or PNG write sets exit status 1.
                if (!gdi::CaptureRgb(width, height, paint, rgb)) {
                    std::fprintf(stderr, "qzlistview: painting failed\n");
                    rc = 1;
                } else {
                    try {
                        gdi::WritePngRgb(snapshot, width, height, rgb);
                        std::printf("snapshot %s\n", snapshot.c_str());
                    } catch (const std::exception& e) {
                        std::fprintf(stderr, "qzlistview: %s\n", e.what());
                        rc = 1;
                    }
                }
            }
        }
    }
    imaging::StopImageLibrary();
    return rc;
}
