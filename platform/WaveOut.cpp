#include "WaveOut.h"

#include "AlsaConfiguration.h"
#include "VirtualDevice.h"
#ifndef WH_WITHOUT_SOUND_SERVER
#include "ServerSinks.h"
#endif

#include <algorithm>
#include <alsa/asoundlib.h>
#include <cstring>
#include <mutex>

namespace {

constexpr UINT kFormatsAll = 0x00000FFF; // every WAVE_FORMAT_ of 8 and 16 bits
constexpr UINT kRealDeviceVersion = (SND_LIB_MAJOR << 8) | SND_LIB_MINOR;

std::mutex listMutex;
std::shared_ptr<WaveOutDeviceList> installedList;
// The innermost WaveOutDeviceSnapshot of this thread, if any.
thread_local const std::vector<WaveOutDevice>* threadSnapshot = nullptr;

// How far before the 31st character a blank may lie for the cut to fall between words.
constexpr std::size_t kWordCutReach = 10;

// ALSA's and alsa-plugins' own helper PCMs: converters that play into another device, and
// devices that discard the sound or serve another sound system. None is an output a user
// chooses, though each carries a description.
constexpr const char* kHelperPcms[] = {
    "null", "lavrate", "samplerate", "speexrate", "speex", "upmix", "vdownmix", "jack", "oss", "a52", "usbstream",
};

// The variants ALSA offers for one sound card device, best first: each is the same device (one
// description), so only the best one is listed.
constexpr const char* kCardVariants[] = {"sysdefault", "default", "plughw", "dmix", "front", "hw"};

std::string BaseName(const std::string& pcmName) { return pcmName.substr(0, pcmName.find(':')); }

bool IsCardDevice(const std::string& pcmName)
{
    const std::size_t colon = pcmName.find(':');
    return colon != std::string::npos && pcmName.find("CARD=", colon) != std::string::npos;
}

std::size_t VariantRank(const std::string& pcmName)
{
    const std::string base = BaseName(pcmName);
    std::size_t rank = 0;
    while (rank < std::size(kCardVariants) && base != kCardVariants[rank])
        ++rank;
    return rank;
}

// The "driver_version" field of pcm.<name> in ALSA's configuration, or the default.
UINT DriverVersionOf(const std::string& pcmName)
{
    snd_config_t* node = nullptr;
    std::string key = "waveout_driver_version." + pcmName;
    if (snd_config_update() < 0 || snd_config == nullptr || snd_config_search(snd_config, key.c_str(), &node) < 0)
        return kRealDeviceVersion;
    long value = 0;
    if (snd_config_get_integer(node, &value) < 0)
        return kRealDeviceVersion;
    return static_cast<UINT>(value);
}

std::vector<PcmHint> AlsaPlaybackHints()
{
    std::vector<PcmHint> found;
    void** hints = nullptr;
    // ALSA reads the hints from the files as they are now; the driver versions come from the
    // shared tree, which is dropped so that they do too (a device chooser may have changed them).
    ForgetSharedAlsaConfiguration();
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr)
        return found;
    for (void** hint = hints; *hint != nullptr; ++hint) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        char* description = snd_device_name_get_hint(*hint, "DESC");
        char* direction = snd_device_name_get_hint(*hint, "IOID");
        const bool playback = direction == nullptr || std::strcmp(direction, "Output") == 0;
        if (name != nullptr && description != nullptr && playback)
            found.push_back({name, description});
        std::free(name);
        std::free(description);
        std::free(direction);
    }
    snd_device_name_free_hint(hints);
    return found;
}

std::vector<WaveOutDevice> AlsaDevices()
{
    std::vector<WaveOutDevice> devices;
    for (const PcmHint& hint : OutputHints(AlsaPlaybackHints())) {
        WaveOutDevice device;
        device.pcmName = hint.name;
        device.productName = DeviceListName(hint.description);
        device.driverVersion = DriverVersionOf(hint.name);
        devices.push_back(std::move(device));
    }
    return devices;
}

