/*
 * Lets the user pick the recording device, its channel and a microphone calibration file, and
 * carries the choices into the capture manager, the project and the user settings. refreshDevices
 * rebuilds the device list and selects an entry; recordingDeviceChanged applies a selection by
 * filling the channel list, checking sample rates, making the input current and looking for a
 * calibration. ownDeviceId and ownChannelId tell the page's own selections from the user's, and
 * keepLoadedProject shields a loaded project from the former. The free functions index calibration
 * files by device name, score name similarity and edit the stored device-to-file mapping.
 */
#include "view/pages/InputsPageComponent.h"

#include "audio/AudioManager.h"
#include "audio/DeviceListName.h"
#include "audio/SampleRateNegotiation.h"
#include "audio/capture/CaptureManager.h"
#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/alerts/DialogService.h"
#include "utils/assets/ResourceManager.h"
#include "utils/features/FeatureHolder.h"
#include "utils/folders/AppFolders.h"
#include "utils/settings/SettingsManager.h"
#include "utils/text/RegexMatch.h"
#include "utils/text/TextFormatter.h"
#include "view/components/TaskBarComponent.h"
#include "view/pages/WorkflowPages.h"
#include "view/windows/WorkflowManager.h"

#include <velumo_io/DeviceCapabilities.h>

#include <algorithm>
#include <set>

#include <sys/stat.h>

namespace
{
const juce::Colour textColour(0xff323a3f);
const char* const noFile = "  -  ";
const char* const notOnThisMachine = " (file not on this machine)";

ovrin::OvrinDocument::Ptr document()
{
    return ovrin::OvrinFileManager::getInstance()->getDocument();
}

juce::String inputName(int input)
{
    // An index outside the capture list, such as -1 for no input or -2 for the playback device,
    // yields an empty name instead of reading past the vector.
    const auto devices = CaptureManager::getInstance()->getCaptureDevices();
    return input >= 0 && input < (int)devices.size() ? devices[(size_t)input].name : juce::String();
}

bool playbackDeviceCaptures(AudioManager::SDeviceEntry& entry)
{
    if (entry.device == nullptr)
        return false;
    // A negative value means the capabilities have not been queried yet. The answer is kept in the
    // entry passed by reference, so a caller holding a copy caches it in that copy.
    if (entry.capabilities < 0)
        entry.capabilities = (std::int32_t)entry.device->getCapabilities();
    return (entry.capabilities & velumo_io::Capability_kCapture) != 0;
}

juce::File micCalFolder()
{
    return getAppFolder(AppFolder::micCalFiles);
}

// Positions of the page's pictures in the asset archive's sorted entry list.
constexpr int uploadImagePosition = 102;  // assets/img/upload.png
constexpr int clearImagePosition = 50;    // assets/img/clear.png
constexpr int warningImagePosition = 104; // assets/img/warning_icon.png

// The picture is addressed by position, so a change to the asset list that moves its entries must
// be followed in the constants above. One picture serves for the three button states.
void setButtonImage(StandardButton& button, int imagePosition)
{
    const auto image = ResourceManager::getInstance()->getImageByIndex(imagePosition);
    button.setImages(image, image, image);
    button.imageX = 10;
}

/** A plain text line of the page: height 15, centred left, black in a transparent editor. */
void setUpTextLabel(juce::Label& label)
{
    label.setFont(juce::Font(15.0f));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setColour(juce::TextEditor::textColourId, juce::Colour(0xff000000));
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
}
} // namespace

// Normalises a device name for comparison: trimmed, lower case and without the listed punctuation,
// while inner spaces stay. "USB-Mic 2." becomes "usbmic 2". Index keys and looked-up names must
// both pass through here, or equal devices would not score as equal.
std::string deviceNameKey(const juce::String& name)
{
    auto text = name.trim().toLowerCase().removeCharacters("+-_:;.,");
    return text.toStdString();
}

