// The virtual device as a sink of the user's sound server (PulseAudio, or PipeWire's pulse
// layer): capdrv keeps a null sink named kVirtualSinkName, described kVirtualDeviceName, records what the server mixes into it (its monitor), forwards that to the real
// sink the user hears and hands it to the bridge library as the ALSA virtual device does.
//
// A stream, for the bridge, is programs playing into the sink, as the server reports its streams
// (sink inputs) and whether they are paused: it begins with the first sound after a program
// started playing while none did (StartMapping), holds every buffer from there on, the silence
// programs play included, and ends when no program plays any more and what they played has come
// through, or when the sink is suspended or the connection to the server is lost (StopMapping).
// While no program plays, nothing reaches the bridge. Without a server nothing happens; the sink
// keeps trying to reach one, so it comes back by itself when the server (re)starts. A sink left
// behind by a capdrv that was killed is taken over, not doubled.
#pragma once

#include <memory>
#include <string>

class ServerSink {
public:
    ServerSink();
    ~ServerSink(); // Stop()
    ServerSink(const ServerSink&) = delete;
    ServerSink& operator=(const ServerSink&) = delete;

    // Starts the sink's own threads; `realDevice` is the RealDevice setting. False only when
    // the threads cannot be started (*error says why); no server is not an error.
    bool Start(const std::string& realDevice, std::string* error);
    // RealDevice changed: the sound goes on to the sink it names from now on.
    void SetRealDevice(const std::string& realDevice);
    // Gives the server its earlier default sink back where ours was the default, removes our
    // sink and ends the threads. The bridge sees a stream end if one was running.
    void Stop();

    class Worker;

private:
    std::unique_ptr<Worker> m_worker;
};

// Removes a sink of ours that no capdrv keeps any more (capdrv --uninstall), giving back the
// earlier default sink first. True when there was none or it was removed; *message says what
// happened. Does nothing when no server runs.
bool RemoveServerSink(std::string* message);
