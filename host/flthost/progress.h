// The progress bar of an extraction, drawn on standard error when it is a
// terminal:
//
//    47% [##############                ] 31.2 MiB  12.5 MiB/s  dir/member.bin
//
// The percentage is the plug-in's for a tar member (it knows the member's
// size). For a compressed file that holds no tar archive the plug-in can
// only estimate, so the bar follows the share of the input file that the
// plug-in has read instead. The bytes written are shown throughout, the
// rate once the work has lasted a second. The bar is redrawn when the
// percentage changes, and a few times a second for the figures.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "session.h"
#include "streams.h"
#include "tarflt.h"

namespace flthost {

class ProgressBar {
public:
    struct Setup {
        bool show = false;                          // draw at all
        std::string_view label;                     // the member's path
        const host::StreamCounts *written = nullptr;  // the output's counts
        const host::Session *followInput = nullptr;   // not null: the input's share is the
                                                      // percentage
    };
    // Becomes the bar that Callback reports to.
    explicit ProgressBar(const Setup &setup);
    // Clears the bar from the terminal.
    ~ProgressBar();
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    // The plug-in's progress callback: draws the active bar and answers 1
    // (stop) after a Ctrl-C.
    static uint16_t FLT_CALL Callback(uint32_t value, uint32_t percent);

private:
    using Clock = std::chrono::steady_clock;

    Setup setup_;
    std::string label_;             // made safe for the terminal
    Clock::time_point start_, lastDraw_;
    int lastPercent_ = -1;
    uint64_t lastBytes_ = 0;
    size_t drawnCells_ = 0;         // length of the line on the terminal now

    void Report(uint32_t percent);
    void Draw(unsigned percent, uint64_t bytes, Clock::time_point now);
};

// "812 B", "12.3 KiB", "31.2 MiB", "1.25 GiB".
std::string FormatBytes(uint64_t bytes);

}  // namespace flthost
