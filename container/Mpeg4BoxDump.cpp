// The box dump: the parser's own tree builder, then one short reader per box type
// whose fields are shown, each over the bounded cursor of that box's first bytes.
#include "container/Mpeg4BoxDump.h"
#include "container/Mpeg4MetadataDump.h"

#include "container/Mpeg4BoxReader.h"
#include "container/Mpeg4FragmentBoxes.h"
#include "container/Mpeg4HeaderBoxes.h"
#include "container/Mpeg4Protection.h"
#include "container/config/Mpeg4Config.h"

#include <cstring>

void Mpeg4AddField(std::vector<Mpeg4BoxField>* f, const char* name, ULONGLONG value)
{
    Mpeg4BoxField x;
    x.name = name;
    x.kind = Mpeg4BoxField::Unsigned;
    x.qwValue = value;
    f->push_back(x);
}

void Mpeg4AddTextField(std::vector<Mpeg4BoxField>* f, const char* name, const std::string& text)
{
    Mpeg4BoxField x;
    x.name = name;
    x.kind = Mpeg4BoxField::Text;
    x.text = text;
    f->push_back(x);
}

namespace {

typedef std::vector<Mpeg4BoxField> Fields;

void AddSigned(Fields* f, const char* name, LONGLONG value)
{
    Mpeg4BoxField x;
    x.name = name;
    x.kind = Mpeg4BoxField::Signed;
    x.llValue = value;
    f->push_back(x);
}

std::string FourCCText(DWORD dwType)
{
    char s[5] = {(char)(dwType & 0xFF), (char)((dwType >> 8) & 0xFF), (char)((dwType >> 16) & 0xFF),
                 (char)(dwType >> 24), 0};
    return std::string(s, 4);
}

bool IsOneOf(const char* pType, const char* const* pList)
{
    for (; *pList; ++pList)
        if (memcmp(pType, *pList, 4) == 0)
            return true;
    return false;
}

const char* const kVisualEntries[] = {"avc1", "avc3", "hvc1", "hev1", "mp4v", "s263", "av01", "vp08",
                                      "vp09", "encv", "mjpg", "jpeg", nullptr};
const char* const kAudioEntries[] = {"mp4a", "samr", "sawb", "twos", "sowt", "Opus", "fLaC", "ac-3",
                                     "ec-3", "enca", ".mp3", "lpcm", "alac", "ulaw", "alaw", nullptr};
// Boxes whose only key field is their entry count, after version and flags.
const char* const kCountedTables[] = {"stts", "ctts", "stsc", "stco", "co64", "stss", "stsd", "dref", nullptr};

// ftyp: brands.
void ReadFtyp(CMpeg4BoxReader& r, Fields* f)
{
    Mpeg4Ftyp ftyp;
    if (!Mpeg4ReadFtyp(r, &ftyp))
        return;
    Mpeg4AddTextField(f, "major_brand", FourCCText(ftyp.dwMajorBrand));
    Mpeg4AddField(f, "minor_version", ftyp.dwMinorVersion);
    Mpeg4BoxField brands;
    brands.name = "compatible_brands";
    brands.kind = Mpeg4BoxField::Texts;
    for (DWORD i = 0; i < ftyp.dwBrandCount; i++)
        brands.texts.push_back(FourCCText(ftyp.Brands[i]));
    f->push_back(brands);
}

// mvhd and mdhd: the times and the time scale; mdhd also its language.
void ReadMovieOrMediaHeader(CMpeg4BoxReader& r, bool bMedia, Fields* f)
{
    Mpeg4MediaHeader h;
    if (bMedia)
        Mpeg4ReadMdhd(r, &h);
    else
        Mpeg4ReadMvhd(r, &h);
    if (h.bReached >= MPEG4_READ_VERSION)
        Mpeg4AddField(f, "version", h.bVersion);
    if (h.bReached >= MPEG4_READ_MAIN) {
        Mpeg4AddField(f, "creation_time", h.qwCreationTime);
        Mpeg4AddField(f, "time_scale", h.dwTimeScale);
        Mpeg4AddField(f, "duration", h.qwDuration);
    }
    if (h.bReached >= MPEG4_READ_ALL) {
        if (bMedia)
            Mpeg4AddTextField(f, "language", Mpeg4LanguageText(h.wLanguage));
        else
            Mpeg4AddField(f, "next_track_id", h.dwNextTrackID);
    }
}

// tkhd: track ID, duration and the picture size (16.16, integer part).
void ReadTkhd(CMpeg4BoxReader& r, Fields* f)
{
    Mpeg4Tkhd tkhd;
    Mpeg4ReadTkhd(r, &tkhd);
    if (tkhd.bReached >= MPEG4_READ_VERSION) {
        Mpeg4AddField(f, "version", tkhd.bVersion);
        Mpeg4AddField(f, "flags", tkhd.dwFlags);
    }
    if (tkhd.bReached >= MPEG4_READ_MAIN) {
        Mpeg4AddField(f, "track_id", tkhd.dwTrackID);
        Mpeg4AddField(f, "duration", tkhd.qwDuration);
    }
    if (tkhd.bReached >= MPEG4_READ_ALL) {
        Mpeg4AddField(f, "width", tkhd.dwWidth >> 16);
        Mpeg4AddField(f, "height", tkhd.dwHeight >> 16);
    }
}

// hdlr: handler type and name (a zero-terminated text; old files give a counted one).
void ReadHdlr(CMpeg4BoxReader& r, Fields* f)
{
    Mpeg4Hdlr hdlr;
    Mpeg4ReadHdlr(r, &hdlr);
    if (hdlr.bReached >= MPEG4_READ_MAIN)
        Mpeg4AddTextField(f, "handler_type", FourCCText(hdlr.dwHandlerType));
    if (hdlr.bReached >= MPEG4_READ_ALL)
        Mpeg4AddTextField(f, "name", std::string((const char*)hdlr.pName, hdlr.cbName));
}

// mehd: the fragmented movie's whole duration.
void ReadMehd(CMpeg4BoxReader& r, Fields* f)
{
    Mpeg4Mehd mehd;
    if (Mpeg4ReadMehd(r, &mehd)) {
        Mpeg4AddField(f, "version", mehd.bVersion);
        Mpeg4AddField(f, "fragment_duration", mehd.qwFragmentDuration);
    }
}

// A counted box's version and entry count, shown; false when the box is too short.
bool ReadCountHeader(CMpeg4BoxReader& r, Fields* f, BYTE* pbVersion, DWORD* pdwCount)
{
    Mpeg4TableHeader h;
    if (!Mpeg4ReadTableHeader(r, &h))
        return false;
    *pbVersion = h.bVersion;
    *pdwCount = h.dwEntryCount;
    Mpeg4AddField(f, "version", *pbVersion);
    Mpeg4AddField(f, "entry_count", *pdwCount);
    return true;
}

// The counted tables and the sample description: version and entry count.
void ReadCounted(CMpeg4BoxReader& r, Fields* f)
{
    BYTE bVersion = 0;
    DWORD dwCount = 0;
    ReadCountHeader(r, f, &bVersion, &dwCount);
}

void ReadStsz(CMpeg4BoxReader& r, bool bCompact, Fields* f)
{
    Mpeg4SampleSizeHeader h;
    if (!Mpeg4ReadSampleSizeHeader(r, bCompact, &h))
        return;
    if (bCompact)
        Mpeg4AddField(f, "field_size", h.dwFieldSize);
    else
        Mpeg4AddField(f, "sample_size", h.dwSampleSize);
    Mpeg4AddField(f, "sample_count", h.dwSampleCount);
}

// elst: every entry up to the shown number (times in movie units, media times in
// media units, -1 for an empty edit).
void ReadElst(CMpeg4BoxReader& r, Fields* f)
{
    BYTE bVersion = 0;
    DWORD dwCount = 0;
    if (!ReadCountHeader(r, f, &bVersion, &dwCount))
        return;
    Mpeg4BoxField entries;
    entries.name = "entries";
    entries.kind = Mpeg4BoxField::Records;
    for (DWORD i = 0; i < dwCount && i < MPEG4_BOX_DUMP_LIST; i++) {
        Mpeg4EditEntry edit = {};
        if (!Mpeg4ReadEditEntry(r, bVersion, &edit))
            break;
        Fields e;
        Mpeg4AddField(&e, "duration", edit.qwDuration);
        AddSigned(&e, "media_time", edit.llMediaTime);
        AddSigned(&e, "media_rate", edit.sRate);
        entries.records.push_back(e);
    }
    f->push_back(entries);
}

void ReadMfhd(CMpeg4BoxReader& r, Fields* f)
{
    Mpeg4Mfhd mfhd;
    if (Mpeg4ReadMfhd(r, &mfhd))
        Mpeg4AddField(f, "sequence_number", mfhd.dwSequence);
}

void ReadTfdt(CMpeg4BoxReader& r, Fields* f)
{
    Mpeg4Tfdt tfdt;
    if (!Mpeg4ReadTfdt(r, &tfdt))
        return;
    Mpeg4AddField(f, "version", tfdt.bVersion);
    Mpeg4AddField(f, "base_media_decode_time", tfdt.qwDecodeTime);
}

// The protection boxes: what the open reads of them. A box read in part shows
// what its bytes held up to there (pssh and senc are long; their counts come first).
std::string HexText(const BYTE* p, size_t cb)
{
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < cb; i++) {
        s += kHex[p[i] >> 4];
        s += kHex[p[i] & 15];
    }
    return s;
}

