#pragma once

// Names and texts that identify this build of the application. They are compile-time constants,
// so they are valid during static initialisation and from any thread.
namespace appconstants
{
/** The application's name as shown in window titles and message boxes. */
inline constexpr const char* applicationName = "Velumo for Halvex";

/** The version text reported by the application object. */
inline constexpr const char* applicationVersion = "1.2.5 (Build 8538)";

/** The short name: the settings file is "<shortName>.settings", the log file "<shortName>.log". */
inline constexpr const char* shortName = "velumo";

/** The edition maker; an empty name means the maker's own edition. */
inline constexpr const char* makerName = "Halvex";

/** The maker's folder name inside the user's application-data folder. */
inline constexpr const char* makerFolderName = "Ovrin";

/** The application-support sub-path below the user's application-data folder. */
inline constexpr const char* appSupportSubPath = "Application Support/Ovrin";

/** The font the look and feel asks for by default. */
inline constexpr const char* defaultFontName = "Arial";

/** Title of a new project until the feature table supplies it. */
inline constexpr const char* defaultProjectTitle = "OvrinProject_1";

/** Product identifier and version stamped into filter sets and service requests. */
inline constexpr const char* productIdentifier = "MOBK_Halvex";
inline constexpr const char* productVersion = "1.2.5.8538";
} // namespace appconstants
