#pragma once

#include <velumo_io/Plugin.h>
#include <velumo_io/testing/CallLog.h>
#include <velumo_io/testing/FakeDevice.h>
#include <velumo_io/testing/FakeScripts.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velumo_io::testing
{

/** An in-process Plugin whose scan makes one FakeDevice per scripted device. The plug-in and its
    devices share one CallLog ("plugin" is the plug-in's object name). Thread-safe. */
class FakePlugin final : public Plugin
{
public:
    explicit FakePlugin(FakePluginScript script, std::shared_ptr<CallLog> log = nullptr);
    ~FakePlugin() override;

    const char* type() const override;
    const char* manufacturer() const override;
    const char* version() const override;
    const char* date() const override;
    /** Destroys the devices of the previous scan, then makes the scripted ones; true when any. */
    bool scanForDevices() override;
    bool enumDevices(unsigned int index, Device** device) const override;

    /** Changes the script; devices change at the next scan. */
    void updateScript(const std::function<void(FakePluginScript&)>& change);
    const std::shared_ptr<CallLog>& callLog() const { return log_; }

    /** The devices of the last scan (valid until the next scan). */
    std::size_t deviceCount() const;
    FakeDevice& device(std::size_t index) const;

private:
    void enter(const char* operation, std::initializer_list<std::string> arguments) const;

    const std::shared_ptr<CallLog> log_;
    mutable std::mutex mutex_;
    FakePluginScript script_;
    std::vector<std::unique_ptr<FakeDevice>> devices_;
};

} // namespace velumo_io::testing
