#pragma once

#include <juce_core/juce_core.h>

/**
    Names of the measurement, filter-design and display settings. Readers pass their own default at
    every read (noted beside each key). Two keys end in a space: the files store them that way, and a
    file holding the key without the space does not match.
*/
namespace settingkeys
{
inline const juce::String sweepFramesMs{"SweepFramesMs"};                                 // int, 5000
inline const juce::String silenceFramesMs{"SilenceFramesMs"};                             // int, 500
inline const juce::String sweepIterations{"SweepIterations"};                             // int, 1
inline const juce::String sweepFadeOutWinStartHzFromEnd{"SweepFadeOutWinStartHzFromEnd"}; // real, 300
inline const juce::String impulseResponseLenMs{"ImpulseResponseLenMs"};                   // real, 500
inline const juce::String averageImpulseResponseLenMs{"AverageImpulseResponseLenMs"};     // real, 186
inline const juce::String maxInterChannelDelayMs{"MaxInterChannelDelayMs"};               // real, 240
inline const juce::String maxInitialDelayMs{"MaxInitialDelayMs"};                         // real, 1000
inline const juce::String startPointSafetyMarginMs{"StartPointSafetyMarginMs"};           // real, 50
inline const juce::String maxTimeDistFactor{"MaxTimeDistFactor"};                         // real, 1.01
inline const juce::String minTimeDistFactor{"MinTimeDistFactor"};                         // real, 1.0000001
inline const juce::String maxNumberOfMeasurements{"MaxNumberOfMeasurements"};             // int or real, 9
inline const juce::String minNumberOfMeasurements{"MinNumberOfMeasurements"};             // int, 1
inline const juce::String smoothResdBOct{"SmoothResdBOct"};                          // real, 1/12 as float
inline const juce::String approxPowerSpectrumResolHz{"ApproxPowerSpectrumResolHz"};  // real, 1
inline const juce::String spectrumDisplayMinXFreqHz{"SpectrumDisplay_minX_FreqHz"};  // real, 10
inline const juce::String spectrumDisplayMaxXFreqHz{"SpectrumDisplay_maxX_FreqHz "}; // real, 22050
inline const juce::String spectrumDisplayMinYdB{"SpectrumDisplay_minY_dB "};         // real, -35
inline const juce::String spectrumDisplayMaxYdB{"SpectrumDisplay_maxY_dB"};          // real, 20
inline const juce::String timeDisplayMaxYLinearAmplitude{"TimeDisplay_maxY_LinearAmplitude"};   // real, 0.5
inline const juce::String timeDisplayMinYLinearAmplitude{"TimeDisplay_minY_LinearAmplitude"};   // real, -0.5
inline const juce::String timeDisplayMaxXTimeMilliseconds{"TimeDisplay_maxX_TimeMilliseconds"}; // real, 40
inline const juce::String timeDisplayMinXTimeMilliseconds{"TimeDisplay_minX_TimeMilliseconds"}; // real, 0
inline const juce::String timeDisplaySubwooferMaxXTimeMilliseconds{
    "TimeDisplay_Subwoofer_maxX_TimeMilliseconds"};                                         // real, 100
inline const juce::String filterDesignSmooResdBOct{"FilterDesignSmooResdBOct"};             // real, 0.125
inline const juce::String correctForAllPassImperfections{"CorrectForAllPassImperfections"}; // bool, false
inline const juce::String timeCorrFIRSafetyMarginMs{"TimeCorrFIRSafetyMarginMs"};           // real, 4.5
inline const juce::String dBMagnDeviationFromAllPassTolerance{
    "dBMagnDeviationFromAllPassTolerance"};                           // real, 0.5
inline const juce::String preRingingTolerance{"PreRingingTolerance"}; // real, 1
inline const juce::String onlyFirstImpRespForTimeCorrFilterDesign{
    "OnlyFirstImpRespForTimeCorrFilterDesign"};                               // bool, false
inline const juce::String inhibitFilteringDisable{"InhibitFilteringDisable"}; // bool, false

// Settings of the application's start-up and shutdown.
inline const juce::String language{"Language"};
inline const juce::String logLevel{"LogLevel"};
inline const juce::String windowState{"State"};
inline const juce::String windowPosition{"Position"};

// Settings of the device host.
inline const juce::String nameRemap{"NameRemap"}; // XML text: <... ><entry from="" to=""/>...
inline const juce::String dllPaths{
    "DllPaths"}; // text: further plug-in folders, blank-separated, "quoted" with blanks
inline const juce::String pluginLogTargetSuffix{"_LogTarget"}; // after a plug-in library's base name: text
inline const juce::String pluginLogLevelSuffix{"_LogLevel"};   // after a plug-in library's base name: "ERROR"
inline const juce::String playbackSampleRate{"PlaybackSampleRate"}; // int, 0 = off
inline const juce::String captureSampleRate{"CaptureSampleRate"};   // int, 0 = off

// Settings of the capture of the measurement microphone.
inline const juce::String sumCapture{"SumCapture"}; // bool, false: mix all active input channels

// Settings of the local sound-card plug-in.
inline const juce::String topologyInformation{"TopologyInformation"}; // XML: Device/SampleRate texts

// Settings of the DSP job framework and the jobs.
inline const juce::String cpu{"CPU"};           // int, the processor count: worker threads of the job pool
inline const juce::String dataDump{"DataDump"}; // bool, false: the jobs write intermediate arrays as text
inline const juce::String wavDump{"WavDump"};   // bool, false: recordings are written as WAV files
inline const juce::String firLengthsMs{"FIRLengthsMs"}; // real, 500: minimum- and mixed-phase FIR length
// int, 30000: the whole exchange with the DSP service, from connecting to the last byte of the reply
inline const juce::String dspServiceTimeoutMs{"DspServiceTimeoutMs"};
// int, 25165824 (24 MB): the largest reply body of the DSP service taken
inline const juce::String dspServiceMaxReplyBytes{"DspServiceMaxReplyBytes"};
} // namespace settingkeys
