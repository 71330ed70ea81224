// The registry of this platform: a plain text file of keys and values that
// module registration writes and class lookup reads, and the registration
// routine that enters a module's factory templates and filter records in it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/com/Unknown.h"
#include "platform/dshow/Interfaces.h"
#include "platform/win32/Win32.h"

// The file holds sections "[<key path>]" (keys separated by '\', compared
// without regard to ASCII case, as registry keys are) each followed by
// "name=value" lines; the name "@" is the key's default value. Blank lines
// and lines starting with ';' or '#' are ignored.
class RegistryFile {
public:
    typedef std::pair<std::string, std::string> Value;

    // MP4SPLIT_REGISTRY, else $XDG_DATA_HOME/mp4split/registry.txt, else
    // $HOME/.local/share/mp4split/registry.txt; empty when none can be had.
    static std::string DefaultPath();

    explicit RegistryFile(std::string path = DefaultPath());

    const std::string& Path() const { return m_path; }

    // Reads the file, replacing what is held. A missing file is an empty
    // registry (S_OK); a file that exists but cannot be read gives
    // REGDB_E_READREGDB.
    HRESULT Load();
    // Writes every key through a temporary file in the same directory that
    // is then renamed over the file, so readers see the old or the new
    // registry, never half of one. Missing directories are made.
    // REGDB_E_WRITEREGDB when that fails.
    HRESULT Save() const;

    bool HasKey(const std::string& key) const;
    // FALSE when the key or the value does not exist.
    bool Get(const std::string& key, const std::string& name, std::string* value) const;
    // Makes the key when it is missing. Line breaks in the value are
    // replaced by spaces: a value is one line of the file.
    void Set(const std::string& key, const std::string& name, const std::string& value);
    // Makes the key (with no values) when it is missing.
    void CreateKey(const std::string& key);
    // Removes the key and every key below it; FALSE when there was none.
    bool RemoveKey(const std::string& key);
    // The values of a key in the order they were set; empty for a missing key.
    std::vector<Value> Values(const std::string& key) const;
    // The names of the keys directly below key (key "" lists the top keys).
    std::vector<std::string> SubKeys(const std::string& key) const;
    // Every key path, in file order.
    std::vector<std::string> Keys() const;

private:
    struct Section {
        std::string key;
        std::vector<Value> values;
    };
    Section* Find(const std::string& key);
    const Section* Find(const std::string& key) const;

    std::string m_path;
    std::vector<Section> m_sections;
};

// Registers (bRegister TRUE) or unregisters the classes of a factory template
// table in the registry file:
//   [CLSID\{clsid}]                 @=<template name>
//   [CLSID\{clsid}\InprocServer32]  @=<modulePath>, ThreadingModel=Both
// and, for a template with a filter setup record, the filter record:
//   [Filter\{clsid}]                Name, Merit (0x%08X), Pins, Pin<i>=<pin name>
//   [Filter\{clsid}\Pin<i>]         Name, Rendered, Output, Zero, Many,
//                                   ConnectsToFilter, ConnectsToPin, Types,
//                                   Type<j>=<major> <minor>
// A registration first removes the earlier filter record of the class.
// Unregistering removes the filter records first, then the class keys.
// The file is loaded before and saved after; the first failure is returned.
HRESULT RegisterFactoryTemplates(RegistryFile& registry, const CFactoryTemplate* pTemplates, int cTemplates,
                                 const std::string& modulePath, BOOL bRegister);

// The same for the module's own g_Templates table, with the module's absolute
// path, in the registry file of RegistryFile::DefaultPath(). Defined with the
// module entry helpers: only a module that defines g_Templates can use it.
STDAPI AMovieDllRegisterServer2(BOOL bRegister);

// Module entry helpers over g_Templates, for the module's exported functions.
// A class factory for a class of the table (riid IUnknown or IClassFactory);
// CLASS_E_CLASSNOTAVAILABLE for any other class, E_NOINTERFACE for other riid.
STDAPI AMovieDllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv);
// S_OK when no object of the module is alive and no factory lock is held.
STDAPI AMovieDllCanUnloadNow();

// The module's load and unload work: notes the module handle (g_hInst) and
// runs the templates' init routines with TRUE on attach, FALSE on detach.
extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);
// The module's own entry point, which the module defines and the loader calls with
// DLL_PROCESS_ATTACH when the module is loaded and DLL_PROCESS_DETACH when it is
// unloaded (after the detach the window system forgets the module's resources).
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved);
// The module handle noted by DllEntryPoint (the module's load address here).
extern HINSTANCE g_hInst;