void ReadProtectionBox(const char* t, CMpeg4BoxReader& r, Fields* f)
{
    auto is = [t](const char* s) { return memcmp(t, s, 4) == 0; };
    if (is("frma")) {
        DWORD dwFormat = 0;
        if (Mpeg4ReadFrma(r, &dwFormat))
            Mpeg4AddTextField(f, "data_format", FourCCText(dwFormat));
    } else if (is("schm")) {
        DWORD dwScheme = 0, dwVersion = 0;
        if (Mpeg4ReadSchm(r, &dwScheme, &dwVersion)) {
            Mpeg4AddTextField(f, "scheme_type", FourCCText(dwScheme));
            Mpeg4AddField(f, "scheme_version", dwVersion);
        }
    } else if (is("tenc")) {
        Mpeg4Protection p = {};
        if (Mpeg4ReadTenc(r, &p)) {
            Mpeg4AddField(f, "is_protected", p.bProtected);
            Mpeg4AddField(f, "iv_size", p.bIvSize);
            Mpeg4AddTextField(f, "kid", HexText(p.Kid, 16));
            Mpeg4AddField(f, "crypt_blocks", p.bCryptBlocks);
            Mpeg4AddField(f, "skip_blocks", p.bSkipBlocks);
            if (p.bConstantIvSize)
                Mpeg4AddTextField(f, "constant_iv", HexText(p.ConstantIv, p.bConstantIvSize));
        }
    } else if (is("pssh")) {
        BYTE bVersion = 0, id[16];
        DWORD dwFlags = 0, dwKids = 0;
        if (r.ReadFullHeader(&bVersion, &dwFlags) && r.ReadBytes(id, 16, "system ID")) {
            Mpeg4AddTextField(f, "system_id", HexText(id, 16));
            const char* pName = Mpeg4DrmSystemName(id);
            Mpeg4AddTextField(f, "system", pName ? pName : "unknown");
            if (bVersion > 0 && r.Read32(&dwKids, "KID count"))
                Mpeg4AddField(f, "kid_count", dwKids);
        }
    } else if (is("senc")) {
        BYTE bVersion = 0;
        DWORD dwFlags = 0, dwCount = 0;
        if (r.ReadFullHeader(&bVersion, &dwFlags) && r.Read32(&dwCount, "sample count")) {
            Mpeg4AddField(f, "flags", dwFlags);
            Mpeg4AddField(f, "sample_count", dwCount);
        }
    } else if (is("saiz")) {
        Mpeg4Saiz saiz;
        if (Mpeg4ReadSaiz(r, &saiz)) {
            Mpeg4AddField(f, "default_sample_info_size", saiz.bDefaultSize);
            Mpeg4AddField(f, "sample_count", saiz.dwCount);
        }
    } else if (is("saio")) {
        Mpeg4Saio saio;
        if (Mpeg4ReadSaio(r, &saio)) {
            Mpeg4AddField(f, "entry_count", saio.dwCount);
            if (saio.dwCount)
                Mpeg4AddField(f, "offset", Mpeg4SaioOffset(&saio, 0));
        }
    }
}

