#pragma once

/** Keys of the feature table (FeatureHolder), named by what their readers use them for.
    The texts are the keys under which the values are stored; pass them to FeatureHolder::get. */
namespace featurekey
{
inline constexpr const char* taskBarLogo = "179867d417f050aa"; // text: product logo below assets/img/
inline constexpr const char* mainWindowLogoData =
    "d9112482443e24fa"; // text: logo image data, empty = built-in
inline constexpr const char* headerLogoNearLeftEdge = "7e0de48297bce343";       // bool
inline constexpr const char* logoImagesFlag = "2767872a2451a25b";               // bool
inline constexpr const char* useFullStandardRateList = "625f436ca94e4770";      // bool
inline constexpr const char* productInfoFlag = "fc3d0d43f6795754";              // bool
inline constexpr const char* soundSetupFlagA = "21408f47d4897bb9";              // bool
inline constexpr const char* autoTargetParameter = "ec9c919377a44882";          // int
inline constexpr const char* highestStandardRate = "296ccb508a080577";          // int: Hz
inline constexpr const char* lowestPluginInterfaceVersion = "784855521aab362b"; // int
inline constexpr const char* newProjectTitle = "2817d791211aad91";              // text
inline constexpr const char* soundCardPageFlag = "ed5bf4821dc33c06";            // bool
inline constexpr const char* firstWorkflowPageName = "a86d4e57a11ecadb";        // text, also its help key
inline constexpr const char* workflowEndsWithExport = "77b30dfbd11f3eef";       // bool
inline constexpr const char* filterSetRootElement = "3a227709aa65b0fe";         // text
inline constexpr const char* soundSetupFlagB = "fce42da6a0b461da";              // bool
inline constexpr const char* soundSetupAndLoadChecksFlag = "868fa757536473e1";  // bool
inline constexpr const char* preferredInputPattern =
    "cf7fbf286357e567";                                             // text: regex on capture device names
inline constexpr const char* micDevicePattern = "7e24783e5a65f158"; // text: pattern on the recording input
inline constexpr const char* autoMicCalibrationFile =
    "e894ac97a5062285";                                            // text: file in the calibration folder
inline constexpr const char* soundSetupFlagC = "645193028825aec7"; // bool
inline constexpr const char* mainWindowOptionalElementA = "1ed12bfb4c632fb1"; // bool
inline constexpr const char* levelsPageIntegerA = "692b95748dfa6c64";         // int
inline constexpr const char* levelsPageIntegerB = "e285c9b34c3ce161";         // int
inline constexpr const char* levelsVolumeInteger = "d6713ca50683ccac";        // int
inline constexpr const char* channelMapFlag = "1cf706a79a0aaad6";             // bool
inline constexpr const char* seatingLayouts = "da9f70c66f43decb";             // text: ";"-separated
inline constexpr const char* initialRoomView = "a08579bf96f9bb18";            // text
inline constexpr const char* filterDesignFlagA = "85c3c86dcdbab6fb";          // bool
inline constexpr const char* filterDesignChartsFlag = "df7dd928c52568f";      // bool (15-digit key)
inline constexpr const char* filterDesignFlagB = "ce2ae712cdf1a467";          // bool
inline constexpr const char* targetBreakpointChartFlag = "33710c56ca76ac8a";  // bool
inline constexpr const char* filterDesignIsLastStep = "fa604a2a2f738609";     // bool
inline constexpr const char* targetFilesFolder = "3b9f0a6a60c2593e"; // text: "projects" = projects folder
inline constexpr const char* showExportSpectrumButton = "fd015f41de9d203b";      // bool
inline constexpr const char* mainWindowOptionalElementB = "53b133005ca87b7c";    // bool
inline constexpr const char* mainWindowOptionalElementC = "c2c70cca0d90847c";    // bool
inline constexpr const char* mainWindowOptionalElementText = "a01a1948c017bc20"; // text
inline constexpr const char* exportSlotListFlag = "73c4cfa51f7b8a17";            // bool
inline constexpr const char* mainWindowOptionalElementD = "f661ac21905c97ce";    // bool
} // namespace featurekey
