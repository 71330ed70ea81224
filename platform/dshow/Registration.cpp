// The registry file (parse, query, atomic save) and the registration of a
// factory template table in it. Nothing here reads the module's own table.
#include "platform/dshow/Registration.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

// Holds the registry as an ordered list of sections in memory and enters a module's factory
// templates in it or takes them out. Load replaces the list with the parsed file; Set, CreateKey
// and RemoveKey change memory alone, so an edit lasts only once Save has written the whole list
// back. RegisterFactoryTemplates runs that cycle around its edits and returns before Save when
// loading fails, which leaves the file as it was. Lookups go through Find, which normalizes the
// key and ignores ASCII case, while the stored spelling stays that of the first use. The object
// has no lock of its own, so callers that share one must take turns.
HINSTANCE g_hInst = nullptr;

namespace {

// Bytes outside A to Z pass unchanged, so UTF-8 text survives and the locale plays no part.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Value names are compared with this as well as key paths.
bool SameKey(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// Keys are stored without leading, trailing or doubled separators.
std::string NormalKey(const std::string& key)
{
    std::string out;
    for (char c : key) {
        if (c == '\\' && (out.empty() || out.back() == '\\'))
            continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == '\\')
        out.pop_back();
    return out;
}

// True when key lies at or below parent.
bool IsAtOrBelow(const std::string& key, const std::string& parent)
{
    // Both paths must be in normal form already, since lengths and positions are compared
    // directly.
    if (key.size() < parent.size())
        return false;
    if (!SameKey(key.substr(0, parent.size()), parent))
        return false;
    // A matching prefix is not enough: Filter\X\Pin10 begins with Filter\X\Pin1 but is its
    // sibling, and the character after the prefix, 0 and not a separator, tells them apart.
    return key.size() == parent.size() || key[parent.size()] == '\\';
}

// Carriage returns count as blanks, so a file with CRLF line ends parses like one with LF.
std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
        b++;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        e--;
    return s.substr(b, e - b);
}

// The length stays the same: a CR LF pair becomes two spaces.
std::string OneLine(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (c == '\n' || c == '\r')
            c = ' ';
    return out;
}

// Works from the deepest directory upwards and creates on the way back. For /a/b/c with only /a
// present, the calls for /a/b/c and /a/b find nothing, the one for /a succeeds, then /a/b and
// /a/b/c are made in that order.
bool MakeDirectories(const std::string& dir)
{
    if (dir.empty())
        return true;
    struct stat st;
    // Something that exists under this name but is no directory fails here, before any mkdir.
    if (stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(dir.substr(0, slash)))
        return false;
    // EEXIST counts as success because another process may make the directory between the stat
    // above and this call.
    return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

// A missing class ID is written as the text of GUID_NULL, so a record always has a well-formed
// value here.
std::string GuidText(const CLSID* p) { return GuidToString(p != nullptr ? *p : GUID_NULL); }

std::string Hex32(DWORD v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
    return buf;
}

// Only adds and overwrites. Pins and types left from a longer earlier record would remain, so the
// caller removes the old record first.
void WriteFilterRecord(RegistryFile& reg, const AMOVIESETUP_FILTER& f)
{
    const std::string key = "Filter\\" + GuidText(f.clsID);
    reg.Set(key, "Name", WideToUtf8(f.strName));
    reg.Set(key, "Merit", Hex32(f.dwMerit));
    // A null pin table counts as no pins whatever nPins says, so the stored count always matches
    // the Pin entries written below.
    const UINT nPins = f.lpPin != nullptr ? f.nPins : 0;
    reg.Set(key, "Pins", std::to_string(nPins));
    for (UINT i = 0; i < nPins; i++) {
        const AMOVIESETUP_PIN& pin = f.lpPin[i];
        const std::string pinKey = key + "\\Pin" + std::to_string(i);
        // The pin's name goes in twice: as a value of the filter's key, which lists the pins, and
        // in the pin's own key with its details.
        reg.Set(key, "Pin" + std::to_string(i), WideToUtf8(pin.strName));
        reg.Set(pinKey, "Name", WideToUtf8(pin.strName));
        reg.Set(pinKey, "Rendered", pin.bRendered ? "1" : "0");
        reg.Set(pinKey, "Output", pin.bOutput ? "1" : "0");
        reg.Set(pinKey, "Zero", pin.bZero ? "1" : "0");
        reg.Set(pinKey, "Many", pin.bMany ? "1" : "0");
        reg.Set(pinKey, "ConnectsToFilter", GuidText(pin.clsConnectsToFilter));
        reg.Set(pinKey, "ConnectsToPin", WideToUtf8(pin.strConnectsToPin));
        // The same rule as for pins: without a type table the count is 0 and the loop does not
        // run.
        const UINT nTypes = pin.lpMediaType != nullptr ? pin.nMediaTypes : 0;
        reg.Set(pinKey, "Types", std::to_string(nTypes));
        for (UINT j = 0; j < nTypes; j++)
            reg.Set(pinKey, "Type" + std::to_string(j),
                    GuidText(pin.lpMediaType[j].clsMajorType) + " " + GuidText(pin.lpMediaType[j].clsMinorType));
    }
}

} // namespace

// ---------------------------------------------------------------------------
// RegistryFile

std::string RegistryFile::DefaultPath()
{
    // For all three variables, set but empty is treated like not set, and the search goes on.
    const char* explicitPath = std::getenv("MP4SPLIT_REGISTRY");
    if (explicitPath != nullptr && *explicitPath != '\0')
        return explicitPath;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && *xdg != '\0')
        return std::string(xdg) + "/mp4split/registry.txt";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0')
        return std::string(home) + "/.local/share/mp4split/registry.txt";
    // An empty path is not an error yet; Load and Save report it with their REGDB codes.
    return std::string();
}

