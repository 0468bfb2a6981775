// SPDX-License-Identifier: Apache-2.0
#include "net/http_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace xfs4iot {

namespace http = boost::beast::http;

namespace {

// Answers plain HTTP requests with the console's files, two JSON documents the service writes
// itself, or a short text saying why not. The console folder, the allowed origins text and the
// health view are shared by all requests and held in function-local statics without a lock, so the
// Use functions belong before serving starts. AnswerFileRequest checks the method and the length
// of the target, splits the path into plain segments, and tries the service's own documents before
// the folder. Files are opened one segment at a time without following links, and both file and
// text answers get the same basic security headers.
constexpr const char *kInstalledFolder = "/usr/share/qx-xfs4iot/console";
constexpr off_t kFileLimit = 4 * 1024 * 1024;  // the console's files are small; anything bigger is not one

// An empty path means there is no console folder; AnswerFileRequest then serves only what the
// service writes itself.
std::filesystem::path &ConsoleFolder() {
    static std::filesystem::path folder;
    return folder;
}

// What the service writes itself as kAllowedOriginsFile; set once before serving.
std::string &AllowedOriginsText() {
    // This default keeps the document valid JSON with an empty list when UseAllowedOrigins is not
    // called.
    static std::string text = R"({"allowedOrigins":[]})";
    return text;
}

struct FileType {
    std::string_view extension;
    std::string_view contentType;
};

// Only what the console is made of; any other file is not served.
constexpr std::array kFileTypes = {
    FileType{".html", "text/html; charset=utf-8"},    FileType{".js", "text/javascript; charset=utf-8"},
    FileType{".css", "text/css; charset=utf-8"},      FileType{".json", "application/json"},
    FileType{".svg", "image/svg+xml"},                FileType{".png", "image/png"},
    FileType{".ico", "image/x-icon"},                 FileType{".txt", "text/plain; charset=utf-8"},
};

std::optional<std::string_view> ContentType(std::string_view name) {
    for (const auto &type : kFileTypes) {
        // The name must be longer than the extension and match its case: app.js has a type, while
        // .js and APP.JS have none.
        if (name.size() > type.extension.size() && name.ends_with(type.extension)) return type.contentType;
    }
    return std::nullopt;
}

// A file descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor &operator=(Descriptor &&other) noexcept {
        // The swap hands the old descriptor to the other object, which closes it when it is
        // destroyed. In OpenBelow that is the temporary, so each parent folder stays open until
        // its child has been opened.
        std::swap(fd_, other.fd_);
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

bool SafeSegment(std::string_view segment) {
    // No empty, `.`, `..` or hidden names; plain characters only, so no encoded form can hide a dot-dot.
    if (segment.empty() || segment.front() == '.') return false;
    // The parameter is unsigned char because isalnum is undefined for negative values, which a
    // plain char above 127 can have.
    return std::all_of(segment.begin(), segment.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_';
    });
}

// The path's segments below the folder; nullopt when the path is not one the console can have.
std::optional<std::vector<std::string>> Segments(std::string_view path) {
    // For example, /css/app.css gives css and app.css, while /css/ is refused because its last
    // segment is empty. A returned list is never empty.
    if (path.empty() || path.front() != '/') return std::nullopt;
    if (path == "/") return std::vector<std::string>{"index.html"};
    std::vector<std::string> segments;
    path.remove_prefix(1);
    while (true) {
        const auto slash = path.find('/');
        const auto segment = path.substr(0, slash);
        if (!SafeSegment(segment)) return std::nullopt;
        segments.emplace_back(segment);
        if (slash == std::string_view::npos) return segments;
        path.remove_prefix(slash + 1);
    }
}

// Opens the file below the folder without following a link anywhere on the way.
Descriptor OpenBelow(const std::filesystem::path &folder, const std::vector<std::string> &segments) {
    // The folder itself may be a link, as O_NOFOLLOW is not given here; only the segments below it
    // are held to that rule.
    Descriptor current(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t i = 0; current.valid() && i < segments.size(); ++i) {
        const bool last = i + 1 == segments.size();
        // O_NOFOLLOW guards only the last component of a path, hence one openat per segment.
        // O_NONBLOCK keeps the open from hanging on a named pipe, which ReadRegularFile then
        // refuses.
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (last ? 0 : O_DIRECTORY);
        current = Descriptor(::openat(current.get(), segments[i].c_str(), flags));
    }
    return current;
}

