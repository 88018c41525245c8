/*
 * Edits the crossover part of each channel's target in a table that works directly on the
 * document. The table asks refreshComponentForCell for a widget, which is filled from a copy of
 * the target without notification; a user's edit goes from the widget through its owner's setter
 * into writeTarget, the one place that changes the stored target. Row numbers carry the meaning
 * throughout: row / 2 is the channel and an odd row its high-pass. Closing the dialog therefore
 * stores nothing more.
 */
#include "view/components/designactions/CrossoverSettings.h"

namespace designactions
{
namespace
{
enum Column
{
    // The ids start at 1 because juce::TableHeaderComponent does not accept 0 as a column id.
    filterColumn = 1,
    enabledColumn = 2,
    frequencyColumn = 3,
    slopeColumn = 4
};

constexpr int contentWidth = 520;
constexpr int maxContentHeight = 600;

/** The dialog ends with result 0 from "Apply" or its close button. */
class CrossoverSettingsWindow : public juce::DialogWindow
{
public:
    CrossoverSettingsWindow()
        : juce::DialogWindow("Crossover Settings", juce::Colours::lightgrey, false, true)
    {
    }
    // The window does not close itself; ending the modal state lets runModalLoop return, and the
    // caller then destroys the window.
    void closeButtonPressed() override { exitModalState(0); }
};

/** The table's cell component, reused when it is of the right kind. */
template <typename Cell> Cell* reuse(juce::Component* existing, crossoverWindowComponent& owner)
{
    if (auto* cell = dynamic_cast<Cell*>(existing))
        return cell;
    // The table hands over ownership of the old component, so one of another kind must be deleted
    // here before its replacement is returned.
    delete existing;
    return new Cell(owner);
}
} // namespace

crossoverWindowComponent::crossoverWindowComponent(ovrin::OvrinDocument::Ptr doc) : document(std::move(doc))
{
    applyButton.setComponentID("apply");
    addAndMakeVisible(applyButton);
    applyButton.addListener(this);

    table.setComponentID("crossovertable");
    table.setModel(this);
    addAndMakeVisible(table);
    table.setColour(juce::ListBox::outlineColourId, juce::Colours::grey);
    table.setOutlineThickness(1);
    table.setRowHeight(rowHeight);

    // Without the resizable, draggable and sortable flags the columns stay put; equal minimum and
    // maximum widths fix their size as well.
    const int flags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::appearsOnColumnMenu;
    auto& header = table.getHeader();
    header.addColumn("Filter", filterColumn, 185, 185, 185, flags);
    header.addColumn("Enabled", enabledColumn, 60, 60, 60, flags);
    header.addColumn("Crossover Freqency (Hz)", frequencyColumn, 150, 150, 150, flags);
    header.addColumn("Filter Slope", slopeColumn, 100, 100, 100, flags);
}

crossoverWindowComponent::~crossoverWindowComponent()
{
    // This object is the table's model, so it is detached before the table and the rest of the
    // component are torn down.
    table.setModel(nullptr);
}

juce::Rectangle<int> crossoverWindowComponent::preferredSize() const
{
    const int rows = 2 * static_cast<int>(document->channels.get());
    // Two channels need 4 rows of 26, so 104 pixels, plus the header, the 48 for the button and 2
    // for the outline above and below. Beyond the maximum height the table scrolls.
    return {contentWidth,
            juce::jmin(maxContentHeight, table.getHeaderHeight() + buttonAreaHeight + rowHeight * rows + 2)};
}

void crossoverWindowComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);
}

void crossoverWindowComponent::resized()
{
    table.setBounds(0, 0, getWidth(), getHeight() - buttonAreaHeight);
    applyButton.setBounds(getWidth() - 110, getHeight() - 40, 100, 30);
}

void crossoverWindowComponent::buttonClicked(juce::Button* button)
{
    if (button != &applyButton)
        return;
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState(0);
}

int crossoverWindowComponent::getNumRows()
{
    return 2 * static_cast<int>(document->channels.get());
}

void crossoverWindowComponent::paintRowBackground(juce::Graphics& g, int row, int, int, bool)
{
    if (row % 2 == 1)
        g.fillAll(juce::Colours::lightblue);
}

