// Movies over HTTP: the program reads a URL as it reads the file behind it, from
// lighttpd serving the test movies with ranges as web servers do, and from a small
// server of our own that goes wrong on cue (tests/tools/http_fault_server.py).
// Both listen on 127.0.0.1 at a free port, are started by the test itself and
// stop by themselves (each runs under `timeout`; the fixture kills its process
// group at the end of the test, also when the test fails).
#include "tests/tools/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using toolrun::ReadText;
using toolrun::Result;
using toolrun::Temp;

const std::string kSource = MP4SPLIT_SOURCE_DIR;
// Seconds after which a server ends whatever happens to the test.
const char kLifetime[] = "60";

// The program's environment: no registry (the module beside it), and no proxy
// between it and 127.0.0.1 whatever the machine's settings.
std::string Env(const std::string& more = "")
{
    return "env -u http_proxy -u HTTP_PROXY -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY "
           "NO_PROXY='*' " +
           toolrun::NoRegistry() + (more.empty() ? "" : " " + more);
}

Result Tool(const std::string& args, const std::string& more = "")
{
    return toolrun::Run(Env(more), toolrun::kTool, args);
}

bool Installed(const std::string& program)
{
    return std::system(("command -v " + program + " > /dev/null 2>&1").c_str()) == 0;
}

// A port nothing listens on just now; with `hold`, the socket bound to it stays
// open (not listening: a connection is refused) and no one else can take it.
int FreePort(int* hold = nullptr)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    if (hold)
        *hold = fd;
    else
        ::close(fd);
    return port;
}

bool Listening(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A server process in a process group of its own, under `timeout`.
class Server {
public:
    Server() = default;
    Server(const Server&) = delete;
    ~Server() { Stop(); }

    // Starts `timeout LIFETIME args...` with its output in log; false when it could not.
    bool Start(const std::vector<std::string>& args, const std::string& log)
    {
        log_ = log;
        std::vector<std::string> all = {"timeout", kLifetime};
        all.insert(all.end(), args.begin(), args.end());
        pid_ = ::fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            ::setpgid(0, 0);
            FILE* out = std::freopen(log.c_str(), "w", stdout);
            if (out)
                ::dup2(STDOUT_FILENO, STDERR_FILENO);
            std::vector<char*> argv;
            for (auto& a : all)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);
        return true;
    }
    bool Running()
    {
        return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
    }
    std::string Log() const { return ReadText(log_); }
    void Stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string log_;
};

