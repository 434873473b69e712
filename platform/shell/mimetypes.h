// File types from the freedesktop shared MIME database: the type a file name's globs
// give, and the type's description, read from the mime folders of $XDG_DATA_HOME and
// $XDG_DATA_DIRS.
#pragma once

#include <string>

namespace winshell {

// "text/plain" for "a.TXT"; "inode/directory" for a folder; empty when nothing matches.
std::string MimeTypeForName(const std::string& name, bool folder);
// The type's comment ("plain text document"); empty when the database has none.
std::string MimeTypeDescription(const std::string& mimeType);

}  // namespace winshell