void crossoverWindowComponent::paintCell(juce::Graphics& g, int row, int columnId, int width, int height,
                                         bool)
{
    // The other columns are covered by their own cell components, so only the filter name is
    // painted. Row 3, for example, is the high-pass of channel 1.
    if (columnId != filterColumn)
        return;
    const auto channel = static_cast<uint32_t>(row / 2);
    auto text = document->getChannelName(channel) + (row % 2 == 0 ? " - Lowpass" : " - Highpass");
    if (!hasTarget(row))
        text << " (no target)";
    g.setColour(juce::Colours::black);
    g.drawText(text, 2, 0, width - 4, height, juce::Justification::centredLeft, true);
}

juce::Component* crossoverWindowComponent::refreshComponentForCell(int row, int columnId, bool,
                                                                   juce::Component* existing)
{
    ovrintoolbox::targetParamS target;
    // These cells carry no widget. The old component has to be deleted because returning null does
    // not give it back to the table.
    if (columnId == filterColumn || row < 0 || row >= getNumRows() ||
        !document->getChannelTarget(static_cast<uint32_t>(row / 2), target))
    {
        delete existing;
        return nullptr;
    }
    const bool highPass = row % 2 == 1;
    // Setting a widget from the document is not an edit: no notification.
    switch (columnId)
    {
    case enabledColumn:
    {
        auto* cell = reuse<filterEnabledCustomComponent>(existing, *this);
        // A reused cell may come from another row. Without the new position its next edit would be
        // written to the channel it showed before.
        cell->setRowAndColumn(row, columnId);
        cell->toggle.setToggleState(highPass ? target.HPSlopeOn : target.LPSlopeOn,
                                    juce::dontSendNotification);
        return cell;
    }
    case frequencyColumn:
    {
        auto* cell = reuse<filterFrequencyCustomComponent>(existing, *this);
        cell->setRowAndColumn(row, columnId);
        cell->label.setText(juce::String(highPass ? target.f_HP : target.f_LP, 1),
                            juce::dontSendNotification);
        return cell;
    }
    case slopeColumn:
    {
        auto* cell = reuse<filterSlopeCustomComponent>(existing, *this);
        cell->setRowAndColumn(row, columnId);
        const int order = highPass ? target.HPorder : target.LPorder;
        // An order that the box does not offer, such as 3, shows as no selection and stays
        // unchanged in the document until the user picks a slope.
        if (cell->combo.indexOfItemId(order) >= 0)
            cell->combo.setSelectedId(order, juce::dontSendNotification);
        else
            cell->combo.setSelectedId(0, juce::dontSendNotification);
        return cell;
    }
    default:
        delete existing;
        return nullptr;
    }
}

bool crossoverWindowComponent::hasTarget(int row) const
{
    ovrintoolbox::targetParamS target;
    return document->getChannelTarget(static_cast<uint32_t>(row / 2), target);
}

// Applies change to the stored target of the row's channel, telling it whether the row is the
// high-pass. The lock is held until the function returns, so the new value, the outdated filters
// and the modified mark belong to one step for other users of the mutex.
template <typename Change> void crossoverWindowComponent::writeTarget(int row, Change change)
{
    if (row < 0)
        return;
    const auto channel = static_cast<uint32_t>(row / 2);
    const juce::ScopedLock lock(document->mutex);
    // A lookup with find leaves the map as it is; the index operator would create a target for a
    // channel that has none.
    const auto found = document->chtargets.find(channel);
    if (found == document->chtargets.end())
        return;
    change(found->second, row % 2 == 1);
    document->getChannelFilters(channel).valid = false;
    document->markModified();
}

void crossoverWindowComponent::setCrossoverEnabled(int row, bool enabled)
{
    // The conditional yields a reference to one of the two fields, so the assignment reaches the
    // target itself. Row 3 sets HPSlopeOn of channel 1, row 2 its LPSlopeOn.
    writeTarget(row, [enabled](ovrintoolbox::targetParamS& t, bool highPass)
                { (highPass ? t.HPSlopeOn : t.LPSlopeOn) = enabled; });
}

void crossoverWindowComponent::setCrossoverFrequency(int row, float frequencyHz)
{
    writeTarget(row, [frequencyHz](ovrintoolbox::targetParamS& t, bool highPass)
                { (highPass ? t.f_HP : t.f_LP) = frequencyHz; });
}

