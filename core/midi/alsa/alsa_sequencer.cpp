/*
 * Finds MIDI input ports through the ALSA sequencer, connects to them, opens the way back to a
 * recognised controller, and watches for ports that come and go. Opening devices lists the ports,
 * then gives each its own client and reading thread, all feeding one shared queue; the connected
 * ports' names decide the controller model and so the output. Presence checks and the watch build
 * on the same listing. Each thread polls an eventfd beside its sequencer, and the owner's
 * destructor writes to it and joins before the handles go. Errors travel as text in std::expected.
 */
#include "core/midi/alsa/alsa_sequencer.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/unique_fd.h"
#include "core/midi/alsa/alsa_handles.h"

namespace vantrel::core::midi::alsa {

using app::ControllerModel;

namespace {

constexpr std::string_view INPUT_LOG_TARGET = "vantrel_core::midi::input";
constexpr std::string_view OUTPUT_LOG_TARGET = "vantrel_core::midi::output";
constexpr std::string_view PROBE_LOG_TARGET = "vantrel_core::midi::probe";
constexpr const char* CLIENT_NAME = "vantrel";
constexpr size_t INPUT_POOL = 2000;

// Numbers the output clients of this process. Together with the process id it makes each client
// name unique, which connect_output relies on to find its own port again.
std::atomic<uint64_t> OUTPUT_COUNTER{0};

std::string alsa_error(int err) {
    return snd_strerror(err);
}

// The library writes its own line to the error stream on every failed open
// (with no sequencer: one every probe, all show long). Our own message says
// what failed, once and then at a slow rate; the library's goes to debug.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void alsa_library_message(const char* file, int line, const char* function, int err,
                          const char* format, ...) {
    char text[512] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    VLOG_DEBUG(PROBE_LOG_TARGET, "ALSA {}:{} ({}): {}{}", file ? file : "", line,
               function ? function : "", text, err ? fmt::format(": {}", snd_strerror(err)) : "");
}
#pragma GCC diagnostic pop

std::expected<Seq, std::string> open_client(const std::string& name) {
    // The handler is process-wide, so it is set once, ahead of the first open that could fail.
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(alsa_library_message); });
    snd_seq_t* s = nullptr;
    // Non-blocking mode makes snd_seq_event_input return -EAGAIN when nothing is left; both drain
    // loops need that to end.
    if (const int err = snd_seq_open(&s, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK); err < 0)
        return std::unexpected(
            fmt::format("could not open the ALSA sequencer: {}", alsa_error(err)));
    Seq seq(s);
    snd_seq_set_client_name(s, name.c_str());
    return seq;
}

// The address serves to connect; the identity serves to compare and to show.
struct ListedPort {
    snd_seq_addr_t addr;
    MidiPortIdentity identity;
};

// A client this program opens: the probes' and inputs' "vantrel", the
// outputs' "vantrel-out-…" and the watch's "vantrel-ports".
bool program_client(snd_seq_client_info_t* client, pid_t pid) {
    // A pid of zero or less turns the exclusion off. A client of the same name in another process
    // is not ours and stays listed.
    if (pid <= 0 || snd_seq_client_info_get_pid(client) != pid) return false;
    const char* name = snd_seq_client_info_get_name(client);
    const std::string_view n = name ? name : "";
    // The hyphen keeps a longer name that merely begins with the same letters from matching.
    return n == CLIENT_NAME || n.starts_with(fmt::format("{}-", CLIENT_NAME));
}

