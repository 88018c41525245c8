/*
 * Lets the user choose between the computed delay and gain of each channel and own values that are
 * worked into the filters. The toggle decides what the rows show: corrections, greyed and locked,
 * when off, and editable overrides when on. Each edit is limited and passed to the document by its
 * row, while the toggle itself reaches the document only in onOk. Changes of the toggle go through
 * showWhatTheDeviceGets and then updatePrecomputeWarning, since both the locked state and the
 * warning alter the layout.
 */
#include "view/components/designactions/DelayGainPopup.h"

#include "dsp/jobs/FIRtoFIIRJobs.h"

#include <algorithm>
#include <set>

namespace designactions
{
namespace
{
// The row width is the sum of the three columns, 150 + 75 + 75; the popup's header in paint uses
// the same column widths so that titles and values line up.
constexpr int rowWidth = 300;
constexpr int rowHeight = 24;
constexpr int nameWidth = 150;
constexpr int valueWidth = 75;
constexpr int warningMargin = 4;

constexpr int lineHeight = 48; // three lines of the text below

juce::String oneDecimal(float value)
{
    // onOk compares label texts with stored values through this function, so the labels must be
    // filled with the same format.
    return juce::String(value, 1);
}

/** "a", "a and b", "a, b and c". */
juce::String listed(const juce::StringArray& items)
{
    if (items.size() < 2)
        return items.joinIntoString({});
    juce::StringArray head(items);
    head.remove(head.size() - 1);
    return head.joinIntoString(", ") + " and " + items[items.size() - 1];
}

/** What the dialog says about the rows' delay overrides when they are precomputed into the filters:
    the channels whose FIRs the device's FIR taps leave no room for, and what the user can do. Empty
    when every override fits (or no filters are designed yet). */
juce::String precomputeWarningText(ovrin::OvrinDocument& document,
                                   const std::vector<std::unique_ptr<DelayGainChannel>>& rows)
{
    juce::StringArray tooLong, noRoom;
    std::set<std::uint32_t> rates;
    // Starts at the largest delay that can be entered and drops to the smallest limit among the
    // channels named in the text. With limits of 12.5 and 8.0 ms the advice is 8.0 ms, which suits
    // both.
    float longest = DelayGainChannel::maxDelayMs;
    for (const auto& row : rows)
    {
        const float delayMs = row->channelData->delayOverride_ms;
        // A channel without any rooms keeps both flags below true and so adds nothing to the
        // warning.
        const auto rooms =
            FIRtoFIIRJobBase::precomputeRoom(document, static_cast<std::uint32_t>(row->channelIndex));
        bool fits = true, fitsWithout = true;
        float channelLongest = DelayGainChannel::maxDelayMs;
        for (const auto& room : rooms)
        {
            // A channel can have several rooms, and its delay has to fit all of them, so the
            // tightest one sets its limit.
            channelLongest = std::min(channelLongest, room.longestDelayMs());
            fitsWithout = fitsWithout && room.holds(0.0f);
            if (!room.holds(delayMs))
            {
                fits = false;
                rates.insert(room.rate);
            }
        }
        const auto name = row->nameLabel.getText();
        // Lowering the delay cannot help a channel that does not fit even at 0 ms. It is listed
        // separately and its limit is kept out of longest.
        if (!fitsWithout)
            noRoom.add(name);
        else if (!fits)
        {
            tooLong.add(name + " (" + oneDecimal(delayMs) + " ms)");
            longest = std::min(longest, channelLongest);
        }
    }
    // The set has already removed duplicates and sorted the rates in ascending order.
    juce::StringArray rateNames;
    for (const auto rate : rates)
        rateNames.add(juce::String(rate));
    juce::String text;
    if (!tooLong.isEmpty())
        text << "The delays of " << listed(tooLong) << " cannot be pre-computed in the filters at "
             << listed(rateNames) << " Hz on this device, whose FIR taps leave room for at most "
             << oneDecimal(longest) << " ms. Switch this off so that the device applies the delays, or "
             << "lower them to at most " << oneDecimal(longest) << " ms.";
    if (!noRoom.isEmpty())
        text << (text.isEmpty() ? "" : " ") << "The filters of " << listed(noRoom)
             << " do not fit this device's FIR taps even without a delay: optimize again on this device.";
    return text;
}
} // namespace

// Row ----------------------------------------------------------------------------------------------

juce::String DelayGainChannel::NumericFilter::filterNewText(juce::TextEditor&, const juce::String& newInput)
{
    // Other characters are dropped as they are typed or pasted, so "-3dB" becomes "-3". The limits
    // are applied later, in labelTextChanged.
    return newInput.retainCharacters("-.0123456789");
}

DelayGainChannel::DelayGainChannel(ovrin::OvrinDocument::Ptr doc, int index, ovrin::ChannelData::Ptr data)
    : channelIndex(index), channelData(std::move(data)), document(std::move(doc))
{
    nameLabel.setText(document->getChannelName(static_cast<uint32_t>(channelIndex)),
                      juce::dontSendNotification);
    nameLabel.setEditable(false);
    for (auto* label : {&gainLabel, &delayLabel})
    {
        // One click opens the editor, and losing the focus keeps what was typed.
        label->setEditable(true, false, false);
        label->addListener(this);
    }
    for (auto* label : {&nameLabel, &gainLabel, &delayLabel})
    {
        label->setColour(juce::Label::textColourId, juce::Colours::black);
        addAndMakeVisible(*label);
    }
    showValues();
}

void DelayGainChannel::showValues()
{
    gainLabel.setText(oneDecimal(channelData->gainOverride_dB), juce::dontSendNotification);
    delayLabel.setText(oneDecimal(channelData->delayOverride_ms), juce::dontSendNotification);
}

void DelayGainChannel::showCorrections()
{
    gainLabel.setText(oneDecimal(channelData->gainCorrection_dB), juce::dontSendNotification);
    delayLabel.setText(oneDecimal(channelData->delayCorrection_ms), juce::dontSendNotification);
}

void DelayGainChannel::setTypable(bool typable)
{
    for (auto* label : {&gainLabel, &delayLabel})
    {
        // Closing an open editor with its text discarded keeps a half-typed value from being
        // stored as an override after the row is locked.
        if (!typable)
            label->hideEditor(true);
        label->setEditable(typable, false, false);
        label->setColour(juce::Label::textColourId, typable ? juce::Colours::black : juce::Colours::grey);
    }
}

void DelayGainChannel::paint(juce::Graphics& g)
{
    g.fillAll(
        juce::Colours::lightgrey.withAlpha(static_cast<juce::uint8>(channelIndex % 2 == 1 ? 0x19 : 0x7F)));
}

void DelayGainChannel::resized()
{
    const int w = getWidth(), h = getHeight();
    // A narrow row takes space from the right: at 200 pixels the name keeps 150, the gain gets 50
    // and the delay 0.
    const int n = juce::jmin(nameWidth, w);
    const int g = juce::jmin(valueWidth, w - n);
    nameLabel.setBounds(0, 0, n, h);
    gainLabel.setBounds(n, 0, g, h);
    delayLabel.setBounds(n + g, 0, juce::jmin(valueWidth, w - n - g), h);
}

void DelayGainChannel::labelTextChanged(juce::Label* label)
{
    // A text that is no number reads as 0.
    const float typed = label->getText().getFloatValue();
    if (label == &gainLabel)
    {
        // The limited value is stored with all its digits while the label shows one decimal: 2.34
        // reads as 2.3. Setting the text without notification keeps this method from being called
        // again.
        const float value = juce::jlimit(minGainDb, maxGainDb, typed);
        gainLabel.setText(oneDecimal(value), juce::dontSendNotification);
        document->setDelayGainOverride(static_cast<uint32_t>(channelIndex),
                                       &ovrin::ChannelData::gainOverride_dB, value);
    }
    else if (label == &delayLabel)
    {
        const float value = juce::jlimit(minDelayMs, maxDelayMs, typed);
        delayLabel.setText(oneDecimal(value), juce::dontSendNotification);
        document->setDelayGainOverride(static_cast<uint32_t>(channelIndex),
                                       &ovrin::ChannelData::delayOverride_ms, value);
    }
}

void DelayGainChannel::editorShown(juce::Label*, juce::TextEditor& editor)
{
    // The editor takes ownership of the filter because of the second argument, so each editor gets
    // its own new one.
    editor.setInputFilter(new NumericFilter(), true);
}

void DelayGainContainer::resized()
{
    int y = 0;
    for (const auto& row : rows)
    {
        row->setTopLeftPosition(0, y);
        y += row->getHeight();
    }
}

// Popup ----------------------------------------------------------------------------------------------

DelayGainPopup::DelayGainPopup(ovrin::OvrinDocument::Ptr doc)
    : precomputeToggle(TRANS("GP_PreComputeDelayGain")), resetButton(TRANS("Reset")),
      cancelButton(TRANS("Cancel")), okButton(TRANS("OK")), document(std::move(doc))
{
    for (auto* child : std::initializer_list<juce::Component*>{&viewport, &precomputeToggle, &resetButton,
                                                               &cancelButton, &okButton})
        addAndMakeVisible(child);
    // Added without being made visible; showWhatTheDeviceGets decides whether it appears.
    addChildComponent(computedLine);
    computedLine.setText("The device gets the computed delay and gain. To set your own, switch on \"" +
                             precomputeToggle.getButtonText() + "\".",
                         juce::dontSendNotification);
    computedLine.setColour(juce::Label::textColourId, juce::Colours::black);
    computedLine.setFont(juce::Font(14.0f));
    computedLine.setMinimumHorizontalScale(1.0f);
    computedLine.setJustificationType(juce::Justification::centredLeft);
    // The viewport must not delete its content, as rows is a member of this popup.
    viewport.setViewedComponent(&rows, false);
    viewport.setScrollBarsShown(true, false);
    precomputeToggle.setColour(juce::ToggleButton::textColourId, juce::Colours::black);
    precomputeToggle.setColour(juce::ToggleButton::tickColourId, juce::Colours::black);
    precomputeToggle.setColour(juce::ToggleButton::tickDisabledColourId, juce::Colours::darkgrey);

    const bool inFilter = document->gainDelayInFilter.get();
    precomputeToggle.setToggleState(inFilter, juce::dontSendNotification);
    const auto count = static_cast<int>(document->channels.get());
    for (int c = 0; c < count; ++c)
    {
        auto data = document->getChannelData(static_cast<uint32_t>(c));
        if (data == nullptr)
            continue; // showDelayGainPopup refuses such a project; nothing to show for the channel
        // With the toggle off the overrides are set to the computed values, so switching it on
        // starts from what the device gets. With it on, the overrides already in use are kept.
        if (!inFilter)
        {
            document->setDelayGainOverride(static_cast<uint32_t>(c), &ovrin::ChannelData::delayOverride_ms,
                                           data->delayCorrection_ms);
            document->setDelayGainOverride(static_cast<uint32_t>(c), &ovrin::ChannelData::gainOverride_dB,
                                           data->gainCorrection_dB);
        }
        auto row = std::make_unique<DelayGainChannel>(document, c, data);
        row->setSize(rowWidth, rowHeight);
        rows.addAndMakeVisible(*row);
        // The vector owns the row through a pointer, so the component added above keeps its
        // address when the vector grows.
        rows.rows.push_back(std::move(row));
    }
    rows.setSize(rowWidth, rowHeight * static_cast<int>(rows.rows.size()));
    rows.resized();

    for (const auto& row : rows.rows)
        row->delayLabel.addListener(&watcher);
    // This handles the user's clicks. onReset changes the toggle without notification and
    // therefore makes the same two calls itself.
    precomputeToggle.onClick = [this]
    {
        showWhatTheDeviceGets();
        updatePrecomputeWarning();
    };
    // Runs after the rows exist and before the first size is set, so that their state and the
    // visibility of the line are known to the layout.
    showWhatTheDeviceGets();

    setSize(300, 400);
    add(&resetButton, [this] { onReset(); });
    add(&cancelButton, [this] { onCancel(); });
    add(&okButton, [this] { onOk(); });
    updatePrecomputeWarning();
}

DelayGainPopup::~DelayGainPopup()
{
    // The labels must not keep a pointer to the watcher while the members are destroyed one after
    // another.
    for (const auto& row : rows.rows)
        row->delayLabel.removeListener(&watcher);
}

void DelayGainPopup::updatePrecomputeWarning()
{
    precomputeWarning =
        precomputeToggle.getToggleState() ? precomputeWarningText(*document, rows.rows) : juce::String();
    // The popup's size has not changed, so JUCE would not call this by itself, yet a longer or
    // shorter warning moves the viewport's lower edge.
    resized();
    repaint();
}

juce::TextLayout DelayGainPopup::warningLayout(int width) const
{
    juce::AttributedString text;
    text.append(precomputeWarning, juce::Font(13.0f), juce::Colours::darkred);
    text.setWordWrap(juce::AttributedString::byWord);
    juce::TextLayout layout;
    // resized measures the height with this layout and paint draws it, so both must pass the same
    // width for the text to fit. The width is kept at 1 or more for a very narrow popup.
    layout.createLayout(text, static_cast<float>(juce::jmax(1, width - 2 * warningMargin)));
    return layout;
}

void DelayGainPopup::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);
    const int w = getWidth();
    const int n = juce::jmin(nameWidth, w);
    const int gw = juce::jmin(valueWidth, w - n);
    g.setColour(juce::Colours::black);
    g.drawText("Channel", 0, 0, n, 24, juce::Justification::centred);
    g.drawText("Gain (dB)", n, 0, gw, 24, juce::Justification::centredLeft);
    g.drawText("Delay (ms)", n + gw, 0, juce::jmin(valueWidth, w - n - gw), 24,
               juce::Justification::centredLeft);
    if (!warningArea.isEmpty())
        warningLayout(w).draw(g, warningArea.reduced(warningMargin).toFloat());
}

