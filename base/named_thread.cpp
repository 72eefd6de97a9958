/*
 * Stores a thread's full name in thread-local storage and hands the kernel a shortened copy.
 */
#include "base/named_thread.h"

#include <pthread.h>

#include "base/debug_format.h"
#include "base/log.h"

namespace vantrel::base {

namespace {
// Each thread has its own copy, so no lock is needed, but a reference to it must not outlive the
// thread.
thread_local std::string g_thread_name;
}

const std::string& current_thread_name() {
    return g_thread_name;
}

std::string os_thread_name(std::string_view name) {
    if (name.size() <= 15) return std::string(name);
    // Index 15 is the first byte dropped; it exists because shorter names returned above.
    size_t cut = 15;
    // Step back over UTF-8 continuation bytes so a character is not split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string name) {
    detail::name_this_thread(name);
}

namespace detail {
void name_this_thread(const std::string& name) {
    g_thread_name = name;
    // Linux refuses names over 15 bytes, hence the cut first.
    pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
}
void log_detached(const std::string& name, std::string_view reason) {
    VLOG_DEBUG("vantrel::thread", "thread {} left running: {}", debug_str(name), reason);
}
}  // namespace detail

}  // namespace vantrel::base
