/*
 * Lays out the logo and the progress bar, and ties them to the task registry. getTaskBar gives the
 * registry a factory for TaskBarAdapter, through which the registry's refreshes reach the progress
 * bar. Timed messages are ordinary tasks whose ids are also kept in a table by text, so that
 * hideTimedMessage can find them.
 */
#include "view/components/TaskBarComponent.h"

#include "utils/assets/ResourceManager.h"
#include "utils/features/FeatureHolder.h"
#include "utils/tasks/TaskManager.h"

namespace
{
/** The registry's view of the task bar: owns the component and forwards refreshes. */
class TaskBarAdapter : public TaskBarView
{
public:
    explicit TaskBarAdapter(TaskManager& registry) : bar(registry) {}
    juce::Component& getComponent() override { return bar; }
    void refreshProgress() override { bar.getProgressBar().refresh(); }
    TaskBarComponent bar;
};
} // namespace

TaskBarComponent::TaskBarComponent(TaskManager& taskRegistry) : progressBar(taskRegistry)
{
    setName("TaskBarComponent");
    progressBar.setName("ProgressBarComponent");
    // Called directly so that the logo is loaded from the start, not only on a later change of
    // look.
    lookAndFeelChanged();
    // Added without being made visible: the progress bar shows itself once refresh finds a task.
    addChildComponent(progressBar);
}

TaskBarComponent::~TaskBarComponent() = default;

void TaskBarComponent::lookAndFeelChanged()
{
    const auto name = FeatureHolder::get("179867d417f050aa", "velumo.png").toString();
    logo = ResourceManager::getInstance()->getImage("assets/img/" + name);
    repaint();
}

void TaskBarComponent::paint(juce::Graphics& g)
{
    if (!logo.isValid())
        return;
    const int x = getWidth() / 2 - logo.getWidth() / 2;
    // Centres the logo in the upper half: at height 80, a logo 30 high starts at y = 5, and the
    // progress bar takes y 48 to 72.
    const int y = getHeight() / 4 - logo.getHeight() / 2;
    g.setOpacity(0.9f);
    g.drawImageAt(logo, x, y);
}

void TaskBarComponent::resized()
{
    progressBar.setBounds(50, getHeight() / 2 + 8, getWidth() - 100, getHeight() / 2 - 16);
}

TaskBarComponent* getTaskBar(TaskManager* registry)
{
    jassert(registry != nullptr);
    // Set before the component is requested below. The factory keeps the raw pointer, so the
    // registry must outlive it.
    TaskManager::setTaskBarFactory([registry] { return std::make_unique<TaskBarAdapter>(*registry); });
    return dynamic_cast<TaskBarComponent*>(registry->getTaskBarComponent());
}

void showTimedMessage(const juce::String& text, int milliseconds)
{
    auto* registry = TaskManager::getInstance();
    const auto id = registry->addTask(text, true);
    registry->getTimedMessages()[text] = id;
    registry->startTimedMessageTask(id, milliseconds);
}

void hideTimedMessage(const juce::String& text)
{
    auto* registry = TaskManager::getInstance();
    auto& table = registry->getTimedMessages();
    const auto found = table.find(text);
    if (found == table.end())
        return;
    // Copied first because erase invalidates the iterator. With the entry gone, a second call for
    // this text returns early.
    const auto id = found->second;
    table.erase(found);
    registry->executeFunction([registry, id] { registry->removeTask(id); });
}
