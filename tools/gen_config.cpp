// Turns the program's configuration file into a C++ header of constants, and the capabilities it lists into
// the resolved command tables, so that nothing is read or resolved at run time.
//
//   gen_config --config app.json --output app_config.hpp --icon icons/32x32.png
//              [--window-icon icons/32x32.png --window-icon icons/128x128.png ...]
//              --capabilities capabilities/ --permissions-output resolved_table.cpp
//              (--pubkey BASE64 | --pubkey-file updater.pub) [--updater-endpoint-file endpoint.txt]
//
// An endpoint file that holds an address puts that one endpoint in place of the file's list (a build of its
// own, such as the development one, asks its own update server); an empty one leaves the list as it is.
// Every key of the file is checked for presence and type, unknown keys are refused, and the updater's public
// key (the file holds a placeholder for it, filled in here) must be a minisign public key. Each capability
// the file lists is read from <capabilities>/<identifier>.json and resolved against the permission manifests
// of the built-in plugins. Any problem ends the tool with one line naming the file and the problem, which
// fails the build.

#include "builtin_manifests.hpp"

#include <moldura/permission_resolution.hpp>
#include <moldura/webview.hpp>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;

constexpr std::string_view pubkey_placeholder = "@SORVI_UPDATER_PUBKEY@";

std::string config_path = "app.json";

[[noreturn]] void fail_in(const std::string& path, const std::string& problem)
{
    std::cerr << path << ": " << problem << '\n';
    std::exit(1);
}

[[noreturn]] void fail(const std::string& problem)
{
    fail_in(config_path, problem);
}

[[noreturn]] void fail_tool(const std::string& problem)
{
    std::cerr << "gen_config: " << problem << '\n';
    std::exit(2);
}

std::optional<std::string> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string trimmed(std::string text)
{
    auto is_space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    while (!text.empty() && is_space(text.back()))
        text.pop_back();
    while (!text.empty() && is_space(text.front()))
        text.erase(text.begin());
    return text;
}

// nlohmann-json keeps the last of two equal keys; in a configuration file that is a mistake worth refusing.
json parse_config(const std::string& text)
{
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    auto watch = [&](int, json::parse_event_t event, json& value) {
        if (event == json::parse_event_t::object_start)
            open_objects.emplace_back();
        else if (event == json::parse_event_t::object_end)
            open_objects.pop_back();
        else if (event == json::parse_event_t::key
            && !open_objects.back().insert(value.get<std::string>()).second)
            duplicate = duplicate.value_or(value.get<std::string>());
        return true;
    };
    try {
        auto config = json::parse(text, watch);
        if (duplicate)
            fail("the key \"" + *duplicate + "\" appears twice in one object");
        return config;
    } catch (const json::exception& error) {
        fail(std::string("not valid JSON: ") + error.what());
    }
}

// One object of the file, read key by key; what is left unread at the end is an unknown key.
class Section {
public:
    Section(const json& value, std::string path)
        : value_(value)
        , path_(std::move(path))
    {
        if (!value_.is_object())
            fail(where() + "must be an object");
    }

    const json& member(std::string_view key, json::value_t type, std::string_view type_name)
    {
        auto it = value_.find(key);
        if (it == value_.end())
            fail(where() + "missing key \"" + std::string(key) + "\"");
        read_.insert(std::string(key));
        bool matches = it->type() == type
            || (type == json::value_t::number_float
                && (it->is_number_integer() || it->is_number_unsigned() || it->is_number_float()));
        if (!matches)
            fail(where(key) + "must be " + std::string(type_name));
        return *it;
    }

    std::string string(std::string_view key)
    {
        auto text = member(key, json::value_t::string, "a string").get<std::string>();
        if (text.empty())
            fail(where(key) + "must not be empty");
        return text;
    }

    bool boolean(std::string_view key)
    {
        return member(key, json::value_t::boolean, "true or false").get<bool>();
    }

    double number(std::string_view key)
    {
        auto value = member(key, json::value_t::number_float, "a number").get<double>();
        if (!(value > 0))
            fail(where(key) + "must be greater than zero");
        return value;
    }

