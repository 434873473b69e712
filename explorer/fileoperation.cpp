/*
 * Wraps the shell's file copy, delete, move and rename call. The source and destination string
 * lists become double-null-terminated buffers, TQZOpFlags bits map to FOF_ flags, and Execute
 * reports success only when the shell returns 0 and no part was aborted.
 */
#include "explorer/fileoperation.h"

#include "platform/shell/shfileop.h"
#include "explorer/shellcommon.h"

namespace shell {

using namespace winshell;

TQZFileOperation::TQZFileOperation(rtl::TComponent* owner) : rtl::TComponent(owner) {}

void TQZFileOperation::ResetOperation() {
    FSourceFiles.Clear();
    FDestination.Clear();
    OpFlags = 0;
}

// Each string is followed by a NUL and one more NUL ends the list: {"a", "b"} gives a\0b\0\0, and
// an empty list gives a single NUL.
std::vector<char> TQZFileOperation::BuildDoubleNullList(const rtl::TStringList& strings) {
    std::vector<char> out;
    for (int i = 0; i < strings.Count(); ++i) {
        out.insert(out.end(), strings[i].begin(), strings[i].end());
        out.push_back('\0');
    }
    out.push_back('\0');
    return out;
}

unsigned TQZFileOperation::ShellFlags(TQZOpFlags flags) {
    static const unsigned values[] = {FOF_ALLOWUNDO,         FOF_FILESONLY, FOF_MULTIDESTFILES, FOF_NOCONFIRMATION,
                                      FOF_NOCONFIRMMKDIR,    FOF_RENAMEONCOLLISION, FOF_SILENT, FOF_SIMPLEPROGRESS};
    unsigned out = 0;
    // Bit i of the option set selects values[i]; only the first eight bits are read.
    for (unsigned i = 0; i < 8; ++i)
        if (flags & (1u << i)) out |= values[i];
    return out;
}

bool TQZFileOperation::Execute() {
    // The marks tell folders from files, as the shell's callers expect of the list.
    for (int i = 0; i < FSourceFiles.Count(); ++i)
        FSourceFiles.PutObject(i, reinterpret_cast<rtl::TObject*>(uintptr_t(FolderExists(FSourceFiles[i]) ? 1 : 0)));
    static const unsigned codes[] = {FO_COPY, FO_DELETE, FO_MOVE, FO_RENAME};
    std::vector<char> from = BuildDoubleNullList(FSourceFiles);
    std::vector<char> to;
    SHFILEOPSTRUCT op;
    op.hwnd = nullptr;  // no window of ours: the desktop's
    // Indexed by the TQZOperation value, so its order must follow the codes here.
    op.wFunc = codes[size_t(FileOperation)];
    op.pFrom = from.data();
    // Delete takes no destination list.
    if (FileOperation != TQZOperation::foDelete) {
        to = BuildDoubleNullList(FDestination);
        op.pTo = to.data();
    }
    op.fFlags = ShellFlags(OpFlags);
    op.lpszProgressTitle = ProgressTitle;
    return SHFileOperation(op) == 0 && !op.fAnyOperationsAborted;
}

}  // namespace shell
