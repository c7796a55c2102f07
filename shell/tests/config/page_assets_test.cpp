// The real asset table, checked against the built page in dist/ and against the page's own sources.

#include "page_assets.hpp"

#include "build_context.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

// Reads a file as bytes. When the file cannot be opened it records a failure without stopping the
// test, and the result is empty.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads a built page from the dist folder that the build names.
std::string dist(const std::string& name)
{
    return read_file(std::string(SORVI_DIST_DIR) + "/" + name);
}

// SHA-256 of the bytes, in padded standard base64: the 32 digest bytes give 44 characters. The
// buffer size includes the terminating zero that libsodium writes, and that zero ends the returned
// string.
std::string sha256_base64(const std::string& bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return text;
}

// The policy comes from the configuration, so a context built with no assets is enough to read it.
std::string policy()
{
    auto context = sorvi_desktop::build_context({});
    EXPECT_TRUE(context.has_value());
    return context ? context->config.content_security_policy : "";
}

// Maps each directive name to the text after its first space, splitting on "; ". For "default-src
// 'none'; img-src 'self'" it gives default-src → 'none' and img-src → 'self'. A directive without
// a space maps to itself, because npos + 1 wraps to 0, and a repeated name keeps its last value.
std::map<std::string, std::string> directives_of(const std::string& policy)
{
    std::map<std::string, std::string> directives;
    std::size_t start = 0;
    for (;;) {
        auto end = policy.find("; ", start);
        auto directive = policy.substr(start, end == std::string::npos ? std::string::npos : end - start);
        auto space = directive.find(' ');
        directives[directive.substr(0, space)] = directive.substr(space + 1);
        if (end == std::string::npos)
            return directives;
        start = end + 2;
    }
}

// The four pages the description must hold, by their names in dist/.
const char* const asset_files[] = { "index.html", "control.js", "control.css", "blank.html" };

TEST(PageAssets, HoldsTheFourPagesOfDist)
{
    const auto source = sorvi_desktop::page_asset_description();
    auto keys = source.keys();
    // The keys are sorted before comparing, so the check does not depend on the order keys returns
    // them in.
    std::ranges::sort(keys);
    EXPECT_EQ(keys,
        (std::vector<std::string_view> { "/blank.html", "/control.css", "/control.js", "/index.html" }));
    for (std::string name : asset_files) {
        SCOPED_TRACE(name);
        // Keys carry a leading slash, and each page's bytes must equal its built file exactly.
        auto bytes = source.get("/" + name);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, dist(name));
    }
    // dist/ is the page's sources copied, apart from the bundled script.
    for (std::string name : { "index.html", "control.css", "blank.html" })
        EXPECT_EQ(dist(name), read_file(std::string(SORVI_SOURCE_DIR) + "/ui/" + name)) << name;
    // Lookups are exact: unknown paths, the root and a name without the leading slash all give no
    // value.
    EXPECT_FALSE(source.get("/missing.html").has_value());
    EXPECT_FALSE(source.get("/").has_value());
    EXPECT_FALSE(source.get("index.html").has_value());
}

TEST(PageAssets, TheOneGlobalHashIsThatOfTheBuiltScript)
{
    const auto source = sorvi_desktop::page_asset_description();
    // The expected CSP source is the hash of the built script as it sits in dist/, so a rebuilt
    // script whose table was not regenerated fails here.
    const std::string expected = "'sha256-" + sha256_base64(dist("control.js")) + "'";
    for (std::string key : { "/index.html", "/blank.html" }) {
        SCOPED_TRACE(key);
        auto hashes = source.hashes(key);
        ASSERT_EQ(hashes.size(), 1u);
        EXPECT_EQ(hashes[0].kind, moldura::CspHash::Kind::Script);
        EXPECT_EQ(hashes[0].source, expected);
        // 8 characters for 'sha256-, 44 for the base64 digest and 1 for the closing quote make 53.
        EXPECT_EQ(hashes[0].source.size(), 8u + 44u + 1u);
    }
    // A changed script no longer matches the stored digest.
    EXPECT_NE("'sha256-" + sha256_base64(dist("control.js") + "\n") + "'", expected);
}