// Ports of other clients whose capabilities include `caps`, leaving out the
// program's own clients in process `program_pid` when it is positive.
std::vector<ListedPort> list_ports(snd_seq_t* seq, unsigned caps, pid_t program_pid = 0) {
    std::vector<ListedPort> out;
    const int self = snd_seq_client_id(seq);
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // -1 places the query before the first client, as each call moves on to the next higher
    // number. The port query below is rewound the same way for every client.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        const int c = snd_seq_client_info_get_client(client);
        // The system client's ports are no devices, and the client doing the listing never sees
        // its own ports. connect_output has to work around the latter.
        if (c == SND_SEQ_CLIENT_SYSTEM || c == self) continue;
        if (program_client(client, program_pid)) continue;
        snd_seq_port_info_set_client(port, c);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            // All bits in caps must be set: a port that can be read but not subscribed to is of no
            // use here.
            if ((snd_seq_port_info_get_capability(port) & caps) != caps) continue;
            // Such ports ask not to be offered to others.
            if (snd_seq_port_info_get_capability(port) & SND_SEQ_PORT_CAP_NO_EXPORT) continue;
            // Copied out, because the next query overwrites the port info it points into.
            const snd_seq_addr_t a = *snd_seq_port_info_get_addr(port);
            const std::string id = fmt::format("{}:{}", a.client, a.port);
            const char* cname = snd_seq_client_info_get_name(client);
            const char* pname = snd_seq_port_info_get_name(port);
            // Client "Foo" with port "Bar" at 20:0 becomes "Foo:Bar 20:0". "unknown" marks a
            // missing name, which list_alsa_midi_input_ports turns into an error.
            std::string name =
                cname && pname ? fmt::format("{}:{} {}", cname, pname, id) : "unknown";
            out.push_back({a, {id, std::move(name)}});
        }
    }
    return out;
}

// Capabilities are seen from the other port's side: what we take input from must be readable, what
// we send to must be writable.
constexpr unsigned INPUT_CAPS = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned OUTPUT_CAPS = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

