// The keys under HKEY_CLASSES_ROOT through which viewer servers and the host meet: the
// viewer framework writes them when a viewer library registers, the host reads them to find
// a file's viewer (beside the class keys every in-process server has).
//   QZFileviewers\Viewers\<Name>   "Description", "CLSID"
//   QZFileviewers\<.Ext>\<CLSID>   the one viewer of the extension
#pragma once

#include <string>
#include <string_view>

namespace com::viewerkeys {

inline constexpr std::string_view Root = "QZFileviewers";
inline constexpr std::string_view Viewers = "Viewers";
inline constexpr std::string_view Description = "Description";
inline constexpr std::string_view ClassID = "CLSID";

// Absolute key paths.
inline std::string RootKey() { return std::string("\\").append(Root); }
inline std::string ViewersKey() { return RootKey().append("\\").append(Viewers); }
inline std::string ViewerKey(std::string_view name) { return ViewersKey().append("\\").append(name); }
inline std::string FormatKey(std::string_view ext) { return RootKey().append("\\").append(ext); }

}  // namespace com::viewerkeys