    std::optional<double> optional_number(std::string_view key)
    {
        if (!value_.contains(key))
            return std::nullopt;
        return number(key);
    }

    std::vector<std::string> strings(std::string_view key)
    {
        const auto& list = member(key, json::value_t::array, "an array of strings");
        if (list.empty())
            fail(where(key) + "must not be empty");
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!list[i].is_string() || list[i].get<std::string>().empty())
                fail(where(key) + "entry " + std::to_string(i) + " must be a non-empty string");
            texts.push_back(list[i].get<std::string>());
        }
        return texts;
    }

    Section object(std::string_view key)
    {
        return Section(member(key, json::value_t::object, "an object"), child(key));
    }

    const json& array(std::string_view key) { return member(key, json::value_t::array, "an array"); }

    std::string child(std::string_view key) const
    {
        return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
    }

    const std::string& path() const { return path_; }

    void finish() const
    {
        for (const auto& [key, value] : value_.items())
            if (!read_.contains(key))
                fail(where() + "unknown key \"" + key + "\"");
    }

private:
    std::string where() const { return path_.empty() ? "" : path_ + ": "; }
    std::string where(std::string_view key) const { return child(key) + ": "; }

    const json& value_;
    std::string path_;
    std::set<std::string> read_;
};

struct Window {
    std::string label, url, title;
    double width = 0, height = 0;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::vector<std::pair<std::string_view, bool>> flags;
};

// The window flags as the shell layer names them; each one's key in the file is its name in camel case.
constexpr std::string_view window_flags[] = {
#define WINDOW_FLAG_NAME(name, default_value) #name,
    MOLDURA_WINDOW_FLAGS(WINDOW_FLAG_NAME)
#undef WINDOW_FLAG_NAME
};

std::string camel_case(std::string_view name)
{
    std::string key;
    bool upper = false;
    for (char c : name) {
        if (c == '_') {
            upper = true;
            continue;
        }
        key += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return key;
}

Window read_window(Section section)
{
    Window window;
    window.label = section.string("label");
    window.url = section.string("url");
    window.title = section.string("title");
    window.width = section.number("width");
    window.height = section.number("height");
    window.min_width = section.optional_number("minWidth");
    window.min_height = section.optional_number("minHeight");
    window.max_width = section.optional_number("maxWidth");
    window.max_height = section.optional_number("maxHeight");
    for (auto name : window_flags)
        window.flags.emplace_back(name, section.boolean(camel_case(name)));
    // The local pages are served on the shell's own scheme only, so the file must say so.
    bool https_scheme = section.boolean("useHttpsScheme");
    section.finish();

    const auto& where = section.path();
    if (window.min_width && window.max_width && *window.min_width > *window.max_width)
        fail(where + ": minWidth is larger than maxWidth");
    if (window.min_height && window.max_height && *window.min_height > *window.max_height)
        fail(where + ": minHeight is larger than maxHeight");
    if (https_scheme)
        fail(
            where + ": useHttpsScheme true is not supported: the local pages are served on their own scheme");
    return window;
}

std::optional<std::string> base64_decode(const std::string& text)
{
    std::string bytes(text.size(), '\0');
    std::size_t size = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
            text.size(), nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return std::nullopt;
    bytes.resize(size);
    return bytes;
}

// One line of base64 around the two lines of a minisign public key: the comment naming the key id, and
// "Ed" + key id (8 bytes) + Ed25519 key (32 bytes) in base64.
void check_pubkey(const std::string& pubkey)
{
    const std::string where = "plugins.updater.pubkey: ";
    auto text = base64_decode(pubkey);
    if (!text)
        fail(where + "not standard base64");
    auto first_end = text->find('\n');
    if (first_end == std::string::npos || text->back() != '\n'
        || text->find('\n', first_end + 1) != text->size() - 1)
        fail(where + "does not hold the two lines of a minisign public key");
    auto comment = text->substr(0, first_end);
    auto key = base64_decode(text->substr(first_end + 1, text->size() - first_end - 2));
    if (!key || key->size() != 42 || key->substr(0, 2) != "Ed")
        fail(where + "the key line is not an Ed25519 minisign key");
    char key_id[17];
    for (int i = 0; i < 8; ++i)
        std::snprintf(key_id + 2 * i, 3, "%02X", static_cast<unsigned char>((*key)[2 + 7 - i]));
    if (comment != "untrusted comment: minisign public key " + std::string(key_id))
        fail(where + "the comment line does not name the key id " + key_id);
}

std::string literal(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + '"';
}

std::string number_literal(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    std::string out = text;
    if (out.find_first_of(".e") == std::string::npos)
        out += ".0";
    return out;
}

std::string optional_literal(const std::optional<double>& value)
{
    return value ? number_literal(*value) : "std::nullopt";
}

struct Updater {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string_view install_mode;
};

struct Settings {
    std::string product_name, version, identifier, csp;
    std::vector<Window> windows;
    std::vector<std::string> capabilities;
    Updater updater;
};

bool is_reverse_domain(const std::string& text)
{
    std::size_t parts = 0;
    std::size_t start = 0;
    for (;;) {
        auto dot = text.find('.', start);
        auto part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.empty() || part.front() == '-' || part.back() == '-')
            return false;
        for (char c : part)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
                return false;
        ++parts;
        if (dot == std::string::npos)
            return parts >= 2;
        start = dot + 1;
    }
}