TEST(PageAssets, BothPagesCarryTheScriptHashInTheirPolicy)
{
    const auto source = sorvi_desktop::page_asset_description();
    // Directives of the configured policy, to compare with the policy each page is served with.
    const auto configured = directives_of(policy());
    const std::string hash = source.hashes("/index.html").at(0).source;
    for (std::string key : { "/index.html", "/blank.html" }) {
        SCOPED_TRACE(key);
        // serve_asset is given the configured policy and the path; HTML pages come back with the
        // policy as their only header.
        auto response = moldura::serve_asset(source, policy(), key);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.content_type, "text/html");
        EXPECT_EQ(response.body, dist(key.substr(1)));
        ASSERT_EQ(response.headers.size(), 1u);
        EXPECT_EQ(response.headers[0].first, "Content-Security-Policy");
        auto served = directives_of(response.headers[0].second);
        // The page's script hash is appended to script-src after 'self', and style-src stays as
        // configured.
        EXPECT_EQ(served["script-src"], "'self' " + hash);
        EXPECT_EQ(served["style-src"], "'self'");
        // Nothing else of the policy changes.
        served["script-src"] = configured.at("script-src");
        EXPECT_EQ(served, configured);
    }
    // Scripts and style sheets are served with their own type and with no policy header.
    for (auto [key, type] :
        { std::pair { "/control.js", "text/javascript" }, { "/control.css", "text/css" } }) {
        auto response = moldura::serve_asset(source, policy(), key);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.content_type, type);
        EXPECT_TRUE(response.headers.empty());
    }
    // A path not in the table gives a 404, served as HTML.
    auto missing = moldura::serve_asset(source, policy(), "/update-flow.js");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.content_type, "text/html");
}

TEST(PageAssets, BlankPageIsTheEmptyFirstPage)
{
    const auto blank = sorvi_desktop::page_asset_description().get("/blank.html").value_or("");
    // 110 bytes with one line break, inside the body, and none at the end; the full text is
    // compared below.
    EXPECT_EQ(blank.size(), 110u);
    EXPECT_EQ(std::ranges::count(blank, '\n'), 1);
    EXPECT_NE(blank.back(), '\n');
    EXPECT_EQ(blank,
        "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Sorvi</title></head>"
        "<body>\n</body></html>");
}

TEST(PageAssets, StyleSheetHoldsTheSixteenRulesInOrder)
{
    const auto sheet = sorvi_desktop::page_asset_description().get("/control.css").value_or("");
    // 843 bytes on a single line that ends in a line break.
    EXPECT_EQ(sheet.size(), 843u);
    EXPECT_EQ(std::ranges::count(sheet, '\n'), 1);
    EXPECT_EQ(sheet.back(), '\n');

    const std::pair<std::string, std::string> expected[] = {
        { ":root", "font-family:system-ui,sans-serif;color:#25313c;background:#f7f8fa;color-scheme:light" },
        { "body", "margin:0" },
        { "main", "padding:28px;max-width:480px;margin:auto" },
        { ".brand", "font-size:30px;font-weight:650;letter-spacing:-1.5px;color:#38576b" },
        { "h1", "font-size:22px;margin-top:24px" },
        { "p", "font-size:14px;line-height:1.5" },
        { "#environment,small", "font-size:12px;color:#63717f" },
        { "#actions,#update", "display:flex;gap:8px;flex-wrap:wrap" },
        { "#update", "border-top:1px solid #dde3e9;margin-top:24px;padding-top:12px" },
        { "#update-status", "width:100%" },
        { "button",
            "min-height:32px;padding:4px 12px;border:1px solid #b9c6cf;border-radius:6px;color:#294657;"
            "background:white;font:inherit;font-size:13px;cursor:pointer" },
        { "button:disabled", "opacity:.6;cursor:wait" },
        { "#login,#install", "background:#36586b;color:white;border-color:#36586b" },
        { "#error", "color:#9c3636;font-size:13px" },
        { "progress", "width:100%" },
        { "[hidden]", "display:none!important" },
    };
    std::vector<std::pair<std::string, std::string>> rules;
    // One rule is optional leading whitespace, a selector taken lazily up to the whitespace before
    // "{", and a body without braces. A nested block cannot match, so it ends the loop.
    const std::regex rule(R"re(\s*([^{}]+?)\s*\{([^{}]*)\})re");
    // The final line break is dropped first. Otherwise it would be left over after the last rule
    // and fail the check that nothing lies outside the rules.
    std::string rest = sheet.substr(0, sheet.size() - 1);
    std::smatch match;
    // match_continuous anchors each search at the start of the rest, so any text between rules
    // stops the loop and stays in rest.
    while (std::regex_search(rest, match, rule, std::regex_constants::match_continuous)) {
        rules.emplace_back(match[1], match[2]);
        rest = match.suffix();
    }
    EXPECT_EQ(rest, "") << "text outside the rules";
    ASSERT_EQ(rules.size(), std::size(expected));
    for (std::size_t i = 0; i < rules.size(); ++i)
        EXPECT_EQ(rules[i], expected[i]) << "rule " << i + 1;
}

