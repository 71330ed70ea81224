// The registry file (keys, values, subkeys, atomic save and reload) and the
// registration of a factory template table with a filter record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "platform/dshow/Registration.h"

namespace {

class TempDir : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/mp4split-registry-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string Text(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir;
};

using RegistryFileTest = TempDir;
using RegistrationTest = TempDir;

TEST_F(RegistryFileTest, RoundTripsKeysAndValues)
{
    const std::string path = dir + "/sub/dir/registry.txt";
    RegistryFile reg(path);
    ASSERT_EQ(reg.Load(), S_OK) << "a missing file is an empty registry";
    EXPECT_TRUE(reg.Keys().empty());

    reg.Set("CLSID\\{ABC}", "@", "A Filter");
    reg.Set("CLSID\\{ABC}\\InprocServer32", "@", "/x/y.so");
    reg.Set("CLSID\\{ABC}\\InprocServer32", "ThreadingModel", "Both");
    reg.Set("Other", "name", "two\nlines");
    ASSERT_EQ(reg.Save(), S_OK) << "directories are made";

    RegistryFile again(path);
    ASSERT_EQ(again.Load(), S_OK);
    std::string v;
    ASSERT_TRUE(again.Get("clsid\\{abc}\\inprocserver32", "threadingmodel", &v)) << "keys ignore case";
    EXPECT_EQ(v, "Both");
    ASSERT_TRUE(again.Get("CLSID\\{ABC}", "@", &v));
    EXPECT_EQ(v, "A Filter");
    ASSERT_TRUE(again.Get("Other", "name", &v));
    EXPECT_EQ(v, "two lines") << "a value is one line";
    EXPECT_EQ(again.SubKeys("CLSID"), (std::vector<std::string>{"{ABC}"}));
    EXPECT_EQ(again.SubKeys(""), (std::vector<std::string>{"CLSID", "Other"}));

    EXPECT_TRUE(again.RemoveKey("CLSID\\{ABC}"));
    EXPECT_FALSE(again.HasKey("CLSID\\{ABC}\\InprocServer32")) << "subkeys go with their key";
    EXPECT_TRUE(again.HasKey("Other"));
    EXPECT_FALSE(again.RemoveKey("CLSID\\{ABC}"));
    ASSERT_EQ(again.Save(), S_OK);
    EXPECT_EQ(Text(path), "[Other]\nname=two lines\n");
    EXPECT_EQ(access((path + ".tmp." + std::to_string(getpid())).c_str(), F_OK), -1) << "no temporary left";
}

TEST_F(RegistryFileTest, ReadsWhatPeopleWriteByHand)
{
    const std::string path = dir + "/registry.txt";
    std::ofstream(path) << "; comment\n\n[ A\\\\B\\ ]\r\n x = 1 \nnot a value\n=nameless\n[a\\b]\ny=2\nx=3\n";
    RegistryFile reg(path);
    ASSERT_EQ(reg.Load(), S_OK);
    std::string v;
    ASSERT_TRUE(reg.Get("A\\B", "x", &v));
    EXPECT_EQ(v, "3") << "a section seen twice is one key; the later value wins";
    ASSERT_TRUE(reg.Get("A\\B", "y", &v));
    EXPECT_EQ(v, "2");
    EXPECT_EQ(reg.Values("A\\B").size(), 2u);
}

TEST_F(RegistryFileTest, AnUnreadableOrUnwritablePathFails)
{
    RegistryFile dirAsFile(dir);
    EXPECT_EQ(dirAsFile.Load(), REGDB_E_READREGDB);
    RegistryFile blocked(dir + "/file/registry.txt");
    std::ofstream(dir + "/file") << "x";
    EXPECT_EQ(blocked.Save(), REGDB_E_WRITEREGDB);
}

// Sets an environment variable for a scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    std::string old_;
};

