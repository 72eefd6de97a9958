/*
 * Runs the trust store against files in temporary folders: the exact text and mode of a saved
 * file, the damage a load refuses, the moves a save accepts, and how writers behave when they
 * compete or are killed. The state and with_proof helpers build valid states, which the table
 * cases then alter, mostly in one respect, so that a failure points at one rule. The last two
 * tests depend on timing, so they assert bounds and final results, not a fixed sequence of events.
 */
#include "core/update/update_trust_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "core/update/testing/update_fixture.h"
#include "core/update/update_trust.h"

namespace vantrel::core::update {
namespace {

using namespace test_support;
using Kind = UpdateTrustError::Kind;
using Json = nlohmann::ordered_json;

// The digest is one character repeated 64 times, so a test gets a different valid digest from any
// of 'a' to 'f'. There is no proof, and the key is the fixture's active one.
PersistedUpdateTrustState state(uint16_t epoch, uint32_t sequence, char digest = 'a') {
    const std::string& key = active_key().public_key;
    return {epoch,    *minisign_public_key_id(key), key,
            sequence, std::string(64, digest),      std::nullopt};
}

// Key and id change together, or validate_state would refuse the state. The proof is plain text
// and not a signed manifest; that is enough here because the store checks its size and not its
// signature.
PersistedUpdateTrustState with_proof(PersistedUpdateTrustState s, const std::string& key_text) {
    s.active_public_key = key_text;
    s.active_key_id = *minisign_public_key_id(key_text);
    s.recovery_proof = SignedRecoveryProof{"recovery manifest", "recovery signature"};
    return s;
}

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(UpdateTrustStore, FileLayoutAndRoundTrip) {
    TempDir dir;
    auto path = dir / "config" / "update-trust.json";
    auto plain = state(0, 7);
    ASSERT_TRUE(save_update_trust_state_to(path, plain).has_value());
    std::string id = plain.active_key_id.uppercase_hex();
    // Compared byte for byte, which pins the key order, the two-space indent, the absent proof
    // member and the lack of a final line end.
    EXPECT_EQ(read_file(path),
              "{\n  \"schema_version\": 1,\n  \"trust_epoch\": 0,\n  \"active_key_id\": \"" + id +
                  "\",\n  \"active_public_key\": \"" + plain.active_public_key +
                  "\",\n  \"highest_sequence\": 7,\n  \"accepted_manifest_sha256\": \"" +
                  std::string(64, 'a') + "\"\n}");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(dir / "config" / ".vantrel-update-trust.lock"), 0600u);
    EXPECT_EQ(load_update_trust_state_from(path)->value(), plain);

