// The per-codec writers behind demux.
#include "host/StreamWriters.h"

#include "host/Adts.h"
#include "host/CodecWriters.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

// Turns delivered samples into finished elementary-stream files. MakeStreamWriter picks a writer
// by codec, the writer takes over a ByteSink, and its bytes go through that sink to a file or a
// vector. PassThroughWriter is the base of the forms built here: it can put a magic before the
// first data, while the ADTS and WAV writers give it an empty one and add their own framing.
// Samples go in through write, and finish has to follow the last one, because the WAV sizes are
// known only then and the sink is closed there. A restart resets the per-file flags so that
// headers go out again.
bool MemorySink::append(const uint8_t* data, size_t length)
{
    out_->insert(out_->end(), data, data + length);
    return true;
}

bool MemorySink::overwrite(uint64_t offset, const uint8_t* data, size_t length)
{
    // The room is found by subtracting, so a huge length cannot wrap the test. With 100 bytes
    // held, offset 90 takes 10 bytes and refuses 11; the vector never grows here.
    if (offset > out_->size() || length > out_->size() - offset)
        return false;
    std::memcpy(out_->data() + offset, data, length);
    return true;
}

namespace {

class FileSink : public ByteSink {
public:
    explicit FileSink(FILE* file) : file_(file), buffer_(new (std::nothrow) char[kBufferSize])
    {
        // Samples of tens of kilobytes would otherwise go out as one write (or two)
        // each; whole mebibytes cost the file system far less per byte. Without the
        // memory the stream keeps the library's own small buffer.
        if (buffer_)
            std::setvbuf(file_, buffer_.get(), _IOFBF, kBufferSize);
        struct stat st {};
        reserve_ = ::fstat(::fileno(file_), &st) == 0 && S_ISREG(st.st_mode);
    }
    ~FileSink() override { close(); }
    // The stream's own lock is left out (two atomic operations a call, and a frame
    // of ADTS costs two calls): a writer is used by one thread at a time, the sink's
    // receiving thread under the sink's lock, then the thread that finishes it.
    bool append(const uint8_t* data, size_t length) override
    {
        if (!file_)
            return false;
        appended_ += length;
        if (appended_ > reserved_ && reserve_)
            Reserve();
        return ::fwrite_unlocked(data, 1, length, file_) == length;
    }
    bool overwrite(uint64_t offset, const uint8_t* data, size_t length) override
    {
        if (!file_)
            return false;
        long here = std::ftell(file_);
        if (here < 0 || std::fseek(file_, long(offset), SEEK_SET) != 0)
            return false;
        bool ok = std::fwrite(data, 1, length, file_) == length;
        return std::fseek(file_, here, SEEK_SET) == 0 && ok;
    }
    bool truncate() override
    {
        appended_ = reserved_ = 0;
        step_ = kFirstReserve;
        return file_ && std::fflush(file_) == 0 && ::ftruncate(::fileno(file_), 0) == 0 &&
               std::fseek(file_, 0, SEEK_SET) == 0;
    }
    bool close() override
    {
        if (!file_)
            return true;
        bool ok = std::fflush(file_) == 0;
        // The room reserved past the end goes back.
        struct stat st {};
        if (reserved_ != 0 && ::fstat(::fileno(file_), &st) == 0 && uint64_t(st.st_size) < reserved_)
            ok = ::ftruncate(::fileno(file_), st.st_size) == 0 && ok;
        ok = std::fclose(file_) == 0 && ok;
        file_ = nullptr;
        return ok;
    }

private:
    // The file system gives a file room ahead of its writes at a fraction of what
    // finding it block by block as each mebibyte arrives costs (about a third of the
    // time of writing a large file here); the size stays what was written. Where it
    // cannot (another kind of file system), the file grows as before.
    void Reserve()
    {
        const uint64_t want = std::max<uint64_t>(appended_, reserved_ + step_);
        if (::fallocate(::fileno(file_), FALLOC_FL_KEEP_SIZE, off_t(reserved_), off_t(want - reserved_)) != 0) {
            reserve_ = false;
            return;
        }
        reserved_ = want;
        step_ = std::min(step_ * 2, kMostReserve);
    }

