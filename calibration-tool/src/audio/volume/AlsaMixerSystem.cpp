/*
 * Serves volume, mute and change notifications through ALSA's simple mixer. Listing the devices
 * maps each PCM to the control device of its card and gives that control device a number. Later
 * calls turn the number back into a name, open a short-lived mixer, pick one element for the
 * direction and work on it, converting between ALSA's raw integer range and 0.0 to 1.0. A watch
 * instead keeps a mixer of its own open and polls it on its own thread. The table of numbers is
 * the state that calls share, so an id has a meaning only after listDevices has assigned it.
 */
#include "audio/volume/MixerSystem.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace ovrin::audio
{
namespace
{
/** An open simple mixer on one ALSA control device ("hw:CARD=PCH", "default"). */
class AlsaMixer
{
public:
    // A constructor cannot return an error, so any failure leaves the handle null; callers test
    // get() or the null element that findVolumeElement then returns.
    explicit AlsaMixer(const juce::String& device)
    {
        if (snd_mixer_open(&handle, 0) < 0)
        {
            handle = nullptr;
            return;
        }
        // The order matters: the mixer is attached to a control device, the simple element class
        // is registered, and only then does loading fill the list of elements.
        if (snd_mixer_attach(handle, device.toRawUTF8()) < 0 ||
            snd_mixer_selem_register(handle, nullptr, nullptr) < 0 || snd_mixer_load(handle) < 0)
        {
            // The mixer was opened, so it is closed here; the null handle then keeps the
            // destructor from closing it again.
            snd_mixer_close(handle);
            handle = nullptr;
        }
    }
    ~AlsaMixer()
    {
        if (handle != nullptr)
            snd_mixer_close(handle);
    }
    // A copy would share the handle and close it twice.
    AlsaMixer(const AlsaMixer&) = delete;
    AlsaMixer& operator=(const AlsaMixer&) = delete;

    snd_mixer_t* get() const { return handle; }

    /** The element that carries the volume of the direction: the usual names first, else the
        first element with a volume there. */
    snd_mixer_elem_t* findVolumeElement(MixerScope scope) const
    {
        if (handle == nullptr)
            return nullptr;
        const bool input = scope == MixerScope::input;
        static const char* const outputNames[] = {"Master", "PCM", "Speaker", "Headphone", "Front"};
        static const char* const inputNames[] = {"Capture", "Mic", "Input", "Line"};
        auto hasVolume = [input](snd_mixer_elem_t* e)
        {
            return input ? snd_mixer_selem_has_capture_volume(e) != 0
                         : snd_mixer_selem_has_playback_volume(e) != 0;
        };
        const auto* first = input ? std::begin(inputNames) : std::begin(outputNames);
        const auto* last = input ? std::end(inputNames) : std::end(outputNames);
        // The names form the outer loop, so their order decides and not the card's: when a card
        // lists PCM before Master, Master is still chosen.
        for (const auto* name = first; name != last; ++name)
            for (auto* e = snd_mixer_first_elem(handle); e != nullptr; e = snd_mixer_elem_next(e))
                if (snd_mixer_selem_is_active(e) && juce::String(snd_mixer_selem_get_name(e)) == *name &&
                    hasVolume(e))
                    return e;
        // No usual name matched, so any active element with a volume in this direction will do.
        for (auto* e = snd_mixer_first_elem(handle); e != nullptr; e = snd_mixer_elem_next(e))
            if (snd_mixer_selem_is_active(e) && hasVolume(e))
                return e;
        return nullptr;
    }

private:
    snd_mixer_t* handle = nullptr;
};

/** The channels of an element in the direction, in ALSA's channel order. */
std::vector<snd_mixer_selem_channel_id_t> channelsOf(snd_mixer_elem_t* e, MixerScope scope)
{
    std::vector<snd_mixer_selem_channel_id_t> channels;
    // Channel ids can have gaps, so callers number the entries of this list: element n of the
    // interface is entry n - 1 here, not ALSA channel n - 1.
    for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c)
    {
        const auto id = static_cast<snd_mixer_selem_channel_id_t>(c);
        if (scope == MixerScope::input ? snd_mixer_selem_has_capture_channel(e, id)
                                       : snd_mixer_selem_has_playback_channel(e, id))
            channels.push_back(id);
    }
    return channels;
}

// Joined means that one volume value applies to all channels of the element. Such an element is
// what this back end offers as master, element 0.
bool isJoined(snd_mixer_elem_t* e, MixerScope scope)
{
    return scope == MixerScope::input ? snd_mixer_selem_has_capture_volume_joined(e) != 0
                                      : snd_mixer_selem_has_playback_volume_joined(e) != 0;
}

// Scales the raw value linearly within the element's range: with a range of 0 to 64, a raw 48
// reads as 0.75.
std::optional<float> readChannel(snd_mixer_elem_t* e, MixerScope scope, snd_mixer_selem_channel_id_t channel)
{
    long low = 0, high = 0, value = 0;
    const bool input = scope == MixerScope::input;
    // An empty range is refused as well, since the division below would be by zero.
    if ((input ? snd_mixer_selem_get_capture_volume_range(e, &low, &high)
               : snd_mixer_selem_get_playback_volume_range(e, &low, &high)) < 0 ||
        high <= low)
        return std::nullopt;
    if ((input ? snd_mixer_selem_get_capture_volume(e, channel, &value)
               : snd_mixer_selem_get_playback_volume(e, channel, &value)) < 0)
        return std::nullopt;
    return static_cast<float>(value - low) / static_cast<float>(high - low);
}

// Without a channel the value goes to all channels of the element.
bool writeChannel(snd_mixer_elem_t* e, MixerScope scope, std::optional<snd_mixer_selem_channel_id_t> channel,
                  float volume)
{
    long low = 0, high = 0;
    const bool input = scope == MixerScope::input;
    if ((input ? snd_mixer_selem_get_capture_volume_range(e, &low, &high)
               : snd_mixer_selem_get_playback_volume_range(e, &low, &high)) < 0)
        return false;
    // Clamped first, so the raw value stays in range, then rounded to a whole step: with a range
    // of 0 to 64, 0.3 gives 19.2 and is stored as 19, which reads back as about 0.297.
    const long value = low + std::lround(juce::jlimit(0.0f, 1.0f, volume) * static_cast<float>(high - low));
    if (!channel)
        return (input ? snd_mixer_selem_set_capture_volume_all(e, value)
                      : snd_mixer_selem_set_playback_volume_all(e, value)) >= 0;
    return (input ? snd_mixer_selem_set_capture_volume(e, *channel, value)
                  : snd_mixer_selem_set_playback_volume(e, *channel, value)) >= 0;
}

/** Runs a thread that waits for events of one mixer and reports them. */
class AlsaMixerWatch final : public MixerWatch
{
public:
    // The thread starts in the body, when the mixer, callback and event descriptor it uses are
    // already constructed. If the mixer or the descriptor could not be opened, no thread runs.
    AlsaMixerWatch(const juce::String& device, std::function<void()> callback)
        : mixer(device), onChange(std::move(callback)), wakeUp(eventfd(0, EFD_CLOEXEC))
    {
        if (mixer.get() != nullptr && wakeUp >= 0)
            thread = std::thread([this] { run(); });
    }

    // Returns only after the thread has ended, so no callback runs later. It must therefore not be
    // called from within the callback, where the thread would be joining itself.
    ~AlsaMixerWatch() override
    {
        // Set before the wake-up is written, so the thread finds it true when poll returns.
        stopping = true;
        if (wakeUp >= 0)
        {
            const std::uint64_t one = 1;
            // Makes the descriptor readable and so ends a poll that otherwise waits without a time
            // limit.
            [[maybe_unused]] const auto written = write(wakeUp, &one, sizeof one);
        }
        if (thread.joinable())
            thread.join();
        // Closed after the join, because the thread polls this descriptor until it ends.
        if (wakeUp >= 0)
            close(wakeUp);
    }

private:
    void run()
    {
        const int count = snd_mixer_poll_descriptors_count(mixer.get());
        if (count <= 0)
            return;
        // One slot more than the mixer needs; the last one holds the wake-up descriptor.
        std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
        snd_mixer_poll_descriptors(mixer.get(), fds.data(), static_cast<unsigned>(count));
        fds.back() = {wakeUp, POLLIN, 0};
        while (!stopping)
        {
            if (poll(fds.data(), fds.size(), -1) < 0)
            {
                // A signal only interrupted the wait, so polling goes on; any other error ends the
                // thread.
                if (errno == EINTR)
                    continue;
                return;
            }
            if (stopping)
                return;
            // Processing the events also updates the mixer's cached values. Several events handled
            // together lead to a single callback.
            if (snd_mixer_handle_events(mixer.get()) > 0)
                onChange();
        }
    }

    AlsaMixer mixer;
    std::function<void()> onChange;
    int wakeUp;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

/** ALSA's simple mixer, with the devices named as JUCE's ALSA device type names them. */
class AlsaMixerSystem final : public MixerSystem
{
public:
    std::vector<Device> listDevices() override
    {
        std::vector<Device> result;
        void** hints = nullptr;
        if (snd_device_name_hint(-1, "pcm", &hints) == 0)
        {
            // The hint array ends with a null pointer.
            for (auto** h = reinterpret_cast<char**>(hints); *h != nullptr; ++h)
            {
                const auto id = hint(*h, "NAME");
                // ALSA descriptions can span lines; they are joined into one because devices are
                // later looked up by this exact name.
                auto name = hint(*h, "DESC").replace("\n", "; ");
                if (id.isEmpty() || id == "null")
                    continue;
                if (name.isEmpty())
                    name = id;
                // PCMs of the same card share one control device and therefore one id, so ids in
                // this list are not unique.
                result.push_back({name, idFor(mixerDeviceFor(id))});
            }
            snd_device_name_free_hint(hints);
        }
        // JUCE lists the default device under these names when ALSA's hints leave it out.
        result.push_back({"Default ALSA Output", idFor("default")});
        result.push_back({"Default ALSA Input", idFor("default")});
        return result;
    }

    std::optional<int> getNumChannels(std::uint32_t device, MixerScope scope) override
    {
        AlsaMixer mixer(mixerName(device));
        if (mixer.get() == nullptr)
            return std::nullopt;
        auto* e = mixer.findVolumeElement(scope);
        // The mixer opened but has no volume in this direction: that is 0 channels, as opposed to
        // none for a mixer that did not open.
        return e == nullptr ? 0 : static_cast<int>(channelsOf(e, scope).size());
    }

    std::optional<float> readVolume(std::uint32_t device, MixerScope scope, int element) override
    {
        AlsaMixer mixer(mixerName(device));
        auto* e = mixer.findVolumeElement(scope);
        if (e == nullptr)
            return std::nullopt;
        const auto channels = channelsOf(e, scope);
        // Only a joined element has a master value, and any channel can supply it. Otherwise the
        // caller gets none and reads the channels one by one.
        if (element == 0)
            return isJoined(e, scope) && !channels.empty() ? readChannel(e, scope, channels.front())
                                                           : std::nullopt;
        if (element < 1 || element > static_cast<int>(channels.size()))
            return std::nullopt;
        return readChannel(e, scope, channels[static_cast<std::size_t>(element - 1)]);
    }

    bool canWriteVolume(std::uint32_t device, MixerScope scope, int element) override
    {
        AlsaMixer mixer(mixerName(device));
        auto* e = mixer.findVolumeElement(scope);
        // Element 0 is refused for unjoined elements, which sends VolumeControlImpl::setVolume to
        // the single channels.
        return e != nullptr && (element != 0 || isJoined(e, scope));
    }

    bool writeVolume(std::uint32_t device, MixerScope scope, int element, float volume) override
    {
        AlsaMixer mixer(mixerName(device));
        auto* e = mixer.findVolumeElement(scope);
        if (e == nullptr)
            return false;
        if (element == 0)
            return writeChannel(e, scope, std::nullopt, volume);
        const auto channels = channelsOf(e, scope);
        if (element < 1 || element > static_cast<int>(channels.size()))
            return false;
        return writeChannel(e, scope, channels[static_cast<std::size_t>(element - 1)], volume);
    }

    std::optional<bool> readMute(std::uint32_t device, MixerScope scope) override
    {
        AlsaMixer mixer(mixerName(device));
        auto* e = mixer.findVolumeElement(scope);
        const bool input = scope == MixerScope::input;
        if (e == nullptr ||
            !(input ? snd_mixer_selem_has_capture_switch(e) : snd_mixer_selem_has_playback_switch(e)))
            return std::nullopt;
        int on = 1;
        // The first channel's switch stands for the whole element; writeMute sets the switch of
        // all channels.
        const auto channel = channelsOf(e, scope);
        if (channel.empty() || (input ? snd_mixer_selem_get_capture_switch(e, channel.front(), &on)
                                      : snd_mixer_selem_get_playback_switch(e, channel.front(), &on)) < 0)
            return std::nullopt;
        return on == 0; // the switch is on when the sound passes
    }

    bool writeMute(std::uint32_t device, MixerScope scope, bool muted) override
    {
        AlsaMixer mixer(mixerName(device));
        auto* e = mixer.findVolumeElement(scope);
        if (e == nullptr)
            return false;
        const int on = muted ? 0 : 1;
        if (scope == MixerScope::input)
            return snd_mixer_selem_has_capture_switch(e) &&
                   snd_mixer_selem_set_capture_switch_all(e, on) >= 0;
        return snd_mixer_selem_has_playback_switch(e) && snd_mixer_selem_set_playback_switch_all(e, on) >= 0;
    }

    std::unique_ptr<MixerWatch> watch(std::uint32_t device, MixerScope scope,
                                      std::function<void()> onChange) override
    {
        {
            // Opened only to check that there is something to watch; the scope closes it before
            // the watch opens its own mixer.
            AlsaMixer mixer(mixerName(device));
            if (mixer.findVolumeElement(scope) == nullptr)
                return nullptr;
        }
        return std::make_unique<AlsaMixerWatch>(mixerName(device), std::move(onChange));
    }

private:
    // ALSA allocates the text and leaves freeing it to the caller. A hint that is absent becomes
    // an empty string, which listDevices checks for.
    static juce::String hint(const void* hints, const char* type)
    {
        char* text = snd_device_name_get_hint(hints, type);
        const auto result = juce::String::fromUTF8(text);
        ::free(text);
        return result;
    }

    /** The control device of a PCM id: its card ("front:CARD=PCH,DEV=0" gives "hw:CARD=PCH"), else
        the default mixer. */
    static juce::String mixerDeviceFor(const juce::String& pcmId)
    {
        // An id that ends after the card, such as "sysdefault:CARD=PCH", keeps the whole rest as
        // the card name; "default" has no card part and gives the default mixer.
        const auto card =
            pcmId.fromFirstOccurrenceOf("CARD=", false, false).upToFirstOccurrenceOf(",", false, false);
        return card.isEmpty() ? juce::String("default") : "hw:CARD=" + card;
    }

    // Finds or adds the name and returns its position plus one, so ids are never 0. Entries are
    // not removed, so ids stay valid: "default" added first is 1, "hw:CARD=PCH" is then 2, and
    // "default" asked for again is still 1.
    std::uint32_t idFor(const juce::String& mixerDevice)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const int index = mixerDevices.indexOf(mixerDevice);
        if (index >= 0)
            return static_cast<std::uint32_t>(index + 1);
        mixerDevices.add(mixerDevice);
        return static_cast<std::uint32_t>(mixerDevices.size());
    }

    // Undoes idFor. The string is returned by value, so it can be used after the lock is released.
    juce::String mixerName(std::uint32_t id)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return mixerDevices[static_cast<int>(id) - 1];
    }

    std::mutex mutex;
    juce::StringArray mixerDevices;
};
} // namespace

MixerSystem& systemMixer()
{
    // Created on first use. All callers share this one instance, so an id from one listing also
    // works in later calls made elsewhere.
    static AlsaMixerSystem mixer;
    return mixer;
}

} // namespace ovrin::audio
