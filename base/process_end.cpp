#include "base/process_end.h"

#include <mutex>

namespace vantrel::base {

namespace {
std::mutex& mutex() {
    static std::mutex m;
    return m;
}
// Never destroyed: it is read on the way out, after static destruction began.
std::optional<std::string>& first() {
    static auto* cell = new std::optional<std::string>();
    return *cell;
}
}  // namespace

void note_left_running_at_exit(std::string_view what) {
    std::lock_guard lock(mutex());
    if (!first()) first() = std::string(what);
}

std::optional<std::string> left_running_at_exit() {
    std::lock_guard lock(mutex());
    return first();
}

}  // namespace vantrel::base
