/*
 * Builds the program's User-Agent text from its bundle information and the machine type that
 * `uname` reports. Names and versions are cut down to header token characters, the bracketed part
 * to plain printable ones, so odd bundle values can't break the header's form. Product and text
 * are each built once, on first use.
 */
#include "platform/net/UserAgent.h"

#include "platform/foundation/Bundle.h"

#include <sys/utsname.h>

#include <cstring>

namespace quoravel::platform {

namespace {

bool isTokenCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string token(std::string_view text) {
    std::string out;
    // The zero byte is tested apart because `strchr` also finds the terminating zero.
    for (char c : text)
        if (c != '\0' && isTokenCharacter(c))
            out += c;
    return out;
}

std::string commentText(std::string_view text) {
    std::string out;
    // Brackets and backslashes have a meaning of their own inside a header comment, so they are
    // dropped.
    for (char c : text)
        if (c >= 0x20 && c < 0x7f && c != '(' && c != ')' && c != '\\')
            out += c;
    return out;
}

std::string infoText(const char* key) {
    auto info = Bundle::infoDictionary();
    if (!info || !info->is_object() || !info->contains(key) || !(*info)[key].is_string())
        return {};
    return (*info)[key].get<std::string>();
}

ProgramProduct productOf(std::string_view name, std::string_view version) {
    std::string product = token(name);
    return {product.empty() ? std::string("Quoravel") : product, token(version)};
}

} // namespace

// My App, 1.2, 34 and x86_64 give MyApp/1.2 (build 34; Linux x86_64); empty parts vanish with
// their separators.
std::string userAgentOf(std::string_view name, std::string_view version, std::string_view build,
                        std::string_view machine) {
    const ProgramProduct named = productOf(name, version);
    std::string agent = named.name;
    if (!named.version.empty())
        agent += "/" + named.version;
    std::string comment;
    if (const std::string b = commentText(build); !b.empty())
        comment = "build " + b + "; ";
    comment += "Linux";
    if (const std::string m = commentText(machine); !m.empty())
        comment += " " + m;
    return agent + " (" + comment + ")";
}

const ProgramProduct& programProduct() {
    // Later changes to the bundle information have no effect.
    static const ProgramProduct product =
        productOf(infoText("CFBundleName"), infoText("CFBundleShortVersionString"));
    return product;
}

const std::string& programUserAgent() {
    static const std::string agent = [] {
        struct utsname system {};
        const bool named = ::uname(&system) == 0;
        // Without a machine name the bracket says just Linux.
        return userAgentOf(infoText("CFBundleName"), infoText("CFBundleShortVersionString"),
                           infoText("CFBundleVersion"), named ? system.machine : "");
    }();
    return agent;
}

} // namespace quoravel::platform
