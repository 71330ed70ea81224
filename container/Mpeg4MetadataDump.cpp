// The box dump's view of the metadata boxes: the open's readers run over the box
// alone, their results turned into fields.
#include "container/Mpeg4MetadataDump.h"

#include "container/Mpeg4Metadata.h"

#include <cstdio>
#include <cstring>

namespace {

typedef std::vector<Mpeg4BoxField> Fields;

void AddNotes(Fields* f, const Mpeg4Metadata& m)
{
    if (m.notes.empty())
        return;
    Mpeg4BoxField x;
    x.name = "notes";
    x.kind = Mpeg4BoxField::Texts;
    x.texts = m.notes;
    f->push_back(x);
}

void AddTags(Fields* f, const Mpeg4Metadata& m)
{
    if (m.tags.empty())
        return;
    Mpeg4BoxField items;
    items.name = "tags";
    items.kind = Mpeg4BoxField::Records;
    for (size_t i = 0; i < m.tags.size() && i < MPEG4_BOX_DUMP_LIST; i++) {
        Fields e;
        Mpeg4AddTextField(&e, "name", m.tags[i].name);
        Mpeg4AddTextField(&e, "value", m.tags[i].value);
        items.records.push_back(e);
    }
    f->push_back(items);
}

bool Is(const char* t, const char* s)
{
    return memcmp(t, s, 4) == 0;
}

} // namespace

bool Mpeg4HasMetadataFields(const char* t)
{
    static const char* const kTypes[] = {"meta", "chpl", "pasp", "colr", "mdcv", "clli", "fiel", "titl", "auth",
                                         "perf", "gnre", "dscp", "cprt", "yrrc", "albm", nullptr};
    for (const char* const* p = kTypes; *p; p++)
        if (Is(t, *p))
            return true;
    return (BYTE)t[0] == 0xA9;
}

void Mpeg4MetadataFields(const char* t, CMpeg4BoxReader body, bool bTruncated, std::vector<Mpeg4BoxField>* f)
{
    Mpeg4Metadata m;
    if (Is(t, "meta")) {
        Mpeg4ReadMeta(body, &m);
        AddTags(f, m);
        if (!m.coverFormat.empty()) {
            Mpeg4AddTextField(f, "cover_format", m.coverFormat);
            Mpeg4AddField(f, "cover_size", m.cover.size());
        }
        if (bTruncated)
            m.notes.push_back("only the first " + std::to_string(MPEG4_BOX_DUMP_METADATA_READ) + " bytes are shown");
        AddNotes(f, m);
        return;
    }
    if (Is(t, "chpl")) {
        Mpeg4ReadChpl(body, &m);
        Mpeg4AddField(f, "chapter_count", m.chapters.size());
        Mpeg4BoxField list;
        list.name = "chapters";
        list.kind = Mpeg4BoxField::Records;
        for (size_t i = 0; i < m.chapters.size() && i < MPEG4_BOX_DUMP_LIST; i++) {
            Fields e;
            Mpeg4AddField(&e, "start", (ULONGLONG)m.chapters[i].llStart);
            Mpeg4AddTextField(&e, "title", m.chapters[i].title);
            list.records.push_back(e);
        }
        f->push_back(list);
        AddNotes(f, m);
        return;
    }
    // The picture boxes and udta's texts: their readers walk a list of boxes, so the
    // box is handed over with its header put back in front.
    const size_t cb = body.Left();
    std::vector<BYTE> whole(8 + cb);
    const DWORD dwSize = (DWORD)whole.size();
    whole[0] = (BYTE)(dwSize >> 24);
    whole[1] = (BYTE)(dwSize >> 16);
    whole[2] = (BYTE)(dwSize >> 8);
    whole[3] = (BYTE)dwSize;
    memcpy(&whole[4], t, 4);
    if (cb)
        memcpy(&whole[8], body.Position(), cb);
    CMpeg4BoxReader list(whole.data(), whole.size(), t, nullptr);
    if (Is(t, "pasp") || Is(t, "colr") || Is(t, "mdcv") || Is(t, "clli") || Is(t, "fiel")) {
        Mpeg4TrackPicture p;
        Mpeg4ReadPictureBoxes(list, &p, &m);
        if (p.dwSarNum) {
            Mpeg4AddField(f, "h_spacing", p.dwSarNum);
            Mpeg4AddField(f, "v_spacing", p.dwSarDen);
        }
        if (!p.colourType.empty()) {
            Mpeg4AddTextField(f, "colour_type", p.colourType);
            if (p.colourType == "nclx" || p.colourType == "nclc") {
                Mpeg4AddField(f, "colour_primaries", p.wPrimaries);
                Mpeg4AddField(f, "transfer_characteristics", p.wTransfer);
                Mpeg4AddField(f, "matrix_coefficients", p.wMatrix);
                if (p.colourType == "nclx")
                    Mpeg4AddField(f, "full_range", p.bFullRange);
            } else {
                Mpeg4AddField(f, "icc_profile_size", p.dwIccSize);
            }
        }
        if (p.bMdcv) {
            char text[96];
            snprintf(text, sizeof(text), "%u,%u %u,%u %u,%u", p.wDisplayPrimaries[0], p.wDisplayPrimaries[1],
                     p.wDisplayPrimaries[2], p.wDisplayPrimaries[3], p.wDisplayPrimaries[4], p.wDisplayPrimaries[5]);
            Mpeg4AddTextField(f, "display_primaries", text);
            snprintf(text, sizeof(text), "%u,%u", p.wWhitePoint[0], p.wWhitePoint[1]);
            Mpeg4AddTextField(f, "white_point", text);
            Mpeg4AddField(f, "max_luminance", p.dwMaxLuminance);
            Mpeg4AddField(f, "min_luminance", p.dwMinLuminance);
        }
        if (!p.fieldOrder.empty())
            Mpeg4AddTextField(f, "field_order", p.fieldOrder);
        if (p.bClli) {
            Mpeg4AddField(f, "max_content_light_level", p.wMaxCll);
            Mpeg4AddField(f, "max_pic_average_light_level", p.wMaxFall);
        }
        AddNotes(f, m);
        return;
    }
    Mpeg4ReadUdta(list, &m);
    AddTags(f, m);
    AddNotes(f, m);
}
