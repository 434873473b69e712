// Colour schemes: the registry storage of a highlighter's attributes and settings, and the
// import of a development environment's editor colours as a scheme.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "syntax/highlighter.h"

namespace syntax {

// The installed versions of a development environment: subkey names of ProductKey under
// HKEY_LOCAL_MACHINE; List stays as it is when the key is missing.
void ListIdeVersions(const std::string& ProductKey, rtl::TStringList& List);

// Imports one environment element into each attribute of H, in order, from version Index of
// ProductKey under HKEY_CURRENT_USER; OldFormat versions keep "\Highlight" values named with
// underscores for blanks, others "\Editor\Highlight" subkeys. On any failure every attribute
// gets its old colours back, the editors repaint, and the answer is false.
bool LoadIdeScheme(TteCustomHighLighter& H, const std::string& ProductKey, int Index,
                   const std::function<bool(const std::string& Version)>& OldFormat,
                   const std::vector<std::pair<TteHighLightAttributes*, std::string>>& Elements);

// Opens KeyPath read-only and reads the string values named; a value that is absent or of
// another type stays empty. False when the key cannot be opened.
bool ReadRegistryStrings(win::HKEY RootKey, const std::string& KeyPath, const std::vector<std::string>& Names,
                         std::vector<std::optional<std::string>>& Values);

// Opens KeyPath (creating it) and writes string values; false when it cannot be opened.
bool WriteRegistryStrings(win::HKEY RootKey, const std::string& KeyPath,
                          const std::vector<std::pair<std::string, std::string>>& Values);

}  // namespace syntax
