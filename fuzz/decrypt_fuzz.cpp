// Decryption of an arbitrary data file text on a pretend machine. Texts that reach the key
// derivation pay for two PBKDF2 rounds, so this target runs far fewer inputs per second.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "store/crypto.h"
#include "store/store.h"

namespace {

// One machine-id file for the whole run, removed at exit.
const store::MachineIDPaths& fakeMachine() {
    static const store::MachineIDPaths paths = [] {
        std::string dir = "/tmp/corvane-fuzz-XXXXXX";
        if (::mkdtemp(dir.data()) == nullptr) std::abort();
        store::MachineIDPaths p{dir + "/machine-id", dir + "/missing"};
        std::ofstream(p.primary) << "0123456789abcdef0123456789abcdef\n";
        static const std::string cleanup = dir;
        std::atexit([] {
            ::unlink((cleanup + "/machine-id").c_str());
            ::rmdir(cleanup.c_str());
        });
        return p;
    }();
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    store::Service service;
    service.SetMachineIDPaths(fakeMachine());
    auto err = service.DecryptData("1234", store::kApplicationSalt, text);
    if (err && err->message().empty()) __builtin_trap();
    return 0;
}
