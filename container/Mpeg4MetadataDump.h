// The fields the box dump shows of the metadata and picture boxes, read by the same
// readers the open uses (container/Mpeg4Metadata.h), so that the dump never says
// other than the open.
#pragma once

#include "container/Mpeg4BoxDump.h"
#include "container/Mpeg4BoxReader.h"

// Bytes of such a box the dump reads: an ilst with a cover is larger than the other
// boxes' fields need.
#define MPEG4_BOX_DUMP_METADATA_READ 65536

// A number or a text field put behind the fields already read; the box dump and
// the metadata fields both build their lists with these.
void Mpeg4AddField(std::vector<Mpeg4BoxField>* f, const char* name, ULONGLONG value);
void Mpeg4AddTextField(std::vector<Mpeg4BoxField>* f, const char* name, const std::string& text);

// Whether the dump shows metadata fields for a box of type pType (four bytes): meta,
// chpl, the QuickTime ©-texts and 3GPP asset boxes of udta, pasp, colr, mdcv, clli.
bool Mpeg4HasMetadataFields(const char* pType);
// The fields of such a box from its content (after the 8-byte header); bTruncated
// when the dump read only the first MPEG4_BOX_DUMP_METADATA_READ bytes of it.
void Mpeg4MetadataFields(const char* pType, CMpeg4BoxReader body, bool bTruncated, std::vector<Mpeg4BoxField>* f);
