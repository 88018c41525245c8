#pragma once

// Internals of TcpDeviceSimulator shared by its source files.
#include "TcpDeviceSimulator.h"

#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace velumo::tcpsim
{

struct TcpDeviceSimulator::Client
{
    int fd = -1;
    std::mutex sendLock;
    std::atomic<bool> open{true};
    /** Set by the client's thread as its last step: the thread can be joined and the socket closed. */
    std::atomic<bool> finished{false};
    std::thread thread;
    SimFrameDecoder decoder;

    void close()
    {
        const std::lock_guard guard(sendLock);
        if (open.exchange(false))
            ::shutdown(fd, SHUT_RDWR);
    }
};

struct TcpDeviceSimulator::DeviceState
{
    float volume = 0.5f;
    std::map<std::uint32_t, float> attenuation;
    bool filtering = true;
    std::uint32_t activeSlot = 0;
    bool measuring = false;
    std::uint32_t measurementRate = 48000;
    bool streaming = false;
    std::chrono::steady_clock::time_point playingUntil{};
    std::map<std::string, int> received;
    int badFrames = 0;
    std::uint32_t loadSlot = 0;
    std::map<std::uint32_t, std::vector<ovrinio::FilterChannel>> channels;
    std::map<std::uint32_t, ovrinio::Filter> filters; // the Filter of each slot's last LoadFilter
    std::map<std::pair<std::uint32_t, std::uint32_t>, Bytes> blocks;
    std::map<std::pair<std::uint32_t, std::uint32_t>, ovrinio::FilterData> blockHeaders;
    std::pair<std::uint32_t, std::uint32_t> currentBlock{~0u, 0};
    std::uint32_t currentBlockSize = 0;
    int chunkIndex = 0;
    int chunkRefusals = 0;
    int filterDataMessages = 0; // since the last LoadFilter
    std::vector<float> lastRecording;
};

} // namespace velumo::tcpsim
