// The commands of mp4split: each builds its graph through the host and runs it.
#include "tools/mp4split/Commands.h"

#include "container/Mpeg4Track.h"
#include "filter/IMpeg4Splitter.h"
#include "filter/Mpeg4SplitGuids.h"
#include "host/ModuleLoader.h"
#include "host/Notices.h"
#include "host/PropertyFrame.h"
#include "host/RegistryLookup.h"
#include "host/BoxTree.h"
#include "host/HttpSource.h"
#include "host/MovieMetadata.h"
#include "host/Session.h"
#include "host/TrackFacts.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef MP4SPLIT_SOURCE_DIR
#define MP4SPLIT_SOURCE_DIR "."
#endif

namespace mp4split {
namespace {

using namespace host;

#ifndef MP4SPLIT_VERSION
#define MP4SPLIT_VERSION "unknown"
#endif

const char kUsageText[] =
    "usage: mp4split <command> [FILE] [options]\n"
    "\n"
    "commands:\n"
    "  info [FILE] [--json]                          the tracks, their pins and the property page\n"
    "  boxes [FILE] [--json]                         the box tree as the parser reads it, with key fields\n"
    "  demux [FILE] [-o DIR] [--start S] [--stop S] [--raw] [--force]\n"
    "                                                write every output pin to DIR/track<N>.<ext>\n"
    "  packets [FILE] [--start S] [--stop S] [--rate R] [--json]\n"
    "                                                every event each pin sends downstream\n"
    "  play [FILE]                                   play into null renderers; samples, bytes, speed\n"
    "  page [FILE]                                   the property page through connect, run, stop, disconnect\n"
    "  register [MODULE] / unregister [MODULE]       enter the module in the registry file, or remove it\n"
    "\n"
    "Without FILE the sample movie (samples/sample.mp4) is used. Times are in seconds.\n"
    "FILE may be an http:// or https:// URL: the movie is read with range requests.\n"
    "Their settings come from the environment: MP4SPLIT_HTTP_CONNECT_TIMEOUT and\n"
    "MP4SPLIT_HTTP_STALL_TIMEOUT (seconds, 10 each), MP4SPLIT_HTTP_RETRIES (3, for a\n"
    "connection cut or a busy server), MP4SPLIT_HTTP_CA_FILE (certificates to trust\n"
    "instead of the system's; they are always checked).\n"
    "--open-mode N sets the splitter's open mode before the file is connected.\n"
    "demux, packets and play also take --track N (repeatable: only those tracks' pins are\n"
    "connected) and --edit-lists (each track's first edit moves its time stamps).\n"
    "demux writes subtitle tracks too (as SubRip, WebVTT or TTML); packets and play\n"
    "give them their pins with --text.\n"
    "info, demux, packets and play take the keys of protected tracks: --key KID:KEY\n"
    "(repeatable) and --key-file F.\n"
    "\n"
    "mp4split <command> --help (or mp4split help <command>) shows the command's own\n"
    "options, exit statuses and environment; mp4split --version its version.\n";

// What `mp4split <command> --help` shows: the command's synopsis and what it does,
// then each option it takes, its exit statuses and the environment it reads.
struct CommandHelp {
    const char* name;
    const char* synopsis;
    const char* what;
    std::vector<const char*> options; // names as the option table below has them
    const char* exitTwo;              // when the command exits with 2
    bool registry, movie;             // reads the registry file; reads a movie (the debug output, URLs)
};

const std::pair<const char*, const char*> kOptionHelp[] = {
    {"FILE", "the movie: a path, or an http:// or https:// URL (default: samples/sample.mp4);\n"
             "                    \"-\" is refused: reading from standard input is not supported"},
    {"--json", "the same as JSON on one line (packets: one JSON object per event)"},
    {"-o DIR", "the folder of the outputs (default: .), made when missing"},
    {"--start S", "start at S seconds (video from the key frame at or before it)"},
    {"--stop S", "stop at S seconds; a stop at the start leaves an empty range (a warning)"},
    {"--rate R", "the playback rate, above 0 and at most 1000"},
    {"--raw", "write the delivered bytes unchanged, as track<N>.raw"},
    {"--force", "replace outputs that exist, and remove an earlier run's other outputs;\n"
                "                    without it demux overwrites nothing"},
    {"--track N", "connect only track N's pin (repeatable; N as info shows it)"},
    {"--edit-lists", "follow each track's first edit in the time stamps"},
    {"--text", "give subtitle tracks output pins (their cues as UTF-8 text)"},
    {"--key KID:KEY", "the AES-128 key (32 hex digits) of the protected tracks of that KID;\n"
                      "                    KEY alone serves every KID (repeatable)"},
    {"--key-file F", "keys from file F, one KID:KEY or KEY a line (# starts a comment)"},
    {"--open-mode N", "the splitter's open mode, set before the file is connected: 0 (the\n"
                      "                    default) by the input's type, 1000 as an MP4 movie"},
    {"MODULE", "the module (default: the mpeg4split.so beside the program)"},
};

const CommandHelp kCommandHelp[] = {
    {"info", "mp4split info [FILE] [--json] [--open-mode N]",
     "The tracks (index, kind, codec, pin or why none, subtypes, format, duration,\n"
     "samples, key frames), the movie's brands and creation time, each track's\n"
     "language, rates, profile and level, then the property page.",
     {"FILE", "--json", "--open-mode N", "--key KID:KEY", "--key-file F"}, "the file cannot be opened", true, true},
    {"boxes", "mp4split boxes [FILE] [--json]",
     "The box tree as the parser reads it, one line per box with its key fields\n"
     "(the file is read with the parser alone, without the splitter).",
     {"FILE", "--json"}, "the file cannot be opened, is no MP4/QuickTime file, or its tree stops", false, true},
    {"demux", "mp4split demux [FILE] [-o DIR] [--start S] [--stop S] [--raw] [--force] [--track N]\n"
              "                     [--edit-lists] [--open-mode N]",
     "Writes every output pin to DIR/track<N>.<ext> (N the track's index),\n"
     "subtitle tracks as .srt, .vtt or .ttml: each output takes its name once it\n"
     "is complete, an incomplete one is kept as DIR/track<N>.<ext>.partial.",
     {"FILE", "-o DIR", "--start S", "--stop S", "--raw", "--force", "--track N", "--edit-lists",
      "--open-mode N", "--key KID:KEY", "--key-file F"},
     "the file cannot be opened or played, an output is there already (without\n"
     "     --force) or cannot be written", true, true},
    {"packets", "mp4split packets [FILE] [--start S] [--stop S] [--rate R] [--json] [--track N]\n"
                "                       [--edit-lists] [--text] [--open-mode N]",
     "Every event each pin sends downstream, in delivery order: segments, samples\n"
     "(times relative to the segment, size, flags, key frame, CRC-32), flushes, ends.",
     {"FILE", "--start S", "--stop S", "--rate R", "--json", "--track N", "--edit-lists", "--text", "--open-mode N",
      "--key KID:KEY", "--key-file F"},
     "the file cannot be opened or played", true, true},
    {"play", "mp4split play [FILE] [--track N] [--edit-lists] [--text] [--open-mode N]",
     "Plays into null renderers as fast as the graph goes; samples, bytes and\n"
     "throughput per pin.",
     {"FILE", "--track N", "--edit-lists", "--text", "--open-mode N", "--key KID:KEY", "--key-file F"},
     "the file cannot be opened or played", true, true},
    {"page", "mp4split page [FILE] [--open-mode N]",
     "The property page, and each notification it gets as the graph connects,\n"
     "runs, stops and disconnects.",
     {"FILE", "--open-mode N"}, "the file cannot be opened or played, or the page cannot be shown", true, true},
    {"register", "mp4split register [MODULE]",
     "Enters the module's classes in the registry file (its DllRegisterServer).",
     {"MODULE"}, "the module cannot be loaded or the registry file cannot be read or written", true, false},
    {"unregister", "mp4split unregister [MODULE]",
     "Removes the classes from the registry file (DllUnregisterServer of the module\n"
     "registered, or of the one beside the program when that one is gone).",
     {"MODULE"}, "the module cannot be loaded or the registry file cannot be read or written", true, false},
};

const CommandHelp* FindCommandHelp(const std::string& name)
{
    for (const CommandHelp& h : kCommandHelp)
        if (name == h.name)
            return &h;
    return nullptr;
}

std::string CommandHelpText(const CommandHelp& h)
{
    std::string text = std::string("usage: ") + h.synopsis + "\n\n" + h.what + "\n\noptions:\n";
    for (const char* name : h.options)
        for (const auto& [option, help] : kOptionHelp)
            if (std::string(option) == name) {
                std::string padded = option;
                padded.resize(std::max<size_t>(padded.size() + 2, 18), ' ');
                text += std::string("  ") + padded + help + "\n";
            }
    text += std::string("\nexit status:\n  0  done\n  1  bad usage\n  2  ") + h.exitTwo +
            ",\n     or what it prints cannot be written to standard output\n\nenvironment:\n";
    if (h.registry)
        text += "  MP4SPLIT_REGISTRY  the registry file (else $XDG_DATA_HOME/mp4split/registry.txt,\n"
                "                     else ~/.local/share/mp4split/registry.txt)\n";
    if (h.movie)
        text += "  MP4SPLIT_DEBUG     debug output on standard error (the splitter's, a URL's requests)\n"
                "  MP4SPLIT_HTTP_CONNECT_TIMEOUT, MP4SPLIT_HTTP_STALL_TIMEOUT, MP4SPLIT_HTTP_RETRIES,\n"
                "  MP4SPLIT_HTTP_CA_FILE  for a URL (see mp4split --help)\n";
    return text;
}

struct Options {
    std::string command;
    std::string file; // the movie, or the module to register, as messages name it
    std::string input; // the movie as given: a path, or a URL with its user and password
    bool hasFile = false;
    bool json = false;
    bool raw = false;
    bool force = false; // demux replaces outputs that exist
    std::string outDir = ".";
    bool hasStart = false, hasStop = false, hasRate = false;
    double start = 0, stop = 0, rate = 1;
    bool hasOpenMode = false;
    DWORD openMode = 0;
    std::vector<uint32_t> tracks; // --track: the tracks whose pins are connected (all when empty)
    bool editLists = false;
    bool textPins = false; // subtitle tracks get pins (--text)
    std::vector<std::string> keys; // every --key as written: KID:KEY or KEY, in hex
    std::string keyFile;           // --key-file: one such key a line
};

// The errno of the first write to standard output that failed (0: none did). Every
// line of the commands goes through Out or OutText, so that a full disk or a closed
// descriptor behind standard output is told, not passed over.
int g_stdoutError = 0;

void NoteStdoutResult(bool ok)
{
    if (!ok && g_stdoutError == 0)
        g_stdoutError = errno ? errno : EIO;
}

__attribute__((format(printf, 1, 2))) void Out(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    errno = 0;
    NoteStdoutResult(std::vprintf(format, args) >= 0);
    va_end(args);
}

void OutText(const std::string& text)
{
    errno = 0;
    NoteStdoutResult(std::fwrite(text.data(), 1, text.size(), stdout) == text.size());
}

int Fail(const std::string& message);

// The command's status, or 2 when what it printed did not all reach standard output.
int WithStdoutChecked(int status)
{
    errno = 0;
    NoteStdoutResult(std::fflush(stdout) == 0 && !std::ferror(stdout));
    if (g_stdoutError != 0)
        return Fail(std::string("cannot write to standard output: ") + std::strerror(g_stdoutError));
    return status;
}

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "mp4split: %s\nusage: mp4split <command> [FILE] [options]; mp4split --help lists them\n",
                 message.c_str());
    return kUsage;
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "mp4split: %s\n", message.c_str());
    return kCannotPlay;
}

