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

namespace {

std::vector<uint8_t> FirstBytes(ByteProvider& provider, uint32_t count)
{
    std::vector<uint8_t> bytes(count);
    uint32_t got = 0;
    if (FAILED(provider.read(0, count, bytes.data(), &got)))
        got = 0;
    bytes.resize(std::min(got, count));
    return bytes;
}

bool StartsWith(const std::vector<uint8_t>& bytes, size_t at, const char* text, size_t length)
{
    return bytes.size() >= at + length && std::equal(text, text + length, bytes.begin() + long(at),
                                                      [](char a, uint8_t b) { return uint8_t(a) == b; });
}

template <size_t N> bool StartsWith(const std::vector<uint8_t>& bytes, size_t at, const char (&text)[N])
{
    return StartsWith(bytes, at, text, N - 1);
}

// Signatures of the files people most often mistake for a movie here, by their
// leading bytes.
std::string KnownForm(const std::vector<uint8_t>& b)
{
    if (StartsWith(b, 0, "\x1A\x45\xDF\xA3")) {
        const std::string head(b.begin(), b.end());
        if (head.find("webm") != std::string::npos)
            return "a WebM file";
        return "a Matroska file";
    }
    if (StartsWith(b, 0, "ID3"))
        return "an MP3 file with an ID3 tag";
    if (b.size() >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0) {
        unsigned layer = (b[1] >> 1) & 3;
        if (layer != 0 && ((b[1] >> 3) & 3) != 1)
            return layer == 1 ? "an MP3 file" : "an MPEG audio file";
        if (layer == 0 && (b[1] & 0xF0) == 0xF0)
            return "an AAC file in ADTS form";
    }
    if (StartsWith(b, 0, "\x89PNG\r\n\x1A\n"))
        return "a PNG image";
    if (StartsWith(b, 0, "\xFF\xD8\xFF"))
        return "a JPEG image";
    if (StartsWith(b, 0, "GIF87a") || StartsWith(b, 0, "GIF89a"))
        return "a GIF image";
    if (StartsWith(b, 0, "RIFF")) {
        if (StartsWith(b, 8, "WAVE"))
            return "a WAV file";
        if (StartsWith(b, 8, "AVI "))
            return "an AVI file";
        if (StartsWith(b, 8, "WEBP"))
            return "a WebP image";
        return "a RIFF file";
    }
    if (StartsWith(b, 0, "RF64"))
        return "an RF64 (WAV) file";
    if (StartsWith(b, 0, "OggS"))
        return "an Ogg file";
    if (StartsWith(b, 0, "fLaC"))
        return "a FLAC file";
    if (StartsWith(b, 0, "#!AMR"))
        return "an AMR file";
    if (StartsWith(b, 0, "caff"))
        return "a CAF file";
    if (StartsWith(b, 0, "DKIF"))
        return "an IVF file";
    if (StartsWith(b, 0, "FLV"))
        return "an FLV file";
    if (StartsWith(b, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"))
        return "an ASF (WMV/WMA) file";
    if (StartsWith(b, 0, "\0\0\x01\xBA"))
        return "an MPEG program stream";
    if (b.size() > 188 && b[0] == 0x47 && b[188] == 0x47)
        return "an MPEG transport stream";
    if (StartsWith(b, 0, "%PDF"))
        return "a PDF document";
    if (StartsWith(b, 0, "PK\x03\x04"))
        return "a ZIP archive";
    if (StartsWith(b, 0, "\x1F\x8B"))
        return "a gzip archive";
    if (StartsWith(b, 0, "\x7F" "ELF"))
        return "an ELF program";
    return "";
}

// The header of a box: a 32-bit size that a box can have (0 runs to the end of the
// file, 1 has a 64-bit size behind the type) and a type of printable characters (©
// too, as QuickTime's metadata types have).
bool LooksLikeBoxHeader(const std::vector<uint8_t>& b)
{
    if (b.size() < 8)
        return false;
    uint32_t size = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    if (size >= 2 && size < 8)
        return false;
    for (size_t i = 4; i < 8; i++)
        if ((b[i] < 0x20 || b[i] > 0x7E) && b[i] != 0xA9)
            return false;
    return true;
}

} // namespace

bool IsRawPcmStream(ByteProvider& provider) { return StartsWith(FirstBytes(provider, 4), 0, "MUTA"); }

std::string ForeignFormat(ByteProvider& provider)
{
    const std::vector<uint8_t> b = FirstBytes(provider, 512);
    if (b.empty())
        return provider.size() == 0 ? "it is empty" : "";
    if (StartsWith(b, 0, "MUTA"))
        return "";
    std::string known = KnownForm(b);
    if (!known.empty())
        return "it looks like " + known;
    if (LooksLikeBoxHeader(b)) {
        // Words read as a header too ("not a movie"): a box of text is no box.
        bool text = std::all_of(b.begin(), b.end(),
                                [](uint8_t c) { return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t'; });
        return text ? "it looks like text" : "";
    }
    if (std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == 0; }))
        return "it starts with zero bytes";
    // Start codes where a box would have its size (checked after the box header,
    // whose size 1 begins the same way).
    if (StartsWith(b, 0, "\0\0\0\x01") || StartsWith(b, 0, "\0\0\x01"))
        return "it looks like a video elementary stream";
    return "it does not start with a box";
}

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
