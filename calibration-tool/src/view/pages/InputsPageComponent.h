#pragma once

#include "dsp/calibration/ParsedCalibrationFile.h"
#include "utils/binding/ButtonListenerHandler.h"
#include "utils/binding/ComboBoxListenerHandler.h"
#include "utils/messaging/MessageListenerHandler.h"
#include "view/components/StandardButton.h"
#include "view/windows/OvrinLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <boost/signals2/connection.hpp>

#include <map>
#include <memory>
#include <string>

/** An error report (empty deviceName) or the question whether calibrationFile should be remembered for
    deviceName, posted by the microphone page to itself. */
class MyErrorMessage : public juce::Message
{
public:
    MyErrorMessage(juce::String t, juce::String m, juce::String device, juce::String file)
        : title(std::move(t)), message(std::move(m)), deviceName(std::move(device)),
          calibrationFile(std::move(file))
    {
    }
    const juce::String title, message, deviceName, calibrationFile;
};

/** A device name or calibration-file header as a comparison key: trimmed, lower case, without any of
    "+-_:;.," (inner blanks stay), as UTF-8 bytes. */
std::string deviceNameKey(const juce::String& name);

/** Similarity 0..1 of two keys: twice the number of distinct two-byte substrings both share over the
    number of two-byte positions of both; 1 for equal keys, 0 when one is empty or shorter than 2. */
double bigramSimilarity(const std::string& a, const std::string& b);

/** Maps keys from the leading "#" lines of the "*.txt" files of folder to the files' full paths. A
    "#!" line names the recording device and ends the file's header; reading stops at the first line
    that is not a comment. Files that are not regular files of a calibration file's size are skipped. */
std::map<std::string, juce::String> buildCalibrationIndex(const juce::File& folder);

/** The entry of index most similar to key (the first of equal scores) and its score; score -1 for an
    empty index. */
std::pair<juce::String, double> bestCalibrationMatch(const std::map<std::string, juce::String>& index,
                                                     const std::string& key);

/** True for a regular file no larger than a calibration file may be: a FIFO, a device or a huge file
    is never opened. */
bool isCalibrationFileCandidate(const juce::File& file);

/** The "MicCalFileMapping" value with calibrationFile stored for deviceName (empty: the entry removed).
    A value that is not a mapping starts a new one. */
juce::String updateCalibrationMapping(const juce::String& mappingXml, const juce::String& deviceName,
                                      const juce::String& calibrationFile);

/** The file the mapping names for deviceName; empty when none. */
juce::String mappedCalibrationFile(const juce::String& mappingXml, const juce::String& deviceName);

/**
    The content of the microphone page: the recording device and channel and the microphone
    calibration file, found automatically from the remembered mapping or the calibration files' headers,
    or loaded by the user. Message thread.
*/
class InputsPageComponent : public juce::Component,
                            public utility::ComboBoxListenerHandler,
                            public utility::ButtonListenerHandler,
                            public utility::MessageListenerHandler<MyErrorMessage>
{
public:
    /** pageIndex: the page's position in the workflow (-1 when not listed). Indexes the calibration
        files of the "MicCalFiles" folder. */
    explicit InputsPageComponent(int pageIndex);
    ~InputsPageComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void handleMessage(const MyErrorMessage& message) override;

    /** Rebuilds the recording-device list; restoreLast also brings back the last chosen input. */
    void refreshDevices(bool restoreLast);
    void recordingDeviceChanged();
    void recordingChannelChanged();
    /** Makes the list follow the capture manager's input; any thread (posts itself to the message
        thread). */
    void captureInputChanged();
    void browseCalibrationFile();

    /** Parses file into the project; quiet suppresses the error box and the remember question. A file
        that is not a regular file of bounded size fails without being opened. */
    bool loadCalibrationFile(const juce::File& file, bool quiet);
    /** Removes the calibration from the page and the project; forgetMapping also removes the current
        input's "MicCalFileMapping" entry (kept when an automatic load failed). */
    void clearCalibration(bool forgetMapping);
    void storeCalibrationMapping(const juce::String& deviceName, const juce::String& calibrationFile);

    juce::ComboBox& getDeviceList() { return deviceList; }
    juce::ComboBox& getChannelList() { return channelList; }
    juce::String getFileLabelText() const { return fileLabel.getText(); }
    juce::String getFileLabelTooltip() { return fileLabel.getTooltip(); }
    const juce::Label& getFileLabel() const { return fileLabel; }
    const juce::Label& getWarningLabel() const { return warningLabel; }
    /** Shown when the project's channel is not on the input: which channel records instead. */
    const juce::Label& getChannelNote() const { return channelNote; }
    bool isCalibrationLoaded() const { return calibrationLoaded; }
    const std::map<std::string, juce::String>& getCalibrationIndex() const { return calibrationIndex; }
    StandardButton& getLoadButton() { return loadButton; }
    StandardButton& getClearButton() { return clearButton; }
    bool isWarningShown() const { return warningLabel.isVisible() && warningIcon.isVisible(); }
    juce::Image getWarningImage() const { return warningIcon.getImage(); }

    static constexpr int playbackDeviceId = 1000;
    static constexpr int noneId = -1;
    static int inputOfId(int id);
    static int idOfInput(int input);

private:
    void unlockThroughInputs();
    /** Another project was loaded: its recording device (chosen by the load checks) and its
        calibration file are shown; the project's calibration stays as loaded. */
    void projectLoaded();
    void showDocumentCalibrationFile();
    /** The label names file (its full path as the tooltip); "  -  " for none. */
    void showCalibrationFile(const juce::File& file);
    void unlockThroughLevels();
    /** The page's own selections; a selection the list reports that differs from them is the user's. */
    void selectDevice(int id, juce::NotificationType notification);
    void selectChannel(int id, juce::NotificationType notification);
    /** The channel list's id of mask's lowest channel; 0 for none. */
    static int channelIdOfMask(std::uint32_t mask);
    void showChannelNote();

    const int pageIndex;
    std::unique_ptr<ovrin::ParsedCalibrationFile> parsedCalibration;
    std::map<std::string, juce::String> calibrationIndex;
    bool calibrationLoaded = false;
    /** The project was loaded and the user has not chosen another input or file since: the page's own
        input and channel choices leave the project's calibration and channel as they were. */
    bool keepLoadedProject = false;
    int ownDeviceId = 0;
    int ownChannelId = 0;
    CompositeBoxLookAndFeel deviceListLookAndFeel;
    juce::ComboBox deviceList;
    StandardButton loadButton{"Load file"};
    StandardButton clearButton{"Clear"};
    juce::Label fileLabel;
    juce::ComboBox channelList;
    juce::Label warningLabel;
    juce::ImageComponent warningIcon;
    juce::Label channelNote;
    std::unique_ptr<juce::FileChooser> chooser;
    boost::signals2::scoped_connection inputConnection;
    boost::signals2::scoped_connection projectLoadedConnection;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    JUCE_DECLARE_NON_COPYABLE(InputsPageComponent)
};
