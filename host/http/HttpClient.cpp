// The HTTP support: the byte provider of a URL, range requests into a block cache
// or one stream, through libcurl. Built as a shared object of its own, which the
// host loads on the first URL (host/HttpSource.cpp); its only entry points are the
// two of HttpSource.h.
#include "host/HttpSource.h"

#include "platform/win32/Win32.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

// What a fetch at a new place asks for: a header walk reads a few bytes here and
// there, and the box at the end of a movie is mostly found in one such fetch.
constexpr int64_t kFirstSpan = 64 * 1024;
// Reads that walk on out of a fetch make the next one ask for four times as much,
// up to this: the boxes of a movie's header come in three or four requests, and a
// movie played through costs a request per 8 MiB of it.
constexpr int64_t kMaxSpan = 8 * 1024 * 1024;
constexpr int64_t kGrowth = 4;
// The places read at once: a header walk, the samples, a track read apart.
constexpr int kWalks = 4;
// What the cache holds at most; the least recently used fetch goes first.
constexpr int64_t kCacheBytes = 48 * 1024 * 1024;
// A stream keeps this much before the byte asked for, for the tracks of an
// interleaved movie that read a little behind one another.
constexpr int64_t kKeepBehind = 4 * 1024 * 1024;
// What a stream's bytes are cached in.
constexpr size_t kStreamBlock = 1024 * 1024;
constexpr long kMaxRedirects = 8;

void Debug(const std::string& text) { OutputDebugStringA(("http: " + text + "\n").c_str()); }

std::string Lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text)
{
    size_t from = text.find_first_not_of(" \t\r\n");
    if (from == std::string::npos)
        return "";
    size_t to = text.find_last_not_of(" \t\r\n");
    return text.substr(from, to - from + 1);
}

// The server's answer to the transfer under way, from its header lines.
struct Response {
    long status = 0;
    int64_t rangeFirst = -1, rangeTotal = -1; // Content-Range: bytes first-last/total
    int64_t contentLength = -1;
    std::string etag;
    bool checked = false; // its status and length were looked at (the first body bytes came)
};

class HttpProvider : public ByteProvider {
public:
    HttpProvider(const std::string& url, const HttpSettings& settings)
        : url_(url), shown_(ShownName(url)), settings_(settings)
    {
    }

    ~HttpProvider() override
    {
        if (multi_ && easy_ && added_)
            curl_multi_remove_handle(multi_, easy_);
        if (easy_)
            curl_easy_cleanup(easy_);
        if (multi_)
            curl_multi_cleanup(multi_);
        if (requests_)
            Debug(std::to_string(requests_.load()) + " requests on " + std::to_string(connects_) + " connections, " +
                  std::to_string(received_.load()) + " bytes received for " + shown_);
    }

    // The first request: the length, whether the server does ranges, the first bytes.
    bool Open(std::string* error)
    {
        static std::once_flag init;
        std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        easy_ = curl_easy_init();
        multi_ = curl_multi_init();
        if (!easy_ || !multi_) {
            *error = "cannot start the HTTP client";
            return false;
        }
        curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, long(settings_.connectSeconds * 1000));
        curl_easy_setopt(easy_, CURLOPT_USERAGENT, "mp4split");
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpProvider::OnBody);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HttpProvider::OnHeader);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        if (!settings_.caFile.empty())
            curl_easy_setopt(easy_, CURLOPT_CAINFO, settings_.caFile.c_str());

        std::lock_guard<std::mutex> guard(lock_);
        HRESULT hr = Load(0, 1);
        if (FAILED(hr)) {
            // The reason without the "read error at byte 0" a read would say.
            *error = reason_;
            return false;
        }
        if (length_ < 0) {
            *error = "the server tells no length of " + shown_;
            return false;
        }
        return true;
    }

    int64_t size() const override { return length_ < 0 ? 0 : length_; }
    std::string name() const override { return shown_; }
    uint64_t progress() const override
    {
        return received_.load(std::memory_order_relaxed) + requests_.load(std::memory_order_relaxed);
    }

    std::string lastFailure() const override
    {
        std::lock_guard<std::mutex> guard(failureLock_);
        return failure_;
    }

    HRESULT read(int64_t position, uint32_t length, uint8_t* buffer, uint32_t* bytesRead) override
    {
        *bytesRead = 0;
        if (position < 0)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(lock_);
        const int64_t end = std::min<int64_t>(position + length, size());
        int64_t at = position;
        while (at < end) {
            if (const Block* b = Find(at)) {
                const int64_t n = std::min(end, b->start + int64_t(b->bytes.size())) - at;
                std::memcpy(buffer + (at - position), b->bytes.data() + (at - b->start), size_t(n));
                at += n;
                continue;
            }
            if (FAILED(Load(at, end - at))) {
                *bytesRead = uint32_t(at - position);
                return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
            }
        }
        *bytesRead = uint32_t(at - position);
        return at - position == int64_t(length) ? S_OK : S_FALSE;
    }

