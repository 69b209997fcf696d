// Real browsers need a display: the suite runs under its own Xvfb (scripts/with_xvfb.sh),
// and the window test shows the real window there. The process is a child subreaper so no
// browser helper escapes the end of its test.
#include <sys/prctl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <gtest/gtest.h>
#include <QApplication>

#include "real_env.hpp"

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr) {
        std::cerr << "real_browser_tests needs a display; run it under scripts/with_xvfb.sh\n";
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    tolvane::real::end_all_browsers();
    for (auto [family, times] : tolvane::real::first_request_times()) {
        std::sort(times.begin(), times.end());
        std::printf(
            "[timing] %s: time to first request over %zu launches: min %.2f s, median "
            "%.2f s, max %.2f s\n",
            family.c_str(), times.size(), times.front(), times[times.size() / 2], times.back());
    }
    return status;
}