    auto recovered = with_proof(state(1, 1), reserve_key().public_key);
    // The length is given because the text starts with a zero byte. The bytes 00 FF 7B are not
    // valid UTF-8 and split into the six-bit values 0, 15, 61 and 59, which base64 writes as AP97.
    recovered.recovery_proof->manifest = std::string("\0\xff{", 3);
    std::string text = update_trust_state_json(recovered);
    EXPECT_NE(text.find("\n  \"recovery_proof\": {\n    \"manifest_base64\": \"AP97\",\n    "
                        "\"signature_base64\": "),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("\"\n  }\n}"));
    EXPECT_EQ(update_trust_state_from_json(text).value(), recovered);
    EXPECT_EQ(load_update_trust_state_from(dir / "absent.json")->has_value(), false);
}

TEST(UpdateTrustStore, ReadingRefusesEveryDamagedField) {
    const Json good =
        Json::parse(update_trust_state_json(with_proof(state(1, 5), reserve_key().public_key)));
    auto set = [](const char* key, Json v) { return [=](Json& j) { j[key] = v; }; };
    auto proof = [](const char* key, Json v) {
        return [=](Json& j) { j["recovery_proof"][key] = v; };
    };
    std::string lower_id = good["active_key_id"];
    for (char& c : lower_id) c = static_cast<char>(std::tolower(c));
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        bool ok;
    };
    // The padding cases spell "recovery", whose 8 bytes need one closing "=". 65,536 and 65,537
    // bytes both encode to 87,384 characters, so that pair tests the exact limit in the decoder,
    // while 12,289 bytes need 16,388 characters and already exceed the length bound of 16,384.
    // Unknown keys and a null proof are meant to load.
    const Case cases[] = {
        {"as written", [](Json&) {}, true},
        {"schema 2", set("schema_version", 2), false},
        {"epoch 10000", set("trust_epoch", 10000), false},
        {"sequence 0", set("highest_sequence", 0), false},
        {"sequence 100000000", set("highest_sequence", 100000000), false},
        {"upper-case digest", set("accepted_manifest_sha256", std::string(64, 'A')), false},
        {"63-digit digest", set("accepted_manifest_sha256", std::string(63, 'a')), false},
        {"lower-case key id", set("active_key_id", lower_id), false},
        {"key id of another key",
         set("active_key_id", minisign_public_key_id(active_key().public_key)->uppercase_hex()),
         false},
        {"unknown key", set("comment", Json{{"nested", {1, 2}}}), true},
        {"proof null", set("recovery_proof", nullptr), true},
        {"proof without padding", proof("manifest_base64", "cmVjb3Zlcnk"), false},
        {"proof with line break", proof("manifest_base64", "cmVj\nb3Zlcnk="), false},
        {"proof manifest of 65,537 bytes",
         proof("manifest_base64", encode_base64(std::string(65'537, 'm'))), false},
        {"proof manifest of 65,536 bytes",
         proof("manifest_base64", encode_base64(std::string(65'536, 'm'))), true},
        {"proof signature of 12,288 bytes",
         proof("signature_base64", encode_base64(std::string(12'288, 's'))), true},
        {"proof signature of 12,289 bytes",
         proof("signature_base64", encode_base64(std::string(12'289, 's'))), false},
        {"proof without signature", [](Json& j) { j["recovery_proof"].erase("signature_base64"); },
         false},
        {"missing digest", [](Json& j) { j.erase("accepted_manifest_sha256"); }, false},
        {"epoch as text", set("trust_epoch", "1"), false},
    };
    TempDir dir;
    auto path = dir / "update-trust.json";
    for (const auto& c : cases) {
        Json doc = good;
        c.change(doc);
        write_file(path, doc.dump(2));
        auto r = load_update_trust_state_from(path);
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        if (!c.ok && !r) {
            EXPECT_EQ(r.error().kind, Kind::InvalidState) << c.name;
            // The operator is told which file to look at.
            EXPECT_EQ(r.error().to_string(),
                      "update trust state is invalid (" + path.string() + ")");
        }
    }
    std::string text = good.dump(2);
    std::string dup = text;
    // Spliced in as text because a Json object would not keep the same key twice. Both copies say
    // 1, so the refusal is for the repetition and not for a conflict.
    dup.insert(dup.find("\"trust_epoch\""), "\"trust_epoch\": 1,\n  ");
    write_file(path, dup);
    EXPECT_FALSE(load_update_trust_state_from(path).has_value());

    // Trailing spaces are legal JSON, so size is all that differs: 131,072 bytes load and one more
    // is refused.
    std::string padded = text + std::string(MAX_TRUST_FILE_BYTES - text.size(), ' ');
    write_file(path, padded);
    EXPECT_TRUE(load_update_trust_state_from(path).has_value());
    write_file(path, padded + " ");
    EXPECT_EQ(load_update_trust_state_from(path).error().kind, Kind::InvalidState);

    std::filesystem::create_directory(dir / "dir.json");
    EXPECT_EQ(load_update_trust_state_from(dir / "dir.json").error().kind, Kind::Unavailable);
    // A pipe or a device in the file's place is damage: never waited on or read.
    ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.json");
    for (const char* name : {"pipe.json", "zero.json"})
        EXPECT_EQ(load_update_trust_state_from(dir / name).error().kind, Kind::InvalidState)
            << name;
}

TEST(UpdateTrustStore, WritesOnlyMoveTheTrustForward) {
    const auto stored = state(0, 5);
    auto other_key = state(0, 6);
    // Key and id match, so the state is valid by itself and the refusal has to come from
    // classify_state_write.
    other_key.active_public_key = reserve_key().public_key;
    other_key.active_key_id = *minisign_public_key_id(reserve_key().public_key);
    struct Case {
        const char* name;
        PersistedUpdateTrustState next;
        std::optional<Kind> error;
        StateWrite write = StateWrite::Write;
    };
    // The steps start from (0, 5). The proof that appears at sequence 6 comes with the unchanged
    // key, so the proof alone causes that refusal.
    const Case cases[] = {
        {"same state", stored, std::nullopt, StateWrite::NothingToWrite},
        {"older sequence", state(0, 4), Kind::OlderSequence},
        {"same sequence, other digest", state(0, 5, 'b'), Kind::ConflictingSequence},
        {"next sequence", state(0, 6), std::nullopt},
        {"next sequence, other key", other_key, Kind::InvalidState},
        {"next sequence, proof appears", with_proof(state(0, 6), active_key().public_key),
         Kind::InvalidState},
        {"next epoch without proof", state(1, 1), Kind::InvalidState},
        {"next epoch at sequence 2", with_proof(state(1, 2), reserve_key().public_key),
         Kind::InvalidState},
        {"epoch skipped", with_proof(state(2, 1), reserve_key().public_key), Kind::InvalidState},
        {"next epoch with proof", with_proof(state(1, 1), reserve_key().public_key), std::nullopt},
    };
    TempDir dir;
    for (const auto& c : cases) {
        auto r = classify_state_write(stored, c.next);
        if (c.error) {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error().kind, *c.error) << c.name;
        } else {
            ASSERT_TRUE(r.has_value()) << c.name;
            EXPECT_EQ(*r, c.write) << c.name;
        }
        // The save follows the same rules and leaves a refused file as it was.
        auto path = dir / c.name / "update-trust.json";
        // Each case has a folder of its own, so it starts from the stored state and not from what
        // an earlier case saved.
        ASSERT_TRUE(save_update_trust_state_to(path, stored).has_value());
        std::string before = read_file(path);
        auto saved = save_update_trust_state_to(path, c.next);
        EXPECT_EQ(saved.has_value(), !c.error.has_value()) << c.name;
        if (c.error) {
            EXPECT_EQ(read_file(path), before) << c.name;
        }
    }
    EXPECT_EQ(UpdateTrustError(Kind::OlderSequence).to_string(),
              "update manifest sequence is older than trusted state");
    EXPECT_EQ(UpdateTrustError(Kind::ConflictingSequence).to_string(),
              "update manifest conflicts with an accepted sequence");
}

TEST(UpdateTrustStore, SavingTheStoredStateWritesNothing) {
    TempDir dir;
    auto path = dir / "update-trust.json";
    ASSERT_TRUE(save_update_trust_state_to(path, state(0, 3)).has_value());
    struct stat before {};
    ::stat(path.c_str(), &before);
    ASSERT_TRUE(save_update_trust_state_to(path, state(0, 3)).has_value());
    struct stat after {};
    ::stat(path.c_str(), &after);
    // An atomic replacement would bring a new inode, and a rewrite in place would move the
    // modification time; the two checks cover both.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    // A state that fails validation never reaches the disk.
    auto bad = state(0, 4);
    bad.accepted_manifest_sha256 = "nope";
    EXPECT_EQ(save_update_trust_state_to(dir / "new" / "update-trust.json", bad).error().kind,
              Kind::InvalidState);
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

TEST(UpdateTrustStore, HeldLockRefusesAtOnce) {
    TempDir dir;
    auto path = dir / "update-trust.json";
    ASSERT_TRUE(save_update_trust_state_to(path, state(0, 3)).has_value());
    // flock belongs to the open file, so a second open in this process is another owner.
    auto other = base::FileLock::try_acquire_path(dir / ".vantrel-update-trust.lock");
    ASSERT_TRUE(other.has_value());
    auto r = save_update_trust_state_to(path, state(0, 4));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(),
              "update trust state unavailable: update trust state is being written");
    // Loading needs no lock, so it works while other still holds it, and it shows that the refused
    // save changed nothing.
    EXPECT_EQ(load_update_trust_state_from(path)->value().highest_sequence, 3u);
}

TEST(UpdateTrustStore, DamagedFileIsReplacedByTheNextAcceptedState) {
    TempDir dir;
    auto path = dir / "update-trust.json";
    // Cut off inside a key, so parsing fails and the load reports InvalidState; the save then
    // writes without comparing sequences.
    write_file(path, "{\"schema_version\": 1, \"trust_");
    ASSERT_TRUE(save_update_trust_state_to(path, state(0, 2)).has_value());
    EXPECT_EQ(load_update_trust_state_from(path)->value(), state(0, 2));
}

TEST(UpdateTrustStore, ConcurrentWritersNeverMoveTheTrustBack) {
    TempDir dir;
    auto path = dir / "update-trust.json";
    constexpr int WRITERS = 6, ROUNDS = 40;
    std::atomic<uint32_t> highest_written{0};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 1; i <= ROUNDS; ++i) {
                // Gives 240 different numbers from 6 (i = 1, w = 0) to 245 (i = 40, w = 5). With
                // no number used twice, ConflictingSequence should not occur and counts as
                // unexpected.
                uint32_t seq = static_cast<uint32_t>(i * WRITERS + w);
                auto r = save_update_trust_state_to(path, state(0, seq));
                if (r) {
                    uint32_t prev = highest_written.load();
                    // Raises the shared maximum: a failed exchange reloads prev, and the loop ends
                    // once another thread has recorded a higher number.
                    while (prev < seq && !highest_written.compare_exchange_weak(prev, seq)) {
                    }
                } else if (r.error().kind != Kind::OlderSequence &&
                           r.error().kind != Kind::Unavailable) {
                    // Losing is normal: OlderSequence when a higher number got in first,
                    // Unavailable when the lock was held. Other errors are counted, as is an
                    // Unavailable with a different text.
                    ++unexpected;
                } else if (r.error().kind == Kind::Unavailable &&
                           r.error().to_string().find("being written") == std::string::npos) {
                    ++unexpected;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(unexpected.load(), 0);
    ASSERT_GT(highest_written.load(), 0u);
    // The threads have been joined, so the maximum is final; a lower number in the file would mean
    // that an older state replaced a newer one.
    EXPECT_EQ(load_update_trust_state_from(path)->value().highest_sequence, highest_written.load());
}

TEST(UpdateTrustStore, KilledWriterLeavesAWholeFile) {
    TempDir dir;
    auto path = dir / "update-trust.json";
    uint32_t next = 1;
    // Make the key here: a key first made in a child would be lost with it.
    (void)active_key();
    for (int round = 0; round < 5; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            // Far more rounds than the parent waits for, so the kill arrives while the child is
            // still writing.
            for (uint32_t seq = next; seq < next + 100'000; ++seq) {
                if (!save_update_trust_state_to(path,
                                                state(0, seq, static_cast<char>('a' + seq % 6))))
                    _exit(3);
                char tick = 1;
                // Sent after the save has returned, so each byte the parent reads stands for one
                // finished save.
                if (::write(fds[1], &tick, 1) != 1) _exit(4);
            }
            _exit(0);
        }
        ::close(fds[1]);
        // Let it finish a few writes (a different number each round), then kill it mid-way.
        char buf[64];
        size_t seen = 0;
        // Waits for at least 3, 10, 17, 24 and 31 saves in turn; one read may return several ticks
        // and overshoot.
        while (seen < static_cast<size_t>(3 + round * 7)) {
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            // Zero means the child is gone. That shows up only because the parent closed its own
            // write end; otherwise this read would block for good.
            ASSERT_GT(n, 0) << "writer ended early";
            seen += static_cast<size_t>(n);
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status));
        auto loaded = load_update_trust_state_from(path);
        ASSERT_TRUE(loaded.has_value() && loaded->has_value()) << "round " << round;
        // The ticks cover next to next + seen - 1: with next = 1 and seen = 3, sequence 3 was
        // saved. The stored number may be higher, because the child went on until the signal.
        EXPECT_GE((*loaded)->highest_sequence, next + seen - 1);
        next = (*loaded)->highest_sequence + 1;
        // The dead writer's lock went with it.
        auto saved = save_update_trust_state_to(path, state(0, next));
        ASSERT_TRUE(saved.has_value()) << saved.error().to_string();
        ++next;
    }
}

}  // namespace
}  // namespace vantrel::core::update