// Waits up to five seconds for the condition.
template <typename F>
bool WaitFor(F ready)
{
    for (int i = 0; i < 500; i++) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class Http : public ::testing::Test {
protected:
    // lighttpd serving the source tree; the base URL ("http://127.0.0.1:PORT").
    // With tls, over https with a certificate of its own for 127.0.0.1, made now
    // (the file is certFile_).
    std::string Lighttpd(bool tls = false)
    {
        if (!lighttpdBase_.empty())
            return lighttpdBase_;
        std::string tlsConf;
        if (tls) {
            if (!Installed("openssl")) {
                ADD_FAILURE() << "openssl is not installed (Debian: apt-get install openssl)";
                return "";
            }
            certFile_ = Temp("cert.pem");
            const std::string key = Temp("key.pem");
            const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                     "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                     key + "' -out '" + certFile_ + "' > '" + Temp("openssl.log") + "' 2>&1";
            if (std::system(make.c_str()) != 0) {
                ADD_FAILURE() << "openssl could not make a certificate: " << ReadText(Temp("openssl.log"));
                return "";
            }
            tlsConf = "server.modules = (\"mod_openssl\")\nssl.engine = \"enable\"\nssl.pemfile = \"" + certFile_ +
                      "\"\nssl.privkey = \"" + key + "\"\n";
        }
        if (!Installed("lighttpd") && !Installed("/usr/sbin/lighttpd")) {
            ADD_FAILURE() << "lighttpd is not installed (Debian: apt-get install lighttpd)";
            return "";
        }
        for (int attempt = 0; attempt < 3 && lighttpdBase_.empty(); attempt++) {
            const int port = FreePort();
            const std::string conf = Temp("lighttpd.conf");
            std::ofstream(conf) << tlsConf << "server.document-root = \"" << kSource << "\"\n"
                                << "server.bind = \"127.0.0.1\"\n"
                                << "server.port = " << port << "\n"
                                << "server.errorlog = \"" << Temp("lighttpd_error.log") << "\"\n"
                                << "mimetype.assign = (\".mp4\" => \"video/mp4\")\n";
            const std::string program = Installed("lighttpd") ? "lighttpd" : "/usr/sbin/lighttpd";
            lighttpd_.Stop();
            if (!lighttpd_.Start({program, "-D", "-f", conf}, Temp("lighttpd.log")))
                continue;
            if (WaitFor([&] { return Listening(port) || !lighttpd_.Running(); }) && lighttpd_.Running())
                lighttpdBase_ = (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port);
        }
        EXPECT_FALSE(lighttpdBase_.empty()) << "lighttpd did not start: " << lighttpd_.Log();
        return lighttpdBase_;
    }

    // The fault server over the source tree; the base URL.
    std::string Faults()
    {
        if (!faultBase_.empty())
            return faultBase_;
        if (!Installed("python3")) {
            ADD_FAILURE() << "python3 is not installed (Debian: apt-get install python3)";
            return "";
        }
        const std::string portFile = Temp("fault_port");
        std::remove(portFile.c_str());
        if (!faults_.Start({"python3", kSource + "/tests/tools/http_fault_server.py", kSource, portFile, kLifetime},
                           Temp("fault_server.log"))) {
            ADD_FAILURE() << "cannot start the fault server";
            return "";
        }
        struct stat st {};
        if (!WaitFor([&] { return ::stat(portFile.c_str(), &st) == 0 || !faults_.Running(); }) ||
            ::stat(portFile.c_str(), &st) != 0) {
            ADD_FAILURE() << "the fault server did not start: " << faults_.Log();
            return "";
        }
        faultBase_ = "http://127.0.0.1:" + ReadText(portFile);
        return faultBase_;
    }

    void TearDown() override
    {
        lighttpd_.Stop();
        faults_.Stop();
    }

    Server lighttpd_, faults_;
    std::string lighttpdBase_, faultBase_, certFile_;
};

// What a command printed, with the name it was given replaced by `name` and the
// speed figures of play (which differ from run to run) left out.
std::string Same(std::string text, const std::string& given, const std::string& name)
{
    for (size_t at = text.find(given); at != std::string::npos; at = text.find(given, at + name.size()))
        text.replace(at, given.size(), name);
    static const std::regex speed(" [0-9.]+ MB/s| in [0-9.]+ s");
    return std::regex_replace(text, speed, "");
}

std::vector<std::string> Files(const std::string& dir)
{
    std::vector<std::string> names;
    Result r = toolrun::Run("", "/bin/ls", "'" + dir + "'");
    std::string line;
    std::istringstream lines(r.out);
    while (std::getline(lines, line))
        names.push_back(line);
    return names;
}

// The movie layouts, each read over HTTP as the file: moov in front, moov at the
// end, fragments with the moov in front, and the narrow fragmented layout.
const char* const kLayouts[] = {
    "samples/sample.mp4",
    "tests/data/h264_aac.mp4",
    "tests/data/h264_aac_frag.mp4",
    "tests/data/conformance/fragmented.mp4",
};

// Every movie command over a URL prints what it prints for the file, and demux
// writes the same bytes.
TEST_F(Http, CommandsGiveWhatTheyGiveOnTheFile)
{
    const std::string base = Lighttpd();
    ASSERT_FALSE(base.empty());
    for (const char* layout : kLayouts) {
        const std::string file = kSource + "/" + layout;
        const std::string url = base + "/" + layout;
        for (const std::string command : {"info", "info --json", "boxes", "packets --json", "play", "page"}) {
            Result onFile = Tool(command + " " + file);
            Result onUrl = Tool(command + " " + url);
            EXPECT_EQ(onUrl.status, onFile.status) << command << " " << url << ": " << onUrl.err;
            EXPECT_EQ(Same(onUrl.out, url, file), Same(onFile.out, file, file)) << command << " " << url;
            EXPECT_EQ(onUrl.err, Same(onFile.err, file, url)) << command << " " << url;
        }
        const std::string fromFile = Temp("demux_file"), fromUrl = Temp("demux_url");
        Result onFile = Tool("demux " + file + " -o " + fromFile);
        Result onUrl = Tool("demux " + url + " -o " + fromUrl);
        EXPECT_EQ(onUrl.status, 0) << url << ": " << onUrl.err;
        EXPECT_EQ(Same(onUrl.out, fromUrl, fromFile), onFile.out) << url;
        const std::vector<std::string> names = Files(fromFile);
        EXPECT_FALSE(names.empty()) << file;
        EXPECT_EQ(Files(fromUrl), names) << url;
        for (const std::string& name : names)
            EXPECT_TRUE(ReadText(fromUrl + "/" + name) == ReadText(fromFile + "/" + name)) << url << " " << name;
        std::system(("rm -rf '" + fromFile + "' '" + fromUrl + "'").c_str());
    }
}

// Faults the reader rides out: a cut connection, a busy server, a stalled
// transfer, redirects and a server without ranges all give the file's packets.
TEST_F(Http, FaultsTheReaderRidesOutGiveTheFilesPackets)
{
    const std::string base = Faults();
    ASSERT_FALSE(base.empty());
    struct Case {
        std::string fault;
        std::string debug; // a line the debug output shows
    };
    const Case cases[] = {
        {"plain", ""},
        {"cut-once-3000", "retrying in 100 ms after: the connection was cut"},
        {"busy-once", "retrying in 100 ms after: HTTP 503 for " + base + "/busy-once/"},
        {"stall-once-3000", "retrying in 100 ms after: the server sent nothing for 0.3 s"},
        {"redirect-3", ""},
        {"norange", "the server does not answer range requests"},
    };
    for (const char* layout : {"samples/sample.mp4", "tests/data/h264_aac.mp4"}) {
        const std::string file = kSource + "/" + layout;
        const Result want = Tool("packets --json " + file);
        ASSERT_EQ(want.status, 0) << want.err;
        for (const Case& c : cases) {
            // Each case its own path, so that the faults that happen once do so here.
            const std::string url = base + "/" + c.fault + "/" + layout;
            Result r = Tool("packets --json " + url, "MP4SPLIT_DEBUG=1 MP4SPLIT_HTTP_STALL_TIMEOUT=0.3");
            EXPECT_EQ(r.status, 0) << url << ": " << r.err;
            EXPECT_TRUE(r.out == want.out) << url;
            EXPECT_NE(r.err.find("http: " + c.debug), std::string::npos) << url << ": " << r.err;
        }
    }
}

// A connection that is cut at the same byte however often it is tried again ends
// like any read error: exit status 2, one line naming the byte and the reason,
// and everything delivered before it kept (the packets printed and the files
// written, kept as .partial, are the start of what the whole movie gives).
TEST_F(Http, ACutThatLastsEndsLikeAReadErrorKeepingWhatCameBefore)
{
    const std::string base = Faults();
    ASSERT_FALSE(base.empty());
    const std::string file = kSource + "/samples/sample.mp4";
    const std::string url = base + "/cut-at-45000/samples/sample.mp4";
    const std::string settings = "MP4SPLIT_HTTP_RETRIES=2";
    const std::string message = "mp4split: cannot play " + url + ": playback aborted: read error at byte ";
    for (const std::string command : {"play", "packets --json"}) {
        Result r = Tool(command + " " + url, settings);
        EXPECT_EQ(r.status, 2) << command << ": " << r.err;
        EXPECT_EQ(r.err.rfind(message, 0), 0u) << command << ": " << r.err;
        EXPECT_NE(r.err.find("the connection was cut"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("(tried 3 times)"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        if (command != "play") {
            Result whole = Tool(command + " " + file);
            EXPECT_FALSE(r.out.empty());
            EXPECT_LT(r.out.size(), whole.out.size());
            EXPECT_EQ(whole.out.compare(0, r.out.size(), r.out), 0) << "not the start of the movie's packets";
        }
    }
    const std::string fromFile = Temp("whole"), fromUrl = Temp("cut");
    ASSERT_EQ(Tool("demux " + file + " -o " + fromFile).status, 0);
    Result r = Tool("demux " + url + " -o " + fromUrl, settings);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind(message, 0), 0u) << r.err;
    uint64_t kept = 0;
    for (const std::string& name : Files(fromFile)) {
        // What an output that did not end holds is kept under its name and .partial.
        const std::string whole = ReadText(fromFile + "/" + name), cut = ReadText(fromUrl + "/" + name + ".partial");
        kept += cut.size();
        EXPECT_LE(cut.size(), whole.size()) << name;
        EXPECT_EQ(whole.compare(0, cut.size(), cut), 0) << name << " is not the start of the whole movie's";
    }
    EXPECT_GT(kept, 0u);
    std::system(("rm -rf '" + fromFile + "' '" + fromUrl + "'").c_str());
}

// A demux ended by a signal while it waits for the server (a cut it keeps trying)
// keeps each output as .partial, the start of what the whole movie gives, and
// leaves no hidden temporary file behind; the signal still ends the program.
TEST_F(Http, AnInterruptedDemuxKeepsItsOutputsAsPartial)
{
    const std::string base = Faults();
    ASSERT_FALSE(base.empty());
    // Past the first block the source asks for: the outputs are open by then.
    const std::string url = base + "/cut-at-80000/samples/sample.mp4";
    const std::string whole = Temp("uninterrupted"), dir = Temp("interrupted");
    std::system(("rm -rf '" + whole + "' '" + dir + "'").c_str());
    ASSERT_EQ(Tool("demux " + kSource + "/samples/sample.mp4 -o " + whole).status, 0);
    auto everything = [&] {
        std::vector<std::string> names;
        std::istringstream lines(toolrun::Run("", "/bin/ls", "-A '" + dir + "'").out);
        for (std::string line; std::getline(lines, line);)
            names.push_back(line);
        return names;
    };
    const std::string command = "exec " + Env("MP4SPLIT_HTTP_RETRIES=100") + " '" + toolrun::kTool + "' demux " + url +
                                " -o '" + dir + "' > /dev/null 2>&1 < /dev/null";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const bool writing = WaitFor([&] {
        std::vector<std::string> names = everything();
        return std::count_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }) == 2;
    });
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(writing) << "no output under way";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    std::vector<std::string> names = everything();
    EXPECT_EQ(names, (std::vector<std::string>{"track0.h264.partial", "track1.aac.partial"}));
    for (const std::string name : {"track0.h264", "track1.aac"}) {
        const std::string all = ReadText(whole + "/" + name), cut = ReadText(dir + "/" + name + ".partial");
        EXPECT_LE(cut.size(), all.size()) << name;
        EXPECT_EQ(all.compare(0, cut.size(), cut), 0) << name << " is not the start of the whole movie's";
    }
    std::system(("rm -rf '" + whole + "' '" + dir + "'").c_str());
}

// What cannot be read is refused with its reason, the URL named without its
// user and password.
TEST_F(Http, RefusalsNameTheirReason)
{
    const std::string base = Faults();
    ASSERT_FALSE(base.empty());
    const std::string host = base.substr(std::string("http://").size());
    const std::string movie = "/samples/sample.mp4";
    int refusing = -1;
    const int closedPort = FreePort(&refusing);
    struct Case {
        std::string command, url;
        std::string message; // standard error holds it
    };
    const Case cases[] = {
        {"info", base + "/status-404" + movie, "cannot open " + base + "/status-404" + movie + ": HTTP 404 for " + base +
                                                   "/status-404" + movie + "\n"},
        {"packets", base + "/status-403" + movie, ": HTTP 403 for " + base + "/status-403" + movie + "\n"},
        {"boxes", base + "/busy" + movie, ": HTTP 503 for " + base + "/busy" + movie + " (tried 2 times)\n"},
        {"info", base + "/loop" + movie, "cannot open " + base + "/loop" + movie + ": Maximum (8) redirects followed"},
        {"play", base + "/grow" + movie,
         "playback aborted: the file changed on the server during reading: its length went from 89010 to 90010 bytes "
         "(noticed at byte 65536)"},
        {"packets", base + "/shrink" + movie,
         "playback aborted: the file became shorter during reading: 1000 bytes at byte 88010 (its length on the server "
         "went from 89010 to 88010)"},
        {"demux -o " + Temp("retag"), base + "/retag" + movie,
         "playback aborted: the file changed on the server during reading: its ETag went from \"1\" to \"2\" (noticed "
         "at byte 65536)"},
        {"info", "http://someone:secret@" + host + "/status-404" + movie, "cannot open " + base + "/status-404" + movie},
        {"info", "ftp://127.0.0.1:1/movie.mp4",
         "cannot open ftp://127.0.0.1:1/movie.mp4: only http:// and https:// URLs can be read\n"},
        {"info", "file://" + kSource + movie, "only http:// and https:// URLs can be read\n"},
        {"info", "http://127.0.0.1:" + std::to_string(closedPort) + movie, "Couldn't connect to server"},
    };
    for (const Case& c : cases) {
        Result r = Tool(c.command + " " + c.url, "MP4SPLIT_HTTP_RETRIES=1");
        EXPECT_EQ(r.status, 2) << c.url << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.url << ": " << r.err;
        EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    ::close(refusing);
    std::system(("rm -rf '" + Temp("retag") + "'").c_str());
}

// https:// checks the server's certificate: one that no trusted authority signed
// is refused, and trusted through MP4SPLIT_HTTP_CA_FILE the movie reads as the file.
TEST_F(Http, HttpsChecksTheCertificate)
{
    const std::string base = Lighttpd(true);
    ASSERT_FALSE(base.empty());
    const std::string file = kSource + "/tests/data/h264_aac.mp4";
    const std::string url = base + "/tests/data/h264_aac.mp4";
    Result refused = Tool("info " + url);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err.rfind("mp4split: cannot open " + url + ": SSL certificate problem: ", 0), 0u) << refused.err;
    Result missing = Tool("info " + url, "MP4SPLIT_HTTP_CA_FILE='" + Temp("no_such_ca.pem") + "'");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot open " + url + ": "), std::string::npos) << missing.err;
    for (const std::string command : {"info --json", "packets --json"}) {
        Result onUrl = Tool(command + " " + url, "MP4SPLIT_HTTP_CA_FILE='" + certFile_ + "'");
        Result onFile = Tool(command + " " + file);
        EXPECT_EQ(onUrl.status, 0) << onUrl.err;
        EXPECT_EQ(Same(onUrl.out, url, file), onFile.out) << command;
    }
}

// The HTTP support (libcurl and the libraries it brings) is loaded for a URL only:
// the program, copied with its module but with the HTTP support missing or not
// loadable, reads a file as ever and names the HTTP support and why for a URL.
TEST(HttpSupport, IsLoadedForAUrlAlone)
{
    const std::string dir = Temp("alone");
    const std::string build = MP4SPLIT_BINARY_DIR;
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "' && cp '" + build + "/mp4split' '" +
                           build + "/mpeg4split.so' '" + dir + "/'")
                              .c_str()),
              0);
    const std::string tool = dir + "/mp4split", object = dir + "/mp4split_http.so";
    Result libraries = toolrun::Run("", "ldd", tool);
    EXPECT_EQ(libraries.status, 0) << libraries.err;
    EXPECT_EQ(libraries.out.find("libcurl"), std::string::npos) << libraries.out;

    struct Case {
        std::string object; // what lies there (a file to copy, some text, nothing)
        std::string reason;
    };
    const Case cases[] = {
        {"", "no such file"},
        {"text:this is no shared object, only text that is long enough to hold an ELF header", "invalid ELF header"},
        {build + "/mpeg4split.so", "it has no Mp4splitHttpInterface and Mp4splitHttpOpen"},
    };
    const std::string url = "http://127.0.0.1:1/samples/sample.mp4";
    for (const Case& c : cases) {
        std::remove(object.c_str());
        if (c.object.rfind("text:", 0) == 0) {
            std::ofstream(object) << c.object.substr(5) << "\n";
        } else if (!c.object.empty()) {
            ASSERT_EQ(std::system(("cp '" + c.object + "' '" + object + "'").c_str()), 0);
        }
        Result onFile = toolrun::Run(Env(), tool, "info " + kSource + "/samples/sample.mp4");
        EXPECT_EQ(onFile.status, 0) << c.reason << ": " << onFile.err;
        EXPECT_EQ(onFile.err, "") << c.reason;
        EXPECT_NE(onFile.out.find("sample.mp4"), std::string::npos) << onFile.out;
        Result onUrl = toolrun::Run(Env(), tool, "info " + url);
        EXPECT_EQ(onUrl.status, 2) << onUrl.err;
        EXPECT_EQ(onUrl.err, "mp4split: cannot open " + url + ": the HTTP support (" + object +
                                 ") could not be loaded: " + c.reason + "\n");
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
