// A one-line progress bar on standard error, redrawn in place, for people at a terminal.
#pragma once

#include <chrono>
#include <string>

#include "fatsift/types.h"

namespace fatsift {

// The line for `label`, `fraction` done (0 to 1, clamped) and a detail text, fitted to
// `width` columns: "label [#####.....]  42%  detail". The label and detail are cut (at a
// UTF-8 character boundary) to make room; a width too small for a bar gives the texts alone.
std::string RenderProgressLine(const std::string& label, double fraction, const std::string& detail,
                               unsigned width);

class ProgressBar {
public:
    // Draws only when `enabled` and file descriptor `fd` is a terminal.
    ProgressBar(bool enabled, int fd = 2);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    bool active() const { return active_; }

    // Shows the state; redrawn at most every 100 ms unless the label changes.
    void Update(const std::string& label, double fraction, const std::string& detail);
    // Removes the line, so that other output starts on a clean line.
    void Clear();

private:
    void Draw(const std::string& line);

    bool active_;
    int fd_;
    bool shown_ = false;
    std::string label_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace fatsift
