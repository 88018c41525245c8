#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class WorkflowManager;

/** The feature-table values that decide which pages and filter-design buttons exist. */
struct WorkflowFeatures
{
    juce::String firstPageName{"System Config"};
    bool noMicrophonePage = false;
    bool exportPageEnabled = true;
    bool simplifiedWorkflow = false;
    bool noExportStep = false;
    bool saveFilterButton = false;
    bool toggleTargetButton = false;
    bool crossoverButton = false;
    bool delayGainButton = false;
    bool exportSpectrumButton = false;

    /** The values of this build's feature table. */
    static WorkflowFeatures fromFeatureTable();
};

/**
    Creates the workflow pages in order, names them, gives them their icons and help files, equips
    the filter-design page with its buttons, registers them with workflow (whose step panel must be
    set), hides the export step and unlocks the first step. Message thread.
*/
void createWorkflowPages(WorkflowManager& workflow, const WorkflowFeatures& features);

/** Installs the design chain's export check for these features: a successful calibration opens the
    export step only outside the simplified workflow and when the current device takes filters.
    Message thread, at start-up; VelumoDspManager::setExportAllowedCheck ({}) removes it. */
void installExportAllowedCheck(const WorkflowFeatures& features);