    static constexpr size_t kBufferSize = size_t(1) << 20;
    static constexpr uint64_t kFirstReserve = uint64_t(1) << 20;
    static constexpr uint64_t kMostReserve = uint64_t(16) << 20;
    FILE* file_;
    std::unique_ptr<char[]> buffer_; // the stream's buffer: outlives it (close runs first)
    bool reserve_ = false;           // a regular file: room may be reserved ahead
    uint64_t appended_ = 0;          // bytes appended since the start (or the truncation)
    uint64_t reserved_ = 0;          // the file has room up to here
    uint64_t step_ = kFirstReserve;  // what the next reservation adds
};

class PassThroughWriter : public SinkWriter {
public:
    PassThroughWriter(std::unique_ptr<ByteSink> sink, std::string magic) : SinkWriter(std::move(sink)), magic_(std::move(magic)) {}

    bool write(const uint8_t* data, size_t length) override
    {
        if (!magicDone_) {
            // Set before the put, so the magic is tried once per output.
            magicDone_ = true;
            if (!put(reinterpret_cast<const uint8_t*>(magic_.data()), magic_.size()))
                return false;
        }
        return put(data, length);
    }
    // An AMR track without samples ends as the six bytes of its magic; with an empty magic nothing
    // is added and the sink is just closed.
    bool finish() override
    {
        // A stream without samples still gets its magic, so that the file is well formed.
        if (!magicDone_ && !magic_.empty()) {
            magicDone_ = true;
            if (!put(reinterpret_cast<const uint8_t*>(magic_.data()), magic_.size()))
                return false;
        }
        return close();
    }
    bool restart() override
    {
        magicDone_ = false;
        return SinkWriter::restart();
    }

protected:
    std::string magic_;
    bool magicDone_ = false;
};

// AAC: the splitter puts the whole esds box before (some) samples; it is cut off
// and each raw frame gets an ADTS header built from the AudioSpecificConfig that
// the splitter reported.
class AdtsWriter : public PassThroughWriter {
public:
    AdtsWriter(std::unique_ptr<ByteSink> sink, const StreamFormat& format)
        : PassThroughWriter(std::move(sink), ""), config_(format.audioConfig), haveConfig_(format.hasAudioConfig)
    {
    }

