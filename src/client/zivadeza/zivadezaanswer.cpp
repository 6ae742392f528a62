#include "client/zivadeza/zivadezaanswer.h"

#include <cstdio>
#include <ctime>

#include <openssl/evp.h>

#include "client/reply/reply.h"
#include "global/encoding.h"
#include "global/log.h"
#include "global/jsonstring.h"

namespace client::zivadeza {
namespace {

using global::Error;
using global::MaybeError;
using global::Result;

std::string_view get(const AnswerMap& answer, const std::string& key) {
    const auto it = answer.find(key);
    return it == answer.end() ? std::string_view() : it->second.view();
}

constexpr size_t kMacSize = 32;

const char* boolText(bool b) { return b ? "true" : "false"; }

void appendMember(std::string& out, std::string_view key, std::string_view value) {
    out += '"';
    out += key;
    out += "\":";
    global::AppendJSONString(out, value);
}

}  // namespace

Result<std::string> hmacString(std::string_view message, std::string_view key, OSSL_LIB_CTX* library) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t macLen = 0;
    // A zero-length key is still a key: HMAC pads it with zeros.
    static const unsigned char kNoKey = 0;
    const auto* keyBytes = key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_Q_mac(library, "HMAC", nullptr, "SHA256", nullptr, keyBytes, key.size(),
                  reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, sizeof mac,
                  &macLen) == nullptr ||
        macLen != kMacSize) {
        // Never an answer without its signature: the server would take it as forged.
        return Error("can't sign the answer: HMAC-SHA-256 failed");
    }
    return global::Base64Encode(std::string_view(reinterpret_cast<const char*>(mac), macLen));
}

std::string formatDeviceTime(std::chrono::system_clock::time_point now, int32_t offsetSeconds) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(now.time_since_epoch()).count();
    const int64_t secs = (ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    const int64_t millis = ms - secs * 1000;
    const auto shifted = static_cast<std::time_t>(secs + offsetSeconds);
    std::tm tm{};
    gmtime_r(&shifted, &tm);
    const int32_t absOffset = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d,%03lld%c%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(millis),
                  offsetSeconds < 0 ? '-' : '+', absOffset / 3600, absOffset / 60 % 60);
    return buf;
}

std::string deviceTime(std::chrono::system_clock::time_point now) {
    const auto t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    int32_t offset = 0;
    if (localtime_r(&t, &local) != nullptr) offset = static_cast<int32_t>(local.tm_gmtoff);
    return formatDeviceTime(now, offset);
}

Result<std::string> prepareTrueAnswerBody(const AnswerMap& answer, bool accepted,
                                          std::chrono::system_clock::time_point now) {
    const std::string tokenUID(get(answer, "tokenUID"));
    const std::string sessionID(get(answer, "sessionID"));
    const std::string totp(get(answer, "totp"));
    const std::string message = tokenUID + ":" + sessionID + ":" + boolText(accepted) + ":" + totp;
    auto hmac = hmacString(message, get(answer, "authkey"));
    if (!hmac) return hmac.error();

    std::string out = "{";
    appendMember(out, "tokenUID", tokenUID);
    out += ",\"accepted\":";
    out += boolText(accepted);
    out += ',';
    appendMember(out, "valueotp", totp);
    out += ',';
    appendMember(out, "sessionID", sessionID);
    out += ',';
    appendMember(out, "hmac", *hmac);
    out += ',';
    appendMember(out, "deviceTime", deviceTime(now));
    out += '}';
    return out;
}

Result<std::string> prepareFalseAnswerBody(const AnswerMap& answer, bool accepted) {
    const std::string tokenUID(get(answer, "tokenUID"));
    const std::string sessionID(get(answer, "sessionID"));
    const std::string message = tokenUID + ":" + sessionID + ":" + boolText(accepted);
    auto hmac = hmacString(message, get(answer, "authkey"));
    if (!hmac) return hmac.error();

    std::string out = "{";
    appendMember(out, "tokenUID", tokenUID);
    out += ",\"accepted\":";
    out += boolText(accepted);
    out += ',';
    appendMember(out, "sessionID", sessionID);
    out += ',';
    appendMember(out, "hmac", *hmac);
    out += '}';
    return out;
}

Result<std::string> choiseAnswer(const AnswerMap& answer, bool accepted, std::chrono::system_clock::time_point now) {
    if (accepted) return prepareTrueAnswerBody(answer, accepted, now);
    return prepareFalseAnswerBody(answer, accepted);
}

MaybeError convertAnswerPushBody(std::string_view body, long statusCode, std::string_view status) {
    if (statusCode == 200) return std::nullopt;
    const Error serverError("Server error, status: " + std::string(status));
    if (statusCode != 500) return serverError;
    auto decoded = reply::DecodeJSONObject(body);
    if (!decoded) return decoded.error();
    const auto it = decoded->find("message");
    if (it != decoded->end() && it->is_string()) return Error(it->get<std::string>());
    // A 500 without a usable message still says what the server answered.
    return serverError;
}

MaybeError ZivaDezaClient::UserAnswerRequest(const AnswerMap& answer, bool accepted) const {
    auto body = choiseAnswer(answer, accepted, Now());
    if (!body) return body.error();
    const std::string address(get(answer, "address"));
    if (address.empty()) return Error("address is empty");

    auto request = http::NewRequest(address + "/acceptToken", std::move(*body));
    if (!request) return request.error();
    request->Close = true;
    request->WantBody = [](long status) { return status == 500; };

    auto response = Client.Post(*request);
    if (!response) return response.error();

    auto err = convertAnswerPushBody(response->Body, response->StatusCode, response->Status);
    if (err) global::Log(err->message());
    return err;
}

}  // namespace client::zivadeza