bool ParseNumber(const std::string& text, double* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (!end || *end != 0 || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ExeDir()
{
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return ".";
    std::string dir(exe, size_t(n));
    size_t slash = dir.rfind('/');
    return slash == std::string::npos ? "." : dir.substr(0, slash);
}

// The sample movie: in the source tree the program was built from, else next to
// or above the program.
std::string DefaultSample()
{
    std::string candidates[] = {
        std::string(MP4SPLIT_SOURCE_DIR) + "/samples/sample.mp4",
        ExeDir() + "/../samples/sample.mp4",
        ExeDir() + "/samples/sample.mp4",
    };
    for (const auto& c : candidates)
        if (FileExists(c))
            return c;
    return candidates[0];
}

// Makes the directory and those above it; false with the system's reason in *why.
bool MakeDirectories(const std::string& path, std::string* why)
{
    if (path.empty())
        return true;
    std::string partial;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos)
            slash = path.size();
        partial = path.substr(0, slash);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
            *why = std::strerror(errno);
            return false;
        }
        pos = slash + 1;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = std::strerror(ENOTDIR);
        return false;
    }
    return true;
}

// A number of seconds, a rate, an open mode or a directory as the user wrote it: the
// text, so that a refusal can quote it. Given without its value it holds an empty text.
struct ValueText {
    explicit ValueText(const char* option) : name(option) {}
    const char* name;
    std::string text;
    bool given = false;
};