    bool write(const uint8_t* data, size_t length) override
    {
        // The prefix has to go before the header is made, since the ADTS header carries the length
        // of the frame.
        size_t prefix = EsdsPrefixLength(data, length);
        data += prefix;
        length -= prefix;
        if (!haveConfig_) {
            error_ = "no AudioSpecificConfig for the ADTS headers (use --raw)";
            return false;
        }
        // A sample that held nothing but the box is accepted and writes nothing.
        if (length == 0)
            return true;
        std::array<uint8_t, 7> header{};
        std::string reason;
        if (!MakeAdtsHeader(config_, length, &header, &reason)) {
            // One frame that ADTS cannot hold (a hostile size) is left out; a
            // configuration that ADTS cannot express stops the writer.
            if (config_.coreObjectType >= 1 && config_.coreObjectType <= 4 && config_.channelConfig <= 7) {
                skipped_++;
                return true;
            }
            error_ = reason;
            return false;
        }
        return put(header.data(), header.size()) && put(data, length);
    }

private:
    AudioConfig config_;
    bool haveConfig_ = false;
};

// A RIFF/WAVE file: header, then the samples. Its sizes are 32-bit; a stream that
// may pass them (expectedBytes) gets a 36-byte JUNK chunk after "WAVE", which becomes
// the ds64 chunk of RF64 (the RIFF form with 64-bit sizes) when the data does pass
// them, and stays a chunk readers skip when it does not. Without that room a stream
// that passes them declares as many whole frames as the sizes hold.
class WavWriter : public PassThroughWriter {
public:
    WavWriter(std::unique_ptr<ByteSink> sink, const StreamFormat& format) : PassThroughWriter(std::move(sink), ""), format_(format)
    {
        if (format_.channels == 0)
            format_.channels = 2;
        if (format_.bitsPerSample == 0)
            format_.bitsPerSample = 16;
        // Float and WAVEFORMATEXTENSIBLE layouts take the pin's own format block.
        uint32_t tagValue = format_.format.size() >= 18 ? uint32_t(format_.format[0] | (format_.format[1] << 8)) : 1;
        if (tagValue != 1) {
            size_t cb = 18 + size_t(format_.format[16] | (format_.format[17] << 8));
            if (cb <= format_.format.size())
                fmt_.assign(format_.format.begin(), format_.format.begin() + cb);
        }
        blockAlign_ = format_.channels * ((format_.bitsPerSample + 7) / 8);
        if (!fmt_.empty() && (fmt_[12] | fmt_[13] << 8))
            blockAlign_ = uint32_t(fmt_[12] | fmt_[13] << 8);
        reserve_ = RiffBody(format_.expectedBytes, false) > 0xFFFFFFFFull;
    }

    bool write(const uint8_t* data, size_t length) override
    {
        if (!headerDone_) {
            headerDone_ = true;
            // A placeholder with a data size of 0. Its length depends on the format alone, so the
            // final header covers exactly the same bytes.
            std::vector<uint8_t> header = makeHeader(0);
            if (!put(header.data(), header.size()))
                return false;
        }
        if (!put(data, length))
            return false;
        // Counted after the put, so the header describes only data that the sink accepted.
        dataBytes_ += length;
        return true;
    }

    bool finish() override
    {
        std::vector<uint8_t> header = makeHeader(dataBytes_);
        // Without samples there is no placeholder to replace, and the header itself becomes the
        // whole file.
        bool ok = headerDone_ ? sink_->overwrite(0, header.data(), header.size()) : put(header.data(), header.size());
        if (!ok) {
            error_ = "cannot write the WAV header";
            return false;
        }
        // RIFF chunks are padded to an even size.
        if (dataBytes_ & 1) {
            uint8_t pad = 0;
            if (!put(&pad, 1))
                return false;
        }
        return PassThroughWriter::finish();
    }

    bool restart() override
    {
        // Both must be reset with the output, or the next finish would rewrite a header that is
        // not there or count dropped data.
        headerDone_ = false;
        dataBytes_ = 0;
        return PassThroughWriter::restart();
    }

private:
    static constexpr uint32_t kDs64Bytes = 8 + 28; // the chunk, with no table

    uint32_t FmtSize() const { return fmt_.empty() ? 16 : uint32_t(fmt_.size()); }
    // What follows the RIFF size field: the form type, the chunks, the data's pad byte.
    uint64_t RiffBody(uint64_t dataBytes, bool withRoom) const
    {
        return 4 + (withRoom ? kDs64Bytes : 0) + 8 + FmtSize() + 8 + dataBytes + (dataBytes & 1);
    }