private:
    struct Block {
        int64_t start = 0;
        std::vector<uint8_t> bytes;
    };

    // How a transfer came to a halt.
    enum class Halt { Ended, Paused, Stalled };

    const Block* Find(int64_t position)
    {
        for (auto it = cache_.begin(); it != cache_.end(); ++it) {
            if (position >= it->start && position < it->start + int64_t(it->bytes.size())) {
                if (it != cache_.begin())
                    cache_.splice(cache_.begin(), cache_, it); // the most recently used first
                return &cache_.front();
            }
        }
        return nullptr;
    }

    bool AnyCached(int64_t from, int64_t to) const
    {
        for (const Block& b : cache_)
            if (b.start < to && b.start + int64_t(b.bytes.size()) > from)
                return true;
        return false;
    }

    // Where the cache's next bytes after position begin (the length when none do).
    int64_t NextCached(int64_t position) const
    {
        int64_t next = size();
        for (const Block& b : cache_)
            if (b.start > position)
                next = std::min(next, b.start);
        return next;
    }

    // Moves the bytes received so far into the cache.
    void FlushFill()
    {
        if (fill_.empty())
            return;
        Block b;
        b.start = fillStart_;
        b.bytes.swap(fill_);
        fillStart_ += int64_t(b.bytes.size());
        cached_ += int64_t(b.bytes.size());
        cache_.push_front(std::move(b));
        while (cached_ > kCacheBytes && cache_.size() > 1) {
            cached_ -= int64_t(cache_.back().bytes.size());
            cache_.pop_back();
        }
    }

    // Makes the bytes at position cached, with read-ahead: what is asked for at
    // least, more where the reads walk on from where an earlier fetch ended. A
    // walk that stepped over a few bytes (a box's payload that a header walk
    // skips) fetches them too: they are mostly read soon after, and one request
    // costs more than they do.
    HRESULT Load(int64_t position, int64_t need)
    {
        if (!changed_.empty())
            return Fail(position, changed_);
        // A server given up on is not asked again: the reads after a failed one
        // fail at once rather than each after its own round of retries.
        if (!broken_.empty())
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA); // the failure names where it happened
        Walk* walk = nullptr;
        for (Walk& w : walks_)
            if (w.span && position >= w.end && position - w.end <= w.span)
                walk = &w;
        int64_t from = position;
        if (walk) {
            from = walk->end;
            walk->span = std::min(walk->span * kGrowth, kMaxSpan);
        } else {
            walk = &walks_[0];
            for (Walk& w : walks_)
                if (w.used < walk->used)
                    walk = &w;
            walk->span = kFirstSpan;
        }
        walk->used = ++clock_;
        // From `from` (from the request when the cache holds any of the bytes
        // between: never again what it holds) to the request's end at least.
        const int64_t start = AnyCached(from, position) ? position : from;
        int64_t want = std::max(walk->span, position + need - start);
        if (length_ >= 0) {
            const int64_t next = NextCached(position);
            want = std::min(want, next - start);
            if (want <= 0)
                return Fail(position, "no bytes there");
        }
        walk->end = start + want;
        const int64_t needEnd = position + need;
        return ranges_ ? FetchRange(start, want, needEnd) : StreamTo(start, want, needEnd);
    }

    // The bytes [from, from + count) by range requests, from where the last try
    // stopped on each retry; those past needEnd are read-ahead, which a server
    // given up on may leave missing without failing the read.
    HRESULT FetchRange(int64_t from, int64_t count, int64_t needEnd)
    {
        fill_.clear();
        fill_.reserve(size_t(std::min<int64_t>(count, kMaxSpan)));
        fillStart_ = from;
        keepFrom_ = from;
        keepTo_ = from + count;
        streaming_ = false;
        for (int attempt = 0;; attempt++) {
            const int64_t at = fillStart_ + int64_t(fill_.size());
            Start(at, from + count - 1);
            CURLcode result = CURLE_OK;
            Halt halt = Pump(&result);
            if (length_ == 0)
                return S_OK; // an empty file: nothing to fetch
            if (!ranges_) {
                // The server answered with the whole file: the stream goes on from here.
                if (halt != Halt::Ended || bodyAt_ >= keepTo_ || bodyAt_ == length_) {
                    FlushFill();
                    if (bodyAt_ >= keepTo_ || bodyAt_ == length_)
                        return S_OK;
                }
            }
            bool retry = false;
            std::string why = Outcome(halt, result, &retry);
            if (why.empty()) {
                if (int64_t(fill_.size()) >= count || (length_ >= 0 && fillStart_ + int64_t(fill_.size()) >= length_) ||
                    length_ == 0) {
                    FlushFill();
                    return S_OK;
                }
                why = "the server sent " + std::to_string(fill_.size()) + " of " + std::to_string(count) + " bytes";
                retry = true;
            }
            if (!retry || attempt >= settings_.retries) {
                const int64_t stopped = fillStart_ + int64_t(fill_.size());
                FlushFill();
                HRESULT hr = GiveUp(stopped, why, attempt);
                // The read has its bytes; only what was fetched ahead is missing.
                return stopped >= needEnd && length_ >= 0 ? S_OK : hr;
            }
            Backoff(attempt, why);
            if (!ranges_) {
                if (length_ < 0)
                    return Fail(from, "the server tells no length of " + shown_);
                return StreamTo(from, count, needEnd);
            }
        }
    }

    // The bytes [position, position + count) from the stream of the whole file;
    // one that has passed them is begun again from the start.
    HRESULT StreamTo(int64_t position, int64_t count, int64_t needEnd)
    {
        const int64_t need = std::min(position + count, size());
        if (streamOpen_ && bodyAt_ > position) {
            Debug("reading the stream again from the start for byte " + std::to_string(position) + " of " + shown_);
            streamOpen_ = false;
        }
        for (int attempt = 0;; attempt++) {
            FlushFill();
            keepFrom_ = std::max<int64_t>(0, position - kKeepBehind);
            keepTo_ = need;
            streaming_ = true;
            if (!streamOpen_) {
                Debug("reading the stream from byte " + std::to_string(keepFrom_) + " on for byte " +
                      std::to_string(position));
                Start(keepFrom_, -1);
                fillStart_ = keepFrom_;
                streamOpen_ = true;
            } else if (paused_) {
                paused_ = false;
                lastMove_ = Clock::now();
                curl_easy_pause(easy_, CURLPAUSE_CONT);
            }
            CURLcode result = CURLE_OK;
            Halt halt = Pump(&result);
            FlushFill();
            if (halt == Halt::Paused || bodyAt_ >= need)
                return S_OK;
            streamOpen_ = false;
            bool retry = false;
            std::string why = Outcome(halt, result, &retry);
            if (why.empty()) {
                if (bodyAt_ >= size())
                    return S_OK;
                why = "the stream ended at byte " + std::to_string(bodyAt_);
                retry = true;
            }
            const int64_t stopped = std::max(bodyAt_, position);
            if (!retry || attempt >= settings_.retries) {
                HRESULT hr = GiveUp(stopped, why, attempt);
                return stopped >= needEnd ? S_OK : hr;
            }
            Backoff(attempt, why);
            position = std::max(position, std::min(bodyAt_, need));
        }
    }

    void Backoff(int attempt, const std::string& why)
    {
        const int ms = 100 << std::min(attempt, 4); // 0.1 s, 0.2 s ... 1.6 s
        Debug("retrying in " + std::to_string(ms) + " ms after: " + why);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    // A new request from byte `from` to `last` (-1: to the end).
    void Start(int64_t from, int64_t last)
    {
        if (added_) {
            curl_multi_remove_handle(multi_, easy_);
            added_ = false;
        }
        response_ = Response{};
        abort_.clear();
        fatal_ = false;
        paused_ = false;
        errorText_[0] = 0;
        requested_ = from;
        bodyAt_ = -1;
        std::string range = std::to_string(from) + "-" + (last >= 0 ? std::to_string(last) : std::string());
        curl_easy_setopt(easy_, CURLOPT_RANGE, range.c_str());
        lastMove_ = Clock::now();
        curl_multi_add_handle(multi_, easy_);
        added_ = true;
        requests_++;
        Debug("GET bytes=" + range + " " + shown_);
    }

    // Runs the transfer until it ends, pauses (a stream that gave what was asked)
    // or receives nothing for the stall timeout.
    Halt Pump(CURLcode* result)
    {
        for (;;) {
            int running = 0;
            curl_multi_perform(multi_, &running);
            int queued = 0;
            while (CURLMsg* m = curl_multi_info_read(multi_, &queued)) {
                if (m->msg == CURLMSG_DONE && m->easy_handle == easy_) {
                    *result = m->data.result;
                    long connects = 0;
                    if (curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK)
                        connects_ += uint64_t(connects);
                    curl_multi_remove_handle(multi_, easy_);
                    added_ = false;
                    streamOpen_ = false;
                    if (*result == CURLE_OK && !response_.checked)
                        Check();
                    return Halt::Ended;
                }
            }
            if (paused_)
                return Halt::Paused;
            if (Clock::now() - lastMove_ > std::chrono::duration<double>(settings_.stallSeconds)) {
                curl_multi_remove_handle(multi_, easy_);
                added_ = false;
                streamOpen_ = false;
                return Halt::Stalled;
            }
            curl_multi_poll(multi_, nullptr, 0, 50, nullptr);
        }
    }

    // Why the transfer did not give its bytes (empty: it did), and whether trying
    // again may help.
    std::string Outcome(Halt halt, CURLcode result, bool* retry)
    {
        *retry = false;
        if (halt == Halt::Stalled) {
            *retry = true;
            return "the server sent nothing for " + Seconds(settings_.stallSeconds) + " s";
        }
        if (!abort_.empty()) {
            *retry = !fatal_;
            return abort_;
        }
        if (result == CURLE_OK || halt == Halt::Paused)
            return abort_;
        switch (result) {
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_COULDNT_CONNECT:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            *retry = true;
            break;
        default:
            break;
        }
        std::string text = errorText_[0] ? std::string(errorText_) : curl_easy_strerror(result);
        if (result == CURLE_PARTIAL_FILE)
            text = "the connection was cut (" + text + ")";
        return text;
    }

    static std::string Seconds(double s)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%g", s);
        return text;
    }

    HRESULT GiveUp(int64_t position, const std::string& why, int attempt)
    {
        broken_ = why + (attempt ? " (tried " + std::to_string(attempt + 1) + " times)" : "");
        return Fail(position, broken_);
    }

    HRESULT Fail(int64_t position, const std::string& why)
    {
        reason_ = why;
        std::lock_guard<std::mutex> guard(failureLock_);
        // A changed file names where itself.
        failure_ = !changed_.empty() ? changed_ : "read error at byte " + std::to_string(position) + ": " + why;
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }

    std::string EffectiveUrl()
    {
        char* url = nullptr;
        curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
        return ShownName(url ? url : url_);
    }

    // The response's status, length and tag against what the first one said; sets
    // abort_ (and fatal_) when the transfer must stop.
    void Check()
    {
        Response& r = response_;
        r.checked = true;
        if (r.status == 416 && length_ < 0 && r.rangeTotal >= 0) {
            length_ = r.rangeTotal; // an empty file has no byte 0
            return;
        }
        if (r.status >= 500) {
            abort_ = "HTTP " + std::to_string(r.status) + " for " + EffectiveUrl();
            return;
        }
        if (r.status != 200 && r.status != 206) {
            abort_ = "HTTP " + std::to_string(r.status) + " for " + EffectiveUrl();
            fatal_ = true;
            return;
        }
        int64_t total = r.status == 206 ? r.rangeTotal : r.contentLength;
        if (r.status == 206 && r.rangeFirst != requested_) {
            abort_ = "the server sent bytes from " + std::to_string(r.rangeFirst) + " when asked for " +
                     std::to_string(requested_);
            fatal_ = true;
            return;
        }
        if (length_ < 0) {
            length_ = total;
            etag_ = r.etag;
        } else if (total >= 0 && total < length_) {
            // In the words of a file that became shorter on the disk.
            changed_ = "the file became shorter during reading: " + std::to_string(length_ - total) + " bytes at byte " +
                       std::to_string(total) + " (its length on the server went from " + std::to_string(length_) +
                       " to " + std::to_string(total) + ")";
        } else if (total >= 0 && total != length_) {
            changed_ = "the file changed on the server during reading: its length went from " + std::to_string(length_) +
                       " to " + std::to_string(total) + " bytes (noticed at byte " + std::to_string(requested_) + ")";
        } else if (!etag_.empty() && !r.etag.empty() && r.etag != etag_) {
            changed_ = "the file changed on the server during reading: its ETag went from " + etag_ + " to " + r.etag +
                       " (noticed at byte " + std::to_string(requested_) + ")";
        }
        if (!changed_.empty()) {
            abort_ = changed_;
            fatal_ = true;
            return;
        }
        if (r.status == 200 && ranges_) {
            ranges_ = false;
            streaming_ = true;
            streamOpen_ = true;
            Debug("the server does not answer range requests: reading " + shown_ + " as a stream from the start");
        }
        bodyAt_ = r.status == 206 ? r.rangeFirst : 0;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* self)
    {
        static_cast<HttpProvider*>(self)->Header(std::string(data, size * count));
        return size * count;
    }

    void Header(const std::string& line)
    {
        lastMove_ = Clock::now();
        if (line.compare(0, 5, "HTTP/") == 0) {
            // A new response (after a redirect or an interim one): its own headers.
            response_ = Response{};
            size_t space = line.find(' ');
            if (space != std::string::npos)
                response_.status = std::strtol(line.c_str() + space + 1, nullptr, 10);
            return;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            return;
        const std::string name = Lower(Trim(line.substr(0, colon)));
        const std::string value = Trim(line.substr(colon + 1));
        if (name == "content-length") {
            ParseInt(value, &response_.contentLength);
        } else if (name == "etag") {
            response_.etag = value;
        } else if (name == "content-range") {
            // bytes first-last/total, or bytes */total
            std::string v = Lower(value);
            if (v.compare(0, 6, "bytes ") != 0)
                return;
            v = Trim(v.substr(6));
            size_t slash = v.find('/');
            if (slash == std::string::npos)
                return;
            ParseInt(v.substr(slash + 1), &response_.rangeTotal);
            size_t dash = v.find('-');
            if (dash != std::string::npos && dash < slash)
                ParseInt(v.substr(0, dash), &response_.rangeFirst);
        }
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* self)
    {
        return static_cast<HttpProvider*>(self)->Body(reinterpret_cast<const uint8_t*>(data), size * count);
    }

    size_t Body(const uint8_t* data, size_t n)
    {
        lastMove_ = Clock::now();
        if (!response_.checked) {
            Check();
            if (!abort_.empty() || (response_.status != 200 && response_.status != 206))
                return 0;
        }
        if (streaming_ && bodyAt_ >= keepTo_) {
            paused_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        received_.fetch_add(n, std::memory_order_relaxed);
        const int64_t from = std::max(bodyAt_, keepFrom_);
        const int64_t to = streaming_ ? bodyAt_ + int64_t(n) : std::min(bodyAt_ + int64_t(n), keepTo_);
        if (to > from) {
            if (fill_.empty())
                fillStart_ = from;
            if (fillStart_ + int64_t(fill_.size()) == from)
                fill_.insert(fill_.end(), data + (from - bodyAt_), data + (to - bodyAt_));
            if (streaming_ && fill_.size() >= kStreamBlock)
                FlushFill();
        }
        bodyAt_ += int64_t(n);
        return n;
    }

    const std::string url_, shown_;
    const HttpSettings settings_;
    std::mutex lock_; // one read at a time: the transfer and the cache are shared
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
    bool added_ = false;
    char errorText_[CURL_ERROR_SIZE] = {};

    int64_t length_ = -1;
    std::string etag_;
    bool ranges_ = true;
    std::string changed_; // the file changed under the reader: every later read fails so
    std::string broken_;  // why the last fetch failed after its retries

    // The transfer under way.
    Response response_;
    int64_t requested_ = 0;
    int64_t bodyAt_ = -1;         // the file position of the next body byte
    int64_t keepFrom_ = 0;        // body bytes before this are dropped
    int64_t keepTo_ = 0;          // a range's end; where a stream pauses
    bool streaming_ = false;      // the transfer is the whole file's stream
    bool streamOpen_ = false;     // the stream's transfer is still under way (paused)
    bool paused_ = false;
    std::string abort_;           // why the transfer was stopped by its own callbacks
    bool fatal_ = false;          // and that trying again cannot help
    Clock::time_point lastMove_;
    std::vector<uint8_t> fill_;   // bytes received, from fillStart_ on, not yet cached
    int64_t fillStart_ = 0;

    std::list<Block> cache_; // most recently used first
    int64_t cached_ = 0;
    // Where reads walk on: the end of the last fetch of each, and what the next
    // one asks for.
    struct Walk {
        int64_t end = 0;
        int64_t span = 0; // 0: not used yet
        uint64_t used = 0;
    };
    Walk walks_[kWalks];
    uint64_t clock_ = 0;

    std::atomic<uint64_t> requests_{0};
    uint64_t connects_ = 0;
    std::atomic<uint64_t> received_{0};
    std::string reason_;
    mutable std::mutex failureLock_;
    std::string failure_;
};

} // namespace

} // namespace host

extern "C" int Mp4splitHttpInterface() { return host::kHttpSupportInterface; }

extern "C" host::ByteProvider* Mp4splitHttpOpen(const char* url, const host::HttpSettings* settings,
                                                void (*reason)(void* context, const char* text), void* context)
{
    // No exception crosses the C entry point: running out of memory is a reason
    // like any other.
    std::string why;
    try {
        auto provider = std::make_unique<host::HttpProvider>(url, *settings);
        if (provider->Open(&why))
            return provider.release();
    } catch (const std::exception& e) {
        why = std::string("the HTTP client failed: ") + e.what();
    } catch (...) {
        why = "the HTTP client failed";
    }
    if (reason)
        reason(context, why.c_str());
    return nullptr;
}
