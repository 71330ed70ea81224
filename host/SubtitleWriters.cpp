// The subtitle writers of demux: SubRip, WebVTT and one TTML document, from the cues
// a subtitle pin delivers (UTF-8 text, each with its start and stop time).
#include "host/CodecWriters.h"

#include <cstdio>

namespace host {

std::string CueTime(int64_t t, char separator)
{
    if (t < 0)
        t = 0;
    // Rounded without adding to t first, which could overflow for the latest times.
    const int64_t ms = t / 10000 + (t % 10000 >= 5000 ? 1 : 0);
    char s[40];
    std::snprintf(s, sizeof(s), "%02lld:%02lld:%02lld%c%03lld", (long long)(ms / 3600000), (long long)(ms / 60000 % 60),
                  (long long)(ms / 1000 % 60), separator, (long long)(ms % 1000));
    return s;
}

namespace {

// The cue's text with its line ends as LF, none at its start or end and no empty line
// inside: SubRip and WebVTT readers end a cue at its first empty line, and take what
// follows for the next cue. WebVTT does not allow "-->" in cue text either (a reader
// takes its line for a cue's timing), so its '>' is written as its entity there.
std::string CueText(const uint8_t* data, size_t length, bool vtt)
{
    std::string s;
    s.reserve(length);
    for (size_t i = 0; i < length; i++) {
        char c = char(data[i]);
        if (c == '\r') {
            if (i + 1 < length && data[i + 1] == '\n')
                continue;
            c = '\n';
        }
        if (c == '\n' && (s.empty() || s.back() == '\n'))
            continue;
        if (vtt && c == '>' && s.size() >= 2 && s.compare(s.size() - 2, 2, "--") == 0) {
            s += "&gt;";
            continue;
        }
        s += c;
    }
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// SubRip and WebVTT: one numbered (SubRip) or plain (WebVTT) block per cue.
class CueWriter : public SinkWriter {
public:
    CueWriter(std::unique_ptr<ByteSink> sink, bool vtt, std::string header)
        : SinkWriter(std::move(sink)), vtt_(vtt), header_(std::move(header))
    {
    }
    bool write(const uint8_t* data, size_t length) override { return writeTimed(data, length, false, 0, 0); }
    bool writeTimed(const uint8_t* data, size_t length, bool hasTimes, int64_t start, int64_t stop) override
    {
        const std::string text = CueText(data, length, vtt_);
        // A cue without times cannot be placed; an empty one shows nothing.
        if (!hasTimes || text.empty()) {
            skipped_++;
            return true;
        }
        if (!headed_ && !head())
            return false;
        std::string block;
        if (!vtt_)
            block += std::to_string(++count_) + "\n";
        block += CueTime(start, vtt_ ? '.' : ',') + " --> " + CueTime(stop > start ? stop : start, vtt_ ? '.' : ',') +
                 "\n" + text + "\n\n";
        return put(reinterpret_cast<const uint8_t*>(block.data()), block.size());
    }
    bool finish() override { return (headed_ || head()) && close(); }
    bool restart() override
    {
        headed_ = false;
        count_ = 0;
        return SinkWriter::restart();
    }

private:
    bool head()
    {
        headed_ = true;
        if (!vtt_)
            return true;
        std::string h = header_.empty() ? std::string("WEBVTT") : header_;
        while (!h.empty() && (h.back() == '\n' || h.back() == '\r'))
            h.pop_back();
        h += "\n\n";
        return put(reinterpret_cast<const uint8_t*>(h.data()), h.size());
    }

    bool vtt_;
    std::string header_;
    bool headed_ = false;
    uint64_t count_ = 0;
};

// The TTML documents are kept until the end, then merged into one.
class TtmlWriter : public SinkWriter {
public:
    TtmlWriter(std::unique_ptr<ByteSink> sink, std::string ns) : SinkWriter(std::move(sink)), ns_(std::move(ns)) {}
    bool write(const uint8_t* data, size_t length) override
    {
        if (length)
            docs_.emplace_back(reinterpret_cast<const char*>(data), length);
        return true;
    }
    bool finish() override
    {
        // A track without a document still makes a TTML document, one with no cue:
        // an empty file is no XML document a reader takes.
        const std::string doc = docs_.empty() ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tt xmlns=\"" + ns_ +
                                                    "\"><body/></tt>\n"
                                              : MergeTtmlDocuments(docs_);
        return put(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()) && close();
    }
    bool restart() override
    {
        docs_.clear();
        return SinkWriter::restart();
    }

private:
    std::string ns_;
    std::vector<std::string> docs_;
};

// The text of the WebVTT header a subtitle format block carries behind its
// SUBTITLEINFO (dwOffset little-endian at its start), when it is one.
std::string VttHeader(const std::vector<uint8_t>& format)
{
    const uint32_t offset = FormatLe32(format, 0);
    if (offset < 8 || offset >= format.size())
        return std::string();
    std::string h(reinterpret_cast<const char*>(format.data()) + offset, format.size() - offset);
    return h.compare(0, 6, "WEBVTT") == 0 ? h : std::string();
}

bool NameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || (unsigned char)c >= 0x80;
}

// The namespace a TTML format block carries behind its SUBTITLEINFO (the entry's
// strings one a line, the namespace first), or TTML's own.
std::string TtmlNamespace(const std::vector<uint8_t>& format)
{
    const uint32_t offset = FormatLe32(format, 0);
    std::string ns;
    if (offset >= 8 && offset < format.size()) {
        for (size_t i = offset; i < format.size() && format[i] != '\n'; i++)
            ns += char(format[i]);
    }
    const bool bPlain = !ns.empty() && ns.find_first_of("\"<>&") == std::string::npos;
    return bPlain ? ns : std::string("http://www.w3.org/ns/ttml");
}

// [begin, end) of what lies inside the document's body element and its end tag, or
// false. The element may have a namespace prefix (<tt:body>, as EBU-TT documents
// write it), and its end tag space before its '>'.
bool BodyInside(const std::string& doc, size_t* begin, size_t* end)
{
    std::string name;
    size_t open = doc.find('<');
    for (; open != std::string::npos; open = doc.find('<', open + 1)) {
        size_t at = open + 1, colon = std::string::npos;
        while (at < doc.size() && (NameChar(doc[at]) || doc[at] == ':')) {
            if (doc[at] == ':')
                colon = at;
            at++;
        }
        const size_t local = colon == std::string::npos ? open + 1 : colon + 1;
        if (at < doc.size() && at - local == 4 && doc.compare(local, 4, "body") == 0 &&
            (doc[at] == '>' || doc[at] == '/' || doc[at] == ' ' || doc[at] == '\t' || doc[at] == '\n' ||
             doc[at] == '\r')) {
            name = doc.substr(open + 1, at - open - 1);
            break;
        }
    }
    if (open == std::string::npos)
        return false;
    const size_t gt = doc.find('>', open);
    if (gt == std::string::npos || doc[gt - 1] == '/')
        return false;
    const std::string endTag = "</" + name;
    for (size_t close = doc.rfind(endTag); close != std::string::npos && close > gt;
         close = doc.rfind(endTag, close - 1)) {
        size_t at = close + endTag.size();
        while (at < doc.size() && (doc[at] == ' ' || doc[at] == '\t' || doc[at] == '\n' || doc[at] == '\r'))
            at++;
        if (at < doc.size() && doc[at] == '>') {
            *begin = gt + 1;
            *end = close;
            return true;
        }
    }
    return false;
}

// Where the document's root element ends, after its end tag found from "from" on, or
// the document's end when it has none. What a sample holds after its document (the
// images of an image subtitle, each in its own part of the sample) is not XML.
size_t RootEnd(const std::string& doc, size_t from)
{
    size_t open = doc.find('<');
    while (open != std::string::npos && open + 1 < doc.size() && (doc[open + 1] == '?' || doc[open + 1] == '!'))
        open = doc.find('<', open + 1);
    if (open == std::string::npos)
        return doc.size();
    size_t at = open + 1;
    while (at < doc.size() && (NameChar(doc[at]) || doc[at] == ':'))
        at++;
    const std::string endTag = "</" + doc.substr(open + 1, at - open - 1);
    for (size_t close = doc.find(endTag, from); close != std::string::npos; close = doc.find(endTag, close + 1)) {
        at = close + endTag.size();
        while (at < doc.size() && (doc[at] == ' ' || doc[at] == '\t' || doc[at] == '\n' || doc[at] == '\r'))
            at++;
        if (at < doc.size() && doc[at] == '>')
            return at + 1;
    }
    return doc.size();
}

} // namespace

std::string MergeTtmlDocuments(const std::vector<std::string>& docs)
{
    if (docs.empty())
        return std::string();
    // The frame is the first document with a body to hold the others' bodies: one
    // before it that has none (a gap's <body/>, a sample that is not XML) holds no
    // cue, and taking it for the frame would lose every cue after it.
    size_t first = 0, b0 = 0, e0 = 0;
    while (first < docs.size() && !BodyInside(docs[first], &b0, &e0))
        first++;
    if (first == docs.size())
        return docs[0];
    std::string merged = docs[first].substr(0, e0);
    for (size_t i = first + 1; i < docs.size(); i++) {
        size_t b = 0, e = 0;
        if (BodyInside(docs[i], &b, &e))
            merged.append(docs[i], b, e - b);
    }
    merged.append(docs[first], e0, RootEnd(docs[first], e0) - e0);
    return merged;
}

std::unique_ptr<StreamWriter> MakeSrtWriter(const StreamFormat&, std::unique_ptr<ByteSink> sink)
{
    return std::make_unique<CueWriter>(std::move(sink), false, std::string());
}

std::unique_ptr<StreamWriter> MakeVttWriter(const StreamFormat& format, std::unique_ptr<ByteSink> sink)
{
    return std::make_unique<CueWriter>(std::move(sink), true, VttHeader(format.format));
}

std::unique_ptr<StreamWriter> MakeTtmlWriter(const StreamFormat& format, std::unique_ptr<ByteSink> sink)
{
    return std::make_unique<TtmlWriter>(std::move(sink), TtmlNamespace(format.format));
}

} // namespace host