const char* const kProtectionBoxes[] = {"frma", "schm", "tenc", "pssh", "senc", "saiz", "saio", nullptr};

// tfhd and trun: what was read of them, up to a field the box is too short for.
void ReadTfhd(CMpeg4BoxReader& r, Fields* f)
{
    Mpeg4Tfhd tfhd;
    Mpeg4ReadTfhd(r, &tfhd);
    if (!tfhd.bHeader)
        return;
    Mpeg4AddField(f, "flags", tfhd.dwFlags);
    Mpeg4AddField(f, "track_id", tfhd.dwTrackID);
    if (tfhd.dwRead & MPEG4_TFHD_BASE_DATA_OFFSET)
        Mpeg4AddField(f, "base_data_offset", tfhd.qwBaseDataOffset);
    if (tfhd.dwRead & MPEG4_TFHD_DESCRIPTION_INDEX)
        Mpeg4AddField(f, "sample_description_index", tfhd.dwDescIndex);
    if (tfhd.dwRead & MPEG4_TFHD_DEFAULT_DURATION)
        Mpeg4AddField(f, "default_sample_duration", tfhd.dwDefaultDuration);
    if (tfhd.dwRead & MPEG4_TFHD_DEFAULT_SIZE)
        Mpeg4AddField(f, "default_sample_size", tfhd.dwDefaultSize);
}

