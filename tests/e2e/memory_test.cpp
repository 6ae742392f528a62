// What of the user's secrets the running program keeps in memory, read from outside: a planted
// store of marker secrets, an account added through an activation link, a push account that
// confirms a login request and a PIN change, the process memory counted through /proc/PID/mem
// (as root) unlocked, after the automatic lock and after the tenth wrong PIN. Also: nobody of
// the same user without privilege can attach to the process or read its memory, it writes no
// core, and a save puts the owner-only modes back over planted loose ones.
//
// Whether a freed block that was not cleared is reused before the count depends on the machine,
// so an allocator hook (freescan.cpp, preloaded here only) searches every freed heap block for
// the markers before its release: any block that held one fails the test, with where it was
// allocated and freed. The run is repeated with the allocator varied (one arena, many, no
// per-thread caches), each set-up a test entry of its own.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

#include "global/encoding.h"
#include "parseurl/otpurl.h"
#include "steps.h"
#include "store/files.h"
#include "store/store.h"
#include "support/push_server.h"

namespace e2e {
namespace {

const std::string kPin = "40718293";
const std::string kNewPin = "62851937";  // the PIN chosen by the PIN change
const std::string kWrongPin = "95173468";
const std::string kRawTotp = "RAW-totp-marker-7Qz!";  // 20 bytes: 32 base32 characters, no padding
const std::string kRawHotp = "RAW-hotp-marker-5Kw?";
const std::string kRawLink = "RAW-link-marker-3Jv%";
const std::string kRawPush = "RAW-push-marker-8Hd&";
const std::string kAuthkey = "AUTHKEY-marker-5f2c9a1e7d04b";
const std::string kJsonKey = "\"RawSecret\":\"";
// Half a minute of the program's time passes in 15 seconds while the test drives the window
// and reads the memory, in 3 seconds once it waits for the lock and through the wrong PINs.
constexpr int kFaster = 2;
constexpr int kFastest = 10;
// The set-PIN page of a PIN change: a point of its OK button off the button's text.
constexpr int kSetPinOkX = 135, kSetPinOkY = 345;

// The program's clocks run faster (libfaketime), at a rate read from a file that the test
// changes while the program runs; the faster rate makes the time jump forward, never back.
class Clock {
public:
    explicit Clock(std::string path) : m_path(std::move(path)) { Rate(kFaster); }
    // Replaced whole (a rename), so the program never reads a half-written rate.
    void Rate(int factor) const {
        testsupport::WriteFile(m_path + ".new", "+0 x" + std::to_string(factor) + "\n");
        std::filesystem::rename(m_path + ".new", m_path);
    }
    [[nodiscard]] std::vector<std::string> Environment() const {
        return {std::string("LD_PRELOAD=") + CORVANE_E2E_FAKETIME, "FAKETIME_TIMESTAMP_FILE=" + m_path,
                "FAKETIME_CACHE_DURATION=1"};
    }

private:
    std::string m_path;
};

// Occurrences of each marker in the readable memory of `pid`; empty when it cannot be read.
std::map<std::string, int> countInMemory(pid_t pid, const std::vector<std::string>& markers) {
    std::map<std::string, int> counts;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream maps(proc + "/maps");
    const int mem = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (!maps || mem < 0) {
        if (mem >= 0) ::close(mem);
        return counts;
    }
    for (const auto& m : markers) counts[m] = 0;
    std::string line;
    std::vector<char> buf;
    while (std::getline(maps, line)) {
        unsigned long long start = 0;
        unsigned long long end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &start, &end, perms) != 3 || perms[0] != 'r') continue;
        if (line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
        buf.resize(end - start);
        const ssize_t got = ::pread(mem, buf.data(), buf.size(), static_cast<off_t>(start));
        if (got <= 0) continue;
        const std::string_view region(buf.data(), static_cast<size_t>(got));
        for (const auto& m : markers)
            for (size_t at = region.find(m); at != std::string_view::npos; at = region.find(m, at + 1)) ++counts[m];
    }
    ::close(mem);
    return counts;
}

// VmLck of `pid` in kB; -1 when it cannot be read.
long long lockedKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmLck:", 0) == 0) return std::atoll(line.c_str() + 6);
    return -1;
}

