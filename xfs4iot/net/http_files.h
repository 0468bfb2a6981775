// SPDX-License-Identifier: Apache-2.0
// The console's files, served over plain HTTP GET and HEAD on the service's
// own port, from one folder and nothing outside it.
#pragma once

#include <boost/beast/http.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xfs4iot {

// Longest request target the files answer; a longer one gets 414.
constexpr std::size_t kTargetLimit = 2048;
// Request line and header fields together; past this the request gets 431.
constexpr std::size_t kHeaderLimit = 16 * 1024;

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The folder to serve: `chosen` when given, else `console` beside the program,
// else the installed one. Empty when none exists (the files then answer 404).
std::filesystem::path FindConsoleFolder(const std::filesystem::path &chosen, const std::filesystem::path &program);
void UseConsoleFolder(std::filesystem::path folder);

// The origins besides its own whose pages may open WebSockets (--allow-origin,
// as AllowedOrigin writes them): the console tells its user of them, from
// the file kAllowedOriginsFile the service writes itself.
void UseAllowedOrigins(std::vector<std::string> origins);
inline constexpr std::string_view kAllowedOriginsFile = "/allowed-origins.json";

// Targets of the WebSocket services; everything else is the console's.
bool IsServiceTarget(std::string_view target);

// The console's health view: `view` makes the JSON of /health.json (on the io thread).
void UseHealthView(std::function<std::string()> view);

// The answer to a plain request for the console; `tls` says the page came over https.
HttpResponse AnswerFileRequest(const HttpRequest &request, bool tls);

// The answer to a request that could not be read (too large, not HTTP); nullopt when the client just went away.
std::optional<HttpResponse> AnswerUnreadable(boost::beast::error_code error);

// A short plain-text answer with the console's security headers.
HttpResponse PlainAnswer(boost::beast::http::status status, unsigned version, std::string_view text);

}  // namespace xfs4iot
