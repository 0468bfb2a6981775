// SPDX-License-Identifier: Apache-2.0
#include "net/access.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "metrics/figures.h"
#include "protocol/client_text.h"
#include "net/socket_owner.h"

namespace xfs4iot {

namespace http = boost::beast::http;
namespace ip = boost::asio::ip;

namespace {

// Peers and reasons remembered so that each is logged once; past this many, nothing more is logged.
constexpr std::size_t kLoggedLimit = 1024;
constexpr std::size_t kAccountBuffer = 16 * 1024;
// A Host field is logged up to the length of a host name and a port.
constexpr std::size_t kLoggedHostLimit = 261;

// An IPv4 client of an IPv6 socket is an IPv4 socket in the kernel's tables.
ip::address Unmapped(const ip::address &address) {
    // Without this, a mapped IPv4 loopback peer would not count as loopback, because the IPv6 test
    // accepts only the one IPv6 loopback address.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

// The address bytes are in network order: sixteen for IPv6, while IPv4 fills just the first four.
SocketEnd EndOf(const ip::tcp::endpoint &endpoint) {
    SocketEnd end;
    const auto address = Unmapped(endpoint.address());
    end.v6 = address.is_v6();
    end.port = endpoint.port();
    if (end.v6) {
        const auto bytes = address.to_v6().to_bytes();
        std::copy(bytes.begin(), bytes.end(), end.address.begin());
    } else {
        const auto bytes = address.to_v4().to_bytes();
        std::copy(bytes.begin(), bytes.end(), end.address.begin());
    }
    return end;
}

bool AllDigits(const std::string &text) {
    // At most nine digits, so the largest value, 999999999, fits a 32-bit id and the conversion
    // cannot overflow. A longer run of digits is looked up as a name.
    return !text.empty() && text.size() < 10 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The number of a user or group given by name (or by number), from its database.
template <class Entry, class Number>
std::optional<Number> NumberOf(const std::string &name,
                               int (*lookup)(const char *, Entry *, char *, std::size_t, Entry **),
                               Number Entry::*number) {
    // A number is taken as it is, without asking whether such an account exists: "1000" gives
    // 1000.
    if (AllDigits(name)) return static_cast<Number>(std::stoul(name));
    Entry entry{};
    Entry *found = nullptr;
    std::vector<char> buffer(kAccountBuffer);
    // These lookups return 0 with a null result when there is no such name, so both the return
    // value and the pointer must be tested.
    if (lookup(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return found->*number;
}

void ReportUnknown(const char *kind, const std::string &name) {
    std::fprintf(stderr, "qx-xfs4iot: there is no %s %s on this system: it lets nobody in\n", kind, name.c_str());
}

struct Account {
    std::string name;
    gid_t group = 0;
};

std::optional<Account> AccountOf(uid_t user) {
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> buffer(kAccountBuffer);
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    // The entry's name points into the local buffer, so it is copied into the Account before the
    // buffer goes.
    return Account{found->pw_name, found->pw_gid};
}

// The user's groups as the group database has them: its own and the supplementary ones.
std::vector<gid_t> GroupsOf(const Account &account) {
    int count = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // When the list is too short the call returns -1 and puts the needed length in count. With 40
    // groups, the first pass fails with count at 40, the vector grows, and the second pass
    // succeeds.
    while (::getgrouplist(account.name.c_str(), account.group, groups.data(), &count) == -1) {
        // A failure that asks for no more room would repeat forever, so the user's own group alone
        // is used.
        if (static_cast<std::size_t>(count) <= groups.size()) return {account.group};
        groups.resize(static_cast<std::size_t>(count));
    }
    // Trims the unused tail: with 3 groups found, the 29 spare zeros, which would read as group 0,
    // are cut off.
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

// The account name is looked up only for the log line; a uid without an entry is shown by number
// alone.
std::string Described(const Visitor &visitor) {
    if (!visitor.user) return visitor.address;
    const auto account = AccountOf(*visitor.user);
    return "uid " + std::to_string(*visitor.user) + (account ? " (" + account->name + ")" : "") + " at " +
           visitor.address;
}

}  // namespace

Visitor VisitorOf(const ip::tcp::socket &socket, bool tls) {
    Visitor visitor;
    visitor.tls = tls;
    boost::system::error_code error;
    const auto remote = socket.remote_endpoint(error);
    // Either early return leaves the address empty, which whyNot() turns into a refusal. The
    // address is set only once both ends are known.
    if (error) return visitor;
    const auto local = socket.local_endpoint(error);
    if (error) return visitor;
    visitor.address = Unmapped(remote.address()).to_string();
    visitor.loopback = Unmapped(remote.address()).is_loopback();
    visitor.port = local.port();
    const auto here = Unmapped(local.address());
    // Brackets keep the colons of an IPv6 address apart from a port that follows.
    visitor.localHost = here.is_v6() ? "[" + here.to_string() + "]" : here.to_string();
    // The peer's socket sees the connection the other way round: our remote end is its own end, so
    // that one goes first.
    visitor.user = SocketOwner(EndOf(remote), EndOf(local));
    return visitor;
}

AccessRules ResolveAccess(const std::vector<std::string> &users, const std::vector<std::string> &groups,
                          bool certificateBeyondLoopback) {
    AccessRules rules;
    rules.certificateBeyondLoopback = certificateBeyondLoopback;
    for (const auto &name : users) {
        // The lookup function and the member pointer together select the database and the type of
        // the id. An unknown name is reported and skipped, and the remaining names are still
        // resolved.
        if (const auto id = NumberOf(name, ::getpwnam_r, &passwd::pw_uid)) rules.users.push_back(*id);
        else ReportUnknown("user", name);
    }
    for (const auto &name : groups) {
        if (const auto id = NumberOf(name, ::getgrnam_r, &group::gr_gid)) rules.groups.push_back(*id);
        else ReportUnknown("group", name);
    }
    return rules;
}

// The effective user is read once here, so a process that changes its user must do so before
// building the gate.
Gate::Gate(ServiceNames names, AccessRules rules)
    : names_(std::move(names)), rules_(std::move(rules)), self_(::geteuid()) {}

// Cheap tests come first: root, the service's own user and the listed users pass without a
// database lookup. Group membership is looked up at each call, whereas the allowed ids were fixed
// when the rules were resolved. A uid with no account entry cannot pass through a group.
bool Gate::userAllowed(uid_t user) const {
    if (user == 0 || user == self_ || std::count(rules_.users.begin(), rules_.users.end(), user)) return true;
    if (rules_.groups.empty()) return false;
    const auto account = AccountOf(user);
    if (!account) return false;
    const auto groups = GroupsOf(*account);
    return std::any_of(groups.begin(), groups.end(), [this](gid_t group) {
        return std::count(rules_.groups.begin(), rules_.groups.end(), group) > 0;
    });
}

std::optional<std::string> Gate::whyNot(const Visitor &visitor) const {
    if (visitor.address.empty()) return "its address is not known";
    // This comes before the user test, so where certificates are required, a TLS peer beyond
    // loopback is judged by its certificate alone, even if its socket's owner is known.
    if (visitor.tls && !visitor.loopback && rules_.certificateBeyondLoopback) {
        if (visitor.certified) return std::nullopt;
        return "no client certificate";
    }
    if (visitor.user) {
        if (userAllowed(*visitor.user)) return std::nullopt;
        return "not an allowed user or group";
    }
    // A loopback peer must have an owner on this machine; with none found there is no one to check
    // against the rules, so it is refused.
    if (visitor.loopback) return "its socket is not found on this machine (closed, or in another network namespace)";
    // Elsewhere, where no certificate is asked: plain ws on a protected link, or wss without client authentication.
    return std::nullopt;
}

void Gate::logOnce(const Visitor &visitor, std::string_view kind, const std::string &reason) {
    // The key leaves out the port and the reason's text: a peer that reconnects, or sends many
    // different Host values, still gets one line for each kind, as with "uid 1000|host".
    const std::string peer = visitor.user ? "uid " + std::to_string(*visitor.user) : visitor.address;
    const std::lock_guard lock(mutex_);
    if (logged_.size() > kLoggedLimit) return;
    // The call that finds 1024 entries prints this notice in place of its own refusal. The added
    // entry makes the size 1025, so later calls return at the test above and the notice appears
    // once.
    if (logged_.size() == kLoggedLimit) {
        logged_.insert("");
        std::fprintf(stderr, "refusals of %zu peers logged; further ones are not\n", kLoggedLimit);
        return;
    }
    if (!logged_.insert(peer + "|" + std::string(kind)).second) return;
    std::fprintf(stderr, "refused %s: %s\n", Described(visitor).c_str(), reason.c_str());
}

HttpResponse Gate::refuse(const Visitor &visitor, const HttpRequest &request, http::status status,
                          std::string_view answer, std::string_view kind, const std::string &reason) {
    // A kind other than "host" or "origin" counts as User, so a new kind needs its own case here
    // to be counted apart.
    const Refusal counted = kind == "host" ? Refusal::Host : kind == "origin" ? Refusal::Origin : Refusal::User;
    // Counted before the log's filter, so repeated refusals still show in the figures when they
    // add no log line.
    Count([counted](Figures &figures) { figures.connectionRefused(counted); });
    logOnce(visitor, kind, reason);
    return PlainAnswer(status, request.version(), answer);
}

// The peer is judged before the Host field, so one that may not connect gets the same 403 whatever
// name it asked for. An empty result means the request may go on.
std::optional<HttpResponse> Gate::admit(const Visitor &visitor, const HttpRequest &request) {
    if (const auto why = whyNot(visitor)) {
        return refuse(visitor, request, http::status::forbidden, "not allowed to use this service\n", "peer", *why);
    }
    // Reading the field by name gives only the first one, so a second, conflicting Host would go
    // unnoticed without this count.
    if (request.count(http::field::host) != 1) {
        return refuse(visitor, request, http::status::bad_request, "one Host field needed\n", "host",
                      "no Host field, or more than one");
    }
    const auto host = request[http::field::host];
    if (names_.hostNamesUs(host, visitor.port)) return std::nullopt;
    return refuse(visitor, request, http::status::misdirected_request, "not a name of this service\n", "host",
                  "Host " + Loggable(host, kLoggedHostLimit) + " is not a name of this service");
}

std::optional<HttpResponse> Gate::admitPage(const Visitor &visitor, const HttpRequest &request) {
    const auto origin = request.find(http::field::origin);
    if (origin == request.end()) return std::nullopt;  // a program, not a page
    // Two Origin fields are refused even if the first would match. A single one passes if it is
    // this service's own, judged with the port reached and whether TLS is used, or is on the
    // allowed list.
    if (request.count(http::field::origin) == 1 && (names_.originIsUs(origin->value(), visitor.port, visitor.tls) ||
                                                    names_.originAllowed(origin->value()))) {
        return std::nullopt;
    }
    return refuse(visitor, request, http::status::forbidden, "a page of another origin\n", "origin",
                  "a page of another origin");
}

// No request exists when the handshake fails, so nothing is answered here; the refusal is only
// counted, under User, and logged under a kind of its own.
void Gate::certificateRefused(const Visitor &visitor) {
    Count([](Figures &figures) { figures.connectionRefused(Refusal::User); });
    logOnce(visitor, "certificate", "its client certificate is not one the configured authority vouches for");
}

}  // namespace xfs4iot
