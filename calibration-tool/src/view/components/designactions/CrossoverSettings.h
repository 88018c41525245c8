#pragma once

#include "model/OvrinDocument.h"
#include "view/components/StandardButton.h"
#include "view/components/designactions/DesignActionContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace designactions
{
/**
    The content of the "Crossover Settings" dialog: a table with a low-pass row (even) and a high-pass
    row (odd) per channel of the project, each with an on/off switch, a crossover frequency and a
    slope, and the "Apply" button that closes the dialog. Every edit is written into the channel's
    target at once under the document's lock, marks the project modified and the channel's filters
    out of date. A channel without a target shows its rows without widgets. Message thread.
*/
class crossoverWindowComponent : public juce::Component,
                                 public juce::Button::Listener,
                                 public juce::TableListBoxModel
{
public:
    /** The document is held for the component's lifetime. */
    explicit crossoverWindowComponent(ovrin::OvrinDocument::Ptr document);
    ~crossoverWindowComponent() override;

    static constexpr int buttonAreaHeight = 48;
    static constexpr int rowHeight = 26;

    /** The content size for the current channel count: 520 wide, at most 600 high. */
    juce::Rectangle<int> preferredSize() const;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics& g, int row, int columnId, int width, int height, bool selected) override;
    juce::Component* refreshComponentForCell(int row, int columnId, bool selected,
                                             juce::Component* existing) override;

    /** The writes of the cells: row / 2 is the channel, an odd row its high-pass. */
    void setCrossoverEnabled(int row, bool enabled);
    void setCrossoverFrequency(int row, float frequencyHz);
    void setCrossoverOrder(int row, int order);

    juce::TableListBox table;
    StandardButton applyButton{"Apply"};

private:
    bool hasTarget(int row) const;
    template <typename Change> void writeTarget(int row, Change change);

    ovrin::OvrinDocument::Ptr document;

    JUCE_DECLARE_NON_COPYABLE(crossoverWindowComponent)
};

/** Where a cell component sits in the table; the table reuses a cell for another row. */
class CrossoverCellPosition
{
public:
    void setRowAndColumn(int newRow, int newColumn)
    {
        row = newRow;
        column = newColumn;
    }
    int getRow() const { return row; }
    int getColumn() const { return column; }

protected:
    int row = 0, column = 0;
};

/** The "Enabled" cell: a square toggle without text. */
class filterEnabledCustomComponent : public juce::Component,
                                     public juce::Button::Listener,
                                     public CrossoverCellPosition
{
public:
    explicit filterEnabledCustomComponent(crossoverWindowComponent& owner);
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    juce::ToggleButton toggle;

private:
    crossoverWindowComponent& owner;
};

/** The "Crossover Freqency (Hz)" cell: an editable label with one decimal. */
class filterFrequencyCustomComponent : public juce::Component,
                                       public juce::Label::Listener,
                                       public CrossoverCellPosition
{
public:
    explicit filterFrequencyCustomComponent(crossoverWindowComponent& owner);
    void resized() override;
    void labelTextChanged(juce::Label* changed) override;

    juce::Label label;

private:
    crossoverWindowComponent& owner;
};

/** The "Filter Slope" cell: 12, 24, 36 or 48 dB/Oct, the item id being the filter order. */
class filterSlopeCustomComponent : public juce::Component,
                                   public juce::ComboBox::Listener,
                                   public CrossoverCellPosition
{
public:
    explicit filterSlopeCustomComponent(crossoverWindowComponent& owner);
    void resized() override;
    void comboBoxChanged(juce::ComboBox* changed) override;

    juce::ComboBox combo;

private:
    crossoverWindowComponent& owner;
};

/** The dialog window "Crossover Settings" around a crossoverWindowComponent: a close button as its
    only title-bar button (it ends the dialog like "Apply"), Escape does nothing, not resizable,
    centred. Shown but not yet modal. */
std::unique_ptr<juce::DialogWindow> createCrossoverSettingsWindow(ovrin::OvrinDocument::Ptr document);

/** The page's "CrossOvers" action: runs the dialog modally and returns when it is closed. */
void showCrossoverSettings(const DesignActionContext& context);
} // namespace designactions
