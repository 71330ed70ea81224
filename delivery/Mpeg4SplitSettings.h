// Settings of the delivery code: the downstream H.264 decoder that is told about
// field-coded material, and the property it is told through.
#pragma once

#include "platform/com/ComBase.h"

// The class identifier of the H.264 decoder that understands the field hint. Only a
// peer filter reporting exactly this class identifier is told.
// {6C3D2F4E-91B7-4A58-8E0D-2B7F4C19A6D3}
inline constexpr CLSID CLSID_Mpeg4FieldHintDecoder = {0x6C3D2F4E, 0x91B7, 0x4A58, {0x8E, 0x0D, 0x2B, 0x7F, 0x4C, 0x19, 0xA6, 0xD3}};

// The IKsPropertySet property set of that decoder that carries the hint.
// {A41E7B20-5C8F-4D93-B6E2-07D95F3C81AB}
inline constexpr GUID MPEG4_FIELD_HINT_PROPSET = {0xA41E7B20, 0x5C8F, 0x4D93, {0xB6, 0xE2, 0x07, 0xD9, 0x5F, 0x3C, 0x81, 0xAB}};

// Property ID and value: "the samples are separately coded fields".
#define MPEG4_FIELD_HINT_PROPID 3924
#define MPEG4_FIELD_HINT_VALUE 1

// Bytes read at a candidate sample while searching backwards for an intra slice.
#define MPEG4_KEYFRAME_SEARCH_BYTES 1500

// Largest number of PCM samples fetched as one unit.
#define MPEG4_PCM_UNIT_SAMPLES 2400

// Length of one delivery time slice: 1 ms in 100-ns units.
#define MPEG4_SLICE_STEP 10000

// A GetBuffer flag of the input page ring beside the published ones: while nothing
// is unread, a page that is not the next in the ring will do when the next one is
// out (the worker holds pages it read ahead into, and a page for a sample read by
// itself need not wait for them).
#define MPEG4_GBF_ANY_FREE 0x10000