// The mappings of `pid` that are locked in memory, and how many of them are kept out of core
// dumps ("lo" and "dd" in smaps' VmFlags).
std::pair<int, int> lockedAreasOutOfDumps(pid_t pid) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    int locked = 0;
    int undumped = 0;
    while (std::getline(smaps, line)) {
        if (line.rfind("VmFlags:", 0) != 0) continue;
        const std::string flags = line.substr(8) + " ";
        if (flags.find(" lo ") == std::string::npos) continue;
        ++locked;
        if (flags.find(" dd ") != std::string::npos) ++undumped;
    }
    return {locked, undumped};
}

long long unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The push state each account has in the data file.
std::vector<int> pushStates(const Profile& profile, const std::string& pin) {
    const auto data = nlohmann::json::parse(DecryptDataFile(profile.DataFile(), pin), nullptr, false);
    std::vector<int> states;
    if (data.is_object() && data.contains("Tickets") && data["Tickets"].is_array())
        for (const auto& ticket : data["Tickets"])
            states.push_back(ticket.value("PAT", nlohmann::json{}).value("State", 0));
    return states;
}

// Whether the new PIN is asked: the set-PIN page's OK button (grey while its fields are empty)
// lies below its two fields, where the PIN page before it shows nothing.
bool setPinPageShown(const App& app) { return app.Colour(kSetPinOkX, kSetPinOkY) == "#E5E5E5"; }

std::string describe(const std::map<std::string, int>& counts) {
    std::ostringstream out;
    for (const auto& [marker, n] : counts) out << "  " << marker << ": " << n << "\n";
    return out.str();
}

// The counts of one moment, in the log and in the trace of a failure there.
std::string report(const char* moment, const std::map<std::string, int>& counts) {
    std::string text = std::string(moment) + ":\n" + describe(counts);
    std::fputs(text.c_str(), stdout);
    return text;
}

// A child that holds no privilege over other processes (as root: CAP_SYS_PTRACE dropped from
// its effective set) tries to attach to `pid` and to read its memory; the child's exit status:
// bit 0 set when the attach worked, bit 1 when the memory read worked.
int unprivilegedAccess(pid_t pid) {
    const pid_t child = ::fork();
    if (child == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2] = {};
        if (::syscall(SYS_capget, &header, caps) == 0) {
            caps[0].effective &= ~(1U << CAP_SYS_PTRACE);
            (void)::syscall(SYS_capset, &header, caps);
        }
        int result = 0;
        if (::ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) == 0) {
            result |= 1;
            int status = 0;
            ::waitpid(pid, &status, __WALL);
            ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        }
        const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
        char byte = 0;
        if (mem >= 0 && ::pread(mem, &byte, 1, 0x400000) >= 0) result |= 2;
        std::_Exit(result);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::shared_ptr<parseurl::OtpURL> marked(const char* type, const char* issuer, const std::string& raw) {
    auto u = std::make_shared<parseurl::OtpURL>();
    u->Type = type;
    u->Issuer = issuer;
    u->Account = "marker";
    u->RawSecret.assign(global::Base32Encode(raw));
    u->Algorithm = "SHA1";
    u->Digits = 6;
    u->Totp.Period = 30;
    u->AT.TypeAccount = "mobileotp";
    u->PAT.State = 1;
    return u;
}

// One allocator set-up of a run: glibc's tunables for the program.
struct Allocator {
    const char* name;
    const char* tunables;  // empty: glibc's defaults
};

const Allocator kAllocators[] = {
    {"Default", ""},
    {"OneArena", "glibc.malloc.arena_max=1"},
    {"ManyArenas", "glibc.malloc.arena_max=64:glibc.malloc.arena_test=64"},
    {"NoThreadCache", "glibc.malloc.tcache_count=0"},
};

std::string hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// The freed blocks the hook reported, grouped by where they were allocated and freed.
class FreedBlocks {
public:
    FreedBlocks(std::string reportPath, std::string program)
        : m_path(std::move(reportPath)), m_program(std::move(program)) {}

    // Whether the hook is in the program (it writes a first line at its start).
    [[nodiscard]] bool Started() const { return read().rfind("STARTED\n", 0) == 0; }

    // Marks the report's present end: hits after it belong to `moment`.
    void Moment(const std::string& moment) { m_moments.emplace_back(read().size(), moment); }

