#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravel::platform {

// One "name=value" pair of a URL's query, decoded. A pair written without "="
// has no value, which differs from an empty value ("name=").
struct QueryItem {
    std::string name;
    std::optional<std::string> value;

    friend bool operator==(const QueryItem&, const QueryItem&) = default;
};

// A URL reference as RFC 3986 defines it: absolute ("https://host/p?q#f") or
// relative ("/p?q", "//host/p"). Parsing is strict: text outside the RFC's
// grammar (a space, a bare "%", a non-ASCII character, a port above 65535)
// gives no URL, and so does the empty text. A parsed URL keeps its text
// exactly as written: no case folding, no dot removal, no re-encoding; only
// resolution against a base builds new text (RFC 3986 section 5).
//
// Component accessors give the text as it stands in the URL, still
// percent-encoded (use percentDecoded for the plain text). An absent
// component differs from an empty one: "https://h" has no query,
// "https://h?" an empty query.
//
// An immutable value; any thread may use it.
class Url {
public:
    static std::optional<Url> parse(std::string_view text);
    // `text` resolved against `base` (RFC 3986 section 5.2, strict). `base`
    // must be absolute; a relative base gives no URL. The empty reference
    // stands for the base without its fragment.
    static std::optional<Url> parse(std::string_view text, const Url& base);
    // parse(reference, *this).
    std::optional<Url> resolved(std::string_view reference) const;
    // A "file://" URL of an absolute file-system path, its characters
    // percent-encoded as a path needs; no value for a relative path.
    static std::optional<Url> fromFilePath(std::string_view absolutePath);

    const std::string& absoluteString() const { return text_; }
    // Whether the URL has a scheme.
    bool isAbsolute() const { return scheme_.has_value(); }

    const std::optional<std::string>& scheme() const { return scheme_; }
    // Whether "//" and an authority follow the scheme (a file URL with an
    // empty host has one; "about:blank" has none).
    bool hasAuthority() const { return authority_.has_value(); }
    const std::optional<std::string>& user() const { return user_; }
    const std::optional<std::string>& password() const { return password_; }
    // The host as written, case kept; an IP literal keeps its brackets. Absent
    // without an authority, possibly empty with one ("file:///x").
    const std::optional<std::string>& host() const { return host_; }
    // Absent when not written, and for an empty port ("host:").
    std::optional<std::uint16_t> port() const { return port_; }
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    // The path with its escapes decoded; no value when they don't decode.
    std::optional<std::string> decodedPath() const;

    // The query split at "&", each part at its first "=", names and values
    // decoded ("+" stays "+"). No value without a query; an empty list for an
    // empty query. A name or value whose escapes don't decode is given as
    // written, so nothing is dropped.
    std::optional<std::vector<QueryItem>> queryItems() const;
    // The same URL with its query replaced by exactly `items` (an empty list
    // gives an empty query, "...?"). Names and values are percent-encoded,
    // including "&", "=" and "+", so each reads back as it was given.
    Url settingQueryItems(const std::vector<QueryItem>& items) const;

    // The URL with `component` added to its path after a "/" (none is doubled
    // when the path already ends with one). The component is percent-encoded
    // for a path; a "/" inside it stays a separator. Query and fragment stay.
    Url appendingPathComponent(std::string_view component) const;

    friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

private:
    Url() = default;
    friend class UrlComponents;
    struct Parts;
    static std::optional<Url> fromParts(const Parts& parts);
    static std::optional<Url> build(std::string text);

    std::string text_;
    std::optional<std::string> scheme_;
    std::optional<std::string> authority_;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// A URL taken apart for editing, then built again with `url()`. The plain
// setters take decoded text and percent-encode what the component may not
// hold (so `setQuery("a=b c")` gives "a=b%20c", with "&" and "=" kept); the
// percent-encoded setters take text as it will stand in the URL and are
// checked only when the URL is built. Getters give the percent-encoded text.
// A value type; any thread.
class UrlComponents {
public:
    UrlComponents() = default;
    explicit UrlComponents(const Url& url);

    const std::optional<std::string>& scheme() const { return scheme_; }
    const std::optional<std::string>& percentEncodedUser() const { return user_; }
    const std::optional<std::string>& percentEncodedPassword() const { return password_; }
    const std::optional<std::string>& percentEncodedHost() const { return host_; }
    std::optional<std::uint16_t> port() const { return port_; }
    const std::string& percentEncodedPath() const { return path_; }
    const std::optional<std::string>& percentEncodedQuery() const { return query_; }
    const std::optional<std::string>& percentEncodedFragment() const { return fragment_; }
    // As Url::queryItems.
    std::optional<std::vector<QueryItem>> queryItems() const;

    void setScheme(std::optional<std::string> scheme) { scheme_ = std::move(scheme); }
    void setUser(const std::optional<std::string>& user);
    void setPassword(const std::optional<std::string>& password);
    void setHost(const std::optional<std::string>& host);
    void setPort(std::optional<std::uint16_t> port) { port_ = port; }
    void setPath(std::string_view path);
    void setQuery(const std::optional<std::string>& query);
    void setFragment(const std::optional<std::string>& fragment);
    // Replaces the query by exactly these items (as Url::settingQueryItems);
    // no value removes the query.
    void setQueryItems(const std::optional<std::vector<QueryItem>>& items);

    void setPercentEncodedHost(std::optional<std::string> host) { host_ = std::move(host); }
    void setPercentEncodedPath(std::string path) { path_ = std::move(path); }
    void setPercentEncodedQuery(std::optional<std::string> query) { query_ = std::move(query); }
    void setPercentEncodedFragment(std::optional<std::string> fragment) { fragment_ = std::move(fragment); }

    // The URL of these components; no value when they don't form one: text
    // outside the grammar, a path not starting with "/" after a host, a path
    // starting with "//" without a host, a first segment holding ":" without
    // a scheme, or nothing set at all. A user, password or port without a
    // host count as an empty host.
    std::optional<Url> url() const;

private:
    std::optional<std::string> scheme_;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

} // namespace quoravel::platform

template <>
struct std::hash<quoravel::platform::Url> {
    std::size_t operator()(const quoravel::platform::Url& url) const noexcept {
        return std::hash<std::string>{}(url.absoluteString());
    }
};
