#include "dsp/jobs/FilterExportJob.h"

#include "dsp/jobs/DspJobManager.h"
#include "model/FiirConversionRemarks.h"
#include "model/FilterSetXml.h"
#include "model/OvrinFileManager.h"
#include "utils/config/AppConfiguration.h"
#include "utils/crypto/Encryption.h"
#include "utils/folders/AppFolders.h"
#include "utils/logging/PeerText.h"
#include "utils/plugins/DeviceLastError.h"
#include "utils/settings/SettingsManager.h"
#include "utils/tasks/ScopedTask.h"
#include "utils/tasks/TaskManager.h"
#include "utils/text/TextFormatter.h"

#include <velumo_io/FilterSet.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cstring>
#include <limits>

namespace
{
// Longest progress text taken from a device that does not give its length.
constexpr size_t longestProgressText = 4096;
// A slot is emptied by at most this many discards, whatever its enumeration reports.
constexpr int mostDiscardsPerSlot = 4096;

/** The title as one plain file name: no folder separators, no "..", no wildcard characters. */
juce::String dumpFileTitle(const juce::String& title)
{
    auto safe = juce::File::createLegalFileName(title.removeCharacters("[]"));
    while (safe.contains(".."))
        safe = safe.replace("..", "_");
    return safe;
}
} // namespace

ProgressCallbackHandler::ProgressCallbackHandler(std::uint32_t taskId, juce::String taskText)
    : id(taskId), baseText(std::move(taskText))
{
}

bool ProgressCallbackHandler::message(const char* text, int length)
{
    try
    {
        juce::String detail;
        if (text != nullptr && length != 0 && text[0] != '\0')
        {
            const size_t bytes =
                length < 0 ? strnlen(text, longestProgressText) : static_cast<size_t>(length);
            detail = juce::String::fromUTF8(text, static_cast<int>(bytes));
        }
        juce::String shown;
        if (detail.startsWithChar('#'))
        {
            int hashes = 0;
            while (detail[hashes] == '#')
                ++hashes;
            shown = detail.substring(hashes);
        }
        else
            shown = detail.isEmpty() ? baseText : baseText + ": " + detail;
        TaskManager::getInstance()->updateTaskMessage(id, shown);
    }
    catch (const TaskCancelledException&)
    {
        goOn = false;
    }
    catch (...)
    {
        // Nothing may cross back into the plug-in; a text that could not be shown changes nothing.
    }
    return goOn;
}

bool ProgressCallbackHandler::progress(float fraction)
{
    try
    {
        TaskManager::getInstance()->updateTask(id, fraction);
    }
    catch (const TaskCancelledException&)
    {
        goOn = false;
    }
    catch (...)
    {
    }
    return goOn;
}

FilterExportJob::FilterExportJob(juce::MessageListener* resultReceiver, const juce::String& setName,
                                 int targetSlot, int firstNumber,
                                 const AudioManager::SDeviceEntry& deviceEntry, bool overwriteSlot)
    : DspJobBase(noDspJobGroup, "FilterExportJob"), receiver(resultReceiver), filterSetName(setName),
      slot(targetSlot), firstChannelNumber(firstNumber), device(deviceEntry), overwrite(overwriteSlot),
      project(ovrin::OvrinFileManager::getInstance()->getDocument())
{
}

FilterExportJob::~FilterExportJob() = default;

ovrintoolbox::ERR_CODE FilterExportJob::run()
{
    auto* manager = DspJobManager::getInstance();
    manager->postMessage(new DspJobStartedMessage(noDspJobGroup));
    try
    {
        exportFilterSet();
    }
    catch (const std::exception& e)
    {
        const auto text = quotePeerText(e.what());
        LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(), "Filter export failed: " << text);
        post(velumo_io::Result_kFailed, text);
    }
    catch (...)
    {
        LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(), "Filter export failed with an unknown exception");
        post(velumo_io::Result_kFailed, {});
    }
    manager->postUngroupedJobFinished();
    return ovrintoolbox::OK;
}

