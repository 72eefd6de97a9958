#pragma once
// The scheduler's account of every thread of this process: time on a CPU and
// time runnable but waiting for one (the toll of a busy machine), by thread
// name. Two snapshots around a run say where its CPU time went.

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace vantrel::bench {

struct ThreadTime {
    std::string name;
    uint64_t run_ns = 0;
    uint64_t wait_ns = 0;
};

// Keyed by thread id; threads that ended are missing.
inline std::map<int, ThreadTime> thread_times() {
    std::map<int, ThreadTime> out;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        ThreadTime t;
        if (FILE* f = std::fopen((base + "/schedstat").c_str(), "r")) {
            unsigned long long run = 0, wait = 0;
            if (std::fscanf(f, "%llu %llu", &run, &wait) == 2) {
                t.run_ns = run;
                t.wait_ns = wait;
            }
            std::fclose(f);
        }
        if (FILE* f = std::fopen((base + "/comm").c_str(), "r")) {
            char buf[64] = {};
            if (std::fgets(buf, sizeof buf, f)) {
                t.name = buf;
                while (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
            }
            std::fclose(f);
        }
        out[std::atoi(e->d_name)] = t;
    }
    closedir(dir);
    return out;
}

// What each thread alive at `after` ran and waited since `before` (a thread
// that started in between counts from zero).
inline std::map<int, ThreadTime> thread_times_since(const std::map<int, ThreadTime>& before,
                                                    const std::map<int, ThreadTime>& after) {
    std::map<int, ThreadTime> out;
    for (const auto& [tid, t] : after) {
        ThreadTime d = t;
        if (auto it = before.find(tid); it != before.end()) {
            d.run_ns -= it->second.run_ns;
            d.wait_ns -= it->second.wait_ns;
        }
        out[tid] = d;
    }
    return out;
}

}  // namespace vantrel::bench