    std::vector<uint8_t> makeHeader(uint64_t dataBytes) const
    {
        const bool rf64 = reserve_ && RiffBody(dataBytes, true) > 0xFFFFFFFFull;
        if (!reserve_ && RiffBody(dataBytes, false) > 0xFFFFFFFFull) {
            // No room for RF64: the most whole frames the 32-bit sizes can declare.
            uint64_t most = 0xFFFFFFFFull - RiffBody(0, false) - 1;
            dataBytes = blockAlign_ ? most / blockAlign_ * blockAlign_ : most;
        }
        std::vector<uint8_t> h;
        // Room for the whole header up front (also keeps g++ 12 at -O3 from taking the
        // first insert into an empty vector for a write past its end).
        h.reserve(128);
        auto tag = [&h](const char* t) { h.insert(h.end(), t, t + 4); };
        auto le32 = [&h](uint32_t v) {
            for (int i = 0; i < 4; i++)
                h.push_back(uint8_t(v >> (8 * i)));
        };
        auto le64 = [&le32](uint64_t v) {
            le32(uint32_t(v));
            le32(uint32_t(v >> 32));
        };
        auto le16 = [&h](uint32_t v) {
            h.push_back(uint8_t(v));
            h.push_back(uint8_t(v >> 8));
        };
        const uint64_t body = RiffBody(dataBytes, reserve_);
        tag(rf64 ? "RF64" : "RIFF");
        le32(rf64 ? 0xFFFFFFFFu : uint32_t(body));
        tag("WAVE");
        if (rf64) {
            tag("ds64");
            le32(kDs64Bytes - 8);
            le64(body);                                          // the RF64 chunk's size
            le64(dataBytes);                                     // the data chunk's size
            le64(blockAlign_ ? dataBytes / blockAlign_ : 0);     // sample frames
            le32(0);                                             // no table of other chunks
        } else if (reserve_) {
            tag("JUNK");
            le32(kDs64Bytes - 8);
            h.insert(h.end(), kDs64Bytes - 8, 0);
        }
        tag("fmt ");
        le32(FmtSize());
        if (fmt_.empty()) {
            le16(1);
            le16(format_.channels);
            le32(format_.sampleRate);
            le32(format_.sampleRate * blockAlign_);
            le16(blockAlign_);
            le16(format_.bitsPerSample);
        } else {
            h.insert(h.end(), fmt_.begin(), fmt_.end());
        }
        tag("data");
        le32(rf64 ? 0xFFFFFFFFu : uint32_t(dataBytes));
        return h;
    }

    StreamFormat format_;
    std::vector<uint8_t> fmt_; // the pin's format block when it is not plain PCM
    uint32_t blockAlign_ = 0;
    bool reserve_ = false;     // the header has room for the ds64 chunk
    bool headerDone_ = false;
    uint64_t dataBytes_ = 0;
};

} // namespace

std::unique_ptr<ByteSink> CreateFileSink(const std::string& path, std::string* error)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        if (error)
            *error = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<FileSink>(file);
}

// The outputs under their temporary names, for a signal handler to walk: nodes are
// pushed once and never freed or unlinked (a handler may be walking them), only
// marked done once the output has its name or is gone.
struct OutputFile::Live
{
    char* temp;
    char* partial;
    std::atomic<bool> done{false};
    Live* next = nullptr;
};

namespace {
std::atomic<OutputFile::Live*>* LiveOutputs()
{
    static std::atomic<OutputFile::Live*> head{nullptr};
    return &head;
}

// A node for the handler, pushed before the file it names is made, so that a signal
// that comes the moment the file appears still finds it (a name that turns out to be
// taken is marked done at once). Null when memory is short: that output is then kept
// only by the program's own paths.
OutputFile::Live* PushLive(const std::string& temp, const std::string& path)
{
    OutputFile::Live* live = new (std::nothrow) OutputFile::Live;
    if (!live)
        return nullptr;
    live->temp = ::strdup(temp.c_str());
    live->partial = ::strdup((path + ".partial").c_str());
    if (!live->temp || !live->partial)
        live->done = true;
    std::atomic<OutputFile::Live*>* head = LiveOutputs();
    live->next = head->load();
    while (!head->compare_exchange_weak(live->next, live))
        ;
    return live;
}

} // namespace

OutputFile::OutputFile(std::unique_ptr<ByteSink> file, std::string path, std::string temp, Live* live)
    : file_(std::move(file)), path_(std::move(path)), temp_(std::move(temp)), live_(live)
{
}

