/*
 * Counts the cores in the first calling thread's affinity mask, once per process.
 */
#include <sched.h>

#include <algorithm>
#include <thread>

#include "platform/parallelWork.h"

size_t usableCores() {
    static const size_t cores = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0) {
            return size_t(std::max(1, CPU_COUNT(&set)));
        }
        // hardware_concurrency may return 0 when unknown, hence the floor of 1.
        return size_t(std::max(1u, std::thread::hardware_concurrency()));
    }();
    return cores;
}
