// A waveOut device list a test sets up in place of ALSA's (install it with
// SetWaveOutDeviceList).
#pragma once

#include "WaveOut.h"

#include <vector>

class FakeWaveOutDevices : public WaveOutDeviceList {
public:
    explicit FakeWaveOutDevices(std::vector<WaveOutDevice> devices) : m_devices(std::move(devices)) {}
    std::vector<WaveOutDevice> Devices() override
    {
        ++reads;
        return m_devices;
    }

    // How often the list was read.
    int reads = 0;

private:
    std::vector<WaveOutDevice> m_devices;
};