// Twice the number of shared letter pairs divided by the pair counts of both names, which gives 1
// for equal names and 0 for names with nothing in common. "abcd" and "abce" share "ab" and "bc"
// out of three pairs each: 2 * 2 / (3 + 3) = 0.67, below the 0.9 that the page asks of a match.
double bigramSimilarity(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return 0.0;
    if (a == b)
        return 1.0;
    // A single letter has no pairs; without this return, two different one-letter names would
    // divide zero by zero.
    if (a.size() < 2 || b.size() < 2)
        return 0.0;
    std::set<std::string> pairsOfA, pairsOfB;
    for (size_t i = 0; i + 1 < a.size(); ++i)
        pairsOfA.insert(a.substr(i, 2));
    for (size_t i = 0; i + 1 < b.size(); ++i)
        pairsOfB.insert(b.substr(i, 2));
    size_t common = 0;
    for (const auto& pair : pairsOfA)
        common += pairsOfB.count(pair);
    return 2.0 * (double)common / (double)((a.size() - 1) + (b.size() - 1));
}

// Tested before a file is opened or parsed. Missing files, folders and pipes are refused, as is a
// file larger than maxFileBytes; one of exactly that size passes. stat follows symbolic links, so
// a link is judged by its target.
bool isCalibrationFileCandidate(const juce::File& file)
{
    struct stat info
    {
    };
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return false;
    return S_ISREG(info.st_mode) && info.st_size <= ovrin::ParsedCalibrationFile::maxFileBytes;
}

// Maps normalised device names to the full paths of the .txt files directly in the folder. The
// files are visited in sorted order, and a later file replaces an earlier one that gives the same
// key, so the result does not depend on the order in which the file system lists them.
std::map<std::string, juce::String> buildCalibrationIndex(const juce::File& folder)
{
    std::map<std::string, juce::String> index;
    auto files = folder.findChildFiles(juce::File::findFiles, false, "*.txt");
    files.sort();
    for (const auto& file : files)
    {
        if (!isCalibrationFileCandidate(file))
            continue;
        juce::FileInputStream stream(file);
        if (!stream.openedOk())
            continue;
        // The "#!" device line, and of the other leading comment lines only the first that gives a key.
        bool commentKeyTaken = false;
        // Reading stops at the first line that does not begin with "#", a blank one included, so
        // the measurement data is not scanned. A file can be entered under two names: "# Mic A"
        // followed by "#! Mic B" gives the keys "mic a" and "mic b".
        while (!stream.isExhausted())
        {
            const auto line = stream.readNextLine().trim();
            if (!line.startsWith("#"))
                break;
            if (line.startsWith("#!"))
            {
                index[deviceNameKey(line.fromFirstOccurrenceOf("!", false, false))] = file.getFullPathName();
                break;
            }
            if (commentKeyTaken)
                continue;
            const auto key = deviceNameKey(line.fromFirstOccurrenceOf("#", false, false));
            index[key] = file.getFullPathName();
            // A decorative line such as "# ---" is reduced to an empty key, so the next comment
            // line still gets its chance. The empty key does end up in the index, but it scores 0
            // against a device name and cannot reach the 0.9 threshold.
            commentKeyTaken = !key.empty();
        }
    }
    return index;
}

// Scans the whole index for the entry most similar to the key and returns its path with the score.
// On equal scores the entry that comes first in key order stays. An empty index returns an empty
// path and -1; otherwise a path comes back even at score 0, so callers must test the score before
// using it.
std::pair<juce::String, double> bestCalibrationMatch(const std::map<std::string, juce::String>& index,
                                                     const std::string& key)
{
    const std::pair<const std::string, juce::String>* best = nullptr;
    double bestScore = -1.0;
    for (const auto& entry : index)
    {
        const double score = bigramSimilarity(entry.first, key);
        if (best == nullptr || score > bestScore)
        {
            best = &entry;
            bestScore = score;
        }
    }
    if (best == nullptr)
        return {{}, -1.0};
    return {best->second, bigramSimilarity(key, best->first)};
}

// Sets or removes one device's entry in the mapping XML and returns the new text on a single line.
// Text that does not parse, or has another root tag, is replaced by an empty Mapping. An empty
// calibrationFile removes the entry and does nothing when there is none. Names are compared
// exactly here, not through deviceNameKey.
juce::String updateCalibrationMapping(const juce::String& mappingXml, const juce::String& deviceName,
                                      const juce::String& calibrationFile)
{
    auto root = juce::parseXML(mappingXml);
    if (root == nullptr || !root->hasTagName("Mapping"))
        root = std::make_unique<juce::XmlElement>("Mapping");
    juce::XmlElement* found = nullptr;
    for (auto* entry : root->getChildWithTagNameIterator("entry"))
        if (entry->getStringAttribute("name") == deviceName)
        {
            found = entry;
            break;
        }
    if (calibrationFile.isNotEmpty())
    {
        if (found == nullptr)
            found = root->createNewChildElement("entry");
        found->setAttribute("name", deviceName);
        // setAttribute replaces the old value, but text elements accumulate: without this an
        // updated entry would hold the old path followed by the new one.
        found->deleteAllTextElements();
        found->addTextElement(calibrationFile);
    }
    else if (found != nullptr)
    {
        root->removeChildElement(found, true);
    }
    return root->toString(juce::XmlElement::TextFormat().singleLine());
}