// Only notes the path. The object stays empty until Load is called, and a Save before that would
// write out an empty registry.
RegistryFile::RegistryFile(std::string path) : m_path(std::move(path)) {}

// The result points into m_sections, so it holds only until a section is added or removed.
RegistryFile::Section* RegistryFile::Find(const std::string& key)
{
    const std::string k = NormalKey(key);
    for (Section& s : m_sections)
        if (SameKey(s.key, k))
            return &s;
    return nullptr;
}

const RegistryFile::Section* RegistryFile::Find(const std::string& key) const
{
    // The other Find changes nothing, so the cast lets one search serve both forms.
    return const_cast<RegistryFile*>(this)->Find(key);
}

HRESULT RegistryFile::Load()
{
    // Cleared before anything can fail, so after an error the old contents are gone.
    m_sections.clear();
    if (m_path.empty())
        return REGDB_E_READREGDB;
    std::ifstream in(m_path, std::ios::binary);
    if (!in.is_open()) {
        struct stat st;
        // A registry nobody has written yet is an empty one.
        return stat(m_path.c_str(), &st) != 0 && errno == ENOENT ? S_OK : REGDB_E_READREGDB;
    }
    Section* current = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#')
            continue;
        if (t.front() == '[' && t.back() == ']') {
            std::string key = NormalKey(t.substr(1, t.size() - 2));
            // A header that appears twice continues the first section instead of opening a second,
            // which keeps key paths unique in the list.
            current = Find(key);
            if (current == nullptr) {
                m_sections.push_back(Section{key, {}});
                // Taken again after every push_back, as growing the vector may move the sections
                // and leave the old pointer dangling.
                current = &m_sections.back();
            }
            continue;
        }
        // The first equals sign splits the line, so a value may contain more of them: a=b=c gives
        // the name a and the value b=c.
        size_t eq = t.find('=');
        // A value line outside any section, or one without a name, cannot be placed.
        if (current == nullptr || eq == std::string::npos || eq == 0)
            continue;
        std::string name = Trim(t.substr(0, eq));
        std::string value = t.substr(eq + 1);
        bool replaced = false;
        // When a name repeats within a section the last value wins, in the position of the first.
        for (Value& v : current->values)
            if (SameKey(v.first, name)) {
                v.second = value;
                replaced = true;
            }
        if (!replaced)
            current->values.emplace_back(name, value);
    }
    // The loop ends at the end of the file and on a read error alike; only bad() tells a real
    // error from a normal end.
    if (in.bad())
        return REGDB_E_READREGDB;
    return S_OK;
}