// A value option of one command (all commands share the text); given more than
// once, the last one counts.
void AddValue(CLI::App* command, ValueText* value)
{
    command->add_option(value->name, value->text)
        ->expected(0, 1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// Whether the command that ran was given the option.
void NoteGiven(const CLI::App& command, ValueText* value)
{
    const CLI::Option* option = command.get_option_no_throw(value->name);
    value->given = option && option->count() > 0;
}

// Checks a value option's text; answers kSuccess or the usage error's status.
int TakeTime(const ValueText& value, bool* has, double* seconds)
{
    const std::string name = value.name;
    if (!value.given)
        return kSuccess;
    if (value.text.empty())
        return UsageError("option " + name + " needs a value");
    double number = 0;
    // Times in seconds, within what 100 ns units can hold.
    if (!ParseNumber(value.text, &number) || number > 9.0e8)
        return UsageError("bad value \"" + value.text + "\" for " + name);
    if (number < 0)
        return UsageError("the value of " + name + " must not be negative (\"" + value.text + "\")");
    *has = true;
    *seconds = number;
    return kSuccess;
}

struct Values {
    ValueText outDir{"-o"}, start{"--start"}, stop{"--stop"}, rate{"--rate"}, openMode{"--open-mode"};
    std::vector<std::string> tracks; // every --track as written
    bool tracksGiven = false;
};

// Moves the checked values into the options; answers kSuccess or the usage error's status.
int TakeValues(const Values& v, Options* o)
{
    if (v.outDir.given) {
        if (v.outDir.text.empty())
            return UsageError("option -o needs a value");
        o->outDir = v.outDir.text;
    }
    if (v.openMode.given) {
        double number = 0;
        if (v.openMode.text.empty())
            return UsageError("option --open-mode needs a value");
        if (!ParseNumber(v.openMode.text, &number) || number < 0 || number > 4294967295.0 || number != std::floor(number))
            return UsageError("bad open mode \"" + v.openMode.text + "\"");
        o->hasOpenMode = true;
        o->openMode = DWORD(number);
    }
    if (int status = TakeTime(v.start, &o->hasStart, &o->start))
        return status;
    if (int status = TakeTime(v.stop, &o->hasStop, &o->stop))
        return status;
    double rate = 1;
    bool hasRate = false;
    if (int status = TakeTime(v.rate, &hasRate, &rate))
        return status;
    if (hasRate) {
        if (rate <= 0 || rate > 1000)
            return UsageError("the rate must lie above 0 and at most 1000");
        o->hasRate = true;
        o->rate = rate;
    }
    if (o->hasStart && o->hasStop && o->stop < o->start)
        return UsageError("--stop lies before --start");
    if (v.tracksGiven && v.tracks.empty())
        return UsageError("option --track needs a value");
    for (const std::string& text : v.tracks) {
        double number = 0;
        if (!ParseNumber(text, &number) || number < 0 || number > 4294967295.0 || number != std::floor(number))
            return UsageError("bad track \"" + text + "\" for --track");
        if (std::find(o->tracks.begin(), o->tracks.end(), uint32_t(number)) == o->tracks.end())
            o->tracks.push_back(uint32_t(number));
    }
    return kSuccess;
}

// What a command leaves over is either an option it does not take or a second file.
int RefuseLeftovers(const CLI::App& command, const char* second)
{
    for (const std::string& extra : command.remaining()) {
        if (extra.size() > 1 && extra[0] == '-')
            return UsageError("unknown option \"" + extra + "\" for " + command.get_name());
    }
    if (!command.remaining().empty())
        return UsageError(second);
    return kSuccess;
}

// Parses the arguments into the options; answers kSuccess, or the exit status of a
// usage error (already printed). *help is set when the usage text was asked for.
int ParseArgs(const std::vector<std::string>& args, Options* o, bool* help)
{
    CLI::App app("the MPEG-4 splitter over the graph host", "mp4split");
    app.set_help_flag("-h,--help");
    // What a command does not take is kept rather than thrown, so that the refusal
    // can name it; the commands inherit this.
    app.allow_extras();
    app.require_subcommand(0, 1);
    CLI::App* helpCommand = app.add_subcommand("help", "the commands and their options");

    struct Takes {
        const char* name;
        const char* what;
        bool json, range, rate, demux, playing;
    };
    static const Takes kMovieCommands[] = {
        {"info", "the tracks, their pins and the property page", true, false, false, false, false},
        {"demux", "write every output pin to DIR/track<N>.<ext>", false, true, false, true, true},
        {"packets", "every event each pin sends downstream", true, true, true, false, true},
        {"play", "play into null renderers; samples, bytes, speed", false, false, false, false, true},
        {"page", "the property page through connect, run, stop, disconnect", false, false, false, false, false},
    };
    Values values;
    for (const Takes& t : kMovieCommands) {
        CLI::App* command = app.add_subcommand(t.name, t.what);
        command->add_option("FILE", o->file);
        if (t.json)
            command->add_flag("--json", o->json);
        if (t.demux) {
            AddValue(command, &values.outDir);
            command->add_flag("--raw", o->raw);
            command->add_flag("--force", o->force);
        }
        if (t.range) {
            AddValue(command, &values.start);
            AddValue(command, &values.stop);
        }
        if (t.rate)
            AddValue(command, &values.rate);
        if (t.playing) {
            command->add_option("--track", values.tracks)->allow_extra_args(false);
            command->add_flag("--edit-lists", o->editLists);
            if (!t.demux)
                command->add_flag("--text", o->textPins);
        }
        AddValue(command, &values.openMode);
        command->add_option("--key", o->keys)->allow_extra_args(false);
        command->add_option("--key-file", o->keyFile);
    }
    CLI::App* boxesCommand = app.add_subcommand("boxes", "the box tree as the parser reads it, with key fields");
    boxesCommand->add_option("FILE", o->file);
    boxesCommand->add_flag("--json", o->json);
    for (const char* name : {"register", "unregister"})
        app.add_subcommand(name, "enter the module in the registry file, or remove it")->add_option("MODULE", o->file);

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // After a command the help is that command's.
        *help = true;
        if (!args.empty() && FindCommandHelp(args[0]))
            o->command = args[0];
        return kSuccess;
    } catch (const CLI::ParseError& e) {
        return UsageError(e.what());
    }
    if (!app.remaining().empty())
        return UsageError("unknown command \"" + app.remaining().front() + "\"");
    if (app.get_subcommands().empty())
        return UsageError("no command given");
    const CLI::App& command = *app.get_subcommands().front();
    if (&command == helpCommand) {
        *help = true;
        const std::vector<std::string> names = helpCommand->remaining();
        if (names.size() > 1)
            return UsageError("help takes one command");
        if (names.size() == 1) {
            if (!FindCommandHelp(names[0]))
                return UsageError("unknown command \"" + names[0] + "\"");
            o->command = names[0];
        }
        return kSuccess;
    }
    o->command = command.get_name();
    bool isRegister = o->command == "register" || o->command == "unregister";
    if (int status = RefuseLeftovers(command, isRegister ? "more than one module given" : "more than one file given"))
        return status;
    for (ValueText* v : {&values.outDir, &values.start, &values.stop, &values.rate, &values.openMode})
        NoteGiven(command, v);
    if (const CLI::Option* track = command.get_option_no_throw("--track"))
        values.tracksGiven = track->count() > 0;
    if (int status = TakeValues(values, o))
        return status;
    const CLI::Option* positional = command.get_option_no_throw(isRegister ? "MODULE" : "FILE");
    o->hasFile = positional && positional->count() > 0;
    if (!o->hasFile && !isRegister)
        o->file = DefaultSample();
    o->input = o->file;
    if (!isRegister)
        o->file = ShownName(o->input);
    return kSuccess;
}

// What the movie lost (samples not delivered and why), each line once: after the open
// and again after playing for what delivery found. One movie per run.
size_t g_warningsShown = 0;

void PrintWarnings(const Session& session)
{
    std::vector<std::string> lines = session.Warnings();
    for (size_t i = g_warningsShown; i < lines.size(); i++)
        std::fprintf(stderr, "mp4split: warning: %s\n", lines[i].c_str());
    if (lines.size() > g_warningsShown)
        g_warningsShown = lines.size();
}

REFERENCE_TIME ToTime(double seconds) { return REFERENCE_TIME(std::llround(seconds * 1e7)); }

// Why the splitter could not be created; a registered module that is gone is named
// with the registry that holds it and the way out.
std::string SplitterFailure(const std::string& why)
{
    ModuleLocation where;
    if (SUCCEEDED(LocateModule(CLSID_Mpeg4Splitter, &where)) && where.registered && !FileExists(where.path))
        return why + " (registered in " + RegistryFilePath() + "; mp4split unregister clears it)";
    return why;
}

// Why a file did not open: what its first bytes show it to be when they cannot start
// a movie, else the splitter's own words.
std::string OpenFailure(const std::string& foreign, const std::string& message)
{
    return foreign.empty() ? message : "not an MP4/QuickTime file (" + foreign + ")";
}

// A read that failed while the movie opened is what happened: the parser only saw the
// bytes missing ("failed to parse top layer atom").
std::string ReadFailureOr(Session& session, const std::string& message)
{
    std::string failure = session.Source() ? session.Source()->Provider().lastFailure() : std::string();
    return failure.empty() ? message : failure;
}

// One key as the user wrote it, "KID:KEY" or "KEY" in hex, into the splitter. The
// texts never quote the key itself.
bool HexBytes(const std::string& text, std::vector<uint8_t>* bytes)
{
    bytes->clear();
    if (text.size() % 2)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        auto digit = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes->push_back(uint8_t(hi * 16 + lo));
    }
    return true;
}