// The reading counterpart of updateCalibrationMapping. It gives an empty string for unreadable XML
// and for a device without an entry, and does not check that the file exists.
juce::String mappedCalibrationFile(const juce::String& mappingXml, const juce::String& deviceName)
{
    auto root = juce::parseXML(mappingXml);
    if (root == nullptr || !root->hasTagName("Mapping"))
        return {};
    for (auto* entry : root->getChildWithTagNameIterator("entry"))
        if (entry->getStringAttribute("name") == deviceName)
            return entry->getAllSubText().trim();
    return {};
}

// Translates a list id into an input index. List ids start at 1 because a combo box uses 0 for
// "nothing selected", so id 3 is input 2; ids below 1 mean no input (-1), and the playback device
// has the reserved index -2.
int InputsPageComponent::inputOfId(int id)
{
    if (id < 1)
        return -1;
    return id == playbackDeviceId ? -2 : id - 1;
}

// The inverse of inputOfId: input 2 gives id 3, -2 gives playbackDeviceId and other negative
// values give noneId. Both methods must change together.
int InputsPageComponent::idOfInput(int input)
{
    if (input == -2)
        return playbackDeviceId;
    return input < 0 ? noneId : input + 1;
}

InputsPageComponent::InputsPageComponent(int index) : pageIndex(index)
{
    setName("InputsPageComponent");
    // Must be filled before refreshDevices runs at the end of the constructor, since the inputs
    // are scored against it. Files put into the folder afterwards are not picked up by this index.
    calibrationIndex = buildCalibrationIndex(micCalFolder());

    deviceList.setName("recordingDeviceList");
    deviceList.setJustificationType(juce::Justification::centredLeft);
    deviceList.setTextWhenNoChoicesAvailable("(no choices)");
    deviceList.setLookAndFeel(&deviceListLookAndFeel);
    addAndMakeVisible(deviceList);
    setButtonImage(loadButton, uploadImagePosition);
    setButtonImage(clearButton, clearImagePosition);
    addAndMakeVisible(loadButton);
    addAndMakeVisible(clearButton);
    setUpTextLabel(fileLabel);
    showCalibrationFile({});
    addAndMakeVisible(fileLabel);
    channelList.setName("recordingChannelList");
    channelList.setJustificationType(juce::Justification::centred);
    channelList.setTextWhenNoChoicesAvailable("(no choices)");
    addAndMakeVisible(channelList);
    warningLabel.setText(
        "Make sure the microphone selection is correct. Using an internal laptop microphone is "
        "not recommended.",
        juce::dontSendNotification);
    setUpTextLabel(warningLabel);
    // The warning, its icon and the channel note start hidden; recordingDeviceChanged and
    // showChannelNote decide when they appear.
    addChildComponent(warningLabel);
    warningIcon.setName("warningIcon");
    warningIcon.setImage(ResourceManager::getInstance()->getImageByIndex(warningImagePosition),
                         juce::RectanglePlacement::centred);
    addChildComponent(warningIcon);
    channelNote.setName("channelNote");
    setUpTextLabel(channelNote);
    addChildComponent(channelNote);

    ComboBoxListenerHandler::add(&deviceList, [this] { recordingDeviceChanged(); });
    ComboBoxListenerHandler::add(&channelList, [this] { recordingChannelChanged(); });
    ButtonListenerHandler::add(&loadButton, [this] { browseCalibrationFile(); });
    ButtonListenerHandler::add(&clearButton,
                               [this]
                               {
                                   // Clearing is a decision of the user, so the loaded project
                                   // loses its protection and a later device choice may look for a
                                   // calibration again.
                                   keepLoadedProject = false;
                                   clearCalibration(true);
                               });
    inputConnection = CaptureManager::getInstance()->inputChanged.connect([this] { captureInputChanged(); });
    projectLoadedConnection =
        ovrin::DataProxy::getInstance()->channelsReloaded.connect([this] { projectLoaded(); });
    setSize(600, 400);
    // A project loaded before the page was first shown is not changed by the page showing up.
    keepLoadedProject = document()->getFile() != juce::File();
    // Comes last because it can run recordingDeviceChanged at once, which relies on the index, the
    // filled-in controls and keepLoadedProject. With the flag still unset, a page opened after a
    // project load could drop that project's calibration.
    refreshDevices(true);
}