void ReadTrun(CMpeg4BoxReader& r, Fields* f)
{
    Mpeg4Trun trun;
    Mpeg4ReadTrun(r, &trun);
    if (!trun.bHeader)
        return;
    Mpeg4AddField(f, "version", trun.bVersion);
    Mpeg4AddField(f, "flags", trun.dwFlags);
    Mpeg4AddField(f, "sample_count", trun.dwCount);
    if (trun.dwRead & MPEG4_TRUN_DATA_OFFSET)
        AddSigned(f, "data_offset", trun.lDataOffset);
}

// Sample entries: the data reference, then the picture size or the sound format.
void ReadVisualEntry(CMpeg4BoxReader& r, Fields* f)
{
    Mpeg4VisualEntry v;
    Mpeg4ReadVisualEntry(r, &v);
    if (v.bReached < MPEG4_READ_MAIN)
        return;
    Mpeg4AddField(f, "data_reference_index", v.wDataReferenceIndex);
    Mpeg4AddField(f, "width", v.wWidth);
    Mpeg4AddField(f, "height", v.wHeight);
    if (v.bReached >= MPEG4_READ_ALL && v.cbCompressorName)
        Mpeg4AddTextField(f, "compressor", std::string(v.CompressorName, v.cbCompressorName));
}

void ReadAudioEntry(CMpeg4BoxReader& r, DWORD dwSoundVersion, Fields* f)
{
    Mpeg4AudioEntry a;
    if (!Mpeg4ReadAudioEntry(r, &a, MPEG4_READ_MAIN))
        return;
    Mpeg4AddField(f, "data_reference_index", a.wDataReferenceIndex);
    Mpeg4AddField(f, "version", dwSoundVersion ? dwSoundVersion : a.wVersion);
    Mpeg4AddField(f, "channels", a.wChannels);
    Mpeg4AddField(f, "sample_size", a.wSampleSize);
    Mpeg4AddField(f, "sample_rate", a.dwSampleRate >> 16);
}

