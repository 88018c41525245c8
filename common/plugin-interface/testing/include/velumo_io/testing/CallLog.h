#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velumo_io::testing
{

/** One call made on a fake: the object ("plugin" or the device's name), the operation's name and
    its arguments as texts. */
struct CallRecord
{
    std::string object;
    std::string operation;
    std::vector<std::string> arguments;

    /** "object.operation(arg, arg)". */
    std::string toString() const;
    bool operator==(const CallRecord&) const = default;
};

/** The calls made on a fake plug-in and its devices, in the order they arrived. Thread-safe: the
    host calls devices from several threads. */
class CallLog
{
public:
    void record(CallRecord call);

    std::vector<CallRecord> records() const;
    /** The records of one operation, in order. */
    std::vector<CallRecord> recordsOf(std::string_view operation) const;
    std::size_t count(std::string_view operation) const;
    /** The operation names in call order, e.g. {"scanForDevices", "enumDevices", ...}. */
    std::vector<std::string> operations() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<CallRecord> records_;
};

} // namespace velumo_io::testing
