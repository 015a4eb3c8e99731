// What the window's benches share: a timing of one action on the window's
// thread, with the events it leaves.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>

namespace lumivex::test {

// Milliseconds `f` and the events it posted keep the window's thread.
template <typename F>
double timed_ms(F f) {
    QElapsedTimer t;
    t.start();
    f();
    QApplication::processEvents();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// The number of frames the bench is asked for (its first argument), else 1900.
inline int frames_asked(int argc, char** argv) {
    return argc > 1 ? std::atoi(argv[1]) : 1900;
}

}  // namespace lumivex::test
