/*
 * Plays a scripted plug-in: the text queries, the scan and the enumeration first pass through
 * enter(), which logs the call and may throw, and then answer from the script. A scan turns the
 * scripted devices into FakeDevice objects that share the plug-in's log, so enumDevices has
 * nothing to hand out before the first one.
 */
#include <velumo_io/testing/FakePlugin.h>

#include <stdexcept>

namespace velumo_io::testing
{

FakePlugin::FakePlugin(FakePluginScript script, std::shared_ptr<CallLog> log)
    : log_(log ? std::move(log) : std::make_shared<CallLog>()), script_(std::move(script))
{
}

FakePlugin::~FakePlugin() = default;

// The call is recorded before the throw, so a scripted failure still shows in the log. The lock
// ends with the inner block because the callers take it themselves afterwards.
void FakePlugin::enter(const char* operation, std::initializer_list<std::string> arguments) const
{
    log_->record(CallRecord{"plugin", operation, arguments});
    bool throws = false;
    {
        const std::lock_guard lock(mutex_);
        throws = script_.throwingOperations.count(operation) != 0;
    }
    if (throws)
        throw std::runtime_error(std::string("FakePlugin: scripted failure in ") + operation);
}

const char* FakePlugin::type() const
{
    enter("type", {});
    const std::lock_guard lock(mutex_);
    return script_.type.c_str();
}

const char* FakePlugin::manufacturer() const
{
    enter("manufacturer", {});
    const std::lock_guard lock(mutex_);
    return script_.manufacturer.c_str();
}

const char* FakePlugin::version() const
{
    enter("version", {});
    const std::lock_guard lock(mutex_);
    return script_.version.c_str();
}

const char* FakePlugin::date() const
{
    enter("date", {});
    const std::lock_guard lock(mutex_);
    return script_.date.c_str();
}

// Destroys the devices of the previous scan, which ends the pointers from enumDevices and the
// references from device(). Devices added through updateScript appear only with the next scan.
bool FakePlugin::scanForDevices()
{
    enter("scanForDevices", {});
    const std::lock_guard lock(mutex_);
    devices_.clear();
    for (const FakeDeviceScript& device : script_.devices)
        devices_.push_back(std::make_unique<FakeDevice>(device, log_));
    return !devices_.empty();
}

bool FakePlugin::enumDevices(unsigned int index, Device** device) const
{
    enter("enumDevices", {std::to_string(index), device == nullptr ? "null" : "set"});
    const std::lock_guard lock(mutex_);
    if (device == nullptr || index >= devices_.size())
        return false;
    *device = devices_[index].get();
    return true;
}

void FakePlugin::updateScript(const std::function<void(FakePluginScript&)>& change)
{
    const std::lock_guard lock(mutex_);
    change(script_);
}

std::size_t FakePlugin::deviceCount() const
{
    const std::lock_guard lock(mutex_);
    return devices_.size();
}

FakeDevice& FakePlugin::device(std::size_t index) const
{
    const std::lock_guard lock(mutex_);
    return *devices_.at(index);
}

} // namespace velumo_io::testing
