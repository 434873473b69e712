/*
 * Writes and removes the host's viewer and extension keys under HKEY_CLASSES_ROOT. Each call uses
 * a registry object of its own and returns quietly when a key cannot be opened.
 */
#include "viewer_framework/viewer_registration.h"

#include "platform/com/viewer_keys.h"
#include "platform/win/registry.h"

namespace vf {

namespace {
// A registry object of the call's own, rooted at HKEY_CLASSES_ROOT with full access.
struct ClassesRoot : win::TRegistry {
    ClassesRoot() : win::TRegistry(win::KEY_ALL_ACCESS) { SetRootKey(win::HKEY_CLASSES_ROOT); }
};
}  // namespace

void RegisterViewer(const std::string& Name, const std::string& Description, const com::CLSID& ClassID) {
    ClassesRoot reg;
    // The Viewers key is opened to create the Name subkey, then closed, and the new subkey is
    // reopened because the values belong on it.
    if (!reg.OpenKey(com::viewerkeys::ViewersKey(), true)) return;
    reg.CreateKey(Name);
    reg.CloseKey();
    if (!reg.OpenKey(com::viewerkeys::ViewerKey(Name), true)) return;
    reg.WriteString(com::viewerkeys::Description, Description);
    reg.WriteString(com::viewerkeys::ClassID, com::GUIDToString(ClassID));
}

void UnregisterViewer(const std::string& Name) {
    ClassesRoot reg;
    if (reg.OpenKey(com::viewerkeys::ViewersKey(), true)) reg.DeleteKey(Name);
}

void RegisterFormat(const std::string& Ext, const com::CLSID& ClassID) {
    ClassesRoot reg;
    if (!reg.OpenKey(com::viewerkeys::FormatKey(Ext), true)) return;
    rtl::TStringList owners;
    // All subkey names are gathered before any is deleted, so deletion does not disturb the loop.
    // The viewer registered last for an extension is the one left.
    reg.GetKeyNames(owners);
    for (int i = 0; i < owners.Count(); ++i) reg.DeleteKey(owners[i]);
    reg.CreateKey(com::GUIDToString(ClassID));
}

void UnRegisterFormat(const std::string& Ext, const com::CLSID& ClassID) {
    ClassesRoot reg;
    if (reg.OpenKey(com::viewerkeys::FormatKey(Ext), true)) reg.DeleteKey(com::GUIDToString(ClassID));
}

}  // namespace vf
