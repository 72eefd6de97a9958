#pragma once
// Runs the built program with arguments and captures what it prints.

#include <string>
#include <vector>

namespace vantrel::e2e {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

RunResult run_vantrel(const std::vector<std::string>& args,
                const std::vector<std::string>& extra_env = {});

}  // namespace vantrel::e2e