InputsPageComponent::~InputsPageComponent()
{
    *alive = false;
    inputConnection.disconnect();
    projectLoadedConnection.disconnect();
    ComboBoxListenerHandler::remove(&deviceList);
    ComboBoxListenerHandler::remove(&channelList);
    ButtonListenerHandler::remove(&loadButton);
    ButtonListenerHandler::remove(&clearButton);
    // Detaches the list from deviceListLookAndFeel before the members are destroyed, so the combo
    // box is not left with a pointer to an object that has already gone.
    deviceList.setLookAndFeel(nullptr);
}

void InputsPageComponent::paint(juce::Graphics& g)
{
    g.setColour(textColour);
    g.setFont(juce::Font(15.0f));
    g.drawText("Recording device", 4, 4, getWidth() - 4, 24, juce::Justification::topLeft, false);
    g.drawText("Microphone calibration file:", 4, 84, getWidth() - 4, 24, juce::Justification::centredLeft,
               false);
    g.drawText("Recording channel", 390, 4, getWidth() - 4, 24, juce::Justification::topLeft, false);
}

void InputsPageComponent::resized()
{
    // These positions belong to the captions drawn at fixed coordinates in paint: the lists sit
    // under the headings at y = 4, and the file label starts to the right of the caption at y =
    // 84. Moving one means moving the other.
    deviceList.setBounds(0, 24, 362, 24);
    warningIcon.setBounds(0, 50, 32, 32);
    warningLabel.setBounds(32, 50, 600, 32);
    fileLabel.setBounds(180, 84, getWidth() - 48, 24);
    loadButton.setBounds(0, 110, 100, 26);
    clearButton.setBounds(110, 110, 100, 26);
    channelList.setBounds(386, 24, 236, 24);
    channelNote.setBounds(0, 142, getWidth(), 24);
}

void InputsPageComponent::unlockThroughInputs()
{
    WorkflowManager::getInstance()->unlockThrough<InputsPage>();
}

void InputsPageComponent::unlockThroughLevels()
{
    WorkflowManager::getInstance()->unlockThrough<LevelsPage>();
}