int GiveKey(Session& session, const std::string& text, const std::string& where)
{
    const size_t colon = text.find(':');
    std::vector<uint8_t> kid, key;
    const std::string keyText = colon == std::string::npos ? text : text.substr(colon + 1);
    if (colon != std::string::npos) {
        const std::string kidText = text.substr(0, colon);
        // Dashes as a UUID is written are allowed in the KID.
        std::string plain;
        for (char c : kidText)
            if (c != '-')
                plain += c;
        if (!HexBytes(plain, &kid) || kid.size() != 16)
            return UsageError(where + ": the KID \"" + kidText + "\" is not 32 hex digits");
    }
    if (!HexBytes(keyText, &key))
        return UsageError(where + ": the key" + (kid.empty() ? "" : " for KID " + text.substr(0, colon)) +
                          " is not hex digits");
    if (key.size() != 16)
        return UsageError(where + ": the key" + (kid.empty() ? "" : " for KID " + text.substr(0, colon)) + " is " +
                          std::to_string(keyText.size()) + " hex digits, not 32 (an AES-128 key is 16 bytes)");
    HRESULT hr = session.AddDecryptionKey(kid.empty() ? nullptr : kid.data(), key.data(), uint32_t(key.size()));
    std::fill(key.begin(), key.end(), 0);
    if (FAILED(hr))
        return Fail(where + ": the splitter refused the key");
    return kSuccess;
}

int GiveKeys(Session& session, const Options& o)
{
    for (const std::string& k : o.keys)
        if (int status = GiveKey(session, k, "--key"))
            return status;
    if (o.keyFile.empty())
        return kSuccess;
    std::FILE* f = std::fopen(o.keyFile.c_str(), "r");
    if (!f)
        return Fail("cannot read the key file " + o.keyFile + ": " + std::strerror(errno));
    char line[512];
    int number = 0, status = kSuccess;
    while (status == kSuccess && std::fgets(line, sizeof line, f)) {
        number++;
        std::string text = line;
        const size_t hash = text.find('#');
        if (hash != std::string::npos)
            text.erase(hash);
        std::string trimmed;
        for (char c : text)
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
                trimmed += c;
        if (!trimmed.empty())
            status = GiveKey(session, trimmed, o.keyFile + " line " + std::to_string(number));
    }
    std::fclose(f);
    std::memset(line, 0, sizeof line);
    return status;
}

// A --key for a KID no track of the movie names is told (the key is not quoted).
void WarnUnusedKids(Session& session, const Options& o)
{
    std::vector<std::string> kids;
    for (const TrackFacts& f : TrackFactsOf(session.SplitterInterface()))
        kids.insert(kids.end(), f.kids.begin(), f.kids.end());
    for (const std::string& k : o.keys) {
        const size_t colon = k.find(':');
        if (colon == std::string::npos)
            continue;
        std::string kid;
        for (char c : k.substr(0, colon))
            if (c != '-')
                kid += char(std::tolower((unsigned char)c));
        if (std::find(kids.begin(), kids.end(), kid) == kids.end())
            std::fprintf(stderr, "mp4split: warning: --key: no track of %s has KID %s\n", o.file.c_str(), kid.c_str());
    }
}

// Opens the file through the source and the splitter; answers 0 or the exit status
// after printing the reason.
int OpenMovie(Session& session, const Options& o)
{
    std::string why;
    auto provider = OpenInputProvider(o.input, &why);
    if (!provider)
        return Fail("cannot open " + o.file + ": " + why);
    // The splitter only says what it missed; the first bytes may say what the file is.
    const std::string foreign = ForeignFormat(*provider);
    if (FAILED(session.CreateSplitter(&why)))
        return Fail("cannot open " + o.file + ": " + SplitterFailure(why));
    if (o.hasOpenMode && FAILED(session.SetOpenMode(o.openMode)))
        return Fail("cannot open " + o.file + ": the splitter refused the open mode");
    if (o.editLists && FAILED(session.SetEditLists(true)))
        return Fail("cannot open " + o.file + ": the splitter cannot follow edit lists");
    if (o.textPins && FAILED(session.SetTextPins(true)))
        return Fail("cannot open " + o.file + ": the splitter gives subtitle tracks no pins");
    if (int status = GiveKeys(session, o))
        return status;
    HRESULT hr = session.ConnectSource(std::move(provider), SourceOptions{}, &why);
    if (FAILED(hr)) {
        // The graph's connect answers a generic refusal; the parser's text says more.
        std::string message = session.OpenMessage();
        return Fail("cannot open " + o.file + ": " +
                    ReadFailureOr(session, OpenFailure(foreign, message.empty() ? why : message)));
    }
    PrintWarnings(session);
    WarnUnusedKids(session, o);
    return kSuccess;
}

// OpenMovie for the commands that play: a movie without any output pin is refused.
int OpenPlayableMovie(Session& session, const Options& o)
{
    if (int status = OpenMovie(session, o))
        return status;
    if (session.Pins().empty()) {
        // Each track's own reason, so that the user learns what the movie holds.
        std::string reasons;
        for (const auto& t : session.Tracks())
            reasons += (reasons.empty() ? " (" : "; ") + ("track " + std::to_string(t.index) + ": " + t.reason);
        if (!reasons.empty())
            reasons += ")";
        return Fail("cannot play " + o.file + ": no track has an output pin" + reasons);
    }
    return kSuccess;
}

PlayOptions PlayOptionsOf(const Options& o)
{
    PlayOptions p;
    p.hasStart = o.hasStart;
    p.start = ToTime(o.start);
    p.hasStop = o.hasStop;
    p.stop = ToTime(o.stop);
    p.hasRate = o.hasRate;
    p.rate = o.rate;
    return p;
}

