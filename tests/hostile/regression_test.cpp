// Every input that ever failed (tests/data/regression/, most found by the fuzz
// targets) is opened again by the parser and played in the whole graph: it must be
// refused with a reason or play to its end, within a heap bounded by its size.
#include "tests/hostile/HostileSupport.h"

#include <algorithm>
#include <dirent.h>

using namespace hostile;

namespace {

std::vector<std::string> RegressionFiles()
{
    std::vector<std::string> files;
    const std::string dir = std::string(MP4SPLIT_SOURCE_DIR) + "/tests/data/regression";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(Regression, EveryInputThatFailedIsRefusedOrPlays)
{
    const std::vector<std::string> files = RegressionFiles();
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const Bytes file = ReadFile(path);

        ParserRun parsed = OpenWithParser(file);
        if (FAILED(parsed.hr)) {
            EXPECT_FALSE(parsed.error.empty());
        }
        EXPECT_LE(parsed.peak, HeapBound(file.size()));

        // Both output-queue modes, from the start and from a seek to the middle.
        for (int mode = 0; mode < 4; mode++) {
            GraphRun run = PlayInGraph(file, nullptr, mode & 1, mode & 2);
            if (FAILED(run.open)) {
                EXPECT_FALSE(run.openError.empty());
                continue;
            }
            if (!run.pins)
                continue;
            EXPECT_NE(run.play, VFW_E_TIMEOUT) << run.playError;
            if (run.play == S_OK) {
                EXPECT_EQ(run.ends, (int)run.pins);
            } else {
                EXPECT_FALSE(run.playError.empty());
            }
        }
    }
}
