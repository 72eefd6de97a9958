#pragma once
// The options of a command run by hand (the benches over the whole program):
// each option is "--name VALUE"; anything else stops the command with its
// usage line.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string_view>

namespace vantrel::e2e {

struct CommandOption {
    std::string_view name;
    std::function<void(const char*)> read;
};

// Stores the value as written.
template <class T>
std::function<void(const char*)> value_into(T& field) {
    return [&field](const char* v) { field = v; };
}
// A whole count, 1 at the least.
inline std::function<void(const char*)> count_into(int& field) {
    return [&field](const char* v) { field = std::max(1, std::atoi(v)); };
}

// False, after printing `usage`, on an unknown option or one without a value.
inline bool read_command_options(int argc, char** argv,
                                 std::initializer_list<CommandOption> options, const char* usage) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const auto it = std::ranges::find(options, a, &CommandOption::name);
        if (it == options.end() || i + 1 >= argc) {
            std::fprintf(stderr, "%s\n", usage);
            return false;
        }
        it->read(argv[++i]);
    }
    return true;
}

}  // namespace vantrel::e2e