// A stop position or a rate reaches the splitter only by a seek once it delivers
// (the program's own seek right after the start). What comes before that seek's
// flush, and the flush itself, belong to no range the user asked for and are left
// out; everything after it passes.
class AfterStartSeek : public SinkListener {
public:
    AfterStartSeek(SinkListener* inner, size_t pins, bool active) : inner_(inner), passed_(pins, !active) {}
    void OnNewSegment(int pin, REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
    {
        if (Passed(pin))
            inner_->OnNewSegment(pin, start, stop, rate);
    }
    HRESULT OnSample(int pin, const SampleView& sample) override { return Passed(pin) ? inner_->OnSample(pin, sample) : S_OK; }
    void OnBeginFlush(int pin) override
    {
        if (Passed(pin))
            inner_->OnBeginFlush(pin);
    }
    void OnEndFlush(int pin) override
    {
        if (Passed(pin))
            inner_->OnEndFlush(pin);
        else if (pin >= 0 && size_t(pin) < passed_.size())
            passed_[size_t(pin)] = true;
    }
    void OnEndOfStream(int pin) override
    {
        if (Passed(pin))
            inner_->OnEndOfStream(pin);
    }

private:
    // The sink calls its listener one event at a time, so no lock is needed here.
    bool Passed(int pin) const { return pin < 0 || size_t(pin) >= passed_.size() || passed_[size_t(pin)]; }
    SinkListener* inner_;
    std::vector<bool> passed_;
};

// The sink has one input pin per output pin it was attached to; with --track that is
// only the chosen ones, so its pin i stands for output pin chosen[i]. Events are passed
// on under the output pin's number, as the unselected run numbers them.
class ChosenPins : public SinkListener {
public:
    ChosenPins(SinkListener* inner, std::vector<int> chosen) : inner_(inner), chosen_(std::move(chosen)) {}
    void OnNewSegment(int pin, REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
    {
        inner_->OnNewSegment(Out(pin), start, stop, rate);
    }
    HRESULT OnSample(int pin, const SampleView& sample) override { return inner_->OnSample(Out(pin), sample); }
    void OnBeginFlush(int pin) override { inner_->OnBeginFlush(Out(pin)); }
    void OnEndFlush(int pin) override { inner_->OnEndFlush(Out(pin)); }
    void OnEndOfStream(int pin) override { inner_->OnEndOfStream(Out(pin)); }

private:
    int Out(int pin) const { return pin >= 0 && size_t(pin) < chosen_.size() ? chosen_[size_t(pin)] : pin; }
    SinkListener* inner_;
    std::vector<int> chosen_;
};

// The output pins of the tracks --track names, in pin order (every pin without it);
// answers 0 or the exit status after printing why a named track cannot be had.
int ChoosePins(const Options& o, Session& session, const std::vector<TrackDescription>& tracks, std::vector<int>* chosen)
{
    chosen->clear();
    if (o.tracks.empty()) {
        for (size_t i = 0; i < session.Pins().size(); i++)
            chosen->push_back(int(i));
        return kSuccess;
    }
    for (uint32_t wanted : o.tracks) {
        const TrackDescription* found = nullptr;
        for (const auto& t : tracks)
            if (t.index == wanted)
                found = &t;
        if (!found)
            return Fail("cannot play " + o.file + ": it has no track " + std::to_string(wanted) + " (it has " +
                        std::to_string(tracks.size()) + ")");
        if (found->pin < 0)
            return Fail("cannot play " + o.file + ": track " + std::to_string(wanted) + " has no output pin (" +
                        found->reason + ")");
        chosen->push_back(found->pin);
    }
    std::sort(chosen->begin(), chosen->end());
    return kSuccess;
}

bool Chosen(const std::vector<int>& chosen, int pin)
{
    return std::find(chosen.begin(), chosen.end(), pin) != chosen.end();
}

// A segment whose start lies past its stop holds nothing and tells a reader of the
// log nothing true: the splitter sends one when told to start past the end (the
// segment of the stop's rewind to that start). It is left out of the log.
class NoBackwardSegments : public SinkListener {
public:
    explicit NoBackwardSegments(SinkListener* inner) : inner_(inner) {}
    void OnNewSegment(int pin, REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
    {
        if (start <= stop)
            inner_->OnNewSegment(pin, start, stop, rate);
    }
    HRESULT OnSample(int pin, const SampleView& sample) override { return inner_->OnSample(pin, sample); }
    void OnBeginFlush(int pin) override { inner_->OnBeginFlush(pin); }
    void OnEndFlush(int pin) override { inner_->OnEndFlush(pin); }
    void OnEndOfStream(int pin) override { inner_->OnEndOfStream(pin); }

private:
    SinkListener* inner_;
};

std::vector<int> PinTracks(const std::vector<TrackDescription>& tracks, size_t pinCount)
{
    std::vector<int> map(pinCount, -1);
    for (const auto& t : tracks)
        if (t.pin >= 0 && size_t(t.pin) < pinCount)
            map[size_t(t.pin)] = int(t.index);
    for (size_t i = 0; i < map.size(); i++)
        if (map[i] < 0)
            map[i] = int(i);
    return map;
}

// ---------------------------------------------------------------------------

// A start past the movie's end, or a stop at its start, delivers nothing; the files or
// the log stay empty, which the user should hear about rather than find out.
void WarnIfNothingInRange(Session& session, const Options& o)
{
    const REFERENCE_TIME duration = session.Duration();
    if (o.hasStart && duration > 0 && ToTime(o.start) > duration)
        std::fprintf(stderr, "mp4split: warning: --start %s lies beyond the end of %s (%s): nothing is delivered\n",
                     FormatSeconds(ToTime(o.start)).c_str(), o.file.c_str(), FormatSeconds(duration).c_str());
    // A stop before the start is refused as bad usage; one at the start leaves an
    // empty range.
    const REFERENCE_TIME start = o.hasStart ? ToTime(o.start) : 0;
    if (o.hasStop && ToTime(o.stop) <= start)
        std::fprintf(stderr, "mp4split: warning: --stop %s does not lie after the start (%s): the range is empty\n",
                     FormatSeconds(ToTime(o.stop)).c_str(), FormatSeconds(start).c_str());
}

int Info(const Options& o)
{
    Session session;
    if (int status = OpenMovie(session, o))
        return status;
    std::vector<TrackDescription> tracks = session.Tracks();
    // The movie's brands and creation time are the splitter's, from the one open: the
    // box tree is walked once.
    const int64_t fileLength = session.Source() ? session.Source()->Provider().reportedLength() : 0;
    std::vector<TrackFacts> facts = TrackFactsOf(session.SplitterInterface());
    const Mpeg4Metadata meta = host::MetadataOf(session.SplitterInterface());
    const MovieFacts movie = MovieFactsOf(meta.movie);
    if (o.json) {
        host::JsonValue info = host::JsonValue::parse(TracksJson(o.file, session.Duration(), tracks), nullptr, false);
        if (!info.is_discarded() && info.is_object()) {
            AddFacts(&info, movie, facts);
            host::AddMetadata(&info, meta);
            host::AddSoundAndRate(&info, facts, fileLength, session.Pins().empty() ? 0 : session.Duration());
            Out("%s\n", host::JsonLine(info).c_str());
        } else {
            Out("%s\n", TracksJson(o.file, session.Duration(), tracks).c_str());
        }
        return kSuccess;
    }
    // Without a pin no stream gives the movie a duration.
    const std::string duration = session.Pins().empty() ? "unknown" : FormatSeconds(session.Duration());
    Out("file: %s\nduration: %s\n\n%s", o.file.c_str(), duration.c_str(), TracksTable(tracks).c_str());
    std::string extra = FactsText(movie, facts);
    if (!extra.empty())
        Out("\n%s", extra.c_str());
    std::string described = host::OverallText(fileLength, session.Pins().empty() ? 0 : session.Duration()) +
                            host::SoundText(facts) + host::MetadataText(meta);
    if (!described.empty())
        Out("\n%s", described.c_str());
    PropertyFrame frame;
    std::string why;
    if (SUCCEEDED(frame.Open(session.Splitter(), &why)))
        Out("\n%s", frame.Render().c_str());
    else
        Out("\n(property page not shown: %s)\n", why.c_str());
    frame.Close();
    return kSuccess;
}

// The share of the range done and the throughput so far, redrawn on one line.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled), begin_(std::chrono::steady_clock::now()) {}
    void Show(double fraction, uint64_t bytes)
    {
        if (!enabled_)
            return;
        fraction = std::min(1.0, std::max(0.0, fraction));
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin_).count();
        int filled = int(fraction * 40);
        std::fprintf(stderr, "\r[%.*s%.*s] %3d%% %8.1f MB/s", filled, "########################################",
                     40 - filled, "........................................", int(fraction * 100),
                     seconds > 0 ? double(bytes) / seconds / 1e6 : 0.0);
        std::fflush(stderr);
    }
    // Ends the bar's line; a complete run shows it full.
    void Done(bool complete, uint64_t bytes)
    {
        if (!enabled_)
            return;
        if (complete)
            Show(1.0, bytes);
        std::fprintf(stderr, "\n");
    }

private:
    bool enabled_;
    std::chrono::steady_clock::time_point begin_;
};

// The share of [start, stop) that a stream reaching `reached` has done.
double ShareDone(const Options& o, REFERENCE_TIME duration, REFERENCE_TIME reached)
{
    REFERENCE_TIME start = o.hasStart ? ToTime(o.start) : 0;
    REFERENCE_TIME span = (o.hasStop ? ToTime(o.stop) : duration) - start;
    return span > 0 ? double(reached) / double(span) : 0;
}

// Whether a name is one that demux writes (track<N>.<ext>, or what it keeps of an
// incomplete one): the extensions are those the splitter's report gives its tracks.
bool IsTrackOutputName(std::string name)
{
    const std::string partial = ".partial";
    if (name.size() > partial.size() && name.compare(name.size() - partial.size(), partial.size(), partial) == 0)
        name.resize(name.size() - partial.size());
    if (name.compare(0, 5, "track") != 0)
        return false;
    size_t dot = name.find('.', 5);
    if (dot == std::string::npos || dot == 5 ||
        name.find_first_not_of("0123456789", 5) != dot)
        return false;
    static const char* const kExtensions[] = {"aac", "ac3", "amr", "caf", "eac3", "flac", "h263", "h264",
                                              "hevc", "ivf", "m4v", "mjpeg", "mp3", "opus", "raw", "wav"};
    const std::string ext = name.substr(dot + 1);
    return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* e) { return ext == e; });
}

