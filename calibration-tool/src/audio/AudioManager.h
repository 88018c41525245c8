#pragma once

#include "audio/network/PlugAndPlayClient.h"
#include "audio/network/ProcessorScan.h"
#include "utils/singleton/OvrinSingleton.h"

#include <juce_core/juce_core.h>
#include <velumo_io/Device.h>
#include <velumo_io/ICaptureCallback.h>
#include <velumo_io/Plugin.h>

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace juce
{
class AudioIODeviceType;
}

class IRescanProgress;

/**
    The device registry: the loaded device plug-ins, the devices their last scan produced, the current
    playback device and the rate it streams at.

    Plug-in entries are shared: every device entry holds a lease on the plug-in entry it came from, so
    a plug-in library stays loaded while any copy of one of its device entries exists, and is unloaded
    when the last one goes. The lists are guarded by a lock of the registry; plug-in and device calls
    are made outside it, on copies. Every call into a plug-in is guarded: an exception from it is
    logged and costs only that plug-in or device.
*/
class AudioManager : public Ovrin::Singleton<AudioManager>
{
public:
    /** One plug-in known to the registry. A library plug-in has both a plug-in object and a library
        handle; a built-in one has no library. Destroying an entry unloads what it still holds. */
    struct SPluginEntry
    {
        SPluginEntry() = default;
        ~SPluginEntry();
        SPluginEntry(const SPluginEntry&) = delete;
        SPluginEntry& operator=(const SPluginEntry&) = delete;

        velumo_io::Plugin* plugin = nullptr; ///< null when loading failed
        std::int32_t version = 0;            ///< interface version the plug-in object implements
        void* library = nullptr;             ///< dynamic loader handle; null for a built-in plug-in
    };

    /** Shared ownership of a plug-in entry: the registry's list and every device entry of it. */
    using PluginLease = std::shared_ptr<SPluginEntry>;

    /** One scanned device; copied freely. Its device pointers stay valid while the copy exists. */
    struct SDeviceEntry
    {
        juce::String type;   ///< plug-in type: first part of the device's name, or the plug-in's type
        juce::String name;   ///< device name after renaming; ends with "(error)" for a device without rates
        juce::String detail; ///< third part of the device's name; empty when none
        velumo_io::Plugin* plugin = nullptr;
        velumo_io::Device* device = nullptr;
        velumo_io::Device2* device2 = nullptr; ///< the version 5 view; null for version 4 plug-ins
        std::int32_t capabilities = -1;        ///< DeviceCapabilities; -1 = not asked yet
        bool connected = true;                 ///< isConnected at scan time (version 5), otherwise true
        PluginLease owner;                     ///< keeps the plug-in loaded while this copy exists
    };

    /** One output channel of a device with its name markers decoded. */
    struct SChannelInfo
    {
        juce::String name;        ///< the name without markers
        bool isSubwoofer = false; ///< the channel feeds a sub-woofer
        bool named = false;       ///< the name came from the device
        bool noEq = false;        ///< the channel is not equalised
        std::int32_t group = -1;  ///< group number; -1 = none
        std::int32_t index = -1;  ///< physical channel index
    };

    ~AudioManager() override;

    /** Fired on the calling thread when the current device changed. */
    boost::signals2::signal<void()> deviceChanged;
    /** Fired by the sample-rate selection. */
    boost::signals2::signal<void()> sampleRateChanged;
    /** Fired after the current device started streaming. */
    boost::signals2::signal<void()> streamStarted;
    /** Fired on the scanning thread at the end of every rescanDevices, with the new device list set. */
    boost::signals2::signal<void()> devicesRescanned;

    //==============================================================================================
    // Loading and scanning. These run on the rescan worker; they take the registry's lock only to
    // change its lists.

    /** Loads one plug-in library into entry, negotiating the interface version down from 5 to the
        feature table's lowest accepted version. On any failure the entry stays empty and no library
        stays open. */
    static void loadPlugin(SPluginEntry& entry, const juce::File& file);

    /** As above with the lowest accepted interface version given. */
    static void loadPlugin(SPluginEntry& entry, const juce::File& file, std::int32_t lowestAcceptedVersion);

    /** Loads every plug-in library under folder and appends each loaded one to the plug-in list. */
    void searchPluginFolder(const juce::File& folder);

    /** Releases the plug-in object, then closes the library (a built-in plug-in is deleted); the entry
        is empty afterwards. Only for entries no device entry refers to any more. */
    static void unloadPlugin(SPluginEntry& entry);

