// What a movie that opened lost on the way: one record per loss (a chunk whose bytes
// are not in the file, a run whose count runs past its box, a table entry that
// places nothing), with the track, the table or box it was found in and the samples
// it costs. The parser keeps one list per open movie; anything that reads the movie
// (the open, the fragment reader, delivery) adds to it with one call, and the
// splitter hands the list to its host.
#pragma once

#include "platform/com/ComBase.h"

#include <mutex>
#include <vector>

// The track of a loss that belongs to the whole movie.
#define MPEG4_WARNING_MOVIE 0xFFFFFFFFu
// Most records one movie keeps; losses past it are counted (Suppressed) and the last
// record says how many more there were.
#define MPEG4_MAX_WARNINGS 100

struct Mpeg4Warning
{
    DWORD dwTrack;            // 0-based track index, or MPEG4_WARNING_MOVIE
    char szBox[5];            // the table or box: "stco", "trun", "mdat"...
    ULONGLONG qwSamplesLost;  // samples that will not be delivered; 0 when none or not known
    char szText[200];         // what happened, one line without track and box
};

class CMpeg4Warnings
{
public:
    // Adds one record, printf-formatted; the same track, box and text twice is kept
    // once. Safe from any thread.
    void Add(DWORD dwTrack, const char* pBox, ULONGLONG qwSamplesLost, const char* pFormat, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 5, 6)))
#endif
        ;
    DWORD Count() const;
    // Record i (false past the last).
    bool Get(DWORD i, Mpeg4Warning* pWarning) const;
    // Records that did not fit MPEG4_MAX_WARNINGS.
    DWORD Suppressed() const;
    void Clear();

private:
    mutable std::mutex lock;
    std::vector<Mpeg4Warning> list;
    DWORD dwSuppressed = 0;
};
