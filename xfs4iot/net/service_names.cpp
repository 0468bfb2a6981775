// SPDX-License-Identifier: Apache-2.0
#include "net/service_names.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace xfs4iot {

namespace {

// Brings hosts, ports and origins into one written form, so that deciding whether a request names
// this service is a plain string comparison. ParseAuthority splits host from port and has the host
// lowered in case or rewritten as an address. PublicHostName and AllowedOrigin build on it, and
// the ServiceNames constructor fills its two lists from their results. The queries put a request's
// field through the same parsing before the lookup, and a field that does not parse matches
// nothing.
constexpr std::size_t kHostLimit = 255;

std::string LowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

// Only `text` is lowered, so `prefix` must already be in lower case, as the scheme strings are.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && LowerCase(text.substr(0, prefix.size())) == prefix;
}

// An address written as inet_ntop writes it, so that 0::1 and ::1 are one name.
std::optional<std::string> CanonicalAddress(int family, const std::string &text) {
    std::array<unsigned char, 16> binary{};
    std::array<char, INET6_ADDRSTRLEN> written{};
    if (::inet_pton(family, text.c_str(), binary.data()) != 1) return std::nullopt;
    if (!::inet_ntop(family, binary.data(), written.data(), written.size())) return std::nullopt;
    return std::string(written.data());
}

bool HostNameCharacters(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '.';
    });
}

// At most five digits are read, so the sum stays at or below 99999 and cannot overflow an int
// before the range check. Leading zeros pass: "00080" gives 80.
std::optional<int> PortNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int port = 0;
    for (const char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

// A host name in lower case, or a dotted IPv4 address in its usual form.
std::optional<std::string> HostOrAddress(std::string_view text) {
    if (!HostNameCharacters(text)) return std::nullopt;
    const std::string lower = LowerCase(text);
    // inet_pton takes only four decimal parts here, so "127.1" stays a name and does not become
    // 127.0.0.1.
    return CanonicalAddress(AF_INET, lower).value_or(lower);
}

std::optional<std::string> BracketedAddress(std::string_view inside) {
    const auto address = CanonicalAddress(AF_INET6, LowerCase(inside));
    if (!address) return std::nullopt;
    return "[" + *address + "]";
}

}  // namespace

// "[::1]:8080" gives the host "[::1]" and, from the rest ":8080", port 8080. A bare "::1" is
// refused, since its first colon leaves an empty host.
std::optional<Authority> ParseAuthority(std::string_view text) {
    if (text.empty() || text.size() > kHostLimit) return std::nullopt;
    Authority authority;
    std::string_view rest;
    if (text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        auto host = BracketedAddress(text.substr(1, close - 1));
        if (!host) return std::nullopt;
        authority.host = std::move(*host);
        rest = text.substr(close + 1);
    } else {
        const auto colon = text.find(':');
        auto host = HostOrAddress(text.substr(0, colon));
        if (!host) return std::nullopt;
        authority.host = std::move(*host);
        if (colon != std::string_view::npos) rest = text.substr(colon);
    }
    if (rest.empty()) return authority;
    if (rest.front() != ':') return std::nullopt;
    authority.port = PortNumber(rest.substr(1));
    // A colon must be followed by a valid port, so "localhost:" is refused and not read as a host
    // without one.
    if (!authority.port) return std::nullopt;
    return authority;
}

std::optional<std::string> PublicHostName(std::string_view text) {
    if (text.size() > kHostLimit) return std::nullopt;
    // An IPv6 address may be given bare, as --listen takes it.
    if (text.find(':') != std::string_view::npos && text.front() != '[') return BracketedAddress(text);
    // Text that gets here starts with a bracket or has no colon, so a port can only follow a
    // bracketed address; "localhost:80" has already failed above as an IPv6 address.
    const auto authority = ParseAuthority(text);
    if (!authority || authority->port) return std::nullopt;
    return authority->host;
}

std::optional<std::string> AllowedOrigin(std::string_view text) {
    if (text == "null") return std::string(text);
    for (const auto &[scheme, ownPort] : {std::pair{std::string_view("http://"), 80}, {std::string_view("https://"), 443}}) {
        if (!StartsWithIgnoringCase(text, scheme)) continue;
        const auto authority = ParseAuthority(text.substr(scheme.size()));
        if (!authority) return std::nullopt;
        std::string origin = std::string(scheme) + authority->host;
        if (authority->port && *authority->port != ownPort) origin += ":" + std::to_string(*authority->port);
        return origin;
    }
    return std::nullopt;
}

// An entry that does not parse adds nothing to either list; a repeated one adds an equal string,
// which changes no lookup.
ServiceNames::ServiceNames(const std::string &listenAddress, const std::vector<std::string> &publicHosts,
                           const std::vector<std::string> &allowedOrigins)
    : names_{"127.0.0.1", "[::1]", "localhost"} {
    for (const auto &origin : allowedOrigins) {
        if (auto allowed = AllowedOrigin(origin)) allowedOrigins_.push_back(std::move(*allowed));  // as a browser writes it
    }
    if (auto listening = PublicHostName(listenAddress)) names_.push_back(std::move(*listening));
    for (const auto &host : publicHosts) {
        if (auto name = PublicHostName(host)) names_.push_back(std::move(*name));
    }
}

bool ServiceNames::known(const std::string &host) const {
    return std::find(names_.begin(), names_.end(), host) != names_.end();
}

bool ServiceNames::hostNamesUs(std::string_view field, int port) const {
    const auto authority = ParseAuthority(field);
    return authority && (!authority->port || *authority->port == port) && known(authority->host);
}

// Matched as the service's own pages are: scheme and host in any letter case,
// the scheme's own port written or not; the port and anything else exactly.
bool ServiceNames::originAllowed(std::string_view field) const {
    const auto origin = AllowedOrigin(field);
    return origin && std::find(allowedOrigins_.begin(), allowedOrigins_.end(), *origin) != allowedOrigins_.end();
}

bool ServiceNames::originIsUs(std::string_view field, int port, bool tls) const {
    const std::string_view scheme = tls ? "https://" : "http://";
    if (!StartsWithIgnoringCase(field, scheme)) return false;
    const auto authority = ParseAuthority(field.substr(scheme.size()));
    return authority && authority->port.value_or(tls ? 443 : 80) == port && known(authority->host);
}

}  // namespace xfs4iot
