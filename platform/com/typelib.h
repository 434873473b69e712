// Type libraries as data: what a library declares about its interfaces, coclasses and
// enumerations, and the registry keys that registering it writes.
#pragma once

#include <string>
#include <vector>

#include "platform/com/com.h"

namespace com {

enum TypeFlags : uint32_t {
    TYPEFLAG_FCANCREATE = 0x2,
    TYPEFLAG_FCONTROL = 0x20,
    TYPEFLAG_FDUAL = 0x40,
    TYPEFLAG_FOLEAUTOMATION = 0x100,
    TYPEFLAG_FDISPATCHABLE = 0x1000,
};

enum class InvokeKind { Func = 1, PropertyGet = 2, PropertyPut = 4, PropertyPutRef = 8 };

struct TypeLibMember {
    std::string name;      // "Visible"
    DISPID dispid;
    std::string type;      // automation type as declared: "VARIANT_BOOL", "BSTR", "OLE_COLOR", ...
    InvokeKind kind;
    std::string param;     // the parameter's name for events with one ("Key"), else ""
    bool byRef = false;
};

struct TypeLibInterface {
    std::string name;
    IID iid;
    std::string doc;
    uint32_t flags;
    bool dispinterface;    // pure dispinterface (events) rather than dual
    std::vector<TypeLibMember> members;  // in interface order
};

struct TypeLibCoClass {
    std::string name;
    CLSID clsid;
    std::string doc;
    uint32_t flags;
    std::string defaultInterface;
    std::string defaultSource;
};

struct TypeLibEnum {
    std::string name;
    std::vector<std::pair<std::string, int>> values;
};

struct TypeLibrary {
    std::string name;
    GUID libid;
    std::string helpString;
    int major = 1, minor = 0;
    std::vector<std::string> imports;   // "stdole2.tlb"
    std::vector<TypeLibInterface> interfaces;
    std::vector<TypeLibCoClass> coclasses;
    std::vector<TypeLibEnum> enums;
    const TypeLibInterface* FindInterface(std::string_view n) const;
};

// HKCR\TypeLib\{libid}\<major.minor> (help string) with "0\win32" (path), "FLAGS" and
// "HELPDIR"; HKCR\Interface\{iid} for each interface with its proxy-stub class and type
// library. Unregistering removes exactly those keys.
void RegisterTypeLibrary(const TypeLibrary& lib, const std::string& path);
void UnregisterTypeLibrary(const TypeLibrary& lib);

// The standard proxy-stub class of automation interfaces.
extern const CLSID CLSID_PSOAInterface;

}  // namespace com