// Just enough of HTML for the page: start and end tags, quoted or bare attributes, text.
struct Element {
    std::string name;
    // Attributes keep document order. A bare attribute has no value, while one written with =""
    // has an empty value.
    std::vector<std::pair<std::string, std::optional<std::string>>> attributes;
    std::string text;
    std::vector<Element> children;

    // Finds the first attribute with that name. A bare attribute yields an empty string and an
    // absent one yields nullopt, so has_value tells presence apart from value.
    std::optional<std::string> attribute(const std::string& key) const
    {
        for (const auto& [name, value] : attributes)
            if (name == key)
                return value.value_or("");
        return std::nullopt;
    }
};

// Reads the page into a tree with a stack of open elements. Each token is either a doctype, which
// is skipped, a start or end tag, or a run of text, which is appended to the innermost open
// element's text, so text split by child elements joins into one string. meta and link never open,
// an end tag must close the innermost element, and anything the token pattern cannot read stops
// the parse with a failure.
Element parse_html(const std::string& html)
{
    // Group 1 is the slash of an end tag, 2 the tag name, 3 the attribute list and 4 a run of
    // text; the doctype alternative matches none of them.
    static const std::regex token(
        R"re(<!doctype html>|<(/?)([a-z0-9]+)((?:\s+[a-z-]+(?:="[^"]*")?)*)\s*>|([^<]+))re",
        std::regex::icase);
    static const std::regex attribute(R"re(([a-z-]+)(?:="([^"]*)")?)re");
    const std::vector<std::string> void_elements = { "meta", "link" };
    Element document { "#document", {}, {}, {} };
    // The stack holds pointers into children vectors. Only the innermost element gains children,
    // and at that moment none of its children are on the stack, so growing that vector never moves
    // an element the stack points to.
    std::vector<Element*> open = { &document };
    std::size_t at = 0;
    std::smatch match;
    while (at < html.size()) {
        auto rest = html.substr(at);
        if (!std::regex_search(rest, match, token, std::regex_constants::match_continuous)) {
            ADD_FAILURE() << "cannot read the page at byte " << at;
            break;
        }
        at += match.length(0);
        if (match[4].matched) {
            open.back()->text += match[4];
        } else if (match[2].matched && match[1] == "/") {
            // The document itself cannot be closed, and an end tag must name the innermost
            // element; mismatched nesting stops the parse.
            if (open.size() < 2 || open.back()->name != match[2]) {
                ADD_FAILURE() << "unexpected end tag " << match[2];
                break;
            }
            open.pop_back();
        } else if (match[2].matched) {
            Element element { match[2], {}, {}, {} };
            std::string attributes = match[3];
            for (std::sregex_iterator it(attributes.begin(), attributes.end(), attribute), end; it != end;
                 ++it)
                element.attributes.emplace_back(
                    (*it)[1], (*it)[2].matched ? std::optional<std::string>((*it)[2]) : std::nullopt);
            open.back()->children.push_back(std::move(element));
            // Void elements are added as children but never opened, so having no end tag does not
            // leave them on the stack.
            if (std::ranges::find(void_elements, open.back()->children.back().name) == void_elements.end())
                open.push_back(&open.back()->children.back());
        }
    }
    // Only the document may still be open at the end.
    EXPECT_EQ(open.size(), 1u) << "unclosed elements";
    return document;
}

