/*
 * Draws progress on a terminal by rewriting a single line in place. Update limits how often that
 * happens, reads the terminal's width for each draw, has RenderProgressLine fit the text and
 * passes it to Draw. The shown_ flag records whether a line is on screen, so Clear erases only
 * when needed and the next Update draws at once. When the bar is disabled or the descriptor is not
 * a terminal, nothing is written.
 */
#include "cli/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fatsift {

namespace {

constexpr unsigned kDefaultWidth = 80;
constexpr unsigned kMinBarWidth = 10;
constexpr unsigned kMaxBarWidth = 40;

// Columns of UTF-8 text, counting each character as one.
std::size_t Columns(const std::string& text) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only the others are counted: a
    // two-byte letter is one column.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The first `columns` characters of `text`.
std::string FitColumns(const std::string& text, std::size_t columns) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // The cut falls before the first byte of the next character, so no character is split.
            if (seen == columns) {
                return text.substr(0, i);
            }
            ++seen;
        }
    }
    return text;
}

unsigned TerminalWidth(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return kDefaultWidth;
}

}  // namespace

std::string RenderProgressLine(const std::string& label, double fraction, const std::string& detail,
                               unsigned width) {
    // Written as a negation so that NaN, which fails every comparison, also becomes 0.
    if (!(fraction >= 0)) {
        fraction = 0;
    }
    fraction = std::min(fraction, 1.0);
    char percentText[16];
    std::snprintf(percentText, sizeof percentText, "%3d%%",
                  static_cast<int>(std::floor(fraction * 100)));

    // "label [bar] NNN%  detail", one column short of the width so that the terminal does
    // not wrap. The brackets, their spaces and the percentage take 8 columns.
    constexpr std::size_t kFixed = 8;
    const std::size_t room = width > 1 ? width - 1 : 0;
    if (room < kFixed + kMinBarWidth) {
        return FitColumns(detail.empty() ? label : label + "  " + detail, room);
    }
    const std::size_t available = room - kFixed;
    std::string shownLabel = label;
    std::string shownDetail = detail;
    const std::size_t labelColumns = Columns(label);
    std::size_t detailColumns = detail.empty() ? 0 : Columns(detail) + 2;
    // The bar takes what the texts leave, within 10 to 40 columns. With a label of 10 columns and
    // a detail of 20, plus 2 spaces, width 80 leaves 71 and the bar gets 39. Width 40 leaves 31,
    // so the bar gets its minimum of 10 and the texts share 21: the label stays whole and the
    // detail is cut to 9.
    const std::size_t wantedBar =
        available > labelColumns + detailColumns ? available - labelColumns - detailColumns : 0;
    const std::size_t barWidth = std::clamp<std::size_t>(wantedBar, kMinBarWidth, kMaxBarWidth);
    const std::size_t textRoom = available - barWidth;
    if (labelColumns + detailColumns > textRoom) {
        // The detail gives way first, then the label.
        const std::size_t detailRoom = textRoom > labelColumns ? textRoom - labelColumns : 0;
        shownDetail = detailRoom > 2 ? FitColumns(detail, detailRoom - 2) : "";
        detailColumns = shownDetail.empty() ? 0 : Columns(shownDetail) + 2;
        shownLabel = FitColumns(label, textRoom - detailColumns);
    }
    // Rounded down like the percentage: 0.999 over 40 columns fills 39 and shows 99%.
    const auto filled =
        static_cast<std::size_t>(std::floor(fraction * static_cast<double>(barWidth)));
    std::string line = shownLabel + " [" + std::string(filled, '#') +
                       std::string(barWidth - filled, '.') + "] " + percentText;
    if (!shownDetail.empty()) {
        line += "  " + shownDetail;
    }
    return line;
}

ProgressBar::ProgressBar(bool enabled, int fd) : active_(enabled && isatty(fd) == 1), fd_(fd) {}

ProgressBar::~ProgressBar() {
    Clear();
}

void ProgressBar::Update(const std::string& label, double fraction, const std::string& detail) {
    if (!active_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The same label is redrawn at most ten times a second; a new label, or a line that was
    // cleared, is drawn at once.
    if (shown_ && label == label_ && now - lastDraw_ < std::chrono::milliseconds(100)) {
        return;
    }
    label_ = label;
    lastDraw_ = now;
    Draw(RenderProgressLine(label, fraction, detail, TerminalWidth(fd_)));
}

void ProgressBar::Clear() {
    if (active_ && shown_) {
        Draw("");
        shown_ = false;
    }
}

void ProgressBar::Draw(const std::string& line) {
    // Back to the line's start, the new text, and the rest of the old line erased.
    const std::string text = "\r" + line + "\033[K";
    // A failed or partial write is ignored, and the next draw starts again from the first column.
    const ssize_t written = write(fd_, text.data(), text.size());
    (void)written;
    shown_ = !line.empty();
}

}  // namespace fatsift