// What stands in the folder under the names demux writes: this run's outputs and
// those an earlier run left (its other tracks, its incomplete outputs), sorted.
std::vector<std::string> ExistingOutputs(const std::string& dir, const std::vector<std::string>& paths)
{
    std::vector<std::string> found;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0)
            found.push_back(path);
    }
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(d)) {
            std::string path = dir + "/" + entry->d_name;
            if (IsTrackOutputName(entry->d_name) && std::find(found.begin(), found.end(), path) == found.end())
                found.push_back(path);
        }
        ::closedir(d);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string JoinPaths(const std::vector<std::string>& paths)
{
    std::string text;
    for (size_t i = 0; i < paths.size(); i++)
        text += (i ? ", " : "") + paths[i];
    return text;
}

int Demux(const Options& asked)
{
    // A demux writes every track a file can hold, subtitles included.
    Options o = asked;
    o.textPins = true;
    Session session;
    if (int status = OpenPlayableMovie(session, o))
        return status;
    std::vector<TrackDescription> tracks = session.Tracks();
    std::vector<int> chosen;
    if (int status = ChoosePins(o, session, tracks, &chosen))
        return status;
    std::string why;
    if (!MakeDirectories(o.outDir, &why))
        return Fail("cannot make the output directory " + o.outDir + ": " + why);

    std::vector<std::string> paths(session.Pins().size());
    std::vector<std::string> planned;
    for (const auto& t : tracks) {
        if (t.pin >= 0 && Chosen(chosen, t.pin)) {
            paths[size_t(t.pin)] = o.outDir + "/track" + std::to_string(t.index) + "." + (o.raw ? "raw" : t.extension);
            planned.push_back(paths[size_t(t.pin)]);
        }
    }
    // The cover picture goes beside the tracks, byte for byte as the movie holds it.
    const Mpeg4Metadata meta = host::MetadataOf(session.SplitterInterface());
    const std::string coverPath = meta.cover.empty() ? "" : o.outDir + "/" + host::CoverFileName(meta);
    if (!coverPath.empty())
        planned.push_back(coverPath);
    // An earlier run's files are the user's: without --force none is touched, and
    // the refusal names them all so that the folder holds one run's outputs only.
    const std::vector<std::string> existing = ExistingOutputs(o.outDir, planned);
    if (!existing.empty() && !o.force)
        return Fail("not overwriting what is there: " + JoinPaths(existing) + " (--force replaces them)");
    for (const std::string& path : existing) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return Fail("cannot write " + path + ": " + std::strerror(EISDIR));
    }
    WarnIfNothingInRange(session, o);

    std::vector<std::unique_ptr<StreamWriter>> writers(session.Pins().size());
    std::vector<OutputFile*> files(session.Pins().size(), nullptr);
    for (const auto& t : tracks) {
        if (t.pin < 0) {
            Out("track %u (%s): not written, %s\n", t.index, t.codecName.c_str(), t.reason.c_str());
            continue;
        }
        if (!Chosen(chosen, t.pin)) {
            Out("track %u (%s): not written, not chosen by --track\n", t.index, t.codecName.c_str());
            continue;
        }
        const std::string& path = paths[size_t(t.pin)];
        auto file = OutputFile::Create(path, &why);
        if (!file)
            return Fail("cannot write " + path + ": " + why);
        files[size_t(t.pin)] = file.get();
        writers[size_t(t.pin)] = MakeStreamWriter(FormatOf(t), o.raw, std::move(file));
    }
    StreamWriterListener listener(std::move(writers));
    AfterStartSeek filter(&listener, session.Pins().size(), o.hasStop || o.hasRate);
    ChosenPins pins(&filter, chosen);
    auto sink = SinkFilter::Create("Stream Writer", &pins);
    if (FAILED(session.AttachSink(sink.get(), &why, &chosen)))
        return Fail("cannot play " + o.file + ": " + why);

    PlayOptions play = PlayOptionsOf(o);
    ProgressBar bar(::isatty(STDERR_FILENO) != 0);
    play.tick = [&] { bar.Show(ShareDone(o, session.Duration(), listener.Reached()), listener.Bytes()); };
    HRESULT hr = session.Play(play, nullptr, &why);
    bar.Done(SUCCEEDED(hr), listener.Bytes());
    PrintWarnings(session);
    listener.Finish(nullptr);

    // A complete output takes its name; one that is not keeps what it has as
    // PATH.partial, so that nothing written is lost and no half file stands under
    // the name a complete one would have.
    const bool played = SUCCEEDED(hr);
    std::vector<bool> published(files.size(), false);
    std::vector<std::string> kept, failures;
    for (size_t pin = 0; pin < files.size(); pin++) {
        OutputFile* file = files[pin];
        StreamWriter* w = listener.Writer(int(pin));
        if (!file || !w)
            continue;
        std::string problem;
        if (played && w->error().empty()) {
            if (file->Publish(o.force, &problem)) {
                published[pin] = true;
                continue;
            }
            problem = "cannot give the complete output its name: " + problem;
        } else if (!w->error().empty()) {
            problem = w->error();
        }
        std::string keptAs, keepWhy;
        if (file->KeepIncomplete(o.force, &keptAs, &keepWhy))
            kept.push_back(keptAs);
        else if (!problem.empty())
            problem += " (and cannot keep what was written: " + keepWhy + ")";
        if (!problem.empty())
            failures.push_back("cannot write " + file->path() + ": " + problem);
    }
    for (size_t pin = 0; pin < paths.size(); pin++) {
        StreamWriter* w = listener.Writer(int(pin));
        if (!w || !published[pin])
            continue;
        Out("%s: %llu bytes", paths[pin].c_str(), (unsigned long long)w->bytesWritten());
        if (w->skipped())
            Out(" (%llu frames too long for the format left out)", (unsigned long long)w->skipped());
        if (std::find(existing.begin(), existing.end(), paths[pin]) != existing.end())
            Out(" (replaced the earlier file)");
        Out("\n");
    }
    if (!coverPath.empty()) {
        std::string problem;
        auto cover = OutputFile::Create(coverPath, &problem);
        if (cover && cover->append(meta.cover.data(), meta.cover.size()) && cover->close() &&
            cover->Publish(o.force, &problem)) {
            Out("%s: %zu bytes", coverPath.c_str(), meta.cover.size());
            if (std::find(existing.begin(), existing.end(), coverPath) != existing.end())
                Out(" (replaced the earlier file)");
            Out("\n");
        } else {
            failures.push_back("cannot write " + coverPath + ": " + (problem.empty() ? std::strerror(errno) : problem));
        }
    }
    const std::string keptText = kept.empty() ? "" : "; what was written is kept in " + JoinPaths(kept);
    if (!played)
        return Fail("cannot play " + o.file + ": " + why + keptText);
    if (!failures.empty()) {
        for (size_t i = 0; i + 1 < failures.size(); i++)
            Fail(failures[i]);
        return Fail(failures.back() + keptText);
    }
    // With --force an earlier run's output of a track this run does not write goes
    // too, so that the folder holds this run's outputs only.
    int status = kSuccess;
    for (const std::string& path : existing) {
        if (std::find(planned.begin(), planned.end(), path) != planned.end())
            continue;
        if (::unlink(path.c_str()) == 0)
            Out("removed %s (an earlier output)\n", path.c_str());
        else
            status = Fail("cannot remove " + path + ": " + std::strerror(errno));
    }
    return status;
}