// The file's install modes and the shell layer's names for them.
constexpr std::pair<std::string_view, std::string_view> install_modes[] = {
    { "passive", "Passive" },
    { "basicUi", "BasicUi" },
    { "quiet", "Quiet" },
};

Updater read_updater(Section updater, const std::string& pubkey, const std::string& endpoint)
{
    Updater settings;
    settings.endpoints = updater.strings("endpoints");
    if (!endpoint.empty())
        settings.endpoints = { endpoint };
    for (const auto& endpoint : settings.endpoints)
        if (!endpoint.starts_with("https://"))
            fail("plugins.updater.endpoints: \"" + endpoint + "\" is not an HTTPS address");
    settings.pubkey = updater.string("pubkey");
    auto install = updater.object("windows");
    auto install_mode = install.string("installMode");
    for (const auto& [key, name] : install_modes)
        if (install_mode == key)
            settings.install_mode = name;
    if (settings.install_mode.empty())
        fail(
            "plugins.updater.windows.installMode: \"" + install_mode + "\" is not passive, basicUi or quiet");
    install.finish();
    updater.finish();

    if (settings.pubkey == pubkey_placeholder) {
        if (pubkey.empty())
            fail("plugins.updater.pubkey: the build gave no key for " + std::string(pubkey_placeholder));
        settings.pubkey = pubkey;
    }
    check_pubkey(settings.pubkey);
    return settings;
}

Settings read_settings(const json& config, const std::string& pubkey, const std::string& endpoint)
{
    Settings settings;
    Section top(config, "");
    settings.product_name = top.string("productName");
    settings.version = top.string("version");
    settings.identifier = top.string("identifier");
    if (!is_reverse_domain(settings.identifier))
        fail("identifier: \"" + settings.identifier + "\" is not in reverse-domain notation");

    // The page directory and the packaging icons describe the build and the package; the program has no use
    // for them, so they are only checked.
    auto build = top.object("build");
    build.string("frontendDist");
    build.finish();

    auto app = top.object("app");
    // The control page brings the page-side interface in its own script; the shell exposes no global of it.
    if (app.boolean("withGlobalPageApi"))
        fail("app.withGlobalPageApi: true is not supported: the page brings the page-side interface itself");
    const auto& windows = app.array("windows");
    if (windows.empty())
        fail("app.windows: must hold at least one window");
    std::set<std::string> labels;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        auto window = read_window(Section(windows[i], "app.windows[" + std::to_string(i) + "]"));
        if (!labels.insert(window.label).second)
            fail("app.windows: the label \"" + window.label + "\" is used twice");
        settings.windows.push_back(std::move(window));
    }
    auto security = app.object("security");
    settings.csp = security.string("csp");
    settings.capabilities = security.strings("capabilities");
    std::set<std::string> identifiers;
    for (const auto& identifier : settings.capabilities) {
        if (identifier.find_first_of("/\\") != std::string::npos || identifier.starts_with('.'))
            fail("app.security.capabilities: \"" + identifier + "\" is not a capability identifier");
        if (!identifiers.insert(identifier).second)
            fail("app.security.capabilities: \"" + identifier + "\" is listed twice");
    }
    security.finish();
    app.finish();

    auto bundle = top.object("bundle");
    bundle.strings("icons");
    bundle.finish();

    auto plugins = top.object("plugins");
    settings.updater = read_updater(plugins.object("updater"), pubkey, endpoint);
    plugins.finish();
    top.finish();
    return settings;
}