OutputFile::~OutputFile()
{
    file_->close();
    if (!moved_)
        ::unlink(temp_.c_str());
    if (live_)
        live_->done = true;
}

void OutputFile::KeepAllIncomplete()
{
    for (Live* p = LiveOutputs()->load(); p; p = p->next) {
        if (p->done.exchange(true))
            continue;
        if (::renameat2(AT_FDCWD, p->temp, AT_FDCWD, p->partial, RENAME_NOREPLACE) != 0 &&
            (errno == EINVAL || errno == ENOSYS) && ::link(p->temp, p->partial) == 0)
            ::unlink(p->temp);
    }
}

std::unique_ptr<OutputFile> OutputFile::Create(const std::string& path, std::string* error)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // O_EXCL makes the file new: a name already taken (by a stale temporary or a
    // link put there) is passed over for the next one, never written through.
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        std::string temp = dir + "." + name + "." + std::to_string(long(::getpid())) +
                           (attempt ? "." + std::to_string(attempt) : "") + ".part";
        Live* live = PushLive(temp, path);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            int why = errno;
            if (live)
                live->done = true;
            if (why == EEXIST)
                continue;
            if (error)
                *error = std::strerror(why);
            return nullptr;
        }
        FILE* file = ::fdopen(fd, "wb");
        if (!file) {
            int why = errno;
            if (live)
                live->done = true;
            ::close(fd);
            ::unlink(temp.c_str());
            if (error)
                *error = std::strerror(why);
            return nullptr;
        }
        return std::unique_ptr<OutputFile>(new OutputFile(std::make_unique<FileSink>(file), path, temp, live));
    }
    if (error)
        *error = std::strerror(EEXIST);
    return nullptr;
}

bool OutputFile::MoveTo(const std::string& to, bool replace, std::string* error)
{
    int result = 0;
    if (replace) {
        result = std::rename(temp_.c_str(), to.c_str());
    } else {
        result = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        // File systems without the flag: a hard link is just as refusing.
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            result = ::link(temp_.c_str(), to.c_str());
            if (result == 0)
                ::unlink(temp_.c_str());
        }
    }
    if (result != 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    moved_ = true;
    if (live_)
        live_->done = true;
    return true;
}

bool OutputFile::Publish(bool replace, std::string* error) { return MoveTo(path_, replace, error); }

bool OutputFile::KeepIncomplete(bool replace, std::string* keptAs, std::string* error)
{
    std::string partial = path_ + ".partial";
    if (!MoveTo(partial, replace, error))
        return false;
    if (keptAs)
        *keptAs = partial;
    return true;
}

std::unique_ptr<StreamWriter> MakeStreamWriter(const StreamFormat& format, bool raw, std::unique_ptr<ByteSink> sink)
{
    if (raw)
        return std::make_unique<PassThroughWriter>(std::move(sink), "");
    switch (format.codec) {
    case Codec::Aac: return std::make_unique<AdtsWriter>(std::move(sink), format);
    case Codec::Amr: return std::make_unique<PassThroughWriter>(std::move(sink), "#!AMR\n");
    case Codec::Pcm: return std::make_unique<WavWriter>(std::move(sink), format);
    case Codec::OggOpus: return MakeOggOpusWriter(format, std::move(sink));
    case Codec::Flac: return MakeFlacWriter(format, std::move(sink));
    case Codec::Caf: return MakeCafWriter(format, std::move(sink));
    case Codec::Ivf: return MakeIvfWriter(format, std::move(sink));
    case Codec::Srt: return MakeSrtWriter(format, std::move(sink));
    case Codec::WebVtt: return MakeVttWriter(format, std::move(sink));
    case Codec::Ttml: return MakeTtmlWriter(format, std::move(sink));
    default: return std::make_unique<PassThroughWriter>(std::move(sink), "");
    }
}

} // namespace host
