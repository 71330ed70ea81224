// Creating classes the COM way: the registry file decides which module is loaded,
// the module beside the program is the fallback, and every way of failing gives a
// clear result and reason.
#include "filter/Mpeg4SplitGuids.h"
#include "host/ComPtr.h"
#include "host/ModuleLoader.h"
#include "host/RegistryLookup.h"
#include "platform/dshow/Interfaces.h"
#include "platform/dshow/Registration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

using namespace host;

namespace {

const std::string kBinaryDir = MP4SPLIT_BINARY_DIR;

// Any failure of stat counts as absent, and a directory counts as present.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Points MP4SPLIT_REGISTRY at a file of the test's own and restores it afterwards.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("MP4SPLIT_REGISTRY");
        // Unset and set-but-empty are different states, so a flag records which one it was. An
        // empty old_ alone could not tell TearDown whether to unset the variable or set it to
        // nothing.
        hadOld_ = old != nullptr;
        if (old)
            old_ = old;
        // The test's name is part of the path, so no two tests of this fixture share a registry
        // file.
        path_ = ::testing::TempDir() + "host_registry_test_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
        // A file left by an interrupted run would supply entries the test did not make. The
        // fallback test needs none at all.
        std::remove(path_.c_str());
        setenv("MP4SPLIT_REGISTRY", path_.c_str(), 1);
    }
    void TearDown() override
    {
        // Drops modules the test body loaded and no longer uses, so the next test starts without
        // them.
        FreeUnusedModules();
        std::remove(path_.c_str());
        if (hadOld_)
            setenv("MP4SPLIT_REGISTRY", old_.c_str(), 1);
        else
            unsetenv("MP4SPLIT_REGISTRY");
    }
    // Can be called repeatedly in one test: it loads what is there, replaces the one value and
    // saves. The first call finds no file, because SetUp removed it, so Load must return S_OK for
    // a missing file. A failed ASSERT here ends only this helper, not the calling test.
    void Register(const std::string& module)
    {
        RegistryFile registry(path_);
        ASSERT_EQ(registry.Load(), S_OK);
        registry.Set("CLSID\\" + GuidToString(CLSID_Mpeg4Splitter) + "\\InprocServer32", "@", module);
        ASSERT_EQ(registry.Save(), S_OK);
    }

    std::string path_;
    std::string old_;
    bool hadOld_ = false;
};

} // namespace

TEST_F(RegistryTest, NothingRegisteredFallsBackToTheModuleBesideTheProgram)
{
    EXPECT_EQ(RegistryFilePath(), path_);
    ModuleLocation where;
    ASSERT_EQ(LocateModule(CLSID_Mpeg4Splitter, &where), S_OK);
    EXPECT_FALSE(where.registered);
    EXPECT_EQ(where.path, kBinaryDir + "/mpeg4split.so");
}

TEST_F(RegistryTest, TheRegisteredModuleWins)
{
    // The path does not exist, yet S_OK is expected below: LocateModule only names the module, and
    // a missing one shows up when it is loaded.
    Register("/somewhere/else.so");
    ModuleLocation where;
    ASSERT_EQ(LocateModule(CLSID_Mpeg4Splitter, &where), S_OK);
    EXPECT_TRUE(where.registered);
    EXPECT_EQ(where.path, "/somewhere/else.so");
    // Another class is not registered: fallback.
    ASSERT_EQ(LocateModule(CLSID_Mpeg4SplitPropertyPage, &where), S_OK);
    // The same structure still held true from the first call, so the second call has to overwrite
    // the flag rather than leave it.
    EXPECT_FALSE(where.registered);
}

TEST_F(RegistryTest, ModulesThatCannotServeFailClearly)
{
    std::string text = ::testing::TempDir() + "host_registry_not_a_module.so";
    {
        // The inner block closes the stream, which puts the text on disk before the loader opens
        // it.
        std::ofstream f(text);
        f << "not a module\n";
    }
    // The reason is searched for within the message, so it may be only a part of it.
    struct Case {
        std::string module;
        HRESULT hr;
        std::string reason;
    } cases[] = {
        {"/no/such/module.so", CO_E_DLLNOTFOUND, "module not found: /no/such/module.so"},
        {text, CO_E_DLLNOTFOUND, "cannot load module " + text},
        // A real shared library without the class factory entry point.
        {kBinaryDir + "/libmp4platform.so", CO_E_ERRORINDLL, "has no DllGetClassObject"},
    };
    for (const auto& c : cases) {
        // Overwrites the entry of the previous case, so the order of the cases does not matter.
        Register(c.module);
        ComPtr<IBaseFilter> filter;
        std::string why;
        EXPECT_EQ(CreateComInstance(CLSID_Mpeg4Splitter, nullptr, IID_IBaseFilter, filter.putVoid(), &why), c.hr)
            << c.module;
        EXPECT_FALSE(filter);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
    std::remove(text.c_str());
}

TEST_F(RegistryTest, AnUnreadableRegistryIsReported)
{
    // A directory where the file should be cannot be read as one.
    ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
    ModuleLocation where;
    EXPECT_EQ(LocateModule(CLSID_Mpeg4Splitter, &where), REGDB_E_READREGDB);
    ComPtr<IBaseFilter> filter;
    std::string why;
    EXPECT_EQ(CreateComInstance(CLSID_Mpeg4Splitter, nullptr, IID_IBaseFilter, filter.putVoid(), &why),
              REGDB_E_READREGDB);
    EXPECT_NE(why.find(path_), std::string::npos);
    ::rmdir(path_.c_str());
}

TEST_F(RegistryTest, CreatesFromTheBuiltModuleAndUnloadsItWhenUnused)
{
    std::string module = kBinaryDir + "/mpeg4split.so";
    ASSERT_TRUE(Exists(module)) << "the module is built beside the tests";
    Register(module);
    {
        ComPtr<IBaseFilter> filter;
        std::string why;
        ASSERT_EQ(CreateComInstance(CLSID_Mpeg4Splitter, nullptr, IID_IBaseFilter, filter.putVoid(), &why), S_OK)
            << why;
        CLSID id{};
        EXPECT_EQ(filter->GetClassID(&id), S_OK);
        EXPECT_EQ(id, CLSID_Mpeg4Splitter);
        // A live object keeps the module loaded.
        EXPECT_EQ(FreeUnusedModules(), 1);

        // A class the module does not serve.
        const CLSID other = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
        ComPtr<IUnknown> nothing;
        // This class has no entry in the registry file, so the fallback module is asked, which is
        // the same file. The error therefore comes from a module that was found and loaded but
        // does not know the class.
        EXPECT_EQ(CreateComInstance(other, nullptr, IID_IUnknown, nothing.putVoid(), &why), CLASS_E_CLASSNOTAVAILABLE);
    }
    // The block above has ended and released filter, so nothing holds the module any more. Checked
    // inside the block, the count would still be 1.
    EXPECT_EQ(FreeUnusedModules(), 0);
}
