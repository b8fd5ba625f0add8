/*
 * Runs a callable for a given number of rounds on the steady clock and returns the shortest; zero
 * rounds give back the 1e300 start value.
 */
#pragma once
// Best-of-N wall time of a callable, in microseconds.
#include <chrono>
#include <cstdio>

template <typename F>
double best_micros(int rounds, F&& f) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const auto stop = std::chrono::steady_clock::now();
        const double us = std::chrono::duration<double, std::micro>(stop - start).count();
        if (us < best) best = us;
    }
    return best;
}
