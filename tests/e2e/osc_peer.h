#pragma once
// The other side of the show's OSC on 127.0.0.1, with liblo's own tools:
// oscsend for what a controller sends, oscdump for what the show sends back.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vantrel::e2e {

// A UDP port on 127.0.0.1 that nothing holds at the moment of asking.
uint16_t free_udp_port();
bool udp_port_taken(uint16_t port);

// Sends one message with oscsend ("f 1"); false when oscsend failed.
bool oscsend(uint16_t port, const std::string& address, const std::string& args);

// oscdump listening on a port, its lines in a file; stopped with the object.
class Oscdump {
  public:
    explicit Oscdump(uint16_t port);
    ~Oscdump();
    Oscdump(const Oscdump&) = delete;
    Oscdump& operator=(const Oscdump&) = delete;
    std::string text() const;
    // Waits until the text holds `line`, after byte `from`; where it starts.
    std::optional<size_t> wait_for(const std::string& line, size_t from = 0,
                                   std::chrono::seconds wait = std::chrono::seconds(20)) const;
    size_t count(const std::string& line) const;

  private:
    std::filesystem::path path_;
    pid_t pid_ = -1;
};

// Settings in the data folder that make the show listen on `port` and send
// its feedback to `feedback_port`; false when they could not be written.
bool enable_osc(const std::filesystem::path& data_dir, uint16_t port, uint16_t feedback_port);
// The same listening on `port`, with no feedback sent.
bool enable_osc_without_feedback(const std::filesystem::path& data_dir, uint16_t port);

}  // namespace vantrel::e2e