void DelayGainPopup::resized()
{
    const int w = getWidth(), h = getHeight();
    const int top = juce::jmin(25, h);
    // The line takes up space only while visible, so a change of its visibility has to be followed
    // by a call of resized.
    const int line = computedLine.isVisible() ? lineHeight : 0;
    // The warning takes as many lines as its text needs at this width, above the line and the toggle.
    const int warning =
        precomputeWarning.isEmpty()
            ? 0
            : juce::jmin(juce::jmax(0, h - top - 50 - line),
                         static_cast<int>(std::ceil(warningLayout(w).getHeight())) + 2 * warningMargin);
    // The last 50 pixels belong to the toggle and the buttons. At a height of 400 with the toggle
    // on and a warning of 40, the list gets 400 - 25 - 50 - 40 = 285 and ends at 310, where the
    // warning begins.
    viewport.setBounds(0, top, w, h - top - 50 - line - warning);
    warningArea = {0, h - 50 - line - warning, w, warning};
    computedLine.setBounds(0, h - 50 - line, w, line);
    precomputeToggle.setBounds(0, h - 50, w, 25);
    // OK takes the remainder of the division: a width of 301 gives 100, 100 and 101.
    const int a = juce::jmin(w / 3, w);
    const int b = juce::jmin(w / 3, w - a);
    resetButton.setBounds(0, h - 25, a, 25);
    cancelButton.setBounds(a, h - 25, b, 25);
    okButton.setBounds(a + b, h - 25, w - a - b, 25);
}