TEST(RegistryFilePath, FollowsTheEnvironment)
{
    ScopedEnv home("HOME", "/home/u");
    {
        ScopedEnv reg("MP4SPLIT_REGISTRY", "/a/b.txt");
        ScopedEnv xdg("XDG_DATA_HOME", "/xdg");
        EXPECT_EQ(RegistryFile::DefaultPath(), "/a/b.txt");
    }
    ScopedEnv reg("MP4SPLIT_REGISTRY", nullptr);
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/xdg");
        EXPECT_EQ(RegistryFile::DefaultPath(), "/xdg/mp4split/registry.txt");
    }
    ScopedEnv xdg("XDG_DATA_HOME", "");
    EXPECT_EQ(RegistryFile::DefaultPath(), "/home/u/.local/share/mp4split/registry.txt");
}

constexpr CLSID kFilter = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr CLSID kPage = {0x66666666, 0x7777, 0x8888, {0x99, 0x99, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}};

const AMOVIESETUP_MEDIATYPE kInTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_NULL}};
const AMOVIESETUP_MEDIATYPE kOutTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}, {&MEDIATYPE_Video, &MEDIASUBTYPE_H264}};
const AMOVIESETUP_PIN kPins[] = {
    {L"In", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, L"Output", 1, kInTypes},
    {L"Out", FALSE, TRUE, FALSE, TRUE, &CLSID_NULL, L"Input", 2, kOutTypes},
};
const AMOVIESETUP_FILTER kSetup = {&kFilter, L"Test Filt\u00e9r", 0x00600000, 2, kPins};
CFactoryTemplate kTemplates[] = {
    {L"Test Filt\u00e9r", &kFilter, nullptr, nullptr, &kSetup},
    {L"Test Page", &kPage, nullptr, nullptr, nullptr},
};

TEST_F(RegistrationTest, WritesClassesAndTheFilterRecordAndRemovesThem)
{
    const std::string path = dir + "/registry.txt";
    RegistryFile reg(path);
    reg.Set("Filter\\" + GuidToString(kFilter) + "\\Pin7", "Name", "left over");
    reg.Set("Unrelated", "@", "stays");
    ASSERT_EQ(reg.Save(), S_OK);

    ASSERT_EQ(RegisterFactoryTemplates(reg, kTemplates, 2, "/abs/module.so", TRUE), S_OK);
    RegistryFile check(path);
    ASSERT_EQ(check.Load(), S_OK);
    const std::string cls = "CLSID\\" + GuidToString(kFilter);
    std::string v;
    ASSERT_TRUE(check.Get(cls, "@", &v));
    EXPECT_EQ(v, "Test Filt\xC3\xA9r");
    ASSERT_TRUE(check.Get(cls + "\\InprocServer32", "@", &v));
    EXPECT_EQ(v, "/abs/module.so");
    ASSERT_TRUE(check.Get(cls + "\\InprocServer32", "ThreadingModel", &v));
    EXPECT_EQ(v, "Both");
    ASSERT_TRUE(check.Get("CLSID\\" + GuidToString(kPage) + "\\InprocServer32", "@", &v));
    EXPECT_FALSE(check.HasKey("Filter\\" + GuidToString(kPage))) << "no setup record, no filter record";

    const std::string f = "Filter\\" + GuidToString(kFilter);
    ASSERT_TRUE(check.Get(f, "Merit", &v));
    EXPECT_EQ(v, "0x00600000");
    ASSERT_TRUE(check.Get(f, "Pins", &v));
    EXPECT_EQ(v, "2");
    EXPECT_FALSE(check.HasKey(f + "\\Pin7")) << "an earlier record is replaced whole";
    ASSERT_TRUE(check.Get(f + "\\Pin1", "Output", &v));
    EXPECT_EQ(v, "1");
    ASSERT_TRUE(check.Get(f + "\\Pin1", "Type1", &v));
    EXPECT_EQ(v, GuidToString(MEDIATYPE_Video) + " " + GuidToString(MEDIASUBTYPE_H264));
    ASSERT_TRUE(check.Get(f + "\\Pin0", "ConnectsToPin", &v));
    EXPECT_EQ(v, "Output");

    ASSERT_EQ(RegisterFactoryTemplates(reg, kTemplates, 2, "/abs/module.so", FALSE), S_OK);
    ASSERT_EQ(check.Load(), S_OK);
    EXPECT_EQ(check.Keys(), (std::vector<std::string>{"Unrelated"}));
}

} // namespace