TEST(PageAssets, ControlPageHasItsElementsInOrder)
{
    const auto html = sorvi_desktop::page_asset_description().get("/index.html").value_or("");
    // 1144 bytes with two line breaks, after </head> and after </main>, and none at the end.
    EXPECT_EQ(html.size(), 1144u);
    ASSERT_EQ(std::ranges::count(html, '\n'), 2);
    // Takes the 7 characters before a line break plus the break itself; "</head>\n" is 8
    // characters.
    EXPECT_EQ(html.substr(html.find('\n') - 7, 8), "</head>\n");
    EXPECT_EQ(html.substr(html.rfind('\n') - 7, 8), "</main>\n");
    EXPECT_NE(html.back(), '\n');
    EXPECT_TRUE(html.starts_with("<!doctype html>"));

    const auto document = parse_html(html);
    ASSERT_EQ(document.children.size(), 1u);
    const auto& root = document.children[0];
    EXPECT_EQ(root.name, "html");
    EXPECT_EQ(root.attribute("lang"), "pt-BR");
    ASSERT_EQ(root.children.size(), 2u);

    const auto& head = root.children[0];
    ASSERT_EQ(head.name, "head");
    using Attributes = std::vector<std::pair<std::string, std::optional<std::string>>>;
    const std::pair<std::string, Attributes> head_elements[] = {
        { "meta", { { "charset", "utf-8" } } },
        { "meta", { { "name", "viewport" }, { "content", "width=device-width,initial-scale=1" } } },
        { "title", {} },
        { "link", { { "rel", "stylesheet" }, { "href", "control.css" } } },
        { "script", { { "type", "module" }, { "src", "control.js" } } },
    };
    ASSERT_EQ(head.children.size(), std::size(head_elements));
    for (std::size_t i = 0; i < head.children.size(); ++i) {
        SCOPED_TRACE(head_elements[i].first);
        EXPECT_EQ(head.children[i].name, head_elements[i].first);
        EXPECT_EQ(head.children[i].attributes, head_elements[i].second);
    }
    // The title holds the text, while the script element is empty because its code comes from src.
    EXPECT_EQ(head.children[2].text, "Sorvi");
    EXPECT_EQ(head.children[4].text, "");

    const auto& body = root.children[1];
    ASSERT_EQ(body.name, "body");
    EXPECT_EQ(body.text, "\n") << "only the line break after the main element is text outside it";
    ASSERT_EQ(body.children.size(), 1u);
    const auto& main = body.children[0];
    ASSERT_EQ(main.name, "main");
    EXPECT_TRUE(main.attributes.empty());
    EXPECT_EQ(main.text, "");

    struct Expected {
        std::string name;
        Attributes attributes;
        std::string text;
        std::vector<Expected> children = {};
    };
    // The value of an attribute written bare, such as hidden.
    const std::optional<std::string> bare = "";
    const std::vector<Expected> expected = {
        { "span", { { "class", "brand" } }, "sorvi" },
        { "h1", { { "id", "heading" } }, "Seu espaço financeiro." },
        { "p", { { "id", "environment" } }, "" },
        { "p", { { "id", "status" }, { "role", "status" }, { "aria-live", "polite" } },
            "Abrindo a Sorvi\u2026" },
        { "div", { { "id", "actions" } }, "",
            {
                { "button", { { "id", "login" }, { "hidden", bare } }, "Entrar pelo navegador" },
                { "button", { { "id", "continue" }, { "hidden", bare } }, "Continuar no aplicativo" },
                { "button", { { "id", "retry" }, { "hidden", bare } }, "Conferir conexão" },
                { "button", { { "id", "devices" } }, "Gerenciar aplicativos" },
            } },
        { "section", { { "id", "update" }, { "aria-label", "Atualização" } }, "",
            {
                { "p", { { "id", "update-status" }, { "role", "status" }, { "aria-live", "polite" } }, "" },
                { "progress", { { "id", "progress" }, { "hidden", bare } }, "" },
                { "button", { { "id", "check" } }, "Buscar atualização" },
                { "button", { { "id", "download" }, { "hidden", bare } }, "Baixar atualização" },
                { "button", { { "id", "install" }, { "hidden", bare } }, "Reiniciar e atualizar" },
                { "button", { { "id", "later" }, { "hidden", bare } }, "Mais tarde" },
            } },
        { "p", { { "id", "error" }, { "role", "alert" } }, "" },
        { "small", { { "id", "version" } }, "" },
    };

    // Attribute values of the bare form ("hidden" or hidden="") count the same.
    auto normalised = [](Attributes attributes) {
        for (auto& [name, value] : attributes)
            value = value.value_or("");
        return attributes;
    };
    // A std::function lets the lambda call itself for each level of children. The trace names each
    // element by its first attribute's value, so every expected element must have at least one
    // attribute.
    std::function<void(const std::vector<Element>&, const std::vector<Expected>&)> compare
        = [&](const std::vector<Element>& actual, const std::vector<Expected>& wanted) {
              ASSERT_EQ(actual.size(), wanted.size());
              for (std::size_t i = 0; i < actual.size(); ++i) {
                  SCOPED_TRACE(wanted[i].name + " " + wanted[i].attributes.front().second.value_or(""));
                  EXPECT_EQ(actual[i].name, wanted[i].name);
                  EXPECT_EQ(normalised(actual[i].attributes), normalised(wanted[i].attributes));
                  EXPECT_EQ(actual[i].text, wanted[i].text);
                  compare(actual[i].children, wanted[i].children);
              }
          };
    compare(main.children, expected);

    // Before the script runs, the only buttons shown are these two.
    std::vector<std::string> shown;
    // children[4] is the actions div and children[5] the update section. A button counts as shown
    // when it has no hidden attribute at all.
    for (const auto* group : { &main.children[4], &main.children[5] })
        for (const auto& child : group->children)
            if (child.name == "button" && !child.attribute("hidden"))
                shown.push_back(child.text);
    EXPECT_EQ(shown, (std::vector<std::string> { "Gerenciar aplicativos", "Buscar atualização" }));
}

} // namespace