void DelayGainPopup::showWhatTheDeviceGets()
{
    const bool own = precomputeToggle.getToggleState();
    for (const auto& row : rows.rows)
    {
        // Comes before the texts are replaced, so that an open editor is closed first.
        row->setTypable(own);
        if (own)
            row->showValues();
        else
            row->showCorrections();
    }
    computedLine.setVisible(!own);
    resized();
}

void DelayGainPopup::onReset()
{
    // Only the control changes here; the document's gainDelayInFilter keeps its value until onOk.
    precomputeToggle.setToggleState(false, juce::dontSendNotification);
    for (const auto& row : rows.rows)
    {
        const auto channel = static_cast<uint32_t>(row->channelIndex);
        // Overrides equal to the corrections make the rows show the same numbers whether the
        // toggle is off or on again.
        document->setDelayGainOverride(channel, &ovrin::ChannelData::delayOverride_ms,
                                       row->channelData->delayCorrection_ms);
        document->setDelayGainOverride(channel, &ovrin::ChannelData::gainOverride_dB,
                                       row->channelData->gainCorrection_dB);
    }
    showWhatTheDeviceGets();
    updatePrecomputeWarning();
}

void DelayGainPopup::onCancel()
{
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState(1);
}

void DelayGainPopup::onOk()
{
    auto* window = findParentComponentOfClass<juce::DialogWindow>();
    if (window == nullptr)
        return;
    const bool toggle = precomputeToggle.getToggleState();
    // A label that still shows its record's value leaves the record alone, so OK does not round the
    // computed corrections to the one decimal shown. With the toggle off the rows show the
    // corrections, which the device gets; the overrides are not used then.
    const auto storeShown =
        [this](uint32_t channel, float ovrin::ChannelData::*field, const juce::Label& label)
    {
        const auto data = document->getChannelData(channel);
        // For a stored 2.34 the label reads 2.3 and nothing is written, so the digits survive; a
        // label reading 3.0 differs and stores 3.0.
        if (data != nullptr && label.getText() != oneDecimal((*data).*field))
            document->setDelayGainOverride(channel, field, label.getText().getFloatValue());
    };
    if (toggle)
        for (const auto& row : rows.rows)
        {
            const auto channel = static_cast<uint32_t>(row->channelIndex);
            storeShown(channel, &ovrin::ChannelData::delayOverride_ms, row->delayLabel);
            storeShown(channel, &ovrin::ChannelData::gainOverride_dB, row->gainLabel);
        }
    // Moving delay and gain into or out of the filters makes every designed filter out of date, so
    // all are marked invalid. An unchanged toggle leaves them as they are. One lock covers the
    // flag and the marks, so no other holder of the mutex sees one without the other.
    if (toggle != document->gainDelayInFilter.get())
    {
        const juce::ScopedLock lock(document->mutex);
        document->gainDelayInFilter = toggle;
        for (const auto& [channel, filters] : document->getAllChannelFilters())
            if (filters != nullptr)
                filters->valid = false;
        document->markModified();
    }
    // Comes last because a window started with launchAsync deletes itself, and this popup with it,
    // once its modal state has ended.
    window->exitModalState(0);
}

juce::DialogWindow* showDelayGainPopup(const DesignActionContext& context)
{
    if (context.document == nullptr)
        return nullptr;
    auto& document = *context.document;
    // Checked for the whole project before anything is built, because the popup's constructor
    // skips channels without data and would show an incomplete list.
    for (uint32_t c = 0; c < document.channels.get(); ++c)
        if (document.getChannelData(c) == nullptr)
        {
            showWarning("Delay/Gain", channelLabel(document, c) +
                                          " has no measured results; its delay and gain cannot be set.");
            return nullptr;
        }

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = {};
    options.dialogBackgroundColour = juce::Colours::lightgrey;
    // The window becomes the owner of the popup and deletes it when it is destroyed itself.
    options.content.setOwned(new DelayGainPopup(context.document));
    options.componentToCentreAround = nullptr;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = true;
    options.useBottomRightCornerResizer = false;
    // Returns at once while the dialog stays open. The window deletes itself when dismissed, so
    // the returned pointer must not be used or deleted after that.
    return options.launchAsync();
}
} // namespace designactions
