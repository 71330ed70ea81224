// The codec profile and level a track's configuration names, as text for people: one
// reader per kind of configuration (avcC, hvcC, the AudioSpecificConfig, av1C, vpcC,
// the MPEG-4 Visual sequence header), tried in
// turn. A new configuration box gets its reader in the table of Mpeg4Profile.cpp.
#pragma once

#include "container/Mpeg4Track.h"

#include <cstddef>

// Most characters (with the terminator) of a profile and of a level text.
#define MPEG4_PROFILE_TEXT_SIZE 48
#define MPEG4_LEVEL_TEXT_SIZE 16

// Fills pProfile ("High", "Main, Main tier", "AAC LC") and pLevel ("3.1"; empty when
// the configuration names none). False, with both empty, when no reader knows the
// track's configuration or it is too short.
bool Mpeg4ProfileAndLevel(const TrackData* pTrack, char* pProfile, size_t cbProfile, char* pLevel, size_t cbLevel);