// Rebuilds the device list and settles which entry is selected. With restoreLast the input saved
// in the settings is made current first, if it is still found; a project load passes false so that
// its own input is not replaced. An input that is current then takes precedence over the selection
// the list had before.
void InputsPageComponent::refreshDevices(bool restoreLast)
{
    auto* capture = CaptureManager::getInstance();
    const int remembered = deviceList.getSelectedId();
    // The notification is delivered after this method has filled the list again, so the handler
    // reads the final selection and not the empty one.
    deviceList.clear(juce::sendNotificationAsync);
    ownDeviceId = 0;

    auto playback = AudioManager::getInstance()->getCurrentDevice();
    const bool playbackCaptures = playbackDeviceCaptures(playback);

    const auto available = capture->getAvailableDevices();
    std::vector<std::pair<double, int>> candidates;
    for (const auto input : available)
    {
        const auto name = inputName(input);
        if (!calibrationIndex.empty())
            candidates.emplace_back(bestCalibrationMatch(calibrationIndex, deviceNameKey(name)).second,
                                    input);
        deviceList.addItem(name, input + 1);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // The sort is stable, so among equal scores the input listed first wins. A best score below
    // 0.9 counts as no match: 0.85 leaves bestInput at -1.
    const int bestInput =
        !candidates.empty() && candidates.front().first >= 0.9 ? candidates.front().second : -1;

    if (playbackCaptures)
    {
        deviceList.addSectionHeading(playback.type);
        deviceList.addItem(deviceListName(playback), playbackDeviceId);
    }
    deviceList.addItem("<<None>>", noneId);
    selectDevice(remembered, juce::dontSendNotification);

    const auto last = SettingsManager::userSettings().getValue("LastSelectedInput");
    if (restoreLast && last.isNotEmpty())
    {
        const int found = CaptureManager::findInput(capture->getCaptureDevices(), last);
        if (found != -1)
            capture->currentInput.store(found);
    }

    // Read after the restore above, so it already names the restored input.
    const int current = capture->currentInput.load();
    if (current == -2 || current >= 0)
        selectDevice(idOfInput(current), juce::dontSendNotification);
    else if (playbackCaptures && restoreLast)
        selectDevice(playbackDeviceId, juce::sendNotificationAsync);

    if (deviceList.getSelectedId() < 0)
    {
        if (available.size() == 1)
            selectDevice(available.front() + 1, juce::sendNotificationAsync);
        else if (bestInput < 0)
            selectDevice(capture->defaultInput >= 0 ? capture->defaultInput + 1 : 0,
                         juce::sendNotificationAsync);
        else
            selectDevice(bestInput + 1, juce::sendNotificationAsync);
    }

    // Applies a selection that differs from the current input right away, without waiting for a
    // posted notification. With current at -1 and id 3 selected, inputOfId gives 2 and the handler
    // runs.
    if (current != inputOfId(deviceList.getSelectedId()))
        recordingDeviceChanged();

    // The label always names the project's file: a page that comes back after a project load must
    // not show the previous project's file.
    showDocumentCalibrationFile();
}

void InputsPageComponent::showDocumentCalibrationFile()
{
    showCalibrationFile(document()->miccalfile.get());
}

// Shows a dash for no file, the bare name for a file that exists, and the name with a remark for
// one that is missing here. The tooltip has the full path, which tells files of the same name
// apart.
void InputsPageComponent::showCalibrationFile(const juce::File& file)
{
    if (file == juce::File())
        fileLabel.setText(noFile, juce::dontSendNotification);
    else if (!file.existsAsFile())
        fileLabel.setText(file.getFileName() + notOnThisMachine, juce::dontSendNotification);
    else
        fileLabel.setText(file.getFileName(), juce::dontSendNotification);
    fileLabel.setTooltip(file.getFullPathName());
}

void InputsPageComponent::selectDevice(int id, juce::NotificationType notification)
{
    // Recorded before the list changes, because the handler compares the selected id with it:
    // equal means the page chose, different means the user did. Calling setSelectedId directly
    // would make the page's choice look like the user's.
    ownDeviceId = id;
    deviceList.setSelectedId(id, notification);
}

void InputsPageComponent::selectChannel(int id, juce::NotificationType notification)
{
    ownChannelId = id;
    channelList.setSelectedId(id, notification);
}

// Gives the list id of the lowest set bit: mask 6 (binary 110) has bit 1 as its lowest, so the id
// is 2. An empty mask gives 0, which stands for no channel.
int InputsPageComponent::channelIdOfMask(std::uint32_t mask)
{
    for (int channel = 0; channel < 32; ++channel)
        if (((mask >> channel) & 1u) != 0)
            return channel + 1;
    return 0;
}

void InputsPageComponent::showChannelNote()
{
    const int projectChannel = channelIdOfMask(document()->recChannel.get());
    // List ids run from 1 to the number of items, so a project channel above that number does not
    // exist on this input. A project mask of 8 means channel 4 and brings up the note on a
    // two-channel input; an empty mask gives 0 and does not.
    const bool lacking = channelList.getNumItems() > 0 && projectChannel > channelList.getNumItems();
    channelNote.setText(lacking ? "The project was recorded on channel " + juce::String(projectChannel) +
                                      ", which this input does not have: channel " +
                                      juce::String(channelList.getSelectedId()) + " is used."
                                : juce::String(),
                        juce::dontSendNotification);
    channelNote.setVisible(lacking);
}

void InputsPageComponent::projectLoaded()
{
    // The load checks have made the project's input current, or none when the project's is not
    // here; restoring the last input chosen on this page would replace it. Whatever input the page
    // shows now, the project stays as loaded until the user chooses another input or file.
    keepLoadedProject = true;
    refreshDevices(false);
}

// Applies the selected device. The order matters: the channel list is filled first, because the
// mask for the capture and the project is taken from its selection, and the sample rates are
// checked before the input becomes current. The calibration search comes last and is skipped when
// the project is protected or still names a file.
void InputsPageComponent::recordingDeviceChanged()
{
    auto* capture = CaptureManager::getInstance();
    auto doc = document();
    const int id = deviceList.getSelectedId();
    const bool chosenByUser = id != ownDeviceId; // not the page's own choice
    if (chosenByUser)
    {
        // Taking over the id makes a repeated notification for the same entry count as no new
        // choice.
        ownDeviceId = id;
        keepLoadedProject = false;
    }
    const int index = inputOfId(id);
    // A processor that captures through its own connection names no input channels (it reports
    // none) but delivers one microphone signal: that is the channel to offer, not an empty list.
    const int channels = capture->getOfferedChannelCount(index);
    const auto name = inputName(index);

    const auto pattern = FeatureHolder::get("7e24783e5a65f158", "").toString();
    // An empty pattern switches the warning off.
    const bool warn = id >= 1 && pattern.isNotEmpty() && matchesRegex(name, pattern);
    warningLabel.setVisible(warn);
    warningIcon.setVisible(warn);

    // The posted notification finds the list refilled and its selection equal to ownChannelId, so
    // recordingChannelChanged does not mistake the refill for a choice by the user.
    channelList.clear(juce::sendNotificationAsync);
    ownChannelId = 0;
    if (channels > 0)
    {
        juce::StringArray names;
        auto playback = AudioManager::getInstance()->getCurrentDevice();
        if (index == -2 && playback.device != nullptr)
        {
            char buffer[128];
            for (int channel = 0; channel < channels; ++channel)
            {
                std::fill(std::begin(buffer), std::end(buffer), '\0');
                // The first failed query ends the naming, and the remaining channels show their
                // numbers: if the third of four fails, the list has two names followed by "3" and
                // "4".
                if (playback.device->getInputChannelName((unsigned)channel, buffer, sizeof(buffer)) !=
                    velumo_io::Result_kOk)
                    break;
                // Guards the loop below against a device that fills the whole buffer without a
                // terminator.
                buffer[sizeof(buffer) - 1] = '\0';
                juce::String text; // the device's names are Latin-1
                // The cast to unsigned char keeps bytes above 127 in the Latin-1 range; where char
                // is signed, 0xE9 would otherwise turn into a negative value instead of the letter
                // é.
                for (const char* c = buffer; *c != '\0'; ++c)
                    text += juce::String::charToString((juce::juce_wchar)(unsigned char)*c);
                names.add(text);
            }
        }
        for (int k = 1; k <= channels; ++k)
            channelList.addItem(k - 1 < names.size() ? names[k - 1] : juce::String(k), k);
        selectChannel(1, juce::dontSendNotification);
    }
    channelList.setEnabled(channels > 1);

    // The project's channel where the input has it, else channel 1: the channel the levels and
    // measurement pages give the capture for the project, so that the page shows what is recorded.
    if (channels > 0)
        selectChannel(channelIdOfMask(CaptureManager::channelMaskOnInput(doc->recChannel.get(), channels)),
                      juce::dontSendNotification);
    showChannelNote();

    // A refused input leaves this run before currentInput, the capture's mask or the project's
    // channel are written. The list falls back to none, marked as the page's own choice.
    if (!checkSampleRates(doc.get(), index))
    {
        selectDevice(noneId, juce::sendNotificationAsync);
        unlockThroughInputs();
        return;
    }

    // Kept from before the store, since the calibration is dropped further down only if the input
    // really changed.
    const int old = capture->currentInput.load();
    capture->currentInput.store(index);
    if (index == -1)
        capture->setParameters(-1, 0, 0.0);
    const int channelId = channelList.getSelectedId();
    // Channel id 3 becomes 1 << 2 = 4. Without a channel the mask is 0 and is not passed on, so
    // the capture keeps the mask it had.
    const auto shownMask = channelId > 0 ? 1u << (unsigned)(channelId - 1) : 0u;
    if (shownMask != 0)
        capture->setChannelMask(shownMask);

    // The user's choice of another input becomes the project's, with the channel the page shows: the
    // old input's channel may not exist on it, and a one-channel input offers no list to change it.
    // The page's own choice records for a loaded project, which keeps naming its own microphone and
    // channel; a project that names no input yet is given the one that records it when the levels
    // page sets it up.
    if (chosenByUser && shownMask != 0)
    {
        doc->recChannel = shownMask;
        showChannelNote();
    }
    if (chosenByUser && doc->record.get().isNotEmpty())
        nameCurrentInputInProject(*doc);

    // Must follow the store to currentInput, because it asks for the name of the input that is
    // current now. The same name is the key of the calibration mapping, and refreshDevices looks
    // it up when it restores the last input.
    const auto qualifiedName = capture->getCurrentInputName(true);
    SettingsManager::userSettings().setValue("LastSelectedInput", qualifiedName);
    // A loaded project keeps its calibration whatever input the page chose for it; only the user's
    // choice of another input removes it.
    if (old != index && !keepLoadedProject)
        doc->clearMicCalibration();

    // The project's own calibration stays as it is, also when its file is not on this machine (a
    // project from another computer): its points are what its measurements were corrected with, and
    // neither the user's file choices nor a default file take its place. A loaded project without a
    // calibration gets none from the page's own choice either.
    if (keepLoadedProject || doc->miccalfile.get() != juce::File())
    {
        showDocumentCalibrationFile();
        unlockThroughLevels();
        return;
    }

    // Three sources are tried in order: the file stored for this device, the configured file if
    // this is the default input, and the file whose indexed name scores at least 0.9.
    juce::File candidate;
    const auto path =
        mappedCalibrationFile(SettingsManager::userSettings().getValue("MicCalFileMapping"), qualifiedName);
    // juce::File expects an absolute path, so an empty or relative mapping is treated as no
    // mapping.
    const juce::File mapped = juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
    if (mapped != juce::File() && mapped.existsAsFile())
    {
        candidate = mapped;
    }
    else
    {
        const auto configured = FeatureHolder::get("e894ac97a5062285", "").toString();
        if (index == capture->defaultInput && configured.isNotEmpty())
            candidate = micCalFolder().getChildFile(configured);
    }
    if (candidate == juce::File())
    {
        const auto best = bestCalibrationMatch(calibrationIndex, deviceNameKey(qualifiedName));
        if (best.second >= 0.9)
            candidate = juce::File(best.first);
    }

    if (candidate != juce::File())
    {
        // Loaded quietly: a failure shows no error box and leaves the stored mapping alone.
        if (loadCalibrationFile(candidate, true))
        {
            showTimedMessage(juce::translate("IP_MicAutoLoad"), 5000);
            calibrationLoaded = true;
        }
    }
    else if (calibrationLoaded)
    {
        clearCalibration(true);
    }
    unlockThroughLevels();
}

void InputsPageComponent::recordingChannelChanged()
{
    const int channelId = channelList.getSelectedId();
    // Compared before ownChannelId is overwritten, or the user's choice could no longer be
    // recognised.
    const bool chosenByUser = channelId != ownChannelId;
    ownChannelId = channelId;
    if (channelId < 1)
        return; // no channel: no mask (a shift by -1 would be undefined)
    auto* capture = CaptureManager::getInstance();
    const int index = capture->currentInput.load();
    // Channel id 2 becomes 1 << 1 = 2, the bit that channelIdOfMask turns back into id 2.
    const auto mask = 1u << (unsigned)(channelId - 1);
    auto doc = document();
    if (checkSampleRates(doc.get(), index))
    {
        // The page's own choice leaves a loaded project's channel as loaded.
        if (chosenByUser || !keepLoadedProject)
            doc->recChannel = mask;
        capture->setChannelMask(mask);
        showChannelNote();
        unlockThroughLevels();
    }
    else
    {
        selectDevice(noneId, juce::sendNotificationAsync);
        unlockThroughInputs();
    }
}

// The signal may arrive on another thread, while the list may be touched on the message thread
// only, so the call is posted again there. currentInput is read when the posted call runs, so the
// newest value is shown even if it changed in between. The weak flag stops a call that arrives
// after the page has gone.
void InputsPageComponent::captureInputChanged()
{
    if (!juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        std::weak_ptr<bool> weak = alive;
        juce::MessageManager::callAsync(
            [this, weak]
            {
                if (auto flag = weak.lock(); flag && *flag)
                    captureInputChanged();
            });
        return;
    }
    selectDevice(idOfInput(CaptureManager::getInstance()->currentInput.load()), juce::sendNotificationAsync);
}

void InputsPageComponent::browseCalibrationFile()
{
    const auto folder = micCalFolder();
    folder.createDirectory();
    // Held in a member because launchAsync returns at once and the chooser must live until its
    // callback has run.
    chooser = std::make_unique<juce::FileChooser>("Load Microphone Calibration File...", folder, "");
    std::weak_ptr<bool> weak = alive;
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [this, weak](const juce::FileChooser& chosen)
                         {
                             auto flag = weak.lock();
                             if (!flag || !*flag)
                                 return;
                             const auto file = chosen.getResult();
                             // Cancelling gives an empty file; the calibration and
                             // keepLoadedProject then stay as they were.
                             if (file == juce::File() || !file.existsAsFile())
                                 return;
                             keepLoadedProject = false;
                             // A file that fails is not marked as loaded.
                             calibrationLoaded = loadCalibrationFile(file, false);
                         });
}

