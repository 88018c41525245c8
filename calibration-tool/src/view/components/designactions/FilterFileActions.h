#pragma once

#include "model/OvrinDocument.h"
#include "view/components/designactions/DesignActionContext.h"

#include <juce_core/juce_core.h>

#include <memory>

/**
    The file outputs of the filter-design page: "Save Filter" writes the project's filter set as an
    encrypted filter file into the "Filters" folder, where the audio-processor program on this computer
    reads it, and removes that file's entry from the program's record file "filter.settings";
    "Export Spectrum" writes every channel's averaged spectrum into an XML file. Message thread; both
    block it while they write.
*/
namespace designactions
{
/** The names that saving under a chosen file involves. */
struct FilterFileNames
{
    /** The chosen full path without a trailing ".filter". */
    juce::String path;
    /** "Filters" folder / (the file name of path, every "." replaced by "_") + ".filter". */
    juce::File finalFile;
    /** The chosen file with the extension "filter_tmp"; written first, then moved onto finalFile. */
    juce::File temporaryFile;
    /** The "filter.settings" key of the file written: finalFile's full path without ".filter". */
    juce::String settingsKey;
    /** The project title: the file name of path with "<", ">" and "&" replaced by "_". */
    juce::String title;
};

FilterFileNames filterFileNames(const juce::File& chosen, const juce::File& filtersFolder);

/** Whether file lies directly in the "Filters" folder (full paths compared ignoring case). */
bool isInFiltersFolder(const juce::File& file, const juce::File& filtersFolder);

/**
    Saves the filter set under the chosen file (which must lie in filtersFolder): the title becomes the
    chosen name and the project modified, the filter-set XML ("FIIR", every channel's own output)
    goes through encryptStream with the configured filter-file key into the temporary file, which then
    replaces the final file, and the final file's entry of filtersFolder/"filter.settings" is removed
    (the record file is rewritten only when it had one). A channel whose filters are out of date
    refuses the save, naming the channels. Any failure leaves the title, the modified
    flag and an existing filter file as they were, removes the temporary file and says why.
*/
juce::Result saveFilterAs(ovrin::OvrinDocument& document, const juce::File& chosen,
                          const juce::File& filtersFolder);

/** "Save filter as...": with every channel's filters up to date (else a box names the others),
    asks for a file in the "Filters" folder (again after a warning when another folder was chosen),
    asks before replacing an existing filter file, and saves; failures are shown. */
void saveFilter(const DesignActionContext& context);

/** The spectrum export document of every channel 0 .. channels - 1 for the file name fileName, or
    the error when a channel has no averaged results. */
std::unique_ptr<juce::XmlElement> createSpectrumXml(ovrin::OvrinDocument& document,
                                                    const juce::String& fileName, juce::String& error);

/** Writes the spectrum export document into file (replacing it only when complete). */
juce::Result writeSpectrumXml(ovrin::OvrinDocument& document, const juce::File& file);

/** "Export spectrum as...": asks for an ".xml" file, asks before replacing it, writes the document;
    failures are shown. The project is not changed. */
void exportSpectrum(const DesignActionContext& context);
} // namespace designactions
