// Writes a data file with sample accounts for the screenshot script:
//   vault_planter PIN [PERIOD]
// into the user's configuration folder (XDG_CONFIG_HOME), encrypted for this machine.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "store/files.h"
#include "store/store.h"

namespace {

// Builds one sample account. Each account gets the same secret text and server address. The caller
// chooses the type, labels, algorithm, digit count, period and account kind.
std::shared_ptr<parseurl::OtpURL> sample(const char* type, const char* issuer, const char* account,
                                         const char* algorithm, int64_t digits, int64_t period, const char* kind) {
    auto u = std::make_shared<parseurl::OtpURL>();
    u->Type = type;
    u->Issuer = issuer;
    u->Account = account;
    u->RawSecret.assign("JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI");
    u->Algorithm = algorithm;
    u->Digits = digits;
    u->Totp.Period = period;
    u->AT.TypeAccount = kind;
    u->AT.Address = "https://auth.example.com";
    u->PAT.State = 1;
    return u;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vault_planter PIN [PERIOD]\n");
        return 2;
    }
    store::Service vault;
    (void)vault.mutate([&](store::UserData& d) {
        // The optional second argument sets Period. atoll gives 0 for text that is not a number,
        // the same as when the argument is absent.
        d.Period = argc > 2 ? std::atoll(argv[2]) : 0;
        d.Tickets.push_back(sample("totp", "Mail", "anna@example.com", "SHA1", 6, 30, "mobileotp"));
        // The counter-based account passes a period of 0.
        d.Tickets.push_back(sample("hotp", "VPN", "anna", "SHA1", 6, 0, "mobileotp"));
        d.Tickets.push_back(sample("totp", "Portal", "a.petrova", "SHA256", 8, 30, "mobileauth"));
        d.Tickets.push_back(sample("totp", "Cloud", "anna.petrova", "SHA512", 8, 60, "mobileotp"));
    });
    store::AppFolder folder;
    // The first argument is the PIN the file is encrypted with. A save failure prints the error
    // and exits with 1; a missing PIN exits with 2 above.
    if (auto err = store::SaveTickets(vault, folder, argv[1], store::kApplicationSalt)) {
        std::fprintf(stderr, "%s\n", err->message().c_str());
        return 1;
    }
    return 0;
}
