#pragma once

// The contract every device plug-in keeps, as a GoogleTest suite to instantiate per plug-in:
//
//   INSTANTIATE_TEST_SUITE_P(MyPlugin, PluginContractTest,
//       ::testing::Values(velumo_io::testing::libraryPlugin("Library", "/path/libMyPlugin.so")),
//       velumo_io::testing::PluginFactoryName{});
//   INSTANTIATE_TEST_SUITE_P(MyPlugin, PluginLibraryContractTest,
//       ::testing::Values(std::string("/path/libMyPlugin.so")));
//
// Link the target velumo_plugin_contract. The device tests read what the plug-in offers and change
// nothing lasting: they start no stream on a supported configuration and set no volume.

#include <velumo_io/Device.h>
#include <velumo_io/testing/ContractChecks.h>
#include <velumo_io/testing/PluginUnderTest.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velumo_io::testing
{

/** Opens the plug-in, scans it and collects its devices for each test. */
class PluginContractTest : public ::testing::TestWithParam<PluginFactory>
{
protected:
    void SetUp() override;
    void TearDown() override;

    Plugin& plugin() { return opened_->plugin(); }
    bool isVersion5() const { return opened_->interfaceVersion() >= 5; }
    /** The rates a device enumerates, read as the host reads them. */
    static std::vector<unsigned int> sampleRates(const Device& device);

    std::unique_ptr<PluginUnderTest> opened_;
    std::vector<Device*> devices_;
};

/** The exported entry points of a plug-in library; the parameter is the library's path. */
class PluginLibraryContractTest : public ::testing::TestWithParam<std::string>
{
};

} // namespace velumo_io::testing