void FilterExportJob::exportFilterSet()
{
    velumo_io::Device* const target = device.device != nullptr ? device.device : device.device2;
    const auto taskText = TextFormatter(juce::translate("FDI04")).arg(device.name).text;
    // The user may stop a download from the task bar; the progress handler passes that on.
    const ScopedTask task(TaskManager::getInstance()->addCancellableTask(taskText, true));
    ProgressCallbackHandler progress(task.getId(), taskText);

    if (target == nullptr)
    {
        post(velumo_io::Result_kParameterNull, {});
        return;
    }
    // Filters designed before the last edit never reach the device: the user is told which
    // channels need a new design instead.
    if (const auto outOfDate = project->describeOutOfDateFilters(); outOfDate.isNotEmpty())
    {
        post(velumo_io::Result_kFailed, outOfDate);
        return;
    }
    // The one reading of the project: nothing below looks at the document again.
    const auto rates = ovrin::getFilterSampleRates(*project);
    const auto snapshot = project->takeSnapshot();
    if (const auto remarks = ovrin::describeFiirConversionRemarks(*project, rates); remarks.isNotEmpty())
        LOG4CPLUS_WARN(log4cplus::Logger::getRoot(),
                       "Filter export to " << device.name.toStdString() << ": " << remarks.toStdString());

    const unsigned int outputs = target->maxNoOfOutputChannels();
    if (snapshot.channels > outputs)
    {
        post(velumo_io::Result_kFailed,
             TextFormatter(juce::translate("FDE03")).arg(device.name).arg(outputs).text);
        return;
    }

    const auto root = ovrin::createFilterXml(snapshot, rates, firstChannelNumber);
    const std::string xml = root->toString().toStdString();
    dumpIfEnabled(*root, snapshot.title);

    auto result = load(*target, xml, progress);
    if (result == velumo_io::Result_kChannelOverlap && overwrite)
    {
        emptySlot(*target);
        result = load(*target, xml, progress);
        if (result == velumo_io::Result_kChannelOverlap)
            emptySlot(*target);
    }
    post(result, result == velumo_io::Result_kOk ? juce::String() : lastErrorText(*target));
}

velumo_io::EResult FilterExportJob::load(velumo_io::Device& target, const std::string& xml,
                                         ProgressCallbackHandler& progress)
{
    if (xml.size() >= std::numeric_limits<unsigned int>::max())
        return velumo_io::Result_kOutOfMemory;
    const auto length = static_cast<unsigned int>(xml.size());
    const auto targetSlot = static_cast<unsigned int>(slot);
    if (device.device2 != nullptr)
        return device.device2->loadFilterSetFromXMLWithProgress(targetSlot, xml.c_str(), length, &progress);
    return target.loadFilterSetFromXML(targetSlot, xml.c_str(), length);
}

void FilterExportJob::emptySlot(velumo_io::Device& target)
{
    // A discard renumbers the sets behind it, so the enumeration stays at the same index after a
    // successful discard; a set the device keeps is stepped over.
    unsigned int index = 0;
    for (int discards = 0; discards < mostDiscardsPerSlot; ++discards)
    {
        velumo_io::FilterSet* set = nullptr;
        if (!target.enumFilterSets(static_cast<unsigned int>(slot), index, &set) || set == nullptr)
            return;
        if (!target.discardFilterSet(set))
            ++index;
    }
    LOG4CPLUS_WARN(log4cplus::Logger::getRoot(), "Filter slot " << slot << " did not empty");
}

juce::String FilterExportJob::lastErrorText(const velumo_io::Device& target) const
{
    return quotePeerText(readDeviceLastError(target).trim());
}

void FilterExportJob::post(int result, const juce::String& text) const
{
    if (receiver != nullptr)
        receiver->postMessage(new FilterExportMessage(result, text, slot));
}

void FilterExportJob::dumpIfEnabled(const juce::XmlElement& document, const juce::String& title) const
{
    // An installation without the enciphered key has no dump switch: that is no error.
    if (AppConfiguration::get(juce::String(ovrin::encryption::hiddenStringPrefix) + exportDumpRole).isEmpty())
        return;
    const auto key = ovrin::encryption::getHiddenString(exportDumpRole);
    if (key.isEmpty() || !SettingsManager::userSettings().getBoolValue(key, false))
        return;
    if (writeExportDump(document, title, getAppFolder(AppFolder::filters)) == juce::File())
        LOG4CPLUS_WARN(log4cplus::Logger::getRoot(), "The filter export dump could not be written");
}

juce::File FilterExportJob::writeExportDump(const juce::XmlElement& document, const juce::String& title,
                                            const juce::File& folder)
{
    const auto base = "export_" + dumpFileTitle(title);
    const int existing = folder.getNumberOfChildFiles(juce::File::findFiles, base + "*.xml");
    auto target = folder.getChildFile(existing == 0 ? base + ".xml"
                                                    : base + " (" + juce::String(existing + 1) + ").xml");
    // A name taken by a dump of another title with the same beginning is not overwritten.
    for (int k = existing + 2; target.exists(); ++k)
        target = folder.getChildFile(base + " (" + juce::String(k) + ").xml");
    if (target.getParentDirectory() != folder || !document.writeTo(target))
        return {};
    return target;
}