#ifndef WH_WITHOUT_SOUND_SERVER
// The server's sinks as devices; false when no server answered.
bool ServerDevices(std::vector<WaveOutDevice>* devices)
{
    const ServerSinkList list = ReadServerSinks();
    if (list.answer != ServerAnswer::Answered)
        return false;
    for (const ServerSinkInfo& sink : list.sinks) {
        WaveOutDevice device;
        device.sinkName = sink.name;
        if (sink.name == kVirtualSinkName) {
            // The ALSA virtual device forwards into the server's real sink, so it is the PCM
            // that plays into this sink without recording itself twice.
            device.pcmName = kVirtualPcmName;
            device.productName = kVirtualDeviceName;
            device.driverVersion = kVirtualDeviceVersion;
        } else {
            device.pcmName = "pulse:" + sink.name;
            device.productName = DeviceListName(sink.description);
            device.driverVersion = kRealDeviceVersion;
        }
        devices->push_back(std::move(device));
    }
    return true;
}
#endif

} // namespace

std::string DeviceListName(const std::string& description)
{
    constexpr std::size_t kMost = MAXPNAMELEN - 1;
    std::string name = description.substr(0, description.find('\n'));
    if (name.size() <= kMost)
        return name;
    std::size_t cut = kMost;
    if (name[kMost] != ' ') {
        const std::size_t blank = name.rfind(' ', kMost - 1);
        if (blank != std::string::npos && blank > 0 && kMost - blank <= kWordCutReach)
            cut = blank;
    }
    name.resize(cut);
    // A cut between words leaves no separator hanging at the end ("Card," or "DSP (").
    while (name.size() > 1 && std::strchr(" ,;:-(/", name.back()) != nullptr)
        name.pop_back();
    return name;
}

std::vector<PcmHint> OutputHints(const std::vector<PcmHint>& hints)
{
    std::vector<PcmHint> outputs;
    for (const PcmHint& hint : hints) {
        // "default" is the preferred device itself, not a device of its own.
        const std::string base = BaseName(hint.name);
        if (hint.name == "default" ||
            std::find(std::begin(kHelperPcms), std::end(kHelperPcms), base) != std::end(kHelperPcms))
            continue;
        if (IsCardDevice(hint.name)) {
            const std::string product = DeviceListName(hint.description);
            auto same = std::find_if(outputs.begin(), outputs.end(), [&](const PcmHint& listed) {
                return IsCardDevice(listed.name) && DeviceListName(listed.description) == product;
            });
            if (same != outputs.end()) {
                if (VariantRank(hint.name) < VariantRank(same->name))
                    *same = hint;
                continue;
            }
        }
        outputs.push_back(hint);
    }
    return outputs;
}

std::vector<WaveOutDevice> PlaybackDevices()
{
    if (threadSnapshot != nullptr)
        return *threadSnapshot;
    std::shared_ptr<WaveOutDeviceList> list;
    {
        std::lock_guard lock(listMutex);
        list = installedList;
    }
    if (list)
        return list->Devices();
#ifndef WH_WITHOUT_SOUND_SERVER
    std::vector<WaveOutDevice> devices;
    if (ServerDevices(&devices))
        return devices;
#endif
    return AlsaDevices();
}

WaveOutDeviceSnapshot::WaveOutDeviceSnapshot() : m_devices(PlaybackDevices()), m_outer(threadSnapshot)
{
    threadSnapshot = &m_devices;
}

WaveOutDeviceSnapshot::~WaveOutDeviceSnapshot() { threadSnapshot = m_outer; }

void SetWaveOutDeviceList(std::shared_ptr<WaveOutDeviceList> list)
{
    std::lock_guard lock(listMutex);
    installedList = std::move(list);
}

UINT waveOutGetNumDevs()
{
    return static_cast<UINT>(PlaybackDevices().size());
}

MMRESULT waveOutGetDevCapsA(std::uintptr_t deviceId, WAVEOUTCAPSA* caps, UINT size)
{
    if (caps == nullptr || size < sizeof(WAVEOUTCAPSA))
        return MMSYSERR_INVALPARAM;
    std::vector<WaveOutDevice> devices = PlaybackDevices();
    if (deviceId >= devices.size())
        return MMSYSERR_BADDEVICEID;
    const WaveOutDevice& device = devices[deviceId];
    if (device.capsError != MMSYSERR_NOERROR)
        return device.capsError;
    std::memset(caps, 0, sizeof *caps);
    caps->wMid = 1;
    caps->wPid = static_cast<WORD>(deviceId + 1);
    caps->vDriverVersion = device.driverVersion;
    std::memcpy(caps->szPname, device.productName.data(), std::min(MAXPNAMELEN, device.productName.size()));
    caps->dwFormats = kFormatsAll;
    caps->wChannels = 2;
    caps->dwSupport = device.support;
    return MMSYSERR_NOERROR;
}