// avcC: the profile, compatibility and level bytes and the NAL length size.
void ReadAvcC(CMpeg4BoxReader& r, Fields* f)
{
    Mpeg4AvcConfigHeader h;
    if (!Mpeg4ReadAvcConfigHeader(r, &h))
        return;
    Mpeg4AddField(f, "configuration_version", h.bVersion);
    Mpeg4AddField(f, "profile", h.bProfile);
    Mpeg4AddField(f, "compatibility", h.bCompatibility);
    Mpeg4AddField(f, "level", h.bLevel);
    Mpeg4AddField(f, "nal_length_size", h.bNalLengthSize);
}

// hvcC: general profile space, tier, profile and level, and the NAL length size.
void ReadHvcC(CMpeg4BoxReader& r, Fields* f)
{
    Mpeg4HevcConfigHeader h;
    if (!Mpeg4ReadHevcConfigHeader(r, &h))
        return;
    Mpeg4AddField(f, "configuration_version", h.bVersion);
    Mpeg4AddField(f, "profile_space", h.bProfileSpace);
    Mpeg4AddField(f, "tier", h.bTier);
    Mpeg4AddField(f, "profile", h.bProfile);
    Mpeg4AddField(f, "level", h.bLevel);
    Mpeg4AddField(f, "nal_length_size", h.bNalLengthSize);
}

// A descriptor tag and its expandable size.
bool ReadDescriptorHeader(CMpeg4BoxReader& r, BYTE* pTag, DWORD* pdwSize)
{
    if (!r.Read8(pTag, "descriptor tag"))
        return false;
    DWORD dwSize = 0;
    for (int i = 0; i < 4; i++) {
        BYTE b = 0;
        if (!r.Read8(&b, "descriptor size"))
            return false;
        dwSize = (dwSize << 7) | (b & 0x7F);
        if (!(b & 0x80))
            break;
    }
    *pdwSize = dwSize;
    return true;
}

// esds: the object type of the decoder configuration and, for MPEG-4 audio, the
// audio object type, sampling frequency index and channel configuration that open
// the AudioSpecificConfig.
void ReadEsds(CMpeg4BoxReader& r, Fields* f)
{
    BYTE bVersion = 0, bTag = 0;
    DWORD dwFlags = 0, dwSize = 0;
    if (!r.ReadFullHeader(&bVersion, &dwFlags) || !ReadDescriptorHeader(r, &bTag, &dwSize))
        return;
    if (bTag != MPEG4_ES_DESCRIPTOR_TAG)
        return;
    WORD wEsId = 0;
    BYTE bEsFlags = 0;
    if (!r.Read16(&wEsId, "ES ID") || !r.Read8(&bEsFlags, "ES flags"))
        return;
    if ((bEsFlags & MPEG4_ES_STREAM_DEPENDENCE_FLAG) && !r.Skip(2, "depends-on ES ID"))
        return;
    if (bEsFlags & MPEG4_ES_URL_FLAG) {
        BYTE bUrl = 0;
        if (!r.Read8(&bUrl, "URL length") || !r.Skip(bUrl, "URL"))
            return;
    }
    if ((bEsFlags & MPEG4_ES_OCR_STREAM_FLAG) && !r.Skip(2, "OCR ES ID"))
        return;
    BYTE bObjectType = 0, bStreamType = 0;
    if (!ReadDescriptorHeader(r, &bTag, &dwSize) || bTag != MPEG4_DECODER_CONFIG_TAG || !r.Read8(&bObjectType, "object type") ||
        !r.Read8(&bStreamType, "stream type"))
        return;
    Mpeg4AddField(f, "object_type", bObjectType);
    DWORD dwBuffer = 0, dwMax = 0, dwAverage = 0;
    if (!r.Read24(&dwBuffer, "buffer size") || !r.Read32(&dwMax, "maximum bit rate") ||
        !r.Read32(&dwAverage, "average bit rate"))
        return;
    Mpeg4AddField(f, "max_bitrate", dwMax);
    Mpeg4AddField(f, "avg_bitrate", dwAverage);
    if (bObjectType != MPEG4_OBJECT_AUDIO || !ReadDescriptorHeader(r, &bTag, &dwSize) ||
        bTag != MPEG4_DECODER_SPECIFIC_INFO_TAG)
        return;
    BYTE b0 = 0, b1 = 0;
    if (!r.Read8(&b0, "audio specific config") || !r.Read8(&b1, "audio specific config"))
        return;
    DWORD dwAot = b0 >> 3;
    DWORD dwIndex = ((b0 & 7) << 1) | (b1 >> 7);
    DWORD dwChannels = (b1 >> 3) & 0xF;
    if (dwAot == MPEG4_AUDIO_OBJECT_ESCAPE)
        return; // escaped object types are left to the codec readers
    Mpeg4AddField(f, "audio_object_type", dwAot);
    Mpeg4AddField(f, "sampling_frequency_index", dwIndex);
    Mpeg4AddField(f, "channel_configuration", dwChannels);
}

} // namespace

