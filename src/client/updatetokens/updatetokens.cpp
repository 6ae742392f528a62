#include "client/updatetokens/updatetokens.h"

#include <cmath>
#include <limits>

#include "client/reply/reply.h"

namespace client::updatetokens {
namespace {

using global::Error;
using global::MaybeError;
using global::Result;
using nlohmann::json;

constexpr std::string_view kList = "availableTokens";

MaybeError readTime(const json& element, size_t index, int64_t& out) {
    out = 0;
    const auto it = element.find("time");
    if (it == element.end() || it->is_null()) return std::nullopt;
    const std::string where = "\"time\" of element " + std::to_string(index) + " of \"availableTokens\" in the reply";
    if (it->is_number_integer() && !it->is_number_unsigned()) {
        out = it->get<int64_t>();
        return std::nullopt;
    }
    if (it->is_number_unsigned()) {
        const auto u = it->get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Error(where + " is out of range");
        out = static_cast<int64_t>(u);
        return std::nullopt;
    }
    if (it->is_number_float()) {
        // A fraction of a second is cut off.
        const double d = std::trunc(it->get<double>());
        if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return Error(where + " is out of range");
        out = static_cast<int64_t>(d);
        return std::nullopt;
    }
    return Error(where + " is " + reply::DescribeJSON(*it) + ", not a number");
}

MaybeError readRequest(const json& element, size_t index, std::vector<PendingRequest>& out) {
    auto id = reply::ReadTokenUID(element, kList, index);
    if (!id) return id.error();
    PendingRequest r;
    r.TokenUID = std::move(*id);
    if (auto e = reply::ReadStringMember(element, "sessionID", kList, index, r.SessionID)) return e;
    if (auto e = reply::ReadStringMember(element, "metadata", kList, index, r.Metadata)) return e;
    if (auto e = readTime(element, index, r.Time)) return e;
    out.push_back(std::move(r));
    return std::nullopt;
}

}  // namespace

std::string preparePushBody(const std::vector<std::string>& tokens) { return reply::TokenListBody(kList, tokens); }

Result<std::vector<PendingRequest>> convertPushBody(std::string_view body, long statusCode, std::string_view status) {
    auto list = reply::TokenListReply(body, statusCode, status, std::string(kList));
    if (!list) return list.error();

    std::vector<PendingRequest> out;
    out.reserve(list->size());
    size_t index = 0;
    reply::SkipLog skipped("a login request", "login requests");
    for (const json& element : *list) {
        // One bad request must not hide the others from the user: it is left out and logged.
        if (auto e = readRequest(element, index, out)) skipped.skip(*e);
        ++index;
    }
    skipped.finish();
    return out;
}

UpdateTokensResult UpdateTokenClient::UpdateTokensRequest(const std::string& address,
                                                          const std::vector<std::string>& tokens) const {
    return request(address, tokens, nullptr, {});
}

UpdateTokensResult UpdateTokenClient::UpdateTokensRequest(const std::string& address,
                                                          const std::vector<std::string>& tokens,
                                                          PollConnection& connection,
                                                          const std::stop_token& stop) const {
    return request(address, tokens, &connection, stop);
}

UpdateTokensResult UpdateTokenClient::request(const std::string& address, const std::vector<std::string>& tokens,
                                              PollConnection* connection, const std::stop_token& stop) const {
    if (address.empty()) return {std::string{}, std::nullopt, Error("address is empty")};
    auto request = http::NewRequest(address + "/updateTokens", preparePushBody(tokens));
    if (!request) return {address, std::nullopt, request.error()};
    request->WantBody = [](long status) { return status == 200 || status == 500; };

    auto response = connection != nullptr ? Client.Post(*request, *connection, stop) : Client.Post(*request, stop);
    if (!response) return {address, std::nullopt, response.error()};
    auto list = convertPushBody(response->Body, response->StatusCode, response->Status);
    if (!list) return {address, std::nullopt, list.error()};
    return {address, std::move(*list), std::nullopt};
}

}  // namespace client::updatetokens
