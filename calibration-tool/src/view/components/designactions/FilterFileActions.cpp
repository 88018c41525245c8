/*
 * Saves the project's designed filters as an encrypted filter file and exports the channels'
 * averaged spectra as plain XML. Each job is split in two: an outer function talks to the user
 * through choosers and boxes, and an inner one does the work and reports failure as a result or
 * error text that the outer one shows. A filter save runs through checks, XML building, encryption
 * into a temporary file and a rename over the final file, in that order, so a failure before the
 * rename leaves the old filter file as it was. The document's title changes during a save and is
 * restored if the save fails before that point.
 */
#include "view/components/designactions/FilterFileActions.h"

#include "model/FiirConversionRemarks.h"
#include "model/FilterSetXml.h"
#include "utils/alerts/DialogService.h"
#include "utils/config/AppConfiguration.h"
#include "utils/crypto/Encryption.h"
#include "utils/folders/AppFolders.h"
#include "utils/text/FloatArrayText.h"
#include "view/windows/DesktopServices.h"

#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

namespace designactions
{
namespace
{
constexpr const char* filterExtension = ".filter";
constexpr const char* settingsFileName = "filter.settings";
constexpr int outputBufferBytes = 32768;

/** Puts the title and modified flag back unless the save went through. */
class TitleRollback
{
public:
    // Captures the title and modified flag at construction, so it must be created before either is
    // changed. It holds a reference, so the document has to outlive it.
    explicit TitleRollback(ovrin::OvrinDocument& doc)
        : document(doc), title(doc.title.get()), wasModified(doc.isModified())
    {
    }
    // Runs on each early return between construction and commit, which is why the failure paths
    // need no cleanup of their own for the document. The flag is set last, so it ends at the
    // captured value even if assigning the title touches it.
    ~TitleRollback()
    {
        if (committed)
            return;
        document.title = title;
        document.setModified(wasModified);
    }
    void commit() { committed = true; }

private:
    ovrin::OvrinDocument& document;
    const juce::String title;
    const bool wasModified;
    bool committed = false;
};

// Key names keep their case because the keys are file paths: an entry is found only under exactly
// the spelling that filterFileNames produces.
juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1; // saved explicitly below, so a failure is seen
    options.ignoreCaseOfKeyNames = false;
    options.processLock = nullptr;
    return options;
}

/** Renames the finished temporary file over the filter file in one step: until the rename is done
    the old filter file stays as it was, and a failed rename leaves it in place. Both are in the
    filters folder, so the rename never crosses a file system. */
bool replaceWithTemporary(const juce::File& temporary, const juce::File& target)
{
    return std::rename(temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
}

// True means go ahead: at once when the file doesn't exist, otherwise only if the user confirms.
bool askToReplace(const juce::String& title, const juce::File& file)
{
    return !file.exists() || utility::dialogService().showOkCancelBox(
                                 juce::MessageBoxIconType::WarningIcon, title,
                                 "There's already a file called: " + file.getFullPathName() +
                                     "\n\nAre you sure you want to overwrite it?");
}
} // namespace

// Derives all names of one save from the user's choice. Choosing "a.b.filter" gives the final file
// "a_b.filter", the temporary file "a.b.filter_tmp", a settings key that is the final path without
// its extension, and the title "a.b".
FilterFileNames filterFileNames(const juce::File& chosen, const juce::File& filtersFolder)
{
    FilterFileNames names;
    names.path = chosen.getFullPathName();
    // The extension is dropped first, so that its own dot isn't turned into an underscore below
    // and it isn't appended twice.
    if (names.path.endsWith(filterExtension))
        names.path = names.path.dropLastCharacters(static_cast<int>(std::strlen(filterExtension)));
    const auto name = juce::File(names.path).getFileName();
    // The final file is placed in the filters folder whatever folder was chosen, while the
    // temporary file stays beside the chosen one. The two share a folder only because saveFilterAs
    // checks the choice first.
    names.finalFile = filtersFolder.getChildFile(name.replaceCharacter('.', '_') + filterExtension);
    names.temporaryFile = chosen.withFileExtension("filter_tmp");
    const auto finalPath = names.finalFile.getFullPathName();
    names.settingsKey = finalPath.dropLastCharacters(static_cast<int>(std::strlen(filterExtension)));
    // Replaces the characters that have a meaning in XML markup one for one, so "A&B" becomes
    // "A_B"; dots stay in the title, unlike in the file name.
    names.title = name.replaceCharacters("<>&", "___");
    return names;
}

// Accepts direct children only: a file in a subfolder of the filters folder has a different parent
// and is refused. Letter case in the path is ignored.
bool isInFiltersFolder(const juce::File& file, const juce::File& filtersFolder)
{
    return file.getParentDirectory().getFullPathName().equalsIgnoreCase(filtersFolder.getFullPathName());
}

// All checks come before the first change to the document or the disk, so a refusal there has
// nothing to undo. A failed result can also come after the filter file was replaced, when only the
// settings entry could not be removed.
juce::Result saveFilterAs(ovrin::OvrinDocument& document, const juce::File& chosen,
                          const juce::File& filtersFolder)
{
    if (!isInFiltersFolder(chosen, filtersFolder))
        return juce::Result::fail("Filter files must be saved in " + filtersFolder.getFullPathName());
    const auto names = filterFileNames(chosen, filtersFolder);
    const auto keyText = AppConfiguration::get(ovrin::encryption::filterFileKeyName);
    if (keyText.isEmpty())
        return juce::Result::fail("No filter-file key is configured (" +
                                  juce::String(ovrin::encryption::filterFileKeyName) + " in " +
                                  AppConfiguration::getFile().getFullPathName() + ").");

    for (uint32_t c = 0; c < document.channels.get(); ++c)
        if (document.getChannelData(c) == nullptr)
            return juce::Result::fail(channelLabel(document, c) +
                                      " has no measured results; measure it and create the filters again.");
    if (!document.hasDesignedFilters())
        return juce::Result::fail("The project has no designed filters to save; create the filters first.");
    // Repeats the check saveFilter makes before its chooser, so a call that comes straight here is
    // refused too.
    if (const auto outOfDate = document.describeOutOfDateFilters(); outOfDate.isNotEmpty())
        return juce::Result::fail(outOfDate);

    juce::PropertiesFile settings(filtersFolder.getChildFile(settingsFileName), settingsOptions());
    const bool hasEntry = settings.containsKey(names.settingsKey);
    // Write access matters only when there is an entry to remove. Testing it now stops the save
    // before the filter file is replaced, rather than after.
    if (hasEntry && settings.getFile().exists() && !settings.getFile().hasWriteAccess())
        return juce::Result::fail("The record file " + settings.getFile().getFullPathName() +
                                  " cannot be written.");

    // Has to stand before the title assignment, or the new title would be captured as the one to
    // restore.
    TitleRollback rollback(document);
    document.title = names.title; // the filter-set XML carries the title
    document.markModified();
    const auto xml = ovrin::createFilterXml(document, "FIIR", -1);
    if (xml == nullptr)
        return juce::Result::fail("The filter set could not be built.");

    const auto& temporary = names.temporaryFile;
    // A leftover must go first, because a JUCE file output stream opens an existing file for
    // appending and the new data would follow the old. Deleting a file that doesn't exist counts
    // as success; a directory of that name needs the recursive call.
    if (temporary.isDirectory() ? !temporary.deleteRecursively() : !temporary.deleteFile())
        return juce::Result::fail("Could not remove " + temporary.getFullPathName());
    bool encrypted = false;
    {
        // The inner scope ends the stream's life, flushing its buffer and closing the file before
        // it is deleted or renamed below.
        juce::FileOutputStream out(temporary, outputBufferBytes);
        if (out.failedToOpen())
            return juce::Result::fail("Could not write " + temporary.getFullPathName() + ": " +
                                      out.getStatus().getErrorMessage());
        encrypted = ovrin::encryption::encryptStream(*xml, out, keyText);
    }
    if (!encrypted)
    {
        // Removes the partial output, and the rollback then restores the title as the function
        // returns.
        temporary.deleteFile();
        return juce::Result::fail("The filter file " + names.finalFile.getFullPathName() +
                                  " could not be encrypted and written.");
    }
    if (!replaceWithTemporary(temporary, names.finalFile))
    {
        temporary.deleteFile();
        return juce::Result::fail("Could not replace " + names.finalFile.getFullPathName());
    }
    // The new file is in place, so from here the document keeps its new title and modified mark,
    // even if the settings step below fails.
    rollback.commit();

    if (hasEntry)
    {
        settings.removeValue(names.settingsKey);
        if (!settings.save())
            return juce::Result::fail("The filter file was saved, but its entry in " +
                                      settings.getFile().getFullPathName() + " could not be removed.");
    }
    return juce::Result::ok();
}

// The interactive side of saving: it settles the questions with the user, then hands the chosen
// file to saveFilterAs and shows its error, if there is one.
void saveFilter(const DesignActionContext& context)
{
    if (context.document == nullptr)
        return;
    auto& document = *context.document;
    // Asked before the file: filters designed before the last edit are not saved.
    if (const auto outOfDate = document.describeOutOfDateFilters(context.optimizeCaption);
        outOfDate.isNotEmpty())
    {
        showWarning("Save Filter", outOfDate);
        return;
    }
    // The remarks only inform: once the box has been shown, the save carries on to the chooser.
    if (const auto remarks = ovrin::describeFiirConversionRemarks(document, document.getFilterDesignRates());
        remarks.isNotEmpty())
        showWarning(ovrin::fiirConversionRemarksTitle, remarks);
    const auto filters = getAppFolder(AppFolder::filters);
    const auto initial = filters.getChildFile(juce::File::createLegalFileName(document.title.get()));
    // Only a choice outside the filters folder leads to another round. Cancelling, declining to
    // overwrite, and a finished or failed save all leave the function.
    for (;;)
    {
        const auto chosen = desktopServices().chooseFile("Save filter as...", initial, "*.filter", true);
        if (chosen == juce::File())
            return;
        if (!isInFiltersFolder(chosen, filters))
        {
            showWarning("Non default folder selected",
                        "The Ovrin Audio Processor needs filter to be saved in default location");
            continue;
        }
        // Asks about the derived file, not the chosen one, since that is what gets replaced:
        // choosing "a.b.filter" overwrites "a_b.filter".
        if (!askToReplace("Save filter as...", filterFileNames(chosen, filters).finalFile))
            return;
        const auto saved = saveFilterAs(document, chosen, filters);
        if (saved.failed())
            showWarning("Save Filter", saved.getErrorMessage());
        return;
    }
}

// Works in two passes: it first copies every channel's spectrum, then builds the XML from the
// copies in channel order. One channel without a spectrum ends the export with null and a message
// in error; on success error is left untouched.
std::unique_ptr<juce::XmlElement> createSpectrumXml(ovrin::OvrinDocument& document,
                                                    const juce::String& fileName, juce::String& error)
{
    const auto count = document.channels.get();
    std::vector<std::vector<float>> spectra;
    for (uint32_t c = 0; c < count; ++c)
    {
        const auto data = document.getChannelData(c);
        if (data == nullptr || data->avgSpectrum.items == nullptr || data->avgSpectrum.size <= 0)
        {
            error = channelLabel(document, c) + " has no averaged spectrum to export.";
            return nullptr;
        }
        // The lock is held for one channel's copy at a time, so the slower text formatting below
        // runs without it.
        const juce::ScopedLock lock(document.mutex);
        spectra.emplace_back(data->avgSpectrum.items, data->avgSpectrum.items + data->avgSpectrum.size);
    }

    auto root = std::make_unique<juce::XmlElement>("Ovrin");
    root->setAttribute("xmlns", ovrin::filterSetNamespace);
    auto* spectrumXml = root->createNewChildElement("SpectrumXML");
    spectrumXml->setAttribute("SpectrumCount", static_cast<int>(count));
    spectrumXml->setAttribute("CreationDate", juce::Time::getCurrentTime().formatted("%Y-%m-%d"));
    spectrumXml->setAttribute("FileName", fileName);
    spectrumXml->setAttribute("NumberRepresentation", "FloatingPoint");
    auto* list = spectrumXml->createNewChildElement("Spectra");
    for (const auto& values : spectra)
    {
        auto* single = list->createNewChildElement("SingleSpectrum");
        single->setAttribute("type", -1);
        single->setAttribute("isLogFreqScale", 0);
        single->setAttribute("isBinaryData", 0);
        single->setAttribute("isBigEndian", 0);
        single->setAttribute("nbrOfPoints", static_cast<int>(values.size()));
        single->createNewChildElement("dBSpectrum")
            ->addTextElement(formatFloatArray(values.data(), values.size()));
        // The point indices, not frequencies: the reading side maps them.
        std::vector<float> indices(values.size());
        // Four points give 0, 1, 2, 3, one index for each level written above.
        std::iota(indices.begin(), indices.end(), 0.0f);
        single->createNewChildElement("freqVectHz")
            ->addTextElement(formatFloatArray(indices.data(), indices.size()));
    }
    return root;
}

// The file's full path also goes into the XML, as its FileName attribute.
juce::Result writeSpectrumXml(ovrin::OvrinDocument& document, const juce::File& file)
{
    juce::String error;
    const auto xml = createSpectrumXml(document, file.getFullPathName(), error);
    if (xml == nullptr)
        return juce::Result::fail(error);
    juce::XmlElement::TextFormat format;
    format.customEncoding = "UTF-8";
    if (!xml->writeTo(file, format))
        return juce::Result::fail("Could not write " + file.getFullPathName());
    return juce::Result::ok();
}

// Unlike a filter save, the export accepts any folder and writes to the chosen file under its own
// name, so the overwrite question is about that very file. Cancelling the chooser or declining to
// overwrite ends it without a message.
void exportSpectrum(const DesignActionContext& context)
{
    if (context.document == nullptr)
        return;
    auto& document = *context.document;
    const auto initial =
        getAppFolder(AppFolder::filters)
            .getChildFile(juce::File::createLegalFileName(document.title.get() + "_spectrum"));
    const auto chosen = desktopServices().chooseFile("Export spectrum as...", initial, "*.xml", true);
    if (chosen == juce::File() || !askToReplace("Export spectrum as...", chosen))
        return;
    const auto written = writeSpectrumXml(document, chosen);
    if (written.failed())
        showWarning("Export Spectrum", written.getErrorMessage());
}
} // namespace designactions