// Each capability in its own file, named by its identifier; a problem is told against that file.
moldura::PermissionData resolve_capabilities(
    const std::vector<std::string>& identifiers, const std::string& folder)
{
    const auto& manifests = sorvi_desktop::builtin_manifests();
    std::vector<moldura::Capability> capabilities;
    for (const auto& identifier : identifiers) {
        auto path = folder + "/" + identifier + ".json";
        auto text = read_file(path);
        if (!text)
            fail_in(path, "cannot be read");
        auto capability = moldura::parse_capability(*text);
        if (!capability)
            fail_in(path, capability.error());
        if (capability->identifier != identifier)
            fail_in(path,
                "the identifier is \"" + capability->identifier + "\", not \"" + identifier
                    + "\" as listed in " + config_path);
        const moldura::Capability alone[] = { *capability };
        if (auto resolved = moldura::resolve_permissions(manifests, alone); !resolved)
            fail_in(path, resolved.error().message);
        capabilities.push_back(std::move(*capability));
    }
    auto resolved = moldura::resolve_permissions(manifests, capabilities);
    if (!resolved)
        fail_tool("the permission manifests: " + resolved.error().message);
    return std::move(*resolved);
}

void write_bytes(std::ostream& out, std::string_view name, const std::string& bytes)
{
    out << "inline constexpr unsigned char " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "0x%02x,", static_cast<unsigned char>(bytes[i]));
        out << (i % 16 == 0 ? "\n    " : " ") << number;
    }
    out << "\n};\n\n";
}