    /** Scans one plug-in and appends its usable devices to devices. A throwing plug-in contributes
        no devices; a throwing device only itself. */
    static void scanDevices(std::vector<SDeviceEntry>& devices, const PluginLease& entry);

    /** The standard sample rates up to the feature table's highest standard rate. Any thread. */
    static std::vector<std::uint32_t> getSystemSamplerates();

    /** Appends a plug-in entry (a built-in one, or one loaded by the caller) to the plug-in list. */
    void addPlugin(PluginLease entry);

    /** The plug-in list, in load order. */
    std::vector<PluginLease> getPlugins() const;

    /** Replaces the device list with the result of a scan. */
    void setDevices(std::vector<SDeviceEntry> newDevices);

    /** Empties the device list and the plug-in list. A plug-in that no device entry copy holds any more
        is unloaded at once, in list order; one that is still held is unloaded when the last copy goes. */
    void unloadPlugins();

    /** True when copies of device entries outside the registry still hold a plug-in of the list, so that
        unloading would be deferred; a rescan waits for or refuses on this. */
    bool arePluginsHeldOutside() const;

    /** How a rescan finds network processors and waits; the defaults are the product's. */
    struct RescanOptions
    {
        /** Ports and interfaces of plug-and-play discovery. */
        ovrin::pnp::DiscoveryOptions discovery;
        /** Time limits of the network processors' scan. */
        ProcessorScanLimits processorScan;
        /** Pause after unloading plug-ins, before loading them again. */
        int unloadPauseMs = 1000;
        /** Longest wait for device calls of other jobs (their leases) before unloading. */
        int leaseWaitMs = 60000;
        /** Whether the local playback-device plug-in ("Sound cards": the outputs of the computer's
            own sound devices) is created before the network plug-in. Off in this product
            (VELUMO_LOCAL_PLAYBACK_DEVICES). */
        bool localPlaybackDevices = false;
        /** The device types that plug-in scans; empty: the system's (ALSA, then JACK). */
        std::function<std::vector<std::unique_ptr<juce::AudioIODeviceType>>()> localDeviceTypes;
    };
    void setRescanOptions(RescanOptions options);
    RescanOptions getRescanOptions() const;

    /** Reloads every plug-in and rescans every device: unloads the plug-ins (after waiting, bounded,
        for device entries held by running jobs to be let go), creates the built-in plug-ins (the local
        playback devices when the options ask for them, then the network processors),
        loads the libraries of the "Plugins" folder and of the "DllPaths" folders, scans every plug-in
        into a new device list and puts it in place. The scan-in-progress flag is set throughout and
        cleared on every way out. Scans run one after the other: a scan asked for while another runs
        starts when that one has ended. Rescan worker. */
    void rescanDevices(IRescanProgress& progress);

    /** The folders of a "DllPaths" value: split at blanks, tabs and line breaks outside double
        quotes, quotes removed, empty tokens dropped. */
    static juce::StringArray splitPluginPaths(const juce::String& value);

    /** Sets or clears the scan-in-progress flag (the rescan job). Any thread. */
    void setScanning(bool scanning) { scanInProgress.store(scanning); }

    /** True while a device scan runs; the application refuses to quit then. Any thread. */
    bool isScanning() const { return scanInProgress.load(); }

    //==============================================================================================
    // The registry. Accessors: any thread.

    std::size_t getNumDevices() const;

    /** Copy of the entry at index; an empty entry when out of range. */
    SDeviceEntry getDevice(unsigned int index) const;

    /** Copy of the current entry; an empty entry when there is none. */
    SDeviceEntry getCurrentDevice() const;

    /** Position of the current device in the device list; -1 when none or when it is no longer listed. */
    int getCurrentIndex() const;

    /** type + ":" + name of the first entry with that device; empty when none. */
    juce::String getDeviceName(const velumo_io::Device* device) const;

    /** The entries whose type and name equal the two parts of key ("type:name"); empty for a key
        without exactly one ":". */
    std::vector<SDeviceEntry> findDevices(const juce::String& key) const;

    /** Makes the entry at index current (the device is remembered by identity, not by position), stops
        the previous one and fires deviceChanged when it changed, then tries to start streaming.
        Message thread. */
    bool setCurrentDevice(int index);

