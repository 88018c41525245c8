/*
 * Exercises a plug-in library through its exported entry points. Each test opens the library given
 * as the test parameter, and plug-in objects made by the library go back to its own release
 * function while the library is still open.
 */
#include <velumo_io/testing/PluginContract.h>

#include <velumo_io/testing/PluginLibrary.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// GoogleTest otherwise reports a failure in a program that links these tests without instantiating
// them.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PluginLibraryContractTest);

namespace velumo_io::testing
{

TEST_P(PluginLibraryContractTest, ExportsTheEntryPointsUnderPlainNames)
{
    std::string error;
    const auto library = PluginLibrary::open(GetParam(), &error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_NE(library->getVersionedPluginObject(), nullptr);
    EXPECT_NE(library->releaseVersionedPluginObject(), nullptr);
}

TEST_P(PluginLibraryContractTest, ServesVersion5AndNotVersion6)
{
    const auto library = PluginLibrary::open(GetParam());
    ASSERT_NE(library, nullptr);
    const auto create = library->getVersionedPluginObject();
    const auto release = library->releaseVersionedPluginObject();
    ASSERT_TRUE(create != nullptr && release != nullptr);

    EXPECT_EQ(create(6), nullptr);
    Plugin* first = create(kCurrentInterfaceVersion);
    Plugin* second = create(kCurrentInterfaceVersion);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second) << "every call makes a new plug-in object";
    EXPECT_NE(first->type(), nullptr);
    // The first object goes while the second is still in use, which shows whether the two share
    // state.
    release(first);
    EXPECT_NE(second->type(), nullptr) << "releasing one object harmed another";
    release(second);
}

TEST_P(PluginLibraryContractTest, SetLogPathTakesTheGivenLengthWhenExported)
{
    const auto library = PluginLibrary::open(GetParam());
    ASSERT_NE(library, nullptr);
    const auto setLogPath = library->setLogPath();
    if (setLogPath == nullptr)
        GTEST_SKIP() << "the library does not export SetLogPath";

    const auto create = library->getVersionedPluginObject();
    Plugin* plugin = create(kCurrentInterfaceVersion);
    ASSERT_NE(plugin, nullptr);
    const auto folder =
        std::filesystem::temp_directory_path() / ("velumo-plugin-contract-" + std::to_string(::getpid()));
    const std::string path = (folder / "plugin.log").string();
    // The text runs on past the length given in the first call, so the length alone marks the end
    // of the path. The second call passes -1 with a text that ends at its terminator.
    const std::string withTail = path + "-not-part-of-the-path";
    setLogPath(withTail.c_str(), static_cast<int>(path.size()), LogLevel_kOff);
    setLogPath(path.c_str(), -1, LogLevel_kError);
    library->releaseVersionedPluginObject()(plugin);
    // With an error code remove_all does not throw if the folder cannot be removed.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

} // namespace velumo_io::testing