std::string generate_config(
    const Settings& settings, const std::string& icon, const std::vector<std::string>& window_icons)
{
    std::ostringstream out;
    out << "// Generated by gen_config from " << config_path << "; do not edit.\n\n";
    out << "#pragma once\n\n#include <moldura/context.hpp>\n\n#include <span>\n#include <string>\n#include "
           "<string_view>\n"
           "#include <vector>\n\n";
    out << "namespace sorvi_desktop::app_config {\n\n";

    out << "inline constexpr std::string_view product_name = " << literal(settings.product_name) << ";\n";
    out << "inline constexpr std::string_view version = " << literal(settings.version) << ";\n";
    out << "inline constexpr std::string_view identifier = " << literal(settings.identifier) << ";\n";
    out << "inline constexpr std::string_view content_security_policy = " << literal(settings.csp) << ";\n\n";

    out << "inline std::vector<moldura::WindowOptions> windows()\n{\n    std::vector<moldura::WindowOptions> "
           "windows;\n";
    for (const auto& window : settings.windows) {
        out << "    windows.push_back(moldura::WindowOptions {\n";
        out << "        .label = " << literal(window.label) << ",\n";
        out << "        .url = " << literal(window.url) << ",\n";
        out << "        .title = " << literal(window.title) << ",\n";
        out << "        .width = " << number_literal(window.width) << ",\n";
        out << "        .height = " << number_literal(window.height) << ",\n";
        out << "        .min_width = " << optional_literal(window.min_width) << ",\n";
        out << "        .min_height = " << optional_literal(window.min_height) << ",\n";
        out << "        .max_width = " << optional_literal(window.max_width) << ",\n";
        out << "        .max_height = " << optional_literal(window.max_height) << ",\n";
        for (const auto& [name, value] : window.flags)
            out << "        ." << name << " = " << (value ? "true" : "false") << ",\n";
        // Scripts and callbacks belong to windows made at run time.
        out << "        .init_scripts = {},\n        .callbacks = {},\n";
        out << "    });\n";
    }
    out << "    return windows;\n}\n\n";

    out << "inline moldura::UpdaterSettings updater_settings()\n{\n    return moldura::UpdaterSettings {\n";
    out << "        .endpoints = {";
    for (const auto& endpoint : settings.updater.endpoints)
        out << ' ' << literal(endpoint) << ',';
    out << " },\n";
    out << "        .pubkey = " << literal(settings.updater.pubkey) << ",\n";
    out << "        .windows = { .install_mode = moldura::UpdaterSettings::InstallMode::"
        << settings.updater.install_mode << " },\n";
    out << "    };\n}\n\n";

    out << "inline moldura::Config configuration()\n{\n    return moldura::Config {\n";
    out << "        .product_name = std::string(product_name),\n";
    out << "        .version = std::string(version),\n";
    out << "        .identifier = std::string(identifier),\n";
    out << "        .windows = windows(),\n";
    out << "        .content_security_policy = std::string(content_security_policy),\n";
    out << "        .plugins = { .updater = updater_settings() },\n";
    out << "    };\n}\n\n";

    out << "// The default window icon as PNG.\n";
    write_bytes(out, "default_icon_png", icon);
    out << "// The window icon in each size the package carries, as PNG, in the order given.\n";
    for (std::size_t i = 0; i < window_icons.size(); ++i)
        write_bytes(out, "window_icon_png_" + std::to_string(i), window_icons[i]);
    out << "inline constexpr std::span<const unsigned char> window_icon_pngs[] = {";
    for (std::size_t i = 0; i < window_icons.size(); ++i)
        out << "\n    window_icon_png_" << i << ",";
    // An array may not be empty: a package without sizes of its own still has the default icon.
    if (window_icons.empty())
        out << "\n    default_icon_png,";
    out << "\n};\n\n} // namespace sorvi_desktop::app_config\n";
    return out.str();
}

// The command tables as arrays of constants; entries and pattern lists that repeat are written once.
class TableWriter {
public:
    std::string table(std::string_view name, const moldura::CommandTable& table)
    {
        if (table.empty())
            return {};
        std::string out = "constexpr moldura::ResolvedCommandData " + std::string(name) + "[] = {\n";
        for (const auto& [command, entries] : table)
            out += "    { " + literal(command) + ", " + entry_list(entries) + " },\n";
        return out + "};\n\n";
    }

    const std::string& definitions() const { return definitions_; }

private:
    std::string patterns(const std::vector<moldura::GlobPattern>& patterns)
    {
        if (patterns.empty())
            return "{}";
        std::string values;
        for (const auto& pattern : patterns)
            values += " " + literal(pattern.text()) + ",";
        return named("patterns", "constexpr std::string_view ", "[] = {" + values + " };\n", pattern_lists_);
    }

    std::string entry_list(const std::vector<moldura::ResolvedEntry>& entries)
    {
        std::string values;
        for (const auto& entry : entries) {
            // One after the other, so that the lists are numbered in the order of the fields.
            auto remote_urls = patterns(entry.remote_urls);
            auto windows = patterns(entry.windows);
            auto webviews = patterns(entry.webviews);
            values += "    { .local = " + std::string(entry.local ? "true" : "false") + ", .remote_urls = "
                + remote_urls + ", .windows = " + windows + ", .webviews = " + webviews + " },\n";
        }
        return named(
            "entries", "constexpr moldura::ResolvedEntryData ", "[] = {\n" + values + "};\n", entry_lists_);
    }

