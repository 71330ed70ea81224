// Writer strategies that turn delivered samples into standard elementary-stream files:
// Annex B video and MP3 as delivered, AAC as ADTS, AMR with its magic, PCM as WAV, and
// raw bytes unchanged.
#pragma once

#include "host/Adts.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace host {

// What a writer does with the samples: Aac writes ADTS, Amr adds the magic, Pcm
// writes WAV, OggOpus, Flac, Caf and Ivf put their container around the frames, every
// other value writes the bytes as delivered. Which one a track gets is the splitter's
// report's to say (its writer: "adts", "amr", "wav", "opus", "flac", "caf", "ivf", "es").
// Srt, WebVtt and Ttml write subtitle cues ("srt", "vtt", "ttml") with their times.
enum class Codec { H264, Hevc, Mpeg4Video, H263, Aac, Mp3, Amr, Pcm, Text, OggOpus, Flac, Caf, Ivf, Srt, WebVtt, Ttml, Unknown };

// Where a writer's bytes go: a file or memory (tests).
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool append(const uint8_t* data, size_t length) = 0;
    // Rewrites bytes already written (the WAV header sizes at the end).
    virtual bool overwrite(uint64_t offset, const uint8_t* data, size_t length) = 0;
    // Drops everything written so far.
    virtual bool truncate() = 0;
    virtual bool close() = 0;
};

// Creates or truncates the file; null with the reason in `error` when it cannot.
std::unique_ptr<ByteSink> CreateFileSink(const std::string& path, std::string* error);

// A file that appears under its name only once it is complete: it is written under a
// hidden name of its own in the same folder, made new there (never through a link or
// over a file standing in the way), and renamed at the end. Until then a reader of the
// folder sees either no file or an earlier one, never a half-written one.
class OutputFile : public ByteSink {
public:
    // Null with the system's reason in `error` when the folder takes no new file.
    static std::unique_ptr<OutputFile> Create(const std::string& path, std::string* error);
    // An output neither published nor kept is removed.
    ~OutputFile() override;
    bool append(const uint8_t* data, size_t length) override { return file_->append(data, length); }
    bool overwrite(uint64_t offset, const uint8_t* data, size_t length) override
    {
        return file_->overwrite(offset, data, length);
    }
    bool truncate() override { return file_->truncate(); }
    bool close() override { return file_->close(); }

    // Gives the closed file its name. With `replace` whatever stands there is replaced
    // (a link itself, never what it points to); without it nothing that stands there
    // is touched and this fails with EEXIST's reason.
    bool Publish(bool replace, std::string* error);
    // Keeps what was written of an output that could not be completed as PATH.partial.
    bool KeepIncomplete(bool replace, std::string* keptAs, std::string* error);
    const std::string& path() const { return path_; }

    // For a signal that ends the program: every output still under its temporary
    // name takes PATH.partial where nothing stands under that name (what the system
    // has of it is kept; nothing is flushed). Async-signal-safe.
    static void KeepAllIncomplete();
    struct Live; // one output under its temporary name, as the handler sees it

private:
    OutputFile(std::unique_ptr<ByteSink> file, std::string path, std::string temp, Live* live);
    bool MoveTo(const std::string& to, bool replace, std::string* error);

    std::unique_ptr<ByteSink> file_;
    std::string path_, temp_;
    bool moved_ = false;
    Live* live_ = nullptr;
};

class MemorySink : public ByteSink {
public:
    explicit MemorySink(std::vector<uint8_t>* out) : out_(out) {}
    bool append(const uint8_t* data, size_t length) override;
    bool overwrite(uint64_t offset, const uint8_t* data, size_t length) override;
    bool truncate() override
    {
        out_->clear();
        return true;
    }
    bool close() override { return true; }

private:
    std::vector<uint8_t>* out_;
};

// What a writer needs to know about the stream.
struct StreamFormat {
    Codec codec = Codec::Unknown;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t bitsPerSample = 16;
    bool hasAudioConfig = false;      // AAC: the AudioSpecificConfig fields are known
    AudioConfig audioConfig;
    std::vector<uint8_t> format;      // the pin's format block (WAVEFORMATEX, VIDEOINFOHEADER2 ...)
    // PCM: about how many bytes the stream will hold (0: not known). A WAV file that
    // may pass 4 GiB keeps room in its header for the 64-bit sizes of RF64.
    uint64_t expectedBytes = 0;
};

class StreamWriter {
public:
    virtual ~StreamWriter() = default;
    // One delivered sample. False when the output failed or the sample cannot be
    // written in this form; error() then says why.
    virtual bool write(const uint8_t* data, size_t length) = 0;
    // The same with the sample's times (100-ns units; hasTimes false when it carries
    // none): the subtitle writers need them, every other writer only the bytes.
    virtual bool writeTimed(const uint8_t* data, size_t length, bool /*hasTimes*/, int64_t /*start*/, int64_t /*stop*/)
    {
        return write(data, length);
    }
    // Completes the file (headers that need the final sizes) and closes it.
    virtual bool finish() = 0;
    // Starts the output again from nothing (what was written is dropped).
    virtual bool restart() = 0;
    const std::string& error() const { return error_; }
    uint64_t bytesWritten() const { return bytes_; }
    // Samples that could not be expressed in the output form and were left out.
    uint64_t skipped() const { return skipped_; }

protected:
    std::string error_;
    uint64_t bytes_ = 0;
    uint64_t skipped_ = 0;
};

// The writer for the format; with `raw` (or a codec without a form of its own) the
// delivered bytes go out unchanged.
std::unique_ptr<StreamWriter> MakeStreamWriter(const StreamFormat& format, bool raw, std::unique_ptr<ByteSink> sink);

} // namespace host