HRESULT RegistryFile::Save() const
{
    if (m_path.empty())
        return REGDB_E_WRITEREGDB;
    size_t slash = m_path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(m_path.substr(0, slash)))
        return REGDB_E_WRITEREGDB;

    std::ostringstream text;
    for (const Section& s : m_sections) {
        text << '[' << s.key << "]\n";
        for (const Value& v : s.values)
            text << v.first << '=' << v.second << '\n';
    }
    const std::string body = text.str();

    // The process ID keeps two processes that save at once from writing into the same temporary
    // file. It lies beside the target because rename cannot cross file systems.
    const std::string temp = m_path + ".tmp." + std::to_string(static_cast<long>(getpid()));
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr)
        return REGDB_E_WRITEREGDB;
    bool ok = std::fwrite(body.data(), 1, body.size(), f) == body.size();
    // Each step stands before the && so that it runs even after an earlier failure; fclose in
    // particular must always run, or the file would stay open.
    ok = (std::fflush(f) == 0) && ok;
    // The data is forced to disk before the rename, so that a crash cannot leave the registry's
    // name on a file whose contents never arrived.
    ok = (fsync(fileno(f)) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(temp.c_str(), m_path.c_str()) != 0) {
        // On failure the old registry is still in place and only the temporary file has to go.
        std::remove(temp.c_str());
        return REGDB_E_WRITEREGDB;
    }
    return S_OK;
}

bool RegistryFile::HasKey(const std::string& key) const { return Find(key) != nullptr; }

bool RegistryFile::Get(const std::string& key, const std::string& name, std::string* value) const
{
    const Section* s = Find(key);
    if (s == nullptr)
        return false;
    for (const Value& v : s->values)
        if (SameKey(v.first, name)) {
            // A null value pointer asks only whether the value exists. When the answer is false
            // the caller's string is left as it was.
            if (value != nullptr)
                *value = v.second;
            return true;
        }
    return false;
}

void RegistryFile::CreateKey(const std::string& key)
{
    if (Find(key) == nullptr)
        m_sections.push_back(Section{NormalKey(key), {}});
}

void RegistryFile::Set(const std::string& key, const std::string& name, const std::string& value)
{
    // Guarantees that the Find below succeeds. The pointer must be fetched after this call,
    // because adding a section can move the others.
    CreateKey(key);
    Section* s = Find(key);
    const std::string n = name.empty() ? "@" : OneLine(name);
    for (Value& v : s->values)
        if (SameKey(v.first, n)) {
            // An overwrite keeps the position and the first spelling of the name, so Values stays
            // in the order of first setting.
            v.second = OneLine(value);
            return;
        }
    s->values.emplace_back(n, OneLine(value));
}

bool RegistryFile::RemoveKey(const std::string& key)
{
    const std::string k = NormalKey(key);
    // A key of nothing but separators normalizes to empty and removes nothing.
    if (k.empty())
        return false;
    bool removed = false;
    for (size_t i = 0; i < m_sections.size();) {
        // No step forward after an erase: the next section has just moved into position i and
        // would be skipped.
        if (IsAtOrBelow(m_sections[i].key, k)) {
            m_sections.erase(m_sections.begin() + static_cast<ptrdiff_t>(i));
            removed = true;
        } else {
            i++;
        }
    }
    return removed;
}

