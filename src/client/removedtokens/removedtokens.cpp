#include "client/removedtokens/removedtokens.h"

#include "client/reply/reply.h"

namespace client::removedtokens {
namespace {

using global::Error;
using global::Result;
using nlohmann::json;

constexpr std::string_view kList = "tokens";

}  // namespace

std::string prepareRTbody(const std::vector<std::string>& tokens) { return reply::TokenListBody("tokenUIDs", tokens); }

Result<std::vector<RemovedToken>> convertRTanswer(std::string_view body, long statusCode, std::string_view status) {
    auto list = reply::TokenListReply(body, statusCode, status, std::string(kList));
    if (!list) return list.error();

    std::vector<RemovedToken> out;
    out.reserve(list->size());
    size_t index = 0;
    reply::SkipLog skipped("a withdrawn token", "withdrawn tokens");
    for (const json& element : *list) {
        // An element that names no token is left out and logged, as the login requests are:
        // read as "", it would remove an account whose token id is empty.
        if (auto id = reply::ReadTokenUID(element, kList, index))
            out.push_back(RemovedToken{std::move(*id)});
        else
            skipped.skip(id.error());
        ++index;
    }
    skipped.finish();
    return out;
}

Result<std::vector<RemovedToken>> RemovedTokens::RemoveTokensRequest(const std::string& address,
                                                                     const std::vector<std::string>& tokens) const {
    // The body comes first, then the address test.
    std::string body = prepareRTbody(tokens);
    if (address.empty()) return Error("empty address");
    auto request = http::NewRequest(address + "/getRemovedTokens", std::move(body));
    if (!request) return request.error();
    request->WantBody = [](long status) { return status == 200 || status == 500; };

    auto response = Client.Post(*request);
    if (!response) return response.error();
    return convertRTanswer(response->Body, response->StatusCode, response->Status);
}

}  // namespace client::removedtokens