    // The hits, grouped; empty when there is none.
    [[nodiscard]] std::string Describe() const {
        const std::string text = read();
        struct Group {
            std::set<std::string> labels;
            std::set<size_t> sizes;
            std::set<std::string> moments;
            int count = 0;
        };
        std::map<std::string, Group> groups;  // by the stacks' text
        for (size_t at = text.find("HIT "); at != std::string::npos; at = text.find("HIT ", at + 1)) {
            const size_t end = text.find("END\n", at);
            if (end == std::string::npos) break;
            std::istringstream record(text.substr(at, end - at));
            std::string head;
            std::getline(record, head);
            std::istringstream fields(head);
            std::string hit, label, form, sizeWord;
            size_t size = 0;
            fields >> hit >> label >> form >> sizeWord >> size;
            std::string stacks;
            for (std::string line; std::getline(record, line);) stacks += symbolize(line) + "\n";
            Group& g = groups[stacks];
            g.labels.insert(label + " (" + form + ")");
            g.sizes.insert(size);
            g.moments.insert(momentOf(at));
            ++g.count;
        }
        std::ostringstream out;
        for (const auto& [stacks, g] : groups) {
            out << "freed " << g.count << " block(s) holding";
            for (const auto& l : g.labels) out << " " << l;
            out << "; sizes";
            for (size_t s : g.sizes) out << " " << s;
            out << "; during";
            for (const auto& m : g.moments) out << " [" << m << "]";
            out << "\n" << stacks;
        }
        return out.str();
    }

private:
    [[nodiscard]] std::string read() const {
        return testsupport::FileExists(m_path) ? testsupport::ReadFile(m_path) : std::string();
    }

    [[nodiscard]] std::string momentOf(size_t offset) const {
        std::string moment = "start-up";
        for (const auto& [end, name] : m_moments)
            if (offset >= end) moment = name;
        return moment;
    }

    // "  frame <object> <offset> <symbol>": the function and source line where the object has
    // debug information (our program), else the object's exported symbol.
    [[nodiscard]] std::string symbolize(const std::string& line) const {
        std::istringstream fields(line);
        std::string frame, object, offset, symbol;
        if (!(fields >> frame >> object >> offset >> symbol) || frame != "frame") return line;
        if (object == "exe" || object.find("cv2fa-") != std::string::npos) object = m_program;
        const std::string key = object + " " + offset;
        auto known = m_cache.find(key);
        if (known == m_cache.end()) {
            std::string where;
            if (object == m_program) {
                std::istringstream lines(Shell("addr2line -C -f -i -e " + Quote(object) + " " + offset));
                std::string function, place;
                while (std::getline(lines, function) && std::getline(lines, place))
                    where += (where.empty() ? "" : " <- inlined in ") + function + " " +
                             place.substr(place.rfind('/') == std::string::npos ? 0 : place.rfind('/') + 1);
            }
            if (where.empty()) {
                const std::string demangled = symbol == "?" ? symbol : trimmed(Shell("c++filt " + Quote(symbol)));
                where = demangled + " (" + object.substr(object.rfind('/') + 1) + "+" + offset + ")";
            }
            known = m_cache.emplace(key, where).first;
        }
        return "    " + known->second;
    }

    static std::string trimmed(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }

    std::string m_path;
    std::string m_program;
    std::vector<std::pair<size_t, std::string>> m_moments;
    mutable std::map<std::string, std::string> m_cache;
};

class Memory : public testing::TestWithParam<Allocator> {};