// Parses the file and makes it the project's calibration; true means at least one point was read.
// On failure the previous calibration is cleared as well. The quiet flag marks an automatic load,
// which shows no error and does not offer to remember the file for the device.
bool InputsPageComponent::loadCalibrationFile(const juce::File& file, bool quiet)
{
    parsedCalibration = std::make_unique<ovrin::ParsedCalibrationFile>();
    const bool ok = isCalibrationFileCandidate(file) && parsedCalibration->parse(file) > 0;
    if (!ok)
    {
        if (!quiet)
            MessageListenerBase::postMessage(new MyErrorMessage(
                "File read error", "The application failed to read the selected file.", {}, {}));
        // A failed automatic load keeps the stored mapping; the user's failed choice clears it.
        clearCalibration(!quiet);
        return false;
    }

    auto doc = document();
    {
        // The points are replaced under the document's mutex, so code that takes the same lock
        // does not meet a half-filled list. The block ends the lock before the project is marked
        // as modified and the label is updated.
        const juce::ScopedLock lock(doc->mutex);
        doc->miccalpoints.clear();
        for (const auto& point : parsedCalibration->points())
        {
            ovrintoolbox::targetBreakPointS breakPoint;
            breakPoint.freq = point.first;
            breakPoint.gain = point.second;
            doc->miccalpoints.push_back(breakPoint);
        }
    }
    doc->miccalfile = file;
    doc->markModified();
    showCalibrationFile(file);
    if (!quiet)
    {
        auto* capture = CaptureManager::getInstance();
        const auto text = TextFormatter(juce::translate("IP_MicStoreSelection"))
                              .arg(capture->getCurrentInputName(false))
                              .text;
        // The device name and path travel with the message, so handleMessage can store the pair
        // after the user agrees, even if the current input has changed by then.
        MessageListenerBase::postMessage(
            new MyErrorMessage({}, text, capture->getCurrentInputName(true), file.getFullPathName()));
    }
    return true;
}