std::optional<std::string> ReadRegularFile(const Descriptor &file) {
    struct stat info {};
    // Asks the open descriptor rather than the path, so the file that was checked is the one that
    // is read. A file of exactly kFileLimit bytes still passes.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kFileLimit) return std::nullopt;
    std::string content(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t got = ::read(file.get(), content.data() + done, content.size() - done);
        // Zero here means the file became shorter after fstat; it is refused rather than sent with
        // a tail of zero bytes.
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return content;
}

// host or host:port as a browser sends it, so it can stand in a policy without changing its meaning.
bool PlainHost(std::string_view host) {
    // A space or semicolon in the Host field could otherwise add a source or a whole directive to
    // the policy.
    return !host.empty() && host.size() <= 255 && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
}

std::string SecurityPolicy(const HttpRequest &request, bool tls) {
    // The page talks to this service only: its own origin, and the same host over ws or wss.
    std::string connect = "'self'";
    const auto host = request[http::field::host];
    if (PlainHost(host)) connect += std::string(tls ? " wss://" : " ws://") + std::string(host);
    return "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src " + connect +
           "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

void SecurityHeaders(HttpResponse &response) {
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    response.set("Referrer-Policy", "no-referrer");
    response.set(http::field::cache_control, "no-store");
    // WsConnection::answer shuts the socket down after one response, so the header has to announce
    // that.
    response.keep_alive(false);
}

}  // namespace

std::filesystem::path FindConsoleFolder(const std::filesystem::path &chosen, const std::filesystem::path &program) {
    // A chosen folder is returned without looking whether it exists; only the two default places
    // are tested, the one beside the program first.
    if (!chosen.empty()) return chosen;
    std::error_code error;
    const auto beside = std::filesystem::absolute(program, error).parent_path() / "console";
    if (!error && std::filesystem::is_directory(beside, error)) return beside;
    if (std::filesystem::is_directory(kInstalledFolder, error)) return kInstalledFolder;
    return {};
}

void UseConsoleFolder(std::filesystem::path folder) { ConsoleFolder() = std::move(folder); }

namespace {

std::function<std::string()> &HealthView() {
    static std::function<std::string()> view;
    return view;
}

constexpr std::string_view kHealthPath = "/health.json";

// The files the service writes itself rather than reads from the console's folder.
std::optional<std::string> ServiceWrittenFile(std::string_view path) {
    if (path == kAllowedOriginsFile) return AllowedOriginsText();
    // The view is tested before the call because calling an empty std::function throws. Without a
    // view, the path falls through to the console folder.
    if (path == kHealthPath && HealthView()) return HealthView()();
    return std::nullopt;
}

}  // namespace

void UseHealthView(std::function<std::string()> view) { HealthView() = std::move(view); }

void UseAllowedOrigins(std::vector<std::string> origins) {
    AllowedOriginsText() = nlohmann::json{{"allowedOrigins", std::move(origins)}}.dump();
}

bool IsServiceTarget(std::string_view target) {
    constexpr std::string_view kServices = "/xfs4iot";
    // The size test must come first, since std::equal reads as many characters of target as
    // kServices has. Only the target is lowered, so kServices must stay in lower case. This is a
    // prefix match: /XFS4IoT/abc counts, and so does /xfs4iotabc.
    return target.size() >= kServices.size() &&
           std::equal(kServices.begin(), kServices.end(), target.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

HttpResponse PlainAnswer(http::status status, unsigned version, std::string_view text) {
    HttpResponse response{status, version};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.set("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'");
    SecurityHeaders(response);
    response.body() = std::string(text);
    // Sets Content-Length from the body, so it must come after the body is assigned.
    response.prepare_payload();
    return response;
}

std::optional<HttpResponse> AnswerUnreadable(boost::beast::error_code error) {
    if (error == http::error::header_limit) {
        return PlainAnswer(http::status::request_header_fields_too_large, 11, "request header too large\n");
    }
    // Only errors of Beast's HTTP parser count as malformed. Socket errors and a client that
    // closed early give nullopt, as nobody is left to answer. The version is given as 11,
    // HTTP/1.1, because no complete request was read.
    const bool malformed = error && error.category() == http::make_error_code(http::error::bad_target).category() &&
                           error != http::error::end_of_stream && error != http::error::partial_message;
    if (malformed) return PlainAnswer(http::status::bad_request, 11, "not an HTTP request\n");
    return std::nullopt;
}

HttpResponse AnswerFileRequest(const HttpRequest &request, bool tls) {
    const unsigned version = request.version();
    const bool head = request.method() == http::verb::head;
    if (!head && request.method() != http::verb::get) {
        auto refused = PlainAnswer(http::status::method_not_allowed, version, "GET or HEAD only\n");
        refused.set(http::field::allow, "GET, HEAD");
        return refused;
    }
    const std::string_view target = request.target();
    if (target.size() > kTargetLimit) return PlainAnswer(http::status::uri_too_long, version, "request target too long\n");
    // The query plays no part in finding a file: /app.js?v=2 is looked up as /app.js.
    const auto path = target.substr(0, target.find('?'));
    const auto segments = Segments(path);
    if (!segments) return PlainAnswer(http::status::bad_request, version, "not a path of the console\n");
    const auto type = ContentType(segments->back());
    const auto &folder = ConsoleFolder();
    // Asked before the folder, so a file of the same name there cannot replace the service's own
    // document.
    std::optional<std::string> content = ServiceWrittenFile(path);
    if (!content && type && !folder.empty()) {
        const auto file = OpenBelow(folder, *segments);
        if (file.valid()) content = ReadRegularFile(file);
    }
    if (!content) return PlainAnswer(http::status::not_found, version, "no such file\n");

    HttpResponse response{http::status::ok, version};
    // Any path that ServiceWrittenFile answers must end in an extension of kFileTypes, as
    // /health.json does, since type is read on that route too.
    response.set(http::field::content_type, *type);
    response.set("Content-Security-Policy", SecurityPolicy(request, tls));
    SecurityHeaders(response);
    // Set by hand rather than with prepare_payload, so an answer to HEAD states the file's real
    // size although its body stays empty.
    response.content_length(content->size());
    if (!head) response.body() = std::move(*content);
    return response;
}

}  // namespace xfs4iot