std::string Mpeg4LanguageText(WORD wLanguage)
{
    char s[4];
    for (int i = 0; i < 3; i++) {
        unsigned c = (wLanguage >> (10 - 5 * i)) & 0x1F;
        if (c < 1 || c > 26)
            return "und";
        s[i] = (char)(0x60 + c);
    }
    s[3] = 0;
    return s;
}

bool CMpeg4BoxDumper::HasFields(const char* t)
{
    static const char* const kOwnFields[] = {"ftyp", "mvhd", "mdhd", "tkhd", "hdlr", "stsz", "stz2", "elst", "mehd",
                                             "mfhd", "tfhd", "tfdt", "trun", "avcC", "hvcC", "esds", nullptr};
    return IsOneOf(t, kOwnFields) || IsOneOf(t, kCountedTables) || IsOneOf(t, kVisualEntries) ||
           IsOneOf(t, kAudioEntries) || IsOneOf(t, kProtectionBoxes) || Mpeg4HasMetadataFields(t);
}

void CMpeg4BoxDumper::ReadFields(const char* t, const BYTE* pBytes, size_t cb, DWORD dwHeaderSize,
                                 DWORD dwSoundVersion, std::vector<Mpeg4BoxField>* f, std::string* pError)
{
    if (cb < dwHeaderSize)
        return;
    char name[5] = {t[0], t[1], t[2], t[3], 0};
    Mpeg4Status text;
    CMpeg4BoxReader r(pBytes + dwHeaderSize, cb - dwHeaderSize, name, &text);
    auto is = [t](const char* s) { return memcmp(t, s, 4) == 0; };
    if (is("ftyp"))
        ReadFtyp(r, f);
    else if (is("mvhd"))
        ReadMovieOrMediaHeader(r, false, f);
    else if (is("mdhd"))
        ReadMovieOrMediaHeader(r, true, f);
    else if (is("tkhd"))
        ReadTkhd(r, f);
    else if (is("hdlr"))
        ReadHdlr(r, f);
    else if (IsOneOf(t, kCountedTables))
        ReadCounted(r, f);
    else if (is("stsz"))
        ReadStsz(r, false, f);
    else if (is("stz2"))
        ReadStsz(r, true, f);
    else if (is("elst"))
        ReadElst(r, f);
    else if (is("mehd"))
        ReadMehd(r, f);
    else if (is("mfhd"))
        ReadMfhd(r, f);
    else if (is("tfhd"))
        ReadTfhd(r, f);
    else if (is("tfdt"))
        ReadTfdt(r, f);
    else if (is("trun"))
        ReadTrun(r, f);
    else if (IsOneOf(t, kVisualEntries))
        ReadVisualEntry(r, f);
    else if (IsOneOf(t, kAudioEntries))
        ReadAudioEntry(r, dwSoundVersion, f);
    else if (is("avcC"))
        ReadAvcC(r, f);
    else if (is("hvcC"))
        ReadHvcC(r, f);
    else if (is("esds"))
        ReadEsds(r, f);
    else if (IsOneOf(t, kProtectionBoxes))
        ReadProtectionBox(t, r, f);
    else if (Mpeg4HasMetadataFields(t))
        Mpeg4MetadataFields(t, r, cb >= MPEG4_BOX_DUMP_METADATA_READ, f);
    if (r.Failed()) {
        *pError = text.Text();
    }
}

