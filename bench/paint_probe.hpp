// Catches the first painted frame of a window and reports, as one JSON line, how long after
// the parent's launch stamp (BENCH_T0_NS, CLOCK_MONOTONIC) it was done, and the memory held.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include "bench_util.hpp"

namespace bench {

inline std::int64_t launch_stamp_ns() {
    const char* stamp = std::getenv("BENCH_T0_NS");
    if (stamp == nullptr) {
        std::fprintf(stderr, "BENCH_T0_NS is not set\n");
        std::_Exit(2);
    }
    return std::stoll(stamp);
}

class FirstFrameProbe : public QObject {
  public:
    // `main_entry_ns` is the monotonic time taken at the top of main, to split loading the
    // program from building the window.
    FirstFrameProbe(QWidget* window, std::int64_t main_entry_ns)
        : launch_ns_(launch_stamp_ns()), main_entry_ns_(main_entry_ns) {
        window->installEventFilter(this);
        // A window that never paints must not hang the run.
        QTimer::singleShot(60000, [] {
            std::fprintf(stderr, "no frame was painted within 60 s\n");
            std::_Exit(3);
        });
    }

    void mark_shown() { shown_ns_ = monotonic_ns(); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // The window is painted first, then its children, and the frame is flushed in the
            // same pass; a zero timer runs once that pass is over.
            QTimer::singleShot(0, this, &FirstFrameProbe::report);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    void report() {
        const std::int64_t now = monotonic_ns();
        const Memory memory = memory_now();
        std::printf(
            "{\"paint\":%.9f,\"main_entry\":%.9f,\"shown\":%.9f,\"rss_kib\":%ld,"
            "\"hwm_kib\":%ld}\n",
            static_cast<double>(now - launch_ns_) / 1e9,
            static_cast<double>(main_entry_ns_ - launch_ns_) / 1e9,
            static_cast<double>(shown_ns_ - launch_ns_) / 1e9, memory.rss_kib, memory.hwm_kib);
        std::fflush(stdout);
        // Tearing the window down is not part of the measure.
        std::_Exit(0);
    }

    std::int64_t launch_ns_;
    std::int64_t main_entry_ns_;
    std::int64_t shown_ns_ = 0;
    bool seen_ = false;
};

}  // namespace bench
