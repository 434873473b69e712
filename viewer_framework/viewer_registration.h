// The host's lookup keys under HKEY_CLASSES_ROOT\QZFileviewers: which viewers exist and
// which viewer owns each file extension. Errors of the registry layer pass out.
#pragma once

#include <string>

#include "platform/com/com.h"

namespace vf {

// QZFileviewers\Viewers\<Name> with "Description" and "CLSID".
void RegisterViewer(const std::string& Name, const std::string& Description, const com::CLSID& ClassID);
void UnregisterViewer(const std::string& Name);
// Makes ClassID the one viewer of Ext: QZFileviewers\<Ext>\<ClassID> and nothing else there.
void RegisterFormat(const std::string& Ext, const com::CLSID& ClassID);
// Removes ClassID from Ext; the extension key stays, empty or not.
void UnRegisterFormat(const std::string& Ext, const com::CLSID& ClassID);

}  // namespace vf
