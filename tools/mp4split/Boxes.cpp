// The box dump in the program's two forms.
#include "tools/mp4split/Boxes.h"

#include "host/Json.h"
#include "tools/mp4split/ParserSource.h"

#include <cstdio>
#include <memory>

namespace mp4split {
namespace {

// A text from the file as a value: quoted when it holds spaces, quotes or bytes
// that are not printable (those as \xNN), so that a line always splits on spaces.
std::string Quoted(const std::string& text)
{
    // An empty text starts as not plain, so it comes out as a pair of quotes and its name=value
    // field still shows a value.
    bool plain = !text.empty();
    // Reading bytes as unsigned keeps those from 0x80 up above the 0x7F limit; as a signed char
    // they would compare as negative.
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
            // Four characters and the terminator fit: byte 0xA9 becomes \xA9.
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
        // An empty result marks the first item, which works because Quoted never returns an empty
        // string: isom and mp42 give isom,mp42.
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

// Each field brings its own leading space, so the result can follow other text directly. Records
// are skipped because BoxesText puts them on lines of their own.
std::string FieldsText(const std::vector<Mpeg4BoxField>& fields)
{
    std::string out;
    for (const Mpeg4BoxField& f : fields)
        if (f.kind != Mpeg4BoxField::Records)
            out += " " + f.name + "=" + ValueText(f);
    return out;
}

// Calls itself for the fields inside a record, so a Records field becomes an array with one object
// per record. Within a record, a repeated name keeps only its last value.
host::JsonValue FieldJson(const Mpeg4BoxField& f)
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
        host::JsonValue list = host::JsonValue::array();
        for (const auto& record : f.records) {
            host::JsonValue item = host::JsonValue::object();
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

// The result of the read is found in the dump itself: stopReason is empty unless the reading
// stopped early, and the boxes listed by then can still be printed.
Mpeg4BoxDump ReadBoxes(host::ByteProvider& provider)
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
        // The entries are a flat list, and depth alone shows the nesting: a box at depth 2 is
        // indented four spaces, its record lines two more and a dash.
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
    host::JsonValue top = host::JsonValue::object();
    top["file"] = file;
    top["size"] = dump.llFileLength;
    // Each box's object is built at its depth; the path from the top level to the box
    // last added is kept as indexes, so nesting costs nothing per box.
    host::JsonValue boxes = host::JsonValue::array();
    // Pointers to the open boxes, outermost first. They point into the arrays being built, so
    // boxes must not be moved before the loop ends.
    std::vector<host::JsonValue*> path;
    for (const Mpeg4BoxEntry& e : dump.entries) {
        host::JsonValue box = host::JsonValue::object();
        box["type"] = e.type;
        box["offset"] = e.llOffset;
        box["size"] = e.qwSize;
        box["header_size"] = e.dwHeaderSize;
        for (const Mpeg4BoxField& f : e.fields)
            box[f.name] = FieldJson(f);
        if (!e.error.empty())
            box["error"] = e.error;
        // Cuts the path back to the new box's ancestors. For depths 0, 1, 2, 1 the last box finds
        // three entries and keeps one, so it becomes the second child of the first box. This also
        // drops pointers to earlier siblings, which the push below may relocate. The minimum keeps
        // a depth that skips a level from adding null pointers; such a box goes under the deepest
        // one known.
        path.resize(std::min<size_t>(path.size(), e.dwDepth));
        host::JsonValue* list = &boxes;
        if (!path.empty()) {
            host::JsonValue& parent = *path.back();
            // The array is made with the first child, so a box without children has no such key.
            if (!parent.contains("children"))
                parent["children"] = host::JsonValue::array();
            list = &parent["children"];
        }
        list->push_back(std::move(box));
        path.push_back(&list->back());
    }
    top["boxes"] = std::move(boxes);
    // This is the reason the whole reading stopped, apart from the errors noted on single boxes.
    if (!dump.stopReason.empty())
        top["error"] = dump.stopReason;
    return host::JsonLine(top);
}

} // namespace mp4split