void CMpeg4BoxDumper::Walk(const AtomNode* pNode, DWORD dwDepth, Mpeg4BoxDump* pDump, DWORD* pdwMaxDepth)
{
    // The tree is at most MPEG4_MAX_ATOM_DEPTH deep, so recursion stays shallow.
    std::vector<BYTE> bytes;
    for (; pNode; pNode = pNode->pNext) {
        if (dwDepth > *pdwMaxDepth)
            *pdwMaxDepth = dwDepth;
        Mpeg4BoxEntry e;
        e.dwDepth = dwDepth;
        e.type = FourCCText(pNode->dwType);
        e.llOffset = pNode->qwOffset;
        e.qwSize = pNode->qwSize;
        e.dwHeaderSize = 8 + Mpeg4HeaderExtra(pNode);
        const ULONGLONG qwThere = Mpeg4BoxBytesInFile(pNode, qwFileLength);
        // Only boxes with fields of their own are read, at most MPEG4_BOX_DUMP_READ
        // bytes each and never past the box or the file.
        if (HasFields(e.type.c_str())) {
            const size_t cbMost = Mpeg4HasMetadataFields(e.type.c_str()) ? MPEG4_BOX_DUMP_METADATA_READ
                                                                          : MPEG4_BOX_DUMP_READ;
            const size_t cb = (size_t)(qwThere < cbMost ? qwThere : cbMost);
            bytes.assign(cb, 0);
            Seek(pNode->qwOffset);
            HRESULT hr = cb ? Read(bytes.data(), (DWORD)cb) : S_OK;
            if (FAILED(hr))
                e.error = "box bytes could not be read";
            else
                ReadFields(e.type.c_str(), bytes.data(), cb, e.dwHeaderSize, pNode->dwSoundVersion, &e.fields,
                           &e.error);
        }
        if (e.error.empty() && qwThere < pNode->qwSize)
            e.error = "box runs past the end of the file (" + std::to_string(qwThere) + " of its bytes are there)";
        pDump->entries.push_back(e);
        Walk(pNode->pFirstChild, dwDepth + 1, pDump, pdwMaxDepth);
    }
}

HRESULT CMpeg4BoxDumper::Dump(CMpeg4ByteSource* pSource, Mpeg4BoxDump* pDump)
{
    if (!pSource)
        return E_POINTER;
    Mpeg4Status text;
    HRESULT hr = ParseFile(pSource, &text);
    pDump->llFileLength = qwFileLength;
    DWORD dwMaxDepth = 0;
    Walk(pTopAtom, 0, pDump, &dwMaxDepth);
    if (FAILED(hr)) {
        // Say which bound stopped the builder where one did; its text is generic.
        std::string where;
        if (!pDump->entries.empty() && pDump->entries.back().llOffset >= 0) {
            const Mpeg4BoxEntry& last = pDump->entries.back();
            where = " after the " + last.type + " box at offset " + std::to_string(last.llOffset);
        }
        // A bound's text says where itself, in the words the movie open uses.
        if (StoppedByBound())
            pDump->stopReason = text;
        else
            pDump->stopReason = std::string(text[0] ? text : "the movie could not be read") + where;
    }
    FreeTree();
    return S_OK;
}