// Resets the label, the parsed data and the project's calibration. With forgetMapping the current
// input's stored file is forgotten too, so it is not loaded again the next time that input is
// chosen; an input without a name has no entry to remove.
void InputsPageComponent::clearCalibration(bool forgetMapping)
{
    showCalibrationFile({});
    calibrationLoaded = false;
    parsedCalibration.reset();
    const auto name = CaptureManager::getInstance()->getCurrentInputName(true);
    if (forgetMapping && name.isNotEmpty())
        storeCalibrationMapping(name, {});
    document()->clearMicCalibration();
}

// The whole mapping is one settings value, so it is read, edited and written back complete. An
// empty calibrationFile removes the device's entry.
void InputsPageComponent::storeCalibrationMapping(const juce::String& deviceName,
                                                  const juce::String& calibrationFile)
{
    auto& settings = SettingsManager::userSettings();
    settings.setValue("MicCalFileMapping", updateCalibrationMapping(settings.getValue("MicCalFileMapping"),
                                                                    deviceName, calibrationFile));
}

// One message type serves two purposes: without a device name it is a plain notice, and with one
// it is a question whose OK stores the calibration file for that device. Cancel leaves the mapping
// unchanged, while the file stays loaded in the project.
void InputsPageComponent::handleMessage(const MyErrorMessage& message)
{
    if (message.deviceName.isEmpty())
    {
        utility::dialogService().showMessageBox(juce::MessageBoxIconType::InfoIcon, message.title,
                                                message.message);
        return;
    }
    if (utility::dialogService().showOkCancelBox(juce::MessageBoxIconType::InfoIcon, message.title,
                                                 message.message))
        storeCalibrationMapping(message.deviceName, message.calibrationFile);
}