    /** Starts the current device at the current sample rate with the project's outputs. True when
        there is nothing to start or it started; false (with a message box for a device error) when it
        could not. Within a StartAttempts scope a failed start is not made again and its error waits
        for the end of the scope. Message thread. */
    bool tryStartAudioStream();

    /**
        One action of the user (a project load, a page set up for the project) that may start the
        current device several times. While one exists on the message thread, a start that failed is
        not made again, nor any start of a device that failed for another reason than refusing the
        rate or the outputs (tryStartAudioStream returns false at once), and no box is shown at the
        failure: when the outermost scope ends, the first device error that its owner has not told
        the user of is shown in one "Device Error" box. A scope made while another exists joins it.
        Message thread only.
    */
    class StartAttempts
    {
    public:
        StartAttempts();
        ~StartAttempts();

        /** The owner tells the user of the failures so far (in a report of its own): they get no
            box of their own. Gives the first one's text as its box would have shown it (empty when
            none). The starts that failed are still not made again. */
        juce::String failuresReported();

    private:
        const bool outermost;

        JUCE_DECLARE_NON_COPYABLE(StartAttempts)
    };

    /** Stops the current playback device; false when there is none. Message thread or rescan worker. */
    bool stopCurrentDevice();

    /** The current device's last error text; empty when none. The plug-in library's devices and the
        network processors hand the text over: a second reading is empty until the device fails again. */
    juce::String getLastErrorMessage() const;

    /** The current device's sample rates, ascending; empty when there is none. */
    std::vector<std::uint32_t> getSamplerates() const;

    /** Number of outputs of the current device; 0 when there is none. */
    unsigned int getNumOutputChannels() const;

    /** Describes output channel of the entry's device, decoding the name markers "#SUB", "#GRP",
        "#IDX" and "#NOEQ". customSystem and channelCount are the project's system configuration. */
    static SChannelInfo getChannelName(const SDeviceEntry& entry, bool customSystem, unsigned int channel,
                                       int channelCount);

    /** The rate the current device streams at; 0 = not set. */
    std::uint32_t getSampleRate() const { return sampleRate.load(); }
    /** Set by the sample-rate selection. */
    void setSampleRate(std::uint32_t rate) { sampleRate.store(rate); }

    //==============================================================================================
    // Hooks filled by higher layers at start-up.

    /** Tells a built-in network audio processor that the host selected it (true) or left it (false);
        called for every device made current or left. Devices of other kinds are ignored by it. */
    using HostSelectionHook = std::function<void(velumo_io::Device* device, bool selected)>;
    void setHostSelectionHook(HostSelectionHook hook);

private:
    friend class Ovrin::Singleton<AudioManager>;
    AudioManager();

    int indexOfCurrentLocked() const;
    SDeviceEntry currentEntryLocked() const;
    void selectHost(velumo_io::Device* device, bool selected) const;
    /** The "Device Error" box of a failed start; nothing for an empty error text. */
    static void showStartFailure(const juce::String& error);

    mutable std::mutex listLock;
    // Held for a whole rescan: two at once would unload each other's plug-ins and list devices twice.
    std::mutex rescanLock;
    std::vector<PluginLease> plugins;
    std::vector<SDeviceEntry> devices;
    // The current device by identity: its device object and the plug-in entry it belongs to.
    velumo_io::Device* currentDevice = nullptr;
    std::weak_ptr<SPluginEntry> currentOwner;
    HostSelectionHook hostSelectionHook;
    RescanOptions rescanOptions;

    std::atomic<std::uint32_t> sampleRate{0};
    std::atomic<bool> scanInProgress{false};

    // The running StartAttempts scope (message thread only).
    struct FailedStart
    {
        const velumo_io::Device* device = nullptr;
        std::uint32_t rate = 0;
        std::vector<int> outputs;
        bool parametersRefused = false; ///< the device refused the rate or the outputs, not the start
    };
    struct StartAttemptState
    {
        int depth = 0;
        std::vector<FailedStart> failed; ///< the starts that failed within it
        juce::String unreportedError;    ///< the first error the user was not told of
    };
    StartAttemptState startAttempts;
};

/** The capture callback for a device that captures by itself while the host records elsewhere: wants
    channel 0 and drops every block. */
class DummyCaptureCallback : public velumo_io::ICaptureCallback
{
public:
    int captureChannel() override { return 0; }
    void captureStarted(unsigned int) override {}
    bool captureData(const float*, unsigned int) override { return false; }

    /** The one instance handed to devices. */
    static DummyCaptureCallback& instance();
};
