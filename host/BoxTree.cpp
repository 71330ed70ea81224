// The box dump over a byte provider, in the program's two forms.
#include "host/BoxTree.h"

#include "host/Json.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace host {
namespace {

// The parser's byte source over a host byte provider.
class ProviderSource : public CMpeg4ByteSource {
public:
    explicit ProviderSource(ByteProvider& provider) : provider_(provider) {}
    LONGLONG GetLength() override { return provider_.reportedLength(); }
    void Seek(LONGLONG position) override { position_ = position; }
    HRESULT Read(BYTE* buffer, DWORD cb) override
    {
        uint32_t got = 0;
        HRESULT hr = provider_.read(position_, cb, buffer, &got);
        if (hr == S_OK)
            position_ += cb;
        return hr;
    }

private:
    ByteProvider& provider_;
    LONGLONG position_ = 0;
};

// A text from the file as a value: quoted when it holds spaces, quotes or bytes
// that are not printable (those as \xNN), so that a line always splits on spaces.
std::string Quoted(const std::string& text)
{
    bool plain = !text.empty();
    for (unsigned char c : text)
        plain = plain && c > 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '=';
    if (plain)
        return text;
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string ValueText(const Mpeg4BoxField& f)
{
    switch (f.kind) {
    case Mpeg4BoxField::Unsigned:
        return std::to_string(f.qwValue);
    case Mpeg4BoxField::Signed:
        return std::to_string(f.llValue);
    case Mpeg4BoxField::Text:
        return Quoted(f.text);
    case Mpeg4BoxField::Texts: {
        std::string out;
        for (const std::string& t : f.texts)
            out += (out.empty() ? "" : ",") + Quoted(t);
        return out.empty() ? "\"\"" : out;
    }
    case Mpeg4BoxField::Records:
        return std::to_string(f.records.size());
    }
    return "";
}

std::string FieldsText(const std::vector<Mpeg4BoxField>& fields)
{
    std::string out;
    for (const Mpeg4BoxField& f : fields)
        if (f.kind != Mpeg4BoxField::Records)
            out += " " + f.name + "=" + ValueText(f);
    return out;
}

JsonValue FieldJson(const Mpeg4BoxField& f)
{
    switch (f.kind) {
    case Mpeg4BoxField::Unsigned:
        return f.qwValue;
    case Mpeg4BoxField::Signed:
        return f.llValue;
    case Mpeg4BoxField::Text:
        return f.text;
    case Mpeg4BoxField::Texts:
        return f.texts;
    case Mpeg4BoxField::Records: {
        JsonValue list = JsonValue::array();
        for (const auto& record : f.records) {
            JsonValue item = JsonValue::object();
            for (const Mpeg4BoxField& x : record)
                item[x.name] = FieldJson(x);
            list.push_back(item);
        }
        return list;
    }
    }
    return nullptr;
}

} // namespace

Mpeg4BoxDump ReadBoxes(ByteProvider& provider)
{
    ProviderSource source(provider);
    Mpeg4BoxDump dump;
    auto dumper = std::make_unique<CMpeg4BoxDumper>();
    dumper->Dump(&source, &dump);
    return dump;
}

std::string BoxesText(const Mpeg4BoxDump& dump)
{
    std::string out;
    for (const Mpeg4BoxEntry& e : dump.entries) {
        std::string indent(size_t(e.dwDepth) * 2, ' ');
        out += indent + Quoted(e.type) + " offset=" + std::to_string(e.llOffset) + " size=" + std::to_string(e.qwSize) +
               " header=" + std::to_string(e.dwHeaderSize) + FieldsText(e.fields);
        if (!e.error.empty())
            out += " error=" + Quoted(e.error);
        out += "\n";
        for (const Mpeg4BoxField& f : e.fields)
            if (f.kind == Mpeg4BoxField::Records)
                for (const auto& record : f.records)
                    out += indent + "  -" + FieldsText(record) + "\n";
    }
    return out;
}

std::string BoxesJson(const std::string& file, const Mpeg4BoxDump& dump)
{
    JsonValue top = JsonValue::object();
    top["file"] = file;
    top["size"] = dump.llFileLength;
    // Each box's object is built at its depth; the path from the top level to the box
    // last added is kept as indexes, so nesting costs nothing per box.
    JsonValue boxes = JsonValue::array();
    std::vector<JsonValue*> path;
    for (const Mpeg4BoxEntry& e : dump.entries) {
        JsonValue box = JsonValue::object();
        box["type"] = e.type;
        box["offset"] = e.llOffset;
        box["size"] = e.qwSize;
        box["header_size"] = e.dwHeaderSize;
        for (const Mpeg4BoxField& f : e.fields)
            box[f.name] = FieldJson(f);
        if (!e.error.empty())
            box["error"] = e.error;
        path.resize(std::min<size_t>(path.size(), e.dwDepth));
        JsonValue* list = &boxes;
        if (!path.empty()) {
            JsonValue& parent = *path.back();
            if (!parent.contains("children"))
                parent["children"] = JsonValue::array();
            list = &parent["children"];
        }
        list->push_back(std::move(box));
        path.push_back(&list->back());
    }
    top["boxes"] = std::move(boxes);
    if (!dump.stopReason.empty())
        top["error"] = dump.stopReason;
    return JsonLine(top);
}

} // namespace host