// System exclusive, clock, transport and sensing traffic is kept from the queue. Clock alone comes
// 24 times per quarter note and would wake the consumer for nothing.
bool dropped_event(snd_seq_event_type_t type) {
    switch (type) {
        case SND_SEQ_EVENT_SYSEX:
        case SND_SEQ_EVENT_CLOCK:
        case SND_SEQ_EVENT_TICK:
        case SND_SEQ_EVENT_SENSING:
        case SND_SEQ_EVENT_QFRAME:
        case SND_SEQ_EVENT_START:
        case SND_SEQ_EVENT_CONTINUE:
        case SND_SEQ_EVENT_STOP:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Returns true only when the queue accepted the message; dropped types and events with no MIDI
// form give false.
bool deliver_sequencer_event(snd_midi_event_t* decoder, const snd_seq_event_t& ev,
                             SharedMidiQueue& queue) {
    if (dropped_event(ev.type)) return false;
    // Enough for any channel message, as the long system exclusive ones were turned away above.
    unsigned char bytes[16];
    // Clears what the decoder kept from the event before, so each one is decoded by itself.
    snd_midi_event_reset_decode(decoder);
    const long len = snd_midi_event_decode(decoder, bytes, sizeof bytes, &ev);
    // A decode error is negative; testing len first keeps it from being cast to a huge size.
    return len > 0 && queue.accept(std::span<const uint8_t>(bytes, static_cast<size_t>(len)));
}

namespace {

// One connected input port: its own client, subscribed to the port, and a
// thread that decodes what arrives into the shared queue.
class AlsaInputConnection final : public MidiInputConnection {
  public:
    // Everything that can fail comes before the thread starts, and each handle has an owner by
    // then, so an early return releases what was opened. Events that arrive between subscribing
    // and the thread's start wait in the kernel's pool.
    static std::expected<std::unique_ptr<AlsaInputConnection>, std::string> open(
        Seq seq, snd_seq_addr_t source, std::shared_ptr<SharedMidiQueue> queue) {
        // Room in the kernel for a fast fader's burst while this thread is
        // scheduled out: what overflows there is lost before we can coalesce
        // it. Best effort; the defaults stay when the kernel refuses.
        snd_seq_set_client_pool_input(seq.get(), INPUT_POOL);
        // The pool is counted in events and this buffer in bytes, hence the multiplication.
        snd_seq_set_input_buffer_size(seq.get(), INPUT_POOL * sizeof(snd_seq_event_t));
        const int port = snd_seq_create_simple_port(
            seq.get(), "vantrel-in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0) return std::unexpected(alsa_error(port));
        if (const int err = snd_seq_connect_from(seq.get(), port, source.client, source.port);
            err < 0)
            return std::unexpected(alsa_error(err));
        snd_midi_event_t* codec = nullptr;
        if (const int err = snd_midi_event_new(16, &codec); err < 0)
            return std::unexpected(alsa_error(err));
        MidiEventCodec decoder(codec);
        snd_midi_event_no_status(decoder.get(), 1);  // every message with its status byte
        base::UniqueFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!stop) return std::unexpected(std::string(std::strerror(errno)));
        // Plain new, because make_unique cannot reach the private constructor.
        auto conn = std::unique_ptr<AlsaInputConnection>(new AlsaInputConnection(
            std::move(seq), std::move(decoder), std::move(stop), std::move(queue)));
        try {
            // The thread holds a bare pointer. That works because the object stays at one heap
            // address and its destructor joins the thread before any member is destroyed.
            conn->thread_ = std::thread([c = conn.get()] { c->run(); });
        } catch (const std::system_error& e) {
            // std::thread throws when the system cannot create one. The connection is then
            // destroyed with thread_ not joinable, so nothing is waited for.
            return std::unexpected(std::string(e.what()));
        }
        return conn;
    }

    ~AlsaInputConnection() override {
        const uint64_t one = 1;
        if (::write(stop_.get(), &one, sizeof one) < 0) {
            // The thread then ends on its next poll timeout.
        }
        if (thread_.joinable()) thread_.join();
    }

  private:
    AlsaInputConnection(Seq seq, MidiEventCodec decoder, base::UniqueFd stop,
                        std::shared_ptr<SharedMidiQueue> queue)
        : seq_(std::move(seq)),
          decoder_(std::move(decoder)),
          stop_(std::move(stop)),
          queue_(std::move(queue)) {}

    void run() {
        pthread_setname_np(pthread_self(), "midi-input");
        // One slot more than ALSA asks for; the last holds the stop descriptor.
        std::vector<pollfd> fds(
            static_cast<size_t>(snd_seq_poll_descriptors_count(seq_.get(), POLLIN)) + 1);
        const int n = snd_seq_poll_descriptors(seq_.get(), fds.data(),
                                               static_cast<unsigned>(fds.size() - 1), POLLIN);
        // ALSA may fill fewer slots than it counted. Shrinking to n + 1 puts the stop descriptor
        // right behind the filled ones, where back() finds it.
        fds.resize(static_cast<size_t>(n) + 1);
        fds.back() = {stop_.get(), POLLIN, 0};
        while (true) {
            if (::poll(fds.data(), fds.size(), 500) < 0 && errno != EINTR) return;
            // Looked at before draining, so a requested stop ends the thread without decoding what
            // is still waiting.
            if (fds.back().revents & POLLIN) return;
            drain();
        }
    }

    // Reads until nothing is left: the library fetches several events at once into its own buffer,
    // and poll, which sees only the kernel's side, would not wake for those.
    void drain() {
        while (true) {
            // Points into the library's buffer, so it is not freed here and holds only until the
            // next read.
            snd_seq_event_t* ev = nullptr;
            const int r = snd_seq_event_input(seq_.get(), &ev);
            if (r == -EAGAIN || r == -ENOSPC) {
                if (r == -ENOSPC) continue;  // an overrun: what is left still counts
                return;
            }
            if (r < 0 || !ev) return;
            (void)deliver_sequencer_event(decoder_.get(), *ev, *queue_);
        }
    }

    Seq seq_;
    MidiEventCodec decoder_;
    base::UniqueFd stop_;
    std::shared_ptr<SharedMidiQueue> queue_;
    std::thread thread_;
};

// Sends to whatever is subscribed to its source port; connect_output subscribes the controller
// before building it.
class AlsaOutputConnection final : public MidiOutputConnection {
  public:
    AlsaOutputConnection(Seq seq, int port, MidiEventCodec encoder)
        : seq_(std::move(seq)), port_(port), encoder_(std::move(encoder)) {}

    // Takes one whole message per call. The encoder is reset first, so bytes of an unfinished
    // message do not carry over: 0x90 0x3C without a velocity leaves the event type at NONE and is
    // reported as incomplete.
    std::expected<void, std::string> send(std::span<const uint8_t> message) override {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_midi_event_reset_encode(encoder_.get());
        const long used = snd_midi_event_encode(encoder_.get(), message.data(),
                                                static_cast<long>(message.size()), &ev);
        if (used < 0) return std::unexpected(alsa_error(static_cast<int>(used)));
        if (ev.type == SND_SEQ_EVENT_NONE)
            return std::unexpected(std::string("incomplete message"));
        snd_seq_ev_set_source(&ev, port_);
        // Addressed to the port's subscribers rather than to a fixed port, and marked direct so
        // that no sequencer queue delays it.
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        // Bypasses the output buffer, so no separate drain call is needed.
        if (const int err = snd_seq_event_output_direct(seq_.get(), &ev); err < 0)
            return std::unexpected(alsa_error(err));
        return {};
    }

  private:
    Seq seq_;
    int port_;
    MidiEventCodec encoder_;
};

// Three outcomes: an error, an empty optional when no port suits the model, or a ready output. The
// empty one is not a failure and the caller logs nothing for it.
std::expected<std::optional<std::unique_ptr<ControllerOutput>>, std::string> connect_output(
    ControllerModel model) {
    const std::string client_name =
        fmt::format("{}-out-{}-{}", CLIENT_NAME, ::getpid(), OUTPUT_COUNTER.fetch_add(1));
    auto seq = open_client(client_name);
    if (!seq) return std::unexpected(fmt::format("failed to create MIDI output: {}", seq.error()));
    const auto ports = list_ports(seq->get(), OUTPUT_CAPS);
    std::vector<MidiPortIdentity> ids;
    for (const auto& p : ports) ids.push_back(p.identity);
    // An index into ids, which was filled in the order of ports, so it selects the same entry
    // there.
    const auto chosen = choose_output_port(model, ids);
    if (!chosen) return std::optional<std::unique_ptr<ControllerOutput>>();
    const ListedPort& target = ports[*chosen];
    const int own = snd_seq_create_simple_port(
        seq->get(), "vantrel-out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (own < 0)
        return std::unexpected(fmt::format("failed to create MIDI output: {}", alsa_error(own)));
    if (const int err = snd_seq_connect_to(seq->get(), own, target.addr.client, target.addr.port);
        err < 0)
        return std::unexpected(fmt::format("failed to connect to MIDI output {}: {}",
                                           target.identity.name, alsa_error(err)));
    // Our own source port as the input side lists it, so presence checks skip it.
    auto inspect = open_client(CLIENT_NAME);
    // A second client does the looking, since list_ports leaves out the ports of the client it is
    // given.
    if (!inspect)
        return std::unexpected(fmt::format("could not inspect MIDI output: {}", inspect.error()));
    const std::string own_id = fmt::format("{}:{}", snd_seq_client_id(seq->get()), own);
    const std::string own_name = fmt::format("{}:vantrel-out {}", client_name, own_id);
    // The unique client name should match exactly one port. None or several are errors, because a
    // wrong identity would make presence checks skip the wrong port.
    std::vector<MidiPortIdentity> matches;
    for (const auto& p : list_ports(inspect->get(), INPUT_CAPS))
        if (p.identity.name == fmt::format("{}:vantrel-out {}", client_name, p.identity.id))
            matches.push_back(p.identity);
    if (matches.empty())
        return std::unexpected(
            std::string("could not identify the MIDI output's ALSA source port"));
    if (matches.size() > 1)
        return std::unexpected(std::string("multiple ALSA source ports claim this MIDI output"));
    snd_midi_event_t* codec = nullptr;
    // Larger than the input side's 16 bytes, as this encoder also handles system exclusive
    // messages.
    if (const int err = snd_midi_event_new(64, &codec); err < 0)
        return std::unexpected(fmt::format("failed to create MIDI output: {}", alsa_error(err)));
    VLOG_INFO(OUTPUT_LOG_TARGET, "Driving {} layout through MIDI output {}", label(model),
              target.identity.name);
    auto out = std::make_unique<ControllerOutput>(
        std::make_unique<AlsaOutputConnection>(std::move(*seq), own, MidiEventCodec(codec)), model,
        matches.front());
    // Sent only for models that have such a message, and only once the subscription stands.
    if (auto enter = enter_sysex(model)) out->send_all({*enter});
    return std::optional(std::move(out));
}

// The sequencer's announce port tells of every client and port that starts,
// ends or changes, ours included (each probe opens a client). This thread
// lists the input ports again after such news and counts a change only when
// the ports of clients other than the program's own differ, so its probes
// and controller output never wake it.
class AlsaPortWatch final : public MidiPortWatch {
  public:
    // Success means only that the thread is running. The sequencer is opened on that thread, so a
    // failure there shows up later as State::Failed.
    static std::expected<std::unique_ptr<AlsaPortWatch>, std::string> start(
        std::function<void()> changed, pid_t own_process) {
        base::UniqueFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!stop) return std::unexpected(std::string(std::strerror(errno)));
        auto watch = std::unique_ptr<AlsaPortWatch>(
            new AlsaPortWatch(std::move(changed), own_process, std::move(stop)));
        try {
            watch->thread_ = std::thread([w = watch.get()] { w->run(); });
        } catch (const std::system_error& e) {
            return std::unexpected(std::string(e.what()));
        }
        return watch;
    }

    // The poll in run has no timeout, so this write is what wakes a quiet watch; the join then
    // keeps the members alive until the thread is done with them.
    ~AlsaPortWatch() override {
        // One write to a fresh eventfd cannot overflow it.
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
        if (thread_.joinable()) thread_.join();
    }

    // Atomic, as the watch's thread writes these while others read them.
    State state() const override { return state_.load(); }
    uint64_t generation() const override { return generation_.load(); }

  private:
    AlsaPortWatch(std::function<void()> changed, pid_t own_process, base::UniqueFd stop)
        : changed_(std::move(changed)), own_process_(own_process), stop_(std::move(stop)) {}

    std::vector<MidiPortIdentity> inputs(snd_seq_t* seq) const {
        std::vector<MidiPortIdentity> out;
        for (auto& p : list_ports(seq, INPUT_CAPS, own_process_))
            out.push_back(std::move(p.identity));
        return out;
    }

    // The generation goes up before the callback, so a callback that reads it sees the new number.
    // It runs on the watch's thread.
    void tell() {
        generation_.fetch_add(1);
        if (changed_) changed_();
    }

    // Final for this watch: every caller in run returns right after, and nothing tries again. The
    // state is set before the callback so that it can be read there; the generation stays as it
    // was.
    void fail(const std::string& why) {
        VLOG_INFO(PROBE_LOG_TARGET, "MIDI ports are not watched ({}): looking every 2 s", why);
        state_.store(State::Failed);
        if (changed_) changed_();
    }

    void run() {
        pthread_setname_np(pthread_self(), "vantrel-midi-ports");
        auto seq = open_client(fmt::format("{}-ports", CLIENT_NAME));
        if (!seq) return fail(seq.error());
        // The system client must be able to write to this port and subscribe it; NO_EXPORT keeps
        // it out of other programs' listings.
        const int port = snd_seq_create_simple_port(
            seq->get(), "announce",
            SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
            SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0) return fail(alsa_error(port));
        if (const int err = snd_seq_connect_from(seq->get(), port, SND_SEQ_CLIENT_SYSTEM,
                                                 SND_SEQ_PORT_SYSTEM_ANNOUNCE);
            err < 0)
            return fail(alsa_error(err));
        // Listed after subscribing: a port that comes between is news as well.
        auto known = inputs(seq->get());
        // Set before tell, so the first callback already finds Watching. That call comes even when
        // no port is listed and takes the generation from 0 to 1.
        state_.store(State::Watching);
        tell();
        std::vector<pollfd> fds(
            static_cast<size_t>(snd_seq_poll_descriptors_count(seq->get(), POLLIN)) + 1);
        const int n = snd_seq_poll_descriptors(seq->get(), fds.data(),
                                               static_cast<unsigned>(fds.size() - 1), POLLIN);
        fds.resize(static_cast<size_t>(n) + 1);
        fds.back() = {stop_.get(), POLLIN, 0};
        while (true) {
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                return fail(std::strerror(errno));
            if (fds.back().revents & POLLIN) return;
            // Nothing but unrelated events: back to waiting without a new listing.
            if (!drain(seq->get())) continue;
            auto now = inputs(seq->get());
            // A probe of our own that opens and closes causes news, but its client is filtered out
            // of both lists, so they stay equal and nobody is told. A newly plugged device makes
            // them differ, and the generation rises by one.
            if (now == known) continue;
            known = std::move(now);
            tell();
        }
    }

    // True when a client or port started, ended or changed.
    static bool drain(snd_seq_t* seq) {
        // Gathers a whole burst into one answer, so a device that brings several ports leads to
        // one new listing.
        bool news = false;
        while (true) {
            snd_seq_event_t* ev = nullptr;
            const int r = snd_seq_event_input(seq, &ev);
            if (r == -ENOSPC) {
                news = true;  // an overrun: what was lost may have been news
                continue;
            }
            // Ends on an empty queue and on any other error alike, keeping the news seen so far.
            if (r < 0 || !ev) return news;
            switch (ev->type) {
                case SND_SEQ_EVENT_CLIENT_START:
                case SND_SEQ_EVENT_CLIENT_EXIT:
                case SND_SEQ_EVENT_CLIENT_CHANGE:
                case SND_SEQ_EVENT_PORT_START:
                case SND_SEQ_EVENT_PORT_EXIT:
                case SND_SEQ_EVENT_PORT_CHANGE:
                    news = true;
                    break;
                default:
                    break;
            }
        }
    }

    std::function<void()> changed_;
    pid_t own_process_;
    base::UniqueFd stop_;
    // Goes from Starting to Watching or Failed, and from Watching to Failed if polling breaks down
    // later.
    std::atomic<State> state_{State::Starting};
    std::atomic<uint64_t> generation_{0};
    std::thread thread_;
};

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

class AlsaMidiSequencer final : public MidiSequencer {
  public:
    // An empty optional means no input ports exist. An error means the sequencer could not be
    // opened or not one listed port could be connected. If only some connect, that is a success
    // with those.
    std::expected<std::optional<MidiDevices>, std::string> open_devices(
        SharedMidiQueue::Wake wake) override {
        const auto started = std::chrono::steady_clock::now();
        auto lister = open_client(CLIENT_NAME);
        if (!lister) return std::unexpected(lister.error());
        const auto listed = list_ports(lister->get(), INPUT_CAPS);
        if (listed.empty()) {
            VLOG_INFO(INPUT_LOG_TARGET, "No MIDI input devices found (probe took {:.0f}ms)",
                      ms_since(started));
            return std::optional<MidiDevices>();
        }
        // Shared by the controller and every connection, so it lives as long as the last of them.
        auto queue = std::make_shared<SharedMidiQueue>(std::move(wake));
        auto controller = std::make_unique<MidiController>(queue);
        for (const auto& wanted : listed) {
            // Each port gets a client of its own, which the connection then owns; a failure costs
            // only this port and the loop goes on.
            auto seq = open_client(CLIENT_NAME);
            if (!seq) {
                VLOG_WARN(INPUT_LOG_TARGET, "failed to connect to MIDI input port {}: {}",
                          wanted.identity.name, seq.error());
                continue;
            }
            // The port may have gone between the listing and now.
            const auto again = list_ports(seq->get(), INPUT_CAPS);
            // Matched by id alone. A port that was renamed since the listing is still connected,
            // under the name it has now.
            const auto found = std::find_if(again.begin(), again.end(), [&](const ListedPort& p) {
                return p.identity.id == wanted.identity.id;
            });
            if (found == again.end()) {
                VLOG_WARN(INPUT_LOG_TARGET, "MIDI input port disappeared before connect: {}",
                          wanted.identity.id);
                continue;
            }
            VLOG_INFO(INPUT_LOG_TARGET, "Connecting to MIDI input: {}", found->identity.name);
            auto conn = AlsaInputConnection::open(std::move(*seq), found->addr, queue);
            if (!conn) {
                VLOG_WARN(INPUT_LOG_TARGET, "failed to connect to MIDI input port {}: {}",
                          found->identity.name, conn.error());
                continue;
            }
            controller->add(std::move(*conn), found->identity);
        }
        // Ports were listed, so this is an error and not the "no devices" result above.
        if (controller->connection_count() == 0)
            return std::unexpected(std::string("failed to connect to any MIDI input ports"));
        VLOG_INFO(INPUT_LOG_TARGET, "MIDI probe+connect took {:.0f}ms", ms_since(started));
        MidiDevices devices;
        // Taken before the controller is moved into devices below.
        const auto names = controller->port_names();
        devices.model = detect_any_controller_model(names);
        devices.controller = std::move(controller);
        // Output is an extra: if it fails, a warning is logged and the inputs are returned without
        // it.
        if (devices.model) {
            auto out = connect_output(*devices.model);
            if (!out)
                VLOG_WARN(PROBE_LOG_TARGET, "{} output unavailable: {}", label(*devices.model),
                          out.error());
            else if (*out)
                devices.output = std::move(**out);
        }
        return std::optional(std::move(devices));
    }

    // A failed listing is passed on as an error, so it is not mistaken for devices that have gone.
    std::expected<bool, std::string> check_presence(const MidiPresenceQuery& query) override {
        auto ports = list_alsa_midi_input_ports();
        if (!ports) return std::unexpected(ports.error());
        return midi_presence_unchanged(query, *ports);
    }

    // Passing our pid hides this program's clients from the watch; the presence check lists them.
    std::unique_ptr<MidiPortWatch> watch_ports(std::function<void()> changed) override {
        return watch_alsa_input_ports(std::move(changed), ::getpid());
    }
};

}  // namespace

std::expected<std::vector<MidiPortIdentity>, std::string> list_alsa_midi_input_ports() {
    auto seq = open_client(CLIENT_NAME);
    if (!seq) return std::unexpected(seq.error());
    std::vector<MidiPortIdentity> out;
    // One unreadable name fails the whole listing, so callers never compare against a partial or
    // nameless set.
    for (auto& p : list_ports(seq->get(), INPUT_CAPS)) {
        if (p.identity.name == "unknown")
            return std::unexpected(
                fmt::format("could not read the name of MIDI port {}", p.identity.id));
        out.push_back(std::move(p.identity));
    }
    return out;
}

// Null only when the eventfd or the thread could not be made; trouble with the sequencer itself is
// reported through the watch's state.
std::unique_ptr<MidiPortWatch> watch_alsa_input_ports(std::function<void()> changed,
                                                      pid_t own_process) {
    auto watch = AlsaPortWatch::start(std::move(changed), own_process);
    if (!watch) {
        VLOG_WARN(PROBE_LOG_TARGET, "could not start the MIDI port watch: {}", watch.error());
        return nullptr;
    }
    return std::move(*watch);
}

std::shared_ptr<MidiSequencer> alsa_midi_sequencer() {
    return std::make_shared<AlsaMidiSequencer>();
}

}  // namespace vantrel::core::midi::alsa