int Packets(const Options& o)
{
    Session session;
    if (int status = OpenPlayableMovie(session, o))
        return status;
    WarnIfNothingInRange(session, o);
    std::vector<TrackDescription> tracks = session.Tracks();
    std::vector<int> chosen;
    if (int status = ChoosePins(o, session, tracks, &chosen))
        return status;
    const std::vector<int> pinTracks = PinTracks(tracks, session.Pins().size());
    PacketLogger logger(pinTracks);
    bool json = o.json;
    logger.SetCallback([&logger, json](const PacketEvent& e) {
        std::string line = json ? logger.Json(e) : logger.Text(e);
        line += '\n';
        OutText(line);
    });
    NoBackwardSegments forward(&logger);
    AfterStartSeek filter(&forward, session.Pins().size(), o.hasStop || o.hasRate);
    ChosenPins pins(&filter, chosen);
    SinkOptions sinkOptions;
    sinkOptions.keyFrames = true;
    auto sink = SinkFilter::Create("Packet Logger", &pins, sinkOptions);
    std::string why;
    if (FAILED(session.AttachSink(sink.get(), &why, &chosen)))
        return Fail("cannot play " + o.file + ": " + why);
    HRESULT hr = session.Play(PlayOptionsOf(o), nullptr, &why);
    PrintWarnings(session);
    if (FAILED(hr))
        return Fail("cannot play " + o.file + ": " + why);
    std::fflush(stdout);
    return kSuccess;
}

int Play(const Options& o)
{
    Session session;
    if (int status = OpenPlayableMovie(session, o))
        return status;
    std::vector<TrackDescription> tracks = session.Tracks();
    std::vector<int> chosen;
    if (int status = ChoosePins(o, session, tracks, &chosen))
        return status;
    NullRenderer renderer;
    ChosenPins pins(&renderer, chosen);
    auto sink = SinkFilter::Create("Null Renderer", &pins);
    std::string why;
    if (FAILED(session.AttachSink(sink.get(), &why, &chosen)))
        return Fail("cannot play " + o.file + ": " + why);
    // Progress from what the renderer has counted: the furthest stop time of any
    // pin and the bytes of all of them.
    auto progress = [&](double* share) {
        REFERENCE_TIME reached = 0;
        uint64_t bytes = 0;
        for (const auto& c : renderer.Counts()) {
            reached = std::max(reached, c.reached);
            bytes += c.bytes;
        }
        *share = ShareDone(o, session.Duration(), reached);
        return bytes;
    };
    ProgressBar bar(::isatty(STDERR_FILENO) != 0);
    PlayOptions play = PlayOptionsOf(o);
    double share = 0;
    play.tick = [&] {
        uint64_t bytes = progress(&share);
        bar.Show(share, bytes);
    };
    auto begin = std::chrono::steady_clock::now();
    HRESULT hr = session.Play(play, nullptr, &why);
    bar.Done(SUCCEEDED(hr), progress(&share));
    PrintWarnings(session);
    if (FAILED(hr))
        return Fail("cannot play " + o.file + ": " + why);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (seconds <= 0)
        seconds = 1e-9;
    std::vector<int> pinTracks = PinTracks(tracks, session.Pins().size());
    auto counts = renderer.Counts();
    uint64_t totalSamples = 0, totalBytes = 0;
    for (size_t pin = 0; pin < session.Pins().size(); pin++) {
        if (!Chosen(chosen, int(pin)))
            continue;
        NullRenderer::PinCount c = pin < counts.size() ? counts[pin] : NullRenderer::PinCount{};
        totalSamples += c.samples;
        totalBytes += c.bytes;
        Out("pin %zu \"%s\" (track %d): %llu samples, %llu bytes, %.1f MB/s\n", pin,
                    session.Pins()[pin].name.c_str(), pinTracks[pin], (unsigned long long)c.samples,
                    (unsigned long long)c.bytes, double(c.bytes) / seconds / 1e6);
    }
    Out("total: %llu samples, %llu bytes in %.3f s, %.1f MB/s\n", (unsigned long long)totalSamples,
                (unsigned long long)totalBytes, seconds, double(totalBytes) / seconds / 1e6);
    return kSuccess;
}