    std::string named(std::string_view prefix, std::string_view type, const std::string& body,
        std::map<std::string, std::string>& known)
    {
        auto found = known.find(body);
        if (found != known.end())
            return found->second;
        auto name = std::string(prefix) + "_" + std::to_string(known.size());
        known.emplace(body, name);
        definitions_ += std::string(type) + name + body + "\n";
        return name;
    }

    std::map<std::string, std::string> pattern_lists_;
    std::map<std::string, std::string> entry_lists_;
    std::string definitions_;
};

std::string generate_permissions(const moldura::PermissionData& data)
{
    TableWriter writer;
    auto resolved = writer.table("resolved", data.resolved);
    auto denied = writer.table("denied", data.denied);

    std::ostringstream out;
    out << "// Generated by gen_config from " << config_path
        << " and the capabilities it lists; do not edit.\n\n";
    out << "#include \"resolved_table.hpp\"\n\n#include <string_view>\n\n";
    out << "namespace sorvi_desktop {\n\nnamespace {\n\n" << writer.definitions() << resolved << denied;
    out << "} // namespace\n\n";
    out << "std::span<const moldura::ResolvedCommandData> resolved_commands()\n{\n    return "
        << (resolved.empty() ? "{}" : "resolved") << ";\n}\n\n";
    out << "std::span<const moldura::ResolvedCommandData> denied_commands()\n{\n    return "
        << (denied.empty() ? "{}" : "denied") << ";\n}\n\n";
    out << "} // namespace sorvi_desktop\n";
    return out.str();
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
        fail_tool(path + ": cannot be written");
}

} // namespace

int main(int argc, char** argv)
{
    if (sodium_init() < 0)
        fail_tool("libsodium did not start");

    std::string output, icon_path, pubkey, capabilities, permissions_output;
    std::optional<std::string> pubkey_file, endpoint_file;
    std::vector<std::string> window_icon_paths;
    for (int i = 1; i < argc; ++i) {
        std::string_view flag = argv[i];
        if (i + 1 >= argc)
            fail_tool("missing value after " + std::string(flag));
        std::string value = argv[++i];
        if (flag == "--config")
            config_path = value;
        else if (flag == "--output")
            output = value;
        else if (flag == "--icon")
            icon_path = value;
        else if (flag == "--window-icon")
            window_icon_paths.push_back(value);
        else if (flag == "--capabilities")
            capabilities = value;
        else if (flag == "--permissions-output")
            permissions_output = value;
        else if (flag == "--pubkey")
            pubkey = value;
        else if (flag == "--pubkey-file")
            pubkey_file = value;
        else if (flag == "--updater-endpoint-file")
            endpoint_file = value;
        else
            fail_tool("unknown argument " + std::string(flag));
    }
    if (output.empty() || icon_path.empty() || capabilities.empty() || permissions_output.empty())
        fail_tool("--config, --output, --icon, --capabilities and --permissions-output are required");

    if (pubkey.empty() && pubkey_file) {
        auto text = read_file(*pubkey_file);
        if (!text)
            fail_tool(*pubkey_file + ": cannot be read");
        pubkey = trimmed(*text);
    }
    std::string endpoint;
    if (endpoint_file) {
        auto text = read_file(*endpoint_file);
        if (!text)
            fail_tool(*endpoint_file + ": cannot be read");
        endpoint = trimmed(*text);
    }
    auto icon = read_file(icon_path);
    if (!icon || icon->empty())
        fail_tool(icon_path + ": cannot be read");
    std::vector<std::string> window_icons;
    for (const auto& path : window_icon_paths) {
        auto bytes = read_file(path);
        if (!bytes || bytes->empty())
            fail_tool(path + ": cannot be read");
        window_icons.push_back(std::move(*bytes));
    }
    auto text = read_file(config_path);
    if (!text)
        fail("cannot be read");

    auto settings = read_settings(parse_config(*text), pubkey, endpoint);
    auto permissions = resolve_capabilities(settings.capabilities, capabilities);

    write_file(output, generate_config(settings, *icon, window_icons));
    write_file(permissions_output, generate_permissions(permissions));
    return 0;
}
