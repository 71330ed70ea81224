// The outcome of the open and of each of its steps: the result, what kind of failure
// it was and its one line of text, as a value the caller owns.
#pragma once

#include "platform/com/ComBase.h"

// The longest message text kept (with its terminating zero); longer ones are cut.
#define MPEG4_ERROR_TEXT_SIZE 1024

// What made a step fail.
enum Mpeg4ErrorKind
{
    MPEG4_ERROR_NONE = 0,      // no failure was written
    MPEG4_ERROR_INVALID_DATA,  // the movie says something it cannot mean
    MPEG4_ERROR_UNSUPPORTED,   // valid, but not something the splitter plays
    MPEG4_ERROR_TRUNCATED,     // a box or record ends before what it declares
    MPEG4_ERROR_OUT_OF_MEMORY, // an allocation failed
    MPEG4_ERROR_IO,            // the byte source could not give the bytes
};

struct Mpeg4Status
{
    HRESULT hr = S_OK;
    Mpeg4ErrorKind kind = MPEG4_ERROR_NONE;
    char szText[MPEG4_ERROR_TEXT_SIZE] = {};

    // A failure was written (its kind and text are set).
    bool Failed() const { return kind != MPEG4_ERROR_NONE; }
    // The text, empty when nothing was written; also where a plain string is wanted.
    const char* Text() const { return szText; }
    operator const char*() const { return szText; }
    void Clear()
    {
        hr = S_OK;
        kind = MPEG4_ERROR_NONE;
        szText[0] = 0;
    }
};

// The one way a step reports a failure: the printf-formatted message and its kind
// replace what the status held (the text cut to MPEG4_ERROR_TEXT_SIZE). A null
// status is allowed and ignored.
void Mpeg4SetError(Mpeg4Status* pStatus, Mpeg4ErrorKind kind, const char* pFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
