// The component tree as the GUI tests and the end-to-end walk read it: combo-box items, an alert's
// message, and one answer per request in the dump folder.

#include "view/components/ComponentTreeDump.h"
#include "view/components/measurement/Microphone.h"
#include "view/tests/ViewTestSupport.h"

namespace
{
// Small component trees are built in memory and handed to describeComponentTree, and the result is
// read back by property name. Nested components are looked up by name among the direct children,
// and a name that is not found gives a void var, not a crash. The last test drives
// ComponentTreeDumper through files: a request file goes in, and tree.json comes out once the
// message loop has run.
juce::var childNamed(const juce::var& node, const juce::String& name)
{
    // The node must have an array under children, because getArray gives null for any other value.
    for (const auto& child : *node["children"].getArray())
        if (child["name"].toString() == name)
            return child;
    return {};
}

TEST_F(ViewTest, TreeDumpListsComboItemsSelectionAndDescription)
{
    juce::Component root;
    root.setName("root");
    root.setDescription("Quit application. Your changes will be lost");
    juce::ComboBox list("devices");
    list.addSectionHeading("Halvex");
    list.addItem("Sim Processor 'Main'", 1);
    list.addItem("Endpoint 5.1", 2);
    list.setItemEnabled(2, false);
    list.setSelectedId(1, juce::dontSendNotification);
    root.addAndMakeVisible(list);

    const auto tree = describeComponentTree(root);
    EXPECT_EQ(tree["description"].toString(), "Quit application. Your changes will be lost");
    const auto combo = childNamed(tree, "devices");
    ASSERT_TRUE(combo.isObject());
    EXPECT_EQ(combo["text"].toString(), "Sim Processor 'Main'");
    EXPECT_EQ((int)combo["selectedId"], 1);
    const auto* items = combo["items"].getArray();
    ASSERT_NE(items, nullptr);
    // Three entries were added, one heading and two items, so index 1 below is "Endpoint 5.1" with
    // id 2.
    ASSERT_EQ(items->size(), 2) << "section headings are not items";
    EXPECT_EQ((*items)[0]["text"].toString(), "Sim Processor 'Main'");
    EXPECT_EQ((int)(*items)[1]["id"], 2);
    EXPECT_FALSE((bool)(*items)[1]["enabled"]);
}

TEST_F(ViewTest, TreeDumpGivesTooltipsAndSliderValues)
{
    // A listening-position marker draws its state and says it only in its own tooltip.
    juce::Component root;
    // The constructor's number counts from 0 and the tooltip's from 1, so marker 1 reads
    // "Measurement #2".
    Microphone marker(1);
    marker.setName("marker");
    marker.state = positionPassed;
    root.addAndMakeVisible(marker);
    juce::TextButton button("Start");
    button.setTooltip("Starts a measurement");
    root.addAndMakeVisible(button);
    juce::Slider gain("InputGain");
    gain.setRange(0.0, 1.0);
    gain.setValue(0.25, juce::dontSendNotification);
    root.addAndMakeVisible(gain);

    const auto tree = describeComponentTree(root);
    EXPECT_EQ(childNamed(tree, "marker")["tooltip"].toString(), "Measurement #2 PASSED");
    EXPECT_EQ(childNamed(tree, "Start")["tooltip"].toString(), "Starts a measurement");
    // A component without a tooltip of its own reads as an empty string.
    EXPECT_EQ(tree["tooltip"].toString(), "");
    EXPECT_DOUBLE_EQ((double)childNamed(tree, "InputGain")["value"], 0.25);
}

TEST_F(ViewTest, TreeDumperAnswersEachRequestOnce)
{
    // Desktop windows need a window manager's atoms on the display; the end-to-end walk reads them.
    const auto folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("velumo-tree-dump-test");
    // Clears what an interrupted run may have left, since an old tree.json or request would
    // distort the checks.
    folder.deleteRecursively();
    {
        // The inner scope destroys the dumper before its folder is deleted.
        ComponentTreeDumper dumper(folder);
        const auto answer = folder.getChildFile("tree.json");
        for (int round = 0; round < 2; ++round)
        {
            // Without this the second round's wait would end at once on the first round's answer.
            answer.deleteFile();
            ASSERT_TRUE(folder.getChildFile("request").replaceWithText("1"));
            ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return answer.existsAsFile(); }));
            EXPECT_FALSE(folder.getChildFile("request").exists()) << "the request is taken";
            // The answer's top level is an array, while describeComponentTree gives a single
            // object.
            EXPECT_TRUE(juce::JSON::parse(answer).isArray());
        }
    }
    folder.deleteRecursively();
}
} // namespace