int Page(const Options& o)
{
    std::string why;
    auto provider = OpenInputProvider(o.input, &why);
    if (!provider)
        return Fail("cannot open " + o.file + ": " + why);
    const std::string foreign = ForeignFormat(*provider);
    Session session;
    if (FAILED(session.CreateSplitter(&why)))
        return Fail("cannot open " + o.file + ": " + SplitterFailure(why));
    if (o.hasOpenMode)
        session.SetOpenMode(o.openMode);
    PropertyFrame frame;
    if (FAILED(frame.Open(session.Splitter(), &why)))
        return Fail("cannot show the property page: " + why);
    Out("== page shown ==\n%s", frame.Render().c_str());
    frame.OnRedraw([](const std::string& text) { Out("-- notification --\n%s", text.c_str()); });

    Out("== connect ==\n");
    HRESULT hr = session.ConnectSource(std::move(provider), SourceOptions{}, &why);
    if (FAILED(hr)) {
        std::string message = session.OpenMessage();
        frame.Close();
        return Fail("cannot open " + o.file + ": " +
                    ReadFailureOr(session, OpenFailure(foreign, message.empty() ? why : message)));
    }
    if (!session.Pins().empty()) {
        NullRenderer renderer;
        auto sink = SinkFilter::Create("Null Renderer", &renderer);
        if (FAILED(session.AttachSink(sink.get(), &why))) {
            frame.Close();
            return Fail("cannot play " + o.file + ": " + why);
        }
        Out("== run ==\n");
        hr = session.Graph()->Run();
        if (SUCCEEDED(hr))
            session.Graph()->WaitForCompletion();
        Out("== stop ==\n");
        session.Graph()->Stop();
    } else {
        Out("== run ==\n(no output pin: nothing to run)\n== stop ==\n");
    }
    Out("== disconnect ==\n");
    session.DisconnectSource();
    Out("== final ==\n%s", frame.Render().c_str());
    frame.Close();
    return FAILED(hr) ? Fail("cannot play " + o.file + " (" + HrText(hr) + ")") : kSuccess;
}

int Boxes(const Options& o)
{
    std::string why;
    auto provider = OpenInputProvider(o.input, &why);
    if (!provider)
        return Fail("cannot open " + o.file + ": " + why);
    if (IsRawPcmStream(*provider)) {
        if (o.json)
            Out("%s\n", BoxesJson(o.file, Mpeg4BoxDump{}).c_str());
        else
            Out("no boxes: %s is the raw PCM form (it starts with MUTA), which has none\n", o.file.c_str());
        return kSuccess;
    }
    Mpeg4BoxDump dump = ReadBoxes(*provider);
    // A read that failed is why the tree stopped, in the words the other commands use.
    if (!dump.stopReason.empty() && !provider->lastFailure().empty())
        dump.stopReason = provider->lastFailure();
    const std::string foreign = ForeignFormat(*provider);
    // Where the parser stopped with a reason of its own (an empty file), that reason
    // is the answer; a file it read nothing of, or one whose first bytes show it is
    // no movie, is named for what it is.
    if (dump.stopReason.empty() && (dump.entries.empty() || !foreign.empty())) {
        const std::string reason =
            "not an MP4/QuickTime file (" + (foreign.empty() ? std::string("it has no boxes") : foreign) + ")";
        if (o.json) {
            Mpeg4BoxDump none;
            none.llFileLength = dump.llFileLength;
            none.stopReason = reason;
            Out("%s\n", BoxesJson(o.file, none).c_str());
        } else {
            Out("reading stopped: %s\n", reason.c_str());
        }
        return Fail("cannot read the boxes of " + o.file + ": " + reason);
    }
    if (o.json) {
        Out("%s\n", BoxesJson(o.file, dump).c_str());
    } else {
        OutText(BoxesText(dump));
        if (!dump.stopReason.empty())
            Out("reading stopped: %s\n", dump.stopReason.c_str());
    }
    if (!dump.stopReason.empty())
        return Fail("cannot read the boxes of " + o.file + ": " + dump.stopReason);
    return kSuccess;
}

// The registry's own words for a registration that failed on it: the file and the
// system's reason.
std::string RegistryFailure(HRESULT hr, const std::string& otherwise)
{
    if (hr == REGDB_E_READREGDB)
        return "cannot read the registry file " + RegistryFilePath() + ": " + RegistryReadProblem();
    if (hr == REGDB_E_WRITEREGDB) {
        std::string why = RegistryWriteProblem();
        return "cannot write the registry file " + RegistryFilePath() + (why.empty() ? "" : ": " + why);
    }
    return otherwise;
}

int Register(const Options& o, bool install)
{
    std::string path = o.hasFile ? o.file : DefaultModulePath();
    std::string why;
    // What is registered now: unregister names that module, whichever one it asks.
    std::string registered;
    HRESULT found = LookupInprocServer(CLSID_Mpeg4Splitter, &registered);
    if (found == S_FALSE)
        found = LookupInprocServer(CLSID_Mpeg4SplitPropertyPage, &registered);
    if (FAILED(found))
        return Fail(RegistryFailure(found, "cannot read the registry file " + RegistryFilePath()));
    if (!install) {
        // With neither class in the registry there is nothing to remove, and asking the
        // module would only leave an empty registry file behind.
        if (found == S_FALSE) {
            Out("nothing to unregister: the splitter is not registered in %s\n", RegistryFilePath().c_str());
            return kSuccess;
        }
        // The registered module is asked to remove its classes; once it is gone the
        // module beside the program removes the same classes.
        if (!o.hasFile)
            path = FileExists(registered) ? registered : DefaultModulePath();
    }
    HRESULT hr = CallModuleRegistration(path, install, &why);
    if (FAILED(hr))
        return Fail(RegistryFailure(hr, why));
    if (install)
        Out("registered %s in %s\n", path.c_str(), RegistryFilePath().c_str());
    else
        Out("unregistered %s%s in %s\n", registered.c_str(), FileExists(registered) ? "" : " (no longer there)",
            RegistryFilePath().c_str());
    return kSuccess;
}

// Before a command creates the splitter: a registry that cannot be read is passed
// over for the module beside the program, as when nothing is registered, and said.
void FallBackIfRegistryUnreadable()
{
    std::string registered;
    if (LookupInprocServer(CLSID_Mpeg4Splitter, &registered) != REGDB_E_READREGDB)
        return;
    std::fprintf(stderr, "mp4split: warning: cannot read the registry file %s (%s): using the module beside the program, %s\n",
                 RegistryFilePath().c_str(), RegistryReadProblem().c_str(), DefaultModulePath().c_str());
    FallBackOnUnreadableRegistry(true);
}

} // namespace

int Run(const std::vector<std::string>& args)
{
    if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
        Out("mp4split %s\n", MP4SPLIT_VERSION);
        return WithStdoutChecked(kSuccess);
    }
    Options o;
    bool help = false;
    if (int status = ParseArgs(args, &o, &help))
        return status;
    if (help) {
        const CommandHelp* h = FindCommandHelp(o.command);
        Out("%s", h ? CommandHelpText(*h).c_str() : kUsageText);
        return WithStdoutChecked(kSuccess);
    }
    if (o.command != "register" && o.command != "unregister" && o.input == "-")
        return Fail("cannot open -: reading from standard input is not supported");
    InstallProgramNotices();
    if (o.command != "register" && o.command != "unregister" && o.command != "boxes")
        FallBackIfRegistryUnreadable();
    int status = kSuccess;
    if (o.command == "info")
        status = Info(o);
    else if (o.command == "demux")
        status = Demux(o);
    else if (o.command == "packets")
        status = Packets(o);
    else if (o.command == "play")
        status = Play(o);
    else if (o.command == "page")
        status = Page(o);
    else if (o.command == "boxes")
        status = Boxes(o);
    else if (o.command == "register" || o.command == "unregister")
        status = Register(o, o.command == "register");
    FreeUnusedModules();
    return WithStdoutChecked(status);
}

} // namespace mp4split
