/*
 * Keeps a thread-shared list of the calls made on test objects and answers questions about it.
 * Record appends under the mutex, and the queries copy or count under the same mutex, so a test
 * can read while other threads still record. Order is the order in which recording threads got the
 * lock.
 */
#include <velumo_io/testing/CallLog.h>

#include <algorithm>

namespace velumo_io::testing
{

// Joins the arguments with a comma and a blank: object "dev", operation "start" and arguments
// "48000", "null" give dev.start(48000, null).
std::string CallRecord::toString() const
{
    std::string text = object + "." + operation + "(";
    for (std::size_t i = 0; i < arguments.size(); ++i)
        text += (i == 0 ? "" : ", ") + arguments[i];
    return text + ")";
}

void CallLog::record(CallRecord call)
{
    const std::lock_guard lock(mutex_);
    records_.push_back(std::move(call));
}

std::vector<CallRecord> CallLog::records() const
{
    const std::lock_guard lock(mutex_);
    // Returned by value, so later calls to record or clear do not touch the caller's list.
    return records_;
}

std::vector<CallRecord> CallLog::recordsOf(std::string_view operation) const
{
    const std::lock_guard lock(mutex_);
    std::vector<CallRecord> matching;
    std::copy_if(records_.begin(), records_.end(), std::back_inserter(matching),
                 [operation](const CallRecord& call) { return call.operation == operation; });
    return matching;
}

std::size_t CallLog::count(std::string_view operation) const
{
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(),
                                                  [operation](const CallRecord& call)
                                                  { return call.operation == operation; }));
}

std::vector<std::string> CallLog::operations() const
{
    const std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    names.reserve(records_.size());
    for (const CallRecord& call : records_)
        names.push_back(call.operation);
    return names;
}

void CallLog::clear()
{
    const std::lock_guard lock(mutex_);
    records_.clear();
}

} // namespace velumo_io::testing
