// The plug-in contract through dlopen/dlsym, and the behaviour of the fake plug-in library that
// host tests of library loading rely on.

#include <velumo_io/testing/PluginContract.h>
#include <velumo_io/testing/PluginLibrary.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace velumo_io::testing
{
namespace
{
namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The path comes from a macro that must be defined as a string literal when this file is compiled.
const std::string kFakeLibrary = FAKE_PLUGIN_LIBRARY;

INSTANTIATE_TEST_SUITE_P(FakeLibrary, PluginContractTest,
                         ::testing::Values(libraryPlugin("Library", kFakeLibrary)), PluginFactoryName{});
INSTANTIATE_TEST_SUITE_P(FakeLibrary, PluginLibraryContractTest, ::testing::Values(kFakeLibrary));

// A copy of the fake library under another name in a folder of its own, with a script beside it.
class FakeLibraryCopy : public ::testing::Test
{
protected:
    // The folder name joins the process id and the test name, so that tests running at once in
    // several processes don't share a library, script or journal.
    void SetUp() override
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::temp_directory_path() /
                  ("velumo-fake-plugin-" + std::to_string(::getpid()) + "-" + test->name());
        // A folder left by an earlier process with the same id has to go first, because copy_file
        // fails when its target exists.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        library_ = folder_ / "libHalvexOvrinIO.so";
        fs::copy_file(kFakeLibrary, library_);
        journal_ = folder_ / "journal.txt";
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The script takes the stem of the copied library with another extension, so the two names
    // have to change together. The line break before Journal= lets callers leave out the last one,
    // and the temporary stream closes the file before the method returns.
    void writeScript(const std::string& lines) const
    {
        std::ofstream(folder_ / "libHalvexOvrinIO.fakeplugin")
            << lines << "\nJournal=" << journal_.string() << "\n";
    }

    // A journal that was never written gives an empty list, since reading from the unopened stream
    // stops at once.
    std::vector<std::string> journal() const
    {
        std::ifstream file(journal_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    fs::path folder_;
    fs::path library_;
    fs::path journal_;
};

TEST_F(FakeLibraryCopy, ExportsOnlyTheEntryPoints)
{
    const auto library = PluginLibrary::open(library_.string());
    ASSERT_NE(library, nullptr);
    // A found entry point shows that lookup works in this copy, which gives the null results below
    // their meaning.
    EXPECT_NE(library->setLogPath(), nullptr);
    // Mangled names of functions the library contains but must keep to itself.
    EXPECT_EQ(library->symbol("_ZN9velumo_io7testing19typicalPluginScriptEv"), nullptr);
    // The mangled names encode namespace, name and parameter types. They have to follow a change
    // of these, or the lookup gives null without showing that the symbol is hidden.
    EXPECT_EQ(library->symbol("_ZN9velumo_io12copyToBufferESt17basic_string_viewIcSt11char_traitsIcEEPcj"),
              nullptr);
}

TEST_F(FakeLibraryCopy, ServesTheScriptedVersionsAndJournalsEveryEntryPoint)
{
    writeScript("InterfaceVersions=4\nType=Halvex\nDevices=Unit A,Maker|Unit|Room 1");
    {
        // The inner scope drops the library before the journal is read, because the last expected
        // line is written at unload.
        const auto library = PluginLibrary::open(library_.string());
        ASSERT_NE(library, nullptr);
        const auto create = library->getVersionedPluginObject();
        EXPECT_EQ(create(5), nullptr);
        Plugin* plugin = create(4);
        ASSERT_NE(plugin, nullptr);
        EXPECT_STREQ(plugin->type(), "Halvex");
        EXPECT_TRUE(plugin->scanForDevices());
        Device* device = nullptr;
        ASSERT_TRUE(plugin->enumDevices(1, &device));
        EXPECT_STREQ(device->name(), "Maker|Unit|Room 1");

        const std::string path = "/tmp/logs/libHalvexOvrinIO.log";
        // The tail lies behind the length passed with the path, so the journal shows that only the
        // counted characters are read. The second call passes -1 and relies on the terminator
        // instead.
        const std::string withTail = path + "XYZ";
        library->setLogPath()(withTail.c_str(), static_cast<int>(path.size()), LogLevel_kError);
        library->setLogPath()(path.c_str(), -1, LogLevel_kNotSet);
        library->releaseVersionedPluginObject()(plugin);
        library->releaseVersionedPluginObject()(nullptr);
        create(4); // left for the library's unload to destroy
    }
    // The order is that of the calls above, with 40000 and -1 as the numbers of the two log
    // levels. "unload 1" counts the one plug-in that was never released.
    EXPECT_THAT(journal(),
                ElementsAre("GetVersionedPluginObject 5 -> null", "GetVersionedPluginObject 4 -> plugin",
                            "SetLogPath /tmp/logs/libHalvexOvrinIO.log 40000",
                            "SetLogPath /tmp/logs/libHalvexOvrinIO.log -1",
                            "ReleaseVersionedPluginObject known", "ReleaseVersionedPluginObject null",
                            "GetVersionedPluginObject 4 -> plugin", "unload 1"));
}

TEST_F(FakeLibraryCopy, WithoutAScriptServesVersion5WithTheTypicalDevices)
{
    const auto library = PluginLibrary::open(library_.string());
    ASSERT_NE(library, nullptr);
    Plugin* plugin = library->getVersionedPluginObject()(5);
    ASSERT_NE(plugin, nullptr);
    EXPECT_TRUE(plugin->scanForDevices());
    Device* device = nullptr;
    EXPECT_TRUE(plugin->enumDevices(0, &device));
    EXPECT_EQ(library->getVersionedPluginObject()(4), nullptr);
    library->releaseVersionedPluginObject()(plugin);
}

} // namespace
} // namespace velumo_io::testing