void crossoverWindowComponent::setCrossoverOrder(int row, int order)
{
    writeTarget(row, [order](ovrintoolbox::targetParamS& t, bool highPass)
                { (highPass ? t.HPorder : t.LPorder) = order; });
}

// Cells ------------------------------------------------------------------------------------------

filterEnabledCustomComponent::filterEnabledCustomComponent(crossoverWindowComponent& o) : owner(o)
{
    addAndMakeVisible(toggle);
    toggle.addListener(this);
}

void filterEnabledCustomComponent::resized()
{
    const int side = getHeight() - 4;
    toggle.setBounds(2, 2, side, side);
}

void filterEnabledCustomComponent::buttonClicked(juce::Button*)
{
    owner.setCrossoverEnabled(row, toggle.getToggleState());
}

filterFrequencyCustomComponent::filterFrequencyCustomComponent(crossoverWindowComponent& o) : owner(o)
{
    addAndMakeVisible(label);
    // A single click opens the editor, and leaving it keeps the typed text instead of discarding
    // it.
    label.setEditable(true, true, false);
    label.setFont(juce::Font(15.0f));
    label.setJustificationType(juce::Justification::centred);
    label.setColour(juce::Label::textWhenEditingColourId, juce::Colours::black);
    label.setColour(juce::Label::backgroundWhenEditingColourId, juce::Colours::transparentBlack);
    label.setColour(juce::Label::textColourId, juce::Colours::black);
    label.addListener(this);
}

void filterFrequencyCustomComponent::resized()
{
    label.setBounds(getLocalBounds().reduced(2));
}

void filterFrequencyCustomComponent::labelTextChanged(juce::Label*)
{
    // A text that is no number reads as 0; the label then shows what was stored.
    const float frequency = label.getText().getFloatValue();
    // Only the display is rounded: typing 80.26 shows 80.3 but stores 80.26. Sending no
    // notification keeps this method from being called again by its own change.
    label.setText(juce::String(frequency, 1), juce::dontSendNotification);
    owner.setCrossoverFrequency(row, frequency);
}

filterSlopeCustomComponent::filterSlopeCustomComponent(crossoverWindowComponent& o) : owner(o)
{
    // Each order adds 6 dB per octave, so the id doubles as the order to store. Id 0 is not
    // available for an item, as the combo box uses it for no selection.
    combo.addItem("12 dB/Oct", 2);
    combo.addItem("24 dB/Oct", 4);
    combo.addItem("36 dB/Oct", 6);
    combo.addItem("48 dB/Oct", 8);
    addAndMakeVisible(combo);
    combo.addListener(this);
}

void filterSlopeCustomComponent::resized()
{
    combo.setBounds(getLocalBounds().reduced(2));
}

void filterSlopeCustomComponent::comboBoxChanged(juce::ComboBox*)
{
    if (combo.getSelectedId() != 0)
        owner.setCrossoverOrder(row, combo.getSelectedId());
}

// Dialog -----------------------------------------------------------------------------------------

std::unique_ptr<juce::DialogWindow> createCrossoverSettingsWindow(ovrin::OvrinDocument::Ptr document)
{
    auto window = std::make_unique<CrossoverSettingsWindow>();
    auto content = std::make_unique<crossoverWindowComponent>(std::move(document));
    // The size must be set before the content is handed over, because setContentOwned with true
    // fits the window around it and centring then uses that window size.
    content->setSize(content->preferredSize().getWidth(), content->preferredSize().getHeight());
    window->setUsingNativeTitleBar(true);
    window->setTitleBarButtonsRequired(juce::DocumentWindow::closeButton, false);
    window->setContentOwned(content.release(), true);
    window->setResizable(false, false);
    window->centreWithSize(window->getWidth(), window->getHeight());
    window->setVisible(true);
    return window;
}

void showCrossoverSettings(const DesignActionContext& context)
{
    if (context.document == nullptr)
        return;
    const auto window = createCrossoverSettingsWindow(context.document);
    // The call blocks until a button ends the modal state; the window and its content are
    // destroyed when this function returns.
    window->runModalLoop();
}
} // namespace designactions