TEST_P(Memory, SecretsLeaveMemoryAtTheLockAndTheWipe) {
    Profile profile;
    {
        // Card 0: an HOTP account (its next-code press is the save below); card 1: TOTP with an Authkey.
        store::Service vault;
        (void)vault.mutate([&](store::UserData& d) {
            d.Period = 30;  // the shortest lock period
            d.Tickets.push_back(marked("hotp", "Hotp", kRawHotp));
            auto totp = marked("totp", "Totp", kRawTotp);
            totp->AT.Authkey.assign(kAuthkey);
            d.Tickets.push_back(totp);
        });
        const store::AppFolder folder(profile.ConfigHome());
        ASSERT_FALSE(store::SaveTickets(vault, folder, kPin, store::kApplicationSalt).has_value());
    }
    const std::string appFolder = profile.ConfigHome() + "/corvane-2fa-desktop";
    ASSERT_EQ(::chmod(appFolder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(profile.DataFile().c_str(), 0644), 0);

    const std::string base32Totp = global::Base32Encode(kRawTotp);
    const std::string base32Hotp = global::Base32Encode(kRawHotp);
    const std::string base32Link = global::Base32Encode(kRawLink);
    const std::string base32Push = global::Base32Encode(kRawPush);
    std::vector<std::string> markers = {base32Totp, base32Hotp, base32Link, base32Push, kRawTotp,  kRawHotp, kRawLink,
                                        kRawPush,   kAuthkey,   kPin,       kNewPin,    kWrongPin, kJsonKey};

    // The links are made before the start, so the hook knows their key and the Authkeys their
    // redemptions give. The push account polls the server that activated it.
    testsupport::PushServer pushServer;
    Enroller enroller(pushServer.server());
    const std::string link = enroller.Link("otpauth://totp/Link:marker?secret=" + base32Link + "&issuer=Link");
    const size_t keyAt = link.find("&key=") + 5;
    const std::string linkKey = link.substr(keyAt, link.find('&', keyAt) - keyAt);
    const std::string linkAuthkey = enroller.KeysOf(link).authkey;
    const std::string pushLink =
        enroller.Link("otpauth://totp/Push:marker?secret=" + base32Push + "&issuer=Push", "mobileauth");
    const Enroller::Keys push = enroller.KeysOf(pushLink);
    pushServer.Enrol(push.tokenUID, push.authkey, base32Push);

    // The hook's markers, in hex: neither the program's environment nor its reading of this
    // file holds one.
    const testsupport::TempDir scan;
    {
        const std::pair<const char*, const std::string&> labelled[] = {
            {"base32Totp", base32Totp},   {"base32Hotp", base32Hotp},    {"base32Link", base32Link},
            {"base32Push", base32Push},   {"rawTotp", kRawTotp},         {"rawHotp", kRawHotp},
            {"rawLink", kRawLink},        {"rawPush", kRawPush},         {"authkey", kAuthkey},
            {"linkAuthkey", linkAuthkey}, {"pushAuthkey", push.authkey}, {"pin", kPin},
            {"newPin", kNewPin},          {"wrongPin", kWrongPin},       {"jsonKey", kJsonKey},
            {"linkKey", linkKey}};
        std::string lines;
        for (const auto& [label, marker] : labelled) lines += std::string(label) + " " + hex(marker) + "\n";
        testsupport::WriteFile(scan.file("markers"), lines);
    }
    FreedBlocks freed(scan.file("report"), ProgramPath());
    const Clock clock(scan.file("faketime"));
    std::vector<std::string> env = clock.Environment();
    env.front() += std::string(" ") + CORVANE_E2E_FREESCAN;  // LD_PRELOAD=<faketime> <hook>
    env.push_back("FREESCAN_MARKERS=" + scan.file("markers"));
    env.push_back("FREESCAN_REPORT=" + scan.file("report"));
    if (*GetParam().tunables != '\0') env.push_back(std::string("GLIBC_TUNABLES=") + GetParam().tunables);

    App app(profile.ConfigHome(), ProgramPath(), env);
    ASSERT_TRUE(app.WaitForWindow());
    ASSERT_TRUE(freed.Started()) << "the allocator hook is not in the program";

    // Non-dumpable from the start: no core, no attach, no memory read without privilege.
    {
        std::ifstream limits("/proc/" + std::to_string(app.Pid()) + "/limits");
        std::string line;
        bool found = false;
        while (std::getline(limits, line))
            if (line.rfind("Max core file size", 0) == 0) {
                found = true;
                std::istringstream fields(line.substr(std::strlen("Max core file size")));
                std::string soft;
                std::string hard;
                fields >> soft >> hard;
                EXPECT_EQ(soft, "0") << line;
                EXPECT_EQ(hard, "0") << line;
            }
        EXPECT_TRUE(found);
        EXPECT_EQ(unprivilegedAccess(app.Pid()), 0) << "attached to or read the program's memory";
        // The same child does reach a dumpable process of ours: the check itself works.
        const pid_t dumpable = ::fork();
        if (dumpable == 0) {
            ::pause();
            std::_Exit(0);
        }
        EXPECT_NE(unprivilegedAccess(dumpable), 0) << "the control process could not be reached either";
        ::kill(dumpable, SIGKILL);
        ::waitpid(dumpable, nullptr, 0);
    }

    // Unlocked: each base32 secret once (the store's record), no JSON text, one PIN (the store's).
    freed.Moment("the unlock");
    app.Click(at::kPinX, at::kPinY);
    app.Type(kPin);
    app.Key("Return");
    ASSERT_TRUE(Poll([&] { return CopyFromCard(app, 1) != kSentinel; }, 10s)) << "the accounts do not show";
    // The HOTP card's next code: a save, over the planted modes.
    const std::string before = profile.Data();
    app.Click(at::kCardButtonX, at::kNextY);
    ASSERT_TRUE(Poll([&] { return profile.Data() != before; })) << "the next-code press saved nothing";
    EXPECT_EQ(modeOf(appFolder), 0700U);
    EXPECT_EQ(modeOf(profile.DataFile()), 0600U);

    // Accounts added through activation links (the second a push account): neither the link's
    // key nor a second copy of an account's secret (from the decrypted answer) stays behind.
    freed.Moment("the enrolment");
    ASSERT_TRUE(Enrol(app, profile, link, true)) << "the activation link added nothing";
    ASSERT_TRUE(Enrol(app, profile, pushLink, true)) << "the push account's link added nothing";

    // The PIN and the key buffers sit in locked memory while unlocked, kept out of core dumps.
    const bool root = ::geteuid() == 0;
    EXPECT_GT(lockedKilobytes(app.Pid()), 0) << "VmLck";
    if (root) {
        const auto [lockedAreas, undumped] = lockedAreasOutOfDumps(app.Pid());
        EXPECT_GT(lockedAreas, 0);
        EXPECT_EQ(undumped, lockedAreas) << "locked areas without MADV_DONTDUMP";
    }

    markers.push_back(linkKey);
    markers.push_back(linkAuthkey);
    markers.push_back(push.authkey);
    // Unlocked: at most the store's one copy of each secret and of the PIN in force; nothing of
    // the link, no decoded key, no JSON text, no other PIN.
    const auto checkUnlocked = [&](const char* moment, const std::string& pin, const std::string& otherPin) {
        const auto unlocked = countInMemory(app.Pid(), markers);
        ASSERT_FALSE(unlocked.empty());
        SCOPED_TRACE(report(moment, unlocked));
        for (const auto& base32 : {base32Totp, base32Hotp, base32Link, base32Push})
            EXPECT_LE(unlocked.at(base32), 1) << base32;
        for (const auto& key : {kAuthkey, linkAuthkey, push.authkey}) EXPECT_LE(unlocked.at(key), 1) << key;
        for (const auto& raw : {kRawTotp, kRawHotp, kRawLink, kRawPush}) EXPECT_EQ(unlocked.at(raw), 0) << raw;
        EXPECT_EQ(unlocked.at(linkKey), 0);
        EXPECT_LE(unlocked.at(pin), 1) << pin;
        EXPECT_EQ(unlocked.at(otherPin), 0) << otherPin;
        EXPECT_EQ(unlocked.at(kJsonKey), 0);
    };
    if (root) checkUnlocked("unlocked", kPin, kNewPin);

    // A login request for the push account, confirmed: the program signs the answer with the
    // account's Authkey over a code of its secret.
    freed.Moment("the push confirm");
    ASSERT_TRUE(Poll(
        [&] {
            for (const auto& tokens : pushServer.Polls())
                if (std::find(tokens.begin(), tokens.end(), push.tokenUID) != tokens.end()) return true;
            return false;
        },
        10s))
        << "the push account joined no poll";
    pushServer.Queue({push.tokenUID, "session-memory", "Sign-in from Firefox on Linux", unixNow()});
    // The dialog opens on the answer to a poll: the window is looked at after each poll.
    bool dialog = false;
    for (int i = 0; i < 4 && !dialog; ++i) {
        ASSERT_TRUE(pushServer.WaitForPolls(pushServer.Polls().size() + 1)) << "polling stopped";
        Settle(400ms);
        dialog = LoginDialogShown(app);
    }
    ASSERT_TRUE(dialog) << (Snapshot("memory-no-dialog"), "no login request dialog");
    app.Click(at::kConfirmX, at::kAnswerY);
    ASSERT_TRUE(pushServer.WaitForAnswers(1)) << (Snapshot("memory-no-confirm"), "no answer arrived");
    {
        const auto answer = pushServer.Answers().front();
        EXPECT_EQ(answer.TokenUID, push.tokenUID);
        EXPECT_TRUE(answer.Accepted);
        EXPECT_TRUE(answer.KnownSession && answer.HmacValid) << answer.Body;
    }
    // The result pop-up closes by itself, and the answer's state is saved then.
    ASSERT_TRUE(Poll(
        [&] {
            const auto states = pushStates(profile, kPin);
            return std::find(states.begin(), states.end(), parseurl::AuthStateConfirmed) != states.end();
        },
        20s))
        << (Snapshot("memory-no-result"), "the confirmed state was not saved");
    Settle(500ms);

    // The PIN change from the settings menu: the PIN in force, then the new one twice.
    freed.Moment("the PIN change");
    app.Click(at::kSettingsX, at::kSettingsY);
    app.Key("Down Return");
    Settle(500ms);
    app.Click(at::kLockedPinX, at::kLockedPinY);  // the change's PIN page lies as the lock's
    app.Type(kPin);
    app.Key("Return");
    ASSERT_TRUE(Poll([&] { return setPinPageShown(app); }, 10s)) << (Snapshot("memory-no-setpin"), "no new PIN asked");
    const std::string beforeChange = profile.Data();
    app.Type(kNewPin);
    app.Key("Tab");
    app.Type(kNewPin);
    app.Key("Return");
    ASSERT_TRUE(Poll([&] { return profile.Data() != beforeChange; }, 10s))
        << (Snapshot("memory-no-pin-change"), "the new PIN was not saved");
    EXPECT_FALSE(DecryptDataFile(profile.DataFile(), kNewPin).empty()) << "the new PIN does not open the file";
    EXPECT_TRUE(DecryptDataFile(profile.DataFile(), kPin).empty()) << "the old PIN still opens the file";
    Settle(500ms);  // the main page is built after the save
    if (root) checkUnlocked("unlocked, after the push confirm and the PIN change", kNewPin, kPin);

    // The automatic lock: nothing of the accounts or the PIN stays.
    freed.Moment("unlocked, until the lock");
    clock.Rate(kFastest);
    ASSERT_TRUE(Poll([&] { return CopyFromCard(app, 1) == kSentinel; }, 40s)) << "no automatic lock";
    Settle(1s);
    if (root) {
        const auto locked = countInMemory(app.Pid(), markers);
        SCOPED_TRACE(report("after the lock", locked));
        for (const auto& [marker, n] : locked) EXPECT_EQ(n, 0) << marker;
    }
    // No page stays locked once the PIN is forgotten.
    EXPECT_EQ(lockedKilobytes(app.Pid()), 0) << "VmLck after the lock";

    // Ten wrong PINs on the lock's PIN page, with the waits they cost: the wipe.
    freed.Moment("the wrong PINs and the wipe");
    const auto start = std::chrono::steady_clock::now();
    // A bound for a stuck walk only: on a loaded machine a step can miss its message and be repeated.
    while (!profile.Data().empty() && std::chrono::steady_clock::now() - start < 240s) {
        app.Click(at::kLockedPinX, at::kLockedPinY);
        app.Key("ctrl+a");
        app.Type(kWrongPin);
        app.Key("Return");
        Settle(700ms);
        app.Key("space");  // closes the message, or presses the warning's button after the ninth
        Settle(300ms);
    }
    ASSERT_TRUE(profile.Data().empty()) << "no wipe after the tenth wrong PIN";
    Settle(1s);
    if (root) {
        const auto wiped = countInMemory(app.Pid(), markers);
        SCOPED_TRACE(report("after the wipe", wiped));
        for (const auto& [marker, n] : wiped) EXPECT_EQ(n, 0) << marker;
    }

    // Every freed block, up to the program's end.
    freed.Moment("the exit");
    ::kill(app.Pid(), SIGTERM);
    EXPECT_NE(app.WaitForExit(5s), -1);
    const std::string hits = freed.Describe();
    std::fputs(hits.c_str(), stdout);
    EXPECT_TRUE(hits.empty()) << "freed blocks held markers (listed above)";
    if (!root) GTEST_SKIP() << "the memory counts need root (CAP_SYS_PTRACE) to read a non-dumpable process";
}

INSTANTIATE_TEST_SUITE_P(Allocators, Memory, testing::ValuesIn(kAllocators),
                         [](const testing::TestParamInfo<Allocator>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