std::vector<RegistryFile::Value> RegistryFile::Values(const std::string& key) const
{
    const Section* s = Find(key);
    return s != nullptr ? s->values : std::vector<Value>();
}

// Works from the stored paths, so a level without a section of its own is found too: with only
// A\B\C stored, SubKeys of A gives B, although HasKey for A\B is false.
std::vector<std::string> RegistryFile::SubKeys(const std::string& key) const
{
    const std::string k = NormalKey(key);
    std::vector<std::string> out;
    for (const Section& s : m_sections) {
        std::string rest;
        if (k.empty()) {
            rest = s.key;
        } else if (s.key.size() > k.size() && IsAtOrBelow(s.key, k)) {
            // The extra 1 skips the separator. Below CLSID, the path CLSID\{x}\InprocServer32
            // leaves {x}\InprocServer32, which the cut at the next separator turns into {x}.
            rest = s.key.substr(k.size() + 1);
        } else {
            continue;
        }
        std::string child = rest.substr(0, rest.find('\\'));
        bool seen = false;
        // Several deeper keys share one child, so it is listed once, in the spelling met first.
        for (const std::string& c : out)
            seen = seen || SameKey(c, child);
        if (!seen)
            out.push_back(child);
    }
    return out;
}

std::vector<std::string> RegistryFile::Keys() const
{
    std::vector<std::string> out;
    for (const Section& s : m_sections)
        out.push_back(s.key);
    return out;
}

// ---------------------------------------------------------------------------

HRESULT RegisterFactoryTemplates(RegistryFile& registry, const CFactoryTemplate* pTemplates, int cTemplates,
                                 const std::string& modulePath, BOOL bRegister)
{
    // A null table is accepted with a count of 0; the file is then loaded and saved without edits.
    if (cTemplates < 0 || (cTemplates > 0 && pTemplates == nullptr))
        return E_INVALIDARG;
    // Unregistering needs no path, since it finds its keys by class ID alone.
    if (bRegister && modulePath.empty())
        return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    HRESULT hr = registry.Load();
    // Going on after a failed load would save a nearly empty list over a file that merely could
    // not be read.
    if (FAILED(hr))
        return hr;

    if (bRegister) {
        for (int i = 0; i < cTemplates; i++) {
            const CFactoryTemplate& t = pTemplates[i];
            if (t.m_ClsID == nullptr)
                continue;
            const std::string key = "CLSID\\" + GuidText(t.m_ClsID);
            // Class keys are updated in place and not removed first, so other values stored under
            // them survive a new registration.
            registry.Set(key, "@", WideToUtf8(t.m_Name));
            registry.Set(key + "\\InprocServer32", "@", modulePath);
            registry.Set(key + "\\InprocServer32", "ThreadingModel", "Both");
        }
        for (int i = 0; i < cTemplates; i++) {
            // The record is filed under the filter's own class ID, independent of the template's
            // m_ClsID.
            const AMOVIESETUP_FILTER* f = pTemplates[i].m_pAMovieSetup_Filter;
            if (f == nullptr)
                continue;
            // A filter record is rewritten whole: pins of an earlier registration go.
            registry.RemoveKey("Filter\\" + GuidText(f->clsID));
            WriteFilterRecord(registry, *f);
        }
    } else {
        for (int i = 0; i < cTemplates; i++) {
            const AMOVIESETUP_FILTER* f = pTemplates[i].m_pAMovieSetup_Filter;
            // RemoveKey's answer is ignored, so unregistering something that was never registered
            // still succeeds.
            if (f != nullptr)
                registry.RemoveKey("Filter\\" + GuidText(f->clsID));
        }
        for (int i = 0; i < cTemplates; i++)
            if (pTemplates[i].m_ClsID != nullptr)
                registry.RemoveKey("CLSID\\" + GuidText(pTemplates[i].m_ClsID));
    }
    // All edits reach the file in this one save, so a reader never sees a half-registered module.
    return registry.Save();
}
